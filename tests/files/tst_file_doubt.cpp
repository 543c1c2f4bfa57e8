// While a listing written off may still be answered, a listing's end may be
// that late answer: it shows only that what went before the oldest such
// listing has been answered. Against a device that answers every request in
// the order it came, late: an update announced meanwhile is completed, a
// cancelled delete's late status ends no later delete, and a cancelled
// upload's late status shows no box. A delete answered after two silence
// limits lends the next one none of its status either.
#include <QtTest>

#include "in_order_rig.h"

namespace {

using in_order::LIMIT;
using in_order::LIST_TIMEOUT;
using in_order::TICK;

const QString FSO = QStringLiteral("File System Operation | ");
const QString LATE_LISTING =
    FSO + "The Quorl answered a listing late, after it was given up. The list of files may not be correct. Please retry.";
const QString RM_TIMEOUT = FSO + "Timeout while deleting  file. The requested file delete may be incomplete. Please "
                                 "check file and retry if needed.";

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
