// The configuration editor of the main window, made of parts that share one
// ConfigState: the form generated from the configuration table (ConfigForm), the
// values it shows and the device's copy of them (ConfigValues), Read, Write with
// read-back verification and Restore Defaults (ConfigWriter), the two
// address-range tables (AddressTables), and configuration files (ConfigFiles).
// It takes only the page's widgets (ConfigWidgets) and owns no application-wide
// table: the application object owns them and hands them over (ConfigTables).
//
// Entry points for the receive dispatcher, all on the GUI thread:
//   - a TLV whose type is a key of cfg_data (is_config_type), the two selectors
//     addr_list (49) and serial_port (4103) included: on_config_value.
//   - API2_LIST_ADDRESSES: on_list_addresses.
//   - API2_CURRENT_IP, whatever its bytes, after the shell has shown the
//     address: on_current_ip.
// Entry points for the connection control: on_read (after a confirmed connect),
// enable_all_widgets (disconnect, which also ends a pending Read or read-back), gate_widgets and set_tx_tail_min (firmware
// gating), set_local_copy_status.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "config/config_table.h"
#include "config/config_value.h"
#include "config/widgets/address_tables.h"
#include "config/widgets/config_files.h"
#include "config/widgets/config_form.h"
#include "config/widgets/config_state.h"
#include "config/widgets/config_values.h"
#include "config/widgets/config_widgets.h"
#include "config/widgets/config_writer.h"
#include "link/timings.h"

class APIMonitor;
class Prompts;

class ConfigEditor : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Folder a file dialog opens in for the current file (empty: none).
        std::function<QString(const QString &current_filename)> config_dir;
        ConfigTimings timings;
        QPixmap green_check; // status icons
        QPixmap red_x;
        // The address-list text dialog; AddrListDialog::getText when empty.
        AddressTables::TextDialog addr_list_dialog;
    };

    // Throws std::runtime_error naming every widget missing from `widgets`.
    // Installs the address tables' cell delegates and connects the verification
    // timer. prompts must outlive the editor.
    ConfigEditor(const ConfigWidgets &widgets, APIMonitor &api, Prompts &prompts, ConfigTables tables,
                 Options options);
    ~ConfigEditor() override;

    // Not owned; nullptr: an empty key table.
    void set_key_manager(ConfigKeyManager *ekm);

    ConfigValues &values() { return values_; }
    const ConfigValues &values() const { return values_; }
    // The widget of a configuration variable; nullptr when it has none.
    QWidget *widget(const QString &var) const { return state_.widget(var); }
    AddressTables &address_tables() { return lists_; }
    ConfigFiles &files() { return files_; }

    // Fills the lookup tables and generates the form (ConfigForm).
    void populate_config_fields(const ConfigTable &table) { form_.populate_config_fields(table); }
    // Connects the page's buttons and actions to their handlers (Read, Write,
    // Reset To Defaults, Read From File..., the File menu's Save, Save As and
    // Load, the four buttons of each address table) and the generated DHCP combo
    // box to dhcp_changed, which then runs once. No exception leaves a handler: it
    // ends as a diagnostic. Connects once; later calls do nothing.
    void connect_config_slots();

    // --- receive dispatcher ---
    struct ReceivedValue {
        QString var;
        ConfigValue value;
    };
    bool is_config_type(int type) const { return state_.tables.cfg_data.contains(type); }
    // The whole handling of a configuration value: decode, read-back check of a
    // pending write, store and show. Returns the variable and value (the
    // dispatcher hands mant_src_addr to the file browser); nullopt, with a
    // diagnostic, when the bytes do not decode.
    std::optional<ReceivedValue> on_config_value(int type, const QByteArray &msg, quint64 int_val);
    void on_list_addresses(const QByteArray &msg)
    {
        lists_.on_list_addresses(msg);
        writer_.read_reply(false);
    }
    void on_current_ip() { writer_.on_current_ip(); }

    // --- connection control ---
    void set_local_copy_status(bool status, const QString &msg = QString())
    {
        state_.set_local_copy_status(status, msg);
    }
    void on_read() { writer_.on_read(); }
    // The disconnect: every widget enabled, and a Read or a write's read-back
    // still waiting ends without a result.
    void enable_all_widgets()
    {
        writer_.connection_closed();
        values_.enable_all_widgets();
    }
    void gate_widgets(const std::function<bool(const QString &first_supported_version)> &unsupported)
    {
        values_.gate_widgets(unsupported);
    }
    void set_tx_tail_min(int min) { values_.set_tx_tail_min(min); }

    // --- the address tables' row buttons, for tests that fill a table ---
    void addr_list_tbl_add_row(int idx) { lists_.addr_list_tbl_add_row(idx); }
    void addr_list_tbl_remove_row(int idx) { lists_.addr_list_tbl_remove_row(idx); }

private:
    ConfigState state_;
    ConfigValues values_;
    ConfigForm form_;
    AddressTables lists_;
    ConfigWriter writer_;
    ConfigFiles files_;
    bool slots_connected_ = false;
};
