// Every wait of the file browser ends, also what goes on another's behalf: a
// listing sent first for a caller after listings were written off, a delete the
// user cancelled, an upload's announcement; and an upload that ended hears the
// late statuses of its sends quietly.
#include <QTemporaryDir>
#include <QtTest>

#include "file_fixture.h"

namespace {

const QString FSO = QStringLiteral("File System Operation | ");
const QString SEND_ERROR = FSO + "An error occured while sending the file to the Quorl.";
const int LIMIT = FileTimings{}.silence_timeout_ms;
const int TICK = FileTimings{}.tick_ms;

struct WaitRig : Rig {
    WaitRig()
    {
        fs->set_connected(true);
        QVERIFY(tmp.isValid());
        QVERIFY(!fs->set_local_path(tmp.path()).has_value());
    }
    // Ticks while the scheduler runs, for ms of the clock.
    void ticks(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += TICK)
            tick_after(TICK);
    }
    // A listing of "/x" goes unanswered: given up, then written off a whole
    // silence later, so the device may still answer it.
    void lose_a_listing()
    {
        fs->ls("/x");
        ticks(2 * LIMIT + 2 * TICK);
        if (view.warnings != QStringList{FSO + "Timeout while listing files. The list of files may not be correct. "
                                               "Please retry."})
            qFatal("the lost listing was not given up");
        view.warnings.clear();
        take_sent();
    }
    // Listings sent since the last look, by path.
    QStringList listings()
    {
        QStringList out;
        for (const Sent &s : sent)
            out << (s.type == API2_LS ? QString::fromLatin1(s.value) : QStringLiteral("#%1").arg(s.type));
        sent.clear();
        return out;
    }
    void end_listing(const QList<QByteArray> &entries = {})
    {
        for (const QByteArray &e : entries)
            reply(API2_LS, e);
        reply(API2_LS, reply::list_end());
    }
    QString write(const QByteArray &bytes, const QString &name = "fw.gpg")
    {
        return write_local(tmp.filePath(name), bytes);
    }
    PutCallback recorder() { return put_recorder(events); }
    QTemporaryDir tmp;
    QStringList events;
};

} // namespace

class TstFileWaits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // After a listing was written off, a caller's listing goes after one more
    // listing of its folder. When the device then answers no listing, that one
    // is given up and the caller hears so at once, with its own message; nothing
    // more goes on its behalf. Once the device answers again, the next caller
    // sends one extra listing for each listing written off unanswered that no
    // later status settled.
    void a_callers_listing_ends_with_what_goes_on_its_behalf_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("warning");
        const QString unlisted = SEND_ERROR + " The Quorl did not answer a listing of /.";
        QTest::newRow("download's mark") << "download"
                                         << FSO + "An error occured while downloading '/b': the Quorl did not list its "
                                                  "folder. The file will not be downloaded.";
        QTest::newRow("upload's first listing") << "upload first" << unlisted;
        QTest::newRow("upload's last listing") << "upload last" << unlisted;
    }
    void a_callers_listing_ends_with_what_goes_on_its_behalf()
    {
        QFETCH(QString, caller);
        QFETCH(QString, warning);
        WaitRig rig;
        if (caller == "download") {
            // An abandoned download: the next one's request waits for a listing's end.
            rig.fs->download("/a", rig.tmp.filePath("a"));
            rig.reply(API2_FETCH, reply::header(4));
            rig.fs->cancel(true);
        }
        rig.lose_a_listing();
        const qint64 asked = rig.clock_ms;
        const QString put = "#" + QString::number(API2_PUT), block = "#" + QString::number(API2_PUT_DATA);
        if (caller == "download") {
            rig.fs->download("/b", rig.tmp.filePath("b"));
        } else {
            QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder()).has_value());
            if (caller == "upload last") {
                // The extra listing and the upload's own are answered, then the blocks.
                QCOMPARE(rig.listings(), QStringList{"/"});
                rig.end_listing();
                QCOMPARE(rig.listings(), QStringList{"/"});
                rig.end_listing();
                rig.reply(API2_PUT_DATA, reply::status(0));
                rig.reply(API2_PUT_DATA, reply::status(0));
                QCOMPARE(rig.listings(), (QStringList{put, block, "/"}));
            }
        }
        // The listing that goes first; from here on the device answers no listing.
        if (caller != "upload last")
            QCOMPARE(rig.listings(), QStringList{"/"});
        while (rig.view.warnings.isEmpty() && rig.clock_ms - asked <= 3 * LIMIT + TICK)
            rig.tick_after(TICK);
        QCOMPARE(rig.view.warnings, QStringList{warning});
        if (caller != "download")
            QCOMPARE(rig.events.last(), QString("f-2"));
        QVERIFY(!rig.fs->put_active());
        QCOMPARE(rig.fs->active_download(), QString());
        QVERIFY(!rig.view.enabled[FileButton::Cancel]);
        // Nothing more goes for the caller that was told.
        rig.ticks(4 * LIMIT);
        QCOMPARE(rig.listings(), QStringList{});
        QCOMPARE(rig.fs->active_ls(), QString());

        // The device answers again. Written off unanswered: the lost listing,
        // unless the upload's statuses, answered after it, settled it; and the
        // one that went first for the caller.
        const int in_doubt = caller == "upload last" ? 1 : 2;
        rig.events.clear();
        QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder()).has_value());
        for (int i = 0; i <= in_doubt; ++i) {
            QCOMPARE(rig.listings(), QStringList{"/"});
            rig.end_listing();
        }
        QCOMPARE(rig.listings(), QStringList{put});
        QCOMPARE(rig.view.warnings.size(), 1);
    }

    // A delete's final status came after the listings written off: by the
    // device's order their answers came before it or never will, so they are
    // no longer in doubt, and a caller's listing goes alone.
    void a_final_status_settles_the_listings_in_doubt_data()
    {
        QTest::addColumn<int>("lost");
        QTest::newRow("one listing lost") << 1;
        QTest::newRow("three listings lost") << 3;
    }
    void a_final_status_settles_the_listings_in_doubt()
    {
        QFETCH(int, lost);
        WaitRig rig;
        for (int i = 0; i < lost; ++i)
            rig.lose_a_listing();
        rig.fs->rm("/a.txt");
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_DEL, "/a.txt")});
        rig.reply(API2_DEL, reply::status(0));
        std::optional<bool> complete;
        rig.fs->ls_then("/", [&](const RemoteFileSystemManager::Listing &l) { complete = l.complete; });
        QCOMPARE(rig.listings(), QStringList{"/"});
        rig.end_listing();
        QCOMPARE(complete, std::optional<bool>(true));
        QCOMPARE(rig.listings(), QStringList{});
        QCOMPARE(rig.view.warnings, QStringList{});
    }

    // A caller's listing waits while a listing given up may still be answered;
    // a caller gone meanwhile (a cancelled download, an upload cancelled or
    // replaced) has its listing dropped unsent: unanswered, it would only hold
    // back the next ones and add to the listings in doubt.
    void a_gone_callers_listing_is_not_sent_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("a cancelled download's mark") << "download" << QStringList{};
        QTest::newRow("a cancelled upload") << "upload" << QStringList{};
        QTest::newRow("a replaced upload") << "replaced" << QStringList{"/logs"};
    }
    void a_gone_callers_listing_is_not_sent()
    {
        QFETCH(QString, caller);
        QFETCH(QStringList, sent);
        WaitRig rig;
        if (caller == "download") {
            rig.fs->download("/a", rig.tmp.filePath("a"));
            rig.reply(API2_FETCH, reply::header(4));
            rig.fs->cancel(true);
        }
        rig.fs->ls("/x");
        rig.ticks(LIMIT + TICK);
        rig.take_sent();
        if (caller == "download") {
            rig.fs->download("/b", rig.tmp.filePath("b"));
        } else {
            rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder());
            if (caller == "replaced")
                rig.fs->start_put(rig.write("12345"), "logs/fw.gpg", rig.recorder());
        }
        QCOMPARE(rig.listings(), QStringList{}); // /x's answer may still come
        if (caller != "replaced")
            rig.fs->cancel(true);
        rig.ticks(LIMIT + 2 * TICK);
        QCOMPARE(rig.listings(), sent);
    }

    // After a download ended without its end reply, each queued download waits
    // for a listing of its folder. On a device gone silent, an update asked for
    // while downloads are queued is not held behind those listings: it ends
    // with its box within three silence limits and three ticks of the ask,
    // however many are queued.
    void an_update_is_not_held_behind_queued_downloads_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("after_a_mark");
        QTest::newRow("two queued, asked as the first listing goes") << 2 << false;
        QTest::newRow("two queued, asked as the first listing is given up") << 2 << true;
        QTest::newRow("five queued, asked as the first listing goes") << 5 << false;
        QTest::newRow("five queued, asked as the first listing is given up") << 5 << true;
    }
    void an_update_is_not_held_behind_queued_downloads()
    {
        QFETCH(int, queued);
        QFETCH(bool, after_a_mark);
        WaitRig rig;
        rig.fs->download("/a", rig.tmp.filePath("a"));
        rig.reply(API2_FETCH, reply::header(4));
        rig.fs->cancel(true);
        rig.take_sent();
        for (int i = 0; i < queued; ++i)
            rig.fs->download(QString("/d%1").arg(i), rig.tmp.filePath(QString("d%1").arg(i)));
        // The first download's listing; from here on the device answers nothing.
        QCOMPARE(rig.listings(), QStringList{"/"});
        if (after_a_mark) {
            while (rig.view.warnings.isEmpty())
                rig.tick_after(TICK);
            QVERIFY(rig.view.warnings.first().contains("'/d0': the Quorl did not list its folder"));
        }
        const qint64 asked = rig.clock_ms;
        QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder()).has_value());
        while (rig.events.isEmpty() && rig.clock_ms - asked <= 3 * LIMIT + 3 * TICK)
            rig.tick_after(TICK);
        QCOMPARE(rig.events, QStringList{"f-2"});
        QCOMPARE(rig.view.warnings.last(), SEND_ERROR + " The Quorl did not answer a listing of /.");
    }

    // A delete the user cancelled while its status is still owed is given up:
    // the next delete goes once a listing of its folder, sent after it, has
    // ended (the device has answered all it got before), and its own status
    // ends it. A device that answers no listing then ends the next delete with
    // its own warning, unsent.
    void a_cancelled_delete_is_given_up_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("device");
        QTest::newRow("cancelled, its status lost") << false << "lost";
        QTest::newRow("cancelled, its status late") << false << "late";
        QTest::newRow("a failed upload's quiet cancel, its status lost") << true << "lost";
        QTest::newRow("cancelled, no listing answered") << false << "silent";
    }
    void a_cancelled_delete_is_given_up()
    {
        QFETCH(bool, quiet);
        QFETCH(QString, device);
        WaitRig rig;
        rig.fs->ls("/");
        rig.end_listing({reply::entry("a.txt", false), reply::entry("b.txt", false)});
        rig.fs->rm("/a.txt");
        rig.take_sent();
        rig.tick_after(2 * TICK);
        rig.fs->cancel(quiet);
        rig.fs->rm("/b.txt");
        // /a.txt's status may still come: a listing's end shows when it cannot.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        if (device == "silent") {
            // The listing waits on the device behind the delete, for as long as
            // the device may take over that one.
            rig.ticks(LIMIT - 2 * TICK);
            QCOMPARE(rig.view.warnings, QStringList{});
            rig.ticks(LIMIT + 2 * TICK);
            QCOMPARE(rig.view.warnings, QStringList{FSO + "An error occured while deleting '/b.txt': the Quorl did "
                                                          "not list its folder. The file was not deleted."});
            rig.ticks(4 * LIMIT);
            QCOMPARE(rig.take_sent(), QStringList{});
            QVERIFY(!rig.view.enabled[FileButton::Cancel]);
            return;
        }
        if (device == "late")
            rig.reply(API2_DEL, reply::status(0));
        QCOMPARE(rig.take_sent(), QStringList{});
        rig.end_listing();
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_DEL, "/b.txt")});
        rig.reply(API2_DEL, reply::status(0));
        rig.ticks(2 * LIMIT);
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  a.txt 2024-05-07 09:03:00 0"}));
    }

    // The announcement's status is awaited within its own limit, and no longer
    // than a later request's final answer shows it will not come; a device that
    // answers it late, within the limit, gets the whole file.
    void the_announcement_is_awaited_within_a_bound_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("events");
        const QStringList failed{"f-2"};
        QTest::newRow("silent") << "silent" << failed;
        QTest::newRow("a later listing answered") << "listing" << failed;
        QTest::newRow("a later delete answered") << "delete" << failed;
        QTest::newRow("answered late") << "late" << QStringList{"p5", "c5"};
        QTest::newRow("silent while a reply waits") << "held" << failed;
    }
    void the_announcement_is_awaited_within_a_bound()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, events);
        WaitRig rig;
        const int limit = FileTimings{}.put_announce_timeout_ms;
        rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder());
        rig.end_listing();
        QCOMPARE(rig.listings(), (QStringList{"/", "#" + QString::number(API2_PUT)}));
        const QString unanswered = SEND_ERROR + " The Quorl did not answer the request to store /fw.gpg.";
        if (device == "listing" || device == "delete") {
            rig.tick_after(TICK);
            if (device == "listing")
                rig.fs->ls("/");
            else
                rig.fs->rm("/old.txt");
            rig.take_sent();
            QCOMPARE(rig.view.warnings, QStringList{});
            if (device == "listing")
                rig.end_listing();
            else
                rig.reply(API2_DEL, reply::status(0));
            QCOMPARE(rig.view.warnings, QStringList{unanswered});
        } else if (device == "late") {
            rig.clock_ms += limit - 1;
            rig.put_timer->running = false;
            rig.reply(API2_PUT_DATA, reply::status(0));
            rig.reply(API2_PUT_DATA, reply::status(0));
            rig.end_listing({reply::entry("fw.gpg", false, 5)});
            QCOMPARE(rig.view.warnings, QStringList{});
        } else {
            QVERIFY(rig.put_timer->running);
            QCOMPARE(rig.put_timer->interval, limit);
            if (device == "held") {
                // A status waiting to be handed over is no silence.
                rig.replies_waiting = true;
                rig.fire_put_timer();
                QCOMPARE(rig.view.warnings, QStringList{});
                QVERIFY(rig.put_timer->running);
                rig.replies_waiting = false;
            }
            rig.fire_put_timer();
            QCOMPARE(rig.view.warnings, QStringList{unanswered});
        }
        QCOMPARE(rig.events, events);
        QVERIFY(!rig.fs->put_active());
    }

    // An upload cancelled while its announcement waits: the device may take the
    // announcement's whole limit over it, and its status then is still that
    // upload's, quiet. A status that no send owes warns as before.
    void a_cancelled_announcements_late_status_is_quiet()
    {
        WaitRig rig;
        rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder());
        rig.end_listing();
        rig.fs->cancel();
        rig.clock_ms += FileTimings{}.put_announce_timeout_ms;
        rig.reply(API2_PUT_DATA, reply::status(7));
        QCOMPARE(rig.view.warnings, QStringList{});
        rig.reply(API2_PUT_DATA, reply::status(7));
        QCOMPARE(rig.view.warnings, QStringList{SEND_ERROR + " (7)"});
        QCOMPARE(rig.events, QStringList{});
    }

    // The late statuses of what an ended upload sent are that upload's, and
    // quiet; once the device stayed silent on uploads a whole limit after the
    // upload ended, a status no send owes warns as before.
    void an_ended_uploads_statuses_are_quiet_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelled by the user") << "cancel";
        QTest::newRow("failed on a listing") << "listing unanswered";
    }
    void an_ended_uploads_statuses_are_quiet()
    {
        QFETCH(QString, how);
        WaitRig rig;
        rig.fs->start_put(rig.write("12345"), "fw.gpg", rig.recorder());
        rig.end_listing();
        rig.reply(API2_PUT_DATA, reply::status(0));
        // The block's status is late: it goes again, and a listing marks the statuses' end.
        rig.fire_put_timer();
        const QString block = "#" + QString::number(API2_PUT_DATA);
        QCOMPARE(rig.listings(), (QStringList{"/", "#" + QString::number(API2_PUT), block, block, "/"}));
        if (how == "cancel") {
            rig.fs->cancel();
            QCOMPARE(rig.view.infos, QStringList{FSO + "File operations cancelled"});
        } else {
            rig.ticks(LIMIT + 2 * TICK);
            QCOMPARE(rig.view.warnings, QStringList{SEND_ERROR + " The Quorl did not answer a listing of /."});
            rig.view.warnings.clear();
        }
        // A device that closed the upload at its last block refuses the copies,
        // the second long after the first: a whole limit after a status, what
        // the device still owed the upload is written off.
        rig.clock_ms += LIMIT - TICK;
        rig.reply(API2_PUT_DATA, reply::status(1));
        QCOMPARE(rig.view.warnings, QStringList{});
        rig.clock_ms += LIMIT + 1;
        rig.reply(API2_PUT_DATA, reply::status(1));
        QCOMPARE(rig.view.warnings, QStringList{SEND_ERROR + " (1)"});
        const QStringList failed = how == "cancel" ? QStringList{} : QStringList{"f-2"};
        QCOMPARE(rig.events, (QStringList{"p5", "p5"} + failed));
    }
};

QTEST_GUILESS_MAIN(TstFileWaits)
#include "tst_file_waits.moc"
