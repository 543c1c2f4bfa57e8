/*
 * Feeds data envelopes, live or read from a log, through the current MessageStore and turns the
 * messages it lists into rows of the table model. Both sources end in the private intake, which
 * either adds rows at once or queues them; queued rows go in with flush_live, a load's progress
 * step or the end of a load. For a load the caller first calls set_list_aside, then load_log; the
 * old store, its rows and the live envelopes taken meanwhile are kept until the reading ends, so
 * that running out of memory can be undone.
 */
#include "monitor/message_monitor.h"

#include <QDateTime>

#include "link/tlv.h"

MessageMonitor::MessageMonitor(const MantDecoder &decoder, QObject *parent)
    : QObject(parent), decoder_(decoder), store_(std::make_unique<MessageStore>(decoder)), model_(new MsgTableModel(this)),
      clock_([] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
    live_timer_.setSingleShot(true);
    connect(&live_timer_, &QTimer::timeout, this, &MessageMonitor::flush_live);
}

void MessageMonitor::set_diag_sink(DiagSink diag)
{
    if (aside_store_)
        aside_store_->set_diag_sink(diag);
    store_->set_diag_sink(std::move(diag));
}

bool MessageMonitor::handle_a2_data_env(int msg_type, QByteArrayView msg, bool skip_select)
{
    // Read once and kept with the envelope, so that a replay after a failed load gives the same
    // time as the first intake.
    const double arrival = clock_();
    // The bytes are copied because the view need not outlive this call, while the replay comes
    // much later.
    if (aside_store_)
        live_since_aside_.push_back(LiveEnvelope{msg_type, msg.toByteArray(), arrival});
    if (live_batch_ms_ <= 0)
        return intake(msg_type, msg, arrival, skip_select, false);

    // Each insertion and selection costs the view time in proportion to the
    // whole list, so a fast stream goes in as a few batches instead.
    const bool ok = intake(msg_type, msg, arrival, skip_select, true);
    // Overwritten by each later envelope that lists something, so one flush selects just the
    // newest message. It is kept as a row, not a row number, because the number is not known until
    // the rows are in.
    if (!listed_.empty() && !skip_select) {
        const ListedMessage &m = listed_.back();
        live_select_ = MsgTableModel::make_row(m.id, m.pdu_num, m.addr, m.timestamp, m.length);
    }
    // A running timer is not restarted: that would push the flush back with each envelope, and a
    // steady stream would never be listed.
    if (model_->pending_count() == 0 || live_timer_.isActive())
        return ok;
    // With a batch time of 200 ms and a flush 50 ms ago, the timer gets the remaining 150 ms;
    // after 200 ms of quiet the row goes in at once. qMax covers the time running out between the
    // two checks.
    if (!since_flush_.isValid() || since_flush_.hasExpired(live_batch_ms_))
        flush_live();
    else
        live_timer_.start(static_cast<int>(qMax<qint64>(0, live_batch_ms_ - since_flush_.elapsed())));
    return ok;
}

void MessageMonitor::flush_live()
{
    live_timer_.stop();
    since_flush_.start();
    // Rows may have gone in already (a load's progress step, a sort); the
    // newest still gets selected.
    const std::optional<MsgRow> select = std::exchange(live_select_, std::nullopt);
    if (model_->pending_count() == 0 && !select)
        return;
    // No repainting while rows go in and the selection moves; put back as it was.
    const bool updates = view_ ? view_->updates_enabled() : true;
    if (view_)
        view_->set_updates_enabled(false);
    model_->flush_pending();
    if (select && view_ && view_->jump_to_new_messages()) {
        // Looked up after the flush, since the position depends on where the model put the row; a
        // negative result means it is not in the list.
        const int row = model_->row_of(*select);
        if (row >= 0)
            view_->select_row(row);
    }
    if (view_)
        view_->set_updates_enabled(updates);
}

bool MessageMonitor::intake(int msg_type, QByteArrayView msg, double arrival, bool skip_select, bool queue)
{
    // The store clears listed_ first, so afterwards it holds the messages of this envelope alone.
    const bool ok = store_->intake(msg_type, msg, arrival, listed_);
    if (listed_.empty())
        return ok;
    if (queue) {
        for (const ListedMessage &m : listed_)
            model_->queue_msg(m.id, m.pdu_num, m.addr, m.timestamp, m.length);
        return ok;
    }
    // No repainting while rows go in and the selection moves; put back as it was.
    const bool updates = view_ ? view_->updates_enabled() : true;
    if (view_)
        view_->set_updates_enabled(false);
    for (const ListedMessage &m : listed_) {
        const int row = model_->add_msg(m.id, m.pdu_num, m.addr, m.timestamp, m.length);
        if (!skip_select && view_ && view_->jump_to_new_messages())
            view_->select_row(row);
    }
    if (view_)
        view_->set_updates_enabled(updates);
    return ok;
}

void MessageMonitor::clear_messages()
{
    live_timer_.stop();
    live_select_.reset();
    model_->clear();
    store_->clear();
}

void MessageMonitor::set_list_aside()
{
    live_timer_.stop();
    live_select_.reset();
    // Built before store_ is touched, so a failed allocation leaves the current store and rows in
    // place. It starts at the old store's next id, which keeps loaded messages from sharing ids
    // with those set aside.
    auto fresh = std::make_unique<MessageStore>(decoder_, store_->diag_sink(), store_->next_id());
    aside_store_ = std::exchange(store_, std::move(fresh));
    aside_rows_ = model_->take_rows();
    live_since_aside_.clear();
}

void MessageMonitor::put_back_list_set_aside()
{
    live_timer_.stop();
    live_select_.reset();
    store_ = std::move(aside_store_); // frees the loaded list first
    model_->put_back(std::exchange(aside_rows_, {}));
    const std::vector<LiveEnvelope> live = std::exchange(live_since_aside_, {});
    // Their diagnostics were printed when they came.
    const DiagSink diag = store_->diag_sink();
    store_->set_diag_sink([](const QString &) {});
    try {
        // Goes to intake directly with the saved arrival times, queued and without selecting, so
        // the whole replay costs one flush.
        for (const LiveEnvelope &e : live)
            intake(e.msg_type, e.value, e.arrival, true, true);
        model_->flush_pending();
    } catch (...) {
        // Without this the store would keep the silent sink after an exception.
        store_->set_diag_sink(diag);
        throw;
    }
    store_->set_diag_sink(diag);
}

std::optional<Message> MessageMonitor::message_at_row(int row) const
{
    if (row < 0 || row >= model_->rowCount())
        return std::nullopt;
    return store_->msgs(model_->row_data(row).id);
}

LogReadResult MessageMonitor::load_log(QIODevice &file, const std::function<bool(qint64, qint64)> &progress)
{
    loading_ = true;
    const qint64 size = file.size();
    LogReadCallbacks cb;
    cb.diag = store_->diag_sink();
    // Calls intake, not handle_a2_data_env, so envelopes from the log do not land in
    // live_since_aside_ and would not be replayed into the old list.
    cb.envelope = [this](QByteArrayView value) { return intake(API2_ALERT2_DATA_ENV, value, clock_(), true, true); };
    cb.progress = [&](qint64 pos) {
        model_->flush_pending();
        return progress ? progress(pos, size) : true;
    };
    LogReadResult r;
    try {
        r = read_message_log(file, cb);
        // Lists what was queued after the last progress step.
        model_->flush_pending();
    } catch (const std::bad_alloc &) {
        loading_ = false;
        if (aside_store_)
            put_back_list_set_aside();
        throw;
    }
    loading_ = false;
    // Reached for cancelled, failed and incomplete readings too: whatever was loaded stays, and
    // the list set aside is gone.
    aside_store_.reset();
    aside_rows_ = {};
    live_since_aside_ = {};
    const QString end = log_end_line(r);
    if (!end.isEmpty())
        store_->diag_sink()(end);
    return r;
}

std::optional<QString> MessageMonitor::save_log(const QString &path) const
{
    return write_message_log(path, store_->msg_log());
}
