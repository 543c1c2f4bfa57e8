// Values between the device copy, the generated widgets and the wire form; the
// status line as the user edits; and which widgets are enabled (the DHCP choice,
// firmware gating, a disconnect).
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "config/config_value.h"
#include "config/widgets/config_state.h"

// The DHCP combo box; the four static network fields follow it (dhcp_changed).
inline const QString NETWORK_DHCP = QStringLiteral("network_dhcp");

class ConfigValues {
public:
    explicit ConfigValues(ConfigState &state) : s_(state) {}

    // The widget's value in wire form; nullopt when a number field holds text that
    // does not read as a number, or the variable has no widget.
    std::optional<ConfigValue> get_widget_value(const QString &var) const;
    // Stores value as the device's (when update_device_config) and shows it.
    // Throws ConfigValueError "Invalid value for widget ..." when the widget
    // cannot show it.
    void set_value(const QString &var, const ConfigValue &value, bool update_device_config = true);
    // set_value with the device flag; a failure shows "Error Setting Value".
    void store_config_value(const QString &var, const ConfigValue &value);
    // Whether the widget shows val (the device's value when nullopt).
    bool widget_matches_device_config(const QString &var, const std::optional<ConfigValue> &val = std::nullopt) const;
    // Whether every enabled widget shows the device's value. Widgets the firmware
    // gating switched off and variables without a device value are left out.
    bool widgets_match_device() const;
    // The selector variable of an array row's TLV type; nullopt for other rows.
    std::optional<QString> get_index_var(int T) const;

    // The change handler of one variable's widget: "Modified" when it no longer
    // shows the device's value. Never sets "Up-to-date".
    void local_copy(const QString &var);
    // The four static network fields are enabled only while DHCP is off (index 0).
    void dhcp_changed(int idx);

    // Every widget enabled (disconnect), but for what the DHCP choice keeps off.
    void enable_all_widgets();
    // Disables each widget whose row names a first supported version for which
    // unsupported(version) is true; never enables. Exceptions of the predicate
    // (an unreadable version) reach the caller, with the widgets before it done.
    void gate_widgets(const std::function<bool(const QString &first_supported_version)> &unsupported);
    // Lower bound of the RF tail time: its field's validator and its row's min.
    void set_tx_tail_min(int min);

private:
    ConfigState &s_;
};
