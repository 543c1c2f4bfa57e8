// The serial connection against the simulated device on a real pty: the probe and
// its baud-rate scan, the remembered rate, version confirmation and its time-out,
// old firmware, a link that breaks, garbage and split frames, the speed switch and
// the Bluetooth heartbeat. Plus the port listing, scan order and back-off tables.
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "link/api_monitor.h"
#include "link/serial_procedure.h"
#include "link/serial_ports.h"
#include "link/serial_transport.h"
#include "link_recorder.h"
#include "sim_port.h"
#include "sim_pty.h"

namespace {
// Blanks are only there to group the bytes for reading and are taken out before decoding, so "41
// 4C" gives the two bytes 0x41 and 0x4C.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// The first five bytes spell AL22b, then comes the length of the rest. Here 03 covers 0B 01 18: a
// type, the value length 1, and the value 0x18, which is 24, the type number seen in the "rx 24"
// events.
const QByteArray PROBE = hex("41 4C 32 32 62 03 0B 01 18");
// The length 04 covers 0B, the value length 02 and the value 80 96. A number above 0x7F takes two
// bytes with the top bit set, so 80 96 reads as 0x0096, or 150, the type that version_rx() expects
// back.
const QByteArray GET_VERSION = hex("41 4C 32 32 62 04 0B 02 80 96");
// The older framing: the prefix is the text ALERT2 instead of AL22b, and the length 03 covers 80
// 96 00. A successful connection ends with this request, and scan() relies on it being the last
// frame logged.
const QByteArray LEGACY_REQUEST = hex("41 4C 45 52 54 32 03 80 96 00");
// The ALERT2 prefix with a length of zero and nothing behind it.
const QByteArray HEARTBEAT = hex("41 4C 45 52 54 32 00");
const QByteArray VERSION_TEXT = "2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001";

// Rates at which the probe reached the device, in order.
QList<int> probe_rates(const SimDevice &dev)
{
    // The log also holds probes sent at a rate the device does not run at. That is why a scan can
    // be read step by step: a device at 57600 gives 115200, 1500000, 57600.
    QList<int> rates;
    for (const TrafficEntry &e : dev.traffic())
        if (e.frame == PROBE)
            rates << e.baud;
    return rates;
}

int count_frames(const SimDevice &dev, const QByteArray &frame)
{
    int n = 0;
    // The comparison is of whole frames and adds 0 or 1, so a frame that was cut or joined to
    // another is not counted.
    for (const TrafficEntry &e : dev.traffic())
        n += e.frame == frame;
    return n;
}

// Scan timings with room for a loaded machine; the real ones are used in
// version_timeout_real_timings.
LinkTimings roomy()
{
    // Fields not set here keep the defaults of LinkTimings. A test that needs, say, a shorter
    // heartbeat or write time-out changes it in the returned copy before building its link.
    LinkTimings t;
    t.scan_timeout_ms = 400;
    t.settle_ms = 50;
    t.backoff_unit_ms = 50;
    return t;
}

// The tests compare this event in full, so VERSION_TEXT has to stay equal to what the simulated
// device answers.
QString version_rx()
{
    return rx_text(150, VERSION_TEXT, 0);
}

// Ends a wait at the first outcome of either kind, so a failed connection does not use up the
// whole 60 s. The blank after the number matters: without it "rx 10" would also match a type such
// as 100. The caller still has to check which outcome it got.
bool connected_or_failed(const LinkRecorder &rec)
{
    return !rec.errors.isEmpty() || std::any_of(rec.events.cbegin(), rec.events.cend(), [](const QString &e) {
               return e.startsWith(QLatin1String("rx 150 ")) || e.startsWith(QLatin1String("rx 10 "));
           });
}

// A simulated device on a pty and a link with its reader running, recorded.
struct Rig {
    explicit Rig(const SimFaults &faults = {}, int device_rate = 115200, const LinkTimings &timings = roomy())
        : api(timings), rec(api)
    {
        // Rate and faults are set before the device starts, so the first byte it handles already
        // meets them. No connection is made here, which leaves a test room to set more, such as
        // the random source.
        sim.device().set_baud(device_rate);
        sim.device().set_faults(faults);
        sim.start();
        api.start();
    }
    void connect(bool bluetooth = false)
    {
        // The result is not known when this returns. Callers wait on rec or on device_connected()
        // and then compare the recorded events.
        api.device_connect(sim.slave_path(), std::nullopt, std::nullopt, bluetooth);
    }
    SimDevice &device() { return sim.device(); }

    // The order of these members matters. rec is built from api, so api has to come first, and
    // destruction runs backwards: the recorder goes before the link, and the link before the pty
    // it talks to.
    SimPty sim;
    APIMonitor api;
    LinkRecorder rec;
};

// Lets a test name just the faults it wants inside one expression, while the others keep their
// defaults.
SimFaults with(const std::function<void(SimFaults &)> &set)
{
    SimFaults f;
    set(f);
    return f;
}
} // namespace

// The class holds no data members; each slot builds the pty and link it needs, so a slot can be
// run alone. Qt Test pairs a slot with the one of the same name ending in _data and runs it once
// for each row found there.
class TstSerial : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scan_order_table_data();
    void scan_order_table();
    void backoff_bounds_data();
    void backoff_bounds();
    void probe_reply_check_data();
    void probe_reply_check();
    void port_filter_data();
    void port_filter();
    void enumerator_presents_pty();
    void system_listing();

    void scan_data();
    void scan();
    void version_timeout_real_timings();
    void probe_reply_with_0x80();
    void legacy_device();
    void link_breaks_after_connect();
    void disconnect_is_silent();
    void garbage_and_split_frames();
    void value_cut_short();
    void gap_longer_than_timeout();
    void speed_switch();
    void heartbeat_on_the_wire_data();
    void heartbeat_on_the_wire();
    void bluetooth_attempts();
    void bluetooth_retry_after_missed_version();
    void bluetooth_attempt_stopped_data();
    void bluetooth_attempt_stopped();
    void writers_never_interleave();
    void cut_frame_closes_the_link();
};

void TstSerial::scan_order_table_data()
{
    QTest::addColumn<int>("remembered"); // 0: none
    // The list is one round of six rates, given twice. A remembered rate moves to the front of its
    // round and the others keep their order, so with 57600 remembered it stands at places 1 and 7
    // and nowhere else.
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("nothing remembered")
        << 0 << QList<int>{115200, 1500000, 57600, 38400, 19200, 9600, 115200, 1500000, 57600, 38400, 19200, 9600};
    QTest::newRow("57600 remembered")
        << 57600 << QList<int>{57600, 115200, 1500000, 38400, 19200, 9600, 57600, 115200, 1500000, 38400, 19200, 9600};
    // Remembering the rate that leads the order already must change nothing, and must not add a
    // second 115200 to the round.
    QTest::newRow("115200 remembered")
        << 115200 << QList<int>{115200, 1500000, 57600, 38400, 19200, 9600, 115200, 1500000, 57600, 38400, 19200, 9600};
}

void TstSerial::scan_order_table()
{
    QFETCH(int, remembered);
    QFETCH(QList<int>, order);
    const std::vector<int> got = scan_order(remembered ? std::optional<int>(remembered) : std::nullopt);
    QCOMPARE(QList<int>(got.begin(), got.end()), order);
}

void TstSerial::backoff_bounds_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<double>("u");
    QTest::addColumn<int>("wait_ms");
    // The largest kind of draw, just below 1. Times 1000 it gives 999.999999, which has to be cut
    // down to 999 and not rounded up to 1000.
    const double almost_one = 1.0 - 1e-9;
    QTest::newRow("first failure, lowest") << 1 << 0.0 << 0;
    QTest::newRow("first failure, highest") << 1 << almost_one << 999;
    QTest::newRow("first failure, half") << 1 << 0.5 << 500;
    QTest::newRow("second failure, highest") << 2 << almost_one << 1999;
    // The ceiling doubles once, from 1000 to 2000, and then stays. The second, third and ninth
    // failure therefore share the highest wait of 1999 ms, while a draw of 0 gives no wait at any
    // count.
    QTest::newRow("third failure, highest") << 3 << almost_one << 1999;
    QTest::newRow("ninth failure, highest") << 9 << almost_one << 1999;
    QTest::newRow("ninth failure, lowest") << 9 << 0.0 << 0;
}

void TstSerial::backoff_bounds()
{
    QFETCH(int, k);
    QFETCH(double, u);
    QFETCH(int, wait_ms);
    QCOMPARE(backoff_wait_ms(k, u, 1000), wait_ms);
}

void TstSerial::probe_reply_check_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::newRow("frame") << hex("41 4C 32 32 62 04 18 02 03 E8") << true;
    // A byte of 0x80 or more inside the prefix is skipped. Without the 80 the remaining bytes are
    // 41 4C 32 32 62, which is AL22b.
    QTest::newRow("0x80 inside the prefix") << hex("41 4C 32 80 32 62") << true;
    // The check looks for the prefix and asks for no complete frame behind it, so a reply of which
    // only the start arrived still counts.
    QTest::newRow("prefix alone") << QByteArray("AL22b") << true;
    QTest::newRow("legacy framing") << hex("41 4C 45 52 54 32 18 80 96 15") << true;
    QTest::newRow("cut prefix") << QByteArray("AL22") << false;
    // The same place as in the 0x80 row, but 00 is below 0x80 and is not skipped, so the prefix is
    // broken.
    QTest::newRow("prefix broken by a byte below 0x80") << hex("41 4C 32 00 32 62") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TstSerial::probe_reply_check()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QCOMPARE(probe_reply_valid(reply), valid);
}

void TstSerial::port_filter_data()
{
    QTest::addColumn<QList<PortRecord>>("ports");
    QTest::addColumn<QStringList>("listed");
    // Records made here have a vendor id and no hardware id; those made by the next helper are the
    // reverse. Each row thus shows which of the two fields decided.
    auto usb = [](const char *dev, quint16 vid) {
        PortRecord p;
        p.device = QString::fromLatin1(dev);
        p.vid = vid;
        return p;
    };
    auto other = [](const char *dev, const char *hwid) {
        PortRecord p;
        p.device = QString::fromLatin1(dev);
        p.hwid = QString::fromLatin1(hwid);
        return p;
    };
    // Digits are compared as numbers, so 10 comes after 3 and 4. Plain text order would put COM10
    // first.
    QTest::newRow("natural order") << QList<PortRecord>{usb("COM10", 0x0403), usb("COM3", 0x0403), usb("COM4", 0x0403)}
                                   << QStringList{"COM3", "COM4", "COM10"};
    // 1027 is 0x0403 in decimal, the same vendor id as in the other rows.
    QTest::newRow("device paths") << QList<PortRecord>{usb("/dev/ttyUSB10", 1027), usb("/dev/ttyUSB2", 1027)}
                                  << QStringList{"/dev/ttyUSB2", "/dev/ttyUSB10"};
    QTest::newRow("other vendor dropped") << QList<PortRecord>{usb("COM5", 0x067B), usb("COM6", 0x0403)}
                                          << QStringList{"COM6"};
    // VID& must be followed by eight hex digits, in either case. 0001000F and 0001abcd have eight
    // and pass; 0001ABC has seven and is dropped, as are the id without VID& and the empty one.
    QTest::newRow("hardware id with VID& and 8 hex digits")
        << QList<PortRecord>{other("COM7", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001000F_PID&0000\\7"),
                             other("COM8", "bthenum\\x_vid&0001abcd\\8"), other("COM9", "BTHENUM\\X_VID&0001ABC\\9"),
                             other("COM11", "ACPI\\PNP0501\\1"), other("COM12", "")}
        << QStringList{"COM7", "COM8"};
    // This hardware id would pass on its own, having eight digits after VID&. Because the record
    // has a vendor id that is not accepted, it is dropped all the same.
    QTest::newRow("a vendor id wins over the hardware id")
        << QList<PortRecord>{[] {
               PortRecord p;
               p.device = QStringLiteral("COM13");
               p.vid = 0x1234;
               p.hwid = QStringLiteral("X_VID&00000000");
               return p;
           }()}
        << QStringList{};
    QTest::newRow("rfcomm node") << QList<PortRecord>{sim_port_record(QStringLiteral("/dev/rfcomm0"), true)}
                                 << QStringList{"/dev/rfcomm0"};
}

void TstSerial::port_filter()
{
    QFETCH(QList<PortRecord>, ports);
    QFETCH(QStringList, listed);
    QStringList got;
    for (const PortRecord &p : filter_ports(ports))
        got << p.device;
    QCOMPARE(got, listed);
}

void TstSerial::enumerator_presents_pty()
{
    SimPty sim;
    const PortRecord usb = sim_port_record(sim.slave_path());
    const PortRecord bt = sim_port_record(sim.slave_path() + QStringLiteral("-bt"), true);
    // The Bluetooth record goes in first, so finding the USB one at index 0 below shows that the
    // filter sorted them: the Bluetooth path is the other path with "-bt" added.
    const PortEnumerator enumerate = [&] { return filter_ports({bt, usb}); };
    const QList<PortRecord> listed = enumerate();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].device, usb.device);
    QVERIFY(!listed[0].bluetooth);
    QVERIFY(listed[1].bluetooth);
    QVERIFY(listed[1].hwid.startsWith(QLatin1String("BTHENUM")));
}

// The real listing keeps only what the filter keeps; a pty is never among it.
void TstSerial::system_listing()
{
    SimPty sim;
    const PortEnumerator enumerate = list_ports;
    const QList<PortRecord> listed = enumerate();
    // Filtering a second time must remove nothing, which shows that the listing has been through
    // the filter already. A machine without ports gives an empty list and passes too.
    QCOMPARE(filter_ports(listed).size(), listed.size());
    for (const PortRecord &p : listed)
        QVERIFY(p.device != sim.slave_path());
}

// Each row: the rate the device runs at for each connection to the same port
// (0: it never answers the probe), and the rates the probes reached it at.
void TstSerial::scan_data()
{
    QTest::addColumn<QList<int>>("device_rates");
    QTest::addColumn<QList<QList<int>>>("probes");
    QTest::newRow("115200, first step") << QList<int>{115200} << QList<QList<int>>{{115200}};
    // The first connection needs two steps to find the rate. The second begins with the remembered
    // 1500000, gets its answer at once and sends a single probe.
    QTest::newRow("1500000, second step") << QList<int>{1500000, 1500000}
                                          << QList<QList<int>>{{115200, 1500000}, {1500000}};
    QTest::newRow("9600 at the sixth step, then first")
        << QList<int>{9600, 9600} << QList<QList<int>>{{115200, 1500000, 57600, 38400, 19200, 9600}, {9600}};
    // The second connection starts with the remembered 57600, gets no answer and goes on in the
    // usual order. 57600 is not tried again within that round, so 9600 is reached at the sixth
    // probe.
    QTest::newRow("remembered 57600, device moved to 9600")
        << QList<int>{57600, 9600}
        << QList<QList<int>>{{115200, 1500000, 57600}, {57600, 115200, 1500000, 38400, 19200, 9600}};
    QTest::newRow("no answer: the order twice")
        << QList<int>{0}
        << QList<QList<int>>{{115200, 1500000, 57600, 38400, 19200, 9600, 115200, 1500000, 57600, 38400, 19200, 9600}};
}

void TstSerial::scan()
{
    QFETCH(QList<int>, device_rates);
    QFETCH(QList<QList<int>>, probes);
    SimPty sim;
    sim.start();
    // One link serves all connections of a row, because the rate remembered from one must be used
    // by the next. The recorder and the traffic log start fresh each time, so the checks see one
    // connection alone.
    APIMonitor api(roomy());
    api.start();
    for (int i = 0; i < device_rates.size(); ++i) {
        LinkRecorder rec(api);
        sim.device().clear_traffic();
        sim.device().set_faults(with([&](SimFaults &f) { f.no_probe_reply = device_rates[i] == 0; }));
        sim.device().set_baud(device_rates[i]);
        api.device_connect(sim.slave_path(), std::nullopt, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(connected_or_failed(rec), 60000);
        QCOMPARE(probe_rates(sim.device()), probes[i]);
        if (device_rates[i] == 0) {
            QCOMPARE(rec.errors, QStringList{QStringLiteral("Unable to detect ALERT2 device on port ") + sim.slave_path()});
            QVERIFY(!api.transport_connected());
        } else {
            QCOMPARE(rec.events, QStringList{version_rx()});
            QVERIFY(api.device_connected());
            // After the probe the version request and the old-firmware request, at the found rate.
            const QList<TrafficEntry> log = sim.device().traffic();
            // The version request is looked for anywhere in the log, since its place depends on
            // how many probes went before. The old-firmware request is sent after it, so it must
            // be the last entry.
            QCOMPARE(log.last(1)[0].frame, LEGACY_REQUEST);
            QVERIFY(std::any_of(log.cbegin(), log.cend(), [&](const TrafficEntry &e) {
                return e.frame == GET_VERSION && e.baud == device_rates[i] && e.answered;
            }));
        }
        // Frees the port before the next round connects to it again.
        api.close_connections();
    }
}

void TstSerial::version_timeout_real_timings()
{
    Rig rig(with([](SimFaults &f) { f.no_version_reply = true; }), 57600, LinkTimings{}); // the program's own timings
    QElapsedTimer timer;
    timer.start();
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.rec.errors.isEmpty(), 60000);
    QCOMPARE(rig.rec.errors,
             QStringList{QStringLiteral("Timed out waiting for version response from port ") + rig.sim.slave_path()});
    // A lower bound only: the timer also covers the two failed scan steps, and a slow machine can
    // only add to it.
    QVERIFY2(timer.elapsed() >= 5000, QByteArray::number(timer.elapsed()));
    QCOMPARE(probe_rates(rig.device()), (QList<int>{115200, 1500000, 57600}));
    QVERIFY(!rig.api.transport_connected());
    // The rate found stays remembered.
    rig.device().set_faults({});
    // Without this, the three probes of the first connection would still be in the log and hide
    // that the second one sent a single probe.
    rig.device().clear_traffic();
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    QCOMPARE(probe_rates(rig.device()), QList<int>{57600});
}

void TstSerial::probe_reply_with_0x80()
{
    // The reply from the matching row of probe_reply_check_data(), this time over the pty. It must
    // be taken at the first rate; were it refused, the scan would go on and more probes would be
    // logged.
    Rig rig(with([](SimFaults &f) { f.probe_reply = hex("41 4C 32 80 32 62"); }));
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(connected_or_failed(rig.rec), 60000);
    QCOMPARE(rig.rec.events, QStringList{version_rx()});
    QCOMPARE(probe_rates(rig.device()), QList<int>{115200});
}

void TstSerial::legacy_device()
{
    Rig rig(with([](SimFaults &f) { f.legacy = true; }));
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(connected_or_failed(rig.rec), 60000);
    // An old device is reported under a type of its own and with its short version text, yet the
    // link counts as connected just as with new firmware.
    QCOMPARE(rig.rec.events, QStringList{rx_text(LEGACY_VERSION_NOTICE, "quorl-001-1.4.7", 0)});
    QVERIFY(rig.api.device_connected());
}

void TstSerial::link_breaks_after_connect()
{
    Rig rig(with([](SimFaults &f) { f.hang_up_after_version_ms = 300; }));
    rig.connect();
    // Two events are awaited, so the version reply has to be delivered before the break is
    // reported and neither may be missing.
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events.size(), 2, 60000);
    QCOMPARE(rig.rec.events,
             (QStringList{version_rx(), QStringLiteral("error Exception while reading from serial port.")}));
    QVERIFY(!rig.api.device_connected());
    QVERIFY(!rig.api.transport_connected());
    QVERIFY_THROWS_EXCEPTION(LinkError, rig.api.tx_get({API2_VERSION}));
}

void TstSerial::disconnect_is_silent()
{
    Rig rig;
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    rig.api.close_connections();
    // Waits longer than one read time-out, so that a read under way at the moment of the close has
    // ended and any error it caused would be in the recorder by now.
    QTest::qWait(rig.api.timings().read_timeout_ms + 300);
    QCOMPARE(rig.rec.errors.join(QStringLiteral(" | ")), QString());
    // The port is free again: a new connection works.
    rig.connect();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events, (QStringList{version_rx(), version_rx()}), 60000);
}

void TstSerial::garbage_and_split_frames()
{
    Rig rig(with([](SimFaults &f) {
        // AL2 and AAL begin like a prefix without completing one, and ALERT2 with a NUL has the
        // bytes of a heartbeat. The literal is split because an A straight after \x00 or \xff
        // would be read as part of the escape. The length of 16 takes in the embedded NULs and the
        // closing one.
        f.garbage = QByteArray("\x00" "AL2\xff" "ALERT2\x00" "AAL", 16);
        // Three bytes at a time cut even the five-byte prefix, so the reader has to carry a
        // started frame over from one read to the next.
        f.chunk_size = 3;
        f.chunk_pause_ms = 20;
    }));
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    rig.api.tx_get({API2_IND_ADDR, API2_CURRENT_IP});
    rig.api.tx_get({API2_DEST_ADDR});
    rig.api.tx_one(API2_FETCH_CONFIG, {});
    // The version comes first, then two values for the first GET, one for the second and six for
    // the fetch. Types 24 and 25 appear twice because the fetch reports them again.
    const QStringList expected = {version_rx(),
                                  "rx 24 03 E8 1000",
                                  rx_text(4119, "192.168.1.10", 0),
                                  "rx 25 00 01 1",
                                  "rx 24 03 E8 1000",
                                  "rx 25 00 01 1",
                                  rx_text(119, "NONE", 1313820229),
                                  "rx 4112 01 1",
                                  rx_text(4113, "192.168.1.10", 0),
                                  "rx 58 01 1"};
    QTRY_VERIFY_WITH_TIMEOUT(rig.rec.events.size() >= expected.size(), 60000);
    QCOMPARE(rig.rec.events.mid(0, expected.size()), expected);
}

void TstSerial::value_cut_short()
{
    Rig rig(with([](SimFaults &f) { f.short_value_type = API2_CURRENT_IP; }));
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    // The cut TLV (last of its frame) is dropped, the one before it kept; the next frame is fine.
    rig.api.tx_get({API2_IND_ADDR, API2_CURRENT_IP});
    rig.api.tx_get({API2_DEST_ADDR});
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events.size(), 3, 60000);
    QCOMPARE(rig.rec.events, (QStringList{version_rx(), "rx 24 03 E8 1000", "rx 25 00 01 1"}));
    QVERIFY(rig.api.device_connected());
}

void TstSerial::gap_longer_than_timeout()
{
    Rig rig(with([](SimFaults &f) {
        f.gap_type = API2_CURRENT_IP;
        // The read time-out passes more than once inside the frame, so the reader gives that frame
        // up.
        f.gap_ms = 1500; // well past the 0.5 s read time-out
    }));
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    rig.api.tx_get({API2_CURRENT_IP});
    rig.api.tx_get({API2_IND_ADDR});
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events.size(), 2, 60000);
    // The late frame is dropped whole, with no part of it reported, and the reply to the next GET
    // is read normally. A slow frame is not a broken link, so no error is recorded.
    QCOMPARE(rig.rec.events, (QStringList{version_rx(), "rx 24 03 E8 1000"}));
    QVERIFY(rig.rec.errors.isEmpty());
}

void TstSerial::speed_switch()
{
    Rig rig;
    rig.connect();
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    QCOMPARE(rig.sim.line_baud(), 115200);
    rig.api.set_high_speed(true);
    // The device replies at the old rate and changes; the program follows its reply.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.line_baud(), 1500000, 20000);
    QCOMPARE(rig.device().baud(), 1500000);
    rig.api.set_high_speed(true); // already there: nothing sent
    rig.api.tx_get({API2_IND_ADDR});
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events.size(), 2, 20000);
    rig.api.set_high_speed(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.line_baud(), 115200, 20000);
    rig.api.tx_get({API2_IND_ADDR});
    QTRY_COMPARE_WITH_TIMEOUT(rig.rec.events.size(), 3, 20000);
    QCOMPARE(rig.rec.events, (QStringList{version_rx(), "rx 24 03 E8 1000", "rx 24 03 E8 1000"}));
    // The start up to 9B 7A picks out the switch requests; the last byte is 01 for on and 00 for
    // off. Each goes out at the rate in force before the change: 115200, then 1500000. Two entries
    // in all also show that the repeated request to switch on sent nothing.
    QList<QPair<int, QByteArray>> switches;
    for (const TrafficEntry &e : rig.device().traffic())
        if (e.frame.startsWith(hex("41 4C 32 32 62 04 9B 7A")))
            switches.append({e.baud, e.frame});
    QCOMPARE(switches, (QList<QPair<int, QByteArray>>{{115200, hex("41 4C 32 32 62 04 9B 7A 01 01")},
                                                      {1500000, hex("41 4C 32 32 62 04 9B 7A 01 00")}}));
}

void TstSerial::heartbeat_on_the_wire_data()
{
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<int>("device_rate");
    QTest::newRow("Bluetooth, probed at 9600") << true << 9600;
    QTest::newRow("USB") << false << 115200;
}

void TstSerial::heartbeat_on_the_wire()
{
    QFETCH(bool, bluetooth);
    QFETCH(int, device_rate);
    LinkTimings t = roomy();
    t.heartbeat_ms = 100;
    Rig rig({}, device_rate, t);
    rig.connect(bluetooth);
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    if (bluetooth) {
        QVERIFY(rig.device().wait_for_traffic(
            [](const QList<TrafficEntry> &log) {
                return std::count_if(log.cbegin(), log.cend(), [](const TrafficEntry &e) { return e.frame == HEARTBEAT; }) >= 3;
            },
            20000));
        // The Bluetooth probe: one try at 9600, buffers left alone.
        QCOMPARE(probe_rates(rig.device()), QList<int>{9600});
    } else {
        // Ten heartbeat periods of 100 ms, so a USB link that did send heartbeats would have shown
        // one by now.
        QTest::qWait(1000);
        QCOMPARE(count_frames(rig.device(), HEARTBEAT), 0);
    }
    rig.api.close_connections();
    // Counted after the close. Five more periods pass below and must not add a single heartbeat.
    const int beats = count_frames(rig.device(), HEARTBEAT);
    QTest::qWait(500);
    QCOMPARE(count_frames(rig.device(), HEARTBEAT), beats);
}

void TstSerial::bluetooth_attempts()
{
    LinkTimings t;
    t.read_timeout_ms = 20;
    t.backoff_unit_ms = 20;
    Rig rig({}, 115200, t); // a Bluetooth probe at 9600 never gets an answer
    // Atomic because the random source may be called on a thread other than this one.
    std::atomic<int> draws = 0;
    rig.api.set_random_source([&] {
        ++draws;
        return 0.999;
    });
    rig.connect(true);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.rec.errors.isEmpty(), 60000);
    QCOMPARE(rig.rec.errors,
             QStringList{QStringLiteral("Unable to detect ALERT2 device on port ") + rig.sim.slave_path()});
    // Ten attempts of ten tries, with a back-off wait between attempts.
    QCOMPARE(probe_rates(rig.device()), QList<int>(100, 9600));
    QCOMPARE(count_frames(rig.device(), LEGACY_REQUEST), 100);
    // Nine waits for ten attempts: there is none after the last, which goes straight to the error.
    QCOMPARE(draws.load(), 9);
}

// An attempt that gave up waiting for the version reply leaves its port to the
// reader; the next attempt closes it while holding the connection lock. The
// reader must not then wait for that lock, or it could never deliver the next
// attempt's version reply.
void TstSerial::bluetooth_retry_after_missed_version()
{
    LinkTimings t = roomy();
    t.version_wait_ms = 1500;
    Rig rig(with([](SimFaults &f) { f.ignore_version_requests = 1; }), 9600, t);
    rig.connect(true);
    QTRY_VERIFY_WITH_TIMEOUT(connected_or_failed(rig.rec), 60000);
    // One version event and no error: an attempt that is followed by another is not reported as
    // failed. The two version requests counted below show that there was a second attempt.
    QCOMPARE(rig.rec.events, QStringList{version_rx()});
    QCOMPARE(count_frames(rig.device(), GET_VERSION), 2);
}

// A Bluetooth attempt against a device that never answers the probe, ended by a
// close: the close returns within 1 s whether the attempt was probing or waiting
// before its next try, no probe follows, and nothing is reported.
void TstSerial::bluetooth_attempt_stopped_data()
{
    QTest::addColumn<int>("read_timeout_ms");
    QTest::addColumn<int>("probes_before_close");
    QTest::newRow("while probing") << 500 << 1;
    QTest::newRow("between attempts") << 20 << 10;   // the back-off wait after the first attempt
}

void TstSerial::bluetooth_attempt_stopped()
{
    QFETCH(int, read_timeout_ms);
    QFETCH(int, probes_before_close);
    LinkTimings t;
    t.read_timeout_ms = read_timeout_ms;
    Rig rig(with([](SimFaults &f) { f.no_probe_reply = true; }), 9600, t);
    // A draw close to 1 makes the back-off wait about as long as it can be, so the close below
    // lands inside it in the "between attempts" row.
    rig.api.set_random_source([] { return 0.999; });
    rig.connect(true);
    QTRY_VERIFY_WITH_TIMEOUT(probe_rates(rig.device()).size() >= probes_before_close, 20000);
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    rig.api.close_connections();
    QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()));
    QTest::qWait(100);
    // Counted a little after the close, so that a probe already on its way is included. From here
    // on the number must not move.
    const qsizetype probes = probe_rates(rig.device()).size();
    QTest::qWait(1500);
    QCOMPARE(probe_rates(rig.device()).size(), probes);
    QCOMPARE(rig.rec.errors, QStringList());
    QVERIFY(!rig.api.transport_connected());
}

void TstSerial::writers_never_interleave()
{
    LinkTimings t = roomy();
    // Heartbeats every 5 ms compete with the data frames for the line. They are sent because the
    // link is opened as a Bluetooth one, in the next lines.
    t.heartbeat_ms = 5;
    Rig rig({}, 9600, t);
    rig.connect(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.api.device_connected(), 60000);
    // Frames far larger than the pty's buffer go out in many partial writes.
    constexpr int threads = 3, frames = 20, size = 20000;
    std::atomic<int> failures = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < threads; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < frames; ++i) {
                // An exception leaving a std::thread would end the whole program, so failures are
                // counted here and checked after the join.
                try {
                    // Each frame is filled with a byte of its own: thread w and frame i give 0x10
                    // + 20w + i, from 0x10 up to 0x4B. A frame mixed from two writers is then easy
                    // to tell.
                    rig.api.tx_one(API2_PUT_DATA, QByteArray(size, char(0x10 + w * frames + i)));
                } catch (const LinkError &) {
                    ++failures;
                }
            }
        });
    for (std::thread &th : writers)
        th.join();
    QCOMPARE(failures.load(), 0);
    auto intact = [](const QList<TrafficEntry> &log) {
        QSet<int> seen;
        for (const TrafficEntry &e : log) {
            // Prefix, two-byte frame length, two-byte type and two-byte value length make 11 bytes
            // before the data, so a whole frame is 20011 bytes long.
            if (e.frame.size() != 5 + 2 + 2 + 2 + size || !e.frame.startsWith(hex("41 4C 32 32 62")))
                continue;
            const QByteArray value = e.frame.right(size);
            // The value has to be one repeated byte. The set counts each fill byte once, so 60
            // means that all 60 frames arrived unmixed.
            if (value == QByteArray(size, value[0]))
                seen.insert(static_cast<uchar>(value[0]));
        }
        return seen.size();
    };
    QVERIFY(rig.device().wait_for_traffic(
        [&](const QList<TrafficEntry> &log) { return intact(log) == threads * frames; }, 60000));
    // Every frame the device saw is whole: data frames and heartbeats only.
    for (const TrafficEntry &e : rig.device().traffic())
        QVERIFY2(e.frame == HEARTBEAT || e.frame.size() == 5 + 2 + 2 + 2 + size || e.frame == PROBE
                     || e.frame == GET_VERSION || e.frame == LEGACY_REQUEST,
                 e.frame.left(16).toHex(' '));
    // Without heartbeats in the log, the run would not have shown two kinds of writers sharing the
    // line.
    QVERIFY(count_frames(rig.device(), HEARTBEAT) > 0);
}

// A device that stops reading: the write that fills its input and times out
// part-way leaves a cut frame on the wire. The port is closed and the link
// reported broken; nothing more goes out after the cut.
void TstSerial::cut_frame_closes_the_link()
{
    // A bare pty takes the place of SimPty because nothing may read from it while the frames are
    // sent. O_NOCTTY keeps it from becoming the controlling terminal of the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    LinkTimings t = roomy();
    t.write_timeout_ms = 100;
    APIMonitor api(t);
    LinkRecorder rec(api);
    api.start();
    auto port = std::make_shared<SerialTransport>(slave, 115200, t.read_timeout_ms, t.write_timeout_ms);
    api.attach_transport(port);
    // The device answers the version request, so the link counts as connected.
    const QByteArray reply = make_frame({{API2_VERSION, QByteArray("quorl-001,1.5.9,x,quorl-001-1.5.9,SN1")}});
    QCOMPARE(::write(master, reply.constData(), reply.size()), reply.size());
    QTRY_VERIFY(api.device_connected());

    const QByteArray frame = make_frame({{API2_PUT_DATA, QByteArray(1000, 'x')}});
    int sent = 0;
    QString failure;
    // A thousand frames of 1011 bytes are about 1 MB, meant to be more than the pty holds. The
    // failing write is counted as well, since the increment runs once more before the loop ends.
    for (; sent < 1000 && failure.isEmpty(); ++sent) {
        try {
            api.write(frame);
        } catch (const LinkError &e) {
            failure = e.text();
        }
    }
    QVERIFY2(!failure.isEmpty(), "the pty never filled");
    QVERIFY(!port->is_open());
    QVERIFY(!api.transport_connected());
    QVERIFY_THROWS_EXCEPTION(LinkError, api.write(frame));
    // Reported once, although the second write above failed too.
    QTRY_COMPARE(rec.errors.size(), 1);
    QVERIFY2(rec.errors[0].startsWith("The link was closed after a frame was cut short"), qPrintable(rec.errors[0]));

    // What reached the device ends inside a frame, and nothing follows the cut.
    QByteArray wire;
    char buf[65536];
    for (;;) {
        // Fetches what the kernel still holds. The port is closed by now, so the end shows as a
        // hang-up without POLLIN, a failing read or 200 ms without data.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        wire.append(buf, n);
    }
    QVERIFY(wire.size() % frame.size() != 0);
    // The last of the counted writes is the cut one, so sent - 1 frames are whole. Five whole
    // frames and 300 bytes, for example, make 5355 bytes: the quotient is 5, the remainder 300,
    // and sent is 6.
    QCOMPARE(wire.size() / frame.size(), qsizetype(sent - 1));
    ::close(master);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstSerial)
#include "tst_serial.moc"
