/*
 * Moves configuration values among the shared device copy, the widgets found by variable name and
 * the ConfigValue form used on the wire. Reading goes through get_widget_value and showing through
 * set_value; the comparisons hold what a widget reads as against the device copy, and local_copy
 * lowers the status line from that. The remaining methods switch widgets on and off: gate_widgets
 * only disables, so a field it turned off stays off until a call such as enable_all_widgets turns
 * it on.
 */
#include "config/widgets/config_values.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QTabWidget>

#include "config/widgets/crypted_password.h"

namespace {
const QString TX_TAIL_MSEC = QStringLiteral("tx_tail_msec");
const QString STATIC_NETWORK_FIELDS[] = {QStringLiteral("network_address"), QStringLiteral("network_mask"),
                                         QStringLiteral("network_gateway"), QStringLiteral("network_nameserver")};
} // namespace

std::optional<ConfigValue> ConfigValues::get_widget_value(const QString &var) const
{
    QWidget *w = s_.widget(var);
    const WidgetSpec *spec = s_.spec_of(var);
    if (!w || !spec)
        return std::nullopt;
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        std::optional<int> data;
        // With nothing selected, currentData() is an invalid QVariant and toInt() would give 0,
        // which could pass for a real item's number, so data stays nullopt.
        if (c->currentIndex() >= 0)
            data = c->currentData().toInt();
        return widget_value(*spec, c->currentText(), data, QLocale());
    }
    // The password field's own text() is its crypt string, never the typed text.
    if (auto *p = qobject_cast<CryptedPassword *>(w))
        return widget_value(*spec, p->text(), std::nullopt, QLocale());
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e)
        return std::nullopt;
    // The text is read by the locale its validator checked it with, so both agree on what a
    // decimal point or a group separator is.
    const QLocale locale = e->validator() ? e->validator()->locale() : QLocale();
    return widget_value(*spec, e->text(), std::nullopt, locale);
}

void ConfigValues::set_value(const QString &var, const ConfigValue &value, bool update_device_config)
{
    // The device copy is stored first: a change handler such as local_copy, run by the setters
    // below, then compares with the new value. The copy is kept even when the variable has no
    // widget or the widget refuses the value.
    if (update_device_config)
        s_.tables.device_config.insert(var, value);
    QWidget *w = s_.widget(var);
    const WidgetSpec *spec = s_.spec_of(var);
    if (!w || !spec)
        return;
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (const auto idx = combo_index_for_value(*spec, value))
            c->setCurrentIndex(*idx);
        return;
    }
    const QString text = line_edit_text_for_value(value);
    // CryptedPassword is tested before its base QLineEdit: setText is not virtual, so through the
    // base pointer the crypt string would become the typed text.
    if (auto *p = qobject_cast<CryptedPassword *>(w))
        p->setText(text);
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    // An integer clears the red mark of a refused write.
    if (std::holds_alternative<qint64>(value))
        w->setStyleSheet(QString());
}

void ConfigValues::store_config_value(const QString &var, const ConfigValue &value)
{
    try {
        set_value(var, value, true);
    } catch (const ConfigValueError &e) {
        s_.warn(QStringLiteral("Error Setting Value"), e.text());
    }
}

bool ConfigValues::widget_matches_device_config(const QString &var, const std::optional<ConfigValue> &val) const
{
    ConfigValue device = val ? *val : s_.tables.device_config.value(var);
    // A password field holds "!" for each of the device's ways of saying "no
    // password" ("", "*", "!"); they are one value.
    if (qobject_cast<CryptedPassword *>(s_.widget(var)))
        if (const QString *s = std::get_if<QString>(&device); s && (s->isEmpty() || *s == QLatin1String("*")))
            device = QStringLiteral("!");
    return widget_matches(get_widget_value(var), device);
}

bool ConfigValues::widgets_match_device() const
{
    for (const QString &var : s_.tables.widget_map.keys()) {
        // isEnabledTo leaves the state of tab_config itself out. With isEnabled, a tab disabled by
        // a write's lock would make its fields count as disabled, and they would be skipped
        // without a comparison.
        if (!s_.widget(var)->isEnabledTo(s_.ui.tab_config))
            continue;
        // A row the firmware never reported has nothing to differ from.
        if (!s_.tables.device_config.contains(var))
            continue;
        if (!widget_matches_device_config(var))
            return false;
    }
    return true;
}

std::optional<QString> ConfigValues::get_index_var(int T) const
{
    const auto r = s_.tables.cfg_data.constFind(T);
    if (r == s_.tables.cfg_data.constEnd())
        return std::nullopt;
    return index_var_name(r->array_index());
}

void ConfigValues::local_copy(const QString &var)
{
    // A match changes nothing, because one field equal to the device says nothing about the
    // others.
    if (!widget_matches_device_config(var))
        s_.set_local_copy_status(false);
}

void ConfigValues::dhcp_changed(int idx)
{
    // Index 0 enables the fields; 1 disables them, and so does -1, an empty selection.
    for (const QString &var : STATIC_NETWORK_FIELDS)
        if (QWidget *w = s_.widget(var))
            w->setEnabled(idx == 0);
}

void ConfigValues::enable_all_widgets()
{
    for (const QString &var : s_.tables.widget_map.keys())
        s_.widget(var)->setEnabled(true);
    // The static network fields still follow the DHCP choice, which a later read
    // may leave unchanged (and so not signal).
    if (auto *dhcp = qobject_cast<QComboBox *>(s_.widget(NETWORK_DHCP)))
        dhcp_changed(dhcp->currentIndex());
}

void ConfigValues::gate_widgets(const std::function<bool(const QString &)> &unsupported)
{
    for (const QString &var : s_.tables.widget_map.keys()) {
        // A variable without a row, or whose row names no version, is left as it is, and
        // unsupported is not called for it.
        const ConfigRow *row = s_.row_of(var);
        const QString v = row ? row->first_supported_version() : QString();
        if (!v.isEmpty() && unsupported(v))
            s_.widget(var)->setEnabled(false);
    }
}

void ConfigValues::set_tx_tail_min(int min)
{
    // QLineEdit hands out its validator as const, hence the cast. The row's cell is set as well
    // because the writer's refusal line prints the row's min: with min 50 the validator refuses 49
    // and the cell reads "50".
    if (auto *e = qobject_cast<QLineEdit *>(s_.widget(TX_TAIL_MSEC)))
        if (auto *v = qobject_cast<QIntValidator *>(const_cast<QValidator *>(e->validator())))
            v->setBottom(min);
    const auto t = s_.tables.var_to_tlv_type.constFind(TX_TAIL_MSEC);
    if (t != s_.tables.var_to_tlv_type.constEnd() && s_.tables.cfg_data.contains(*t))
        s_.tables.cfg_data[*t].set_cell(cfg_col::MIN, QString::number(min));
}
