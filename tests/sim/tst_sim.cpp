// The simulated device driven through its pty with hand-written frames.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim_messages.h"
#include "sim_pty.h"

namespace {
// Turns spaced hex text into bytes. fromHex() also skips other characters that are not hex digits,
// so a layout may be marked with bars, as envelope_layout() does.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// The program's end of the line, opened by hand: raw, at a given rate.
class Line {
public:
    // A failed open leaves fd_ at -1, which ok() reports. A pty carries bytes at no real rate: the
    // speed set here is only a terminal setting, which the tests expect the device to compare with
    // its own rate.
    Line(const QString &path, speed_t speed)
    {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const QByteArray &b) { QCOMPARE_EQ(::write(fd_, b.constData(), b.size()), b.size()); }
    // Everything that arrives until `quiet_ms` pass without a byte (or `limit_ms` in all).
    QByteArray receive(int quiet_ms = 300, int limit_ms = 5000)
    {
        // A test that expects silence waits the full quiet time; the overall limit is looked at
        // only between reads.
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limit_ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0)
                break;
            char buf[512];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            // poll() reported something yet no data came: the device has closed its end.
            if (r <= 0) {
                hung_up_ = true;
                break;
            }
            out.append(buf, r);
        }
        return out;
    }
    bool hung_up() const { return hung_up_; }

private:
    int fd_ = -1;
    bool hung_up_ = false;
};

const QByteArray VERSION_TEXT = "2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001";

// The payloads of the whole frames in a byte stream, in order.
QList<QByteArray> frame_payloads(const QByteArray &stream)
{
    // Finds the prefix, reads a length of one or two bytes and cuts out that many. The next search
    // starts behind the payload, so a prefix inside a value does not count as a frame, and a last
    // payload cut short is left out.
    QList<QByteArray> out;
    qsizetype i = stream.indexOf("AL22b");
    while (i >= 0 && i + 6 <= stream.size()) {
        qsizetype p = i + 5;
        int n = static_cast<uchar>(stream[p++]);
        if (n & 0x80)
            n = ((n & 0x7F) << 8) | static_cast<uchar>(stream[p++]);
        if (p + n > stream.size())
            break;
        out << stream.mid(p, n);
        i = stream.indexOf("AL22b", p + n);
    }
    return out;
}

// The value of a payload's first TLV when it is a data envelope.
std::optional<QByteArray> envelope_value(const QByteArray &payload)
{
    if (payload.size() < 2 || static_cast<uchar>(payload[0]) != simmsg::DATA_ENV)
        return std::nullopt;
    qsizetype p = 1;
    int n = static_cast<uchar>(payload[p++]);
    if (n & 0x80)
        n = ((n & 0x7F) << 8) | static_cast<uchar>(payload[p++]);
    return payload.mid(p, n);
}
} // namespace

// The tests share no device or other state. Functions ending in _data supply the rows for the test
// of the same name, which runs once per row. Some tests go through a pty, read_back_faults() and
// the simmsg tests call the code directly, and the program tests start the built simulator.
class TstSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void set_then_get();
    void answers_only_at_its_rate();
    void speed_switch_changes_its_rate();
    void legacy_firmware();
    void faults_data();
    void faults();
    void read_back_faults_data();
    void read_back_faults();
    void hang_up_after_version();
    void mant_header_length_data();
    void mant_header_length();
    void envelope_layout();
    void pushes_wait_for_a_program();
    void stream_stops_at_its_count_and_waits_for_a_listener();
    void program_help();
    void program_prints_path_and_logs();
    void program_pushes_once_attached();
};

void TstSim::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("logged"); // empty: the request itself
    // A request is the prefix AL22b, a payload length, then TLVs: 03, then 0B 01 18, is a GET of
    // one type, 24. The reply carries 03 E8, the address 1000.
    QTest::newRow("probe: GET source address") << hex("41 4C 32 32 62 03 0B 01 18") << hex("41 4C 32 32 62 04 18 02 03 E8") << QByteArray();
    // Types from 128 up take two bytes, so 150 is 80 96. The reply's length 36 hex is 54: two type
    // bytes, one length byte and 51 of text.
    QTest::newRow("GET version") << hex("41 4C 32 32 62 04 0B 02 80 96") << hex("41 4C 32 32 62 36 80 96 33") + VERSION_TEXT << QByteArray();
    QTest::newRow("GET ip") << hex("41 4C 32 32 62 04 0B 02 90 17") << hex("41 4C 32 32 62 0F 90 17 0C") + "192.168.1.10" << QByteArray();
    // Both values come back in one frame in the order asked: 4 bytes plus 54 make 58, or 3A hex.
    QTest::newRow("GET two, one frame") << hex("41 4C 32 32 62 05 0B 03 18 80 96")
                                        << hex("41 4C 32 32 62 3A 18 02 03 E8 80 96 33") + VERSION_TEXT << QByteArray();
    // This row and the next three expect silence, yet answers() still wants the request in the
    // log.
    QTest::newRow("GET unknown type") << hex("41 4C 32 32 62 04 0B 02 9B 00") << QByteArray() << QByteArray();
    QTest::newRow("legacy request to new firmware") << hex("41 4C 45 52 54 32 03 80 96 00") << QByteArray() << QByteArray();
    QTest::newRow("heartbeat") << hex("41 4C 45 52 54 32 00") << QByteArray() << QByteArray();
    QTest::newRow("save") << hex("41 4C 32 32 62 02 78 00") << QByteArray() << QByteArray();
    // The leading 41 4C 32 00 starts like the prefix and then breaks off. The device has to skip
    // it, and the log holds only the whole frame.
    QTest::newRow("garbage around the request") << hex("00 41 4C 32 00 41 4C 32 32 62 03 0B 01 18 FF")
                                                << hex("41 4C 32 32 62 04 18 02 03 E8")
                                                << hex("41 4C 32 32 62 03 0B 01 18");
    QTest::newRow("selector ahead of array values") << hex("41 4C 32 32 62 04 0B 02 31 32")
                                                    << hex("41 4C 32 32 62 06 31 01 00 32 01 00") << QByteArray();
}

void TstSim::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, logged);
    SimPty sim;
    sim.start();
    Line line(sim.slave_path(), B115200);
    QVERIFY(line.ok());
    line.send(request);
    // Waiting for the log first makes an empty reply mean something: the quiet time starts only
    // when the device has the frame.
    QVERIFY(sim.device().wait_for_traffic([](const QList<TrafficEntry> &t) { return !t.isEmpty(); }, 10000));
    QCOMPARE(line.receive().toHex(' '), reply.toHex(' '));
    const QList<TrafficEntry> log = sim.device().traffic();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].frame.toHex(' '), (logged.isEmpty() ? request : logged).toHex(' '));
    QCOMPARE(log[0].baud, 115200);
}

// A SET gets no reply of its own, so each read returns just the answer to the GET behind it.
void TstSim::set_then_get()
{
    SimPty sim;
    sim.start();
    Line line(sim.slave_path(), B115200);
    // SET mant_dest_addr (25) = 300, clock = 1700000000123 ms; then read both back.
    line.send(hex("41 4C 32 32 62 0E 0A 0C 19 02 01 2C 7D 06 01 8B CF E5 68 7B"));
    line.send(hex("41 4C 32 32 62 03 0B 01 19"));
    QCOMPARE(line.receive().toHex(' '), hex("41 4C 32 32 62 04 19 02 01 2C").toHex(' '));
    QCOMPARE(sim.device().config(25), hex("01 2C"));
    // The clock runs on from the value set, hence a range of one minute and not an exact match.
    const qint64 clock = sim.device().clock_ms();
    QVERIFY2(clock >= 1700000000123 && clock < 1700000000123 + 60000, QByteArray::number(clock));
    // An address list: select list 1, empty it, add 1-5.
    line.send(hex("41 4C 32 32 62 11 0A 0F 31 01 01 38 04 00 00 FF FF 36 04 00 01 00 05"));
    // Type 59 names no list; the device answers for list 1, still selected by type 49 in the SET
    // before it. There, type 56 took out 0 to 65535 (FF FF) before type 54 added 1 to 5, so the
    // order of the TLVs matters.
    line.send(hex("41 4C 32 32 62 03 0B 01 3B"));
    QCOMPARE(line.receive().toHex(' '), hex("41 4C 32 32 62 06 3B 04 00 01 00 05").toHex(' '));
    QCOMPARE(sim.device().address_list(1), (QList<QPair<int, int>>{{1, 5}}));
}

// A device set to 9600 logs a request sent at 115200 but leaves it unanswered. Each log entry
// keeps the line's rate at the time and whether an answer went out.
void TstSim::answers_only_at_its_rate()
{
    SimPty sim;
    sim.device().set_baud(9600);
    sim.start();
    {
        Line line(sim.slave_path(), B115200);
        line.send(hex("41 4C 32 32 62 03 0B 01 18"));
        QVERIFY(sim.device().wait_for_traffic([](const QList<TrafficEntry> &t) { return t.size() == 1; }, 10000));
        QCOMPARE(line.receive(), QByteArray());
    }
    Line line(sim.slave_path(), B9600);
    line.send(hex("41 4C 32 32 62 03 0B 01 18"));
    QCOMPARE(line.receive().toHex(' '), hex("41 4C 32 32 62 04 18 02 03 E8").toHex(' '));
    const QList<TrafficEntry> log = sim.device().traffic();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].baud, 115200);
    QVERIFY(!log[0].answered);
    QCOMPARE(log[1].baud, 9600);
    QVERIFY(log[1].answered);
}

// The echo of 9B 7A 01 01 (type 7034, value 1) confirms the switch; after it the device counts as
// running at 1500000, and the next request, sent at 115200, gets nothing.
void TstSim::speed_switch_changes_its_rate()
{
    SimPty sim;
    sim.start();
    Line line(sim.slave_path(), B115200);
    line.send(hex("41 4C 32 32 62 04 9B 7A 01 01"));
    QCOMPARE(line.receive().toHex(' '), hex("41 4C 32 32 62 04 9B 7A 01 01").toHex(' '));
    QCOMPARE(sim.device().baud(), 1500000);
    // Still at 115200 here, so the device no longer hears the request.
    line.send(hex("41 4C 32 32 62 03 0B 01 18"));
    QCOMPARE(line.receive(), QByteArray());
}

// Legacy firmware is deaf to AL22b frames and answers a request with the prefix ALERT2. The
// reply's 18 hex is 24: two type bytes, one length byte and 21 of text.
void TstSim::legacy_firmware()
{
    SimPty sim;
    SimFaults f;
    f.legacy = true;
    sim.device().set_faults(f);
    sim.start();
    Line line(sim.slave_path(), B115200);
    line.send(hex("41 4C 32 32 62 04 0B 02 80 96"));
    QCOMPARE(line.receive(), QByteArray());
    line.send(hex("41 4C 45 52 54 32 03 80 96 00"));
    QCOMPARE(line.receive().toHex(' '), (hex("41 4C 45 52 54 32 18 80 96 15") + "quorl-001-1.4.7 build").toHex(' '));
}

void TstSim::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no probe reply") << "no_probe_reply" << hex("41 4C 32 32 62 03 0B 01 18") << QByteArray();
    QTest::newRow("probe reply with 0x80 in the prefix")
        << "probe_reply" << hex("41 4C 32 32 62 03 0B 01 18") << hex("41 4C 32 80 32 62");
    QTest::newRow("no version reply") << "no_version_reply" << hex("41 4C 32 32 62 04 0B 02 80 96") << QByteArray();
    // The value claims five bytes and only two follow, while the frame's own length, 04, still
    // matches what is sent.
    QTest::newRow("value cut short") << "short_value" << hex("41 4C 32 32 62 03 0B 01 18")
                                     << hex("41 4C 32 32 62 04 18 05 03 E8");
    // The second stray byte is an A, so the stream reads AAL22b, and a reader that does not look
    // again at the second A would miss the frame.
    QTest::newRow("garbage ahead") << "garbage" << hex("41 4C 32 32 62 03 0B 01 18")
                                   << hex("00 41 41 4C 32 32 62 04 18 02 03 E8");
    QTest::newRow("two-byte speed reply") << "two_byte_highspeed" << hex("41 4C 32 32 62 04 9B 7A 01 01")
                                          << hex("41 4C 32 32 62 05 9B 7A 02 00 01");
}

void TstSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    SimPty sim;
    SimFaults f;
    if (fault == QLatin1String("no_probe_reply"))
        f.no_probe_reply = true;
    else if (fault == QLatin1String("probe_reply"))
        f.probe_reply = hex("41 4C 32 80 32 62");
    else if (fault == QLatin1String("no_version_reply"))
        f.no_version_reply = true;
    else if (fault == QLatin1String("short_value"))
        f.short_value_type = 24;
    else if (fault == QLatin1String("garbage"))
        f.garbage = hex("00 41");
    else if (fault == QLatin1String("two_byte_highspeed"))
        f.two_byte_highspeed = true;
    sim.device().set_faults(f);
    sim.start();
    Line line(sim.slave_path(), B115200);
    line.send(request);
    QCOMPARE(line.receive().toHex(' '), reply.toHex(' '));
}

namespace {
using Collect = CollectSink;
} // namespace

// A fault is "alter" or "drop" with a type and, if given, one element of it; an empty one leaves
// the device as it is.
void TstSim::read_back_faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("present"); // TLVs the configuration reply holds
    QTest::addColumn<QByteArray>("absent");  // and does not hold
    // port 1's baud rate, 115200 (90 00 04 00 01 C2 00), is the only one of that rate
    QTest::newRow("none") << "" << hex("19 02 00 01") << QByteArray();
    QTest::newRow("every element") << "" << hex("90 00 04 00 01 C2 00") << QByteArray();
    QTest::newRow("alter one value") << "alter 25" << hex("19 02 00 00") << hex("19 02 00 01");
    // Type 24 directly followed by type 119 (77) shows that type 25 is gone whole, with no empty
    // TLV left in its place.
    QTest::newRow("drop one value") << "drop 25" << hex("18 02 03 E8 77 0A") << hex("19 02");
    QTest::newRow("drop one element") << "drop 4096 1" << hex("9B 72 01 02")
                                       << hex("90 00 04 00 01 C2 00");
    // An empty text has nothing to change, so the fault gives it one byte, 3F, a question mark.
    QTest::newRow("alter an empty text") << "alter 7011" << hex("9B 63 01 3F") << hex("9B 63 00");
}

void TstSim::read_back_faults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, present);
    QFETCH(QByteArray, absent);
    SimDevice dev;
    dev.load_full_config();
    const QStringList f = fault.split(' ', Qt::SkipEmptyParts);
    SimFaults faults;
    if (f.value(0) == "alter") {
        faults.alter_type = f.value(1).toInt();
        faults.alter_element = f.value(2, "-1").toInt();
    } else if (f.value(0) == "drop") {
        faults.drop_type = f.value(1).toInt();
        faults.drop_element = f.value(2, "-1").toInt();
    }
    dev.set_faults(faults);
    Collect out;
    dev.feed(hex("41 4C 32 32 62 02 78 00 41 4C 32 32 62 02 79 00"), 0, out); // SAVE, FETCH_CONFIG
    QCOMPARE(dev.save_count(), 1);
    QVERIFY2(out.bytes.contains(present), out.bytes.toHex(' '));
    if (!absent.isEmpty())
        QVERIFY2(!out.bytes.contains(absent), out.bytes.toHex(' '));
}

// The version reply must arrive whole before the device hangs up 100 ms later. The read waits up
// to 2000 ms for the next byte, so it ends on the hang-up and not on the quiet.
void TstSim::hang_up_after_version()
{
    SimPty sim;
    SimFaults f;
    f.hang_up_after_version_ms = 100;
    sim.device().set_faults(f);
    sim.start();
    Line line(sim.slave_path(), B115200);
    line.send(hex("41 4C 32 32 62 04 0B 02 80 96"));
    const QByteArray got = line.receive(2000, 10000);
    QCOMPARE(got.toHex(' '), (hex("41 4C 32 32 62 36 80 96 33") + VERSION_TEXT).toHex(' '));
    QVERIFY(line.hung_up());
    QTRY_VERIFY_WITH_TIMEOUT(sim.hung_up(), 10000);
}

// The rows build up the header from 6 fixed bytes: 2 more for a destination, 1 for a PDU id, and
// for a path 1 count byte and 2 for each entry. A path of two thus gives 6 + 1 + 4 = 11.
void TstSim::mant_header_length_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("length"); // -1: cannot tell
    QTest::newRow("smallest") << hex("40 00 00 02 03 E8 01 02") << 6;
    QTest::newRow("destination") << hex("41 00 00 01 03 E8 00 07 01") << 8;
    QTest::newRow("protocol 1: PDU id") << hex("48 00 00 01 03 E8 05 01") << 7;
    QTest::newRow("protocol 3: no PDU id") << hex("58 00 00 01 03 E8 05") << 6;
    QTest::newRow("path of two") << hex("42 00 00 00 03 E8 02 00 01 00 02") << 11;
    QTest::newRow("destination, id and path") << hex("4B 00 00 00 03 E8 00 07 09 01 00 05") << 12;
    QTest::newRow("path count missing") << hex("42 00 00 00 03 E8") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TstSim::mant_header_length()
{
    QFETCH(QByteArray, pdu);
    QFETCH(int, length);
    QCOMPARE(simmsg::mant_header_length(pdu).value_or(-1), length);
}

// The envelope's TLVs in the order the device sends them; the PDU split at
// the end of its header; an AirLink error only when there is one.
void TstSim::envelope_layout()
{
    simmsg::Reception rx;
    rx.time_ms = 0x018BCFE568FALL;
    const QByteArray pdu = hex("48 00 00 02 03 E8 05 AA BB");
    // The PDU's header takes 7 bytes, so 84 00 holds those and 84 01 the remaining AA BB. Outer
    // lengths add up the same way: 15 13 covers 10, 5 and 4 bytes, 19 in all.
    QCOMPARE(simmsg::envelope(rx, {pdu}).toHex(' '),
             hex("7D 06 01 8B CF E5 68 FA | 7F 01 00 | 77 04 44 45 4D 4F | 18 02 03 E8"
                 "| 14 1A 84 4E 01 01 84 4F 01 00 84 50 02 00 00 84 51 02 00 0B 84 52 01 1E 84 53 01 01"
                 "| 15 13 84 00 07 48 00 00 02 03 E8 05 84 01 02 AA BB 84 04 01 01")
                 .toHex(' '));
    rx.airlink_error = 3;
    rx.airlink_error_desc = "bad";
    rx.authentic = false;
    const QByteArray v = simmsg::envelope(rx, {pdu, pdu});
    QVERIFY(v.contains(hex("84 54 01 03 84 55 03 62 61 64")));
    // A PDU that is not authentic loses its 84 04 entry, 4 bytes, so each block shrinks from 19 to
    // 15 (0F); two PDUs give two blocks.
    QCOMPARE(v.count(hex("84 04 01 01")), 0);
    QCOMPARE(v.count(hex("15 0F 84 00 07")), 2);
    // the station network: one PDU per envelope from stations 1000..1049
    const simmsg::Network net(1700000000000LL);
    const QByteArray first = net.envelope_at(0, 0), later = net.envelope_at(51, 0);
    QVERIFY(first.startsWith(hex("7D 06 01 8B CF E5 68 00")));
    QVERIFY(first.contains(hex("84 00 06 40 00 00 11 03 E8")));
    // Fifty stations take turns: envelope 51 comes from station 51 - 50 = 1, which is address 1001
    // or 03 E9.
    QVERIFY(later.contains(hex("84 00 06 40 00 00 11 03 E9")));
    QVERIFY(!first.contains(hex("84 54")));
    QVERIFY(net.envelope_at(49, 0).contains(hex("84 54 01 03")));
}

// A push goes out whole as a data-envelope frame, only once a program has
// been answered its version request.
void TstSim::pushes_wait_for_a_program()
{
    SimPty sim;
    sim.start();
    Line line(sim.slave_path(), B115200);
    QVERIFY(line.ok());
    const QByteArray value = hex("7D 06 01 8B CF E5 68 FA");
    // Refused, not queued: the later checks find a single pushed frame and nothing behind the
    // version reply.
    QVERIFY(!sim.push_envelope(value));
    QCOMPARE(line.receive(200), QByteArray());
    line.send(hex("41 4C 32 32 62 04 0B 02 80 96"));
    QVERIFY(line.receive().endsWith(VERSION_TEXT));
    QVERIFY(sim.device().attached());
    QVERIFY(sim.push_envelope(value));
    QCOMPARE(line.receive().toHex(' '), hex("41 4C 32 32 62 0A 10 08 7D 06 01 8B CF E5 68 FA").toHex(' '));
    QCOMPARE(sim.device().pushed_count(), 1);
    // The device's pushes never enter its traffic log (that holds what it received).
    QCOMPARE(sim.device().traffic().size(), 1);
}

// A sink that returns false keeps the stream at its place. Once it accepts, exactly 30 envelopes
// must come, from number 0 on, so nothing was skipped or counted while nobody listened.
void TstSim::stream_stops_at_its_count_and_waits_for_a_listener()
{
    // The sink may run on the stream's thread, hence the mutex and the atomic flag. They are
    // declared before the stream so that they outlive it.
    std::mutex m;
    QList<QByteArray> got;
    std::atomic<bool> listening{false};
    simmsg::Stream s(
        [&](const QByteArray &v) {
            if (!listening)
                return false;
            std::lock_guard g(m);
            got << v;
            return true;
        },
        5000, 30, [] { return qint64(1700000000000LL); });
    s.start();
    QTest::qWait(150);
    QCOMPARE(s.sent(), quint64(0));
    listening = true;
    QTRY_VERIFY_WITH_TIMEOUT(s.finished(), 10000);
    QCOMPARE(s.sent(), quint64(30));
    std::lock_guard g(m);
    QCOMPARE(got.size(), 30);
    const simmsg::Network net(1700000000000LL);
    for (int n = 0; n < got.size(); ++n)
        QCOMPARE(got[n], net.envelope_at(n, 1700000000000LL));
}

void TstSim::program_help()
{
    QProcess p;
    p.start(QStringLiteral(QUORL_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    for (const char *option : {"--baud", "--version-text", "--legacy", "--no-probe-reply", "--no-version-reply",
                               "--short-value", "--gap", "--hang-up-after", "--log", "--push-pdu",
                               "--push-envelope", "--stream", "--stream-count"})
        QVERIFY2(out.contains(QLatin1String(option)), option);
}

// The program's first output line is the pty's path, which the test then opens itself. The log is
// read only after the process has ended, so that it is complete.
void TstSim::program_prints_path_and_logs()
{
    QTemporaryDir dir;
    const QString log_path = dir.filePath(QStringLiteral("traffic.log"));
    QProcess p;
    p.start(QStringLiteral(QUORL_SIM_PATH), {QStringLiteral("--baud"), QStringLiteral("57600"),
                                               QStringLiteral("--serial"), QStringLiteral("SN4242"),
                                               QStringLiteral("--log"), log_path});
    QVERIFY(p.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 30000);
    const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    {
        Line line(path, B57600);
        QVERIFY(line.ok());
        line.send(hex("41 4C 32 32 62 04 0B 02 80 96"));
        QVERIFY(line.receive().endsWith("quorl-001-1.5.9 build,SN4242"));
    }
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The entry is a first field, the rate, then the frame's bytes. The file is split as one line,
    // so a second entry would fail the last comparison.
    const QList<QByteArray> fields = log.readAll().trimmed().split(' ');
    QVERIFY(fields.size() > 2);
    QCOMPARE(fields[1], QByteArray("57600"));
    QCOMPARE(fields.mid(2).join(' '), QByteArray("41 4C 32 32 62 04 0B 02 80 96"));
}

// Given messages first, then the stream; nothing before a program is attached.
void TstSim::program_pushes_once_attached()
{
    const QByteArray pdu = hex("40 00 00 03 03 E8 0A 0B 0C");
    const QByteArray value = hex("7D 06 01 8B CF E5 68 FA 18 02 00 07");
    QProcess p;
    p.start(QStringLiteral(QUORL_SIM_PATH),
            {QStringLiteral("--push-pdu"), QString::fromLatin1(pdu.toHex()), QStringLiteral("--push-envelope"),
             QString::fromLatin1(value.toHex()), QStringLiteral("--stream"), QStringLiteral("2000"),
             QStringLiteral("--stream-count"), QStringLiteral("40")});
    QVERIFY(p.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 30000);
    const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
    Line line(path, B115200);
    QVERIFY(line.ok());
    // Half a second of silence shows that neither the given messages nor the stream start by
    // themselves.
    QCOMPARE(line.receive(500), QByteArray());
    line.send(hex("41 4C 32 32 62 04 0B 02 80 96"));
    const QList<QByteArray> frames = frame_payloads(line.receive(1000, 20000));
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    // One version reply, the two given messages and 40 from the stream; the quiet second that ends
    // the read also shows that no more follow.
    QCOMPARE(frames.size(), 1 + 2 + 40);
    QVERIFY(frames[0].endsWith(VERSION_TEXT));
    const std::optional<QByteArray> first = envelope_value(frames[1]);
    QVERIFY(first);
    // The PDU is wrapped by the simulator: 6 header bytes under 84 00 and the last three under 84
    // 01. The envelope in the next frame goes out exactly as given.
    QVERIFY(first->contains(hex("84 00 06 40 00 00 03 03 E8 84 01 03 0A 0B 0C")));
    QCOMPARE(envelope_value(frames[2]), std::optional<QByteArray>(value));
    for (int i = 3; i < frames.size(); ++i)
        QVERIFY(envelope_value(frames[i]));
}

// Makes a main() with a QCoreApplication, so no display is needed. The generated moc file follows
// because the class with its slots is declared in this source file.
QTEST_GUILESS_MAIN(TstSim)
#include "tst_sim.moc"
