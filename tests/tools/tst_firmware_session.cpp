// The firmware update of the whole window, from the File menu, against quorl-sim
// serving a folder as the device's file system, over a pty and over SSH: the
// file arrives whole at the high rate and the link closes once the device holds
// it; a resend or a silence on the last block holds the end back; cancel and
// failures leave the link open and no file on the device; a device slower than
// the block time-out never gets a success box before it holds the whole file;
// a cancelled upload's late statuses, a lost status and one status for two
// copies neither end an update early nor fail it; a device that does not list
// the file whole after the last block gets no success box; a Connect right
// after the success box carries none of the old link's file work over; a
// device that keeps an earlier file of the same name and size gets no success
// box, and one busy for seconds a block still gets its update; an abandoned
// download's resends hold no wait open for ever.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QToolButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/app.h"
#include "firmware_session.h"
#include "link/api_monitor.h"
#include "link/ssh_transport.h"
#include "link/tlv.h"
#include "support/file_device_session.h"
#include "support/scripted_prompts.h"

using namespace firmware_test;

class TstFirmwareSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void large_file_at_high_rate();
    void last_block_held_back_data();
    void last_block_held_back();
    void ends_without_update_data();
    void ends_without_update();
    void link_drops_while_waiting_for_the_rate();
    void slow_device_data();
    void slow_device();
    void over_ssh();
    void cancelled_then_again_data();
    void cancelled_then_again();
    void status_lost_or_shared_data();
    void status_lost_or_shared();
    void device_does_not_keep_the_file_data();
    void device_does_not_keep_the_file();
    void connect_right_after_the_update_data();
    void connect_right_after_the_update();
    void earlier_file_of_the_same_size_data();
    void earlier_file_of_the_same_size();
    void busy_device_data();
    void busy_device();
    void waits_end_under_download_resends_data();
    void waits_end_under_download_resends();
};

namespace {
// Starts the update and cancels it once the first block went. On the File
// browser page the line keeps its high rate after the cancel, so a new
// update's request can follow at once.
void cancel_after_the_first_block(Session &s, const QByteArray &firmware)
{
    if (s.pty) {
        s.ui().actionFileBrowser->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 1500000, 10000);
    }
    s.update(firmware);
    QTRY_VERIFY_WITH_TIMEOUT(s.progress_visible() && s.progress()->value() == 4096, 10000);
    QPushButton *cancel = s.progress()->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!s.progress_visible(), 10000);
}
} // namespace

// Several MB at the high rate; the link closes after the device's acceptance
// of the last block, and the information box follows.
void TstFirmwareSession::large_file_at_high_rate()
{
    const QByteArray firmware = random_bytes(3 * 1024 * 1024 + 123, 1);
    Session s;
    QVERIFY(s.connect());
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, DONE}), 120000);
    QCOMPARE(read_all(s.device_path()), firmware);

    const QList<Received> upload = s.received({SimFiles::PUT, SimFiles::PUT_DATA});
    QCOMPARE(upload.first().type, SimFiles::PUT);
    for (const Received &r : upload)
        QCOMPARE(r.baud, 1500000);
    // Every block in order; a block goes again only where the machine was too
    // busy to see its status within the block time-out.
    QList<qint64> starts, expected;
    for (const Received &r : upload.mid(1))
        if (starts.isEmpty() || starts.last() != start_of(r.value))
            starts << start_of(r.value);
    for (qint64 at = 0; at < firmware.size(); at += 4096)
        expected << at;
    QCOMPARE(starts, expected);

    QCOMPARE(s.ui().btn_connect->text(), QString("Connect"));
    QCOMPARE(s.ui().lbl_firmware_version->text(), QString("Disconnected"));
    QVERIFY(!s.progress_visible());
    QVERIFY(!s.v->link().transport_connected());
}

void TstFirmwareSession::last_block_held_back_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("resend asked for") << "again";
    QTest::newRow("no status") << "quiet";
}

// The last block sent is not the end: the update ends only when the device
// accepts it, after the resend.
void TstFirmwareSession::last_block_held_back()
{
    QFETCH(QString, fault);
    const QByteArray firmware = random_bytes(3 * 4096 + 100, 2);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        (fault == "again" ? f.put_again : f.put_quiet) = SimBlockFault{SimBlockFault::LAST, 1};
        d.files().set_faults(f);
    });
    QVERIFY(s.connect());
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, DONE}), 20000);
    QCOMPARE(read_all(s.device_path()), firmware);
    QList<qint64> starts;
    for (const Received &r : s.received({SimFiles::PUT_DATA}))
        starts << start_of(r.value);
    QCOMPARE(starts, (QList<qint64>{0, 4096, 8192, 12288, 12288}));
    QCOMPARE(s.ui().btn_connect->text(), QString("Connect"));
    QVERIFY(!s.progress_visible());
}

void TstFirmwareSession::ends_without_update_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("blocks"); // PUT_DATA frames the device receives
    QTest::addColumn<QString>("prompt");
    QTest::newRow("cancel") << "cancel" << 3 << "information: File System Operation: File operations cancelled";
    QTest::newRow("error status") << "error" << 2
                                  << "warning: File System Operation: An error occured while sending the file to "
                                     "the Quorl. (5)";
    QTest::newRow("no status, every try") << "quiet" << 5
                                          << "warning: File System Operation: An error occured while sending the "
                                             "file to the Quorl. Number of retries exceeded.";
}

// Cancel part-way and failed uploads close the dialog, keep the link and leave no
// file on the device; nothing more is sent.
void TstFirmwareSession::ends_without_update()
{
    QFETCH(QString, how);
    QFETCH(int, blocks);
    QFETCH(QString, prompt);
    const QByteArray firmware = random_bytes(10 * 4096, 3);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        if (how == "error")
            f.put_error = SimBlockFault{2, 1};
        else
            f.put_quiet = SimBlockFault{3, SimBlockFault::EVERY};
        d.files().set_faults(f);
    }, false, how == "cancel" ? 1000 : 300);
    QVERIFY(s.connect());
    s.update(firmware);
    if (how == "cancel") {
        QTRY_COMPARE_WITH_TIMEOUT(s.blocks_sent(), qsizetype(3), 10000);
        QVERIFY(s.progress_visible());
        QPushButton *cancel = s.progress()->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        // the normal rate again, the File browser page not shown
        QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 115200, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, prompt}), 10000);
    QVERIFY(!s.progress_visible());
    // Longer than the block time-out and its resends.
    QTest::qWait(1200);
    QCOMPARE(s.blocks_sent(), qsizetype(blocks));
    QCOMPARE(s.prompts_seen(), (QStringList{CHOSEN, prompt}));
    QVERIFY(!QFileInfo::exists(s.device_path()));
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
    QVERIFY(s.v->link().device_connected());
}

// The link drops while the update waits for the high rate: the link's end is
// the only message, and nothing of the update follows.
void TstFirmwareSession::link_drops_while_waiting_for_the_rate()
{
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.no_rate_reply = true;
        d.files().set_faults(f);
    });
    QVERIFY(s.connect());
    s.update(random_bytes(5000, 6));
    QTRY_COMPARE_WITH_TIMEOUT(s.received({SimDevice::HIGHSPEED}).size(), qsizetype(1), 10000);
    s.pty->hang_up();
    QTRY_COMPARE_WITH_TIMEOUT(s.ui().btn_connect->text(), QString("Connect"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!s.progress_visible(), 10000);
    // Past the end of the wait for the rate.
    QTest::qWait(2500);
    QCOMPARE(s.prompts_seen(),
             (QStringList{CHOSEN, "warning: API Error: Exception while reading from serial port."}));
    QCOMPARE(s.blocks_sent(), qsizetype(0));
}

void TstFirmwareSession::slow_device_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("2 blocks") << 4096 + 100;
    QTest::newRow("3 blocks") << 2 * 4096 + 100;
    QTest::newRow("5 blocks") << 4 * 4096 + 100;
}

// A device that answers every block, and every copy of one, later than the
// block time-out: each block goes again before its answer comes, and the
// answers to the copies come on top. The update ends with the whole file on
// the device when it says so.
void TstFirmwareSession::slow_device()
{
    QFETCH(int, size);
    const QByteArray firmware = random_bytes(size, 5);
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_slow_ms = 400;
        d.files().set_faults(f);
    }, false, 300);
    QVERIFY(s.connect());
    s.watch_success();
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 2, 60000);
    QCOMPARE(s.prompts_seen().last(), DONE);
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(s.ui().btn_connect->text(), QString("Connect"));
    QVERIFY(!s.progress_visible());
}

// Over SSH the stream has no rate: no switch is asked for.
void TstFirmwareSession::over_ssh()
{
    const QByteArray firmware = random_bytes(5 * 4096 + 7, 4);
    Session s({}, true);
    QVERIFY(s.connect());
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, DONE}), 20000);
    QCOMPARE(read_all(s.device_path()), firmware);
    QCOMPARE(s.blocks_sent(), qsizetype(6));
    QCOMPARE(s.received({SimDevice::HIGHSPEED}).size(), 0);
    QCOMPARE(s.ui().btn_connect->text(), QString("Connect"));
    QVERIFY(!s.v->link().transport_connected());
}

void TstFirmwareSession::cancelled_then_again_data()
{
    pty_and_ssh();
}

// Cancel while the first block's status is still on its way, then the update
// again: that late status is not the new upload's, and the success box comes
// only with the whole file on the device.
void TstFirmwareSession::cancelled_then_again()
{
    QFETCH(bool, ssh);
    const QByteArray firmware = random_bytes(3 * 4096 + 100, 7);
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_slow_ms = 500;
        d.files().set_faults(f);
    }, ssh, 300);
    QVERIFY(s.connect());
    s.watch_success();
    // The first block's status comes 500 ms after the device reads it.
    cancel_after_the_first_block(s, firmware);
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 4, 30000);
    QCOMPARE(s.prompts_seen().last(), DONE);
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
}

void TstFirmwareSession::status_lost_or_shared_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("blocks"); // PUT_DATA frames the device receives
    // 5 blocks; block 2's status lost: it goes twice.
    QTest::newRow("pty, a lost status") << false << "quiet" << 6;
    QTest::newRow("ssh, a lost status") << true << "quiet" << 6;
    // Every block answered after the block time-out, and its copy not at all:
    // every block goes twice.
    QTest::newRow("pty, one late status for two copies") << false << "once" << 10;
    QTest::newRow("ssh, one late status for two copies") << true << "once" << 10;
}

// A lost status, or one status for two copies, costs one block time-out and
// one resend of that block, and the update completes with the whole file.
void TstFirmwareSession::status_lost_or_shared()
{
    QFETCH(bool, ssh);
    QFETCH(QString, fault);
    QFETCH(int, blocks);
    const QByteArray firmware = random_bytes(4 * 4096 + 100, 8);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        if (fault == "quiet") {
            f.put_quiet = SimBlockFault{2, 1};
        } else {
            f.put_once = true;
            f.put_slow_ms = 400;
        }
        d.files().set_faults(f);
    }, ssh, 300);
    QVERIFY(s.connect());
    s.watch_success();
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 2, 30000);
    QCOMPARE(s.prompts_seen().last(), DONE);
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(s.blocks_sent(), qsizetype(blocks));
}

void TstFirmwareSession::device_does_not_keep_the_file_data()
{
    pty_and_ssh();
}

// The device accepts every block but keeps its earlier file: the update fails
// with a box naming what the device lists, and the link stays.
void TstFirmwareSession::device_does_not_keep_the_file()
{
    QFETCH(bool, ssh);
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_discard = true;
        d.files().set_faults(f);
    }, ssh);
    put_file(s.device_path(), "old firmware");
    QVERIFY(s.connect());
    s.watch_success();
    s.update(random_bytes(2 * 4096 + 100, 9));
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 2, 30000);
    QCOMPARE(s.prompts_seen().last(), QString("warning: File System Operation: An error occured while sending the "
                                              "file to the Quorl. The Quorl lists /update.gpg with 12 bytes, not the "
                                              "8292 bytes sent."));
    QCOMPARE(s.on_device_when_done, QByteArray("<no success box>"));
    QVERIFY(!s.progress_visible());
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

void TstFirmwareSession::connect_right_after_the_update_data()
{
    pty_and_ssh();
}

// The update, started from the File browser with its root listed, closes the
// link with the tree's refresh listing unanswered; Connect at once (on another
// page: a rate switch during the configuration read loses a request): the new
// link hears no listing of the old one, and no box tells of its time-out.
void TstFirmwareSession::connect_right_after_the_update()
{
    QFETCH(bool, ssh);
    // The root's listing and the upload's two are answered, the refresh after them not.
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.lists_answered = 3;
        d.files().set_faults(f);
    }, ssh, 300);
    put_file(s.root.filePath("a.txt"), "a");
    QVERIFY(s.connect());
    const MainWindowUi &ui = s.ui();
    ui.actionFileBrowser->trigger();
    if (s.pty)
        QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 1500000, 10000);
    auto *model = ui.tree_directory_browse->model();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 1, 10000);
    ui.tree_directory_browse->expand(model->index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(0, 0)) == 1, 10000);
    s.update(random_bytes(4096 + 100, 10));
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen(), (QStringList{CHOSEN, DONE}), 30000);
    // The root's and the upload's listings; the refresh goes out as the link
    // closes, and may or may not reach the device before it does.
    QVERIFY(s.received({SimFiles::LS}).size() >= 3);
    ui.actionMessages->trigger();
    s.device().files().set_faults({});
    s.device().clear_traffic();
    QVERIFY(s.FileDeviceSession::connect());
    // Longer than the silence limit and a few ticks.
    QTest::qWait(FileTimings{}.silence_timeout_ms + 1000);
    QCOMPARE(s.received({SimFiles::LS}).size(), 0);
    QCOMPARE(s.prompts_seen(), QStringList{});
    QCOMPARE(ui.btn_connect->text(), QString("Disconnect"));
}

void TstFirmwareSession::earlier_file_of_the_same_size_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::addColumn<bool>("discard"); // the device accepts every block but keeps its earlier file
    QTest::addColumn<QString>("prompt");
    const QString kept = "warning: File System Operation: An error occured while sending the file to the Quorl. The "
                         "Quorl still lists the earlier /update.gpg after the upload.";
    QTest::newRow("pty, earlier file kept") << false << true << kept;
    QTest::newRow("ssh, earlier file kept") << true << true << kept;
    QTest::newRow("pty, new file stored") << false << false << DONE;
    QTest::newRow("ssh, new file stored") << true << false << DONE;
}

// The device holds an older file of the firmware's name and size. A listing
// after the last block that shows the same size proves nothing then: the
// upload lists the folder before it announces the file, and only a listing
// that shows another entry than that one is the device holding this upload.
void TstFirmwareSession::earlier_file_of_the_same_size()
{
    QFETCH(bool, ssh);
    QFETCH(bool, discard);
    QFETCH(QString, prompt);
    const QByteArray firmware = random_bytes(2 * 4096 + 100, 11);
    const QByteArray earlier = random_bytes(firmware.size(), 12);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        f.put_discard = discard;
        d.files().set_faults(f);
    }, ssh, 750);
    put_file(s.device_path(), earlier, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    QVERIFY(s.connect());
    s.watch_success();
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), 2, 30000);
    QCOMPARE(s.prompts_seen(), (QStringList{CHOSEN, prompt}));
    QCOMPARE(read_all(s.device_path()), discard ? earlier : firmware);
    QCOMPARE(s.on_device_when_done, discard ? QByteArray("<no success box>") : firmware);
    QCOMPARE(s.ui().btn_connect->text(), QString(discard ? "Disconnect" : "Connect"));
    QVERIFY(!s.progress_visible());
    // What the device listed before the announcement is what it is compared with.
    const QList<Received> first = s.received({SimFiles::LS, SimFiles::PUT});
    QVERIFY(first.size() >= 2);
    QCOMPARE(first[0].type, SimFiles::LS);
    QCOMPARE(first[0].value, QByteArray("/"));
    QCOMPARE(first[1].type, SimFiles::PUT);
}

void TstFirmwareSession::busy_device_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::addColumn<int>("busy_ms");      // each block, each copy too, is answered this long after it is read
    QTest::addColumn<int>("close_status"); // -1: a copy of the last block gets status 0; else the upload ends at
                                           // its last block, and a copy gets this status
    QTest::addColumn<bool>("again");       // an update cancelled after its first block goes first
    // Each transport meets both busy times, both ends of the upload and both starts.
    QTest::newRow("pty, 1 s, copy of the last block answered") << false << 1000 << -1 << false;
    QTest::newRow("ssh, 1 s, upload closed at its last block") << true << 1000 << 1 << false;
    QTest::newRow("ssh, 3.5 s, copy of the last block answered") << true << 3500 << -1 << false;
    QTest::newRow("pty, 3.5 s, upload closed at its last block") << false << 3500 << 1 << false;
    QTest::newRow("ssh, 1 s, copy of the last block answered, cancelled then again") << true << 1000 << -1 << true;
    QTest::newRow("pty, 1 s, upload closed at its last block, cancelled then again") << false << 1000 << 1 << true;
    QTest::newRow("pty, 3.5 s, copy of the last block answered, cancelled then again") << false << 3500 << -1 << true;
    QTest::newRow("ssh, 3.5 s, upload closed at its last block, cancelled then again") << true << 3500 << 1 << true;
}

// A device busy longer than the block wait answers each block and then its
// copy, in order. At 3.5 s a block, the listing sent with the copy waits behind
// both for longer than the silence limit, while the device works all the time.
// A device that ended the upload at its last block calls that block's copy
// "no upload in progress". Neither is a failed update: the success box comes
// with the whole file on the device, also right after a cancelled update.
void TstFirmwareSession::busy_device()
{
    QFETCH(bool, ssh);
    QFETCH(int, busy_ms);
    QFETCH(int, close_status);
    QFETCH(bool, again);
    // Every file duration and the device's busy time at half their length:
    // the same race in half the time.
    FileTimings t;
    t.tick_ms /= 2;
    t.retry_silence_ms /= 2;
    t.silence_timeout_ms /= 2;
    t.put_block_timeout_ms /= 2;
    const QByteArray firmware = random_bytes(5000, 13);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        f.put_slow_ms = busy_ms / 2;
        f.put_close_status = close_status;
        d.files().set_faults(f);
    }, ssh, t);
    QVERIFY(s.connect());
    s.watch_success();
    QStringList expected{CHOSEN, DONE};
    if (again) {
        cancel_after_the_first_block(s, firmware);
        expected = QStringList{CHOSEN, CANCELLED} + expected;
    }
    s.update(firmware);
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts_seen().size(), expected.size(), 30000);
    QCOMPARE(s.prompts_seen(), expected);
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(s.ui().btn_connect->text(), QString("Connect"));
    QVERIFY(!s.progress_visible());
}

void TstFirmwareSession::waits_end_under_download_resends_data()
{
    pty_and_ssh();
}

// A download cancelled once it runs leaves the device sending its
// unacknowledged block again every 100 ms, for as long as nothing replaces it.
// A tree listing then goes unanswered, and the update's listings would wait
// behind it. Those resends answer no listing: the tree listing's time-out is
// told within the silence limit, and the update goes on to its success box.
void TstFirmwareSession::waits_end_under_download_resends()
{
    QFETCH(bool, ssh);
    SimFileFaults resends;
    resends.fetch_repeat_ms = 100;
    Session s([&](SimDevice &d) {
        d.files().add_virtual_file("/big.bin", 256 * 1024 * 1024);
        d.files().set_faults(resends);
    }, ssh, 750);
    QVERIFY(s.connect());
    const MainWindowUi &ui = s.ui();
    ui.actionFileBrowser->trigger();
    if (s.pty)
        QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 1500000, 10000);
    QTreeView *tree = ui.tree_directory_browse;
    QAbstractItemModel *model = tree->model();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 1, 10000);
    const QModelIndex root = model->index(0, 0);
    tree->expand(root);
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) == 1, 10000);
    tree->selectionModel()->setCurrentIndex(model->index(0, 0, root),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    int fetch_replies = 0;
    QObject ctx;
    QObject::connect(&s.v->link(), &APIMonitor::rx, &ctx, [&](int type, const QByteArray &, quint64) {
        fetch_replies += type == API2_FETCH;
    });
    ui.btn_file_download->click();
    // Its header and a block: the download runs.
    QTRY_VERIFY_WITH_TIMEOUT(fetch_replies >= 2, 10000);
    ui.btn_file_cancel->click();
    QCOMPARE(s.prompts_seen(), QStringList{CANCELLED});
    // The device's own resends of the block no longer acknowledged.
    const int at_cancel = fetch_replies;
    QTRY_VERIFY_WITH_TIMEOUT(fetch_replies >= at_cancel + 3, 10000);

    // The tree's next listing goes unanswered, the upload's are answered.
    SimFileFaults lost = resends;
    lost.lists_lost = {1};
    s.device().files().set_faults(lost);
    s.device().clear_traffic();
    tree->collapse(root);
    tree->expand(root);
    QTRY_COMPARE_WITH_TIMEOUT(s.received({SimFiles::LS}).size(), qsizetype(1), 10000);
    const QByteArray firmware = random_bytes(2 * 4096 + 100, 14);
    s.watch_success();
    s.update(firmware);
    // The silence limit and a few ticks, and the upload: far less than the
    // resends would go on for.
    const FileTimings t;
    if (!QTest::qWaitFor([&] { return s.prompts_seen().size() == 4; }, 2 * t.silence_timeout_ms + 10 * t.tick_ms))
        QVERIFY2(!s.progress_visible(), "the update still waits, its Cancel enabled");
    QCOMPARE(s.prompts_seen(), (QStringList{CANCELLED, CHOSEN, LIST_TIMEOUT, DONE}));
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
}

QTEST_MAIN(TstFirmwareSession)
#include "tst_firmware_session.moc"
