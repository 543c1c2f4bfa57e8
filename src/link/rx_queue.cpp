/*
 * Pushing threads append events and the consumer takes them, all under mu_. A TLV push that finds
 * the queue full sleeps on room_ until pop() has brought it down to half or stop() is called.
 * wake_pending_ limits the wakes to one per busy spell, so the consumer has to call pop() until it
 * returns false; otherwise no later push asks for a wake.
 */
#include "rx_queue.h"

// Tested before an append, so one large value can take bytes_ past max_bytes.
bool RxQueue::full_locked() const
{
    return qsizetype(events_.size()) >= limits_.max_events || bytes_ >= limits_.max_bytes;
}

// Both counts must be down: with the default limits, to 8192 events and 2 MiB.
bool RxQueue::half_empty_locked() const
{
    return qsizetype(events_.size()) <= limits_.max_events / 2 && bytes_ <= limits_.max_bytes / 2;
}

bool RxQueue::append_locked(LinkEvent &&e)
{
    bytes_ += e.value.size();
    events_.push_back(std::move(e));
    if (wake_pending_)
        return false;
    wake_pending_ = true;
    return true;
}

bool RxQueue::push_tlv(int type, const QByteArray &value, quint64 int_val)
{
    std::unique_lock lk(mu_);
    if (full_locked() && !stopped_) {
        ++waits_;
        types_held_.append(type);
        room_.wait(lk, [this] { return stopped_ || half_empty_locked(); });
        // Two waiting pushes may hold the same type, so just one entry goes. The lock is kept
        // until the event is counted in watched_queued_, so watched_waiting() sees no gap between
        // the two.
        types_held_.removeOne(type);
    }
    if (watched_.contains(type))
        ++watched_queued_;
    LinkEvent e;
    e.type = type;
    e.value = value;
    e.int_val = int_val;
    return append_locked(std::move(e));
}

bool RxQueue::push_error(const QString &text)
{
    std::lock_guard g(mu_);
    LinkEvent e;
    e.kind = LinkEvent::Kind::Error;
    e.text = text;
    return append_locked(std::move(e));
}

bool RxQueue::pop(LinkEvent &out)
{
    std::lock_guard g(mu_);
    if (events_.empty()) {
        wake_pending_ = false;
        return false;
    }
    out = std::move(events_.front());
    events_.pop_front();
    bytes_ -= out.value.size();
    if (out.kind == LinkEvent::Kind::Tlv && watched_.contains(out.type))
        --watched_queued_;
    // A waiting reader goes on once half the queue is free, so it does not wake
    // for every single event taken.
    if (half_empty_locked())
        room_.notify_all();
    return true;
}

void RxQueue::stop()
{
    {
        std::lock_guard g(mu_);
        stopped_ = true;
    }
    room_.notify_all();
}

void RxQueue::set_watched_types(const QList<int> &types)
{
    std::lock_guard g(mu_);
    watched_ = QSet<int>(types.begin(), types.end());
    watched_queued_ = 0;
    for (const LinkEvent &e : events_)
        if (e.kind == LinkEvent::Kind::Tlv && watched_.contains(e.type))
            ++watched_queued_;
}

qsizetype RxQueue::watched_waiting() const
{
    std::lock_guard g(mu_);
    qsizetype n = watched_queued_;
    for (int type : types_held_)
        n += watched_.contains(type);
    return n;
}

qsizetype RxQueue::size() const
{
    std::lock_guard g(mu_);
    return qsizetype(events_.size());
}

qsizetype RxQueue::bytes() const
{
    std::lock_guard g(mu_);
    return bytes_;
}

qsizetype RxQueue::waits() const
{
    std::lock_guard g(mu_);
    return waits_;
}
