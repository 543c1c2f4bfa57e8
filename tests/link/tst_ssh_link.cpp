// The link object over SSH, end to end: APIMonitor against the simulated device
// behind the SSH test server (in-process, and the quorl-sim program itself).
// What is asserted is what the GUI would see (rx, error, the host-key question)
// and what the device received (its traffic log).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>

#include <libssh/libssh.h>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include "link/api_monitor.h"
#include "link/ssh_questions.h"
#include "link_recorder.h"
#include "sim_ssh.h"

namespace {

const QByteArray PASSWORD("Tr1ck-pass phrase");
const QByteArray VERSION_TEXT("2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001");
constexpr int LONG_MS = 20000;   // room for a loaded machine and the sanitizer build

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh key of the server's type, in known_hosts form ("type base64").
QByteArray other_key()
{
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        return {};
    char *b64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &b64);
    const QByteArray line = QByteArray("ssh-ed25519 ") + b64;
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return line;
}

SshServerOptions server_options()
{
    SshServerOptions o;
    o.password = PASSWORD;
    return o;
}

// The device, the link and a scripted host-key question answered on this (the
// GUI) thread. Destroyed link first, device last.
struct Rig {
    SimSsh sim{server_options()};
    QObject gui;
    std::atomic<int> asked{0};
    std::atomic<bool> asked_off_gui{false};
    HostKeyInfo info;
    bool answer = true;
    std::function<void()> while_asking;
    APIMonitor api;
    LinkRecorder rec{api};

    Rig(const QString &known_hosts, const LinkTimings &timings = {}) : api(timings)
    {
        SshConfig config;
        config.known_hosts_path = known_hosts;
        api.set_ssh_config(config);
        api.set_ssh_questions(std::make_shared<GuiThreadQuestions>(&gui, [this](const HostKeyInfo &i) {
            asked_off_gui = asked_off_gui || QThread::currentThread() != gui.thread();
            ++asked;
            info = i;
            if (while_asking)
                while_asking();
            return answer;
        }));
        api.start();
    }
    bool start() { return sim.start(); }
    void connect(const QByteArray &pw = PASSWORD)
    {
        api.device_connect(std::nullopt, sim.address(), QString::fromUtf8(pw));
    }
    bool got_version() const { return rec.events.contains(rx_text(150, VERSION_TEXT, 0)); }
    QString port_text(const QString &text) const { return text.arg(sim.server().port()); }
};

} // namespace

class TestSshLink : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString known_hosts;

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void init()
    {
        known_hosts = tmp.filePath(QStringLiteral("%1-%2/known_hosts")
                                       .arg(QTest::currentTestFunction(),
                                            QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    }

    // The version arrives on rx; the device saw the two version requests byte for
    // byte; requests and replies flow; a close ends the whole SSH connection
    // without an error.
    void connect_receive_close()
    {
        Rig rig(known_hosts);
        QVERIFY(rig.start());
        rig.connect();
        QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
        QVERIFY(rig.api.device_connected());
        QVERIFY(rig.rec.errors.isEmpty());
        QVERIFY(!rig.rec.off_thread);

        QCOMPARE(rig.asked.load(), 1);
        QVERIFY(!rig.asked_off_gui);
        QCOMPARE(rig.info.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(rig.info.port, int(rig.sim.server().port()));
        QCOMPARE(rig.info.fingerprint, rig.sim.server().host_key_fingerprint());

        const QList<TrafficEntry> t = rig.sim.device().traffic();
        QVERIFY(t.size() >= 2);
        QCOMPARE(t[0].frame.toHex(' ').toUpper(), QByteArray("41 4C 32 32 62 04 0B 02 80 96"));
        QCOMPARE(t[1].frame.toHex(' ').toUpper(), QByteArray("41 4C 45 52 54 32 03 80 96 00"));

        rig.api.tx_get({API2_CURRENT_IP});
        QTRY_VERIFY_WITH_TIMEOUT(rig.rec.events.contains(rx_text(API2_CURRENT_IP, "192.168.1.10", 0)), LONG_MS);

        rig.api.close_connections();
        QVERIFY(!rig.api.device_connected());
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.server().open_connections(), 0, LONG_MS);
        QTest::qWait(300);
        QVERIFY(rig.rec.errors.isEmpty());
        QCOMPARE(rig.sim.server().password_attempts(), 1);
    }

    // An unknown key is asked about on the GUI thread and remembered when
    // accepted; a refused key and a key that differs from the stored one end the
    // attempt before any password is sent.
    void host_key_data()
    {
        QTest::addColumn<bool>("stored_other");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("error");   // start of the text; %1: the port
        QTest::newRow("unknown, accepted") << false << true << QString();
        QTest::newRow("unknown, refused")
            << false << false << "Error connecting to device: The host key of 127.0.0.1:%1 was not accepted";
        QTest::newRow("changed key")
            << true << true << "Error connecting to device: The host key of 127.0.0.1:%1 does not match the key stored for it";
    }

    void host_key()
    {
        QFETCH(bool, stored_other);
        QFETCH(bool, answer);
        QFETCH(QString, error);
        Rig rig(known_hosts);
        QVERIFY(rig.start());
        rig.answer = answer;
        QByteArray stored;
        if (stored_other) {
            QVERIFY(QDir().mkpath(QFileInfo(known_hosts).path()));
            QFile f(known_hosts);
            QVERIFY(f.open(QIODevice::WriteOnly));
            stored = QStringLiteral("[127.0.0.1]:%1 ").arg(rig.sim.server().port()).toLatin1() + other_key() + '\n';
            f.write(stored);
        }
        rig.connect();
        if (error.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
            QCOMPARE(rig.asked.load(), 1);
            QVERIFY(read_all(known_hosts).contains(rig.sim.server().host_public_key()));
            // Remembered: the next attempt asks nothing, even with a "no" ready.
            rig.api.close_connections();
            rig.rec.events.clear();
            rig.answer = false;
            rig.connect();
            QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
            QCOMPARE(rig.asked.load(), 1);
            QVERIFY(rig.rec.errors.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.rec.errors.size(), 1, LONG_MS);
        QVERIFY2(rig.rec.errors.first().startsWith(rig.port_text(error)), qPrintable(rig.rec.errors.first()));
        QCOMPARE(rig.asked.load(), stored_other ? 0 : 1);
        QCOMPARE(rig.sim.server().auth_requests(), 0);
        QCOMPARE(rig.sim.server().password_attempts(), 0);
        QCOMPARE(read_all(known_hosts), stored);
        QVERIFY(!rig.api.device_connected());
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.server().open_connections(), 0, LONG_MS);
    }

    // Failures after the key check: the text on error, once, and nothing left open.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("no_version");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password")
            << QByteArray("not the password") << false
            << "Error connecting to device: Access denied for 'password'. Authentication that can continue: password";
        QTest::newRow("no version reply")
            << PASSWORD << true << "Error connecting to device: Timed out waiting for version response from device";
    }

    void failures()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, no_version);
        QFETCH(QString, error);
        LinkTimings timings;
        timings.version_wait_ms = 1500;
        Rig rig(known_hosts, timings);
        SimFaults f;
        f.no_version_reply = no_version;
        rig.sim.device().set_faults(f);
        QVERIFY(rig.start());
        rig.connect(password);
        QTRY_COMPARE_WITH_TIMEOUT(rig.rec.errors.size(), 1, LONG_MS);
        QCOMPARE(rig.rec.errors.first(), error);
        QVERIFY(!rig.api.device_connected());
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.server().open_connections(), 0, LONG_MS);
        QTest::qWait(300);
        QCOMPARE(rig.rec.errors.size(), 1);
    }

    // The device ending the stream while the link waits for the version reply:
    // the attempt ends at once with what happened, not with the time-out text.
    void lost_before_version_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::newRow("command exits")
            << "exit" << "Error connecting to device: The device closed the connection";
        QTest::newRow("connection cut") << "drop" << "Error connecting to device: ";
    }

    void lost_before_version()
    {
        QFETCH(QString, how);
        QFETCH(QString, error);
        struct Ends final : SshStreamHandler {
            bool at_once;
            explicit Ends(bool a) : at_once(a) {}
            void on_open(SshStreamSink &sink) override
            {
                if (at_once)
                    sink.close();
            }
            void on_bytes(const QByteArray &) override {}
        };
        const bool at_once = how == QLatin1String("exit");
        SshServer server(server_options(), [at_once] { return std::make_unique<Ends>(at_once); });
        QVERIFY(server.start());
        LinkTimings timings;
        timings.version_wait_ms = LONG_MS;
        APIMonitor api(timings);
        LinkRecorder rec(api);
        SshConfig config;
        config.known_hosts_path = known_hosts;
        api.set_ssh_config(config);
        api.set_ssh_questions(std::make_shared<GuiThreadQuestions>(this, [](const HostKeyInfo &) { return true; }));
        api.start();
        QElapsedTimer timer;
        timer.start();
        api.device_connect(std::nullopt, QStringLiteral("127.0.0.1:%1").arg(server.port()), QString::fromUtf8(PASSWORD));
        if (!at_once) {
            QTRY_COMPARE_WITH_TIMEOUT(server.exec_requests(), 1, LONG_MS);
            server.drop_connections();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.errors.size(), 1, LONG_MS);
        QVERIFY2(timer.elapsed() < LONG_MS / 2, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(rec.errors.first().startsWith(error), qPrintable(rec.errors.first()));
        QVERIFY(!rec.errors.first().contains(QLatin1String(SSH_VERSION_TIMEOUT_TEXT)));
        QVERIFY(rec.errors.first().size() > QStringLiteral("Error connecting to device: ").size());
        QVERIFY(!api.device_connected());
        QTRY_COMPARE_WITH_TIMEOUT(server.open_connections(), 0, LONG_MS);
        QTest::qWait(300);
        QCOMPARE(rec.errors.size(), 1);
    }

    // The device going away while connected: one error with the reader's text,
    // and the link closed.
    void server_gone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("device hangs up") << "hang up";
        QTest::newRow("connection cut") << "drop";
        QTest::newRow("server stopped") << "stop";
    }

    void server_gone()
    {
        QFETCH(QString, how);
        Rig rig(known_hosts);
        if (how == QLatin1String("hang up")) {
            SimFaults f;
            f.hang_up_after_version_ms = 300;
            rig.sim.device().set_faults(f);
        }
        QVERIFY(rig.start());
        rig.connect();
        QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
        if (how == QLatin1String("drop"))
            rig.sim.server().drop_connections();
        else if (how == QLatin1String("stop"))
            rig.sim.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.rec.errors.size(), 1, LONG_MS);
        QCOMPARE(rig.rec.errors.first(), QStringLiteral("Unexpected EOF reading from port."));
        QVERIFY(!rig.api.device_connected());
        QVERIFY(!rig.api.transport_connected());
        QTest::qWait(300);
        QCOMPARE(rig.rec.errors.size(), 1);
    }

    // A frame of length 0 ahead of every reply: the reader asks for no bytes,
    // which is no end of stream, so the link stays up and the replies arrive.
    void empty_frame_keeps_link()
    {
        Rig rig(known_hosts);
        SimFaults f;
        f.garbage = QByteArray("AL22b\0", 6);
        rig.sim.device().set_faults(f);
        QVERIFY(rig.start());
        rig.connect();
        QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
        rig.api.tx_get({API2_CURRENT_IP});
        QTRY_VERIFY_WITH_TIMEOUT(rig.rec.events.contains(rx_text(API2_CURRENT_IP, "192.168.1.10", 0)), LONG_MS);
        QVERIFY(rig.api.device_connected());
        QVERIFY(rig.rec.errors.isEmpty());
        QCOMPARE(rig.sim.server().connections(), 1);
    }

    // A close on the GUI thread while the host-key question is pending (queued or
    // on screen) returns at once and ends the attempt quietly: no error, no
    // password sent, no key stored. The link connects normally afterwards.
    void close_during_question_data()
    {
        QTest::addColumn<bool>("showing");
        QTest::newRow("question queued") << false;
        QTest::newRow("question showing") << true;
    }

    void close_during_question()
    {
        QFETCH(bool, showing);
        Rig rig(known_hosts);
        QVERIFY(rig.start());
        if (showing) {
            rig.while_asking = [&rig] { rig.api.close_connections(); };   // the user said yes after closing
            rig.connect();
            QTRY_COMPARE_WITH_TIMEOUT(rig.asked.load(), 1, LONG_MS);
        } else {
            rig.connect();
            // No events run here, so the question stays queued.
            QElapsedTimer timer;
            timer.start();
            while (rig.sim.server().connections() == 0 && timer.elapsed() < LONG_MS)
                QThread::msleep(10);
            QThread::msleep(500);
            rig.api.close_connections();
            timer.restart();
            while (rig.sim.server().open_connections() != 0 && timer.elapsed() < LONG_MS)
                QThread::msleep(10);
            QCOMPARE(rig.sim.server().open_connections(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.server().open_connections(), 0, LONG_MS);
        QTest::qWait(300);
        QCOMPARE(rig.asked.load(), showing ? 1 : 0);
        QVERIFY(rig.rec.events.isEmpty());
        QCOMPARE(rig.sim.server().auth_requests(), 0);
        QVERIFY(!QFile::exists(known_hosts));
        QVERIFY(!rig.api.device_connected());

        rig.while_asking = {};
        rig.connect();
        QTRY_VERIFY_WITH_TIMEOUT(rig.got_version(), LONG_MS);
        QVERIFY(rig.rec.errors.isEmpty());
    }

    // The device's error-stream text is printed on standard output; passwords
    // never reach standard output or standard error, on success or refusal.
    void stderr_printed_secrets_not()
    {
        const QString capture = tmp.filePath(QStringLiteral("captured.txt"));
        const QByteArray wrong("wr0ng-but-secret");
        fflush(stdout);
        fflush(stderr);
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        FILE *cap = std::fopen(QFile::encodeName(capture).constData(), "w");
        QVERIFY(cap);
        ::dup2(fileno(cap), 1);
        ::dup2(fileno(cap), 2);
        bool printed = false, connected = false, refused = false;
        {
            Rig rig(known_hosts);
            if (rig.start()) {
                rig.connect();
                connected = QTest::qWaitFor([&] { return rig.got_version(); }, LONG_MS);
                rig.sim.send_stderr("device says hi");
                printed = QTest::qWaitFor(
                    [&] {
                        fflush(stdout);
                        return read_all(capture).contains("device says hi");
                    },
                    LONG_MS);
                rig.api.close_connections();
                rig.connect(wrong);
                refused = QTest::qWaitFor([&] { return !rig.rec.errors.isEmpty(); }, LONG_MS);
            }
        }
        fflush(stdout);
        fflush(stderr);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(saved_out);
        ::close(saved_err);
        std::fclose(cap);
        const QByteArray out = read_all(capture);
        QVERIFY(connected);
        QVERIFY2(printed, out.constData());
        QVERIFY(refused);
        QVERIFY(!out.contains(PASSWORD));
        QVERIFY(!out.contains(wrong));
        QVERIFY(!read_all(known_hosts).contains(PASSWORD));
    }

    // quorl-sim itself, as started by hand: it prints its port and the host key's
    // fingerprint (the key file's, computed here with libssh), the link connects
    // to it, and neither the password nor the private key shows up in its output.
    void quorl_sim_over_ssh()
    {
        const QString key_path = tmp.filePath(QStringLiteral("sim_host_key"));
        ssh_key key = nullptr;
        QCOMPARE(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
        QCOMPARE(ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, QFile::encodeName(key_path).constData()),
                 SSH_OK);
        unsigned char *hash = nullptr;
        size_t hlen = 0;
        QCOMPARE(ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen), 0);
        char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        const QString expected_fp = QString::fromLatin1(fp);
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
        ssh_key_free(key);

        QProcess sim;
        sim.setProgram(QStringLiteral(QUORL_SIM_PATH));
        sim.setArguments({QStringLiteral("--ssh"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--password"),
                          QString::fromUtf8(PASSWORD), QStringLiteral("--host-key"), key_path});
        // Ends with this test even if the test dies.
        sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        sim.start();
        QVERIFY(sim.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput()).count('\n') >= 2, LONG_MS);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^listening on (127\\.0\\.0\\.1:(\\d+))\\nhost key (\\S+) (\\S+)\\n"))
                .match(QString::fromLatin1(out));
        QVERIFY2(m.hasMatch(), out.constData());
        QCOMPARE(m.captured(3), QStringLiteral("ssh-ed25519"));
        QCOMPARE(m.captured(4), expected_fp);

        {
            QObject gui;
            APIMonitor api;
            LinkRecorder rec(api);
            SshConfig config;
            config.known_hosts_path = known_hosts;
            api.set_ssh_config(config);
            QString shown_fp;
            api.set_ssh_questions(std::make_shared<GuiThreadQuestions>(&gui, [&](const HostKeyInfo &i) {
                shown_fp = i.fingerprint;
                return true;
            }));
            api.start();
            api.device_connect(std::nullopt, m.captured(1), QString::fromUtf8(PASSWORD));
            QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(rx_text(150, VERSION_TEXT, 0)), LONG_MS);
            QCOMPARE(shown_fp, expected_fp);
            QVERIFY(rec.errors.isEmpty());
            api.close_connections();
        }

        sim.terminate();
        QVERIFY(sim.waitForFinished(LONG_MS));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        out += sim.readAllStandardOutput() + sim.readAllStandardError();
        QVERIFY(!out.contains(PASSWORD));
        const QList<QByteArray> key_lines = read_all(key_path).split('\n');
        for (const QByteArray &line : key_lines) {
            if (line.size() > 20 && !line.startsWith("-----"))
                QVERIFY(!out.contains(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestSshLink)
#include "tst_ssh_link.moc"
