// The whole program on the File browser page against a quorl-sim that answers
// late, loses replies, stops answering listings, or keeps sending a cancelled
// download's block, over a pty and over SSH. Replies name no request: the device
// answers in the order it hears, so a reply that comes after the program gave
// its request up (or the user cancelled it) belongs to that request, never to a
// later one, and no wait, not even one for a reply that never comes, stays open.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <algorithm>

#include "app/app.h"
#include "file_session.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "support/file_device_session.h"
#include "support/scripted_prompts.h"

namespace {

const QString LIST_TIMEOUT = "Timeout while listing files. The list of files may not be correct. Please retry.";
const QString CANCELLED = "File operations cancelled";

// The session's timings with a silence limit of 2 s (ticks of 100 ms).
Timings short_silence()
{
    Timings t = Session::timings();
    t.files.silence_timeout_ms = 2000;
    return t;
}

// A listing answered this late is given up first (2 s), and answered well before
// the program writes it off (2 s later).
constexpr int LATE_MS = 3000;

// A file the device serves for far longer than any test runs.
constexpr qint64 BIG = 100'000'000;

QStringList texts(const Session &s)
{
    QStringList out;
    for (const ScriptedPrompts::Shown &box : s.prompts.shown)
        out.append(box.text);
    return out;
}

// The rows below a folder's row, as tree_lines shows them, without indent.
QStringList rows_under(const Session &s, const QString &path)
{
    const QModelIndex at = index_at(s.model(), path);
    return at.isValid() ? tree_lines(s.model(), at) : QStringList{"<no row " + path + ">"};
}

// Downloads a file and presses Cancel once its header came: the device is left
// with a block nobody acknowledges.
bool cancel_after_header(Session &s, const QString &path)
{
    s.select({path});
    s.ui().btn_file_download->click();
    if (!QTest::qWaitFor([&] { return s.ui().prg_file_download->text().startsWith(path + ": "); }, 10000))
        return false;
    s.ui().btn_file_cancel->click();
    return !s.ui().btn_file_cancel->isEnabled();
}

// The device's requests of a type (its two bytes on the wire), in the order it heard them.
const QByteArray LIST_REQUEST("\x9B\x74"), FETCH_REQUEST("\x9B\x75"), DELETE_REQUEST("\x9B\x76");
QList<TrafficEntry> requests(Session &s, const QByteArray &type)
{
    QList<TrafficEntry> out;
    for (const TrafficEntry &e : s.device().traffic())
        if (e.frame.contains(type))
            out.append(e);
    return out;
}

// Which of the device's files these bytes are.
QString whose(const QByteArray &bytes, const QMap<QString, QByteArray> &device_files)
{
    if (bytes == "<missing>")
        return bytes;
    const QString name = device_files.key(bytes);
    return name.isEmpty() ? QStringLiteral("<other bytes>") : name;
}

// A downloaded file holds its own bytes; one that is not there was named in a box.
void own_bytes_or_told(const Session &s, const QString &name, const QMap<QString, QByteArray> &device_files)
{
    const QString local = QDir(s.folder()).filePath(name);
    if (QFileInfo::exists(local)) {
        QCOMPARE(whose(read_all(local), device_files), name);
        return;
    }
    const QStringList shown = texts(s);
    QVERIFY2(std::any_of(shown.cbegin(), shown.cend(), [&](const QString &t) { return t.contains("'/" + name + "'"); }),
             qPrintable(name + " neither downloaded nor named in: " + shown.join(" | ")));
}

} // namespace

class TstFileOrderSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_late_listing_lends_no_download_its_bytes_data();
    void a_late_listing_lends_no_download_its_bytes();
    void a_late_mark_listing_fills_no_other_folder_data();
    void a_late_mark_listing_fills_no_other_folder();
    void listings_after_a_lost_one_keep_their_folders_data();
    void listings_after_a_lost_one_keep_their_folders();
    void every_wait_ends_under_a_cancelled_downloads_repeats_data();
    void every_wait_ends_under_a_cancelled_downloads_repeats();
    void a_download_ends_when_no_listing_is_answered_data();
    void a_download_ends_when_no_listing_is_answered();
    void a_cancelled_delete_lends_the_next_none_of_its_status_data();
    void a_cancelled_delete_lends_the_next_none_of_its_status();
};

void TstFileOrderSession::a_late_listing_lends_no_download_its_bytes_data()
{
    QTest::addColumn<bool>("busy"); // the device ignores a new request while a download is unfinished
    QTest::addColumn<bool>("ssh");
    for (const bool busy : {true, false})
        for (const bool ssh : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(busy ? "busy device" : "replacing device",
                                                                  ssh ? "SSH" : "pty")))
                << busy << ssh;
}

// Download All's listing of "/" is answered only after the program gave it up;
// meanwhile a.bin's download went out and was cancelled, and b.bin and c.bin
// were asked for. The device then answers it all in order: the late listing,
// a's header and block, the listing b's download waits for, b, c. The three
// files have the same size and time, so only that order tells their replies
// apart: b and c hold their own bytes, or (a busy device still serving a) fail
// with a box.
void TstFileOrderSession::a_late_listing_lends_no_download_its_bytes()
{
    QFETCH(bool, busy);
    QFETCH(bool, ssh);
    const QMap<QString, QByteArray> files{
        {"a.bin", random_bytes(3000, 11)}, {"b.bin", random_bytes(3000, 12)}, {"c.bin", random_bytes(3000, 13)}};
    Session s(
        [&](SimDevice &d) {
            SimFileFaults f;
            f.fetch_busy = busy;
            f.lists_delayed = {2}; // Download All's
            f.list_delay_ms = LATE_MS;
            d.files().set_faults(f);
        },
        ssh, short_silence());
    for (auto f = files.cbegin(); f != files.cend(); ++f)
        put_file(s.root.filePath(f.key()), f.value());
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 3));
    const MainWindowUi &ui = s.ui();

    ui.btn_file_sync->click();
    s.select({"/a.bin"});
    ui.btn_file_download->click(); // waits behind the listing
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 1, 10000);
    QCOMPARE(s.prompts.shown[0].text, LIST_TIMEOUT);
    QTRY_VERIFY(ui.pte_file_contents->toPlainText().contains("/a.bin => "));
    ui.btn_file_cancel->click();
    s.select({"/b.bin", "/c.bin"});
    ui.btn_file_download->click();
    QVERIFY(s.settle(30000));

    QCOMPARE(s.prompts.shown.value(1).text, CANCELLED);
    QVERIFY(!QFileInfo::exists(QDir(s.folder()).filePath("a.bin")));
    if (busy) {
        own_bytes_or_told(s, "b.bin", files);
        own_bytes_or_told(s, "c.bin", files);
    } else {
        QCOMPARE(whose(read_all(QDir(s.folder()).filePath("b.bin")), files), QString("b.bin"));
        QCOMPARE(whose(read_all(QDir(s.folder()).filePath("c.bin")), files), QString("c.bin"));
        QCOMPARE(texts(s), QStringList({LIST_TIMEOUT, CANCELLED}));
    }
}

void TstFileOrderSession::a_late_mark_listing_fills_no_other_folder_data()
{
    pty_and_ssh();
}

// big.bin's download is cancelled, and the device keeps sending its block
// again; the listing of "/" that b.bin's download then waits for is answered
// only after the program gave it up (and b.bin with it). /logs, opened next,
// shows its own entries, not those of "/".
void TstFileOrderSession::a_late_mark_listing_fills_no_other_folder()
{
    QFETCH(bool, ssh);
    Session s(
        [](SimDevice &d) {
            d.files().add_virtual_file("/big.bin", BIG);
            SimFileFaults f;
            f.fetch_repeat_ms = 100;
            f.lists_delayed = {2}; // the one b.bin's download waits for
            f.list_delay_ms = LATE_MS;
            d.files().set_faults(f);
        },
        ssh, short_silence());
    put_file(s.root.filePath("b.bin"), "BBBB");
    put_file(s.root.filePath("logs/x.csv"), "1,2\n");
    put_file(s.root.filePath("logs/y.csv"), "3,4,5\n");
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 3));
    QVERIFY(cancel_after_header(s, "/big.bin"));

    s.select({"/b.bin"});
    s.ui().btn_file_download->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 2, 10000);
    QCOMPARE(texts(s), QStringList({CANCELLED, "An error occured while downloading '/b.bin': the Quorl did not list "
                                               "its folder. The file will not be downloaded."}));

    s.ui().tree_directory_browse->expand(index_at(s.model(), "/logs"));
    const QString when = DEVICE_TIME.toString("yyyy-MM-dd HH:mm:ss");
    QTRY_COMPARE_WITH_TIMEOUT(rows_under(s, "/logs"), QStringList({"x.csv " + when + " 4", "y.csv " + when + " 6"}),
                              10000);
    QCOMPARE(s.prompts.shown.size(), 2);
    QCOMPARE(QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

void TstFileOrderSession::listings_after_a_lost_one_keep_their_folders_data()
{
    pty_and_ssh();
}

// /d1's listing is never answered, and /d2, /d3 and /d4 are opened behind it.
// The program gives /d1 up, yet might still hear its answer: /d2's listing goes
// only when /d1 is written off, a further silence limit on. Each folder then
// shows its own entries.
void TstFileOrderSession::listings_after_a_lost_one_keep_their_folders()
{
    QFETCH(bool, ssh);
    Session s(
        [](SimDevice &d) {
            SimFileFaults f;
            f.lists_lost = {2}; // /d1's
            d.files().set_faults(f);
        },
        ssh, short_silence());
    put_file(s.root.filePath("d1/one.txt"), "1");
    put_file(s.root.filePath("d2/two.txt"), "22");
    put_file(s.root.filePath("d3/three1.txt"), "333");
    put_file(s.root.filePath("d3/three2.txt"), "3333");
    for (const char *name : {"d4/four1.txt", "d4/four2.txt", "d4/four3.txt"})
        put_file(s.root.filePath(name), "4");
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 4));
    s.device().clear_traffic();

    for (const char *path : {"/d1", "/d2", "/d3", "/d4"})
        s.ui().tree_directory_browse->expand(index_at(s.model(), path));
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 1, 10000);
    QCOMPARE(s.prompts.shown[0].text, LIST_TIMEOUT);
    const QString when = DEVICE_TIME.toString("yyyy-MM-dd HH:mm:ss");
    const QStringList tree{"/",
                           "  d1/",
                           "  d2/",
                           "    two.txt " + when + " 2",
                           "  d3/",
                           "    three1.txt " + when + " 3",
                           "    three2.txt " + when + " 4",
                           "  d4/",
                           "    four1.txt " + when + " 1",
                           "    four2.txt " + when + " 1",
                           "    four3.txt " + when + " 1"};
    const int silence = short_silence().files.silence_timeout_ms;
    QTRY_COMPARE_WITH_TIMEOUT(tree_lines(s.model()), tree, 2 * silence + 10000);
    QCOMPARE(s.prompts.shown.size(), 1);
    // The time-out came a silence limit after /d1's listing went; /d2's waited
    // a further one (half of it is room for the device's own delays).
    const QList<TrafficEntry> lists = requests(s, LIST_REQUEST);
    QCOMPARE(lists.size(), 4);
    QVERIFY(lists[0].frame.contains("/d1") && lists[1].frame.contains("/d2"));
    QVERIFY2(lists[1].at_ms - lists[0].at_ms > silence + silence / 2,
             qPrintable(QString("/d2's listing came %1 ms after /d1's").arg(lists[1].at_ms - lists[0].at_ms)));
}

void TstFileOrderSession::every_wait_ends_under_a_cancelled_downloads_repeats_data()
{
    QTest::addColumn<bool>("listing"); // else a delete
    QTest::addColumn<bool>("ssh");
    for (const bool listing : {true, false})
        for (const bool ssh : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(listing ? "listing" : "delete", ssh ? "SSH" : "pty")))
                << listing << ssh;
}

// big.bin's download is cancelled after its header; the device sends its
// unacknowledged block again every 100 ms, for ever. A listing of /logs it never
// answers (b.bin's download queued behind it), or a delete of b.bin it never
// answers, still times out after the silence limit: the repeats answer neither.
void TstFileOrderSession::every_wait_ends_under_a_cancelled_downloads_repeats()
{
    QFETCH(bool, listing);
    QFETCH(bool, ssh);
    const Timings t = short_silence(); // twenty repeats
    Session s(
        [&](SimDevice &d) {
            d.files().add_virtual_file("/big.bin", BIG);
            SimFileFaults f;
            f.fetch_repeat_ms = 100;
            if (listing)
                f.lists_lost = {2}; // /logs'
            else
                f.dels_answered = 0;
            d.files().set_faults(f);
        },
        ssh, t);
    put_file(s.root.filePath("b.bin"), "BBBB");
    put_file(s.root.filePath("logs/x.csv"), "1,2\n");
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 3));
    bool repeated = false;
    QObject ctx;
    QObject::connect(&s.v->link(), &APIMonitor::rx, &ctx, [&](int type, const QByteArray &, quint64) {
        repeated = repeated || type == API2_FETCH;
    });
    QVERIFY(cancel_after_header(s, "/big.bin"));
    QTest::qWait(300); // what was on the way
    repeated = false;
    QTRY_VERIFY_WITH_TIMEOUT(repeated, 5000);
    s.prompts.shown.clear();

    const MainWindowUi &ui = s.ui();
    const int limit = t.files.silence_timeout_ms + 4000; // and a few ticks, with room to spare
    if (listing) {
        ui.tree_directory_browse->expand(index_at(s.model(), "/logs"));
        s.select({"/b.bin"});
        ui.btn_file_download->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 1, limit);
        QCOMPARE(s.prompts.shown[0].text, LIST_TIMEOUT);
    } else {
        s.select({"/b.bin"});
        s.prompts.answers = {true};
        ui.btn_file_delete->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 2, limit);
        QCOMPARE(s.prompts.shown[1].text, QString("Timeout while deleting  file. The requested file delete may be "
                                                  "incomplete. Please check file and retry if needed."));
    }
    // The repeats went on all along.
    repeated = false;
    QTRY_VERIFY_WITH_TIMEOUT(repeated, 5000);
    if (listing) {
        QVERIFY(s.settle(2 * t.files.silence_timeout_ms + 15000));
        own_bytes_or_told(s, "b.bin", {{"b.bin", "BBBB"}});
    } else {
        QTRY_VERIFY(!ui.btn_file_cancel->isEnabled());
    }
}

void TstFileOrderSession::a_download_ends_when_no_listing_is_answered_data()
{
    pty_and_ssh();
}

// big.bin's download is cancelled after its header, so the next download goes
// only at the end of a listing of its folder. The device answers the listing
// of "/", loses that of /logs (its time-out is told) and answers no listing
// after it. Once the lost one is written off, b.bin's download ends with its
// warning within three silence limits and a tick, its request never sent.
void TstFileOrderSession::a_download_ends_when_no_listing_is_answered()
{
    QFETCH(bool, ssh);
    const Timings t = short_silence();
    const int silence = t.files.silence_timeout_ms;
    Session s(
        [](SimDevice &d) {
            d.files().add_virtual_file("/big.bin", BIG);
            SimFileFaults f;
            f.lists_answered = 1;
            d.files().set_faults(f);
        },
        ssh, t);
    put_file(s.root.filePath("b.bin"), "BBBB");
    put_file(s.root.filePath("logs/x.csv"), "1,2\n");
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 3));
    QVERIFY(cancel_after_header(s, "/big.bin"));
    s.ui().tree_directory_browse->expand(index_at(s.model(), "/logs"));
    QTRY_COMPARE_WITH_TIMEOUT(texts(s), QStringList({CANCELLED, LIST_TIMEOUT}), 2 * silence + 5000);
    // A silence limit on, the next tick writes the listing off.
    QTest::qWait(silence + 2 * t.files.tick_ms);
    s.device().clear_traffic();

    QElapsedTimer asked;
    asked.start();
    s.select({"/b.bin"});
    s.ui().btn_file_download->click();
    const QString text = "An error occured while downloading '/b.bin': the Quorl did not list its folder. The file "
                         "will not be downloaded.";
    QTRY_VERIFY2_WITH_TIMEOUT(texts(s).size() == 3 && !s.ui().btn_file_cancel->isEnabled(),
                              qPrintable(QStringLiteral("%1 ms on, Cancel %2, boxes: %3")
                                             .arg(asked.elapsed())
                                             .arg(s.ui().btn_file_cancel->isEnabled() ? "enabled" : "disabled")
                                             .arg(texts(s).join(" | "))),
                              3 * silence + t.files.tick_ms);
    QCOMPARE(texts(s), QStringList({CANCELLED, LIST_TIMEOUT, text}));
    QVERIFY(!QFileInfo::exists(QDir(s.folder()).filePath("b.bin")));
    QCOMPARE(requests(s, FETCH_REQUEST).size(), 0);
}

void TstFileOrderSession::a_cancelled_delete_lends_the_next_none_of_its_status_data()
{
    pty_and_ssh();
}

// a.txt's delete is never answered, and the user cancels it; the device then
// answers b.txt's delete with status 0. That status is b's: no time-out is
// told, and b.txt's row leaves the tree.
void TstFileOrderSession::a_cancelled_delete_lends_the_next_none_of_its_status()
{
    QFETCH(bool, ssh);
    const Timings t = short_silence();
    const int silence = t.files.silence_timeout_ms;
    Session s(
        [](SimDevice &d) {
            SimFileFaults f;
            f.dels_answered = 0;
            d.files().set_faults(f);
        },
        ssh, t);
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        put_file(s.root.filePath(name), name);
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 3));
    const MainWindowUi &ui = s.ui();

    s.select({"/a.txt"});
    s.prompts.answers = {true};
    ui.btn_file_delete->click();
    QTRY_COMPARE_WITH_TIMEOUT(requests(s, DELETE_REQUEST).size(), qsizetype(1), 10000);
    ui.btn_file_cancel->click();
    QVERIFY(!ui.btn_file_cancel->isEnabled());
    s.device().files().set_faults({});

    s.select({"/b.txt"});
    s.prompts.answers = {true};
    ui.btn_file_delete->click();
    const QString left = "a.txt, c.txt left";
    const auto rows = [&] {
        QStringList names;
        for (const QString &line : rows_under(s, "/"))
            names.append(line.section(' ', 0, 0));
        return names.join(", ") + " left";
    };
    QTRY_VERIFY2_WITH_TIMEOUT(rows() == left,
                              qPrintable(rows() + ", boxes: " + texts(s).join(" | ")), 3 * silence + t.files.tick_ms);
    QVERIFY(s.settle(3 * silence));
    QVERIFY(!QFileInfo::exists(s.root.filePath("b.txt")));
    // A silence limit on, no time-out is told.
    QTest::qWait(silence + 2 * t.files.tick_ms);
    const QString question = "Delete 1 files from the attached Quorl? This operation cannot be undone?";
    QCOMPARE(texts(s), QStringList({question, CANCELLED, question}));
    QCOMPARE(rows(), left);
}

QTEST_MAIN(TstFileOrderSession)
#include "tst_file_order_session.moc"
