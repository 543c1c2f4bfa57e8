// The link under a flooding or stalled device: the queue between the reader and
// the window is bounded and holds the reader back, the window keeps its turn,
// a send never waits on a stalled stream beyond its frame's time on the wire,
// and a batch of frames goes out in order without anyone waiting for it.
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_transport.h"
#include "stall_transport.h"
#include "link/api_monitor.h"
#include "link/link_writer.h"
#include "link/rx_queue.h"
#include "link_recorder.h"

namespace {
using Kind = Transport::Kind;
using Status = Transport::ReadResult::Status;

// One frame of the largest payload made of empty TLVs of type 100.
QByteArray flood_frame()
{
    const int payload = 32766;
    QByteArray f("AL22b");
    f.append(char(0x80 | (payload >> 8))).append(char(payload & 0xFF));
    for (int i = 0; i < payload / 2; ++i)
        f.append(char(100)).append(char(0));
    return f;
}

// A device that never stops sending: every read is served from an endless
// stream of flood frames (up to a cap, after which reads time out).
class FloodTransport : public Transport {
public:
    explicit FloodTransport(qint64 cap) : frame_(flood_frame()), cap_(cap) {}
    Kind kind() const override { return Kind::Ssh; }
    ReadResult read(qsizetype n) override
    {
        if (closed_ || served_ >= cap_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return {closed_ ? Status::Error : Status::Timeout, {}, {}};
        }
        QByteArray out;
        while (out.size() < n) {
            const qsizetype take = qMin<qsizetype>(n - out.size(), frame_.size() - pos_);
            out.append(frame_.constData() + pos_, take);
            pos_ = (pos_ + take) % frame_.size();
        }
        served_ += out.size();
        return {Status::Data, out, {}};
    }
    void write(const QByteArray &) override {}
    void close() override { closed_ = true; }
    bool is_open() const override { return !closed_; }
    qint64 served() const { return served_; }

private:
    const QByteArray frame_;
    const qint64 cap_;
    qsizetype pos_ = 0;
    std::atomic<qint64> served_{0};
    std::atomic<bool> closed_{false};
};

LinkTimings quick_send()
{
    LinkTimings t;
    t.send_grace_ms = 50;
    return t;
}

const QByteArray VERSION_REPLY = QByteArray::fromHex("414C3232620480960131");

// Frames of a batch: SET and GET requests of the key table's kind.
std::vector<QByteArray> request_frames(int n)
{
    std::vector<QByteArray> frames;
    for (int a = 1; a <= n; ++a) {
        frames.push_back(make_set_frame({{API2_ENC_SET_ADDR, TlvValue(quint64(a))}}));
        frames.push_back(make_get_frame({API2_ENC_SET_ADDR, API2_ENC_KEY_ROT_TIME, API2_ENC_EMID}));
    }
    return frames;
}

QList<QByteArray> as_list(const std::vector<QByteArray> &v)
{
    return QList<QByteArray>(v.begin(), v.end());
}

// Fails its n-th write (0-based); with cut, after part of the frame went out,
// closing itself as a serial port does.
class FailingTransport : public FakeTransport {
public:
    FailingTransport(int fail_at, bool cut) : FakeTransport(Kind::Serial), fail_at_(fail_at), cut_(cut) {}
    void write(const QByteArray &data) override
    {
        if (n_++ == fail_at_) {
            if (cut_)
                close_after_cut(QStringLiteral("Write timeout"));
            throw LinkError(QStringLiteral("Write timeout"));
        }
        FakeTransport::write(data);
    }

private:
    const int fail_at_;
    const bool cut_;
    std::atomic<int> n_{0};
};

// Each write takes its frame's time on the wire at half the stream's rate.
class PacedTransport : public FakeTransport {
public:
    explicit PacedTransport(int baud) : FakeTransport(Kind::Serial, baud) {}
    void write(const QByteArray &data) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(data.size() * 10 * 1000000LL / baud() / 2));
        FakeTransport::write(data);
    }
};
} // namespace

class TstLinkFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queue_bounds_data()
    {
        QTest::addColumn<int>("value_bytes");
        QTest::addColumn<int>("held_at");   // pushes that go through before one must wait
        QTest::newRow("by count") << 0 << 8;
        QTest::newRow("by bytes") << 300 << 4;
    }
    void queue_bounds()
    {
        QFETCH(int, value_bytes);
        QFETCH(int, held_at);
        RxQueue q(RxQueue::Limits{8, 1000});
        const QByteArray v(value_bytes, 'x');
        int wakes = 0;
        for (int i = 0; i < held_at; ++i)
            wakes += q.push_tlv(1, v, i);
        QCOMPARE(wakes, 1); // one wake per idle period
        // A failure never waits, even on a full queue.
        QVERIFY(!q.push_error(QStringLiteral("lost")));

        std::atomic<bool> pushed{false};
        std::thread reader([&] {
            q.push_tlv(2, v, 0);
            pushed = true;
        });
        QTRY_COMPARE(q.waits(), 1);
        QTest::qWait(20);
        QVERIFY(!pushed);
        // The reader goes on only once half the queue is free.
        LinkEvent e;
        QVERIFY(q.pop(e));
        QCOMPARE(e.int_val, 0u);
        QTest::qWait(20);
        QVERIFY(!pushed);
        while (q.size() > 0 && !pushed)
            QVERIFY(q.pop(e));
        QTRY_VERIFY(pushed);
        reader.join();
        // Drained: idle again, so the next push asks for a wake.
        while (q.pop(e)) {
        }
        QVERIFY(q.push_tlv(3, {}, 0));
    }

    // A TLV the reader holds while it waits for room is waiting as well.
    void stop_releases_a_waiting_reader()
    {
        RxQueue q(RxQueue::Limits{1, 1000});
        q.set_watched_types({2});
        q.push_tlv(1, {}, 0);
        std::thread reader([&] { q.push_tlv(2, {}, 0); });
        QTRY_COMPARE(q.waits(), 1);
        QCOMPARE(q.watched_waiting(), 1);
        q.stop();
        reader.join();
        QCOMPARE(q.size(), 2);
        QCOMPARE(q.watched_waiting(), 1);
        LinkEvent e;
        QVERIFY(q.pop(e));
        QCOMPARE(q.watched_waiting(), 1);
        QVERIFY(q.pop(e));
        QCOMPARE(q.watched_waiting(), 0);
    }

    // How many TLVs of the watched types wait, after each step: "+T" a TLV of
    // type T, "error" a failure, "pop" the oldest event taken, "watch T ..."
    // the types watched from then on.
    void watched_count_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("counts");
        const QString files = "watch 7028 7029 7030 7033";
        QTest::newRow("mixed types in and out")
            << QStringList{files, "+16", "+7029", "+16", "+16", "+7033", "pop", "pop", "pop", "pop", "pop", "pop"}
            << QList<int>{0, 0, 1, 1, 1, 2, 2, 1, 1, 1, 0, 0};
        QTest::newRow("failures and other file types")
            << QStringList{files, "error", "+7031", "+7032", "+7028", "+7030", "pop", "pop", "pop", "pop", "pop"}
            << QList<int>{0, 0, 0, 0, 1, 2, 2, 2, 2, 1, 0};
        QTest::newRow("watched after they came")
            << QStringList{"+7028", "+16", "+7030", files, "pop", "watch 16", "pop", "pop", "+16"}
            << QList<int>{0, 0, 0, 2, 1, 1, 0, 0, 1};
        QTest::newRow("nothing watched") << QStringList{"+7028", "+7029", "pop"} << QList<int>{0, 0, 0};
    }
    void watched_count()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, counts);
        RxQueue q;
        QList<int> seen;
        for (const QString &step : steps) {
            LinkEvent e;
            if (step == "pop") {
                q.pop(e);
            } else if (step == "error") {
                q.push_error(QStringLiteral("lost"));
            } else if (step.startsWith("watch")) {
                QList<int> types;
                for (const QString &t : step.split(' ').mid(1))
                    types << t.toInt();
                q.set_watched_types(types);
            } else {
                q.push_tlv(step.mid(1).toInt(), QByteArray("v"), 0);
            }
            seen << int(q.watched_waiting());
        }
        QCOMPARE(seen, counts);
    }

    // A device sending tiny TLVs without pause while the window is busy: the
    // reader stops reading once the queue is full, instead of queueing without
    // end; the window then gets its turn between batches.
    void flood_holds_the_reader_back()
    {
        APIMonitor api;
        int delivered = 0;
        QObject::connect(&api, &APIMonitor::rx, &api, [&](int, const QByteArray &, quint64) { ++delivered; });
        auto t = std::make_shared<FloodTransport>(qint64(1) << 30);
        api.start();
        api.attach_transport(t);

        // The window does not run for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const RxQueue::Limits limits = api.rx_queue().limits();
        const qint64 frame = flood_frame().size();
        QVERIFY2(t->served() <= 2 * limits.max_events + 2 * frame,
                 qPrintable(QStringLiteral("read %1 bytes").arg(t->served())));
        QVERIFY(api.rx_queue().size() <= limits.max_events);

        // Each delivery turn is bounded: a timer set now fires while the flood
        // still goes on.
        bool ticked = false;
        int delivered_at_tick = -1;
        QTimer::singleShot(0, &api, [&] {
            ticked = true;
            delivered_at_tick = delivered;
        });
        QTRY_VERIFY(ticked);
        QVERIFY(delivered_at_tick < 10 * limits.max_events);
        QTRY_VERIFY(delivered > 4 * limits.max_events); // and the flow goes on
        api.close_connections();
    }

    // Received TLVs and a failure reach the window in the order they happened.
    void failure_after_data_keeps_order()
    {
        APIMonitor api;
        LinkRecorder rec(api);
        auto t = std::make_shared<FakeTransport>(Kind::Serial);
        api.start();
        api.attach_transport(t);
        t->push_data(QByteArray::fromHex("414C3232620480960131")); // version reply
        QTRY_VERIFY(api.device_connected());
        t->push_data(QByteArray::fromHex("414C323262036401AA"));
        t->push_status(Status::Eof);
        QTRY_COMPARE(rec.events.size(), 3);
        QVERIFY(rec.events[1].startsWith(QLatin1String("rx 100 AA")));
        QVERIFY(rec.events[2].startsWith(QLatin1String("error ")));
        QVERIFY(!rec.off_thread);
    }

    // A stalled stream: the sender gets its failure after its frame's time on
    // the wire plus the grace, not after the stream's own time-out.
    void stalled_send_gives_up_in_time()
    {
        APIMonitor api(quick_send());
        auto t = std::make_shared<StallTransport>();
        api.start();
        api.attach_transport(t);
        QElapsedTimer timer;
        timer.start();
        try {
            api.tx_one(API2_GPS_WAKE, TlvValue());
            QFAIL("a stalled send returned as if sent");
        } catch (const LinkError &e) {
            QCOMPARE(e.text(), QString::fromLatin1(SEND_TIMED_OUT_TEXT));
        }
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        t->release();
        api.close_connections();
    }

    // A frame still waiting behind a stalled one when its sender gives up is
    // withdrawn: it never goes out late.
    void withdrawn_frame_is_never_sent()
    {
        APIMonitor api(quick_send());
        auto t = std::make_shared<StallTransport>();
        api.start();
        api.attach_transport(t);
        std::thread first([&] {
            try {
                api.tx_one(API2_GPS_WAKE, TlvValue());
            } catch (const LinkError &) {
            }
        });
        QVERIFY(t->wait_started(1));
        QVERIFY_THROWS_EXCEPTION(LinkError, api.tx_one(API2_SAVE, TlvValue()));
        first.join();
        t->release();
        QTRY_COMPARE(t->writes().size(), 1);
        QTest::qWait(50);
        QCOMPARE(t->writes().size(), 1);
        QCOMPARE(t->writes().first(), make_frame({{API2_GPS_WAKE, TlvValue()}}));
        api.close_connections();
    }

    // A batch is handed over at once, even to a stalled stream, and goes out
    // whole and in order once the stream moves; a frame sent after it follows it.
    void batch_goes_out_in_order_without_waiting()
    {
        APIMonitor api(quick_send());
        LinkRecorder rec(api);
        auto t = std::make_shared<StallTransport>();
        api.start();
        api.attach_transport(t);
        const std::vector<QByteArray> frames = request_frames(50);
        api.write_batch(frames);
        QVERIFY(t->wait_started(1));
        QVERIFY(t->writes().isEmpty()); // returned with the first frame still stalled
        t->release();
        api.tx_one(API2_SAVE, TlvValue());
        QCOMPARE(t->writes(), as_list(frames) << make_frame({{API2_SAVE, TlvValue()}}));
        QVERIFY(rec.errors.isEmpty());
        api.close_connections();
    }

    // A sender behind a batch waits for the batch's time on the wire too, and
    // is not failed for it.
    void sender_behind_a_batch_waits_its_turn()
    {
        APIMonitor api(quick_send());
        auto t = std::make_shared<PacedTransport>(9600);
        api.start();
        api.attach_transport(t);
        const std::vector<QByteArray> frames = request_frames(40); // about 1 s on the wire at 9600 baud
        api.write_batch(frames);
        try {
            api.tx_one(API2_SAVE, TlvValue());
        } catch (const LinkError &e) {
            QFAIL(qPrintable(e.text()));
        }
        QCOMPARE(t->writes(), as_list(frames) << make_frame({{API2_SAVE, TlvValue()}}));
        api.close_connections();
    }

    // A write of a batch that fails ends the batch, and the link reports it
    // once and closes, as after a failed read: nobody else waits for it.
    void failed_batch_write_data()
    {
        QTest::addColumn<int>("fail_at");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("reported");
        QTest::newRow("first frame") << 0 << false << "Write timeout";
        QTest::newRow("mid-batch") << 7 << false << "Write timeout";
        QTest::newRow("last frame") << 19 << false << "Write timeout";
        QTest::newRow("mid-batch, frame cut")
            << 7 << true << "The link was closed after a frame was cut short: Write timeout";
    }
    void failed_batch_write()
    {
        QFETCH(int, fail_at);
        QFETCH(bool, cut);
        QFETCH(QString, reported);
        APIMonitor api(quick_send());
        LinkRecorder rec(api);
        auto t = std::make_shared<FailingTransport>(fail_at, cut);
        api.start();
        api.attach_transport(t);
        t->push_data(VERSION_REPLY);
        QTRY_VERIFY(api.device_connected());
        const std::vector<QByteArray> frames = request_frames(10);
        api.write_batch(frames);
        QTRY_COMPARE(rec.errors, QStringList{reported});
        QVERIFY(!api.device_connected());
        QVERIFY(t->closed());
        QCOMPARE(t->writes(), as_list(frames).mid(0, fail_at));
        // The reader meets the closed stream too; nothing more is reported.
        QTest::qWait(200);
        QCOMPARE(rec.errors.size(), 1);
        QVERIFY_THROWS_EXCEPTION(LinkError, api.write_batch(frames));
    }

    // A batch that fails after the link was closed on purpose is not reported.
    void batch_after_a_close_is_quiet()
    {
        APIMonitor api(quick_send());
        LinkRecorder rec(api);
        auto t = std::make_shared<StallTransport>();
        api.start();
        api.attach_transport(t);
        t->push_data(VERSION_REPLY);
        QTRY_VERIFY(api.device_connected());
        api.write_batch(request_frames(5));
        QVERIFY(t->wait_started(1));
        api.close_connections(); // the stalled write fails on the close
        QTest::qWait(200);
        QVERIFY(rec.errors.isEmpty());
        QVERIFY(t->writes().isEmpty());
    }

    // A write that fails still reaches its sender with the stream's own text.
    void failed_write_reaches_the_sender()
    {
        APIMonitor api(quick_send());
        struct Refusing : FakeTransport {
            Refusing() : FakeTransport(Kind::Serial) {}
            void write(const QByteArray &) override { throw LinkError(QStringLiteral("refused by the port")); }
        };
        auto t = std::make_shared<Refusing>();
        api.start();
        api.attach_transport(t);
        try {
            api.tx_one(API2_SAVE, TlvValue());
            QFAIL("a failed write returned as if sent");
        } catch (const LinkError &e) {
            QCOMPARE(e.text(), QStringLiteral("refused by the port"));
        }
    }
};

QTEST_MAIN(TstLinkFlow)
#include "tst_link_flow.moc"
