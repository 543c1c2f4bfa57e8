// The SSH transport's host keys against the test server: the key asked for,
// stored and used again, the known-hosts file replaced whole, a stored key
// that differs refused before the password goes out, and the question put on
// the GUI thread, cancelled with the attempt, or with no window left to ask in.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ssh_device_fixture.h"

namespace {

// A generated public key in known_hosts form ("type base64").
QByteArray other_key(ssh_keytypes_e type)
{
    ssh_key key = nullptr;
    if (ssh_pki_generate(type, type == SSH_KEYTYPE_ECDSA_P256 ? 256 : 0, &key) != SSH_OK)
        return {};
    char *b64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &b64);
    const QByteArray line = QByteArray(ssh_key_type_to_char(ssh_key_type(key))) + ' ' + b64;
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return line;
}

} // namespace

class TestSshHostKey : public QObject, private SshTestBed {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void init() { reset_config(); }

    // The whole road: key asked and stored, login, "api", version reply; the
    // second time the stored key is used and nothing is asked.
    void connect_and_remember()
    {
        Device dev;
        QVERIFY(dev.server->start());

        ScriptedQuestions q(true);
        VersionConfirm confirm;
        SshConnectResult r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Connected);
        QCOMPARE(confirm.reply.toHex(' '),
                 MiniDevice::version_frame("2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001").toHex(' '));
        QCOMPARE(q.asked().size(), 1);
        const HostKeyInfo info = q.asked().first();
        QCOMPARE(info.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(info.port, int(dev.server->port()));
        QCOMPARE(info.key_type, dev.server->host_key_type());
        QCOMPARE(info.fingerprint, dev.server->host_key_fingerprint());
        QVERIFY(info.fingerprint.startsWith(QLatin1String("SHA256:")));

        // The device saw the version GET, byte for byte, as the first frame.
        QTRY_VERIFY(!dev.control->frames().isEmpty());
        QCOMPARE(dev.control->frames().first().toHex(' '), QByteArray("41 4c 32 32 62 04 0b 02 80 96"));

        const QByteArray entry = QStringLiteral("[127.0.0.1]:%1 ").arg(dev.server->port()).toLatin1()
            + dev.server->host_key_type().toLatin1() + ' ' + dev.server->host_public_key() + '\n';
        QCOMPARE(read_all(known_hosts()), entry);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(known_hosts()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        confirm.transport->close();

        ScriptedQuestions q2(false);
        VersionConfirm confirm2;
        r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q2, config, confirm2.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Connected);
        QVERIFY(q2.asked().isEmpty());
        QCOMPARE(read_all(known_hosts()), entry);
        QCOMPARE(dev.server->exec_requests(), 2);
    }

    // A new key is added by replacing the file with old contents plus the new
    // line, never by writing into the old file: a hard link to the old file
    // keeps exactly what it had. The format and the owner-only mode stay.
    void known_hosts_replaced_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("ends in newline") << QByteArray("127.0.0.1 ") + other_key(SSH_KEYTYPE_ED25519) + '\n';
        QTest::newRow("no final newline") << QByteArray("127.0.0.1 ") + other_key(SSH_KEYTYPE_ED25519);
    }

    void known_hosts_replaced()
    {
        QFETCH(QByteArray, before);
        Device dev;
        QVERIFY(dev.server->start());
        const QString old_link = known_hosts() + QStringLiteral(".old");
        QFile::remove(old_link);
        if (!before.isEmpty()) {
            QDir().mkpath(QFileInfo(known_hosts()).absolutePath());
            QFile f(known_hosts());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
            f.close();
            QCOMPARE(::link(QFile::encodeName(known_hosts()).constData(), QFile::encodeName(old_link).constData()), 0);
        }
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        QCOMPARE(run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn()).status,
                 SshConnectResult::Status::Connected);
        confirm.transport->close();

        const QByteArray entry = QStringLiteral("[127.0.0.1]:%1 ").arg(dev.server->port()).toLatin1()
            + dev.server->host_key_type().toLatin1() + ' ' + dev.server->host_public_key() + '\n';
        const QByteArray old_lines = before.isEmpty() || before.endsWith('\n') ? before : before + '\n';
        QCOMPARE(read_all(known_hosts()), old_lines + entry);
        if (!before.isEmpty())
            QCOMPARE(read_all(old_link), before);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(known_hosts()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // What is stored for host and port decides; a key that differs from the stored
    // one is refused before the password goes out.
    void host_key_check_data()
    {
        QTest::addColumn<QString>("stored");   // none, same, other ed25519, other ecdsa
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("error");     // start of the text after the prefix
        QTest::newRow("unknown, accepted") << "none" << true << true << 1 << "";
        QTest::newRow("unknown, refused") << "none" << false << false << 1 << "The host key of 127.0.0.1:%1 was not accepted";
        QTest::newRow("stored, same") << "same" << false << true << 0 << "";
        QTest::newRow("stored, changed") << "other ed25519" << true << false << 0
                                         << "The host key of 127.0.0.1:%1 does not match the key stored for it";
        QTest::newRow("stored, other type") << "other ecdsa" << true << false << 0
                                            << "The host key of 127.0.0.1:%1 does not match the key stored for it";
        QTest::newRow("stored for port 22 only") << "port 22" << true << true << 1 << "";
    }

    void host_key_check()
    {
        QFETCH(QString, stored);
        QFETCH(bool, answer);
        QFETCH(bool, connected);
        QFETCH(int, asked);
        QFETCH(QString, error);

        Device dev;
        QVERIFY(dev.server->start());
        const QByteArray host = QStringLiteral("[127.0.0.1]:%1 ").arg(dev.server->port()).toLatin1();
        QByteArray before;
        if (stored == QLatin1String("same"))
            before = host + dev.server->host_key_type().toLatin1() + ' ' + dev.server->host_public_key() + '\n';
        else if (stored == QLatin1String("other ed25519"))
            before = host + other_key(SSH_KEYTYPE_ED25519) + '\n';
        else if (stored == QLatin1String("other ecdsa"))
            before = host + other_key(SSH_KEYTYPE_ECDSA_P256) + '\n';
        else if (stored == QLatin1String("port 22"))
            before = "127.0.0.1 " + other_key(SSH_KEYTYPE_ED25519) + '\n';
        if (!before.isEmpty()) {
            QDir().mkpath(QFileInfo(known_hosts()).absolutePath());
            QFile f(known_hosts());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }

        ScriptedQuestions q(answer);
        VersionConfirm confirm;
        const SshConnectResult r =
            run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn());
        QCOMPARE(q.asked().size(), asked);
        if (connected) {
            QCOMPARE(r.status, SshConnectResult::Status::Connected);
            QVERIFY(!confirm.reply.isEmpty());
            if (asked)
                QVERIFY(read_all(known_hosts()).endsWith(host + dev.server->host_key_type().toLatin1() + ' '
                                                         + dev.server->host_public_key() + '\n'));
            QCOMPARE(dev.server->password_attempts(), 1);
        } else {
            QCOMPARE(r.status, SshConnectResult::Status::Failed);
            const QString prefix = "Error connecting to device: " + error.arg(dev.server->port());
            QVERIFY2(r.error.startsWith(prefix), qPrintable(r.error));
            // Nothing of the user's went out, and the store is as it was.
            QCOMPARE(dev.server->auth_requests(), 0);
            QCOMPARE(read_all(known_hosts()), before);
        }
    }

    // The question runs on the GUI thread while the connect thread waits.
    void question_on_gui_thread()
    {
        Device dev;
        QVERIFY(dev.server->start());
        QObject gui_context;
        std::atomic<bool> on_gui{false};
        std::atomic<int> shown{0};
        GuiThreadQuestions q(&gui_context, [&](const HostKeyInfo &info) {
            on_gui = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++shown;
            return info.port == dev.server->port();
        });
        VersionConfirm confirm;
        SshConnectResult r;
        std::atomic<bool> finished{false};
        std::jthread connect_thread([&] {
            r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn());
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        connect_thread.join();
        QCOMPARE(r.status, SshConnectResult::Status::Connected);
        QCOMPARE(shown.load(), 1);
        QVERIFY(on_gui);
    }

    // A question queued before a stop is never shown, even when the GUI thread
    // runs its events before the asking thread has woken from its wait.
    void stopped_question_is_never_shown()
    {
        QObject gui_context;
        int shown = 0;
        GuiThreadQuestions q(&gui_context, [&](const HostKeyInfo &) {
            ++shown;
            return true;
        });
        for (int i = 0; i < 200; ++i) {
            std::stop_source stop;
            std::atomic<bool> asking{false};
            std::jthread asker([&] {
                asking = true;
                q.ask_unknown_host_key(HostKeyInfo{}, stop.get_token());
            });
            while (!asking)
                QThread::yieldCurrentThread();
            QThread::usleep(200); // the question is queued by now, as a rule
            stop.request_stop();
            QCoreApplication::processEvents();
            asker.join();
            QCoreApplication::processEvents();
        }
        QCOMPARE(shown, 0);
    }

    // A close while the question is pending ends the attempt quietly, whether the
    // question was still queued or already showing; nothing is stored or sent.
    void question_cancelled_data()
    {
        QTest::addColumn<bool>("while_showing");
        QTest::newRow("still queued") << false;
        QTest::newRow("showing") << true;
    }

    void question_cancelled()
    {
        QFETCH(bool, while_showing);
        Device dev;
        QVERIFY(dev.server->start());
        QObject gui_context;
        std::stop_source stop;
        std::atomic<int> shown{0};
        GuiThreadQuestions q(&gui_context, [&](const HostKeyInfo &) {
            ++shown;
            stop.request_stop();   // the link closed while the box was up ...
            return true;           // ... and then the user said yes
        });
        VersionConfirm confirm;
        SshConnectResult r;
        std::atomic<bool> finished{false};
        std::jthread connect_thread([&] {
            r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn(),
                               stop.get_token());
            finished = true;
        });
        if (!while_showing) {
            // The GUI thread does not run events until the question is queued.
            QElapsedTimer timer;
            timer.start();
            while (dev.server->connections() == 0 && timer.elapsed() < 20000)
                QThread::msleep(10);
            QThread::msleep(500);
            stop.request_stop();
            // The attempt ends without the GUI thread running its events.
            timer.restart();
            while (!finished && timer.elapsed() < 20000)
                QThread::msleep(10);
            QVERIFY(finished);
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        connect_thread.join();
        QCoreApplication::processEvents();
        QCOMPARE(r.status, SshConnectResult::Status::Cancelled);
        QCOMPARE(r.error, QString());
        QCOMPARE(shown.load(), while_showing ? 1 : 0);
        QCOMPARE(dev.server->auth_requests(), 0);
        QVERIFY(!QFile::exists(known_hosts()));
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // A GUI object gone before the question ran counts as a refusal.
    void question_context_gone()
    {
        auto gui_context = std::make_unique<QObject>();
        std::atomic<int> shown{0};
        GuiThreadQuestions q(gui_context.get(), [&](const HostKeyInfo &) {
            ++shown;
            return true;
        });
        std::atomic<int> answer{-1};
        std::jthread asker([&] {
            HostKeyInfo info;
            answer = q.ask_unknown_host_key(info, {}) ? 1 : 0;
        });
        QThread::msleep(200);
        gui_context.reset();
        asker.join();
        QCOMPARE(answer.load(), 0);
        QCOMPARE(shown.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSshHostKey)
#include "tst_ssh_host_key.moc"
