// The device link over SSH against the test server: address parsing, the
// connection procedure and its error texts, the host-key store and question,
// and the open stream's reads, writes and close.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ssh_mini_device.h"
#include "ssh_server.h"
#include "ssh_test_support.h"

using Status = Transport::ReadResult::Status;
Q_DECLARE_METATYPE(Status)

namespace {

// secrets_not_printed() searches the captured output for this text, so it should stay something
// that would not turn up there by chance.
const QByteArray PASSWORD("correct horse 7");

// The test server with the small device behind it.
struct Device {
    // Shared with the factory that makes the devices, so a test can set the behaviour before the
    // server starts and look at the received frames afterwards. The server is declared after it
    // and is therefore destroyed first.
    std::shared_ptr<MiniDevice::Control> control = std::make_shared<MiniDevice::Control>();
    std::unique_ptr<SshServer> server;

    explicit Device(const QString &host_key_path = {})
    {
        SshServerOptions o;
        o.password = PASSWORD;
        o.host_key_path = host_key_path;
        server = std::make_unique<SshServer>(o, MiniDevice::factory(control));
    }
    // The port is asked for at each call and not kept. The tests start the server before they use
    // the address.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server->port()); }
};

// A generated public key in known_hosts form ("type base64").
QByteArray other_key(ssh_keytypes_e type)
{
    ssh_key key = nullptr;
    // An Ed25519 key has one fixed size, so 0 is passed for it; the P-256 key is asked for with
    // 256 bits.
    if (ssh_pki_generate(type, type == SSH_KEYTYPE_ECDSA_P256 ? 256 : 0, &key) != SSH_OK)
        return {};
    char *b64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &b64);
    const QByteArray line = QByteArray(ssh_key_type_to_char(ssh_key_type(key))) + ' ' + b64;
    // libssh allocated both objects, so its own functions free them. The text was copied into line
    // before that.
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return line;
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty. Tests that expect an untouched store count on this when there
    // was no file to begin with.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A loopback port with nothing listening on it.
int closed_port()
{
    // The address is zeroed, so the bind asks for port 0 and the kernel picks a free port, which
    // getsockname then tells. The socket is closed again without having listened, so a connection
    // to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A name lookup that hangs until opened (or for 5 s at most), then fails.
struct HangingLookup {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Tells the test that the lookup has begun. It is atomic because the lookup need not run on
    // the thread that polls it.
    std::atomic<bool> entered{false};
    void release()
    {
        // The flag changes under the lock the waiting lookup uses, so the change cannot fall
        // between its check and its sleep and be missed.
        std::lock_guard g(mu);
        open = true;
        cv.notify_all();
    }
    static NameResolver resolver(const std::shared_ptr<HangingLookup> &h)
    {
        // The function holds a shared pointer of its own. A lookup that the attempt has given up
        // on may still be waiting when the test returns, and its lock must exist until then.
        return [h](const char *, const char *, const addrinfo *, addrinfo **) {
            h->entered = true;
            std::unique_lock lk(h->mu);
            h->cv.wait_for(lk, std::chrono::seconds(5), [&] { return h->open; });
            // Reports a failure without having set the result list, so there are no addresses to
            // use.
            return EAI_AGAIN;
        };
    }
};

} // namespace

class TestSsh : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Filled anew by init() before each test and each data row, so a test may change the time-outs
    // or the resolver without putting them back.
    SshConfig config;

    QString known_hosts() const { return config.known_hosts_path; }

    // An open stream to dev after an accepted, remembered host key.
    std::shared_ptr<SshTransport> open_stream(Device &dev, const SshConfig &cfg)
    {
        ScriptedQuestions yes(true);
        // The question object accepts the key and lives only for this call. The stream that comes
        // back needs no further answer.
        return SshTransport::open(parse_ssh_address(dev.address()), QString::fromUtf8(PASSWORD), yes, cfg);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void init()
    {
        config = SshConfig();
        // The directory bears the name of the test and is not created here. Tests that write a
        // store of their own make it first; the others leave that to the code under test.
        config.known_hosts_path = tmp.filePath(QStringLiteral("%1/known_hosts").arg(QTest::currentTestFunction()));
        // The rows of one test share this path, so a key stored by the row before would otherwise
        // still be known.
        QFile::remove(config.known_hosts_path);
        config.timings.channel_ms = 2000;
    }

    void parse_address_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        QTest::newRow("default port") << "192.168.1.20" << "192.168.1.20" << 4422 << "";
        QTest::newRow("port 22") << "192.168.1.20:22" << "192.168.1.20" << 22 << "";
        QTest::newRow("host name") << "quorl.example.net:4423" << "quorl.example.net" << 4423 << "";
        // Blanks around the number and a plus sign are accepted, and the port comes out as 22.
        QTest::newRow("blanks and sign") << "h: +22 " << "h" << 22 << "";
        QTest::newRow("leading zeros") << "h:0022" << "h" << 22 << "";
        // The parser lets 0 through. The attempt itself fails later, as the "port 0" row of
        // connect_failures_data() shows.
        QTest::newRow("port 0 passes") << "h:0" << "h" << 0 << "";
        QTest::newRow("largest") << "h:65535" << "h" << 65535 << "";
        // A colon with nothing behind it is an error; the default of 4422 applies only where there
        // is no colon.
        QTest::newRow("empty port") << "192.168.1.20:" << "" << 0 << "'' is not a valid port";
        QTest::newRow("too large") << "192.168.1.20:70000" << "" << 0 << "'70000' is not a valid port";
        QTest::newRow("negative") << "192.168.1.20:-1" << "" << 0 << "'-1' is not a valid port";
        QTest::newRow("one above") << "h:65536" << "" << 0 << "'65536' is not a valid port";
        // Text that is a number is shown in its parsed form, so blank, sign and leading zeros are
        // gone. Text that is no number is quoted as given, blanks included, as in the " x " row.
        QTest::newRow("shown as number") << "h: +0070000" << "" << 0 << "'70000' is not a valid port";
        // The text is split at the first colon, so the host is "a" and the port text "b:c". For
        // the same reason "::1" has an empty host and the port text ":1".
        QTest::newRow("two colons") << "a:b:c" << "" << 0 << "'b:c' is not a valid port";
        QTest::newRow("not a number") << "h:22x" << "" << 0 << "'22x' is not a valid port";
        QTest::newRow("blank kept in text") << "h: x " << "" << 0 << "' x ' is not a valid port";
        QTest::newRow("ipv6 cannot be given") << "::1" << "" << 0 << "':1' is not a valid port";
    }

    void parse_address()
    {
        QFETCH(QString, ip);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, error);
        try {
            const SshAddress a = parse_ssh_address(ip);
            // Reached only when nothing was thrown, so it fails the rows that expect an error. An
            // exception in a row without one fails in the handler, where its text is compared with
            // the empty string.
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(a.host, host);
            QCOMPARE(a.port, port);
        } catch (const LinkError &e) {
            QCOMPARE(e.text(), error);
        }
    }

    // Failures before any SSH: the texts the user sees.
    void connect_failures_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("error");
        // The system's own wording is used, since it can differ between machines and languages.
        const QString refused = QString::fromLocal8Bit(strerror(ECONNREFUSED));
        QTest::newRow("empty port") << "127.0.0.1:" << "Error connecting to device: '' is not a valid port";
        QTest::newRow("too large") << "127.0.0.1:70000"
                                   << "Error connecting to device: '70000' is not a valid port";
        QTest::newRow("negative") << "127.0.0.1:-1" << "Error connecting to device: '-1' is not a valid port";
        QTest::newRow("port 0") << "127.0.0.1:0" << "Error connecting to device: " + refused;
        QTest::newRow("nothing listening") << QStringLiteral("127.0.0.1:%1").arg(closed_port())
                                           << "Error connecting to device: " + refused;
    }

    void connect_failures()
    {
        QFETCH(QString, ip);
        QFETCH(QString, error);
        ScriptedQuestions q;
        VersionConfirm confirm;
        const SshConnectResult r = run_connect_ip(ip, QStringLiteral("pw"), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        QCOMPARE(r.error, error);
        // These attempts end before a host key is seen, so there is nothing to ask the user.
        QVERIFY(q.asked().isEmpty());
    }

    // The buffer handed to an attempt is overwritten on every way out, whether
    // or not the password was sent.
    void password_wiped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("password");
        QTest::newRow("not a valid port") << "bad port" << QString::fromUtf8(PASSWORD);
        QTest::newRow("nothing listening") << "closed" << QString::fromUtf8(PASSWORD);
        QTest::newRow("wrong password") << "device" << QStringLiteral("not it");
        QTest::newRow("connected") << "device" << QString::fromUtf8(PASSWORD);
    }

    void password_wiped()
    {
        QFETCH(QString, how);
        QFETCH(QString, password);
        Device dev;
        QVERIFY(dev.server->start());
        const QString ip = how == QLatin1String("bad port") ? QStringLiteral("127.0.0.1:x")
            : how == QLatin1String("closed")                ? QStringLiteral("127.0.0.1:%1").arg(closed_port())
                                                             : dev.address();
        // Static, so the observer can reach both without capturing anything. Static objects
        // outlive a row, which is why the list is cleared before each run.
        static std::mutex mu;
        static QList<const QChar *> wiped;
        {
            std::lock_guard g(mu);
            wiped.clear();
        }
        set_wipe_observer([](const QChar *data, qsizetype size) {
            // A buffer is noted only if it is all zero characters when the observer is called, so
            // a report made before the overwriting would not count.
            if (std::all_of(data, data + size, [](QChar c) { return c.isNull(); })) {
                std::lock_guard g(mu);
                wiped.append(data);
            }
        });
        // A plain copy of a QString shares its buffer with the original. Building it from the
        // characters gives it one of its own, whose address can be followed through the call.
        QString pw(password.constData(), password.size());   // a buffer of its own
        const QChar *buffer = pw.constData();
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        // Moving hands over the buffer itself, so the address taken above is the one that has to
        // be wiped. A copy made on the way in would be wiped at some other address.
        run_connect_ip(ip, std::move(pw), q, config, confirm.fn());
        set_wipe_observer(nullptr);
        // Set only if the attempt got far enough to have a stream; three of the four rows fail
        // before that.
        if (confirm.transport)
            confirm.transport->close();
        std::lock_guard g(mu);
        // Only addresses are compared. The buffer may have been freed by now and must not be read.
        QVERIFY(wiped.contains(buffer));
    }

    // A peer that never completes the TCP handshake: the connect time-out ends it.
    void tcp_connect_timeout()
    {
        // A listener whose accept queue is full drops further handshakes.
        const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        QCOMPARE(::listen(lfd, 0), 0);
        socklen_t len = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold the
            // test up here.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
        // Gives the kernel time to finish the handshakes that still fit, so that the attempt below
        // finds the queue full.
        QTest::qWait(200);

        config.timings.tcp_connect_ms = 300;
        ScriptedQuestions q;
        VersionConfirm confirm;
        const SshConnectResult r = run_connect_ip(QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port)),
                                                  QStringLiteral("pw"), q, config, confirm.fn());
        for (int fd : fillers)
            ::close(fd);
        ::close(lfd);
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        QCOMPARE(r.error, "Error connecting to device: " + QString::fromLocal8Bit(strerror(ETIMEDOUT)));
    }

    // A peer that takes the connection but never speaks SSH: the negotiation
    // time-out ends the attempt, and so does a stop request, at once.
    void silent_peer_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("negotiation time-out") << false;
        QTest::newRow("stopped") << true;
    }

    void silent_peer()
    {
        QFETCH(bool, stop);
        const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        QCOMPARE(::listen(lfd, 8), 0);   // the kernel completes the handshake; nobody answers
        socklen_t len = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);

        // With a stop, the negotiation time-out is 120 s, twice as long as the 60 s the test
        // waits. An attempt that ends in time can then only have ended because of the stop.
        config.timings.negotiation_ms = stop ? 120000 : 500;
        std::stop_source source;
        ScriptedQuestions q;
        VersionConfirm confirm;
        SshConnectResult r;
        std::atomic<bool> finished{false};
        std::jthread attempt([&] {
            r = run_connect_ip(QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port)), QStringLiteral("pw"), q,
                               config, confirm.fn(), source.get_token());
            // Set after r is written. r is an ordinary object, so it is read only after the join
            // below.
            finished = true;
        });
        if (stop) {
            // Time for the attempt to connect and begin waiting for the peer's first bytes, so the
            // stop meets it there.
            QTest::qWait(300);
            QVERIFY(!finished);
            source.request_stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 60000);
        attempt.join();
        ::close(lfd);
        if (stop) {
            QCOMPARE(r.status, SshConnectResult::Status::Cancelled);
        } else {
            QCOMPARE(r.status, SshConnectResult::Status::Failed);
            QCOMPARE(r.error, QStringLiteral("Error connecting to device: Timeout connecting to 127.0.0.1"));
        }
    }

    // A host name lookup that never answers: its own time-out ends the attempt
    // with a text saying so, and a stop ends it at once.
    void hanging_lookup_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("lookup time-out") << false;
        QTest::newRow("stopped") << true;
    }

    void hanging_lookup()
    {
        QFETCH(bool, stop);
        const auto lookup = std::make_shared<HangingLookup>();
        config.resolver = HangingLookup::resolver(lookup);
        // With a stop, the lookup time-out is longer than the whole wait below, so it cannot be
        // what ends the attempt.
        config.timings.name_lookup_ms = stop ? 120000 : 300;
        std::stop_source source;
        ScriptedQuestions q;
        VersionConfirm confirm;
        SshConnectResult r;
        std::atomic<bool> finished{false};
        QElapsedTimer timer;
        timer.start();
        std::jthread attempt([&] {
            r = run_connect_ip(QStringLiteral("quorl.invalid"), QStringLiteral("pw"), q, config, confirm.fn(),
                               source.get_token());
            finished = true;
        });
        if (stop) {
            // Stopping before the lookup has begun would end the attempt at some earlier place and
            // prove nothing about a hanging lookup.
            QTRY_VERIFY(lookup->entered.load());
            QTest::qWait(100);
            QVERIFY(!finished);
            // For a stopped attempt the time counts from the stop, not from the start of the
            // attempt.
            timer.restart();
            source.request_stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 60000);
        const qint64 took = timer.elapsed();
        // The lookup is let go only after the time is taken, so the attempt has ended while the
        // lookup was still hanging.
        lookup->release();
        attempt.join();
        // The limits are 1000 ms after a stop and 1300 ms for the time-out. Both lie well under
        // the 5 s the lookup may hang, so an attempt that waited for it would fail here.
        QVERIFY2(took < (stop ? 0 : config.timings.name_lookup_ms) + 1000, QByteArray::number(took));
        if (stop) {
            QCOMPARE(r.status, SshConnectResult::Status::Cancelled);
        } else {
            QCOMPARE(r.status, SshConnectResult::Status::Failed);
            QCOMPARE(r.error, QStringLiteral("Error connecting to device: Timed out looking up the host name quorl.invalid"));
        }
    }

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
        // The question must carry what the user needs to compare: the address, the key type and
        // the fingerprint of the key the server really presented.
        const HostKeyInfo info = q.asked().first();
        QCOMPARE(info.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(info.port, int(dev.server->port()));
        QCOMPARE(info.key_type, dev.server->host_key_type());
        QCOMPARE(info.fingerprint, dev.server->host_key_fingerprint());
        QVERIFY(info.fingerprint.startsWith(QLatin1String("SHA256:")));

        // The device saw the version GET, byte for byte, as the first frame.
        QTRY_VERIFY(!dev.control->frames().isEmpty());
        QCOMPARE(dev.control->frames().first().toHex(' '), QByteArray("41 4c 32 32 62 04 0b 02 80 96"));

        // The known_hosts form for a port other than 22: host in brackets, colon and port, then
        // the key type and the key in base64. For port 22 the host stands alone, as in the "port
        // 22" case of host_key_check().
        const QByteArray entry = QStringLiteral("[127.0.0.1]:%1 ").arg(dev.server->port()).toLatin1()
            + dev.server->host_key_type().toLatin1() + ' ' + dev.server->host_public_key() + '\n';
        QCOMPARE(read_all(known_hosts()), entry);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(known_hosts()).constData(), &st), 0);
        // The mask leaves only the permission bits: read and write for the owner and nothing for
        // anyone else.
        QCOMPARE(st.st_mode & 0777, 0600u);
        confirm.transport->close();

        // This one would refuse. That the second attempt connects shows that the stored key
        // decided without a question.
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
        // Here the store has to get a newline before the new entry is added, or the two entries
        // would run together on one line.
        QTest::newRow("no final newline") << QByteArray("127.0.0.1 ") + other_key(SSH_KEYTYPE_ED25519);
    }

    void known_hosts_replaced()
    {
        QFETCH(QByteArray, before);
        Device dev;
        QVERIFY(dev.server->start());
        const QString old_link = known_hosts() + QStringLiteral(".old");
        // init() removes only the store itself, so the link left by the row before has to go, or
        // link() would fail because the name exists.
        QFile::remove(old_link);
        if (!before.isEmpty()) {
            QDir().mkpath(QFileInfo(known_hosts()).absolutePath());
            QFile f(known_hosts());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
            f.close();
            // Both names now lead to the same file. Writing into the store would change what the
            // link shows, while putting a new file in its place leaves the link with the old
            // contents.
            QCOMPARE(::link(QFile::encodeName(known_hosts()).constData(), QFile::encodeName(old_link).constData()), 0);
        }
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        QCOMPARE(run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn()).status,
                 SshConnectResult::Status::Connected);
        confirm.transport->close();

        const QByteArray entry = QStringLiteral("[127.0.0.1]:%1 ").arg(dev.server->port()).toLatin1()
            + dev.server->host_key_type().toLatin1() + ' ' + dev.server->host_public_key() + '\n';
        // What the file must begin with: nothing, or the old text with its last line ended. For
        // the row without a final newline that is one byte more than was written.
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
        // The %1 is filled in by the test, since the port is known only once the server runs.
        QTest::newRow("unknown, refused") << "none" << false << false << 1 << "The host key of 127.0.0.1:%1 was not accepted";
        QTest::newRow("stored, same") << "same" << false << true << 0 << "";
        // The answer would be yes, yet the question is not asked. A key that differs from the
        // stored one is refused without giving the user a choice.
        QTest::newRow("stored, changed") << "other ed25519" << true << false << 0
                                         << "The host key of 127.0.0.1:%1 does not match the key stored for it";
        QTest::newRow("stored, other type") << "other ecdsa" << true << false << 0
                                            << "The host key of 127.0.0.1:%1 does not match the key stored for it";
        // An entry with the bare host is for port 22 only. The server runs on another port, so its
        // key counts as unknown, is asked about and stored beside the old entry.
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
            // The file object lives in this block, so it is flushed and closed before the attempt
            // reads the store.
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
            // Only an accepted question adds a line, and it goes to the end, after any entry that
            // was there. In the "same" row nothing was asked and nothing is added.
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

    void wrong_password()
    {
        Device dev;
        QVERIFY(dev.server->start());
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        const SshConnectResult r = run_connect_ip(dev.address(), QStringLiteral("wrong"), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        QCOMPARE(r.error, QStringLiteral("Error connecting to device: Access denied for 'password'. "
                                         "Authentication that can continue: password"));
        // The password is tried once and not again after the refusal, and no command is started.
        QCOMPARE(dev.server->password_attempts(), 1);
        QCOMPARE(dev.server->exec_requests(), 0);
        // The server notices the closed connection a little later, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // A device that logs in but never answers: the attempt fails with the
    // time-out text and its connection is closed.
    void version_timeout()
    {
        Device dev;
        dev.control->set_answer_version(false);
        QVERIFY(dev.server->start());
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        // A short wait makes the missing reply show after 600 ms.
        confirm.wait_ms = 600;
        const SshConnectResult r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        QCOMPARE(r.error,
                 QStringLiteral("Error connecting to device: Timed out waiting for version response from device"));
        // The stream was passed to the confirmation step before the attempt failed, so the test
        // still holds it and can see that it was closed.
        QVERIFY(!confirm.transport->is_open());
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // A read waits the channel time-out for data and then says so; a frame of
    // length 0 asks for nothing, which is no end of stream, and the next frame
    // arrives whole.
    void read_timeout_and_empty_frame()
    {
        Device dev;
        QVERIFY(dev.server->start());
        config.timings.channel_ms = 300;
        auto t = open_stream(dev, config);
        QVERIFY(t->is_open());
        QTRY_VERIFY(dev.control->stream_open());

        QElapsedTimer timer;
        timer.start();
        Transport::ReadResult r = t->read(1);
        QCOMPARE(r.status, Status::Timeout);
        QVERIFY(r.data.isEmpty());
        // A little less than the 300 ms set above, to leave room for the grain of the timers.
        QVERIFY(timer.elapsed() >= 250);

        const QByteArray version = MiniDevice::version_frame("2,a,b,quorl-001-1.5.9,SN1");
        // Six bytes, the prefix and a length of 0, stand directly before a full frame. If reading
        // the empty frame took one byte too many or too few, the version frame after it would not
        // compare equal.
        QVERIFY(dev.control->send(QByteArray("AL22b", 5) + '\0' + version));
        t->set_stderr_sink([](const QString &) {});
        const QByteArray empty = read_frame(*t, 5000);
        QCOMPARE(empty.toHex(' '), QByteArray("41 4c 32 32 62 00"));
        // Asking for no bytes returns Timeout and not Eof. A caller that took an empty result for
        // the end would close a working link here.
        r = t->read(0);
        QCOMPARE(r.status, Status::Timeout);
        QVERIFY(t->is_open());
        QCOMPARE(read_frame(*t, 5000).toHex(' '), version.toHex(' '));
    }

    // The device's end of stream and a vanished connection both end the stream;
    // bytes sent before the end are read first.
    void end_of_stream_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("device closes the stream") << "close";
        QTest::newRow("connection cut") << "drop";
        QTest::newRow("server stopped") << "stop";
    }

    void end_of_stream()
    {
        QFETCH(QString, how);
        Device dev;
        QVERIFY(dev.server->start());
        auto t = open_stream(dev, config);
        QTRY_VERIFY(dev.control->stream_open());

        const QByteArray version = MiniDevice::version_frame("2,a,b,quorl-001-1.5.9,SN1");
        QVERIFY(dev.control->send(version));
        // Reading a whole frame first shows that the stream works, so the end seen below comes
        // from the action that follows.
        QCOMPARE(read_frame(*t, 5000).toHex(' '), version.toHex(' '));
        if (how == QLatin1String("close"))
            QVERIFY(dev.control->close_stream());
        else if (how == QLatin1String("drop"))
            dev.server->drop_connections();
        else
            dev.server->stop();

        // Starts with a value that cannot pass the check, so the end has to be really seen.
        Status last = Status::Data;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            last = t->read(64).status;
            // Time-outs and leftover data may come before the end is noticed. The loop goes on
            // until some other status appears, for 10 s at most.
            if (last != Status::Timeout && last != Status::Data)
                break;
        }
        QCOMPARE(last, Status::Eof);
    }

    // The error stream never mixes into the data; its text goes to the sink.
    void stderr_to_sink()
    {
        Device dev;
        QVERIFY(dev.server->start());
        auto t = open_stream(dev, config);
        std::mutex m;
        QStringList lines;
        t->set_stderr_sink([&](const QString &text) {
            std::lock_guard lk(m);
            lines.append(text);
        });
        QTRY_VERIFY(dev.control->stream_open());
        const QByteArray version = MiniDevice::version_frame("2,a,b,quorl-001-1.5.9,SN1");
        QVERIFY(dev.control->send_stderr(QStringLiteral("booting \u00fc").toUtf8()));
        // A pause, so that the two texts are likely to arrive as separate pieces.
        QTest::qWait(100);
        // The byte FF cannot occur in UTF-8. It must come out as the replacement character U+FFFD,
        // with the text around it kept.
        QVERIFY(dev.control->send_stderr(QByteArray("bad \xff utf-8")));
        QVERIFY(dev.control->send(version));
        // The error text was sent first, yet the frame must come out byte for byte with nothing of
        // it mixed in.
        QCOMPARE(read_frame(*t, 5000).toHex(' '), version.toHex(' '));
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            {
                // The lock is held for the check only. The read below may call the sink, which
                // takes the same lock, so holding it across the read would block for good.
                std::lock_guard lk(m);
                if (lines.join(QString()).contains(QLatin1String("utf-8")) || timer.elapsed() > 10000)
                    break;
            }
            t->read(1);
        }
        std::lock_guard lk(m);
        // The text may have come in several pieces, so it is joined before searching.
        const QString all = lines.join(QString());
        QVERIFY2(all.contains(QStringLiteral("booting \u00fc")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("bad \ufffd utf-8")), qPrintable(all));
    }

    // Device text printed to a terminal shows control characters as escapes, so
    // the device cannot drive the terminal; tab, newline and other text stay.
    void device_text_escaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain") << "booting \u00fc ok" << "booting \u00fc ok";
        QTest::newRow("tab and newline") << "a\tb\nc" << "a\tb\nc";
        // Each control character becomes a backslash, an x and two lower-case hex digits; the
        // printable characters between them stay. What is left shows the sequence as text instead
        // of setting a title or clearing the screen.
        QTest::newRow("escape sequence") << "\x1b]0;title\x07\x1b[2J" << "\\x1b]0;title\\x07\\x1b[2J";
        // The length of 6 is given because the text contains a NUL, which would otherwise end it
        // after the third character.
        QTest::newRow("carriage return, NUL, DEL")
            << QString::fromLatin1("a\rb\0c\x7f", 6) << "a\\x0db\\x00c\\x7f";
        // 0x9B is the single-character form of ESC followed by [, so terminals may act on it just
        // as on the longer form.
        QTest::newRow("C1 controls") << QString(QChar(0x9b)) + "2J" + QChar(0x85) << "\\x9b2J\\x85";
    }

    void device_text_escaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QCOMPARE(terminal_safe_text(text), printed);
    }

    // Writers on several threads while a reader waits: every frame reaches the
    // device whole, and a write far larger than the channel window too.
    void writes_whole()
    {
        Device dev;
        QVERIFY(dev.server->start());
        auto t = open_stream(dev, config);
        QTRY_VERIFY(dev.control->stream_open());

        std::atomic<bool> reading{true};
        std::jthread reader([&] {
            // A read returns after the channel time-out at the latest, 2 s by init(), so the loop
            // sees the cleared flag soon after.
            while (reading)
                t->read(1);
        });
        constexpr int writers = 3, per_writer = 40;
        QList<QByteArray> sent;
        std::vector<std::jthread> threads;
        std::mutex m;
        std::atomic<int> failures{0};
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < per_writer; ++i) {
                    // The letter marks the writer and the size marks the frame, from 200 bytes for
                    // the first to 473 for the last, so no two of the 120 frames are alike.
                    const QByteArray payload(200 + 7 * i, char('a' + w));
                    QByteArray frame("AL22b");
                    // The length takes two bytes with the top bit of the first set. For 473 bytes,
                    // which is 0x01D9, they are 81 D9.
                    frame.append(char(0x80 | (payload.size() >> 8))).append(char(payload.size() & 0xFF)).append(payload);
                    try {
                        t->write(frame);
                        std::lock_guard lk(m);
                        sent.append(frame);
                    } catch (const LinkError &) {
                        ++failures;
                    }
                }
            });
        }
        for (auto &th : threads)
            th.join();
        QCOMPARE(failures.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dev.control->frames().size(), writers * per_writer, 10000);
        QList<QByteArray> got = dev.control->frames();
        // The order in which frames of different threads arrive is not fixed, so both lists are
        // sorted before they are compared.
        std::sort(got.begin(), got.end());
        std::sort(sent.begin(), sent.end());
        QVERIFY(got == sent);

        const qint64 before = dev.control->bytes_received();
        // These bytes are no frames, so the check is on the number received. They go last, after
        // the frames have been compared.
        const QByteArray big(3 * 1024 * 1024, 'z');
        t->write(big);
        QTRY_COMPARE_WITH_TIMEOUT(dev.control->bytes_received(), before + big.size(), 20000);
        // The flag has to be cleared before the join, or the reader would go on for ever.
        reading = false;
        reader.join();
    }

    // A read waiting for data does not hold a write up: the write is done long
    // before the read's time-out, and long before the read looks at the session
    // again on its own.
    void write_not_held_by_read()
    {
        Device dev;
        // A version reply would be data and would end the waiting read, which has to last until
        // the end of this test.
        dev.control->set_answer_version(false);
        QVERIFY(dev.server->start());
        config.timings.channel_ms = 15000;
        // The read looks at the session by itself only every 8 s and gives up after 15 s. The
        // write is allowed 4 s, so it cannot pass by waiting for either of these.
        config.timings.io_slice_ms = 8000;
        auto t = open_stream(dev, config);
        QTRY_VERIFY(dev.control->stream_open());

        std::atomic<bool> read_done{false};
        std::jthread reader([&] {
            t->read(1);
            read_done = true;
        });
        // Lets the reader get into its wait before the write starts.
        QTest::qWait(100);
        QElapsedTimer took;
        took.start();
        t->write(get_version_frame());
        QVERIFY2(took.elapsed() < 4000, QByteArray::number(took.elapsed()));
        QVERIFY(!read_done);
        QTRY_COMPARE_WITH_TIMEOUT(dev.control->frames().size(), 1, 10000);
        QVERIFY(!read_done);
        // Data ends the read.
        QVERIFY(dev.control->send("A"));
        QTRY_VERIFY_WITH_TIMEOUT(read_done.load(), 10000);
    }

    // close() on another thread ends a waiting read, and a write stuck on a
    // device that stopped reading, well before their own time-outs.
    void close_from_other_thread_data()
    {
        QTest::addColumn<bool>("stuck_write");
        QTest::newRow("waiting read") << false;
        QTest::newRow("stuck write") << true;
    }

    void close_from_other_thread()
    {
        QFETCH(bool, stuck_write);
        Device dev;
        QVERIFY(dev.server->start());
        config.timings.channel_ms = 60000;
        auto t = open_stream(dev, config);
        QTRY_VERIFY(dev.control->stream_open());
        // The device stops taking data, so the channel window fills and the write of 8 MB cannot
        // finish.
        if (stuck_write)
            dev.control->set_accepting(false);

        std::atomic<bool> done{false};
        std::atomic<int> outcome{-1};   // read: its status; write: 1 when it threw
        std::jthread worker([&] {
            if (stuck_write) {
                try {
                    t->write(QByteArray(8 * 1024 * 1024, 'x'));
                    outcome = 0;
                } catch (const LinkError &) {
                    outcome = 1;
                }
            } else {
                outcome = int(t->read(1).status);
            }
            // Set after the outcome, so whoever sees done also sees the outcome that belongs to
            // it.
            done = true;
        });
        // The write needs longer than the read to get stuck, since it first has to fill what the
        // other side still takes.
        QTest::qWait(stuck_write ? 1000 : 200);
        QVERIFY(!done);
        QElapsedTimer timer;
        timer.start();
        t->close();
        QVERIFY(!t->is_open());
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        worker.join();
        // Half of the 60 s channel time-out, so neither call can have ended by its own time-out.
        QVERIFY(timer.elapsed() < 30000);
        // A read ended by close() reports Timeout and not Eof, which is kept for the end of the
        // stream on the device's side. A write throws, since its bytes did not all go out.
        QCOMPARE(outcome.load(), stuck_write ? 1 : int(Status::Timeout));
        // After the close a write fails at once, and a read gives Timeout again, so a thread that
        // calls late gets a defined result.
        QVERIFY_THROWS_EXCEPTION(LinkError, t->write(get_version_frame()));
        QCOMPARE(t->read(1).status, Status::Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // The question runs on the GUI thread while the connect thread waits.
    void question_on_gui_thread()
    {
        Device dev;
        QVERIFY(dev.server->start());
        // Created on the test's own thread, where the QCoreApplication lives. That thread plays
        // the GUI thread, and calls queued for this object run there.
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
        // This wait runs the event loop, which is what lets the queued question be shown. A plain
        // join at this point would never return, because the connect thread waits for the answer.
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
        // A plain int is enough: the handler runs on this thread, from processEvents().
        int shown = 0;
        GuiThreadQuestions q(&gui_context, [&](const HostKeyInfo &) {
            ++shown;
            return true;
        });
        // The outcome depends on which thread gets there first, so the race is repeated 200 times
        // with fresh objects.
        for (int i = 0; i < 200; ++i) {
            std::stop_source stop;
            std::atomic<bool> asking{false};
            std::jthread asker([&] {
                asking = true;
                q.ask_unknown_host_key(HostKeyInfo{}, stop.get_token());
            });
            // Waits without running events, so the question cannot be shown before the stop.
            while (!asking)
                QThread::yieldCurrentThread();
            QThread::usleep(200); // the question is queued by now, as a rule
            stop.request_stop();
            // Called straight after the stop, to give the queued question its chance while the
            // asking thread may still be asleep.
            QCoreApplication::processEvents();
            asker.join();
            // Runs whatever was queued after the first call, so that a question arriving late
            // would be counted too.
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
            // Stops the attempt from inside the handler, so the stop is in place before the answer
            // is returned. The yes must then count for nothing.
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
            // Sleeps instead of using qWait, because qWait would run events and show the question.
            // A connection on the server means the attempt has got past its TCP connect.
            while (dev.server->connections() == 0 && timer.elapsed() < 20000)
                QThread::msleep(10);
            // Time for the key exchange, after which the question is asked and queued.
            QThread::msleep(500);
            stop.request_stop();
            // The attempt ends without the GUI thread running its events.
            timer.restart();
            while (!finished && timer.elapsed() < 20000)
                QThread::msleep(10);
            // The asking thread must leave its wait on the stop alone; no event has been run for
            // it up to here.
            QVERIFY(finished);
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        connect_thread.join();
        // Runs a question that may still be queued, so that it would show up in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(r.status, SshConnectResult::Status::Cancelled);
        QCOMPARE(r.error, QString());
        QCOMPARE(shown.load(), while_showing ? 1 : 0);
        QCOMPARE(dev.server->auth_requests(), 0);
        // The store was not created, although in the "showing" row the user's answer was yes.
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
        // -1 means no answer yet, so a refusal can be told from a call that did not return.
        std::atomic<int> answer{-1};
        std::jthread asker([&] {
            HostKeyInfo info;
            // The empty stop token can never ask for a stop, so the end of the GUI object is what
            // has to end this wait.
            answer = q.ask_unknown_host_key(info, {}) ? 1 : 0;
        });
        QThread::msleep(200);
        // Deleting a QObject removes the events still queued for it. The question can no longer
        // run, and the asking thread must notice that instead of waiting for an answer.
        gui_context.reset();
        asker.join();
        QCOMPARE(answer.load(), 0);
        QCOMPARE(shown.load(), 0);
    }

    // The password shows up neither on standard output nor on standard error,
    // on success or on refusal; device text is printed with its controls escaped.
    void secrets_not_printed()
    {
        Device dev;
        QVERIFY(dev.server->start());
        const QString capture = tmp.filePath(QStringLiteral("captured.txt"));
        // Sends earlier text to the old output before the descriptors are switched, so it does not
        // end up in the capture.
        fflush(stdout);
        fflush(stderr);
        // The descriptors themselves are redirected and not just the C streams, so text that a
        // library writes directly is captured as well. These copies are what puts them back.
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        FILE *cap = std::fopen(QFile::encodeName(capture).constData(), "w");
        QVERIFY(cap);
        ::dup2(fileno(cap), 1);
        ::dup2(fileno(cap), 2);
        {
            // No check stands between here and the point where output is restored: a failing one
            // would return at once and leave the test run without its output.
            ScriptedQuestions q(true);
            VersionConfirm ok, bad;
            run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, ok.fn());
            // A refused password is tried too, since an error message is another place where it
            // might be printed.
            run_connect_ip(dev.address(), QStringLiteral("wrong-but-secret"), q, config, bad.fn());
            if (ok.transport) {
                dev.control->send_stderr("device says \x1b[2Jhi");
                QElapsedTimer timer;
                timer.start();
                do {
                    ok.transport->read(1);
                    // Output to a file is collected in a buffer, so it has to be flushed before
                    // the capture file is read again.
                    fflush(stdout);
                } while (!read_all(capture).contains("hi") && timer.elapsed() < 10000);
                ok.transport->close();
            }
        }
        // Flushed before the old descriptors come back, or the rest of the text would go to the
        // old output and be missing from the capture.
        fflush(stdout);
        fflush(stderr);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(saved_out);
        ::close(saved_err);
        std::fclose(cap);
        const QByteArray out = read_all(capture);
        QVERIFY2(out.contains("device says \\x1b[2Jhi"), out.constData());   // the capture worked, escaped
        QVERIFY(!out.contains('\x1b'));
        QVERIFY(!out.contains(PASSWORD));
        QVERIFY(!out.contains("wrong-but-secret"));
        // The store is also written during a connection, so it is searched for the password as
        // well.
        QVERIFY(!read_all(known_hosts()).contains(PASSWORD));
    }
};

// Supplies the QCoreApplication whose thread serves as the GUI thread in the question tests; no
// display is needed.
QTEST_GUILESS_MAIN(TestSsh)
#include "tst_ssh.moc"
