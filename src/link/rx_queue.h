// What the link hands from its reader and connection threads to the GUI thread:
// received TLVs and link failures, in the order they happened. The queue is
// bounded: a reader that finds it full waits (and so stops reading, which holds
// the device back through the stream's own flow control) until the GUI thread
// has taken enough, or the queue is stopped. Failures never wait: they are few
// and a connection thread must not hang on a busy window. A consumer that
// judges the device's silence by some kinds of reply asks how many TLVs of its
// types are received and not yet taken: those are no silence of the device's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>

struct LinkEvent {
    enum class Kind { Tlv, Error } kind = Kind::Tlv;
    int type = 0;          // Tlv: the TLV's type
    QByteArray value;      // Tlv: the value bytes
    quint64 int_val = 0;   // Tlv: the value as an integer
    QString text;          // Error: what failed
};

class RxQueue {
public:
    struct Limits {
        qsizetype max_events = 16384;          // events waiting
        qsizetype max_bytes = 4 * 1024 * 1024; // value bytes waiting
    };

    RxQueue() = default;
    explicit RxQueue(Limits limits) : limits_(limits) {}

    // Appends a TLV, first waiting while the queue is full (unless stopped).
    // Returns true when the consumer must be woken: the queue was idle.
    bool push_tlv(int type, const QByteArray &value, quint64 int_val);
    // Appends a failure without waiting; the same return as push_tlv.
    bool push_error(const QString &text);
    // Takes the oldest event. False when none is waiting: the queue is then idle,
    // and the next push asks for a wake again.
    bool pop(LinkEvent &out);
    // Releases a waiting push and makes later pushes return at once (the link is
    // going away); events still waiting stay.
    void stop();

    // The types watched_waiting() counts; events already waiting are counted
    // anew.
    void set_watched_types(const QList<int> &types);
    // TLVs of the watched types received and not yet taken, a push still
    // waiting for room included.
    qsizetype watched_waiting() const;

    qsizetype size() const;
    qsizetype bytes() const;
    // Pushes that had to wait for room, since the queue was made.
    qsizetype waits() const;
    Limits limits() const { return limits_; }

private:
    bool full_locked() const;
    bool half_empty_locked() const;
    bool append_locked(LinkEvent &&e);

    const Limits limits_{};
    mutable std::mutex mu_;
    std::condition_variable room_;
    std::deque<LinkEvent> events_;
    qsizetype bytes_ = 0;
    qsizetype waits_ = 0;
    QSet<int> watched_;
    qsizetype watched_queued_ = 0;  // in events_
    QList<int> types_held_;         // of pushes waiting for room
    bool wake_pending_ = false;
    bool stopped_ = false;
};
