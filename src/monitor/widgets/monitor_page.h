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

struct MainWindowUi;
class Prompts;

class QMenu;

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

    // Puts the monitor's model on tbl_msgs. ui, monitor, prompts and
    // current_message_filename must outlive the page; prompts may be null (every
    // dialog then counts as cancelled).
    MonitorPage(const MainWindowUi &ui, MessageMonitor &monitor, Prompts *prompts, QString &current_message_filename,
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

    const MainWindowUi &ui_;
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
