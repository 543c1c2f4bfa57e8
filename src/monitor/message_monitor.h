// The message monitor below the window: the intake of data envelopes into
// the message stores and the received-message list, and the loading and
// saving of message logs. The window supplies the few things only it knows
// through MonitorView.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "monitor/diagnostics.h"
#include "monitor/message_log.h"
#include "monitor/message_store.h"
#include "monitor/msg_tablemodel.h"

class MonitorView {
public:
    virtual ~MonitorView() = default;
    // "Jump To New Messages" is ticked.
    virtual bool jump_to_new_messages() const = 0;
    // Select the row and make it current (the detail view follows at once).
    virtual void select_row(int row) = 0;
    // Repainting of what the insertion and selection change; switched off
    // around them and put back as it was.
    virtual bool updates_enabled() const = 0;
    virtual void set_updates_enabled(bool on) = 0;
};

class MessageMonitor : public QObject {
    Q_OBJECT
public:
    // decoder must outlive the monitor.
    explicit MessageMonitor(const MantDecoder &decoder, QObject *parent = nullptr);

    MsgTableModel *model() { return model_; }
    const MsgTableModel *model() const { return model_; }
    MessageStore &store() { return *store_; }
    const MessageStore &store() const { return *store_; }

    void set_view(MonitorView *view) { view_ = view; }
    void set_diag_sink(DiagSink diag);
    // Seconds since the epoch; the time of messages whose envelope has none.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

    // One data envelope from the device (or a log): logged, split, listed.
    // False when a part failed to decode (printed; the rest is listed).
    bool handle_a2_data_env(int msg_type, QByteArrayView msg, bool skip_select = false);

    // Rows of envelopes that come faster than one per ms milliseconds are
    // gathered and go into the list together, at most ms after the first of
    // them, with the newest selected; an envelope after a quiet spell is
    // listed at once. 0 (the default): every envelope is listed at once.
    void set_live_batch_ms(int ms) { live_batch_ms_ = ms; }
    // Lists the gathered rows now.
    void flush_live();
    qsizetype live_pending() const { return model_->pending_count(); }

    // Empties the list, msg_log and msg_map; ids go on counting.
    void clear_messages();

    // The message shown at a row of the list.
    std::optional<Message> message_at_row(int row) const;
    qint64 id_at_row(int row) const { return model_->row_data(row).id; }

    // Starts an empty list (msg_log, msg_map and rows) for a load, keeping the
    // current one aside until load_log ends. Ids go on counting.
    void set_list_aside();

    // Feeds every envelope of an opened log through the intake, without
    // selecting; rows appear in batches at each progress step. progress gets
    // the file position and size and returns false to cancel; it may run
    // pending events, so live envelopes can arrive in between. The list is not
    // emptied here: the caller sets it aside after opening the file. A list
    // set aside is dropped when the reading ends; when memory runs out, the
    // loaded list is dropped instead, the one set aside comes back with the
    // live envelopes taken since, and the std::bad_alloc goes on to the caller.
    LogReadResult load_log(QIODevice &file, const std::function<bool(qint64 pos, qint64 size)> &progress);
    bool loading() const { return loading_; }

    // Writes msg_log to path atomically; the failure's text, or nothing.
    std::optional<QString> save_log(const QString &path) const;

private:
    bool intake(int msg_type, QByteArrayView msg, double arrival, bool skip_select, bool queue);
    void put_back_list_set_aside();

    const MantDecoder &decoder_;
    std::unique_ptr<MessageStore> store_;
    MsgTableModel *model_;
    MonitorView *view_ = nullptr;
    std::function<double()> clock_;
    std::vector<ListedMessage> listed_;
    bool loading_ = false;
    int live_batch_ms_ = 0;
    QTimer live_timer_;
    QElapsedTimer since_flush_;
    std::optional<MsgRow> live_select_; // the newest gathered row that asks to be selected

    // The list set aside for a load, and the live envelopes taken since, to
    // go into it again if it comes back.
    struct LiveEnvelope {
        int msg_type;
        QByteArray value;
        double arrival;
    };
    std::unique_ptr<MessageStore> aside_store_;
    MsgTableModel::Taken aside_rows_;
    std::vector<LiveEnvelope> live_since_aside_;
};
