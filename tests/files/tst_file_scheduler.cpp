// The file operation scheduler: queues, one operation of each kind, what may
// run beside what, the tick and its timer, silences on the monotonic clock,
// the disconnected tick, cancel, refresh of expanded folders, the local folder,
// failed sends, and replies that come when nothing of their kind runs.
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include "file_fixture.h"

namespace {

// Seconds the wall clock (CLOCK_REALTIME, which QDateTime reads) is moved by;
// the monotonic clock is left alone.
std::atomic<long> wall_shift_s{0};

} // namespace

// Because this is defined in the test executable, calls to clock_gettime resolve here before they
// reach the C library. Only the two realtime clocks get the shift and the others pass through
// untouched, so code that measures time on the wrong clock shows itself when the wall clock jumps.
// With a shift of 0 the result is the real time.
extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    using Fn = int (*)(clockid_t, struct timespec *);
    // RTLD_NEXT finds the next definition after this one, the C library's; calling the function by
    // its own name would recurse without end. The static makes the lookup happen once.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int r = real(id, ts);
    // After a failed call the contents of ts mean nothing, so they are left alone. The shift is in
    // whole seconds, so tv_nsec stays valid as it is.
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += wall_shift_s.load();
    return r;
}

// The second way to read the wall clock gets the same shift, so that the two agree whichever of
// them a library calls.
extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    using Fn = int (*)(struct timeval *, void *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "gettimeofday"));
    const int r = real(tv, tz);
    if (r == 0)
        tv->tv_sec += wall_shift_s.load();
    return r;
}

namespace {

// The view records a message as title, " | " and text, and the tests compare whole strings, so
// this prefix has to match to the character.
const QString FSO = QStringLiteral("File System Operation | ");

// The name is relative to the folder being listed: dir("logs") in the answer for "/" stands for
// /logs.
QByteArray dir(const QByteArray &name)
{
    return reply::entry(name, true);
}
QByteArray file(const QByteArray &name, quint32 size = 0)
{
    return reply::entry(name, false, size);
}

// A rig that is already connected and has a local folder. The folder belongs to the derived part,
// so it exists before the constructor body uses its path and is deleted before the base Rig goes.
struct SchedRig : Rig {
    SchedRig()
    {
        fs->set_connected(true);
        QVERIFY(!fs->set_local_path(tmp.path()).has_value()); // for Download All
    }
    QTemporaryDir tmp;
    // Runs one listing from request to end. No other listing may be running, since replies carry
    // no path and would count for that one. The request stays in the sent list, so a test that
    // compares requests afterwards must call take_sent() first.
    void list(const QString &path, const QList<QByteArray> &entries)
    {
        fs->ls(path);
        for (const QByteArray &e : entries)
            reply(API2_LS, e);
        // Entries alone leave the listing running; this end is what finishes it and lets the next
        // one go.
        reply(API2_LS, reply::list_end());
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once for each row with a fresh rig.
class TstFileScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The second listing of /a is kept although the same path is already running, and goes out as
    // soon as the first one ends. Deletes and downloads are treated differently: a repeated
    // request can be dropped.
    void queues_hold_a_request_once_listings_as_often_as_asked()
    {
        SchedRig rig;
        rig.fs->ls("/a");
        rig.fs->ls("/a");
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/a")});
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/a")});
        rig.reply(API2_LS, reply::list_end());

        rig.fs->rm("/x");
        rig.fs->rm("/y");
        rig.fs->rm("/y");
        // %v and %m are literal text here, placeholders for the progress bar to fill. In the
        // brackets, /x is the first of two: /y counts once although it was asked for twice.
        QCOMPARE(rig.view.batch, QStringLiteral("Removing files: %v of %m [1/2]"));
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_DEL, "/x")});
        rig.reply(API2_DEL, reply::status(0));
        // A tick is given before the next delete is looked for, whereas the next listing above is
        // expected straight from the end reply.
        rig.tick_after(500);
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_DEL, "/y")});
        rig.reply(API2_DEL, reply::status(0));
        rig.tick_after(500);
        QCOMPARE(rig.take_sent(), QStringList{});

        rig.fs->download("/f", "/tmp/one");
        rig.fs->download("/f", "/tmp/one");
        rig.fs->download("/f", "/tmp/two");
        rig.fs->display("/g");
        rig.fs->display("/g");
        // Five calls make a batch of four, so one repeat was dropped. The first download started
        // at once because no listing holds it back.
        QCOMPARE(rig.view.batch, QStringLiteral("Downloading files: %v of %m [1/4]"));
    }

    // Follows the sent requests through one sequence: the delete goes out beside the running
    // listing, while the download waits until no listing is running or queued.
    void a_listing_holds_downloads_back_but_not_deletes()
    {
        SchedRig rig;
        rig.fs->ls("/");
        rig.fs->display("/a.txt");
        rig.fs->rm("/b.txt");
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_LS, "/"), Rig::req(API2_DEL, "/b.txt")}));
        QCOMPARE(rig.fs->active_download(), QString());
        rig.fs->ls("/logs"); // queued behind the running listing
        rig.reply(API2_LS, reply::list_end());
        // The queued listing takes precedence over the waiting download: only /logs is sent here,
        // and /a.txt has to wait for one more end.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/logs")});
        rig.reply(API2_LS, reply::list_end());
        // The fetch goes out on the end reply itself, without a tick in between.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/a.txt")});
        // A listing may start while a download runs.
        rig.fs->ls("/");
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")});
    }

    // Starting an operation starts the timer, but ending one does not stop it. The next tick finds
    // nothing left to do, and it is that tick which stops the timer and disables Cancel.
    void the_timer_runs_while_anything_is_in_progress()
    {
        SchedRig rig;
        QVERIFY(!rig.timer->running);
        rig.fs->rm("/a");
        QVERIFY(rig.timer->running);
        QCOMPARE(rig.timer->interval, 500);
        rig.reply(API2_DEL, reply::status(0));
        QVERIFY(rig.timer->running);
        rig.tick_after(500);
        QVERIFY(!rig.timer->running);
        QCOMPARE(rig.view.enabled[FileButton::Cancel], false);
    }

    // The limit itself still counts as in time: 5000 ms of silence is allowed and 5001 ms is not.
    // Each kind has a row on either side of that edge.
    void silences_are_judged_on_the_monotonic_clock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("silence_ms");
        QTest::addColumn<QStringList>("warnings");
        const QString list_t = FSO + "Timeout while listing files. The list of files may not be correct. Please retry.";
        const QString dl_t = FSO + "Timeout while downloading file. The requested file may be incomplete. Please check "
                                   "file sizes and retry if needed.";
        // The two spaces in "deleting  file" are part of the expected text; closing them up would
        // break the comparison.
        const QString rm_t = FSO + "Timeout while deleting  file. The requested file delete may be incomplete. Please "
                                   "check file and retry if needed.";
        QTest::newRow("listing at 5 s") << "ls" << 5000 << QStringList{};
        QTest::newRow("listing after 5 s") << "ls" << 5001 << QStringList{list_t};
        QTest::newRow("download at 5 s") << "dl" << 5000 << QStringList{};
        QTest::newRow("download after 5 s") << "dl" << 5001 << QStringList{dl_t};
        QTest::newRow("delete at 5 s") << "rm" << 5000 << QStringList{};
        QTest::newRow("delete after 5 s") << "rm" << 5001 << QStringList{rm_t};
    }
    // Starts a single operation, lets the whole silence pass in one step without any reply, and
    // looks at the result of that one tick.
    void silences_are_judged_on_the_monotonic_clock()
    {
        QFETCH(QString, kind);
        QFETCH(int, silence_ms);
        QFETCH(QStringList, warnings);
        SchedRig rig;
        if (kind == "ls")
            rig.fs->ls("/");
        else if (kind == "dl")
            rig.fs->display("/a");
        else
            rig.fs->rm("/a");
        rig.tick_after(silence_ms);
        QCOMPARE(rig.view.warnings, warnings);
        const bool ended = !warnings.isEmpty();
        // Only one kind was started, so the three names are all empty exactly when that operation
        // has ended. A warning and the end must come together: neither may happen without the
        // other.
        QCOMPARE(rig.fs->active_ls().isEmpty() && rig.fs->active_download().isEmpty() && rig.fs->active_rm().isEmpty(), ended);
    }

    // Replies waiting to be handed over (a handler still runs, e.g. a box it
    // left open) mean the device was not silent, however long they wait.
    void waiting_replies_are_no_silence_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("listing") << "ls";
        QTest::newRow("download") << "dl";
        QTest::newRow("delete") << "rm";
        QTest::newRow("upload block") << "put";
    }
    // Brings one operation of the given kind to the point where it waits for the device, then lets
    // 14 ticks of 500 ms pass, 7 s against a limit of 5 s, with replies marked as waiting.
    // Afterwards the replies arrive and the operation must finish normally.
    void waiting_replies_are_no_silence()
    {
        QFETCH(QString, kind);
        SchedRig rig;
        QFile local(rig.tmp.filePath("up.bin"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("12345");
        // Closing flushes the five bytes to disk before the upload reads the file.
        local.close();
        if (kind == "ls") {
            rig.fs->ls("/");
        } else if (kind == "dl") {
            rig.fs->display("/a");
        } else if (kind == "rm") {
            rig.fs->rm("/a");
        } else {
            QVERIFY(rig.fs->start_put(local.fileName(), "/up.bin").has_value());
            rig.reply(API2_LS, reply::list_end()); // the folder as it was: the announcement goes
            rig.reply(API2_PUT_DATA, reply::status(0)); // the first block goes
        }
        // Empties the sent list, so that anything found in it after the loop was sent during the
        // silence.
        rig.take_sent();
        rig.replies_waiting = true;
        for (int i = 0; i < 14; ++i) { // 7 s
            rig.tick_after(500);
            // The upload has a timer of its own, which is fired by hand here. The flag is cleared
            // before the call, so that a restart from within the handler sets it again and is seen
            // in the next round.
            if (rig.put_timer->running) {
                rig.put_timer->running = false;
                rig.put_timer->on_timeout();
            }
        }
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.take_sent(), QStringList{}); // no resend request either
        // The waiting replies are handed over: each operation ends its own way.
        rig.replies_waiting = false;
        if (kind == "ls") {
            rig.reply(API2_LS, reply::entry("a.txt", false, 1));
            rig.reply(API2_LS, reply::list_end());
            QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  a.txt 2024-05-07 09:03:00 1"}));
        } else if (kind == "dl") {
            rig.reply(API2_FETCH, reply::header(2));
            rig.reply(API2_FETCH, reply::block(1, "hi"));
            rig.reply(API2_FETCH, reply::fetch_end());
            // The pane holds the file's text and nothing else: the underlined path that display()
            // put there at the start has been replaced.
            QCOMPARE(rig.view.pane, QStringLiteral("hi"));
        } else if (kind == "rm") {
            rig.reply(API2_DEL, reply::status(0));
        } else {
            rig.reply(API2_PUT_DATA, reply::status(0));
            // After the block is confirmed, the folder is listed again. The entry shows the same
            // five bytes that were written to the local file, and the upload ends without a
            // warning.
            rig.reply(API2_LS, reply::entry("up.bin", false, 5));
            rig.reply(API2_LS, reply::list_end());
            QVERIFY(!rig.fs->put_active());
        }
        QCOMPARE(rig.view.warnings, QStringList{});
        // Joining the three names checks them at once, as the result is empty only if each of them
        // is.
        QCOMPARE(rig.fs->active_ls() + rig.fs->active_download() + rig.fs->active_rm(), QString());
    }

    // The manager's own clock (none given) holds when the wall clock jumps.
    void the_default_clock_is_monotonic_data()
    {
        // Both directions are needed. On the wall clock, a jump ahead would look like an hour of
        // silence and end the listing at once, while a jump back would make the silence negative
        // and keep the listing waiting.
        QTest::addColumn<long>("jump_s");
        QTest::newRow("an hour ahead") << 3600L;
        QTest::newRow("an hour back") << -3600L;
    }
    // Builds the manager without the rig, because the rig supplies a clock and this test needs the
    // one the manager falls back on. Time is therefore real here.
    void the_default_clock_is_monotonic()
    {
        QFETCH(long, jump_s);
        FakeView view;
        RemoteFileSystemManager::Env env;
        env.tx_one = [](int, const TlvValue &) {};
        env.timer = std::make_unique<FakeTimer>();
        env.put_timer = std::make_unique<FakeTimer>();
        env.diag = [](const QString &) {};
        // A short limit keeps the test quick, since it has to wait it out in real time.
        env.timings.silence_timeout_ms = 100;
        RemoteFileSystemManager fs(view, std::move(env));
        // The view is declared before the manager, so it outlives the manager that was given it.
        view.model = fs.model();
        fs.set_connected(true);
        fs.ls("/");
        const qint64 wall = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer since;
        since.start();
        wall_shift_s = jump_s;
        // The shift applies to the whole process, and a failing QVERIFY or QCOMPARE returns early.
        // The guard takes the shift back on every way out, so later tests see the right time.
        const auto restore = qScopeGuard([] { wall_shift_s = 0; });
        // Proves that the replaced clock functions are really in use; otherwise the test could
        // pass without any jump. The minute of tolerance is for a slow machine and is far below
        // the 3,600,000 ms of the jump.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - wall - jump_s * 1000) < 60000); // the jump shows
        // The fake timer never fires by itself, so the tick is called directly. The listing has
        // only just started, and the jump alone must not end it.
        fs._next();
        QCOMPARE(view.warnings, QStringList{});
        // QElapsedTimer is not affected by the shift. Waiting beyond 150 ms puts the listing
        // clearly past its limit of 100 ms.
        while (since.elapsed() <= 150)
            QTest::qWait(20);
        fs._next();
        QCOMPARE(view.warnings.size(), 1);
        QVERIFY(view.warnings[0].contains("Timeout while listing files."));
    }

    void a_silent_listing_ends_download_all()
    {
        SchedRig rig;
        rig.fs->sync();
        // The count covers the listings still open as well as the files still to fetch; at this
        // point it is the listing of the root alone.
        QCOMPARE(rig.fs->active_sync(), 1);
        rig.tick_after(5001);
        QCOMPARE(rig.fs->active_sync(), 0);
    }

    // Here the tick itself finds the link gone, through the view's connected flag, without a call
    // to set_connected(false).
    void the_disconnected_tick_drops_queued_work()
    {
        SchedRig rig;
        rig.fs->ls("/");
        rig.fs->rm("/a");
        rig.fs->rm("/b");
        rig.fs->display("/c");
        rig.fs->ls("/d");
        rig.take_sent();
        rig.view.connected = false;
        // 100 ms is far below the silence limit, so whatever ends here ends because of the link
        // and not because of a timeout.
        rig.tick_after(100);
        QCOMPARE(rig.fs->active_ls(), QString());
        // The delete's answer can no longer come: it is not judged on the next link.
        QCOMPARE(rig.fs->active_rm(), QString());
        // Only the running delete is worth a warning, since its outcome is unknown. The listing
        // and the queued /b, /c and /d are dropped without a word.
        QCOMPARE(rig.view.warnings,
                 QStringList{FSO + "The connection to the Quorl was lost while deleting '/a'. The file may not have been deleted."});
        QVERIFY(rig.timer->running);
        rig.view.connected = true;
        // 6 s is past the limit: an operation left active would now time out and add a second
        // warning, and a queued one would be sent.
        rig.tick_after(6000);
        QCOMPARE(rig.take_sent(), QStringList{}); // nothing was left queued
        QCOMPARE(rig.view.warnings.size(), 1);
        QVERIFY(!rig.timer->running);
    }

    // The shell says the link has ended and, at once (a double click on Connect,
    // a Connect right after a firmware update), that a new one is up: the button
    // never read "Connect" at a tick.
    void the_links_end_ends_its_file_work_at_once()
    {
        SchedRig rig;
        rig.fs->ls("/");
        rig.fs->ls("/logs");
        rig.fs->rm("/a");
        rig.fs->rm("/b");
        rig.fs->display("/c");
        QList<RemoteFileSystemManager::Listing> heard;
        rig.fs->ls_then("/x", [&](const RemoteFileSystemManager::Listing &l) { heard.append(l); });
        rig.reply(API2_LS, reply::list_end()); // "/" ends: "/x" goes next
        rig.take_sent();
        rig.fs->set_connected(false);
        // The caller of ls_then is told from within set_connected(false), with complete false, so
        // it is not left waiting for an answer that cannot come.
        QCOMPARE(heard.size(), 1);
        QVERIFY(!heard[0].complete);
        QCOMPARE(rig.fs->active_ls(), QString());
        QCOMPARE(rig.fs->active_rm(), QString());
        QCOMPARE(rig.view.warnings,
                 QStringList{FSO + "The connection to the Quorl was lost while deleting '/a'. The file may not have been deleted."});
        QCOMPARE(rig.view.enabled[FileButton::Cancel], false);
        rig.view.warnings.clear();
        rig.fs->set_connected(true);
        for (int i = 0; i < 14; ++i)
            rig.tick_after(500);
        QCOMPARE(rig.take_sent(), QStringList{});
        QCOMPARE(rig.view.warnings, QStringList{});
        QVERIFY(!rig.timer->running);
    }

    // Of two downloads only the running one is reported. The queued /d was never started and
    // disappears silently.
    void the_links_end_ends_a_download_at_once()
    {
        SchedRig rig;
        rig.fs->display("/c");
        rig.fs->display("/d");
        rig.take_sent();
        rig.fs->set_connected(false);
        QCOMPARE(rig.fs->active_download(), QString());
        QCOMPARE(rig.view.warnings,
                 QStringList{FSO + "The connection to the Quorl was lost while downloading '/c'. The file was not downloaded."});
        rig.fs->set_connected(true);
        rig.tick_after(6000);
        QCOMPARE(rig.take_sent(), QStringList{});
        QCOMPARE(rig.view.warnings.size(), 1);
    }

    // A listing for the caller: ahead of the tree's queued ones, its entries to
    // the caller only, told once its end has come.
    void ls_then_tells_its_entries_at_the_end()
    {
        SchedRig rig;
        rig.fs->ls("/");
        rig.fs->ls("/logs");
        QList<RemoteFileSystemManager::Listing> heard;
        rig.fs->ls_then("/fw", [&](const RemoteFileSystemManager::Listing &l) { heard.append(l); });
        // The running listing of "/" is not interrupted. Being ahead means that /fw goes out next,
        // before /logs, which was asked for earlier.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/fw")});
        rig.reply(API2_LS, file("a.gpg", 700));
        rig.reply(API2_LS, dir("old"));
        QVERIFY(heard.isEmpty());
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/logs")});
        QCOMPARE(heard.size(), 1);
        QVERIFY(heard[0].complete);
        QCOMPARE(heard[0].entries.size(), 2);
        // The entry arrives as a bare name, and the full path is built from the folder that was
        // asked for: "/fw" and "a.gpg" give /fw/a.gpg.
        QCOMPARE(heard[0].entries[0].full_path, QStringLiteral("/fw/a.gpg"));
        QCOMPARE(heard[0].entries[0].size, 700u);
        QVERIFY(heard[0].entries[1].is_dir);
        QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"}); // the tree was not asked
        QCOMPARE(rig.view.warnings, QStringList{});
    }

    // Replies of other kinds (an abandoned download's, say) keep coming: the
    // listing is still given up after 5 s without one of its own, quietly.
    void ls_then_is_given_up_on_its_own_silence()
    {
        SchedRig rig;
        // complete starts out true, so finding it false later shows that the callback really set
        // it.
        bool told = false, complete = true;
        rig.fs->ls_then("/", [&](const RemoteFileSystemManager::Listing &l) {
            told = true;
            complete = l.complete;
        });
        // Ten ticks of 500 ms make 5000 ms, which is still within the limit, so nothing may be
        // told yet. The download blocks in between must not restart the wait; the ticks after the
        // loop take it past 5 s.
        for (int i = 0; i < 10; ++i) {
            rig.reply(API2_FETCH, reply::block(1, "late"));
            rig.tick_after(500);
        }
        QVERIFY(!told);
        rig.tick_after(500);
        rig.tick_after(500);
        QVERIFY(told);
        QVERIFY(!complete);
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.fs->active_ls(), QString());
    }

    void a_destination_that_cannot_be_made_drops_that_download_data()
    {
        QTest::addColumn<QString>("dest");    // under the folder, which holds a plain file "plain"
        QTest::addColumn<QString>("warning"); // its start, the folder's path following
        // The folder plain/x cannot be created because plain is a file. In the next row the
        // destination is an existing folder, which cannot be opened as a file. The two cases fail
        // at different steps and carry different titles.
        QTest::newRow("folder") << "plain/x/a" << "Invalid Directory Name | Unable to create directory %1/plain/x for writing: ";
        QTest::newRow("file") << "dir" << "Invalid File Name | Unable to open file %1/dir for writing: ";
    }
    void a_destination_that_cannot_be_made_drops_that_download()
    {
        QFETCH(QString, dest);
        QFETCH(QString, warning);
        QTemporaryDir tmp;
        QVERIFY(make_plain_file(tmp.filePath("plain")));
        QVERIFY(QDir(tmp.path()).mkdir("dir"));
        SchedRig rig;
        rig.fs->ls("/"); // holds the downloads back while both are queued
        rig.fs->download("/x/a", tmp.filePath(dest));
        rig.fs->download("/b", tmp.filePath("b"));
        rig.take_sent();
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.view.warnings.size(), 1);
        // Only the start and the final line break are compared; the text between them is left
        // open.
        QVERIFY2(rig.view.warnings[0].startsWith(warning.arg(tmp.path())), qPrintable(rig.view.warnings[0]));
        QVERIFY(rig.view.warnings[0].endsWith("\n"));
        // The failed download still counts as the first of two. Its successor is not started in
        // the same step but by the next tick, which then shows [2/2].
        QCOMPARE(rig.view.batch, QStringLiteral("Downloading files: %v of %m [1/2]"));
        QCOMPARE(rig.take_sent(), QStringList{});
        rig.tick_after(500);
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/b")});
        QCOMPARE(rig.view.batch, QStringLiteral("Downloading files: %v of %m [2/2]"));
    }

    void a_preview_starts_with_the_path_underlined()
    {
        SchedRig rig;
        rig.view.pane = "old text";
        rig.fs->display("/logs/a.txt");
        // The underline is as long as the path, 11 characters for /logs/a.txt, and the old text of
        // the pane is gone.
        QCOMPARE(rig.view.pane, QStringLiteral("/logs/a.txt\n===========\n"));
    }

    // The folders are listed depth first and by name: /cfg/deep comes before /logs although the
    // device named logs first. /cfg is collapsed and is skipped itself, but that does not hide its
    // expanded child.
    void refresh_lists_every_expanded_folder_in_tree_order()
    {
        SchedRig rig;
        rig.list("/", {dir("logs"), dir("cfg")});
        rig.list("/logs", {dir("old")});
        rig.list("/cfg", {dir("deep")});
        rig.list("/cfg/deep", {});
        rig.take_sent();
        rig.view.expanded = {"/", "/logs", "/logs/old", "/cfg/deep"}; // /cfg collapsed, its child still expanded
        rig.fs->refresh_ls();
        // refresh_ls() sends only the first request. Each of the three ends in the loop releases
        // one more, which makes four in all.
        QStringList order{rig.take_sent()};
        for (int i = 0; i < 3; ++i) {
            rig.reply(API2_LS, reply::list_end());
            order += rig.take_sent();
        }
        QCOMPARE(order, (QStringList{Rig::req(API2_LS, "/"), Rig::req(API2_LS, "/cfg/deep"), Rig::req(API2_LS, "/logs"),
                                     Rig::req(API2_LS, "/logs/old")}));
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QStringList>("infos");
        QTest::newRow("told") << false << QStringList{FSO + "File operations cancelled"};
        QTest::newRow("quiet") << true << QStringList{};
    }
    // Cancel reaches the running delete, the queued delete, the waiting download and Download All,
    // but not listings. The quiet form does the same and only leaves out the message.
    void cancel()
    {
        QFETCH(bool, quiet);
        QFETCH(QStringList, infos);
        SchedRig rig;
        rig.fs->ls("/");
        rig.fs->display("/a");
        rig.fs->rm("/b");
        rig.fs->rm("/c");
        rig.fs->sync();
        rig.take_sent();
        rig.fs->cancel(quiet);
        QCOMPARE(rig.view.infos, infos);
        QCOMPARE(rig.view.enabled[FileButton::Cancel], false);
        QCOMPARE(rig.fs->active_rm(), QString());
        QCOMPARE(rig.fs->active_sync(), 0);
        QCOMPARE(rig.fs->active_ls(), QStringLiteral("/")); // listings go on
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")}); // the one of Download All
        rig.reply(API2_LS, reply::list_end());
        // When the last listing ends nothing follows: neither the preview of /a that had been
        // waiting behind it nor any download for the cancelled Download All.
        QCOMPARE(rig.take_sent(), QStringList{});
    }

    // Uses the plain Rig, because SchedRig would already be connected. Connecting also empties the
    // pane and brings the tree back to its bare root.
    void connection_switches_the_page()
    {
        Rig rig;
        rig.fs->set_connected(false);
        for (FileButton b : {FileButton::Sync, FileButton::Delete, FileButton::Download, FileButton::Preview, FileButton::Cancel})
            QCOMPARE(rig.view.enabled[b], false);
        rig.view.pane = "x";
        rig.fs->set_connected(true);
        QCOMPARE(rig.view.enabled[FileButton::Sync], true);
        QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"});
        QCOMPARE(rig.view.pane, QString());
    }

    void the_local_folder_follows_the_site_id_data()
    {
        QTest::addColumn<QList<qint64>>("site_ids"); // passed in turn; -1: none passed
        QTest::addColumn<bool>("append");
        QTest::addColumn<QString>("shown"); // below the base
        QTest::newRow("no site id") << QList<qint64>{} << true << "";
        QTest::newRow("site id") << QList<qint64>{1000} << true << "/1000";
        QTest::newRow("site id, not appended") << QList<qint64>{1000} << false << "";
        QTest::newRow("site id 0") << QList<qint64>{0} << true << "";
        // The same id twice changes nothing, and a new id replaces the old one: the result is /7
        // and not /1000/7. An id of 0, above, adds no folder at all.
        QTest::newRow("changed site id") << QList<qint64>{1000, 1000, 7} << true << "/7";
    }
    // The base does not exist beforehand, so set_local_path() has to create it. local_path() keeps
    // returning the base, while local_folder() and the label include the site's folder if there is
    // one.
    void the_local_folder_follows_the_site_id()
    {
        QFETCH(QList<qint64>, site_ids);
        QFETCH(bool, append);
        QFETCH(QString, shown);
        QTemporaryDir tmp;
        const QString base = tmp.filePath("Quorl");
        Rig rig;
        rig.view.append_site = append;
        QVERIFY(!rig.fs->set_local_path(base).has_value());
        QVERIFY(QFileInfo(base).isDir());
        for (qint64 id : site_ids)
            QVERIFY(!rig.fs->set_local_path_site_id(id).has_value());
        QCOMPARE(rig.view.folder_label, base + shown);
        QCOMPARE(rig.fs->local_folder(), base + shown);
        QCOMPARE(rig.fs->local_path(), base);
        QVERIFY(QFileInfo(base + shown).isDir());
    }

    void a_folder_that_cannot_be_made_changes_nothing()
    {
        QTemporaryDir tmp;
        QVERIFY(make_plain_file(tmp.filePath("plain")));
        Rig rig;
        QVERIFY(!rig.fs->set_local_path(tmp.path()).has_value());
        // A plain file under the folder's name counts as there.
        QVERIFY(!rig.fs->set_local_path(tmp.filePath("plain")).has_value());
        QCOMPARE(rig.view.folder_label, tmp.filePath("plain"));
        // The plain file was accepted as a folder, so the failure only shows when a folder has to
        // be made inside it. The error is returned to the caller and the label keeps its last
        // value.
        const auto err = rig.fs->set_local_path_site_id(1000);
        QVERIFY(err.has_value());
        QVERIFY(err->startsWith("Unable to create directory " + tmp.filePath("plain/1000")));
        QCOMPARE(rig.view.folder_label, tmp.filePath("plain"));
    }

    // With every send failing, each operation must end by itself. Only the download gives a
    // warning; the listing and the delete end silently.
    void a_failed_send_ends_its_operation_and_nothing_escapes()
    {
        SchedRig rig;
        rig.fail_sends = true;
        try {
            rig.fs->ls("/");
            rig.fs->rm("/a");
            rig.fs->display("/b");
            // A reply for the download that has already ended, followed by a tick: neither may
            // revive it or throw.
            rig.reply(API2_FETCH, reply::header(3));
            rig.tick_after(600);
        } catch (...) {
            QFAIL("an exception left the file browser");
        }
        QCOMPARE(rig.fs->active_ls(), QString());
        QCOMPARE(rig.fs->active_rm(), QString());
        QCOMPARE(rig.fs->active_download(), QString());
        QCOMPARE(rig.view.warnings,
                 QStringList{FSO + "The connection to the Quorl was lost while downloading '/b'. The file was not downloaded."});
        QVERIFY(!rig.timer->running);
    }

    // A request given up stays owed: its late answer is dropped, and the next
    // of its kind waits until that answer came, or until the device stayed
    // silent on listings a whole limit more (a listing) or a listing's end sent
    // after it shows that the device answered it (a delete), so that one answer
    // never passes for another.
    void a_request_given_up_stays_owed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("late");
        QTest::newRow("listing, answered late") << "ls" << true;
        QTest::newRow("listing, answer lost") << "ls" << false;
        QTest::newRow("delete, answered late") << "rm" << true;
        QTest::newRow("delete, answer lost") << "rm" << false;
    }
    void a_request_given_up_stays_owed()
    {
        QFETCH(QString, kind);
        QFETCH(bool, late);
        SchedRig rig;
        const bool ls = kind == "ls";
        const QString timeout = ls ? "Timeout while listing files. The list of files may not be correct. Please retry."
                                   : "Timeout while deleting  file. The requested file delete may be incomplete. "
                                     "Please check file and retry if needed.";
        if (ls) {
            rig.fs->ls("/");
        } else {
            rig.list("/", {dir("logs"), file("a"), file("b")});
            rig.fs->rm("/a");
        }
        rig.take_sent();
        // Eleven ticks make 5500 ms, the first tick past the 5 s limit, so the request is given up
        // once and with one warning.
        for (int i = 0; i < 11; ++i) // 5.5 s
            rig.tick_after(500);
        QCOMPARE(rig.view.warnings, QStringList{FSO + timeout});
        if (ls)
            rig.fs->ls("/logs");
        else
            rig.fs->rm("/b");
        // The first may still be answered; a delete asks for a listing's end to show it.
        QCOMPARE(rig.take_sent(), ls ? QStringList{} : QStringList{Rig::req(API2_LS, "/")});
        if (late) {
            rig.tick_after(4000);
            if (ls) {
                rig.reply(API2_LS, file("root.txt"));
                rig.reply(API2_LS, reply::list_end());
            } else {
                rig.reply(API2_DEL, reply::status(0));
                // The late answer alone does not release the next delete. The listing sent after
                // the first delete is still open, and /b goes out when its end arrives.
                QCOMPARE(rig.take_sent(), QStringList{});
                rig.reply(API2_LS, reply::list_end());
            }
        } else if (!ls) {
            rig.reply(API2_LS, reply::list_end());
        } else {
            // The second wait starts where the first was given up. Ten ticks reach exactly 5000
            // ms, which is not yet over the limit, so /logs is held back until the eleventh.
            for (int i = 0; i < 10; ++i) { // a whole limit without a reply of the kind
                rig.tick_after(500);
                QCOMPARE(rig.take_sent(), QStringList{});
            }
            rig.tick_after(500);
        }
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(ls ? API2_LS : API2_DEL, ls ? "/logs" : "/b")});
        if (ls) {
            rig.reply(API2_LS, file("own.txt"));
            rig.reply(API2_LS, reply::list_end());
            // Nothing of the late "/" in the tree.
            QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  logs/", "    own.txt 2024-05-07 09:03:00 0"}));
            QCOMPARE(rig.fs->active_ls(), QString());
        } else {
            // A failure status makes it visible that this reply is judged as the answer for /b: it
            // adds a second warning to the timeout of /a.
            rig.reply(API2_DEL, reply::status(4));
            QCOMPARE(rig.view.warnings.last(), FSO + "An error occured while deleting file (0x04). The requested file "
                                                     "delete may be incomplete. Please check file and retry if needed.");
        }
        QCOMPARE(rig.view.warnings.size(), ls ? 1 : 2);
    }

    // A listing written off was answered after all, while the next one ran: the
    // tree may show its entries in the next folder, and the user is told so once
    // the stray end shows it.
    void a_listing_answered_after_its_write_off_is_told()
    {
        SchedRig rig;
        rig.list("/", {dir("logs")});
        rig.fs->ls("/x");
        // Eleven ticks give the listing of /x up and eleven more write it off, 11 s in all. Only
        // then can /logs be sent while the answer for /x may still come.
        for (int i = 0; i < 22; ++i) // given up, then written off
            rig.tick_after(500);
        rig.fs->ls("/logs");
        rig.take_sent();
        rig.reply(API2_LS, reply::list_end()); // /x's, at last
        // An end carries no path, so this one cannot be told from the end of /logs. The one
        // warning so far is the timeout of /x; the second comes when the real end of /logs turns
        // out to be one too many.
        QCOMPARE(rig.view.warnings.size(), 1);
        rig.reply(API2_LS, file("own.txt"));
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.view.warnings.size(), 2);
        QCOMPARE(rig.view.warnings.last(), FSO + "The Quorl answered a listing late, after it was given up. The list of "
                                                 "files may not be correct. Please retry.");
    }

    // The blocks an abandoned download's device sends again on its own keep no
    // listing or delete alive: each is given up on its own replies.
    void every_wait_ends_under_repeats_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("listing") << "ls";
        QTest::newRow("delete") << "rm";
    }
    void every_wait_ends_under_repeats()
    {
        QFETCH(QString, kind);
        SchedRig rig;
        rig.fs->display("/a");
        rig.reply(API2_FETCH, reply::header(8));
        rig.fs->cancel(true);
        if (kind == "ls")
            rig.fs->ls("/logs");
        else
            rig.fs->rm("/a");
        for (int i = 0; i < 600 && rig.view.warnings.isEmpty(); ++i) { // up to a minute of repeats
            rig.reply(API2_FETCH, reply::block(1, "late"));
            rig.tick_after(100);
            // The first tick past the limit is at i = 50, after 5100 ms. The bound lets the wait
            // run to 5600 ms, the limit plus one regular tick of 500 ms and a little slack, and
            // also stops a listing or delete that never ends.
            QVERIFY2(i < 56, "not given up within the limit and a tick");
        }
        QCOMPARE(rig.view.warnings.size(), 1);
        QVERIFY(rig.view.warnings[0].startsWith(FSO + (kind == "ls" ? "Timeout while listing" : "Timeout while deleting")));
        QCOMPARE(rig.fs->active_ls() + rig.fs->active_rm(), QString());
        QVERIFY(!rig.view.enabled[FileButton::Cancel]);
    }

    // A successful delete takes only its own row out of the tree. A failed one leaves it unclear
    // what the device still holds, and the tree goes back to the bare root.
    void delete_replies()
    {
        SchedRig rig;
        rig.list("/", {file("a.txt"), file("b.txt")});
        rig.fs->rm("/a.txt");
        rig.reply(API2_DEL, reply::status(0));
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  b.txt 2024-05-07 09:03:00 0"}));
        QCOMPARE(rig.fs->active_rm(), QString());
        rig.fs->rm("/b.txt");
        // The status appears as two lower-case hex digits: 0x1F becomes 0x1f, and a 4 elsewhere in
        // these tests becomes 0x04.
        rig.reply(API2_DEL, reply::status(0x1F));
        QCOMPARE(rig.view.warnings, QStringList{FSO + "An error occured while deleting file (0x1f). The requested file delete "
                                                      "may be incomplete. Please check file and retry if needed."});
        QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"});
    }

    // A failed delete resets the tree while a listing runs: the listed folder's
    // row comes back as a folder, never as a file.
    void a_reset_during_a_listing_keeps_folders_folders()
    {
        SchedRig rig;
        rig.list("/", {dir("logs")});
        rig.fs->rm("/x.txt");
        rig.fs->ls("/logs");
        rig.reply(API2_DEL, reply::status(4));
        // The row of /logs is gone although its listing is still running, so the entry that
        // follows has to bring its parent back.
        QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"});
        rig.reply(API2_LS, file("a.txt", 7));
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  logs/", "    a.txt 2024-05-07 09:03:00 7"}));
        const LazyDirectoryItemModel &m = *rig.fs->model();
        // The model gives a file name for files only. An empty string for /logs shows that the
        // restored row is a folder, which the printed tree alone would not prove for the model's
        // other users.
        QCOMPARE(m.filename_from_index(index_at(m, "/logs")), QString());
        QCOMPARE(m.filename_from_index(index_at(m, "/logs/a.txt")), QStringLiteral("/logs/a.txt"));
    }

    void replies_with_nothing_of_their_kind_running_change_nothing_else_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("warnings");
        // Most stray replies pass silently, but a failure status is reported even when nothing of
        // its kind is running. The upload's status is printed in decimal, unlike that of a delete.
        QTest::newRow("delete done") << int(API2_DEL) << reply::status(0) << QStringList{};
        QTest::newRow("delete failed")
            << int(API2_DEL) << reply::status(0x1F)
            << QStringList{FSO + "An error occured while deleting file (0x1f). The requested file delete may be incomplete. "
                                 "Please check file and retry if needed."};
        QTest::newRow("listing end") << int(API2_LS) << reply::list_end() << QStringList{};
        QTest::newRow("upload ready") << int(API2_PUT_DATA) << reply::status(0) << QStringList{};
        QTest::newRow("upload resend") << int(API2_PUT_DATA) << reply::status(2) << QStringList{};
        QTest::newRow("upload failed") << int(API2_PUT_DATA) << reply::status(5)
                                       << QStringList{FSO + "An error occured while sending the file to the Quorl. (5)"};
    }
    void replies_with_nothing_of_their_kind_running_change_nothing_else()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, value);
        QFETCH(QStringList, warnings);
        QTemporaryDir tmp;
        SchedRig rig;
        // Replaces the rig's own folder with this one, which is declared before the rig and so
        // outlives it.
        QVERIFY(!rig.fs->set_local_path(tmp.path()).has_value());
        // A Download All with one download running and one queued, and a tree.
        rig.list("/", {file("keep.txt")});
        rig.fs->sync();
        rig.reply(API2_LS, file("a"));
        rig.reply(API2_LS, file("b"));
        // One for the listing that is still open and one each for a and b. keep.txt came with an
        // earlier listing and is not counted. The end of the listing then brings the count down to
        // 2.
        QCOMPARE(rig.fs->active_sync(), 3);
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.fs->active_sync(), 2);
        QCOMPARE(rig.fs->active_download(), QStringLiteral("/a"));
        rig.take_sent();
        const QStringList tree = tree_lines(*rig.fs->model());

        // The stray reply arrives in the middle of a Download All. Everything recorded before it,
        // the count, the running download, the batch text and the tree, must read the same
        // afterwards.
        rig.reply(type, value);
        QCOMPARE(rig.view.warnings, warnings);
        QCOMPARE(rig.take_sent(), QStringList{});
        QCOMPARE(rig.fs->active_sync(), 2);
        QCOMPARE(rig.fs->active_download(), QStringLiteral("/a"));
        QCOMPARE(rig.view.batch, QStringLiteral("Downloading files: %v of %m [1/2]"));
        QCOMPARE(tree_lines(*rig.fs->model()), tree);
    }
};

// The main function comes without a GUI application, as the tests use a fake view. The moc output
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstFileScheduler)
#include "tst_file_scheduler.moc"
