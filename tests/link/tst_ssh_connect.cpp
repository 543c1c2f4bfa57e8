// The SSH transport's connection procedure against the test server: address
// parsing, the attempt's failures, time-outs and stops with the texts the user
// sees, the password wiped on every way out and never printed, a refused login
// and a device that never answers the version request.
#include <QFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh_device_fixture.h"

namespace {

// A name lookup that hangs until opened (or for 5 s at most), then fails.
struct HangingLookup {
    // Guards `open`, the condition the wait below checks. `entered` is atomic instead, because the
    // test thread polls it without taking this lock.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void release()
    {
        std::lock_guard g(mu);
        open = true;
        cv.notify_all();
    }
    // The returned function captures the shared pointer by value, so the mutex and condition
    // variable stay alive for a lookup that is still waiting after the test slot has returned.
    static NameResolver resolver(const std::shared_ptr<HangingLookup> &h)
    {
        return [h](const char *, const char *, const addrinfo *, addrinfo **) {
            h->entered = true;
            std::unique_lock lk(h->mu);
            // With the predicate, a release that comes before the wait ends it at once and a
            // spurious wake-up does not. Released or timed out, the result is the same EAI_AGAIN,
            // and the address list is never filled in.
            h->cv.wait_for(lk, std::chrono::seconds(5), [&] { return h->open; });
            return EAI_AGAIN;
        };
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in `_data` fills the table for
// the slot of the same name without that ending, which then runs once per row and reads its
// columns with QFETCH by name.
class TestSshConnect : public QObject, private SshTestBed {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Runs before every test row. The slots below shorten timings or replace the resolver in
    // `config` and never put the old values back, so they rely on this call.
    void init() { reset_config(); }

    void parse_address_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        QTest::newRow("default port") << "192.168.1.20" << "192.168.1.20" << 4422 << "";
        QTest::newRow("port 22") << "192.168.1.20:22" << "192.168.1.20" << 22 << "";
        QTest::newRow("host name") << "quorl.example.net:4423" << "quorl.example.net" << 4423 << "";
        // Only the part after the colon, " +22 ", is read as a number, so blanks and a plus sign
        // around it are accepted.
        QTest::newRow("blanks and sign") << "h: +22 " << "h" << 22 << "";
        QTest::newRow("leading zeros") << "h:0022" << "h" << 22 << "";
        QTest::newRow("port 0 passes") << "h:0" << "h" << 0 << "";
        QTest::newRow("largest") << "h:65535" << "h" << 65535 << "";
        // In the failing rows the host and port columns are placeholders: the parser throws, so
        // only the error text is compared.
        QTest::newRow("empty port") << "192.168.1.20:" << "" << 0 << "'' is not a valid port";
        QTest::newRow("too large") << "192.168.1.20:70000" << "" << 0 << "'70000' is not a valid port";
        QTest::newRow("negative") << "192.168.1.20:-1" << "" << 0 << "'-1' is not a valid port";
        QTest::newRow("one above") << "h:65536" << "" << 0 << "'65536' is not a valid port";
        // A value that parses but is out of range is quoted as the number, without its blanks,
        // sign and zeros. Text that does not parse, as in "h: x ", is quoted exactly as given.
        QTest::newRow("shown as number") << "h: +0070000" << "" << 0 << "'70000' is not a valid port";
        // The split is at the first colon, which leaves "b:c" as the port text. By the same rule
        // "::1" has an empty host and the port text ":1".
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
        // Both mismatches are caught: a parse that succeeds in a failing row stops at the
        // QVERIFY2, and an exception in a good row compares its text with the empty string.
        try {
            const SshAddress a = parse_ssh_address(ip);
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
        // Taken from the C library at run time, so that the expected text follows the platform's
        // own wording for the error.
        const QString refused = QString::fromLocal8Bit(strerror(ECONNREFUSED));
        QTest::newRow("empty port") << "127.0.0.1:" << "Error connecting to device: '' is not a valid port";
        QTest::newRow("too large") << "127.0.0.1:70000"
                                   << "Error connecting to device: '70000' is not a valid port";
        QTest::newRow("negative") << "127.0.0.1:-1" << "Error connecting to device: '-1' is not a valid port";
        // Port 0 gets through the address parser, so this row fails only at the connect and
        // carries the system's text, not the parser's.
        QTest::newRow("port 0") << "127.0.0.1:0" << "Error connecting to device: " + refused;
        QTest::newRow("nothing listening") << QStringLiteral("127.0.0.1:%1").arg(free_port())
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
        // These attempts end before any host key has been seen, so there must be nothing to ask
        // the user.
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
            : how == QLatin1String("closed")                ? QStringLiteral("127.0.0.1:%1").arg(free_port())
                                                             : dev.address();
        // Static so that the observer, a lambda without captures, can reach them. They outlive a
        // row, hence the clearing before each run.
        static std::mutex mu;
        static QList<const QChar *> wiped;
        {
            std::lock_guard g(mu);
            wiped.clear();
        }
        // Records the address only if every character is already null when the observer is called,
        // so a call made before the overwriting would not count.
        set_wipe_observer([](const QChar *data, qsizetype size) {
            if (std::all_of(data, data + size, [](QChar c) { return c.isNull(); })) {
                std::lock_guard g(mu);
                wiped.append(data);
            }
        });
        // A plain QString copy would share its data with `password`. Building it from pointer and
        // size gives it separate memory, so the address noted next belongs to this string alone.
        QString pw(password.constData(), password.size());   // a buffer of its own
        // constData() does not detach, and moving a QString passes its heap buffer along. The
        // address therefore still identifies the same memory after the string has been moved into
        // the attempt.
        const QChar *buffer = pw.constData();
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        run_connect_ip(ip, std::move(pw), q, config, confirm.fn());
        set_wipe_observer(nullptr);
        if (confirm.transport)
            confirm.transport->close();
        std::lock_guard g(mu);
        // Only the pointer value is compared. The buffer may have been freed by now and must not
        // be read here.
        QVERIFY(wiped.contains(buffer));
    }

    // A peer that never completes the TCP handshake: the connect time-out ends it.
    void tcp_connect_timeout()
    {
        // A listener whose accept queue is full drops further handshakes.
        const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so bind picks a free one and getsockname reads it back into `a` for
        // the connects that follow.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        QCOMPARE(::listen(lfd, 0), 0);
        socklen_t len = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because the connects beyond what the queue holds do not complete and
            // would otherwise hang the test here.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
        // Gives the kernel time to settle the four filler connections, so that the queue is full
        // before the real attempt starts.
        QTest::qWait(200);

        config.timings.tcp_connect_ms = 300;
        ScriptedQuestions q;
        VersionConfirm confirm;
        const SshConnectResult r = run_connect_ip(QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port)),
                                                  QStringLiteral("pw"), q, config, confirm.fn());
        // The sockets are closed before the comparisons, since a failing QCOMPARE returns from the
        // slot at once and would leave them open.
        for (int fd : fillers)
            ::close(fd);
        ::close(lfd);
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        // The expected text is the system's wording for ETIMEDOUT, unlike the negotiation
        // time-out, which has a text of its own that names the host.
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

        // In the stop row the limit of 120 s is longer than the 60 s the test waits for the end,
        // so only the stop request can make that row pass.
        config.timings.negotiation_ms = stop ? 120000 : 500;
        std::stop_source source;
        ScriptedQuestions q;
        VersionConfirm confirm;
        SshConnectResult r;
        std::atomic<bool> finished{false};
        // Declared after everything it captures by reference: if a check fails and the slot
        // returns early, the jthread's destructor joins before those variables go away.
        std::jthread attempt([&] {
            r = run_connect_ip(QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port)), QStringLiteral("pw"), q,
                               config, confirm.fn(), source.get_token());
            finished = true;
        });
        if (stop) {
            // The pause lets the attempt get as far as waiting for the peer. The check after it
            // shows that the attempt had not ended by itself before the stop.
            QTest::qWait(300);
            QVERIFY(!finished);
            source.request_stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 60000);
        // `r` is a plain object written by the other thread, so it is read only after the join.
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
        // As with the silent peer, the stop row gets a limit far beyond the test's own wait, so
        // its lookup time-out cannot be what ends it.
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
            // Waits until the resolver has been entered, so that the stop arrives during the
            // lookup and not before it.
            QTRY_VERIFY(lookup->entered.load());
            QTest::qWait(100);
            QVERIFY(!finished);
            // From here the timer measures only how long the attempt takes to react to the stop.
            timer.restart();
            source.request_stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 60000);
        // Read before the release, which would let the lookup return and could end the attempt by
        // another route.
        const qint64 took = timer.elapsed();
        lookup->release();
        attempt.join();
        // The bound is 1300 ms for the time-out row and 1000 ms for the stop row. Both are well
        // below the 5 s after which the fake lookup gives up, so an attempt that merely waited for
        // the lookup would fail here.
        QVERIFY2(took < (stop ? 0 : config.timings.name_lookup_ms) + 1000, QByteArray::number(took));
        if (stop) {
            QCOMPARE(r.status, SshConnectResult::Status::Cancelled);
        } else {
            QCOMPARE(r.status, SshConnectResult::Status::Failed);
            QCOMPARE(r.error, QStringLiteral("Error connecting to device: Timed out looking up the host name quorl.invalid"));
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
        // A refused password is sent once and not retried, and no command is requested on the
        // failed login.
        QCOMPARE(dev.server->password_attempts(), 1);
        QCOMPARE(dev.server->exec_requests(), 0);
        // Polled, because the server may notice the disconnect only after the attempt has
        // returned.
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // A device that logs in but never answers: the attempt fails with the
    // time-out text and its connection is closed.
    void version_timeout()
    {
        Device dev;
        // Set before the server starts, so that no connection can get a version reply.
        dev.control->set_answer_version(false);
        QVERIFY(dev.server->start());
        ScriptedQuestions q(true);
        VersionConfirm confirm;
        confirm.wait_ms = 600;
        const SshConnectResult r = run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, confirm.fn());
        QCOMPARE(r.status, SshConnectResult::Status::Failed);
        QCOMPARE(r.error,
                 QStringLiteral("Error connecting to device: Timed out waiting for version response from device"));
        // The transport had already been handed to `confirm` when the wait ran out, so the failed
        // attempt must have closed it and not just dropped it.
        QVERIFY(!confirm.transport->is_open());
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }

    // The password shows up neither on standard output nor on standard error,
    // on success or on refusal; device text is printed with its controls escaped.
    void secrets_not_printed()
    {
        Device dev;
        QVERIFY(dev.server->start());
        const QString capture = tmp.filePath(QStringLiteral("captured.txt"));
        // Flushed first, so that text buffered earlier goes to the real outputs and not into the
        // capture.
        fflush(stdout);
        fflush(stderr);
        // The redirection is done on the descriptors themselves, so it also catches output that
        // libraries write without going through Qt. The duplicates are kept to restore both
        // streams afterwards.
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        FILE *cap = std::fopen(QFile::encodeName(capture).constData(), "w");
        QVERIFY(cap);
        ::dup2(fileno(cap), 1);
        ::dup2(fileno(cap), 2);
        {
            // The inner scope destroys the questions and both confirm objects while the capture is
            // still on, so anything printed during their destruction is checked too.
            ScriptedQuestions q(true);
            VersionConfirm ok, bad;
            run_connect_ip(dev.address(), QString::fromUtf8(PASSWORD), q, config, ok.fn());
            run_connect_ip(dev.address(), QStringLiteral("wrong-but-secret"), q, config, bad.fn());
            if (ok.transport) {
                dev.control->send_stderr("device says \x1b[2Jhi");
                QElapsedTimer timer;
                timer.start();
                // Keeps reading from the transport until the end of the device's text, "hi", shows
                // up in the file, or for about 10 s. stdout is flushed each time because it is
                // buffered when it goes to a file.
                do {
                    ok.transport->read(1);
                    fflush(stdout);
                } while (!read_all(capture).contains("hi") && timer.elapsed() < 10000);
                ok.transport->close();
            }
        }
        // Must come before the descriptors are restored, or text still in the buffers would go to
        // the real outputs and escape the checks.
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
        // The known-hosts file is the other thing a successful attempt writes, so it is searched
        // for the password as well.
        QVERIFY(!read_all(known_hosts()).contains(PASSWORD));
    }
};

// Supplies a main with a QCoreApplication, which gives the qWait and QTRY macros an event loop
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(TestSshConnect)
#include "tst_ssh_connect.moc"
