/*
 * Builds the input widgets from the configuration table and connects their change signals. For
 * each variable populate_config_fields derives a WidgetSpec, makes the widget, registers both
 * under the variable's name and only then has ConfigValues set the default, since that call is
 * given just the name. Later changes go to local_copy, and a change of a port's API version also
 * renames an item in that port's output combo box.
 */
#include "config/widgets/config_form.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>

#include "config/widgets/config_values.h"
#include "config/widgets/crypted_password.h"

void ConfigForm::populate_config_fields(const ConfigTable &table)
{
    fill_lookup_tables(table, s_.tables.cfg_data, s_.tables.var_to_tlv_type);
    const QFontMetrics fm(QApplication::font());
    // The product is cut to a whole number: a font height of 17 gives 27.
    const int max_height = int(1.6 * fm.height());
    for (const ConfigRow &row : table.rows()) {
        if (!row.has_widget())
            continue;
        const ConfigValue def = default_config_value(row);
        for (const QString &suffix : row.suffixes()) {
            const QString var = row.var() + suffix;
            // The suffix extends the category as well as the variable name, so the elements of an
            // array row can land in different group boxes.
            const ConfigGroup group = s_.ui.groups.value(row.category() + suffix);
            if (!group.form || !group.box) {
                config_diag(QStringLiteral("Unable to find group for %1: no form layout %2 in group box %3")
                                .arg(row.category(), row.form_layout_name(suffix), row.group_box_name(suffix)));
                continue;
            }
            const WidgetSpec spec = widget_spec(var, row.options(), row.min(), row.max(), row.type());
            s_.specs.insert(var, spec);
            QWidget *w = make_widget(spec, group.box);
            // Equal minimum and maximum fix the width, at 128 X characters for the network
            // category and 18 for the rest.
            const int width = fm.horizontalAdvance(
                QString(row.category() == QLatin1String("network") ? 128 : 18, QLatin1Char('X')));
            w->setMinimumWidth(width);
            w->setMaximumWidth(width);
            w->setMaximumHeight(max_height);
            s_.tables.widget_map.insert(var, w);
            group.form->addRow(row.description(), w);
            values_.set_value(var, def, false);
        }
    }
    // After the defaults, so each output-mode combo starts with "ASCII".
    for (int port = 0; port < 3; ++port) {
        if (auto *c = qobject_cast<QComboBox *>(s_.widget(QStringLiteral("serial_api_version_%1").arg(port))))
            QObject::connect(c, &QComboBox::currentIndexChanged, context_, [this, port](int idx) {
                guarded("relabel_serial_output", [&] { relabel_serial_output(port, idx); });
            });
    }
}

QWidget *ConfigForm::make_widget(const WidgetSpec &spec, QWidget *group)
{
    // The name is copied into the handler because spec is a local of the caller and is gone when
    // the signal arrives.
    auto changed = [this, var = spec.var] { guarded("local_copy", [&] { values_.local_copy(var); }); };
    if (spec.kind == WidgetKind::Combo) {
        auto *c = new QComboBox(group);
        for (const ComboItem &item : spec.items)
            c->addItem(item.text, item.data);
        // Connected after the items are added, since the first addItem moves the index from -1 to
        // 0 and would run the handler.
        QObject::connect(c, &QComboBox::currentIndexChanged, context_, changed);
        return c;
    }
    // The password field connects its own crypt step first, so the change handler
    // already sees the new crypt string.
    QLineEdit *e = spec.kind == WidgetKind::Password ? new CryptedPassword(group) : new QLineEdit(group);
    // textEdited is emitted for user input but not for setText, so values set by the program do
    // not run the handler.
    QObject::connect(e, &QLineEdit::textEdited, context_, changed);
    if (spec.bounds)
        e->setValidator(new QIntValidator(spec.bounds->bottom, spec.bounds->top, e));
    return e;
}

void ConfigForm::relabel_serial_output(int port, int api_version_index)
{
    // Only the text of item 1 changes; its data and the selection stay as they are.
    if (auto *c = qobject_cast<QComboBox *>(s_.widget(QStringLiteral("serial_output_%1").arg(port))))
        c->setItemText(1, api_version_index == 0 ? QStringLiteral("ASCII") : QStringLiteral("CSV"));
}
