// The link object with scripted transports: connection requests, closing,
// requests on the wire, the speed switch, the heartbeat and the reader's
// handling of a broken stream.
#include <QtTest>
#include <memory>

#include "fake_transport.h"
#include "link/api_monitor.h"
#include "link_recorder.h"

namespace {
// Takes the spaces out of a byte list and decodes it, so that frames can be laid out byte by byte
// in the tests.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// After the five prefix bytes, 04 is the payload length, 80 96 the type, 01 the value length and
// 31 the value. A type above 7F takes two bytes with the top bit set: 80 96 gives 0x96 = 150. The
// recorder shows this frame as "rx 150 31 49", 49 being 0x31.
const QByteArray VERSION_FRAME = hex("41 4C 32 32 62 04 80 96 01 31");
const QByteArray HEARTBEAT = hex("41 4C 45 52 54 32 00");

// A beat every 50 ms lets the tests see several beats, or their absence, in waits of a few hundred
// milliseconds.
LinkTimings quick()
{
    LinkTimings t;
    t.heartbeat_ms = 50;
    return t;
}

using Kind = Transport::Kind;
using Status = Transport::ReadResult::Status;

// A link with its reader running on a scripted transport, recorded.
struct Scripted {
    // The recorder is connected before the link starts and gets its transport, so no early event
    // is missed. rec takes a reference to api, so api has to stay declared before it.
    explicit Scripted(Kind kind = Kind::Serial, int baud = 115200, bool bluetooth = false)
        : api(quick()), rec(api), t(std::make_shared<FakeTransport>(kind, baud))
    {
        api.start();
        api.attach_transport(t, bluetooth);
    }
    APIMonitor api;
    LinkRecorder rec;
    std::shared_ptr<FakeTransport> t;
};
} // namespace

// Each test builds its own APIMonitor, mostly with a FakeTransport, and plays the device by
// pushing frames. The link works on other threads while its signals arrive on the test thread, so
// results are awaited with the QTRY macros, which keep the event loop running. To show that
// something does not happen, a test waits a fixed time and then compares the complete record. Many
// tests first push VERSION_FRAME, because device_connected() turns true only after that reply.
class TstLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connect_without_port_or_address_data();
    void connect_without_port_or_address();
    void connect_dispatch_data();
    void connect_dispatch();
    void close_is_silent();
    void requests_on_the_wire();
    void requests_without_transport();
    void refused_value_writes_nothing();
    void set_high_speed_data();
    void set_high_speed();
    void speed_reply_changes_rate();
    void serial_high_speed_data();
    void serial_high_speed();
    void rx_queued_in_order();
    void read_failures_data();
    void read_failures();
    void close_during_read_is_silent();
    void heartbeat_data();
    void heartbeat();
};

void TstLink::connect_without_port_or_address_data()
{
    QTest::addColumn<std::optional<QString>>("port");
    QTest::addColumn<std::optional<QString>>("ip");
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>();
    // An empty string must count as missing, just like an optional without a value.
    QTest::newRow("both empty") << std::optional<QString>(QString()) << std::optional<QString>(QString());
}

void TstLink::connect_without_port_or_address()
{
    QFETCH(std::optional<QString>, port);
    QFETCH(std::optional<QString>, ip);
    APIMonitor api;
    LinkRecorder rec(api);
    api.device_connect(port, ip, QStringLiteral("pw"));
    // Emitted on this thread, so already delivered.
    QCOMPARE(rec.errors, QStringList{"Invalid call to connect: Port or IP must be specified."});
    QVERIFY(!api.transport_connected());
    // Gives a second report, perhaps from another thread, time to arrive before the events are
    // counted.
    QTest::qWait(100);
    QCOMPARE(rec.events.size(), 1);
}

void TstLink::connect_dispatch_data()
{
    QTest::addColumn<std::optional<QString>>("port");
    QTest::addColumn<std::optional<QString>>("ip");
    QTest::addColumn<QString>("error_start");
    const QString missing = QStringLiteral("/nonexistent/ttyQ0");
    QTest::newRow("port") << std::optional<QString>(missing) << std::optional<QString>()
                          << "Error connecting to port /nonexistent/ttyQ0: ";
    // Both are given, and the expected text is the port's, which shows that the address is not
    // tried in its place.
    QTest::newRow("port wins over address") << std::optional<QString>(missing)
                                            << std::optional<QString>(QStringLiteral("127.0.0.1"))
                                            << "Error connecting to port /nonexistent/ttyQ0: ";
    QTest::newRow("address") << std::optional<QString>() << std::optional<QString>(QStringLiteral("127.0.0.1"))
                             << "Error connecting to device: ";
}

void TstLink::connect_dispatch()
{
    QFETCH(std::optional<QString>, port);
    QFETCH(std::optional<QString>, ip);
    QFETCH(QString, error_start);
    APIMonitor api;
    LinkRecorder rec(api);
    api.start();
    api.device_connect(port, ip, QStringLiteral("pw"));
    // The attempt ends in the background, so the error is awaited for up to 20 seconds. Only its
    // beginning is compared, as the rest depends on the cause of the failure.
    QTRY_COMPARE_WITH_TIMEOUT(rec.errors.size(), 1, 20000);
    QVERIFY2(rec.errors[0].startsWith(error_start), qPrintable(rec.errors[0]));
    QVERIFY(rec.off_thread == false);
    QVERIFY(!api.device_connected());
}

void TstLink::close_is_silent()
{
    APIMonitor api(quick());
    LinkRecorder rec(api);
    api.start();
    // Closing must be harmless with no transport attached, and also twice in a row.
    api.close_connections();
    api.close_connections();
    auto t = std::make_shared<FakeTransport>(Kind::Serial);
    api.attach_transport(t);
    t->push_data(VERSION_FRAME);
    QTRY_VERIFY_WITH_TIMEOUT(api.device_connected(), 10000);
    // Waits for the version event itself, so that the final comparison knows exactly what the
    // record held before the close.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 1, 10000);
    api.close_connections();
    QVERIFY(t->closed());
    QVERIFY(!api.device_connected());
    QVERIFY(!api.transport_connected());
    api.close_connections();
    QTest::qWait(200);
    // The version reply is still the only event: none of the closes added an error.
    QCOMPARE(rec.events, QStringList{"rx 150 31 49"});
}

void TstLink::requests_on_the_wire()
{
    // start() is not called here. The writes are compared right after the calls, so each request
    // has to be on the transport before its call returns.
    APIMonitor api(quick());
    auto t = std::make_shared<FakeTransport>(Kind::Ssh);
    api.attach_transport(t);
    api.tx_one(API2_FETCH_CONFIG, {});
    api.tx_get({API2_CURRENT_IP, API2_ENC_LIST_ADDR});
    api.tx_set({{API2_ENC_SET_ADDR, 300}, {API2_ENC_RM_KEY, {}}});
    api.tx_one(API2_PUT_DATA, QByteArray(200, 'z'));
    // In the second frame 06 is the payload length, 0B the type and 04 the value length; the value
    // is the two requested types, 90 17 and 80 88. In the third, 300 goes out as 01 2C after its
    // type and length 02, and the key without a value gets length 00. In the last, 80 CC is 204:
    // two bytes of type, two of length (80 C8 is 200) and 200 of data. Lengths above 7F take two
    // bytes, as types do.
    const QList<QByteArray> expected = {hex("41 4C 32 32 62 02 79 00"), hex("41 4C 32 32 62 06 0B 04 90 17 80 88"),
                                        hex("41 4C 32 32 62 0A 0A 08 80 83 02 01 2C 80 86 00"),
                                        hex("41 4C 32 32 62 80 CC 9B 79 80 C8") + QByteArray(200, 'z')};
    QCOMPARE(t->writes(), expected);
}

void TstLink::requests_without_transport()
{
    APIMonitor api;
    QVERIFY_THROWS_EXCEPTION(LinkError, api.tx_one(API2_FETCH_CONFIG, {}));
    QVERIFY_THROWS_EXCEPTION(LinkError, api.tx_get({API2_VERSION}));
    QVERIFY_THROWS_EXCEPTION(LinkError, api.tx_set({}));
    auto t = std::make_shared<FakeTransport>(Kind::Serial);
    // A link that had a transport and closed it must refuse requests just like one that never had
    // any.
    api.attach_transport(t);
    api.close_connections();
    QVERIFY_THROWS_EXCEPTION(LinkError, api.tx_one(API2_FETCH_CONFIG, {}));
    QCOMPARE(t->writes(), QList<QByteArray>());
}

void TstLink::refused_value_writes_nothing()
{
    APIMonitor api;
    auto t = std::make_shared<FakeTransport>(Kind::Serial);
    api.attach_transport(t);
    // Written out instead of using the throw macro because the error's text is checked too.
    try {
        api.tx_one(API2_AGENCY_ID, QStringLiteral("NONE"));
        QFAIL("a text value was accepted");
    } catch (const LinkError &e) {
        QVERIFY2(e.text().startsWith(QLatin1String("Unknown V type: ")), qPrintable(e.text()));
    }
    // The value has to be refused before any byte goes out, since part of a frame would disturb
    // the stream.
    QCOMPARE(t->writes(), QList<QByteArray>());
}

void TstLink::set_high_speed_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("state");
    QTest::addColumn<QByteArray>("sent");
    // 9B 7A is type 0x1B7A = 7034; the last byte is the wanted state, 01 for high and 00 for
    // normal. An empty array in this column means that nothing may be sent.
    QTest::newRow("up from 115200") << int(Kind::Serial) << 115200 << true << true << hex("41 4C 32 32 62 04 9B 7A 01 01");
    QTest::newRow("up, already high") << int(Kind::Serial) << 1500000 << true << true << QByteArray();
    QTest::newRow("down from 1500000") << int(Kind::Serial) << 1500000 << true << false
                                       << hex("41 4C 32 32 62 04 9B 7A 01 00");
    QTest::newRow("down, already normal") << int(Kind::Serial) << 115200 << true << false << QByteArray();
    // Only 1500000 is treated as high in these rows, so 9600 still leads to a request for high
    // speed.
    QTest::newRow("9600 counts as normal") << int(Kind::Serial) << 9600 << true << true
                                           << hex("41 4C 32 32 62 04 9B 7A 01 01");
    QTest::newRow("no version reply yet") << int(Kind::Serial) << 115200 << false << true << QByteArray();
    QTest::newRow("SSH link") << int(Kind::Ssh) << 0 << true << true << QByteArray();
}

void TstLink::set_high_speed()
{
    QFETCH(int, kind);
    QFETCH(int, baud);
    QFETCH(bool, connected);
    QFETCH(bool, state);
    QFETCH(QByteArray, sent);
    Scripted s(Kind(kind), baud);
    if (connected) {
        s.t->push_data(VERSION_FRAME);
        QTRY_VERIFY_WITH_TIMEOUT(s.api.device_connected(), 10000);
    }
    s.api.set_high_speed(state);
    // The link was made without the Bluetooth flag, so no heartbeat joins the request in this
    // list.
    QCOMPARE(s.t->writes(), sent.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{sent});
    // The local rate waits for the device's reply.
    QCOMPARE(s.t->baud(), baud);
}

void TstLink::speed_reply_changes_rate()
{
    Scripted s;
    // Both frames are queued at once. The version reply is read first, so the link is already
    // connected when the speed reply comes.
    s.t->push_data(VERSION_FRAME);
    s.t->push_data(hex("41 4C 32 32 62 04 9B 7A 01 01"));
    QTRY_COMPARE_WITH_TIMEOUT(s.t->baud_changes(), QList<int>{1500000}, 10000);
    QCOMPARE(s.api.serial_high_speed(), std::optional<bool>(true));
    s.t->push_data(hex("41 4C 32 32 62 04 9B 7A 01 00"));
    // Same type but with a two-byte value, 00 01. It is passed on as an ordinary rx event and
    // leaves the rate alone, whereas the one-byte replies change the rate and are not passed on.
    s.t->push_data(hex("41 4C 32 32 62 05 9B 7A 02 00 01"));
    // Frames are handled in order, so once this last event is here the two speed replies have been
    // dealt with, and the rate changes can be compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(s.rec.events, (QStringList{"rx 150 31 49", "rx 7034 00 01 1"}), 10000);
    QCOMPARE(s.t->baud_changes(), (QList<int>{1500000, 115200}));
}

void TstLink::serial_high_speed_data()
{
    QTest::addColumn<int>("kind"); // -1: no transport
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("expected"); // "none", "high" or "normal"
    QTest::newRow("serial at 115200") << int(Kind::Serial) << 115200 << false << "normal";
    QTest::newRow("serial at 1500000") << int(Kind::Serial) << 1500000 << false << "high";
    QTest::newRow("serial at 9600") << int(Kind::Serial) << 9600 << false << "normal";
    // The rate was high, but after the close there is no serial link to report on, so the answer
    // is none and not high.
    QTest::newRow("serial closed") << int(Kind::Serial) << 1500000 << true << "none";
    QTest::newRow("SSH link") << int(Kind::Ssh) << 0 << false << "none";
    QTest::newRow("no link") << -1 << 0 << false << "none";
}

void TstLink::serial_high_speed()
{
    QFETCH(int, kind);
    QFETCH(int, baud);
    QFETCH(bool, closed);
    QFETCH(QString, expected);
    APIMonitor api(quick());
    if (kind >= 0)
        api.attach_transport(std::make_shared<FakeTransport>(Kind(kind), baud));
    if (closed)
        api.close_connections();
    const std::optional<bool> high = api.serial_high_speed();
    // The optional has three outcomes: no value when there is no serial link, otherwise true for
    // high and false for normal.
    QCOMPARE(!high ? QStringLiteral("none") : *high ? QStringLiteral("high") : QStringLiteral("normal"), expected);
}

void TstLink::rx_queued_in_order()
{
    Scripted s;
    QStringList expected;
    QByteArray stream;
    for (int i = 0; i < 300; ++i) {
        // Each frame carries type 0x18 = 24 and the counter as two bytes, high byte first: i = 299
        // gives 01 2B. Going beyond 255 makes both bytes matter. All 300 frames are pushed as one
        // block, so the reader must find the borders itself.
        stream += QByteArray("AL22b\x04\x18\x02", 8) + char(i >> 8) + char(i & 0xFF);
        expected << rx_text(24, QByteArray(1, char(i >> 8)) + char(i & 0xFF), i);
    }
    s.t->push_data(stream);
    QTRY_COMPARE_WITH_TIMEOUT(s.rec.events.size(), 300, 20000);
    QCOMPARE(s.rec.events, expected);
    // The frames are read on another thread, yet each signal must be delivered on the thread the
    // recorder lives on.
    QVERIFY(!s.rec.off_thread);
}

void TstLink::read_failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("failure"); // error, eof, throw, timeout
    QTest::addColumn<QString>("error");   // empty: none
    QTest::addColumn<bool>("closed");
    QTest::newRow("serial error") << int(Kind::Serial) << true << "error"
                                  << "Exception while reading from serial port." << true;
    QTest::newRow("serial end of stream") << int(Kind::Serial) << true << "eof"
                                          << "Exception while reading from serial port." << true;
    QTest::newRow("serial read throws") << int(Kind::Serial) << true << "throw"
                                        << "Unexpected exception while reading from serial port." << true;
    // Before the version reply a failure still closes the transport, but the link reports no
    // error; the same holds for SSH below.
    QTest::newRow("serial error before the version") << int(Kind::Serial) << false << "error" << QString() << true;
    QTest::newRow("SSH end of stream") << int(Kind::Ssh) << true << "eof" << "Unexpected EOF reading from port." << true;
    QTest::newRow("SSH end of stream before the version") << int(Kind::Ssh) << false << "eof" << QString() << true;
    // A time-out is no failure: the transport stays open and nothing is reported.
    QTest::newRow("SSH time-out") << int(Kind::Ssh) << true << "timeout" << QString() << false;
}

void TstLink::read_failures()
{
    QFETCH(int, kind);
    QFETCH(bool, connected);
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QFETCH(bool, closed);
    Scripted s{Kind(kind)};
    if (connected) {
        s.t->push_data(VERSION_FRAME);
        // The version frame must have been read before the failure is scripted, because
        // push_throw() overtakes queued data.
        QTRY_VERIFY_WITH_TIMEOUT(s.api.device_connected(), 10000);
    }
    if (failure == QLatin1String("throw"))
        s.t->push_throw();
    else
        s.t->push_status(failure == QLatin1String("error") ? Status::Error
                         : failure == QLatin1String("eof") ? Status::Eof
                                                           : Status::Timeout);
    if (closed) {
        // The transport's close is awaited first. By then the link must already count as
        // disconnected, since the next two checks do not wait.
        QTRY_VERIFY_WITH_TIMEOUT(s.t->closed(), 10000);
        QVERIFY(!s.api.transport_connected());
        QVERIFY(!s.api.device_connected());
    }
    // A frame after a time-out is still received.
    if (!closed) {
        s.t->push_data(hex("41 4C 32 32 62 03 18 01 07"));
        QTRY_VERIFY_WITH_TIMEOUT(s.rec.events.contains(QStringLiteral("rx 24 07 7")), 10000);
    }
    if (!error.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(s.rec.errors, QStringList{error}, 10000);
    // Leaves time for a second report, or for one in the rows that expect none.
    QTest::qWait(200);
    QCOMPARE(s.rec.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TstLink::close_during_read_is_silent()
{
    Scripted s;
    s.t->push_data(VERSION_FRAME);
    QTRY_VERIFY_WITH_TIMEOUT(s.api.device_connected(), 10000);
    s.api.close_connections(); // the reader is waiting inside a read
    // After the close the waiting read returns an error. The link has to recognise this as its own
    // doing, and 300 ms is enough for a wrong report to show.
    QTest::qWait(300);
    QCOMPARE(s.rec.errors, QStringList());
}

void TstLink::heartbeat_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<bool>("beats");
    QTest::newRow("Bluetooth serial") << int(Kind::Serial) << true << true;
    QTest::newRow("USB serial") << int(Kind::Serial) << false << false;
    // The Bluetooth flag is set here on purpose: an SSH link must not beat even then.
    QTest::newRow("SSH") << int(Kind::Ssh) << true << false;
}

void TstLink::heartbeat()
{
    QFETCH(int, kind);
    QFETCH(bool, bluetooth);
    QFETCH(bool, beats);
    Scripted s(Kind(kind), 115200, bluetooth);
    // Four heartbeat periods of 50 ms pass without a version reply.
    QTest::qWait(200);
    QCOMPARE(s.t->write_attempts(HEARTBEAT), 0); // none before the version reply
    s.t->push_data(VERSION_FRAME);
    QTRY_VERIFY_WITH_TIMEOUT(s.api.device_connected(), 10000);
    if (beats) {
        QTRY_VERIFY_WITH_TIMEOUT(s.t->write_attempts(HEARTBEAT) >= 3, 10000);
    } else {
        QTest::qWait(500);
        QCOMPARE(s.t->write_attempts(HEARTBEAT), 0);
    }
    s.api.close_connections();
    // Counted once the close has returned. Refused writes count as attempts, so even a beat tried
    // on the closed transport would raise the number during the next 300 ms.
    const int after_close = s.t->write_attempts(HEARTBEAT);
    QTest::qWait(300);
    QCOMPARE(s.t->write_attempts(HEARTBEAT), after_close);
}

QTEST_GUILESS_MAIN(TstLink)
#include "tst_link.moc"
