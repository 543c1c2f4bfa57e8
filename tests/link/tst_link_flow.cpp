// The link under a flooding or stalled device: the queue between the reader and
// the window is bounded and holds the reader back, the window keeps its turn,
// and a send never waits on a stalled stream beyond its frame's time on the wire.
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_transport.h"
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

// A stream whose writes hang until released (or closed), as a device out of
// range; writes are recorded once they complete.
class StallTransport : public FakeTransport {
public:
    StallTransport() : FakeTransport(Kind::Serial, 115200) {}
    void write(const QByteArray &data) override
    {
        {
            std::unique_lock lk(stall_mu_);
            ++started_;
            stall_cv_.notify_all();
            stall_cv_.wait_for(lk, std::chrono::seconds(20), [&] { return released_ || stall_closed_; });
            if (stall_closed_)
                throw LinkError(QStringLiteral("closed"));
        }
        FakeTransport::write(data);
    }
    void close() override
    {
        {
            std::lock_guard g(stall_mu_);
            stall_closed_ = true;
        }
        stall_cv_.notify_all();
        FakeTransport::close();
    }
    void release()
    {
        {
            std::lock_guard g(stall_mu_);
            released_ = true;
        }
        stall_cv_.notify_all();
    }
    bool wait_started(int n)
    {
        std::unique_lock lk(stall_mu_);
        return stall_cv_.wait_for(lk, std::chrono::seconds(5), [&] { return started_ >= n; });
    }

private:
    std::mutex stall_mu_;
    std::condition_variable stall_cv_;
    int started_ = 0;
    bool released_ = false;
    bool stall_closed_ = false;
};

LinkTimings quick_send()
{
    LinkTimings t;
    t.send_grace_ms = 50;
    return t;
}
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

    void stop_releases_a_waiting_reader()
    {
        RxQueue q(RxQueue::Limits{1, 1000});
        q.push_tlv(1, {}, 0);
        std::thread reader([&] { q.push_tlv(2, {}, 0); });
        QTRY_COMPARE(q.waits(), 1);
        q.stop();
        reader.join();
        QCOMPARE(q.size(), 2);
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
