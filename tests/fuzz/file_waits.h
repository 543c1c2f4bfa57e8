// What the file-browser targets share: a device that falls silent after the
// input, with the browser's timers firing as time passes, and the record of
// what the input asked for, so that every wait can be shown to end with its
// result or a message.
#pragma once

#include <QDir>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <unistd.h>
#include <vector>

#include "../files/file_fixture.h"
#include "fuzz_check.h"

namespace fuzz {

// How long a silent device is waited out: 10 s past the longest wait a request
// has (an upload's announcement) and four silence limits beyond, enough for a
// listing given up, written off, and one more given up after it.
inline qint64 silent_span()
{
    const FileTimings t;
    return qint64(t.put_announce_timeout_ms) + 10'000 + 4 * qint64(t.silence_timeout_ms);
}

// Runs the clock on by ms with no reply from the device: the scheduler tick
// fires at its interval while it runs, the upload block timer once its interval
// has passed (a single shot, no longer active as it fires). Ends early once no
// timer runs, since nothing can change then without a reply; with the link
// down every tick only ends the link's work, so one is enough.
inline void run_silent(qint64 &clock_ms, FakeTimer &tick, FakeTimer *put, qint64 ms,
                       const std::function<bool()> &link_up)
{
    const qint64 end = clock_ms + ms;
    for (;;) {
        FakeTimer *next = nullptr;
        if (tick.running)
            next = &tick;
        if (put && put->running && (!next || put->due < next->due))
            next = put;
        if (!next || next->due > end)
            break;
        clock_ms = std::max(clock_ms, next->due);
        if (next == &tick) {
            tick.due = clock_ms + tick.interval;
        } else {
            put->running = false;
        }
        if (next->on_timeout)
            next->on_timeout();
        if (!link_up())
            break;
    }
    clock_ms = std::max(clock_ms, end);
}

// What an input asked the browser for. A download or delete ends with its
// result, or is told of: a warning or information shown after it was asked,
// or the link's end. A caller's listing hears of its end exactly once; an
// upload reports exactly one Completed or Failed, unless a later upload or a
// cancel dropped it (which tell its caller nothing, by design).
class Asks {
public:
    // The page whose messages tell of a request's end.
    void watch(const FakeView &view) { view_ = &view; }

    // A request the page asked for; with the link down it offers none (its
    // buttons are off), so one asked then has nothing to wait for.
    void ask(const QString &what, bool link_up)
    {
        items_.push_back({what, messages(), links_ended_, !link_up});
    }
    // Every request for what asked so far has its result.
    void done(const QString &what)
    {
        for (Item &i : items_)
            if (i.what == what)
                i.done = true;
    }
    void link_ended() { ++links_ended_; }

    // A caller's listing: the callback to give ls_then.
    RemoteFileSystemManager::ListingDone listing()
    {
        const size_t n = listing_calls_.size();
        listing_calls_.push_back(0);
        return [this, n](const RemoteFileSystemManager::Listing &) {
            FUZZ_CHECK(++listing_calls_[n] == 1);
        };
    }
    bool listing_waits() const
    {
        return std::any_of(listing_calls_.begin(), listing_calls_.end(), [](int c) { return c == 0; });
    }

    // An upload asked of start_put: its callback, then what start_put returned.
    PutCallback upload()
    {
        const size_t n = uploads_.size();
        uploads_.push_back({});
        return [this, n](const PutEvent &e) {
            Upload &u = uploads_[n];
            FUZZ_CHECK(u.started && u.ends == 0 && !u.dropped);
            if (e.kind == PutEvent::Completed)
                FUZZ_CHECK(e.position == u.size);
            if (e.kind != PutEvent::Progress)
                ++u.ends;
        };
    }
    void upload_started(std::optional<qint64> size)
    {
        uploads_.back().started = size.has_value();
        uploads_.back().size = size.value_or(-1);
    }
    // The running upload goes without a word to its callback.
    void upload_dropped()
    {
        for (Upload &u : uploads_)
            if (u.started && u.ends == 0)
                u.dropped = true;
    }

    // After the device's silence: nothing asked still waits.
    void check_ended(const RemoteFileSystemManager &fs, const FakeTimer &tick, bool link_up) const
    {
        FUZZ_CHECK(fs.active_ls().isEmpty() && "a listing still waits");
        FUZZ_CHECK(fs.active_rm().isEmpty() && "a delete still waits");
        FUZZ_CHECK(fs.active_download().isEmpty() && "a download still waits");
        FUZZ_CHECK(!fs.put_active() && "an upload still waits");
        // With the link down the tick runs on idle until it comes back.
        FUZZ_CHECK((!link_up || !tick.running) && "the scheduler still waits for something");
        for (size_t n = 0; n < listing_calls_.size(); ++n)
            FUZZ_CHECK(listing_calls_[n] == 1 && "a caller's listing never heard of its end");
        for (const Upload &u : uploads_)
            FUZZ_CHECK((!u.started || u.ends == 1 || u.dropped) && "an upload never reported its end");
        for (const Item &i : items_)
            FUZZ_CHECK((i.done || messages() > i.messages || links_ended_ > i.links_ended) &&
                       "a download or delete ended without its result or a message");
    }

private:
    int messages() const { return view_ ? int(view_->warnings.size() + view_->infos.size()) : 0; }

    struct Item {
        QString what;
        int messages = 0, links_ended = 0;
        bool done = false;
    };
    struct Upload {
        bool started = false, dropped = false;
        qint64 size = -1;
        int ends = 0;
    };
    const FakeView *view_ = nullptr;
    std::vector<Item> items_;
    std::vector<int> listing_calls_;
    std::vector<Upload> uploads_;
    int links_ended_ = 0;
};

// Each run works in a folder of its own, named after its process. A run that
// crashed left its folder behind: folders of processes that are gone are removed.
inline QString scratch_parent()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

inline void remove_leftovers(const QString &prefix)
{
    const QFileInfoList dirs = QDir(scratch_parent()).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : dirs) {
        bool ok = false;
        const qint64 pid = fi.fileName().mid(prefix.size()).section(u'-', 0, 0).toLongLong(&ok);
        if (ok && pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(fi.filePath()).removeRecursively();
    }
}

} // namespace fuzz
