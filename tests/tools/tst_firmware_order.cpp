// The firmware update beside the file browser's other work, against a quorl-sim
// that answers late or stops answering, over a pty and over SSH: a listing the
// program wrote off and the device answered after all, in order, costs the
// update nothing; on a device gone silent, downloads queued before the update
// do not hold its failure back; an update cancelled while the device erases its
// flash and applied again at once waits for the device behind the cancelled
// announcement and completes; and on a device gone silent after that
// announcement, the update applied again fails within the announcement's limit
// and a few silence limits.
#include <QAction>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <algorithm>

#include "app/app.h"
#include "firmware_session.h"
#include "support/file_device_session.h"

using namespace firmware_test;

namespace {

// The tree's listing that ran while a written-off one could still be answered
// took another's answer: true when shown, so allowed beside the update's boxes.
const QString LATE_LISTING = "warning: File System Operation: The Quorl answered a listing late, after it was given "
                             "up. The list of files may not be correct. Please retry.";

// The device's listing requests and upload announcements, in the order it
// heard them: "LS <path>", "PUT <name>".
QStringList listings_and_announcements(const Session &s)
{
    QStringList out;
    for (const Received &r : s.received({SimFiles::LS, SimFiles::PUT}))
        out << (r.type == SimFiles::LS ? "LS " + QString::fromLatin1(r.value)
                                       : "PUT " + QString::fromLatin1(r.value.mid(4)));
    return out;
}

// On the File browser page, at the high rate on a pty, with "/" listed in the tree.
bool open_and_list_root(Session &s, int rows)
{
    if (!open_file_page(s))
        return false;
    QTreeView *tree = s.ui().tree_directory_browse;
    QAbstractItemModel *model = tree->model();
    if (!QTest::qWaitFor([&] { return model->rowCount() == 1; }, 10000))
        return false;
    tree->expand(model->index(0, 0));
    return QTest::qWaitFor([&] { return model->rowCount(model->index(0, 0)) == rows; }, 10000);
}

// The row of an entry of "/".
QModelIndex row_of(const Session &s, const QString &name)
{
    const QAbstractItemModel *model = s.ui().tree_directory_browse->model();
    const QModelIndex root = model->index(0, 0);
    const QModelIndexList found = model->match(model->index(0, 0, root), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    return found.value(0);
}

// Selects entries of "/" (the first one current) and presses Download.
void download(Session &s, const QStringList &names)
{
    QItemSelectionModel *sel = s.ui().tree_directory_browse->selectionModel();
    sel->clearSelection();
    for (int i = 0; i < names.size(); ++i) {
        const QModelIndex at = row_of(s, names[i]);
        QVERIFY2(at.isValid(), qPrintable("no row " + names[i]));
        sel->setCurrentIndex(at, i == 0 ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                        : QItemSelectionModel::NoUpdate);
        sel->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QVERIFY(s.ui().btn_file_download->isEnabled());
    s.ui().btn_file_download->click();
}

// When the update's first failure box showed, on a clock that runs from the watch.
struct FailureTime {
    QElapsedTimer clock;
    qint64 at = -1;
    void watch(Session &s)
    {
        clock.start();
        s.prompts.while_open = [this](const ScriptedPrompts::Shown &box) {
            if (at < 0 && (box.kind + ": " + box.title + ": " + box.text).startsWith(FAILED))
                at = clock.elapsed();
        };
    }
    qint64 now() const { return clock.elapsed(); }
    // The failure box came within bound ms of asked.
    void check_within(qint64 asked, qint64 bound, const Session &s) const
    {
        QVERIFY2(at - asked <= bound, qPrintable(QStringLiteral("the failure came %1 ms after the ask, not within %2 ms; %3")
                                                     .arg(at - asked)
                                                     .arg(bound)
                                                     .arg(seen(s))));
    }
};

// Applies the update and cancels it once the device has its announcement, the
// progress dialog still at 0 %. On the File browser page the line keeps its
// high rate after the cancel, so the next update's requests go at once.
void cancel_once_announced(Session &s, const QByteArray &firmware)
{
    s.update(firmware);
    QTRY_VERIFY_WITH_TIMEOUT(s.received({SimFiles::PUT}).size() == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s.progress_visible(), 10000);
    QCOMPARE(s.progress()->value(), 0);
    QPushButton *cancel = s.progress()->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!s.progress_visible(), 10000);
}

} // namespace

class TstFirmwareOrder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_late_listing_answered_in_order_data();
    void a_late_listing_answered_in_order();
    void queued_downloads_hold_no_failure_back_data();
    void queued_downloads_hold_no_failure_back();
    void an_update_applied_again_after_a_cancel_during_the_erase_data();
    void an_update_applied_again_after_a_cancel_during_the_erase();
    void an_update_applied_again_on_a_device_gone_silent_data();
    void an_update_applied_again_on_a_device_gone_silent();
};

void TstFirmwareOrder::a_late_listing_answered_in_order_data()
{
    pty_and_ssh();
}

// The device holds its answer to /logs' listing (and so to everything after
// it) past two silence limits: the program tells of the time-out and writes
// the listing off. Meanwhile /data was opened (queued) and an update applied;
// its listing of "/" goes after one more listing of "/". The device then
// answers all in order: /logs' late answer goes to the extra listing, the
// extra's to the update's listing, so the announcement goes while the update's
// own listing answer is still on its way, and /data's listing, right behind
// the announcement, takes that answer. The device answers the announcement as
// well: the update goes on to its success box with the whole file stored.
void TstFirmwareOrder::a_late_listing_answered_in_order()
{
    QFETCH(bool, ssh);
    const FileTimings t = short_waits();
    // /logs' listing goes at 0, is given up a limit and at most a tick on, and
    // written off (the extra listing goes) a limit and a tick after that. The
    // answer comes half a limit later, well before the extra would be given up.
    const int late_ms = 2 * t.silence_timeout_ms + t.silence_timeout_ms / 2;
    const QByteArray firmware = random_bytes(3 * 4096 + 100, 31);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        f.lists_delayed = {2}; // /logs'
        f.list_delay_ms = late_ms;
        d.files().set_faults(f);
    }, ssh, t);
    QDir root(s.root.path());
    QVERIFY(root.mkdir("logs") && root.mkdir("data"));
    for (int i = 0; i < 40; ++i)
        put_file(root.filePath(QStringLiteral("logs/%1.csv").arg(i, 3, 10, QChar('0'))), "1,2,3\n");
    put_file(root.filePath("data/readings.csv"), "4,5\n");
    QVERIFY(s.connect());
    QVERIFY(open_and_list_root(s, 2));

    QTreeView *tree = s.ui().tree_directory_browse;
    tree->expand(row_of(s, "logs"));
    tree->expand(row_of(s, "data"));
    s.watch_success();
    s.update(firmware);
    const auto ended = [&] {
        const QStringList boxes = s.prompts_seen();
        return std::any_of(boxes.cbegin(), boxes.cend(),
                           [](const QString &box) { return box == DONE || box.startsWith(FAILED); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(seen(s)), late_ms + 30000);

    // The order the case is about; anything else means the device's timing missed it.
    QCOMPARE(listings_and_announcements(s).mid(0, 6),
             (QStringList{"LS /", "LS /logs", "LS /", "LS /", "PUT update.gpg", "LS /data"}));
    QStringList boxes = s.prompts_seen();
    QVERIFY2(boxes.removeAll(LATE_LISTING) <= 1, qPrintable(seen(s)));
    QCOMPARE(boxes, (QStringList{CHOSEN, LIST_TIMEOUT, DONE}));
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(read_all(s.device_path()), firmware);
    QCOMPARE(s.received({SimFiles::PUT}).size(), 1);
}

void TstFirmwareOrder::queued_downloads_hold_no_failure_back_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("ssh");
    for (const int queued : {2, 5})
        for (const bool ssh : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1 queued, %2").arg(queued).arg(ssh ? "SSH" : "pty")))
                << queued << ssh;
}

// A download is abandoned (the device went quiet after its header), so the
// next one waits for a listing of its folder; the device then answers nothing
// more. Downloads are queued and an update applied: each download's listing
// goes unanswered, yet the update waits only for the listing already sent (a
// limit until it is given up, another until it is written off) and for the
// one listing of "/" that then goes before its own (a limit). Its failure box
// comes within three silence limits and three ticks of the ask, however many
// downloads wait, and nothing is announced.
void TstFirmwareOrder::queued_downloads_hold_no_failure_back()
{
    QFETCH(int, queued);
    QFETCH(bool, ssh);
    const FileTimings t = short_waits();
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.quiet_after_block = 0;
        d.files().set_faults(f);
    }, ssh, t);
    FailureTime failed;
    failed.watch(s);
    put_file(s.root.filePath("gone.bin"), random_bytes(9000, 32));
    QStringList names;
    for (int i = 1; i <= queued; ++i) {
        names << QStringLiteral("q%1.bin").arg(i);
        put_file(s.root.filePath(names.last()), random_bytes(3000, 32 + i));
    }
    QVERIFY(s.connect());
    QVERIFY(open_and_list_root(s, 1 + queued));

    download(s, {"gone.bin"});
    QTRY_VERIFY2_WITH_TIMEOUT(s.prompts_seen().size() == 1 && s.prompts_seen()[0].contains("'/gone.bin'"),
                              qPrintable(seen(s)), 3 * t.silence_timeout_ms);
    SimFileFaults silent;
    silent.silent = true;
    s.device().files().set_faults(silent);
    download(s, names);

    const qint64 asked = failed.now();
    s.watch_success();
    s.update(random_bytes(4096 + 100, 39));
    // Long enough to see how late the box comes when each download's listing holds it back.
    QTRY_VERIFY2_WITH_TIMEOUT(failed.at >= 0, qPrintable(seen(s)),
                              (2 * queued + 4) * (t.silence_timeout_ms + t.tick_ms));
    failed.check_within(asked, 3 * (t.silence_timeout_ms + t.tick_ms) + BUSY_MACHINE_MS, s);

    // A silence limit on, the update's failure once, after its choice; besides
    // it only the downloads' own boxes.
    QTest::qWait(t.silence_timeout_ms + 2 * t.tick_ms);
    const QStringList boxes = s.prompts_seen().mid(1);
    QCOMPARE(boxes.value(0), CHOSEN);
    QCOMPARE(boxes.count(FAILED + " The Quorl did not answer a listing of /."), qsizetype(1));
    for (const QString &box : boxes.mid(1))
        QVERIFY2(box.startsWith(FAILED) || box.contains("': the Quorl did not list its folder."), qPrintable(box));
    QVERIFY(!s.progress_visible());
    QCOMPARE(s.on_device_when_done, QByteArray("<no success box>"));
    QCOMPARE(s.received({SimFiles::PUT, SimFiles::PUT_DATA}).size(), 0);
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

void TstFirmwareOrder::an_update_applied_again_after_a_cancel_during_the_erase_data()
{
    pty_and_ssh();
}

// The device erases its flash for two and a half silence limits before it
// answers an announcement, and reads nothing meanwhile. The update is cancelled
// during the first erase and applied again at once: its listing of "/" waits on
// the device behind the cancelled announcement, and is answered right after it,
// well over a silence limit after it went. That wait is the device's, not the
// listing's: the update goes on, announces again, and its success box comes
// with the whole file on the device.
void TstFirmwareOrder::an_update_applied_again_after_a_cancel_during_the_erase()
{
    QFETCH(bool, ssh);
    FileTimings t = short_waits();
    const int erase_ms = 2 * t.silence_timeout_ms + t.silence_timeout_ms / 2;
    t.put_announce_timeout_ms = 4 * t.silence_timeout_ms;
    const QByteArray firmware = random_bytes(2 * 4096 + 100, 41);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        f.put_announce_delay_ms = erase_ms;
        d.files().set_faults(f);
    }, ssh, t);
    put_file(s.root.filePath("readme.txt"), "r");
    QVERIFY(s.connect());
    QVERIFY(open_and_list_root(s, 1));
    s.watch_success();

    cancel_once_announced(s, firmware);
    s.update(firmware);
    const auto ended = [&] {
        const QStringList boxes = s.prompts_seen();
        return std::any_of(boxes.cbegin(), boxes.cend(),
                           [](const QString &box) { return box == DONE || box.startsWith(FAILED); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(seen(s)), 2 * t.put_announce_timeout_ms + 20000);

    QCOMPARE(s.prompts_seen(), (QStringList{CHOSEN, CANCELLED, CHOSEN, DONE}));
    QVERIFY2(s.on_device_when_done == firmware, "the success box came before the device held the whole file");
    QCOMPARE(read_all(s.device_path()), firmware);
    // The tree's listing, each update's listing before its announcement, and
    // the listing that shows the file stored.
    QCOMPARE(listings_and_announcements(s).mid(0, 6),
             (QStringList{"LS /", "LS /", "PUT update.gpg", "LS /", "PUT update.gpg", "LS /"}));
    QCOMPARE(s.received({SimFiles::PUT}).size(), 2);
}

void TstFirmwareOrder::an_update_applied_again_on_a_device_gone_silent_data()
{
    pty_and_ssh();
}

// The device answers nothing from the update's announcement on. The update is
// cancelled and applied again at once: its listing of "/" waits behind the
// cancelled announcement for that one's whole limit, then for its own, so its
// failure box comes within the announcement's limit and three silence limits
// and ticks of the ask, and nothing is announced again.
void TstFirmwareOrder::an_update_applied_again_on_a_device_gone_silent()
{
    QFETCH(bool, ssh);
    FileTimings t = short_waits();
    t.put_announce_timeout_ms = 3000;
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.put_announce_lost = true;
        d.files().set_faults(f);
        // Silent from the announcement on; the observer runs as the device reads it.
        d.set_traffic_observer([&d](const TrafficEntry &e) {
            if (read_frame(e).type != SimFiles::PUT)
                return;
            SimFileFaults g;
            g.put_announce_lost = true;
            g.silent = true;
            d.files().set_faults(g);
        });
    }, ssh, t);
    FailureTime failed;
    failed.watch(s);
    put_file(s.root.filePath("readme.txt"), "r");
    QVERIFY(s.connect());
    QVERIFY(open_and_list_root(s, 1));
    s.watch_success();

    cancel_once_announced(s, random_bytes(4096 + 100, 42));
    const qint64 asked = failed.now();
    s.update(random_bytes(4096 + 100, 43));
    const qint64 bound = t.put_announce_timeout_ms + 3 * (t.silence_timeout_ms + t.tick_ms) + BUSY_MACHINE_MS;
    QTRY_VERIFY2_WITH_TIMEOUT(failed.at >= 0, qPrintable(seen(s)), 2 * bound);
    failed.check_within(asked, bound, s);

    // A silence limit on, still only the update's own boxes.
    QTest::qWait(t.silence_timeout_ms + 2 * t.tick_ms);
    QCOMPARE(s.prompts_seen(),
             (QStringList{CHOSEN, CANCELLED, CHOSEN, FAILED + " The Quorl did not answer a listing of /."}));
    QVERIFY(!s.progress_visible());
    QCOMPARE(s.on_device_when_done, QByteArray("<no success box>"));
    QCOMPARE(s.received({SimFiles::PUT}).size(), 1);
    QCOMPARE(s.received({SimFiles::PUT_DATA}).size(), 0);
    QCOMPARE(s.ui().btn_connect->text(), QString("Disconnect"));
}

QTEST_MAIN(TstFirmwareOrder)
#include "tst_firmware_order.moc"
