// The SSH transport's open stream against the test server: read time-outs and
// empty frames, the end of the stream, the error stream kept apart and printed
// safely, whole frames from several writers, writes not held by a waiting
// read, and a close from another thread.
#include <QTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "ssh_device_fixture.h"

using Status = Transport::ReadResult::Status;
Q_DECLARE_METATYPE(Status)

class TestSshStream : public QObject, private SshTestBed {
    Q_OBJECT

    // An open stream to dev after an accepted, remembered host key.
    std::shared_ptr<SshTransport> open_stream(Device &dev, const SshConfig &cfg)
    {
        ScriptedQuestions yes(true);
        return SshTransport::open(parse_ssh_address(dev.address()), QString::fromUtf8(PASSWORD), yes, cfg);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void init() { reset_config(); }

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
        QVERIFY(timer.elapsed() >= 250);

        const QByteArray version = MiniDevice::version_frame("2,a,b,quorl-001-1.5.9,SN1");
        QVERIFY(dev.control->send(QByteArray("AL22b", 5) + '\0' + version));
        t->set_stderr_sink([](const QString &) {});
        const QByteArray empty = read_frame(*t, 5000);
        QCOMPARE(empty.toHex(' '), QByteArray("41 4c 32 32 62 00"));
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
        QCOMPARE(read_frame(*t, 5000).toHex(' '), version.toHex(' '));
        if (how == QLatin1String("close"))
            QVERIFY(dev.control->close_stream());
        else if (how == QLatin1String("drop"))
            dev.server->drop_connections();
        else
            dev.server->stop();

        Status last = Status::Data;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            last = t->read(64).status;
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
        QTest::qWait(100);
        QVERIFY(dev.control->send_stderr(QByteArray("bad \xff utf-8")));
        QVERIFY(dev.control->send(version));
        QCOMPARE(read_frame(*t, 5000).toHex(' '), version.toHex(' '));
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            {
                std::lock_guard lk(m);
                if (lines.join(QString()).contains(QLatin1String("utf-8")) || timer.elapsed() > 10000)
                    break;
            }
            t->read(1);
        }
        std::lock_guard lk(m);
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
        QTest::newRow("escape sequence") << "\x1b]0;title\x07\x1b[2J" << "\\x1b]0;title\\x07\\x1b[2J";
        QTest::newRow("carriage return, NUL, DEL")
            << QString::fromLatin1("a\rb\0c\x7f", 6) << "a\\x0db\\x00c\\x7f";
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
                    const QByteArray payload(200 + 7 * i, char('a' + w));
                    QByteArray frame("AL22b");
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
        std::sort(got.begin(), got.end());
        std::sort(sent.begin(), sent.end());
        QVERIFY(got == sent);

        const qint64 before = dev.control->bytes_received();
        const QByteArray big(3 * 1024 * 1024, 'z');
        t->write(big);
        QTRY_COMPARE_WITH_TIMEOUT(dev.control->bytes_received(), before + big.size(), 20000);
        reading = false;
        reader.join();
    }

    // A read waiting for data does not hold a write up: the write is done long
    // before the read's time-out, and long before the read looks at the session
    // again on its own.
    void write_not_held_by_read()
    {
        Device dev;
        dev.control->set_answer_version(false);
        QVERIFY(dev.server->start());
        config.timings.channel_ms = 15000;
        config.timings.io_slice_ms = 8000;
        auto t = open_stream(dev, config);
        QTRY_VERIFY(dev.control->stream_open());

        std::atomic<bool> read_done{false};
        std::jthread reader([&] {
            t->read(1);
            read_done = true;
        });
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
            done = true;
        });
        QTest::qWait(stuck_write ? 1000 : 200);
        QVERIFY(!done);
        QElapsedTimer timer;
        timer.start();
        t->close();
        QVERIFY(!t->is_open());
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        worker.join();
        QVERIFY(timer.elapsed() < 30000);
        QCOMPARE(outcome.load(), stuck_write ? 1 : int(Status::Timeout));
        QVERIFY_THROWS_EXCEPTION(LinkError, t->write(get_version_frame()));
        QCOMPARE(t->read(1).status, Status::Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(dev.server->open_connections(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(TestSshStream)
#include "tst_ssh_stream.moc"
