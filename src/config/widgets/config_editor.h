// The configuration editor of the main window: the form generated from the
// configuration table, the values it shows and the device's copy of them, Read,
// Write with read-back verification and Restore Defaults, the two address-range
// tables, and configuration files. It owns no application-wide table: the
// application object owns them and hands them over (ConfigTables).
//
// Entry points for the receive dispatcher, all on the GUI thread:
//   - a TLV whose type is a key of cfg_data (is_config_type), the two selectors
//     addr_list (49) and serial_port (4103) included: on_config_value. It decodes
//     the value, runs the read-back check of a pending write (verify_read_back)
//     and stores and shows the value (store_config_value); the three steps are
//     public on their own too. It returns the variable and value so that the
//     dispatcher can hand mant_src_addr to the file browser.
//   - API2_LIST_ADDRESSES: on_list_addresses.
//   - API2_CURRENT_IP: on_current_ip (also ends a Read: see on_read).
// Entry points for the connection control: on_read (after a confirmed connect),
// enable_all_widgets (disconnect), gate_widgets and set_tx_tail_min (firmware
// gating), set_local_copy_status.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/addr_ranges.h"
#include "config/config_table.h"
#include "config/config_value.h"
#include "link/timings.h"
#include "link/tlv.h"

class APIMonitor;
class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QWidget;

// The configuration variables that have a widget, in the order the widgets were
// made (table order, array elements in element order). That order is the order
// of a write and of a configuration file.
class WidgetMap {
public:
    void insert(const QString &var, QWidget *w);
    QWidget *value(const QString &var) const { return widgets_.value(var); }
    bool contains(const QString &var) const { return widgets_.contains(var); }
    const QStringList &keys() const { return order_; }
    qsizetype size() const { return order_.size(); }

private:
    QStringList order_;
    QHash<QString, QWidget *> widgets_;
};

// Last value the device reported per variable (selectors included); under
// addr_list_0 and addr_list_1 the address lists as flat lists. Entries are only
// added or replaced.
using DeviceConfig = QHash<QString, ConfigValue>;

// The application-wide tables the editor works on.
struct ConfigTables {
    CfgData &cfg_data;
    VarToTlvType &var_to_tlv_type;
    WidgetMap &widget_map;
    DeviceConfig &device_config;
    QSet<QString> &verifications; // variables written and not yet read back
    QString &current_filename;    // configuration file last saved or loaded
    QTimer &verification_timer;   // single-shot; its timeout ends the read-back window
};

// The questions, warnings and file choosers the editor shows. The program hands
// its one prompt seam over through ForwardingConfigPrompts; tests script it.
class ConfigPrompts {
public:
    virtual ~ConfigPrompts() = default;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    // Yes/No; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) = 0;
    // Empty when cancelled.
    virtual QString open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter) = 0;
    virtual QString save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter) = 0;
};

// Forwards to any object with the same four operations (the program's Prompts).
template <class P>
class ForwardingConfigPrompts : public ConfigPrompts {
public:
    explicit ForwardingConfigPrompts(P &p) : p_(p) {}
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        p_.warning(parent, title, text);
    }
    bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) override
    {
        return p_.question(parent, title, text, default_yes);
    }
    QString open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override
    {
        return p_.open_file_name(parent, caption, dir, filter);
    }
    QString save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override
    {
        return p_.save_file_name(parent, caption, dir, filter);
    }

private:
    P &p_;
};

// STAND-IN for the key manager (EncryptionKeyManager), which does not exist yet:
// the operations the configuration editor calls on it. The defaults do nothing
// and describe an empty key table. The key manager implements this interface
// and is handed to the editor with set_key_manager.
class ConfigKeyManager {
public:
    virtual ~ConfigKeyManager() = default;
    // Sends the queued key changes (one SET frame each), then a GET of the key list.
    virtual void on_write() {}
    // Empties the key table and queues the removal of every key it listed.
    virtual void on_restore_defaults() {}
    // Whether the table holds a general purpose key.
    virtual bool has_gp_key() { return false; }
    // The key table as the text a configuration file stores ("{}" when empty).
    virtual QString get_save_string() { return QStringLiteral("{}"); }
    virtual void from_save_string(const QString &) {}
};

class ConfigEditor : public QObject {
    Q_OBJECT
public:
    struct Options {
        ConfigPrompts *prompts = nullptr; // not owned; required
        // Folder a file dialog opens in for the current file (empty: none).
        std::function<QString(const QString &current_filename)> config_dir;
        ConfigTimings timings;
        QPixmap green_check; // status icons
        QPixmap red_x;
        // The address-list text dialog; AddrListDialog::getText when empty.
        std::function<std::pair<QString, bool>(QWidget *parent, const QString &title, const QString &lbl_text,
                                               const QString &text)>
            addr_list_dialog;
    };

    // Finds its widgets in `window` by object name (throws std::runtime_error
    // naming the missing ones), installs the address tables' cell delegates and
    // connects the verification timer.
    ConfigEditor(QMainWindow *window, APIMonitor &api, ConfigTables tables, Options options);
    ~ConfigEditor() override;

    // Not owned; nullptr restores the do-nothing stand-in.
    void set_key_manager(ConfigKeyManager *ekm);

    // --- form generation ---
    // Fills cfg_data, var_to_tlv_type and widget_map from the table and makes one
    // widget per variable in the form of its group, showing the table default.
    // Throws ConfigTableError for a row the table cannot hold.
    void populate_config_fields(const ConfigTable &table);
    // Connects the buttons and actions of the configuration page to the handlers
    // below (Read, Write, Reset To Defaults, Read From File..., the File menu's
    // Save, Save As and Load, the four buttons of each address table), then
    // connect_dhcp. A wiring that connects those buttons itself calls only
    // connect_dhcp.
    void connect_config_slots();
    // Connects the generated DHCP combo box to dhcp_changed and runs it once.
    void connect_dhcp();

    // --- values ---
    // "Up-to-date" / "Modified" (or msg) with the green check or the red cross.
    void set_local_copy_status(bool status, const QString &msg = QString());
    // The widget's value in wire form; nullopt when a number field holds text that
    // does not read as a number, or the variable has no widget.
    std::optional<ConfigValue> get_widget_value(const QString &var) const;
    // Stores value as the device's (when update_device_config) and shows it.
    // Throws ConfigValueError "Invalid value for widget ..." when the widget
    // cannot show it.
    void set_value(const QString &var, const ConfigValue &value, bool update_device_config = true);
    // Whether the widget shows val (the device's value when nullopt).
    bool widget_matches_device_config(const QString &var, const std::optional<ConfigValue> &val = std::nullopt) const;
    // The selector variable of an array row's TLV type; nullopt for other rows.
    std::optional<QString> get_index_var(int T) const;
    // The four static network fields are enabled only while DHCP is off (index 0).
    void dhcp_changed(int idx);
    // The change handler of one variable's widget: "Modified" when it no longer
    // shows the device's value.
    void local_copy(const QString &var);

    // --- read, write, verification ---
    // Asks for every value, the current IP and the key list. The status reads
    // "Reading from device..." until the IP reply (which follows every value)
    // arrives, then "Up-to-date" when every field shows the device's value.
    void on_read();
    // Validates, sends one SET, SAVE, FETCH_CONFIG, the key manager's changes and
    // a GET of the IP, and checks every written value as it comes back. The
    // status reads "Up-to-date" only when all came back equal; a mismatch or a
    // time-out leaves "Verification failed". A refusal or a send failure unlocks
    // the form at once with a warning.
    void on_write();
    void on_restore_defaults();
    void check_verifications();
    void verification_timeout();

    // --- dispatcher entry points ---
    struct ReceivedValue {
        QString var;
        ConfigValue value;
    };
    bool is_config_type(int type) const { return tables_.cfg_data.contains(type); }
    // The whole handling of a configuration value: decode, read-back check, store.
    std::optional<ReceivedValue> on_config_value(int type, const QByteArray &msg, quint64 int_val);
    // The variable a value belongs to (an array element by its selector's device
    // value; "_None" when that was never read) and the value (text for "char"
    // rows). nullopt, with a diagnostic, when the bytes do not decode.
    std::optional<ReceivedValue> decode_config_value(int type, const QByteArray &msg, quint64 int_val) const;
    // The read-back check of a pending write for one received value.
    void verify_read_back(const QString &var, const ConfigValue &value);
    // set_value with the device flag; a failure shows "Error Setting Value".
    void store_config_value(const QString &var, const ConfigValue &value);
    // An address-list reply for the list the addr_list selector last named.
    void on_list_addresses(const QByteArray &msg);
    // The device's current IP address; completes a Read.
    void on_current_ip(const QByteArray &msg);

    // --- connection state ---
    void enable_all_widgets();
    // Disables each widget whose row names a first supported version for which
    // unsupported(version) is true; never enables. Exceptions of the predicate
    // (an unreadable version) reach the caller, with the widgets before it done.
    void gate_widgets(const std::function<bool(const QString &first_supported_version)> &unsupported);
    // Lower bound of the RF tail time: its field's validator and its row's min.
    void set_tx_tail_min(int min);

    // --- address-range tables ---
    void addr_list_tbl_add_row(int idx);
    void addr_list_tbl_remove_row(int idx);
    // Canonical flat list of the table's rows, or of range_str when given; with
    // update_table the table is rewritten with the canonical ranges. Throws
    // RangeError before touching the table.
    QList<qint64> canonicalize_range_table(QTableWidget *tbl, const std::optional<QString> &range_str = std::nullopt,
                                           bool update_table = true, AddressLimits limits = WIRE_ADDRESS_LIMITS);
    // "Sort Entries": rewrites the table; a refusal is a diagnostic only.
    void sort_range_table(QTableWidget *tbl);
    void sort_range_table(int idx) { sort_range_table(addr_table(idx)); }
    void edit_addr_list(int addr_list_id);

    // --- configuration files ---
    void on_save();
    void on_save_as();
    void on_load();
    void on_revert();
    void _load_file(const QString &filename);

    QWidget *widget(const QString &var) const { return tables_.widget_map.value(var); }
    QTableWidget *addr_table(int idx) const;
    const ConfigTimings &timings() const { return options_.timings; }

private:
    struct Ui;

    QWidget *make_widget(const ConfigRow &row, const QString &var, QWidget *group);
    const ConfigRow *row_of(const QString &var) const;
    const WidgetSpec *spec_of(const QString &var) const;
    void relabel_serial_output(int port, int api_version_index);
    // Pushes the wait cursor and disables the configuration tabs.
    void lock();
    void unlock();
    // The validation lines of the write ("" when the field passes) and the red mark.
    QString validate_field(const QString &var, bool enabled);
    void abort_write(const QString &reason);
    void finish_verification();
    bool all_widgets_match() const;
    QList<RangeRow> table_rows(QTableWidget *tbl) const;
    void fill_table(QTableWidget *tbl, const RangeList &ranges);
    void set_revert_text(const QString &format, const QString &filename);
    bool save_to(const QString &path);
    QString dialog_dir() const;
    void warn(const QString &title, const QString &text);

    QMainWindow *window_;
    APIMonitor &api_;
    ConfigTables tables_;
    Options options_;
    std::unique_ptr<Ui> ui_;
    std::unique_ptr<ConfigKeyManager> stand_in_ekm_;
    ConfigKeyManager *ekm_;
    QHash<QString, WidgetSpec> specs_;

    // Write verification display.
    QPointer<QProgressDialog> progress_;
    QTimer *progress_timer_ = nullptr;
    int cursor_pushes_ = 0;
    bool verifying_ = false;     // a write's read-back is running
    bool verify_failed_ = false; // ... and a value came back different
    // A Read has been sent and its last reply (the current IP) not yet seen.
    bool read_pending_ = false;
};
