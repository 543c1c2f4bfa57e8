// The device works on one request at a time, whatever its kind, so a request
// waits on it behind those sent before: the browser times each wait only from
// when the device can start on it. Against a device that answers everything
// in order and within its limits, but erases its flash for a while before it
// answers an upload's announcement, or is slow to start a download: what waits
// behind those is answered in its turn, with no message; and on a device gone
// silent every wait still ends within its bound.
#include <QtTest>

#include "in_order_rig.h"

namespace {

using in_order::LIMIT;
using in_order::TICK;

const QString FSO = QStringLiteral("File System Operation | ");
const QString CANCELLED = FSO + "File operations cancelled";
const int ANNOUNCE_LIMIT = FileTimings{}.put_announce_timeout_ms;
const int ERASE_MS = 15000; // the device erases its flash this long before it answers an announcement

// The tree's "/" listed, then an upload of bytes announced: the device erases meanwhile.
void announce(InOrderRig &rig, const QByteArray &bytes)
{
    rig.fs->ls("/");
    rig.run_for(TICK);
    QVERIFY(rig.fs->start_put(rig.write(bytes), "fw.gpg", put_recorder(rig.events)).has_value());
    rig.run_for(3000);
    QCOMPARE(rig.answered, (QStringList{"LS /", "LS /"}));
    QVERIFY(rig.fs->put_active());
}

} // namespace

class TstFileQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the user does while the device erases its flash for the upload's
    // announcement goes to the device behind it and is answered after it.
    void asked_during_the_erase_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("infos");
        QTest::newRow("the update cancelled and applied again")
            << "again" << QStringList{"p5", "c5"} << QStringList{CANCELLED};
        QTest::newRow("the upload replaced by another") << "replace" << QStringList{"p7", "c7"} << QStringList{};
        QTest::newRow("a folder expanded") << "expand" << QStringList{"p5", "c5"} << QStringList{};
        QTest::newRow("the upload cancelled, a file deleted") << "delete" << QStringList{} << QStringList{CANCELLED};
    }
    void asked_during_the_erase()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, events);
        QFETCH(QStringList, infos);
        InOrderRig rig;
        rig.delay = [](int type, const QString &) { return type == API2_PUT ? ERASE_MS : 0; };
        QByteArray bytes = "12345";
        announce(rig, bytes);
        if (step == "again") {
            rig.fs->cancel();
            QVERIFY(rig.fs->start_put(rig.write(bytes), "fw.gpg", put_recorder(rig.events)).has_value());
        } else if (step == "replace") {
            rig.events.clear();
            bytes = "1234567";
            QVERIFY(rig.fs->start_put(rig.write(bytes), "fw.gpg", put_recorder(rig.events)).has_value());
        } else if (step == "expand") {
            rig.fs->ls("/logs");
        } else {
            rig.fs->cancel();
            rig.fs->rm("/a.txt");
        }
        rig.run_for(4 * ANNOUNCE_LIMIT);
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.view.infos, infos);
        QCOMPARE(rig.events, events);
        QVERIFY(rig.owed.empty());
        const QStringList tree = tree_lines(*rig.fs->model());
        if (!events.isEmpty())
            QCOMPARE(rig.stored, bytes);
        if (step == "expand")
            QVERIFY2(tree.contains("    day.log 2024-05-07 09:03:00 40"), qPrintable(tree.join('\n')));
        if (step == "delete") {
            QCOMPARE(tree.filter("txt"), QStringList{"  b.txt 2024-05-07 09:03:00 1"});
            QCOMPARE(rig.answered.mid(2), (QStringList{"PUT", "DEL /a.txt"}));
        }
    }

    // An upload's block goes to the device behind a preview the device takes
    // 10 s to start; the user cancels both. The statuses the device then still
    // owes the upload come long after the cancel, yet within the time the
    // device may take: they are the cancelled upload's, and show nothing.
    void a_block_behind_a_slow_download_start()
    {
        InOrderRig rig;
        rig.close_at_last = true;
        rig.delay = [](int type, const QString &) { return type == API2_FETCH ? 10000 : type == API2_PUT ? 1000 : 0; };
        rig.fs->ls("/");
        rig.run_for(TICK);
        QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", put_recorder(rig.events)).has_value());
        rig.run_for(TICK);
        rig.fs->display("/a.txt");
        rig.run_for(2000);
        QCOMPARE(rig.answered, (QStringList{"LS /", "LS /", "PUT"}));
        QCOMPARE(rig.events.value(0), "p5"); // the block went, behind the preview
        const QStringList before_cancel = rig.events;
        rig.fs->cancel();
        rig.run_for(4 * ANNOUNCE_LIMIT);
        QCOMPARE(rig.answered.mid(3, 2), (QStringList{"FETCH /a.txt", "DATA"}));
        QCOMPARE(rig.view.infos, QStringList{CANCELLED});
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.events, before_cancel);
    }

    // The device goes silent while it erases for an announcement; the update is
    // cancelled and applied again at once. Its listing waits on the device
    // behind the announcement, but no longer than the announcement's limit
    // and its own: the failure comes within the announcement's limit, three
    // silence limits and three ticks of the ask.
    void an_update_applied_again_on_a_silent_device()
    {
        InOrderRig rig;
        rig.delay = [](int type, const QString &) { return type == API2_PUT ? 1'000'000'000 : 0; };
        announce(rig, "12345");
        rig.fs->cancel();
        const qint64 asked = rig.clock_ms;
        qint64 failed_at = -1;
        QVERIFY(rig.fs->start_put(rig.write("12345"), "fw.gpg", [&](const PutEvent &e) {
            if (e.kind == PutEvent::Failed && failed_at < 0)
                failed_at = rig.clock_ms;
        }).has_value());
        rig.run_for(2 * ANNOUNCE_LIMIT);
        QVERIFY(failed_at >= 0);
        QVERIFY2(failed_at - asked <= ANNOUNCE_LIMIT + 3 * (LIMIT + TICK), qPrintable(QString::number(failed_at - asked)));
        QCOMPARE(rig.view.warnings, QStringList{FSO + "An error occured while sending the file to the Quorl. The Quorl "
                                                      "did not answer a listing of /."});
        QVERIFY(!rig.fs->put_active());
        QVERIFY(!rig.timer->running);
    }
};

QTEST_GUILESS_MAIN(TstFileQueue)
#include "tst_file_queue.moc"
