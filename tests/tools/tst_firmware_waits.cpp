// The firmware update against a quorl-sim that leaves it waiting, over a pty and
// over SSH: every wait of the update ends, with its failure box and never a
// success box, when the device answers no listing after one was written off, or
// never answers the announcement; a device that answers the announcement late
// (erasing its flash first) still gets the whole file; and an upload cancelled
// while the device still owes the statuses of its last block, which it closed,
// shows no error for them.
#include <QAction>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <atomic>

#include "app/app.h"
#include "firmware_session.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "support/file_device_session.h"

using namespace firmware_test;

class TstFirmwareWaits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void no_listing_answered_after_one_written_off_data();
    void no_listing_answered_after_one_written_off();
    void announcement_never_answered_data();
    void announcement_never_answered();
    void announcement_answered_late_data();
    void announcement_answered_late();
    void cancelled_after_the_closing_block_went_twice_data();
    void cancelled_after_the_closing_block_went_twice();
};

void TstFirmwareWaits::no_listing_answered_after_one_written_off_data()
{
    pty_and_ssh();
}

// The device answers the tree's listing of "/", loses that of /logs (its
// time-out is told) and answers no listing after it. Once the lost one is
// written off, the update asks for a listing of "/" before its announcement:
// it ends with its failure box within three silence limits and a tick, and the
// device never hears the announcement.
void TstFirmwareWaits::no_listing_answered_after_one_written_off()
{
    QFETCH(bool, ssh);
    const FileTimings t = short_waits();
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.lists_answered = 1;
        d.files().set_faults(f);
    }, ssh, t);
    put_file(s.root.filePath("a.txt"), "a");
    QVERIFY(QDir(s.root.path()).mkdir("logs"));
    QVERIFY(s.connect());
    QVERIFY(open_file_page(s));
    QTreeView *tree = s.ui().tree_directory_browse;
    QAbstractItemModel *model = tree->model();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 1, 10000);
    const QModelIndex root = model->index(0, 0);
    tree->expand(root);
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) == 2, 10000);
    const QModelIndexList logs = model->match(model->index(0, 0, root), Qt::DisplayRole, "logs", 1, Qt::MatchExactly);
    QCOMPARE(logs.size(), 1);
    tree->expand(logs[0]);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), QStringList{LIST_TIMEOUT}, 2 * t.silence_timeout_ms + 5000);
    // A silence limit on, the next tick writes the listing off.
    QTest::qWait(t.silence_timeout_ms + 2 * t.tick_ms);

    QElapsedTimer asked;
    asked.start();
    s.watch_success();
    s.update(random_bytes(4096 + 100, 21));
    QTRY_VERIFY2_WITH_TIMEOUT(s.prompts_seen().size() >= 3, qPrintable(seen(s, asked.elapsed())),
                              3 * t.silence_timeout_ms + t.tick_ms);
    QCOMPARE(s.prompts_seen(),
             (QStringList{LIST_TIMEOUT, CHOSEN, FAILED + " The Quorl did not answer a listing of /."}));
    QVERIFY(!s.progress_visible());
    // Nothing more comes: no success box, no announcement.
    QTest::qWait(t.silence_timeout_ms + 2 * t.tick_ms);
    QCOMPARE(s.prompts_seen().size(), 3);
    QCOMPARE(s.on_device_when_done, QByteArray("<no success box>"));
    QCOMPARE(s.received({SimFiles::PUT, SimFiles::PUT_DATA}).size(), 0);
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

void TstFirmwareWaits::announcement_never_answered_data()
{
    pty_and_ssh();
}

// The announcement gets no reply: the update ends with its failure box within
// the announcement's time-out and a tick of the device's receipt of it (and
// the window's delays), sends no block, and keeps the link.
void TstFirmwareWaits::announcement_never_answered()
{
    QFETCH(bool, ssh);
    // When the device heard the announcement, and when a warning showed, on one clock.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> announced_at{-1};
    qint64 failed_at = -1;
    FileTimings t = short_waits();
    t.put_announce_timeout_ms = 3000;
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        f.put_announce_lost = true;
        d.files().set_faults(f);
        d.set_traffic_observer([&](const TrafficEntry &e) {
            if (read_frame(e).type == SimFiles::PUT)
                announced_at = clock.elapsed();
        });
    }, ssh, t);
    s.prompts.while_open = [&](const ScriptedPrompts::Shown &box) {
        if (box.kind == QLatin1String("warning") && failed_at < 0)
            failed_at = clock.elapsed();
    };
    QVERIFY(s.connect());
    s.watch_success();
    s.update(random_bytes(2 * 4096 + 100, 22));
    QTRY_VERIFY_WITH_TIMEOUT(announced_at >= 0, 10000);
    const int limit = t.put_announce_timeout_ms + t.tick_ms;
    QTRY_VERIFY2_WITH_TIMEOUT(s.prompts_seen().size() >= 2, qPrintable(seen(s, clock.elapsed() - announced_at)),
                              2 * limit);
    QVERIFY2(failed_at - announced_at <= limit + BUSY_MACHINE_MS,
             qPrintable(QStringLiteral("the failure came %1 ms after the announcement").arg(failed_at - announced_at)));
    QCOMPARE(s.prompts_seen().size(), 2);
    QCOMPARE(s.prompts_seen()[0], CHOSEN);
    QVERIFY2(s.prompts_seen()[1].startsWith(FAILED), qPrintable(s.prompts_seen()[1]));
    QVERIFY(!s.progress_visible());
    // Longer than the time-out again: no success box, no block.
    QTest::qWait(limit + t.tick_ms);
    QCOMPARE(s.prompts_seen().size(), 2);
    QCOMPARE(s.on_device_when_done, QByteArray("<no success box>"));
    QCOMPARE(s.blocks_sent(), qsizetype(0));
    QVERIFY(!QFileInfo::exists(s.device_path()));
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

void TstFirmwareWaits::announcement_answered_late_data()
{
    pty_and_ssh();
}

// The device answers the announcement 2 s after it came, within the 3 s the
// program waits for it: the update goes on, and its success box comes with the
// whole file on the device.
void TstFirmwareWaits::announcement_answered_late()
{
    QFETCH(bool, ssh);
    FileTimings t = short_waits();
    t.silence_timeout_ms = FileTimings{}.silence_timeout_ms; // longer than the device's delay
    t.put_announce_timeout_ms = 3000;
    const QByteArray firmware = random_bytes(3 * 4096 + 100, 23);
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_announce_delay_ms = 2000;
        d.files().set_faults(f);
    }, ssh, t);
    QVERIFY(s.connect());
    s.watch_success();
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 2, 30000);
    QCOMPARE(s.prompts_seen(), (QStringList{CHOSEN, DONE}));
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(read_all(s.device_path()), firmware);
    QCOMPARE(s.received({SimFiles::PUT}).size(), 1);
}

void TstFirmwareWaits::cancelled_after_the_closing_block_went_twice_data()
{
    pty_and_ssh();
}

// A device busy 1 s a block closes the upload as it stores the last block (here
// the only one), and calls that block's copy "no upload in progress" (1). The
// copy goes after the block time-out, and the user cancels then: the cancel is
// the only box, also once the device's late statuses for the block and its copy
// have come.
void TstFirmwareWaits::cancelled_after_the_closing_block_went_twice()
{
    QFETCH(bool, ssh);
    const FileTimings t = short_waits();
    const QByteArray firmware = random_bytes(3000, 24);
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_close_status = 1;
        f.put_slow_ms = 1000;
        d.files().set_faults(f);
    }, ssh, t);
    QVERIFY(s.connect());
    // The line keeps its high rate after the cancel: the late statuses reach the program.
    QVERIFY(open_file_page(s));
    bool closing_status = false;
    QObject ctx;
    QObject::connect(&s.v->link(), &APIMonitor::rx, &ctx, [&](int type, const QByteArray &value, quint64) {
        closing_status = closing_status || (type == API2_PUT_DATA && value == QByteArray(1, '\x01'));
    });
    s.update(firmware);
    const auto block_sends = [&] {
        qsizetype n = 0;
        for (const Received &r : s.received({SimFiles::PUT_DATA}))
            n += start_of(r.value) == 0;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(block_sends(), qsizetype(2), 20000);
    QVERIFY2(!closing_status, "the device answered the copy before the cancel");
    QVERIFY(s.progress_visible());
    QPushButton *cancel = s.progress()->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, CANCELLED}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(closing_status, 10000);
    // A few silence limits on, still the same boxes.
    QTest::qWait(3 * t.silence_timeout_ms);
    QVERIFY2(s.prompts_seen() == (QStringList{CHOSEN, CANCELLED}), qPrintable(seen(s)));
    QVERIFY(!s.progress_visible());
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

QTEST_MAIN(TstFirmwareWaits)
#include "tst_firmware_waits.moc"
