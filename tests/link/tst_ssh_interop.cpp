// The SSH link against OpenSSH as an independent reference: fingerprints as
// ssh-keygen computes them, a known-hosts file that OpenSSH reads, the OpenSSH
// client against the test server, and the link against an OpenSSH sshd.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh_mini_device.h"
#include "ssh_server.h"
#include "ssh_test_support.h"

namespace {

const QByteArray PASSWORD("interop pw 42");

QString tool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

// Runs a program to its end; returns its standard output (with its error output
// when merged), or a null array on failure.
QByteArray run(const QString &program, const QStringList &args, int *exit_code = nullptr, bool merged = false)
{
    QProcess p;
    if (merged)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    if (exit_code)
        *exit_code = p.exitCode();
    return p.readAllStandardOutput();
}

bool port_open(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestSshInterop : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString keygen;

    // The fingerprint and key type ssh-keygen gives for a public key file.
    QPair<QString, QString> keygen_fingerprint(const QString &pub)
    {
        // "256 SHA256:... comment (ED25519)"
        const QList<QByteArray> f = run(keygen, {"-l", "-E", "sha256", "-f", pub}).trimmed().split(' ');
        if (f.size() < 3)
            return {};
        return {QString::fromLatin1(f[1]), QString::fromLatin1(f.last())};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        keygen = tool(QStringLiteral("ssh-keygen"));
        if (keygen.isEmpty())
            QSKIP("ssh-keygen (OpenSSH client tools) is not installed");
    }

    // The fingerprint the user is asked about is the one OpenSSH computes for
    // the device's key, for each kind of host key.
    void fingerprint_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key_type");
        QTest::addColumn<QString>("kind");
        QTest::newRow("ed25519") << "ed25519" << "ssh-ed25519" << "(ED25519)";
        QTest::newRow("ecdsa") << "ecdsa" << "ecdsa-sha2-nistp256" << "(ECDSA)";
        QTest::newRow("rsa") << "rsa" << "ssh-rsa" << "(RSA)";
    }

    void fingerprint()
    {
        QFETCH(QString, type);
        QFETCH(QString, key_type);
        QFETCH(QString, kind);
        const QString key = tmp.filePath("host_" + type);
        QFile::remove(key);
        QFile::remove(key + ".pub");
        int code = -1;
        run(keygen, {"-q", "-t", type, "-N", "", "-f", key}, &code);
        QCOMPARE(code, 0);
        const auto [expected, expected_kind] = keygen_fingerprint(key + ".pub");
        QCOMPARE(expected_kind, kind);

        auto control = std::make_shared<MiniDevice::Control>();
        SshServerOptions o;
        o.password = PASSWORD;
        o.host_key_path = key;
        SshServer server(o, MiniDevice::factory(control));
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));

        SshConfig config;
        config.known_hosts_path = tmp.filePath("kh_" + type);
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        const SshConnectResult r = run_connect_ip(QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                                  QString::fromUtf8(PASSWORD), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Connected);
        QCOMPARE(q.asked().size(), 1);
        QCOMPARE(q.asked().first().fingerprint, expected);
        QCOMPARE(q.asked().first().key_type, key_type);
    }

    // The known-hosts file the link writes is one OpenSSH reads: ssh-keygen finds
    // the entry under "[127.0.0.1]:port", and the OpenSSH client, trusting only
    // that file, logs in to the test server and gets the version reply.
    void openssh_reads_our_store()
    {
        const QString ssh = tool(QStringLiteral("ssh"));
        if (ssh.isEmpty())
            QSKIP("the OpenSSH client is not installed");
        auto control = std::make_shared<MiniDevice::Control>();
        SshServerOptions o;
        o.password = PASSWORD;
        SshServer server(o, MiniDevice::factory(control));
        QVERIFY(server.start());
        const QString port = QString::number(server.port());

        SshConfig config;
        config.known_hosts_path = tmp.filePath(QStringLiteral("kh_openssh"));
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        QCOMPARE(run_connect_ip("127.0.0.1:" + port, QString::fromUtf8(PASSWORD), q, config, confirm.fn()).status,
                 SshConnectResult::Status::Connected);
        confirm.transport->close();

        int code = -1;
        const QByteArray found = run(keygen, {"-F", "[127.0.0.1]:" + port, "-f", config.known_hosts_path}, &code);
        QCOMPARE(code, 0);
        QVERIFY2(found.contains(server.host_public_key()), found.constData());

        const QString askpass = tmp.filePath(QStringLiteral("askpass.sh"));
        {
            QFile f(askpass);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nprintf '%s\\n' '" + PASSWORD + "'\n");
        }
        QFile::setPermissions(askpass, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        p.setProcessEnvironment(env);
        p.start(ssh, {"-F", "none", "-T", "-p", port,
                      "-o", "StrictHostKeyChecking=yes",
                      "-o", "UserKnownHostsFile=" + config.known_hosts_path,
                      "-o", "GlobalKnownHostsFile=none",
                      "-o", "PubkeyAuthentication=no",
                      "-o", "PreferredAuthentications=password",
                      "-o", "NumberOfPasswordPrompts=1",
                      "-o", "ConnectTimeout=20",
                      "api@127.0.0.1", "api"});
        QVERIFY(p.waitForStarted(20000));
        p.write(get_version_frame());
        const QByteArray expected = MiniDevice::version_frame(
            "2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001");
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains(expected) && timer.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        p.closeWriteChannel();
        if (!p.waitForFinished(20000))
            p.kill();
        p.waitForFinished();
        out += p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(out.contains(expected), err.constData());
        QVERIFY2(p.exitCode() == 0, err.constData());
        QCOMPARE(control->frames().first().toHex(' '), get_version_frame().toHex(' '));
    }

    // Against an OpenSSH sshd of our own (own configuration and host key, on a
    // loopback port). The host key is asked about once, with OpenSSH's
    // fingerprint, and remembered; the login fails as there is no account "api".
    // As root (CI) it always runs: scripts/install-deps installs sshd, and the
    // privilege-separation directory it asks for is made here. Otherwise it is
    // skipped only when sshd cannot run for this user.
    void against_sshd()
    {
        const bool root = ::geteuid() == 0;
        const auto cannot = [root](const QString &why) {
            if (root)
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        };
        const QString sshd = tool(QStringLiteral("sshd"));
        if (sshd.isEmpty())
            return cannot(QStringLiteral("OpenSSH sshd is not installed (scripts/install-deps installs openssh-server)"));
        if (root && !::getpwnam("sshd"))
            QFAIL("sshd started as root needs its privilege-separation user \"sshd\", which is not there");

        const QString dir = tmp.filePath(QStringLiteral("sshd"));
        QDir().mkpath(dir);
        const QString key = dir + "/host_ed25519";
        int code = -1;
        run(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", key}, &code);
        QCOMPARE(code, 0);
        const int port = free_port();
        const QString cfg = dir + "/sshd_config";
        {
            QFile f(cfg);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile none\n"
                                   "AuthorizedKeysFile none\nPubkeyAuthentication no\n"
                                   "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                   "UsePAM no\nStrictModes no\nForceCommand cat\nLogLevel FATAL\n")
                        .arg(port)
                        .arg(key)
                        .toUtf8());
        }
        // sshd's own check names what it misses, e.g. its privilege-separation
        // directory, which the system service makes at boot and which is absent
        // where that service never ran.
        QByteArray check = run(sshd, {"-t", "-f", cfg}, &code, true);
        static const QByteArray missing_dir("Missing privilege separation directory: ");
        if (code != 0 && check.contains(missing_dir)) {
            const qsizetype at = check.indexOf(missing_dir) + missing_dir.size();
            const QString privsep = QString::fromLocal8Bit(check.mid(at, check.indexOf('\n', at) - at).trimmed());
            if (!root)
                QSKIP(qPrintable(QStringLiteral("sshd needs its privilege-separation directory %1, "
                                                "which only root can create").arg(privsep)));
            // sshd wants it owned by root and writable by nobody else.
            QVERIFY2(QDir().mkpath(privsep), qPrintable(privsep));
            QFile::setPermissions(privsep, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther);
            check = run(sshd, {"-t", "-f", cfg}, &code, true);
        }
        if (code != 0)
            return cannot(QStringLiteral("sshd refuses to run here: %1").arg(QString::fromLocal8Bit(check.trimmed())));

        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(sshd, {"-D", "-e", "-f", cfg});
        QVERIFY(server.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(port_open(port) || server.state() != QProcess::Running, 20000);
        if (server.state() != QProcess::Running)
            return cannot(QStringLiteral("sshd did not start here"));

        const auto [expected, kind] = keygen_fingerprint(key + ".pub");
        SshConfig config;
        config.known_hosts_path = dir + "/known_hosts";
        const QString ip = QStringLiteral("127.0.0.1:%1").arg(port);
        for (int round = 0; round < 2; ++round) {
            ScriptedQuestions q(true);
            VersionConfirm confirm;
            const SshConnectResult r = run_connect_ip(ip, QStringLiteral("not the password"), q, config, confirm.fn());
            QCOMPARE(r.status, SshConnectResult::Status::Failed);
            QVERIFY2(r.error.startsWith(QLatin1String("Error connecting to device: Access denied")),
                     qPrintable(r.error));
            QCOMPARE(q.asked().size(), round == 0 ? 1 : 0);
            if (round == 0) {
                QCOMPARE(q.asked().first().fingerprint, expected);
                QCOMPARE(q.asked().first().key_type, QStringLiteral("ssh-ed25519"));
            }
        }
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(TestSshInterop)
#include "tst_ssh_interop.moc"
