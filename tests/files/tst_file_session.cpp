// The whole program with quorl-sim serving a folder as the device's file system,
// used as a user uses the File browser page: browse, download, Download All,
// preview, delete, and downloads that fail, over a pty and over SSH.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "app/app.h"
#include "file_session.h"
#include "link/api_monitor.h"
#include "link/ssh_transport.h"
#include "link/tlv.h"
#include "sim_messages.h"
#include "support/file_device_session.h"
#include "support/scripted_prompts.h"

namespace {

// Every file under a folder: relative path and content, hidden files included.
QMap<QString, QByteArray> tree_of(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(QDir(folder).relativeFilePath(p), read_all(p));
    }
    return out;
}

} // namespace

class TstFileSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void browse_and_download();
    void download_all_mirrors_the_device();
    void failed_download_keeps_what_was_there_data();
    void failed_download_keeps_what_was_there();
    void delete_after_confirmation();
    void preview_data();
    void preview();
    void over_ssh();
    void busy_device_answers_an_abandoned_download_late();
    void silent_download_given_up_under_a_flood_data();
    void silent_download_given_up_under_a_flood();
    void a_box_left_open_holds_no_listing_back();
    void a_quick_reconnect_carries_no_file_work_over_data();
    void a_quick_reconnect_carries_no_file_work_over();
    void an_abandoned_download_lends_the_next_none_of_its_bytes_data();
    void an_abandoned_download_lends_the_next_none_of_its_bytes();
};

void TstFileSession::browse_and_download()
{
    const QByteArray data = random_bytes(12345, 1);
    Session s;
    put_file(s.root.filePath("data.bin"), data);
    put_file(s.root.filePath("logs/b.csv"), "1,2\n");
    const MainWindowUi &ui = s.ui();
    QVERIFY(!ui.btn_file_sync->isEnabled());
    QCOMPARE(ui.lbl_local_path->text(), QDir(s.docs.path()).filePath("Quorl"));
    QVERIFY(s.connect_and_open_page());
    // the site id of the device's configuration
    QCOMPARE(s.folder(), QDir(s.docs.path()).filePath("Quorl/1000"));
    QVERIFY(QFileInfo(s.folder()).isDir());
    // the page asks for the high rate, and leaving it for the normal one
    QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 1500000, 10000);
    QVERIFY(ui.btn_file_sync->isEnabled());

    QVERIFY(s.list("/", 2));
    QVERIFY(s.list("/logs", 1));
    const QString when = DEVICE_TIME.toString("yyyy-MM-dd HH:mm:ss");
    QCOMPARE(tree_lines(s.model()), QStringList({"/", "  logs/", "    b.csv " + when + " 4",
                                                 "  data.bin " + when + " 12345"}));

    s.select({"/data.bin"});
    QVERIFY(ui.btn_file_download->isEnabled());
    ui.btn_file_download->click();
    QVERIFY(s.settle());
    const QString local = QDir(s.folder()).filePath("data.bin");
    QCOMPARE(read_all(local), data);
    QCOMPARE(QFileInfo(local).lastModified().toUTC(), DEVICE_TIME);
    QCOMPARE(QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"data.bin"});
    QVERIFY(ui.prg_file_download->text().startsWith("/data.bin: 12345 of 12345 ("));
    QVERIFY2(s.prompts.shown.isEmpty(), qPrintable(s.prompts.shown.value(0).text));

    ui.actionMessages->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 115200, 10000);
}

// Download All mirrors the device's folders; listed names that could leave the
// download folder get no row and no file anywhere.
void TstFileSession::download_all_mirrors_the_device()
{
    Session s([](SimDevice &d) {
        SimFileFaults f;
        f.odd_names = {"..", "a/../../x", "..\\x", "", QByteArray("n\0ul", 4), "ctl\x01"};
        d.files().set_faults(f);
    });
    put_file(s.root.filePath("top.txt"), "top\n");
    put_file(s.root.filePath("a/one.bin"), random_bytes(2500, 2));
    put_file(s.root.filePath("a/b/two.bin"), random_bytes(1, 3));
    put_file(s.root.filePath("a/b/empty"), "");
    QVERIFY(s.connect_and_open_page());
    const MainWindowUi &ui = s.ui();
    ui.btn_file_sync->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.pte_file_contents->toPlainText().endsWith("Finished downloading all files!"), 30000);
    QVERIFY(s.settle());
    QCOMPARE(tree_of(s.folder()), tree_of(s.root.path()));
    QCOMPARE(tree_of(s.docs.path()).keys(),
             QStringList({"Quorl/1000/a/b/empty", "Quorl/1000/a/b/two.bin", "Quorl/1000/a/one.bin",
                          "Quorl/1000/top.txt"}));
    QCOMPARE(ui.prg_file_download->text(), QString("All files downloaded"));
    QVERIFY2(s.prompts.shown.isEmpty(), qPrintable(s.prompts.shown.value(0).text));

    // the second time every file is there with its size
    ui.btn_file_sync->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.pte_file_contents->toPlainText().endsWith("sync complete!"), 30000);
    QVERIFY(ui.pte_file_contents->toPlainText().contains("   ... skipping /a/one.bin (already exists with same size)"));
}

void TstFileSession::failed_download_keeps_what_was_there_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("earlier"); // a good copy is there before
    QTest::addColumn<QString>("text");
    const QString retries = "An error occured while downloading '/data.bin': too many retries. The file will not be "
                            "downloaded.";
    QTest::newRow("bad CRC on every resend") << "crc" << false << retries;
    QTest::newRow("bad CRC on every resend, earlier copy") << "crc" << true << retries;
    QTest::newRow("short file, earlier copy")
        << "short" << true
        << "An error occured while downloading '/data.bin'. The file may be incomplete. Received 5000 of 5100 bytes.";
}

// A download that fails leaves no file of its own behind and keeps an earlier copy.
void TstFileSession::failed_download_keeps_what_was_there()
{
    QFETCH(QString, fault);
    QFETCH(bool, earlier);
    QFETCH(QString, text);
    Session s([&](SimDevice &d) {
        SimFileFaults f;
        if (fault == "crc")
            f.bad_crc = SimBlockFault{3, SimBlockFault::EVERY};
        else
            f.size_skew = 100;
        d.files().set_faults(f);
    });
    put_file(s.root.filePath("data.bin"), random_bytes(5000, 4));
    QVERIFY(s.connect_and_open_page());
    const QString local = QDir(s.folder()).filePath("data.bin");
    const QByteArray old = "an earlier good copy";
    if (earlier)
        put_file(local, old);
    QVERIFY(s.list("/", 1));
    s.select({"/data.bin"});
    s.ui().btn_file_download->click();
    QVERIFY(s.settle());
    QTRY_COMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].kind, QString("warning"));
    QCOMPARE(s.prompts.shown[0].title, QString("File System Operation"));
    QCOMPARE(s.prompts.shown[0].text, text);
    QCOMPARE(QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             earlier ? QStringList{"data.bin"} : QStringList{});
    if (earlier)
        QCOMPARE(read_all(local), old);
}

void TstFileSession::delete_after_confirmation()
{
    Session s;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "logs/d.txt"})
        put_file(s.root.filePath(name), name);
    QVERIFY(s.connect_and_open_page());
    const MainWindowUi &ui = s.ui();
    QVERIFY(s.list("/", 4));
    s.select({"/a.txt", "/logs", "/c.txt"});
    s.prompts.answers = {false};
    ui.btn_file_delete->click();
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].title, QString("Delete Files"));
    QCOMPARE(s.prompts.shown[0].text,
             QString("Delete 2 files from the attached Quorl? This operation cannot be undone?"));
    QVERIFY(!ui.btn_file_cancel->isEnabled()); // nothing queued
    QCOMPARE(QDir(s.root.path()).entryList(QDir::Files), QStringList({"a.txt", "b.txt", "c.txt"}));

    s.prompts.answers = {true};
    ui.btn_file_delete->click();
    QTRY_COMPARE_WITH_TIMEOUT(QDir(s.root.path()).entryList(QDir::Files), QStringList{"b.txt"}, 10000);
    QVERIFY(s.settle());
    QTRY_COMPARE(tree_lines(s.model()).size(), 3);
    QCOMPARE(tree_lines(s.model()).mid(0, 2), QStringList({"/", "  logs/"}));
    QVERIFY(tree_lines(s.model())[2].startsWith("  b.txt "));
    QVERIFY(QFileInfo::exists(s.root.filePath("logs/d.txt")));
    QCOMPARE(s.prompts.shown.size(), 2);
}

// Text of n printable bytes, in lines, that gzip cannot shrink much.
QByteArray text_bytes(qsizetype n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = i % 60 == 59 ? '\n' : char('!' + g.bounded(94));
    return b;
}

void TstFileSession::preview_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("members"); // text sizes; for a .gz name each gzipped by the gzip tool
    QTest::newRow("text") << "notes.txt" << QList<int>{3000};
    QTest::newRow("gzip") << "log.gz" << QList<int>{3000};
    QTest::newRow("two-member gzip") << "two.gz" << QList<int>{3000, 2000};
}

void TstFileSession::preview()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, members);
    Session s;
    QByteArray file, text;
    for (int i = 0; i < members.size(); ++i) {
        const QByteArray m = text_bytes(members[i], quint32(i + 10));
        text += m;
        if (!name.endsWith(".gz")) {
            file += m;
            continue;
        }
        QProcess gz;
        gz.start("gzip", {"-c", "-n"});
        QVERIFY(gz.waitForStarted());
        gz.write(m);
        gz.closeWriteChannel();
        QVERIFY(gz.waitForFinished());
        file += gz.readAllStandardOutput();
    }
    QVERIFY(file.size() > 2000); // several blocks
    put_file(s.root.filePath(name), file);
    QByteArray expected = file;
    if (name.endsWith(".gz")) {
        QProcess gz;
        gz.start("gzip", {"-d", "-c", s.root.filePath(name)});
        QVERIFY(gz.waitForFinished());
        QCOMPARE(gz.exitCode(), 0);
        expected = gz.readAllStandardOutput();
        QCOMPARE(expected, text);
    }

    QVERIFY(s.connect_and_open_page());
    const MainWindowUi &ui = s.ui();
    QVERIFY(s.list("/", 1));
    s.select({"/" + name});
    ui.btn_file_preview->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.pte_file_contents->toPlainText(), QString::fromLatin1(expected), 10000);
    QVERIFY(s.settle());
    QCOMPARE(tree_of(s.docs.path()), (QMap<QString, QByteArray>{})); // nothing written
    QVERIFY2(s.prompts.shown.isEmpty(), qPrintable(s.prompts.shown.value(0).text));
}

void TstFileSession::over_ssh()
{
    const QByteArray data = random_bytes(40000, 5);
    Session s([](SimDevice &d) { d.files().set_window(8); }, true);
    put_file(s.root.filePath("logs/data.bin"), data);
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 1));
    QVERIFY(s.list("/logs", 1));
    s.select({"/logs/data.bin"});
    s.ui().btn_file_download->click();
    QVERIFY(s.settle());
    const QString local = QDir(s.folder()).filePath("logs/data.bin");
    QCOMPARE(read_all(local), data);
    QCOMPARE(QFileInfo(local).lastModified().toUTC(), DEVICE_TIME);
    QVERIFY2(s.prompts.shown.isEmpty(), qPrintable(s.prompts.shown.value(0).text));
}

// A device busy when a download starts answers it after 4 s, when the program
// has given it up and asked for the next file: that file still arrives whole,
// with its own bytes. The program's own timings: it gives a silent download up
// after about 3 s.
void TstFileSession::busy_device_answers_an_abandoned_download_late()
{
    const QByteArray a = random_bytes(3000, 6), b = random_bytes(5000, 7);
    Session s(
        [](SimDevice &d) {
            SimFileFaults f;
            f.fetch_delay_ms = 4000;
            d.files().set_faults(f);
        },
        false, Timings{});
    put_file(s.root.filePath("a.bin"), a);
    put_file(s.root.filePath("b.bin"), b);
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 2));
    s.select({"/a.bin", "/b.bin"});
    s.ui().btn_file_download->click();
    QVERIFY(s.settle(30000));
    QCOMPARE(QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"b.bin"});
    QCOMPARE(read_all(QDir(s.folder()).filePath("b.bin")), b);
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].text, QString("An error occured while downloading '/a.bin': no response after 3 "
                                              "retries. The file will not be downloaded."));
}

void TstFileSession::silent_download_given_up_under_a_flood_data()
{
    pty_and_ssh();
}

// Station reports come faster than the window takes them, so events wait at
// every tick, but none of them is a file reply: a download the device leaves
// silent is still given up after the silence limit.
void TstFileSession::silent_download_given_up_under_a_flood()
{
    QFETCH(bool, ssh);
    Timings t = Session::timings();
    t.files.silence_timeout_ms = 1000;
    t.files.retry_silence_ms = 60000; // no resend requests: the silence limit alone
    Session s({}, ssh, t);
    put_file(s.root.filePath("a.bin"), random_bytes(3000, 8));
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 1));

    // The window takes at most about 500 reports a second; the device sends 2000.
    QObject ctx;
    QObject::connect(&s.v->link(), &APIMonitor::rx, &ctx, [](int type, const QByteArray &, quint64) {
        if (type == API2_ALERT2_DATA_ENV)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    simmsg::Stream stream(
        [&s](const QByteArray &value) { return s.pty ? s.pty->push_envelope(value) : s.sim->push_envelope(value); },
        2000, 0, [] { return qint64(1700000100000LL); });
    // A push waits while the window does not read: the device stops first.
    const auto stop = qScopeGuard([&] {
        if (s.pty)
            s.pty->stop();
        else
            s.sim->stop();
        stream.stop();
    });
    stream.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.v->link().rx_queue().size() > 500, 10000);

    SimFileFaults f;
    f.silent = true;
    s.device().files().set_faults(f);
    s.select({"/a.bin"});
    s.ui().btn_file_download->click();
    QVERIFY(s.ui().btn_file_cancel->isEnabled());
    // The silence limit and a tick, with room to spare.
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 1, 1000 + 100 + 4000);
    QCOMPARE(s.prompts.shown[0].text, QString("Timeout while downloading file. The requested file may be incomplete. "
                                              "Please check file sizes and retry if needed."));
    QTRY_VERIFY(!s.ui().btn_file_cancel->isEnabled());
    // Still behind the device all along.
    QVERIFY(s.v->link().rx_queue().size() > 500);
    QCOMPARE(QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// A box opened while a reply is handled stays open longer than the device may
// be silent; the replies that came meanwhile wait, and the listing they hold
// still arrives whole.
void TstFileSession::a_box_left_open_holds_no_listing_back()
{
    Timings t = Session::timings();
    t.files.silence_timeout_ms = 1000;
    Session s(
        [](SimDevice &d) {
            SimFileFaults f;
            f.unsolicited_put_status = 5; // sent at once ahead of the listing
            d.files().set_faults(f);
        },
        false, t);
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        put_file(s.root.filePath(name), name);
    QVERIFY(s.connect_and_open_page());
    s.prompts.while_open = [](const ScriptedPrompts::Shown &box) {
        if (box.text.endsWith("(5)"))
            QTest::qWait(2500);
    };
    QVERIFY(s.list("/", 3));
    const QString when = DEVICE_TIME.toString("yyyy-MM-dd HH:mm:ss");
    QCOMPARE(tree_lines(s.model()),
             QStringList({"/", "  a.txt " + when + " 5", "  b.txt " + when + " 5", "  c.txt " + when + " 5"}));
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].text, QString("An error occured while sending the file to the Quorl. (5)"));
}

void TstFileSession::a_quick_reconnect_carries_no_file_work_over_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("pty") << false;
    QTest::newRow("ssh") << true;
}

// Listings left unanswered at Disconnect, then Connect at once (the button never
// reads "Connect" at a tick): the new link is neither sent the old listings nor
// told that they timed out.
void TstFileSession::a_quick_reconnect_carries_no_file_work_over()
{
    QFETCH(bool, ssh);
    Session s(
        [](SimDevice &d) {
            SimFileFaults f;
            f.silent = true;
            d.files().set_faults(f);
        },
        ssh);
    put_file(s.root.filePath("a.txt"), "a");
    QVERIFY(s.connect_and_open_page());
    const QModelIndex root = index_at(s.model(), "/");
    s.ui().tree_directory_browse->expand(root); // answered by no one
    s.ui().tree_directory_browse->collapse(root);
    s.ui().tree_directory_browse->expand(root); // queued behind it
    const auto lists = [](const QList<TrafficEntry> &log) {
        return std::count_if(log.cbegin(), log.cend(), [](const TrafficEntry &e) { return e.frame.contains("\x9B\x74"); });
    };
    QVERIFY(s.device().wait_for_traffic([&](const QList<TrafficEntry> &log) { return lists(log) == 1; }, 5000));
    // Connected again on another page: the configuration is read at the normal
    // rate, with no rate switch in the middle of it.
    s.ui().actionMessages->trigger();
    if (s.pty)
        QTRY_COMPARE_WITH_TIMEOUT(s.pty->line_baud(), 115200, 10000);
    s.ui().btn_connect->click(); // Disconnect
    s.device().files().set_faults({});
    s.device().clear_traffic();
    QVERIFY(s.connect());
    // Longer than the silence limit and a few ticks.
    QTest::qWait(Session::timings().files.silence_timeout_ms + 1000);
    QCOMPARE(lists(s.device().traffic()), 0);
    QCOMPARE(s.prompts.shown.size(), 0);
}

void TstFileSession::an_abandoned_download_lends_the_next_none_of_its_bytes_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("busy"); // the device ignores a new request while a download is unfinished
    QTest::addColumn<bool>("ssh");
    for (const char *scenario : {"same size", "repeats", "grown"})
        for (const bool busy : {false, true})
            for (const bool ssh : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(QLatin1String(scenario), busy ? "busy device" : "replacing device",
                                                  ssh ? "SSH" : "pty")))
                    << QString::fromLatin1(scenario) << busy << ssh;
}

// a.bin's download is given up, then b.bin is asked for. "same size": a and b
// both hold 4 bytes and the device answers a only when the program has given
// it up; "repeats": meanwhile the device sends a's unacknowledged block again
// every 100 ms, for ever; "grown": the device does not have a.bin after all,
// and b.bin grew since the tree listed it. b arrives whole with its own bytes,
// or (a busy device still serving a) fails with a box, and never waits for ever.
void TstFileSession::an_abandoned_download_lends_the_next_none_of_its_bytes()
{
    QFETCH(QString, scenario);
    QFETCH(bool, busy);
    QFETCH(bool, ssh);
    Session s(
        [&](SimDevice &d) {
            SimFileFaults f;
            f.fetch_busy = busy;
            if (scenario == "grown")
                f.missing_names = {"a.bin"};
            else
                f.fetch_delay_ms = 1500;
            if (scenario == "repeats")
                f.fetch_repeat_ms = 100;
            d.files().set_faults(f);
        },
        ssh);
    if (scenario != "grown")
        put_file(s.root.filePath("a.bin"), "AAAA");
    put_file(s.root.filePath("b.bin"), "BBBB");
    QVERIFY(s.connect_and_open_page());
    QVERIFY(s.list("/", 2));
    const QByteArray b = scenario == "grown" ? "BBBBBB" : "BBBB";
    put_file(s.root.filePath("b.bin"), b);
    int fetch_replies = 0;
    QObject ctx;
    QObject::connect(&s.v->link(), &APIMonitor::rx, &ctx, [&](int type, const QByteArray &, quint64) {
        fetch_replies += type == API2_FETCH;
    });

    s.select({"/a.bin"});
    s.ui().btn_file_download->click();
    const QString no_response("An error occured while downloading '%1': no response after 3 retries. The file will "
                              "not be downloaded.");
    QTRY_COMPARE_WITH_TIMEOUT(s.prompts.shown.size(), 1, 10000);
    QCOMPARE(s.prompts.shown[0].text, no_response.arg("/a.bin"));
    // a's header, its block and the block again for each resend request, then the device's own resends.
    if (scenario == "repeats")
        QTRY_VERIFY_WITH_TIMEOUT(fetch_replies > 12, 10000);
    s.select({"/b.bin"});
    s.ui().btn_file_download->click();
    // The program's silence limit with room to spare.
    QVERIFY(s.settle(Session::timings().files.silence_timeout_ms + 5000));
    const QStringList names = QDir(s.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList texts;
    for (const ScriptedPrompts::Shown &box : s.prompts.shown)
        texts.append(box.text);
    if (busy && scenario != "grown") {
        QCOMPARE(names, QStringList{});
        QCOMPARE(texts, (QStringList{no_response.arg("/a.bin"), no_response.arg("/b.bin")}));
    } else {
        QCOMPARE(names, QStringList{"b.bin"});
        QCOMPARE(read_all(QDir(s.folder()).filePath("b.bin")), b);
        QCOMPARE(texts, QStringList{no_response.arg("/a.bin")});
    }
}

QTEST_MAIN(TstFileSession)
#include "tst_file_session.moc"
