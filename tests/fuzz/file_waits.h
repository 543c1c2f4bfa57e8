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

// A device that says nothing: the clock runs on, the scheduler tick fires at
// its interval while it runs, the upload block timer once its interval has
// passed (a single shot, no longer active as it fires). With the link down
// every tick only ends the link's work, so one is enough.
class SilentDevice {
public:
    SilentDevice(qint64 &clock_ms, FakeTimer &tick, FakeTimer *put, std::function<bool()> link_up)
        : clock_(clock_ms), tick_(tick), put_(put), link_up_(std::move(link_up))
    {
    }

    // The clock on by ms, each timer firing as it falls due.
    void run(qint64 ms)
    {
        const qint64 end = clock_ + ms;
        while (fire_next(end) && link_up_()) {
        }
        clock_ = std::max(clock_, end);
    }

    // How long one request may take on a silent device: 10 s past the longest
    // wait a request has (an upload's announcement) and four silence limits
    // beyond, enough for a listing given up, written off, and one more given up
    // after it.
    static qint64 patience()
    {
        const FileTimings t;
        return qint64(t.put_announce_timeout_ms) + 10'000 + 4 * qint64(t.silence_timeout_ms);
    }

    // Runs until no timer runs, or for patience() for each request the input
    // may have started and one more: requests queued behind each other end in
    // turn, so a long queue is waited out, and only a wait that never ends
    // outlasts it.
    void wait_out(int requests)
    {
        const qint64 limit = clock_ + patience() * (1 + qint64(requests));
        while (fire_next(limit) && link_up_()) {
        }
    }

private:
    // Fires the timer due first, if one runs and is due by until.
    bool fire_next(qint64 until)
    {
        FakeTimer *next = tick_.running ? &tick_ : nullptr;
        if (put_ && put_->running && (!next || put_->due < next->due))
            next = put_;
        if (!next || next->due > until)
            return false;
        clock_ = std::max(clock_, next->due);
        if (next == &tick_)
            tick_.due = clock_ + tick_.interval;
        else
            put_->running = false;
        if (next->on_timeout)
            next->on_timeout();
        return true;
    }

    qint64 &clock_;
    FakeTimer &tick_;
    FakeTimer *put_;
    std::function<bool()> link_up_;
};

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
        ++requests_;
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
        ++requests_;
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
        ++requests_;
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

    // Requests the input may have started: those asked for here, and one more
    // for each other step that can start one (a tree listing, a listing entry
    // heard during Sync).
    void may_start() { ++requests_; }
    int requests() const { return requests_; }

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
    int requests_ = 0;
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
