// A configuration editor on the program's real main window (built from the
// embedded layout, its page's widgets handed over as the program does) and the
// embedded configuration table, with scripted prompts.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/page_widgets.h"
#include "app/embedded_resources.h"
#include "app/main_window_ui.h"
#include "config/widgets/config_editor.h"
#include "link/api_monitor.h"
#include "support/scripted_prompts.h"

// Builds a working editor in one constructor, then lets tests drive it and read back what the user
// would see. The window comes first, then the widget pointers resolved from it, then the editor
// with the tables that the fixture owns, and last the populated fields and their connections.
// Prompts and the text dialog are answered from scripts and logged, so no test waits for input.
// Widgets need a running QApplication before the fixture is created.
struct EditorFixture {
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    std::unique_ptr<QMainWindow> window;
    MainWindowUi ui;
    CfgData cfg_data;
    VarToTlvType var_to_tlv_type;
    WidgetMap widget_map;
    DeviceConfig device_config;
    QSet<QString> verifications;
    QString current_filename;
    QTimer verification_timer;
    // Not owned: the link passed to the constructor has to outlive the fixture.
    APIMonitor *api;
    // Declared after the prompts, window and tables it is given, so it is destroyed before them.
    std::unique_ptr<ConfigEditor> editor;
    QPixmap green{24, 24};
    QPixmap red{24, 24};
    // Address-list text dialog answers: (text, accepted); empty: cancelled.
    QList<std::pair<QString, bool>> dialog_answers;
    QStringList dialog_texts_shown;

    // table_text: a configuration table in place of the embedded one.
    explicit EditorFixture(APIMonitor &link, ConfigTimings timings = {}, const QString &table_text = QString())
        : api(&link)
    {
        // A new QPixmap has undefined pixels, so both are filled before they go into the options.
        green.fill(Qt::green);
        red.fill(Qt::red);
        const Resources res(true, dir.path());
        window.reset(res.load_main_window(dir.path()));
        ui = MainWindowUi::resolve(window.get());
        ConfigEditor::Options o;
        o.config_dir = [this](const QString &) { return dir.path(); };
        o.timings = timings;
        o.green_check = green;
        o.red_x = red;
        o.addr_list_dialog = [this](QWidget *, const QString &title, const QString &, const QString &text) {
            // Logged before an answer is chosen, so a cancelled dialog leaves its entry too.
            dialog_texts_shown << title + QLatin1Char('|') + text;
            return dialog_answers.isEmpty() ? std::pair<QString, bool>{text, false} : dialog_answers.takeFirst();
        };
        editor = std::make_unique<ConfigEditor>(
            config_page_widgets(ui), link, prompts,
            ConfigTables{cfg_data, var_to_tlv_type, widget_map, device_config, verifications, current_filename,
                         verification_timer},
            o);
        editor->populate_config_fields(
            ConfigTable::parse(table_text.isEmpty() ? res.open_config_tlvs()->readAll() : table_text));
        // Connected after populating, so filling the fields cannot fire these connections.
        editor->connect_config_slots();
    }

    QWidget *widget(const QString &var) const { return widget_map.value(var); }
    template <class T = QWidget>
    T *w(const QString &var) const
    {
        // A widget of another class than T gives null, just like a missing one.
        return qobject_cast<T *>(widget(var));
    }
    template <class T>
    T *find(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    ConfigValues &values() const { return editor->values(); }
    // Every id other than 0 means the second table.
    QTableWidget *table(int id) const { return id == 0 ? ui.tbl_addr_0 : ui.tbl_addr_1; }
    QString status() const { return ui.lbl_config_status->text(); }
    // QPixmap has no equality operator, so the images are compared pixel by pixel.
    bool status_icon_green() const { return ui.lbl_config_status_icon->pixmap().toImage() == green.toImage(); }
    // The table's rows as "low-high" items.
    QStringList rows(int id) const
    {
        // A "?" stands for a cell with no item, which differs from an item with empty text: "7-?"
        // against "7-".
        QStringList out;
        QTableWidget *t = table(id);
        for (int r = 0; r < t->rowCount(); ++r)
            out << QStringLiteral("%1-%2").arg(t->item(r, 0) ? t->item(r, 0)->text() : QStringLiteral("?"),
                                              t->item(r, 1) ? t->item(r, 1)->text() : QStringLiteral("?"));
        return out;
    }
    void set_rows(int id, const QList<std::pair<QString, QString>> &rows)
    {
        QTableWidget *t = table(id);
        // setItem needs an existing row, so the count is set first; the table then owns the items.
        t->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            t->setItem(r, 0, new QTableWidgetItem(rows[r].first));
            t->setItem(r, 1, new QTableWidgetItem(rows[r].second));
        }
    }
    // The texts of the prompts of one kind, in order.
    QStringList shown(const QString &kind = QStringLiteral("warning")) const
    {
        // Other kinds are left out, so an empty result only means that no prompt of this kind
        // appeared.
        QStringList out;
        for (const auto &s : prompts.shown)
            if (s.kind == kind)
                out << s.title + QLatin1String(": ") + s.text;
        return out;
    }
};
