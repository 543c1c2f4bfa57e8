// Connection control: the version comparison, firmware gating of features, the
// Connect/Disconnect button and link errors, page switching, and whole sessions
// with the simulated device on a pseudo-terminal.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <mutex>
#include <memory>

#include "app/app.h"
#include "app/firmware.h"
#include "support/scripted_prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "sim_ssh.h"
#include "link/ssh_transport.h"

namespace {
// A user who takes a moment over a warning: the box stays open until `until`
// holds (or 10 s pass), as a real modal box keeps the event loop running.
class PatientPrompts : public ScriptedPrompts {
public:
    // While this is empty, a warning returns at once. make_app() empties it for each new window,
    // so a test sets it after that call, and a predicate that refers to one test's locals does not
    // reach the next test's boxes.
    std::function<bool()> until;
    // Kept only as an address to compare, not owned and not to be read: the string it belongs to
    // may have been overwritten or freed by the time a test looks at it.
    const QChar *text_buffer = nullptr;   // the characters of the last text answer
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    QLineEdit::EchoMode echo, const QString &text) override
    {
        std::optional<QString> answer = ScriptedPrompts::get_text(parent, title, label, echo, text);
        // constData() gives the address without detaching the string, so it is the buffer the
        // caller receives. A cancelled dialog has no characters and leaves null, which
        // password_wiped() checks for first.
        text_buffer = answer ? answer->constData() : nullptr;
        return answer;
    }
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        // The box is recorded before the wait starts, so code running in the nested event loop
        // already finds it in the list of shown boxes.
        ScriptedPrompts::warning(parent, title, text);
        if (until)
            (void)QTest::qWaitFor(until, 10000); // the test checks what follows
    }
};

// Buffers wipe_secret has overwritten (all zero when seen) while recording.
std::mutex wiped_mu;
// Guarded by wiped_mu, as record_wipe() may be called from a thread other than the test's. The
// entries are addresses for comparison only and may point to memory already released.
QList<const QChar *> wiped;
void record_wipe(const QChar *data, qsizetype size)
{
    // Recording only a buffer that reads as zeros makes an entry proof of the overwriting, not
    // merely of the call. An empty buffer passes as well, since all_of holds for an empty range.
    if (std::all_of(data, data + size, [](QChar c) { return c.isNull(); })) {
        std::lock_guard g(wiped_mu);
        wiped.append(data);
    }
}

// Keeps the order of the traffic and its duplicates, so the index of a frame in the result tells
// whether it came before another. serial_session() relies on this to order the probe and the
// version request.
QList<QByteArray> answered_frames(const QList<TrafficEntry> &traffic)
{
    QList<QByteArray> out;
    for (const TrafficEntry &e : traffic)
        if (e.answered)
            out << e.frame;
    return out;
}
} // namespace

// Each test builds its own window with make_app() and lets it go at the end of its scope, while
// the prompts object is shared by all of them. Tests act through the widgets and then check both
// the window's state and the list of boxes that were shown.
class TstConnection : public QObject {
    Q_OBJECT
    PatientPrompts prompts;
    // Shared by the windows of all tests in the class and removed with the test object. Each
    // window is local to a test, so the directory outlives them all.
    QTemporaryDir resource_dir;

    // Scripted replies must be set after this call, because it clears whatever was queued. The
    // default enumerator reports no serial ports, which leaves the network entry to choose. The
    // window receives a pointer to the member prompts, so it must not outlive this object.
    std::unique_ptr<VarnoltApp> make_app(PortEnumerator ports = [] { return QList<PortRecord>{}; })
    {
        prompts.shown.clear();
        prompts.texts.clear();
        prompts.answers.clear();
        prompts.until = nullptr;
        Timings t;
        // A short refresh lets the port list fill soon after start. The tests still wait for their
        // entry with QTRY_VERIFY or QTRY_COMPARE before selecting it, since the list is not
        // expected to be complete when start() returns.
        t.shell.port_refresh_ms = 100;
        auto v = std::make_unique<VarnoltApp>(
            *qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t, std::move(ports)});
        v->start();
        return v;
    }

private Q_SLOTS:
    void version_less_than_data()
    {
        // The result is true when cmp is older than ref, so the first column is the required
        // version and the second is the one being judged.
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("cmp");
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 parse error
        QTest::newRow("older patch") << "1.5.8" << "1.5.7" << 1;
        QTest::newRow("equal") << "1.5.8" << "1.5.8" << 0;
        // Compared as text, "1.5.10" would sort before "1.5.9" because '1' precedes '9', giving
        // true. As numbers 10 is greater than 9, so the answer is false.
        QTest::newRow("numeric, not text") << "1.5.9" << "1.5.10" << 0;
        // The first part that differs decides: 4 is below 5, so the patch numbers 99 and 8 are not
        // weighed.
        QTest::newRow("older minor, newer patch") << "1.5.8" << "1.4.99" << 1;
        QTest::newRow("suffix cut") << "1.5.9" << "1.5.9-rc2" << 0;
        QTest::newRow("fourth part ignored") << "1.5.9" << "1.5.9.7" << 0;
        QTest::newRow("newer major") << "1.5.8" << "2.0.0" << 0;
        // The major parts tie at 1, so the comparison has to read "x" and fails. In the next row 0
        // is already below 1, and the same "x" does no harm.
        QTest::newRow("not a number") << "1.5.8" << "1.x.0" << -1;
        QTest::newRow("decided before the bad part") << "1.5.8" << "0.x.0" << 1;
        // 1.5 ties with the first two parts of 1.5.8, so the absent third part is needed and the
        // parse fails. With 1.4 the minor part settles it and nothing is missed.
        QTest::newRow("missing patch reached") << "1.5.8" << "1.5" << -1;
        QTest::newRow("missing patch not reached") << "1.5.8" << "1.4" << 1;
        QTest::newRow("empty") << "1.5.8" << "" << -1;
    }
    void version_less_than()
    {
        QFETCH(QString, ref);
        QFETCH(QString, cmp);
        QFETCH(int, expected);
        // The leading :: is needed in both calls: inside the class the plain name finds this test
        // slot, which hides the free function.
        if (expected < 0)
            QVERIFY_THROWS_EXCEPTION(VersionParseError, ::version_less_than(ref, cmp));
        else
            QCOMPARE(::version_less_than(ref, cmp), expected == 1);
    }

    // Features by the firmware version of the accepted version reply.
    void gating_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("on_file_page");
        QTest::addColumn<bool>("files");  // file browser and firmware update
        QTest::addColumn<bool>("emids");
        QTest::addColumn<bool>("info");
        QTest::addColumn<QString>("tail_min");
        QTest::addColumn<int>("page");
        // Builds a reply of five comma-separated fields with the firmware string fourth, for
        // example "2,K,Quorl,hw-fw-1.5.4,SN".
        const auto reply = [](const char *fw) { return QByteArray("2,K,Quorl,") + fw + ",SN"; };
        // The rows sit on both sides of each threshold: files appear at 1.5.5, EMIDs and the lower
        // tail minimum at 1.5.8, device info at 1.5.9. So 1.5.7 still has the minimum "5", and
        // 1.5.8 has "1".
        QTest::newRow("1.5.4") << reply("hw-fw-1.5.4") << false << false << false << false << "5" << 0;
        // The file page is open when a firmware without file support answers, so the window must
        // fall back to page 0. The later row with 1.5.9 on the same page stays on page 5.
        QTest::newRow("1.5.4 on file page") << reply("hw-fw-1.5.4") << true << false << false << false << "5" << 0;
        QTest::newRow("1.5.5") << reply("hw-fw-1.5.5") << false << true << false << false << "5" << 0;
        QTest::newRow("1.5.7") << reply("hw-fw-1.5.7") << false << true << false << false << "5" << 0;
        QTest::newRow("1.5.8") << reply("hw-fw-1.5.8") << false << true << true << false << "1" << 0;
        QTest::newRow("1.5.9") << reply("hw-fw-1.5.9") << false << true << true << true << "1" << 0;
        QTest::newRow("1.5.10") << reply("hw-fw-1.5.10") << false << true << true << true << "1" << 0;
        QTest::newRow("1.5.9-rc2") << reply("hw-fw-1.5.9-rc2") << false << true << true << true << "1" << 0;
        QTest::newRow("1.5.9 on file page") << reply("hw-fw-1.5.9 b") << true << true << true << true << "1" << 5;
        // Unreadable versions leave the gating undone: device info stays off and
        // the firmware update on, as set_connected's first steps left them.
        QTest::newRow("two numbers") << reply("hw-fw-1.5") << false << false << false << false << "" << 0;
        QTest::newRow("no version field") << QByteArray("2,K,Quorl,hw-fw-1.5.9") << false << false << false << false
                                          << "" << 0;
        QTest::newRow("not a number") << reply("hw-fw-1.5.x") << false << false << false << false << "" << 0;
    }
    void gating()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, on_file_page);
        QFETCH(bool, files);
        QFETCH(bool, emids);
        QFETCH(bool, info);
        QFETCH(QString, tail_min);
        QFETCH(int, page);
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        const VarnoltApp::Objects o = v->objects();
        QVERIFY(o.cfg_data.contains(98));
        QCOMPARE(o.cfg_data[98].var(), QString("tx_tail_msec"));
        // Read before the reply arrives, because a readable version changes the minimum in place.
        // The unreadable rows compare against this value to show that the table entry was left
        // alone.
        const QString table_min = o.cfg_data[98].min();
        if (on_file_page) {
            // Qt ignores trigger() on an action that was explicitly disabled, so the action is
            // enabled by hand to reach the file page before any version is known.
            ui.actionFileBrowser->setEnabled(true);
            ui.actionFileBrowser->trigger();
        }
        // The reply is injected at the link's signal, with no device or open port involved.
        // Delivery is queued, so the posted events are flushed before the first check; otherwise
        // the checks would see the window as it was before the reply.
        Q_EMIT v->link().rx(API2_VERSION, reply, 0);
        QCoreApplication::sendPostedEvents();

        // An empty tail_min in the data marks a version that cannot be parsed. For those rows the
        // firmware update action is expected on although files is false, the one place where the
        // two differ.
        const bool readable = !tail_min.isEmpty();
        QCOMPARE(ui.actionFileBrowser->isEnabled(), files);
        QCOMPARE(ui.action_apply_firmware_update->isEnabled(), readable ? files : true);
        QCOMPARE(ui.btn_manage_emids->isEnabled(), emids);
        QCOMPARE(ui.action_device_info->isEnabled(), info);
        QCOMPARE(o.cfg_data[98].min(), readable ? tail_min : table_min);
        QCOMPARE(ui.sw_main->currentIndex(), page);
        QCOMPARE(ui.page_actions()[page]->isChecked(), true);
        // the connected state stands whatever the version
        QCOMPARE(ui.btn_connect->text(), QString("Disconnect"));
        QVERIFY(ui.btn_read->isEnabled());
        QVERIFY(!ui.cmb_port->isEnabled());
    }

    void network_entry_without_address()
    {
        auto v = make_app([] { return QList<PortRecord>{}; });
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText("Network Connection") >= 0);
        ui.cmb_port->setCurrentText("Network Connection");
        // isHidden() tells whether the field itself was hidden, so the check does not depend on
        // the main window being on screen, as isVisible() would.
        QVERIFY(!ui.le_ip_addr->isHidden());
        // Blanks alone must count as no address: the click has to stop before the password dialog
        // and leave the window disconnected.
        ui.le_ip_addr->setText("   ");
        ui.btn_connect->click();
        QVERIFY(prompts.shown.isEmpty()); // no password dialog
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(ui.btn_connect->isEnabled());
        QVERIFY(ui.cmb_port->isEnabled());
    }

    void password_refused_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("empty") << false;
    }
    void password_refused()
    {
        QFETCH(bool, cancel);
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText("Network Connection") >= 0);
        ui.cmb_port->setCurrentText("Network Connection");
        ui.le_ip_addr->setText("127.0.0.1:1");
        // The two ways to give no password: an empty optional is a cancelled dialog, an optional
        // holding an empty string is one confirmed with nothing typed. Both must end the attempt
        // before it starts.
        prompts.texts = {cancel ? std::optional<QString>() : std::optional<QString>(QString())};
        ui.btn_connect->click();
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown[0].kind, QString("text"));
        QCOMPARE(prompts.shown[0].title, QString("Password"));
        QCOMPARE(prompts.shown[0].text, QString("Enter Device Password"));
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        // no attempt was made: no error follows
        QTest::qWait(200);
        QCOMPARE(prompts.shown.size(), 1);
    }

    // The password the dialog returned is overwritten before the window lets
    // go of it (the link works on a copy of its own, which it wipes itself).
    void password_wiped()
    {
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText("Network Connection") >= 0);
        ui.cmb_port->setCurrentText("Network Connection");
        ui.le_ip_addr->setText("127.0.0.1:1");
        // A QStringLiteral would keep its characters in static read-only storage, so overwriting
        // it would first copy them elsewhere, and the recorded address would no longer be the one
        // wiped.
        prompts.texts = {QString::fromLatin1("window-secret")};   // on the heap, as a dialog answers
        {
            // The lock is confined to this block. record_wipe() takes the same non-recursive mutex
            // during the click, so holding it any longer could deadlock.
            std::lock_guard g(wiped_mu);
            wiped.clear();
        }
        // The observer is installed only around the click, so the window must wipe its copy before
        // the click handler returns. A wipe that came later would not be recorded and the test
        // would fail.
        set_wipe_observer(record_wipe);
        ui.btn_connect->click();
        set_wipe_observer(nullptr);
        QVERIFY(prompts.text_buffer);
        std::lock_guard g(wiped_mu);
        // Matching the address ties the wipe to the very buffer the dialog returned. The link's
        // wipe of its own copy has another address and cannot satisfy the check.
        QVERIFY(wiped.contains(prompts.text_buffer));
    }

    void failed_attempt_restores_disconnected_state()
    {
        auto v = make_app([] {
            // The port is listed but its path does not exist, so the user can select it and the
            // failure comes only when the link tries to open it.
            return QList<PortRecord>{sim_port_record(QStringLiteral("/nonexistent/ttyQuorl"))};
        });
        const MainWindowUi &ui = v->ui();
        QTRY_COMPARE(ui.cmb_port->count(), 2);
        // Two entries are listed, the network one and the port. Taking the index the network entry
        // does not have selects the port whatever their order.
        ui.cmb_port->setCurrentIndex(ui.cmb_port->findText("Network Connection") == 0 ? 1 : 0);
        ui.btn_connect->click();
        // Checked straight after the click, before the event loop runs again: the attempt must not
        // block the click, and its error arrives later, during the wait below.
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Connecting..."));
        QVERIFY(!ui.btn_connect->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.shown.isEmpty(), 20000);
        QCOMPARE(prompts.shown[0].title, QString("API Error"));
        QVERIFY(!prompts.shown[0].text.isEmpty());
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(ui.btn_connect->isEnabled());
        QVERIFY(ui.cmb_port->isEnabled());
    }

    void parser_input_renders()
    {
        auto v = make_app();
        QVERIFY(v->ui().te_parser_display->toPlainText().isEmpty());
        // The display is checked with no event processing in between, so changing the text must
        // itself trigger the parsing and rendering, with no button involved.
        v->ui().pte_parser_message->setPlainText("10 03 01 02 03");
        QVERIFY(!v->ui().te_parser_display->toPlainText().isEmpty());
    }

    // An unknown host key the user refuses: no session, the window disconnected.
    void host_key_refused()
    {
        // Declared first so that it goes last: locals are destroyed in reverse, which ends the
        // window, then the server, and only then the directory with the known hosts file.
        QTemporaryDir home;
        SimSsh sim(SshServerOptions{QStringLiteral("127.0.0.1"), 0, QByteArray("sim-pw"), QString()});
        QString err;
        QVERIFY2(sim.start(&err), qPrintable(err));
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        // Must precede the click. Pointing the link at a file in an empty directory makes the
        // server's key unknown on every run and keeps the test away from the user's own known
        // hosts.
        v->link().set_ssh_config(SshConfig{home.filePath(QStringLiteral("known_hosts")), {}});
        QTRY_VERIFY(ui.cmb_port->findText(QStringLiteral("Network Connection")) >= 0);
        ui.cmb_port->setCurrentText(QStringLiteral("Network Connection"));
        ui.le_ip_addr->setText(sim.address());
        prompts.texts = {QStringLiteral("sim-pw")};
        prompts.answers = {false};

        ui.btn_connect->click();
        // Three boxes in a fixed order: the password, the host key question answered with false,
        // and the error that ends the attempt. Waiting for the third ensures that the refusal has
        // been processed before the state is checked.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.shown.size(), 3, 20000);
        QCOMPARE(prompts.shown[1].kind, QString("question"));
        QCOMPARE(prompts.shown[1].title, QString("Unknown Host Key"));
        QVERIFY(prompts.shown[1].text.contains(QStringLiteral("is not known yet")));
        QCOMPARE(prompts.shown[2].title, QString("API Error"));
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(!v->link().device_connected());
        // A refused key must not be remembered, so the file is not even created.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("known_hosts"))));
    }

    // A whole session over the simulated device.
    void serial_session()
    {
        SimPty pty;
        pty.start();
        const PortRecord port = sim_port_record(pty.slave_path());
        // The port is captured by value, since the enumerator is stored in the window and called
        // again at each refresh of the list.
        auto v = make_app([port] { return QList<PortRecord>{port}; });
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
        ui.cmb_port->setCurrentText(PortUpdater::port_text(port));

        ui.btn_connect->click();
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Connecting..."));
        // While connecting, the button already reads "Disconnect" but is disabled, and the port
        // cannot be changed. The button comes back once the version reply has been accepted.
        QCOMPARE(ui.btn_connect->text(), QString("Disconnect"));
        QVERIFY(!ui.btn_connect->isEnabled());
        QVERIFY(!ui.cmb_port->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_firmware_version->text(), QString("quorl-001-1.5.9 build SN0001"), 20000);
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(ui.btn_connect->isEnabled());
        QVERIFY(ui.btn_read->isEnabled());
        QVERIFY(ui.btn_manage_emids->isEnabled());
        QVERIFY(ui.action_device_info->isEnabled());
        QVERIFY(ui.actionFileBrowser->isEnabled());

        // the probe, then the version request
        const QList<QByteArray> frames = answered_frames(pty.device().traffic());
        const qsizetype probe = frames.indexOf(make_get_frame({24}));
        const qsizetype version = frames.indexOf(make_get_frame({API2_VERSION}));
        // indexOf() gives -1 for a frame that was not answered. With probe at 0 or more, version >
        // probe proves both that the version request was found and that it came after the probe.
        QVERIFY(probe >= 0);
        QVERIFY(version > probe);

        // GPS page: status requested at once and filled from the replies
        pty.device().clear_traffic();
        ui.actionGPS->trigger();
        QVERIFY(v->objects().gps_status_timer.isActive());
        // The four status values are asked for in a single frame. The match is on whole frames, so
        // splitting the request or reordering its types would fail here.
        const QByteArray gps_get =
            make_get_frame({API2_GPS_CN0, API2_IND_TIME_EXT, API2_CLOCK_STATUS, API2_LEAP_SECONDS});
        QVERIFY(pty.device().wait_for_traffic(
            [&](const QList<TrafficEntry> &t) { return answered_frames(t).contains(gps_get); }, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(!ui.le_gps_time_utc->text().isEmpty(), 10000);
        ui.actionMessages->trigger();
        QVERIFY(!v->objects().gps_status_timer.isActive());

        // Disconnect: back to the normal rate, closed, port list polled again
        ui.btn_connect->click();
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(ui.cmb_port->isEnabled());
        QVERIFY(!ui.btn_read->isEnabled());
        QVERIFY(!v->link().device_connected());
        QVERIFY(prompts.shown.isEmpty());
    }

    // The network entry as a new user takes it: address, password, the unknown
    // host key accepted; the device and its configuration shown; Disconnect.
    void ssh_session()
    {
        QTemporaryDir home;
        SimSsh sim(SshServerOptions{QStringLiteral("127.0.0.1"), 0, QByteArray("sim-pw"), QString()});
        QString err;
        QVERIFY2(sim.start(&err), qPrintable(err));
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        v->link().set_ssh_config(SshConfig{home.filePath(QStringLiteral("known_hosts")), {}});
        QTRY_VERIFY(ui.cmb_port->findText(QStringLiteral("Network Connection")) >= 0);
        ui.cmb_port->setCurrentText(QStringLiteral("Network Connection"));
        QVERIFY(!ui.le_ip_addr->isHidden());
        ui.le_ip_addr->setText(sim.address());
        prompts.texts = {QStringLiteral("sim-pw")};
        prompts.answers = {true};

        ui.btn_connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_firmware_version->text(), QString("quorl-001-1.5.9 build SN0001"), 20000);
        // The password and the host key question, and nothing more: an error or a version warning
        // would raise the count.
        QCOMPARE(prompts.shown.size(), 2);
        QCOMPARE(prompts.shown[0].title, QString("Password"));
        QCOMPARE(prompts.shown[1].kind, QString("question"));
        QVERIFY(ui.btn_read->isEnabled());
        // the configuration read went out over the channel
        QVERIFY(sim.device().wait_for_traffic(
            [](const QList<TrafficEntry> &t) { return answered_frames(t).contains(make_frame({{API2_FETCH_CONFIG, {}}})); },
            10000));

        ui.btn_connect->click();
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QVERIFY(!v->link().device_connected());
        // The server notices the closed channel in its own time, after the window already shows
        // "Disconnected", so this check has to wait.
        QTRY_COMPARE_WITH_TIMEOUT(sim.server().open_connections(), 0, 20000);
    }

    void link_drops_mid_session()
    {
        SimPty pty;
        pty.start();
        const PortRecord port = sim_port_record(pty.slave_path());
        auto v = make_app([port] { return QList<PortRecord>{port}; });
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
        ui.cmb_port->setCurrentText(PortUpdater::port_text(port));
        ui.btn_connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(ui.btn_read->isEnabled(), true, 20000);

        // Keeps the warning open until the link reports itself closed. The event loop goes on
        // running meanwhile, so the link can be torn down while the user is still reading the box.
        prompts.until = [&] { return !v->link().device_connected(); };
        pty.hang_up();
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.shown.isEmpty(), 10000);
        QCOMPARE(prompts.shown[0].kind, QString("warning"));
        QCOMPARE(prompts.shown[0].title, QString("API Error"));
        QCOMPARE(prompts.shown[0].text, QString("Exception while reading from serial port."));
        QTRY_COMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(ui.btn_connect->isEnabled());
        QVERIFY(ui.cmb_port->isEnabled());
    }

    void legacy_firmware_session()
    {
        SimPty pty;
        SimFaults f;
        f.legacy = true;
        // Set before start(), so the device is legacy from the first exchange on and no
        // current-style reply can slip through.
        pty.device().set_faults(f);
        pty.start();
        const PortRecord port = sim_port_record(pty.slave_path());
        auto v = make_app([port] { return QList<PortRecord>{port}; });
        const MainWindowUi &ui = v->ui();
        QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
        ui.cmb_port->setCurrentText(PortUpdater::port_text(port));
        ui.btn_connect->click();
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.shown.isEmpty(), 20000);
        QCOMPARE(prompts.shown[0].title, QString("Firmware Version Mismatch"));
        QVERIFY(prompts.shown[0].text.startsWith("The attached device is using firmware version quorl-001-1.4.7, which is"));
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
    }

    void page_switching_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("gps");
        QTest::addColumn<bool>("cn");
        // Polling of the cn status needs both page 1 and tab 5. The gps row also has tab 5
        // selected but expects cn to be off, because its page is another one.
        QTest::newRow("messages") << 0 << 0 << false << false;
        QTest::newRow("config, first tab") << 0 << 1 << false << false;
        QTest::newRow("config, provisioning tab") << 5 << 1 << false << true;
        QTest::newRow("gps") << 5 << 3 << true << false;
        QTest::newRow("file browser") << 0 << 5 << false << false;
    }
    void page_switching()
    {
        QFETCH(int, tab);
        QFETCH(int, page);
        QFETCH(bool, gps);
        QFETCH(bool, cn);
        auto v = make_app();
        const MainWindowUi &ui = v->ui();
        ui.actionFileBrowser->setEnabled(true);
        // The tab is chosen while the configuration page is not shown, so the polling it needs may
        // start only when the page opens.
        ui.tab_config->setCurrentIndex(tab);
        ui.page_actions()[page]->trigger();
        QCOMPARE(ui.sw_main->currentIndex(), page);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(ui.page_actions()[i]->isChecked(), i == page);
        QCOMPARE(v->objects().gps_status_timer.isActive(), gps);
        QCOMPARE(v->objects().cn_status_timer.isActive(), cn);
        // the shown page's action triggered again stays checked
        ui.page_actions()[page]->trigger();
        QVERIFY(ui.page_actions()[page]->isChecked());
        if (page == 1) {
            // changing the tab on the shown page starts or stops the polling
            ui.tab_config->setCurrentIndex(tab == 5 ? 0 : 5);
            QCOMPARE(v->objects().cn_status_timer.isActive(), tab != 5);
        }
        ui.actionMessages->trigger();
        QVERIFY(!v->objects().gps_status_timer.isActive());
        QVERIFY(!v->objects().cn_status_timer.isActive());
    }
};

QTEST_MAIN(TstConnection)
#include "tst_connection.moc"
