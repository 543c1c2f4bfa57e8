// A device that answers every request in the order it came, for the file
// browser's fuzz targets: quorl-sim's own file device serves a folder of this
// machine, and each request is read only once the one before it has been
// answered, then answered, all its replies at once, after a delay of its own on
// the test clock. The browser's tick and upload timer fire as the clock passes.
// Every request is kept with when it went and when its answer went, so that
// what the browser says can be weighed against what the device did.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "../files/file_fixture.h"
#include "../sim/sim_files.h"

namespace fuzz {

class OrderDevice {
public:
    struct Request {
        int type = 0;
        QByteArray value;
        qint64 sent_ms = 0;
        int delay_ms = 0;
        qint64 answered_ms = -1; // its replies went then; -1: not yet, or never (the link ended first)
        QList<QPair<int, QByteArray>> replies;
    };

    OrderDevice(SimFiles &files, qint64 &clock_ms, FakeTimer &tick, FakeTimer &put)
        : files_(files), clock_(clock_ms), tick_(tick), put_(put)
    {
    }

    // The browser sent a request: it waits behind those still owed. Returns its number.
    size_t sent(int type, const QByteArray &value, int delay_ms)
    {
        requests_.push_back({type, value, clock_, delay_ms, -1, {}});
        owed_.push_back(requests_.size() - 1);
        return requests_.size() - 1;
    }

    // The clock on to end at the latest: the device answers what falls due and
    // the timers fire, in time order (the device first at the same moment).
    // Stops early once nothing is owed and no timer runs.
    void run_until(qint64 end)
    {
        while (step(end)) {
        }
        clock_ = std::max(clock_, end);
    }

    // As run_until, but the clock stops where the last event was.
    void run_out(qint64 end)
    {
        while (step(end)) {
        }
    }

    // The link ended: nothing owed is answered, and the next request is read as it comes.
    void forget()
    {
        owed_.clear();
        free_ms_ = clock_;
    }

    bool owes() const { return !owed_.empty(); }
    bool timers_running() const { return tick_.running || put_.running; }
    const std::vector<Request> &requests() const { return requests_; }
    const Request &request(size_t n) const { return requests_[n]; }
    // The request whose reply is being handed over now (after_event included), or -1.
    long answering() const { return answering_; }

    // Before the device reads request n (its files as they are then), and once
    // its replies are known, before they go.
    std::function<void(size_t n)> reading;
    std::function<void(size_t n)> answered;
    // One reply of request n to the browser.
    std::function<void(size_t n, int type, const QByteArray &value)> deliver;
    // After each reply handed over and each timer fired.
    std::function<void()> after_event;

private:
    static constexpr qint64 NEVER = std::numeric_limits<qint64>::max();

    qint64 device_due() const
    {
        if (owed_.empty())
            return NEVER;
        const Request &r = requests_[owed_.front()];
        return std::max(r.sent_ms, free_ms_) + r.delay_ms;
    }

    // The next event, if one falls due by end.
    bool step(qint64 end)
    {
        const qint64 dev = device_due();
        FakeTimer *timer = tick_.running ? &tick_ : nullptr;
        if (put_.running && (!timer || put_.due < timer->due))
            timer = &put_;
        const qint64 at = std::min(dev, timer ? timer->due : NEVER);
        if (at == NEVER || at > end)
            return false;
        clock_ = std::max(clock_, at);
        if (dev <= at) {
            answer();
        } else {
            // The tick repeats; the upload timer is a single shot, off as it fires.
            if (timer == &tick_)
                tick_.due = clock_ + tick_.interval;
            else
                put_.running = false;
            if (timer->on_timeout)
                timer->on_timeout();
            if (after_event)
                after_event();
        }
        return true;
    }

    void answer()
    {
        const size_t n = owed_.front();
        owed_.erase(owed_.begin());
        free_ms_ = clock_;
        if (reading)
            reading(n);
        // The browser may send while it handles a reply: no reference into requests_ is kept.
        const QList<QPair<int, QByteArray>> replies = files_.request(requests_[n].type, requests_[n].value);
        requests_[n].answered_ms = clock_;
        requests_[n].replies = replies;
        if (answered)
            answered(n);
        for (const auto &[type, value] : replies) {
            answering_ = long(n);
            if (deliver)
                deliver(n, type, value);
            if (after_event)
                after_event();
            answering_ = -1;
        }
        if (replies.isEmpty() && after_event)
            after_event();
    }

    SimFiles &files_;
    qint64 &clock_;
    FakeTimer &tick_;
    FakeTimer &put_;
    std::vector<Request> requests_;
    std::vector<size_t> owed_; // in the order they came
    qint64 free_ms_ = 0;       // the last answer went then
    long answering_ = -1;
};

} // namespace fuzz
