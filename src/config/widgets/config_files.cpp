/*
 * Carries the form into a configuration file and back. Saving gathers widget values, both address
 * lists and the key table in memory and writes only once all of them are valid; loading reads the
 * whole file and then applies its entries one by one. Both directions share current_filename,
 * which decides where Save writes, what Revert reads and, through set_revert_text, what the button
 * says.
 */
#include "config/widgets/config_files.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "config/config_file.h"
#include "config/widgets/address_tables.h"
#include "config/widgets/config_values.h"
#include "kit/prompts.h"

void ConfigFiles::set_revert_text(const QString &format, const QString &filename)
{
    s_.ui.btn_revert->setText(format.arg(QFileInfo(filename).fileName()));
}

void ConfigFiles::on_save()
{
    if (s_.tables.current_filename.isEmpty()) {
        on_save_as();
        return;
    }
    save_to(s_.tables.current_filename);
}

// Each false return follows a warning to the user, so callers need not report the failure again.
// The variables are collected in the order of widget_map, and the first bad field ends the save
// before anything is written.
bool ConfigFiles::save_to(const QString &path)
{
    const QString title = QStringLiteral("Save Failed");
    ConfigFileContent content;
    for (const QString &var : s_.tables.widget_map.keys()) {
        const std::optional<ConfigValue> v = values_.get_widget_value(var);
        if (!v) {
            auto *e = qobject_cast<QLineEdit *>(s_.widget(var));
            s_.warn(title, QStringLiteral("The configuration was not saved: the field %1 holds %2, which is not a number.")
                               .arg(s_.description_of(var), quote_text(e ? e->text() : QString())));
            return false;
        }
        content.variables.append({var, *v});
    }
    try {
        // The table is not rewritten here: rows 1-5 and 3-8 go into the file as one merged range
        // while the table keeps showing both. A row that is no valid range throws and stops the
        // save.
        const QList<qint64> flat0 = lists_.canonicalize_range_table(lists_.addr_table(0), std::nullopt, false);
        const QList<qint64> flat1 = lists_.canonicalize_range_table(lists_.addr_table(1), std::nullopt, false);
        content.addr_list_0 = flat0;
        content.addr_list_1 = flat1;
    } catch (const RangeError &e) {
        s_.warn(title, QStringLiteral("The configuration was not saved: %1").arg(e.text()));
        return false;
    }
    content.encryption_keys = s_.ekm ? s_.ekm->get_save_string() : QStringLiteral("{}");
    try {
        save_config_file(path, content);
    } catch (const ConfigFileError &e) {
        s_.warn(title, QStringLiteral("The configuration was not saved: %1").arg(e.text()));
        return false;
    }
    return true;
}

QString ConfigFiles::dialog_dir() const
{
    if (!config_dir_)
        return QString();
    // A failure to find the folder must not keep the file dialog from opening, so it ends as a
    // diagnostic and an empty folder.
    try {
        return config_dir_(s_.tables.current_filename);
    } catch (const std::exception &e) {
        config_diag(QString::fromUtf8(e.what()));
        return QString();
    }
}

void ConfigFiles::on_save_as()
{
    const QString path = s_.prompts.save_file_name(s_.ui.window, QStringLiteral("Config File to Save..."),
                                                   dialog_dir(), QStringLiteral("*.cfg"));
    if (path.isEmpty())
        return;
    // The chosen path becomes current before the write and stays current when save_to refuses, so
    // the next Save goes to the same path without asking.
    s_.tables.current_filename = path;
    set_revert_text(QStringLiteral("Read From '%1'"), path);
    save_to(path);
}

void ConfigFiles::on_load()
{
    const QString path = s_.prompts.open_file_name(s_.ui.window, QStringLiteral("Config File to Load..."),
                                                   dialog_dir(), QStringLiteral("*.cfg"));
    if (path.isEmpty())
        return;
    _load_file(path);
}

void ConfigFiles::on_revert()
{
    if (s_.tables.current_filename.isEmpty())
        on_load();
    else
        _load_file(s_.tables.current_filename);
}

void ConfigFiles::_load_file(const QString &filename)
{
    // The whole file is read and checked first: a file that does not read
    // changes nothing.
    const ConfigReadResult read = read_config_file(filename);
    if (!read.ok) {
        s_.warn(QStringLiteral("Invalid Config File"), read.message());
        return;
    }

    // Nothing is undone from here on, so the status changes before the first entry is applied.
    // Both tables are emptied because a list the file does not mention would otherwise keep its
    // old rows.
    s_.set_local_copy_status(false);
    for (int id = 0; id < 2; ++id)
        fill_table(lists_.addr_table(id), {});

    // An entry that cannot be applied ends the apply phase.
    QString apply_error;
    // A name that is neither special nor in widget_map is skipped without a message. An entry
    // holding the wrong kind of value makes std::get throw, which the catch below reports like any
    // other failure.
    for (const ConfigEntry &e : read.entries) {
        try {
            if (e.name == ENCRYPTION_KEYS_NAME) {
                if (s_.ekm)
                    s_.ekm->from_save_string(std::get<QString>(e.value));
            } else if (e.name == ADDR_LIST_0_NAME || e.name == ADDR_LIST_1_NAME) {
                fill_table(lists_.addr_table(e.name == ADDR_LIST_0_NAME ? 0 : 1),
                           pair_flat_list(std::get<QList<qint64>>(e.value)));
            } else if (s_.tables.widget_map.contains(e.name)) {
                values_.set_value(e.name, e.value, false);
            }
        } catch (const std::exception &ex) {
            apply_error = QStringLiteral("Unable to apply %1 = %2 from the config file: %3\nThe entries after it were "
                                         "not applied.")
                              .arg(e.name, format_config_value(e.value), QString::fromUtf8(ex.what()));
            // Entries applied before the failing one stay in the form, while current_filename and
            // the button text keep their earlier values.
            break;
        }
    }
    if (!apply_error.isEmpty())
        s_.warn(QStringLiteral("Invalid Config File"), apply_error);

    // Only a file that loaded whole becomes the file Save writes to.
    if (apply_error.isEmpty()) {
        s_.tables.current_filename = filename;
        set_revert_text(QStringLiteral("Revert To '%1'"), filename);
    }
}
