// While a listing written off may still be answered, a listing's end may be
// that late answer: it shows only that what went before the oldest such
// listing has been answered. Against a device that answers every request in
// the order it came, late: an update announced meanwhile is completed, a
// cancelled delete's late status ends no later delete, and a cancelled
// upload's late status shows no box. A delete answered after two silence
// limits lends the next one none of its status either.
#include <QTemporaryDir>
#include <QtTest>
#include <deque>

#include "file_fixture.h"

namespace {

const QString FSO = QStringLiteral("File System Operation | ");
const QString LIST_TIMEOUT = FSO + "Timeout while listing files. The list of files may not be correct. Please retry.";
const QString LATE_LISTING =
    FSO + "The Quorl answered a listing late, after it was given up. The list of files may not be correct. Please retry.";
const QString RM_TIMEOUT = FSO + "Timeout while deleting  file. The requested file delete may be incomplete. Please "
                                 "check file and retry if needed.";
const int LIMIT = FileTimings{}.silence_timeout_ms;
const int TICK = FileTimings{}.tick_ms;

// A device that answers the requests the browser sent in the order they came,
// one when asked: listings from a small tree, deletes and upload requests
// with the status set for them (0 by default).
struct InOrderRig : Rig {
    InOrderRig()
    {
        fs->set_connected(true);
        QVERIFY(tmp.isValid());
        QVERIFY(!fs->set_local_path(tmp.path()).has_value());
        folders["/"] = {reply::entry("logs", true), reply::entry("data", true), reply::entry("a.txt", false, 1),
                        reply::entry("b.txt", false, 1)};
        folders["/logs"] = {reply::entry("day.log", false, 40)};
        folders["/data"] = {reply::entry("d.bin", false, 9)};
    }
    // Takes in what the browser sent since the last look.
    void take_in()
    {
        for (const Sent &s : sent)
            if (s.type != API2_FETCH_ACK)
                owed.push_back(s);
        sent.clear();
    }
    // The device answers its oldest owed request; returns what it was ("LS /x",
    // "DEL /a", "PUT", "DATA"), or "nothing owed".
    QString answer()
    {
        take_in();
        if (owed.empty()) {
            // What the browser sends on its next tick.
            tick_after(0);
            take_in();
        }
        if (owed.empty())
            return "nothing owed";
        const Sent s = owed.front();
        owed.pop_front();
        const QString path = QString::fromLatin1(s.value);
        switch (s.type) {
        case API2_LS:
            for (const QByteArray &e : folders.value(path))
                reply(API2_LS, e);
            reply(API2_LS, reply::list_end());
            return "LS " + path;
        case API2_DEL:
            reply(API2_DEL, reply::status(statuses.value(path, 0)));
            return "DEL " + path;
        case API2_PUT:
            reply(API2_PUT_DATA, reply::status(statuses.value("PUT", 0)));
            return "PUT";
        case API2_PUT_DATA:
            stored += s.value.mid(4, s.value.size() - 8);
            if (stored.size() == put_size)
                folders["/"].append(reply::entry("fw.gpg", false, quint32(put_size), {2024, 6, 1, 8, 0, 0}));
            reply(API2_PUT_DATA, reply::status(0));
            return "DATA";
        }
        return "type " + QString::number(s.type);
    }
    QStringList answer(int n)
    {
        QStringList out;
        while (n-- > 0)
            out << answer();
        return out;
    }
    void ticks(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += TICK)
            tick_after(TICK);
    }
    // The tree's listing of "/" is answered; that of /logs is held by the
    // device past its time-out and written off a whole silence later; between
    // runs once it was given up, before it is written off.
    void hold_logs(const std::function<void()> &between = {})
    {
        fs->ls("/");
        answer();
        fs->ls("/logs");
        take_in();
        ticks(LIMIT + TICK);
        QCOMPARE(view.warnings, QStringList{LIST_TIMEOUT});
        if (between)
            between();
        ticks(LIMIT + TICK);
        take_in();
    }
    QString write(const QByteArray &bytes)
    {
        put_size = bytes.size();
        return write_local(tmp.filePath("fw.gpg"), bytes);
    }

    QTemporaryDir tmp;
    std::deque<Sent> owed; // requests the device has not answered yet, oldest first
    QMap<QString, QList<QByteArray>> folders;
    QMap<QString, int> statuses; // by path; "PUT" for the announcement
    QByteArray stored;           // what the device stored of the upload
    qsizetype put_size = 0;
    QStringList events;
};

} // namespace

class TstFileDoubt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The user expands /data while /logs is in doubt, then applies an update.
    // The update's listing of "/" goes after one more listing of "/", and the
    // device answers everything in order: the late /logs answer ends the extra
    // listing, the extra's the update's own, so the update's own answer ends
    // the /data listing sent after the announcement. That end is no sign that
    // the announcement will not be answered: the update is completed. /data
    // showed the entries of "/", which the late answer of /data tells.
    void an_update_announced_while_a_listing_is_in_doubt()
    {
        InOrderRig rig;
        const QByteArray bytes = "12345";
        rig.hold_logs([&] {
            rig.fs->ls("/data");
            QVERIFY(rig.fs->start_put(rig.write(bytes), "fw.gpg", put_recorder(rig.events)).has_value());
        });
        QCOMPARE(rig.answer(3), (QStringList{"LS /logs", "LS /", "LS /"}));
        QCOMPARE(rig.view.warnings, QStringList{LIST_TIMEOUT});
        rig.take_in();
        QCOMPARE(rig.owed.size(), size_t(2)); // the announcement, then /data
        QCOMPARE(rig.answer(2), (QStringList{"PUT", "LS /data"}));
        QCOMPARE(rig.answer(2), (QStringList{"DATA", "LS /"}));
        QCOMPARE(rig.events, (QStringList{"p5", "c5"}));
        QCOMPARE(rig.stored, bytes);
        QCOMPARE(rig.view.warnings, (QStringList{LIST_TIMEOUT, LATE_LISTING}));
        rig.ticks(4 * LIMIT);
        QCOMPARE(rig.view.warnings.size(), 2);
    }

    // A delete the device answers only after two silence limits: its late
    // status ends no later delete, which goes at the end of a listing sent
    // after it and is done on its own status only.
    void a_delete_answered_after_two_limits()
    {
        InOrderRig rig;
        rig.fs->ls("/");
        rig.answer();
        rig.fs->rm("/a.txt");
        rig.take_in();
        rig.ticks(LIMIT + TICK);
        QCOMPARE(rig.view.warnings, QStringList{RM_TIMEOUT});
        rig.ticks(5 * TICK);
        rig.fs->rm("/b.txt");
        rig.ticks(LIMIT - 3 * TICK); // two limits since /a.txt went
        QCOMPARE(rig.answer(2), (QStringList{"DEL /a.txt", "LS /"}));
        const QStringList both{"  a.txt 2024-05-07 09:03:00 1", "  b.txt 2024-05-07 09:03:00 1"};
        QCOMPARE(tree_lines(*rig.fs->model()).filter("txt"), both);
        QCOMPARE(rig.answer(), QString("DEL /b.txt"));
        QCOMPARE(tree_lines(*rig.fs->model()).filter("txt"), both.first(1));
        QCOMPARE(rig.view.warnings, QStringList{RM_TIMEOUT});
    }

    // A request sent after the listing in doubt, and given up, stays owed when
    // a listing's end comes that may be the late one: its own late status is
    // its own, and ends nothing else.
    void a_given_up_request_outlives_an_end_that_may_be_late_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a cancelled delete, then the next delete") << "delete";
        QTest::newRow("a cancelled upload") << "upload";
    }
    void a_given_up_request_outlives_an_end_that_may_be_late()
    {
        QFETCH(QString, request);
        InOrderRig rig;
        rig.hold_logs();
        if (request == "delete") {
            rig.statuses["/a.txt"] = 4;
            rig.fs->rm("/a.txt");
            rig.take_in();
        } else {
            rig.statuses["PUT"] = 1;
            QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", put_recorder(rig.events)).has_value());
            QCOMPARE(rig.answer(2), (QStringList{"LS /logs", "LS /"}));
        }
        rig.fs->cancel();
        rig.fs->ls("/data");
        rig.take_in();
        // The late answer of /logs (or of the upload's listing of "/") ends /data.
        rig.answer();
        if (request == "delete") {
            rig.fs->rm("/b.txt");
            // The next delete goes at the end of a listing of "/" (after one more for /data, in doubt).
            QCOMPARE(rig.answer(5), (QStringList{"DEL /a.txt", "LS /data", "LS /", "LS /", "DEL /b.txt"}));
            QCOMPARE(tree_lines(*rig.fs->model()).filter("txt"), QStringList{"  a.txt 2024-05-07 09:03:00 1"});
        } else {
            QCOMPARE(rig.answer(2), (QStringList{"PUT", "LS /data"}));
            QCOMPARE(rig.events, QStringList{});
        }
        QCOMPARE(rig.view.infos, QStringList{FSO + "File operations cancelled"});
        QCOMPARE(rig.view.warnings, (QStringList{LIST_TIMEOUT, LATE_LISTING}));
        rig.ticks(4 * LIMIT);
        QCOMPARE(rig.view.warnings.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstFileDoubt)
#include "tst_file_doubt.moc"
