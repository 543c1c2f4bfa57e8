// The Messages page: the received-message list and its model, the detail view
// of the current message with its sensor table, Clear Messages, and loading and
// saving message logs. The handlers read widgets, call the message monitor and
// show what it returns.
#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <functional>

#include "monitor/message_monitor.h"

class Prompts;

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QTextEdit;
class QWidget;

// The widgets the Messages page works with, filled by whoever builds the window.
struct MonitorWidgets {
    // Parent of the page's dialogs; its repainting is switched off while a log loads.
    QWidget *window = nullptr;
    QAction *action_load_message_log = nullptr;
    QAction *action_save_message_log = nullptr;
    QAction *action_save_message_log_as = nullptr;

    QTableView *tbl_msgs = nullptr;
    QCheckBox *cb_show_latest = nullptr;
    QPushButton *btn_clear_msgs = nullptr;

    // The detail view of the current message.
    QLineEdit *le_msg_time = nullptr;
    QLineEdit *le_airlink_size = nullptr;
    QLineEdit *le_decoding_ind = nullptr;
    QLineEdit *le_decoding_agency = nullptr;
    QLineEdit *le_fec_mode = nullptr;
    QLineEdit *le_symbol_errors = nullptr;
    QLineEdit *le_msg_type_port = nullptr;
    QProgressBar *prg_msg_noise_level = nullptr;
    QLabel *lbl_msg_noise_level = nullptr;
    QLabel *lbl_msg_src_addr = nullptr;
    QLineEdit *le_msg_src_addr = nullptr;
    QLabel *lbl_msg_encryption = nullptr;
    QTextEdit *te_msg_encryption = nullptr;
    QLabel *lbl_msg_dest_addr = nullptr;
    QLineEdit *le_msg_dest_addr = nullptr;
    QLabel *lbl_msg_tsr = nullptr;
    QLineEdit *le_msg_tsr = nullptr;
    QLabel *lbl_msg_apsr = nullptr;
    QLineEdit *le_msg_apsr = nullptr;
    QLabel *lbl_msg_hop_limit = nullptr;
    QLineEdit *le_msg_hop_limit = nullptr;
    QLabel *lbl_msg_path = nullptr;
    QLineEdit *le_msg_path = nullptr;
    QLabel *lbl_msg_payload_len = nullptr;
    QLineEdit *le_msg_payload_len = nullptr;
    QLabel *lbl_msg_apdu_id = nullptr;
    QLineEdit *le_msg_apdu_id = nullptr;
    QLabel *lbl_msg_test_flag = nullptr;
    QLineEdit *le_msg_test_flag = nullptr;
    QLabel *lbl_al_error = nullptr;
    QTextEdit *le_al_error = nullptr;
    QTextEdit *le_msg_payload = nullptr;
    QTableWidget *tbl_sensor_data = nullptr;

    // View in Parser: the Parser page's input and the action that shows that page.
    QPlainTextEdit *pte_parser_message = nullptr;
    QAction *actionParser = nullptr;
};

class MonitorPage : public QObject, public MonitorView {
    Q_OBJECT
public:
    struct Options {
        // The folder the file dialogs open in, for the current log file (empty
        // when there is none). May throw std::exception; the dialog then opens
        // in its own default folder.
        std::function<QString(const QString &current_file)> start_dir;
        // Envelopes that arrive faster than this many milliseconds apart are
        // listed together (MessageMonitor::set_live_batch_ms); 0 lists each at once.
        int live_batch_ms = 20;
    };

    // Puts the monitor's model on tbl_msgs. The widgets, monitor, prompts and
    // current_message_filename must outlive the page; prompts may be null (every
    // dialog then counts as cancelled).
    MonitorPage(const MonitorWidgets &ui, MessageMonitor &monitor, Prompts *prompts, QString &current_message_filename,
                Options options);
    ~MonitorPage() override;

    // A data envelope from the receive dispatcher (or a loaded log, with
    // skip_select): logged, decoded and listed; with "Jump To New Messages"
    // ticked the newest row is selected and shown.
    bool handle_a2_data_env(int msg_type, QByteArrayView msg, bool skip_select = false);

    // Fills the detail fields and the sensor table from msg, or empties them.
    void display_msg(const Message *msg);
    // MANT fields shown (true) or the AirLink error field shown (false).
    void set_mant_field_visibility(bool v);

    // A message log is being loaded.
    bool loading() const { return load_in_progress_; }
    // Whether Save writes to current_message_filename without asking: not
    // after a load that left part of its file behind.
    bool save_target_known() const { return !current_message_filename_.isEmpty() && !save_needs_name_; }

    // MonitorView
    bool jump_to_new_messages() const override;
    void select_row(int row) override;
    bool updates_enabled() const override;
    void set_updates_enabled(bool on) override;

public Q_SLOTS:
    void on_msg_changed(const QModelIndex &cur, const QModelIndex &prev);
    void on_clear_msgs();
    void on_load_messages();
    void on_save_messages();
    void on_save_messages_as();
    // Context menu of tbl_msgs: one entry, "View in Parser", at pos (viewport coordinates).
    void on_msg_context_menu(const QPoint &pos);
    // Shows the selected message's whole envelope record on the Parser page.
    void on_view_in_parser();

public:
    // The menu on_msg_context_menu runs; the caller owns it.
    QMenu *make_msg_context_menu();

private:
    friend void connect_monitor_slots(MonitorPage &page);
    QString dialog_dir() const;
    void clear_messages();
    void save_to(const QString &path);
    void set_message_actions_enabled(bool on);

    const MonitorWidgets ui_;
    MessageMonitor &monitor_;
    Prompts *prompts_;
    QString &current_message_filename_;
    Options options_;
    bool save_needs_name_ = false;
    bool load_in_progress_ = false;
};

// Connects the Messages page's actions, its Clear Messages button and the
// current-row signal of tbl_msgs to the page's handlers. Part of the
// application's signal wiring; connecting twice changes nothing.
void connect_monitor_slots(MonitorPage &page);
