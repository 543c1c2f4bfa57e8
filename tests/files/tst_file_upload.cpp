// Uploads: the listing before the announcement, blocks with their offset and
// CRC-32, resends on the device's request and on silence (settled by a listing's
// end, kept alive by the statuses of earlier copies), the retry limit, the
// device's error status, the callback's events (completed only when the device
// accepted the last block and then lists this upload's file whole, never on an
// answer to an earlier copy nor on the file it held before), a new upload that
// waits out the statuses of one ended unfinished, refusals before anything is
// sent, a local file that changes or cannot be read, cancel and the link going;
// and whole uploads into the simulated device's file system.
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "file_fixture.h"
#include "sim_files.h"

namespace {

const QString FSO = QStringLiteral("File System Operation | ");
const QString SEND_ERROR = FSO + "An error occured while sending the file to the Quorl.";
const QString RETRIES = SEND_ERROR + " Number of retries exceeded.";

// Bytes that differ from block to block, so a wrong offset shows.
QByteArray pattern(qint64 n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char((i * 7 + i / 4096) & 0xFF);
    return b;
}

// Makes every later read of the open file at path fail, as a failing disk
// would: its descriptor is swapped for one of a folder.
bool spoil_reads(const QString &path)
{
    const QByteArray want = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &n : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t len = ::readlink(QFile::encodeName(fds.filePath(n)).constData(), target, sizeof target);
        if (len <= 0 || QByteArray(target, len) != want)
            continue;
        const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = folder >= 0 && ::dup2(folder, n.toInt()) >= 0;
        ::close(folder);
        return ok;
    }
    return false;
}

// The block request as the device checks it, built here with zlib itself.
QString block_req(const QByteArray &file, qint64 start)
{
    const QByteArray v = reply::be32(quint32(start)) + file.mid(start, 4096);
    const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(v.constData()), uInt(v.size())));
    return Rig::req(API2_PUT_DATA, v + reply::be32(crc));
}

struct UpRig : Rig {
    UpRig()
    {
        fs->set_connected(true);
        QVERIFY(tmp.isValid());
    }
    QString write(const QByteArray &bytes, const QString &name = "fw.gpg")
    {
        return write_local(tmp.filePath(name), bytes);
    }
    // Starts an upload of bytes whose events land in events; the device answers
    // the listing before the announcement with before (run's steps: "e", the
    // folder without fw.gpg); the PUT is taken.
    std::optional<qint64> start(const QByteArray &bytes, const QString &before = "e")
    {
        file = bytes;
        const auto size = fs->start_put(write(bytes), "fw.gpg", recorder());
        if (take_sent() != QStringList{req(API2_LS, "/")})
            qFatal("the upload did not list its folder first");
        run(before);
        if (take_sent() != QStringList{req(API2_PUT, reply::be32(quint32(bytes.size())) + "fw.gpg")})
            qFatal("the upload was not announced at the listing's end");
        return size;
    }
    PutCallback recorder() { return put_recorder(events); }
    // Runs the device's side: "0", "2", "5" statuses, "t" a block time-out;
    // the listing in progress ends ("e"), showing fw.gpg whole first ("l") or
    // at n bytes ("l<n>"), or whole with a time two seconds later ("L"); "s" the
    // device is silent past the limit; "w<ms>" the clock moves on and a tick runs.
    void run(const QString &steps)
    {
        for (const QString &s : steps.split(u' ', Qt::SkipEmptyParts)) {
            if (s.startsWith(u'w')) {
                tick_after(s.mid(1).toInt());
            } else if (s == "L") {
                reply(API2_LS, reply::entry("fw.gpg", false, quint32(file.size()), {2024, 5, 7, 9, 3, 2}));
                reply(API2_LS, reply::list_end());
            } else if (s == "t") {
                if (put_timer->running) {
                    QCOMPARE(put_timer->interval, 750);
                    fire_put_timer();
                }
            } else if (s.startsWith(u'l') || s == "e") {
                if (s != "e") {
                    const quint32 n = s.size() > 1 ? s.mid(1).toUInt() : quint32(file.size());
                    reply(API2_LS, reply::entry("fw.gpg", false, n));
                }
                reply(API2_LS, reply::list_end());
            } else if (s == "s") {
                tick_after(6000);
            } else {
                reply(API2_PUT_DATA, reply::status(s.toInt()));
            }
        }
    }
    // Runs the steps one by one: each as "step:" with what it sent ("s" and the
    // block's offset) and reported, e.g. "0: s4096 p8192".
    QStringList trace(const QString &steps)
    {
        QStringList out;
        for (const QString &s : steps.split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype seen = events.size();
            run(s);
            QStringList line{s + ":"};
            for (const QString &o : sent_offsets())
                line << "s" + o;
            line += events.mid(seen);
            out << line.join(u' ');
        }
        return out;
    }
    // Sent blocks as their offsets, "ls" for a listing of "/" ("-" for anything else).
    QStringList sent_offsets()
    {
        QStringList out;
        for (const QString &r : take_sent()) {
            QString o = r == req(API2_LS, "/") ? "ls" : "-";
            for (qint64 at = 0; at < qMax<qint64>(file.size(), 1); at += 4096)
                if (r == block_req(file, at))
                    o = QString::number(at);
            out.append(o);
        }
        return out;
    }
    QTemporaryDir tmp;
    QByteArray file;
    QStringList events;
};

} // namespace

class TstFileUpload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The folder is listed first; the announcement goes at that listing's end.
    void announces_size_and_name()
    {
        UpRig r;
        QCOMPARE(r.fs->start_put(r.write(pattern(5000)), QStringLiteral("sub/fw-\u00e9.gpg")), std::optional<qint64>(5000));
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_LS, "/sub")});
        r.run("e");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_PUT, reply::be32(5000) + "sub/fw-\xe9.gpg")});
        // The first status may take a while (a device may erase its flash first), not for ever.
        QVERIFY(r.put_timer->running);
        QCOMPARE(r.put_timer->interval, FileTimings{}.put_announce_timeout_ms);
    }

    // The listing after the last block must show this upload's file: the file
    // the device listed before the announcement, unchanged, is no proof.
    void proves_this_upload_stored_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("warnings");
        const QStringList done{"p4096", "p5000", "c5000"};
        const QStringList failed{"p4096", "p5000", "f-2"};
        QTest::newRow("none before") << "e" << "l" << done << QStringList{};
        QTest::newRow("same size and time before, listed unchanged")
            << "l" << "l" << failed
            << QStringList{SEND_ERROR + " The Quorl still lists the earlier /fw.gpg after the upload."};
        QTest::newRow("same size before, listed with a later time") << "l" << "L" << done << QStringList{};
        QTest::newRow("another size before, same time") << "l4096" << "l" << done << QStringList{};
    }
    void proves_this_upload_stored()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, events);
        QFETCH(QStringList, warnings);
        UpRig r;
        r.start(pattern(5000), before);
        r.run("0 0 0 " + after);
        QCOMPARE(r.events, events);
        QCOMPARE(r.view.warnings, warnings);
        QVERIFY(!r.fs->put_active());
    }

    // Every block goes out after the device's status 0, and the end is reported
    // only once the device accepted the last one; then the tree is listed again.
    void whole_file_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("offsets");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("empty") << 0 << QStringList{} << QStringList{"c0"};
        QTest::newRow("700") << 700 << QStringList{"0"} << QStringList{"p700", "c700"};
        QTest::newRow("4096") << 4096 << QStringList{"0"} << QStringList{"p4096", "c4096"};
        QTest::newRow("5000") << 5000 << QStringList{"0", "4096"} << QStringList{"p4096", "p5000", "c5000"};
        QTest::newRow("8192") << 8192 << QStringList{"0", "4096"} << QStringList{"p4096", "p8192", "c8192"};
    }
    void whole_file()
    {
        QFETCH(int, size);
        QFETCH(QStringList, offsets);
        QFETCH(QStringList, events);
        UpRig r;
        r.view.expanded.insert("/");
        QCOMPARE(r.start(pattern(size)), std::optional<qint64>(size));
        for (int i = 0; i < offsets.size(); ++i) {
            r.run("0");
            QCOMPARE(r.sent_offsets(), QStringList{offsets[i]});
            QVERIFY(r.put_timer->running);
        }
        // Accepted: the folder is listed before anything is reported.
        r.run("0");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        QCOMPARE(r.events, events.first(events.size() - 1));
        r.run("l");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_LS, "/")}); // the tree's
        QCOMPARE(r.events, events);
        QVERIFY(!r.fs->put_active());
        QVERIFY(!r.put_timer->running);
        QVERIFY(r.view.warnings.isEmpty());
        // Nothing more once it is done.
        r.run("e 0 2 t");
        QCOMPARE(r.take_sent(), QStringList{});
        QCOMPARE(r.events, events);
    }

    // A 5000-byte file (blocks at 0 and 4096) against resend requests ("2"),
    // silences ("t", each settled by a listing's end) and errors.
    void device_replies_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("offsets");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("resend request") << "0 2 0" << QStringList{"0", "0", "4096"}
                                        << QStringList{"p4096", "p4096", "p5000"} << QStringList{};
        QTest::newRow("acceptance renews the tries")
            << "0 2 t 0 e 2 t 0 e l" << QStringList{"0", "0", "0", "ls", "4096", "4096", "4096", "ls", "ls"}
            << QStringList{"p4096", "p4096", "p4096", "p5000", "p5000", "p5000", "c5000"} << QStringList{};
        QTest::newRow("three silences") << "0 t e e" << QStringList{"0", "0", "ls", "0", "ls"}
                                        << QStringList{"p4096", "p4096", "p4096", "f-2"} << QStringList{RETRIES};
        QTest::newRow("third resend request") << "0 2 2 2" << QStringList{"0", "0", "0"}
                                              << QStringList{"p4096", "p4096", "p4096", "f-2"} << QStringList{RETRIES};
        QTest::newRow("error status")
            << "0 5 0" << QStringList{"0"} << QStringList{"p4096", "f-2"} << QStringList{SEND_ERROR + " (5)"};
        QTest::newRow("error status for the first of two copies")
            << "0 t 5 0 e" << QStringList{"0", "0", "ls"} << QStringList{"p4096", "p4096", "f-2"}
            << QStringList{SEND_ERROR + " (5)"};
        QTest::newRow("error status before the first block")
            << "255" << QStringList{} << QStringList{"f-2"} << QStringList{SEND_ERROR + " (255)"};
        QTest::newRow("resend request before the first block") << "2 0" << QStringList{"0"} << QStringList{"p4096"}
                                                               << QStringList{};
        // The last block merely sent, resent or unanswered is not the end.
        QTest::newRow("last block resent") << "0 0 2 t" << QStringList{"0", "4096", "4096", "4096", "ls"}
                                           << QStringList{"p4096", "p5000", "p5000", "p5000"} << QStringList{};
        QTest::newRow("last block never accepted")
            << "0 0 t 2 e e" << QStringList{"0", "4096", "4096", "ls", "4096", "ls"}
            << QStringList{"p4096", "p5000", "p5000", "p5000", "f-2"} << QStringList{RETRIES};
        // Accepted, yet not what the device then lists: never completed.
        QTest::newRow("accepted, listed at another size")
            << "0 0 0 l4096" << QStringList{"0", "4096", "ls"} << QStringList{"p4096", "p5000", "f-2"}
            << QStringList{SEND_ERROR + " The Quorl lists /fw.gpg with 4096 bytes, not the 5000 bytes sent."};
        QTest::newRow("accepted, not listed")
            << "0 0 0 e" << QStringList{"0", "4096", "ls"} << QStringList{"p4096", "p5000", "f-2"}
            << QStringList{SEND_ERROR + " The Quorl does not list /fw.gpg after the upload."};
        QTest::newRow("accepted, listing unanswered")
            << "0 0 0 s" << QStringList{"0", "4096", "ls"} << QStringList{"p4096", "p5000", "f-2"}
            << QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."};
        QTest::newRow("resend unsettled, listing unanswered")
            << "0 t s" << QStringList{"0", "0", "ls"} << QStringList{"p4096", "p4096", "f-2"}
            << QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."};
    }
    void device_replies()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, offsets);
        QFETCH(QStringList, events);
        QFETCH(QStringList, warnings);
        UpRig r;
        r.start(pattern(5000));
        r.run(steps);
        QCOMPARE(r.sent_offsets(), offsets);
        QCOMPARE(r.events, events);
        QCOMPARE(r.view.warnings, warnings);
        if (events.last().startsWith('f')) {
            QVERIFY(!r.fs->put_active());
            QVERIFY(!r.put_timer->running);
        }
    }

    // A status does not name the copy it answers. After a silence the block
    // goes again and the statuses up to the listing's end decide together: a
    // status lost, late, or given once for two copies costs one block timer
    // and one listing, and the end is reported only after the listing that
    // follows the last block's acceptance. A 9000-byte file: blocks at 0, 4096
    // and 8192.
    void copies_answered_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("answers every copy")
            << "0 t 0 0 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "0:", "0:", "e: s4096 p8192", "0: s8192 p9000",
                           "0: sls", "l: c9000"};
        // A status lost, or one status for two copies (the device ignores a copy it holds).
        QTest::newRow("answers one of two copies")
            << "0 t 0 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "0:", "e: s4096 p8192", "0: s8192 p9000", "0: sls",
                           "l: c9000"};
        QTest::newRow("two copies unanswered")
            << "0 t e 0 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "e: s0 sls p4096", "0:", "e: s4096 p8192",
                           "0: s8192 p9000", "0: sls", "l: c9000"};
        QTest::newRow("resends of the last block")
            << "0 0 0 t 0 0 e 0 l"
            << QStringList{"0: s0 p4096", "0: s4096 p8192", "0: s8192 p9000", "t: s8192 sls p9000", "0:", "0:",
                           "e: sls", "0:", "l: c9000"};
        QTest::newRow("status 2 after a resend")
            << "0 t 2 0 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "2:", "0:", "e: s4096 p8192", "0: s8192 p9000",
                           "0: sls", "l: c9000"};
        // The first copy accepted, the second refused (a device that closed the
        // upload at its last block): the refusal answers the copy, not the block.
        QTest::newRow("a later copy refused")
            << "0 t 0 1 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "0:", "1:", "e: s4096 p8192", "0: s8192 p9000",
                           "0: sls", "l: c9000"};
        QTest::newRow("a later copy of the last block refused")
            << "0 0 0 t 0 1 e l"
            << QStringList{"0: s0 p4096", "0: s4096 p8192", "0: s8192 p9000", "t: s8192 sls p9000", "0:", "1:",
                           "e: sls", "l: c9000"};
        QTest::newRow("only status 2 for two copies")
            << "0 t 2 2 e 0 e 0 0 l"
            << QStringList{"0: s0 p4096", "t: s0 sls p4096", "2:", "2:", "e: s0 sls p4096", "0:", "e: s4096 p8192",
                           "0: s8192 p9000", "0: sls", "l: c9000"};
    }
    void copies_answered()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, trace);
        UpRig r;
        r.start(pattern(9000));
        QCOMPARE(r.trace(steps), trace);
        QCOMPARE(r.view.warnings, QStringList{});
    }

    // The listing sent behind two copies of a block waits while the device still
    // answers those copies: each of their statuses is a sign of life for it, but
    // only as many as copies went before it. With no status at all, its silence
    // runs from the end of the last copy's own time.
    void statuses_of_earlier_copies_keep_the_mark_alive_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("each copy answered 3.5 s after the one before")
            << "w3500 0 w3500 0 w3500 e" << QStringList{"p4096", "p4096", "p5000"} << QStringList{};
        QTest::newRow("statuses beyond the copies sent")
            << "w3000 0 w3000 0 w3000 0 w2100" << QStringList{"p4096", "p4096", "f-2"}
            << QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."};
        QTest::newRow("no status at all") << "w5900" << QStringList{"p4096", "p4096", "f-2"}
                                          << QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."};
    }
    void statuses_of_earlier_copies_keep_the_mark_alive()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, events);
        QFETCH(QStringList, warnings);
        UpRig r;
        r.start(pattern(5000));
        r.run("0 t");
        QCOMPARE(r.sent_offsets(), (QStringList{"0", "0", "ls"}));
        r.run(steps);
        QCOMPARE(r.events, events);
        QCOMPARE(r.view.warnings, warnings);
    }

    // Exactly the announced bytes go out; a file that changes size or cannot be
    // read ends the upload as failed, never as completed.
    void local_file_trouble_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QString>("warning");
        const QString changed = "%1 changed size while it was being sent to the Quorl (5000 bytes announced, "
                                "%2 bytes now). The upload was stopped.";
        QTest::newRow("shrinks within the last block")
            << "4500" << QStringList{"0: s0 p4096", "0: f-2"} << changed.arg("%1", "4500");
        QTest::newRow("shrinks to a block's end")
            << "4096" << QStringList{"0: s0 p4096", "0: f-2"} << changed.arg("%1", "4096");
        QTest::newRow("grows")
            << "6000" << QStringList{"0: s0 p4096", "0: s4096 p5000", "0: f-2"} << changed.arg("%1", "6000");
        QTest::newRow("unreadable")
            << "unreadable" << QStringList{"0: f-2"} << "Unable to read load file %1: Is a directory";
    }
    void local_file_trouble()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, trace);
        QFETCH(QString, warning);
        UpRig r;
        r.start(pattern(5000));
        const QString path = r.tmp.filePath("fw.gpg");
        QStringList got;
        if (what == "unreadable") {
            QVERIFY(spoil_reads(path));
        } else {
            got = r.trace("0");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(what.toLongLong()));
        }
        got += r.trace(QStringList(trace.size() - got.size(), "0").join(u' '));
        QCOMPARE(got, trace);
        QCOMPARE(r.view.warnings, QStringList{FSO + warning.arg(path)});
        QVERIFY(!r.fs->put_active());
    }

    // A failed upload drops the browser's downloads, as a quiet cancel does.
    void failure_cancels_quietly()
    {
        UpRig r;
        r.start(pattern(5000));
        r.fs->download("/a.txt", r.tmp.filePath("a.txt"));
        r.take_sent();
        r.run("0 7");
        QCOMPARE(r.fs->active_download(), QString());
        QCOMPARE(r.view.infos, QStringList{});
    }

    // With no upload running (none yet, or the last one over) a status sends
    // nothing and calls no earlier callback; an error status still warns unless
    // it answers a send of the upload that ended, and the user's download goes on.
    void status_without_upload_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("warnings");
        const QStringList err{FSO + "An error occured while sending the file to the Quorl. (3)"};
        QTest::newRow("none yet, 0") << "" << 0 << QStringList{};
        QTest::newRow("none yet, 2") << "" << 2 << QStringList{};
        QTest::newRow("none yet, error") << "" << 3 << err;
        QTest::newRow("completed, 0") << "completed" << 0 << QStringList{};
        QTest::newRow("completed, 2") << "completed" << 2 << QStringList{};
        QTest::newRow("completed, error") << "completed" << 3 << err;
        QTest::newRow("failed, error") << "failed" << 3 << QStringList{RETRIES} + err;
        QTest::newRow("cancelled, error") << "cancelled" << 3 << QStringList{}; // the announcement's late status
        QTest::newRow("link gone, error") << "link gone" << 3 << err;
    }
    void status_without_upload()
    {
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(QStringList, warnings);
        UpRig r;
        if (!before.isEmpty()) {
            r.start(pattern(100));
            if (before == "completed")
                r.run("0 0 l");
            else if (before == "failed")
                r.run("0 t e e");
            else if (before == "cancelled")
                r.fs->cancel(true);
            else
                r.fs->set_connected(false), r.fs->set_connected(true);
        }
        const QStringList events = r.events;
        r.fs->download("/a.txt", r.tmp.filePath("a.txt"));
        r.take_sent();
        r.reply(API2_PUT_DATA, reply::status(status));
        QCOMPARE(r.take_sent(), QStringList{});
        QCOMPARE(r.events, events);
        QCOMPARE(r.view.warnings, warnings);
        QCOMPARE(r.fs->active_download(), QString("/a.txt"));
    }

    // Refused before anything is sent: no upload, no callback, a warning.
    void refused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing file") << "missing" << "Unable to open load file for reading: %1";
        QTest::newRow("4 GiB") << "4 GiB" << "%1 is too large to send to the Quorl: files must be smaller than 4 GiB.";
        QTest::newRow("name beyond ISO-8859-1")
            << "name" << "The Quorl cannot store a file named fw-\u20ac.gpg: the name may only hold ISO-8859-1 characters.";
        QTest::newRow("link cannot send") << "link" << "Unable to send the file to the Quorl: Not connected";
    }
    void refused()
    {
        QFETCH(QString, what);
        QFETCH(QString, warning);
        UpRig r;
        QString path = r.write(pattern(10));
        QString dest = "fw.gpg";
        if (what == "missing") {
            path = r.tmp.filePath("none.gpg");
        } else if (what == "4 GiB") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (!f.resize(0x100000000LL))
                QSKIP("no room for a sparse 4 GiB file here");
        } else if (what == "name") {
            dest = QStringLiteral("fw-\u20ac.gpg");
        } else {
            r.fail_sends = true;
        }
        QCOMPARE(r.fs->start_put(path, dest, r.recorder()), std::nullopt);
        QCOMPARE(r.take_sent(), QStringList{});
        QCOMPARE(r.view.warnings, QStringList{FSO + QString(warning).replace("%1", path)});
        QVERIFY(!r.fs->put_active());
        r.fail_sends = false;
        r.run("0 2");
        QCOMPARE(r.take_sent(), QStringList{});
        QCOMPARE(r.events, QStringList{});
    }

    // A new upload after one that ended unfinished (replaced, cancelled, failed,
    // link gone) announces itself only after a listing's end: the statuses the
    // old one is still owed come before it and move nothing. The old callback
    // hears nothing more.
    void a_new_upload_waits_out_old_statuses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("replaced") << "replaced";
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("failed") << "failed";
        QTest::newRow("link gone") << "link gone";
    }
    void a_new_upload_waits_out_old_statuses()
    {
        QFETCH(QString, how);
        UpRig r;
        r.start(pattern(5000));
        r.run("0");
        r.take_sent();
        if (how == "cancel") {
            r.fs->cancel(true);
        } else if (how == "failed") {
            r.run("7");
        } else if (how == "link gone") {
            r.fs->set_connected(false);
            r.fs->set_connected(true);
        }
        const QStringList old_events = r.events;
        QStringList second;
        const auto size = r.fs->start_put(r.write(pattern(300), "b.gpg"), "b.gpg",
                                          [&](const PutEvent &e) { second.append(QString::number(e.position)); });
        QCOMPARE(size, std::optional<qint64>(300)); // at once, for the progress dialog
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        r.run("0 2 0");
        QCOMPARE(r.take_sent(), QStringList{});
        r.run("e");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_PUT, reply::be32(300) + "b.gpg")});
        r.run("0 0");
        r.reply(API2_LS, reply::entry("b.gpg", false, 300));
        r.reply(API2_LS, reply::list_end());
        QCOMPARE(second, (QStringList{"300", "300"}));
        QCOMPARE(r.events, old_events);
        QCOMPARE(r.view.warnings, how == "failed" ? QStringList{SEND_ERROR + " (7)"} : QStringList{});
        // Completed: the next upload lists its folder all the same, to know what
        // the device holds under its name.
        r.take_sent();
        r.fs->start_put(r.write(pattern(10), "c.gpg"), "c.gpg");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        r.run("e");
        QCOMPARE(r.take_sent(), QStringList{Rig::req(API2_PUT, reply::be32(10) + "c.gpg")});
    }

    // The listing a new upload waits for goes unanswered: it fails with a box, never silently.
    void a_new_upload_whose_listing_goes_unanswered_fails()
    {
        UpRig r;
        r.start(pattern(5000));
        r.run("0");
        r.fs->cancel(true);
        QCOMPARE(r.fs->start_put(r.write(pattern(300), "b.gpg"), "b.gpg", r.recorder()), std::optional<qint64>(300));
        r.run("s");
        QCOMPARE(r.events, (QStringList{"p4096", "f-2"}));
        QCOMPARE(r.view.warnings, QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."});
        QVERIFY(!r.fs->put_active());
    }

    // The user's cancel, and the link going, end the upload and its timer first;
    // a block that cannot be sent ends it as failed without escaping the timer.
    void ended_from_outside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("infos");
        QTest::newRow("cancel") << "cancel" << QStringList{"p4096"} << QStringList{}
                                << QStringList{"File System Operation | File operations cancelled"};
        QTest::newRow("link gone") << "disconnect" << QStringList{"p4096", "f-2"} << QStringList{} << QStringList{};
        QTest::newRow("resend on a closed link")
            << "send fails" << QStringList{"p4096", "f-2"}
            << QStringList{FSO + "Unable to send the file to the Quorl: Not connected"} << QStringList{};
    }
    void ended_from_outside()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, events);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, infos);
        UpRig r;
        r.start(pattern(5000));
        r.run("0");
        r.take_sent();
        if (how == "cancel") {
            r.fs->cancel();
        } else if (how == "disconnect") {
            r.fs->set_connected(false);
        } else {
            r.fail_sends = true;
            r.run("t");
        }
        QVERIFY(!r.put_timer->running);
        QVERIFY(!r.fs->put_active());
        r.put_timer->on_timeout(); // a time-out already on its way
        r.run("0 2");
        QCOMPARE(r.take_sent(), QStringList{});
        QCOMPARE(r.events, events);
        QCOMPARE(r.view.warnings, warnings);
        QCOMPARE(r.view.infos, infos);
    }

    // Against the simulated device's own reading of the blocks (offsets, CRC,
    // gaps and duplicates): the file arrives whole and the end is reported once,
    // only after the device took the last block.
    void into_simulated_device_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("3 MiB") << "" << true << QStringList{};
        QTest::newRow("last block asked again") << "again" << true << QStringList{};
        QTest::newRow("last block unanswered once") << "quiet" << true << QStringList{};
        QTest::newRow("last block never answered") << "quiet always" << false << QStringList{RETRIES};
        QTest::newRow("error status for block 3")
            << "error" << false << QStringList{FSO + "An error occured while sending the file to the Quorl. (5)"};
    }
    void into_simulated_device()
    {
        QFETCH(QString, fault);
        QFETCH(bool, completes);
        QFETCH(QStringList, warnings);
        QTemporaryDir device;
        QVERIFY(device.isValid());
        SimFiles sim;
        sim.set_root(device.path());
        SimFileFaults f;
        if (fault == "again")
            f.put_again = {SimBlockFault::LAST, 1};
        else if (fault == "quiet")
            f.put_quiet = {SimBlockFault::LAST, 1};
        else if (fault == "quiet always")
            f.put_quiet = {SimBlockFault::LAST, SimBlockFault::EVERY};
        else if (fault == "error")
            f.put_error = {3, 1};
        sim.set_faults(f);

        UpRig r;
        const QByteArray bytes = pattern(3 * 1024 * 1024 + 123);
        QCOMPARE(r.fs->start_put(r.write(bytes), "fw.gpg", r.recorder()), std::optional<qint64>(bytes.size()));
        QList<QPair<int, QByteArray>> inbox;
        for (;;) {
            for (const Sent &s : r.sent)
                inbox += sim.request(s.type, s.value);
            r.sent.clear();
            if (!inbox.isEmpty()) {
                const auto [type, value] = inbox.takeFirst();
                r.reply(type, value);
            } else if (r.put_timer->running) {
                r.fire_put_timer();
            } else {
                break;
            }
        }
        const QString size = QString::number(bytes.size());
        QCOMPARE(r.events.count("c" + size), completes ? 1 : 0);
        QCOMPARE(r.events.last(), completes ? "c" + size : QString("f-2"));
        QCOMPARE(r.view.warnings, warnings);
        if (completes) {
            QFile stored(device.filePath("fw.gpg"));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QVERIFY(stored.readAll() == bytes);
        }
    }
};

QTEST_GUILESS_MAIN(TstFileUpload)
#include "tst_file_upload.moc"
