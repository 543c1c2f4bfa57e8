// When the device could start on each request of the file browser, for the
// fuzz target file_order: the device takes one request at a time, in the order
// they came, whatever their kind, so a request's own time starts only once the
// one before it has been answered, or has had all the time it may take.
//
// Requests in the queue (all but download acknowledgements, which go in a
// stream and may have no reply of their own): start(n) = max(sent(n), end(p)),
// p the queued request sent just before n; end(k) = min(answered(k),
// deadline(k)), deadline(k) = start(k) + allowed(k); a request never answered
// ends at its deadline. Once the link ends nothing owed is answered, and the
// device reads the next request as it comes: the queue starts afresh.
// Requests outside the queue start at their sending.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <vector>

namespace order {

class QueueTimes {
public:
    // Request n (numbered from 0 in sending order, one call each) went at
    // sent_ms; the device may take allowed_ms over it.
    void sent(size_t n, qint64 sent_ms, qint64 allowed_ms, bool queued)
    {
        if (n >= entries_.size())
            entries_.resize(n + 1);
        Entry &e = entries_[n];
        e = {sent_ms, allowed_ms, -1, queued ? last_ : -1L, -1, -1, false, queued};
        if (!queued)
            return;
        e.at = long(queue_.size());
        queue_.push_back(n);
        last_ = long(n);
    }

    void answered(size_t n, qint64 at_ms) { entries_[n].answered = at_ms; }

    // The link ended: what is owed now is never answered.
    void cut()
    {
        for (size_t i = known_; i < queue_.size(); ++i)
            if (entries_[queue_[i]].answered < 0)
                entries_[queue_[i]].lost = true;
        last_ = -1;
    }

    // When request n's own time started, as known at now_ms; none while it has
    // not (an earlier request may still be answered, or has time left).
    std::optional<qint64> start(size_t n, qint64 now_ms)
    {
        const Entry &e = entries_[n];
        if (!e.queued)
            return e.sent;
        settle(now_ms);
        if (size_t(e.at) > known_)
            return std::nullopt;
        return e.start;
    }

private:
    struct Entry {
        qint64 sent = 0, allowed = 0;
        qint64 answered = -1;
        long prev = -1;       // the queued request just before, -1: none (the first, or after the link ended)
        qint64 start = -1;    // known once prev's end is
        qint64 end = -1;      // min(answered, deadline), once known
        bool lost = false;    // never answered: the link ended first
        bool queued = false;
        long at = -1;         // its place in queue_
    };

    // Ends are known in order: the first whose end is not yet known stops the walk.
    void settle(qint64 now_ms)
    {
        while (known_ < queue_.size()) {
            Entry &e = entries_[queue_[known_]];
            e.start = e.prev < 0 ? e.sent : std::max(e.sent, entries_[size_t(e.prev)].end);
            const qint64 deadline = e.start + e.allowed;
            if (e.answered >= 0)
                e.end = std::min(e.answered, deadline);
            else if (e.lost || now_ms >= deadline)
                e.end = deadline;
            else
                return;
            ++known_;
        }
    }

    std::vector<Entry> entries_;
    std::vector<size_t> queue_; // the queued requests in sending order
    size_t known_ = 0;          // the ends of queue_[0, known_) are known
    long last_ = -1;
};

} // namespace order
