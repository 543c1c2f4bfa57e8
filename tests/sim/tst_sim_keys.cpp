// The simulated device's key table and stored EMIDs, fed frames directly: what
// it answers, and its state. Its clock stands at 1700000000 s.
#include <QtTest>

#include "sim_device.h"

// Each row of answers_data runs on a fresh device, so no key or selected address carries over to
// the next row. The last test reads the key table directly, because replies must not show the key
// bytes.
class TstSimKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void state_and_no_key_bytes();
};

namespace {
using Collect = CollectSink;

// fromHex skips characters that are not hex digits, so spaces in an expected reply only group its
// bytes.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

const char *const KEY = "00112233445566778899AABBCCDDEEFF";
// SET [(131, addr), (132, t), (133, KEY)]
QByteArray set_key(int addr, quint32 t)
{
    // set_key(5, 1700003600) nests 5 + 7 + 19 = 31 bytes of address, time and key in type 10, so
    // the payload is 33 bytes long.
    return SimDevice::frame(SimDevice::tlv(10, SimDevice::tlv(131, SimDevice::be(addr, 2)) +
                                                   SimDevice::tlv(132, SimDevice::be(t, 4)) +
                                                   SimDevice::tlv(133, hex(KEY))));
}
QByteArray get(std::initializer_list<int> types)
{
    QByteArray v;
    // A GET lists bare type numbers without lengths: 136 becomes 80 88 and 7039 becomes 9B 7F.
    for (int t : types)
        SimDevice::append_ext(v, t);
    return SimDevice::frame(SimDevice::tlv(11, v));
}
QByteArray set_pairs(std::initializer_list<std::pair<int, QByteArray>> pairs)
{
    QByteArray v;
    // Pairs keep their order and may repeat a type, which the row with two 134 entries needs; a
    // map would drop one.
    for (const auto &[t, val] : pairs)
        v += SimDevice::tlv(t, val);
    return SimDevice::frame(SimDevice::tlv(10, v));
}
} // namespace

void TstSimKeys::answers_data()
{
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("reply"); // to the last request
    using L = QList<QByteArray>;
    QTest::newRow("no keys") << L{get({136})} << hex("414C32326203808800");
    QTest::newRow("keys listed in address order")
        << L{set_key(7, 0), set_key(0, 0), get({136})} << hex("414C3232620780880400000007");
    QTest::newRow("an active key: nothing pending")
        << L{set_key(5, 0), set_pairs({{131, hex("05")}}), get({131, 132, 135})}
        << hex("414C32326212808302000580840400000000808703000000");
    // The time is one hour past the clock and returns as 6553FF10. The SET's own 131 leaves
    // address 5 selected, so the GET needs no separate selection.
    QTest::newRow("a pending key and its time")
        << L{set_key(5, 1700003600), get({131, 132, 135})}
        << hex("414C3232621280830200058084046553FF10808703000000");
    QTest::newRow("a time already passed makes the key active")
        << L{set_key(5, 1600000000), get({132})} << hex("414C3232620780840400000000");
    QTest::newRow("remove") << L{set_key(5, 0), set_key(6, 0), set_pairs({{134, hex("05")}}), get({136})}
                            << hex("414C3232620580880200 06");
    QTest::newRow("restore defaults: several removals in one SET")
        << L{set_key(5, 0), set_key(6, 0), set_pairs({{134, hex("05")}, {134, hex("06")}}), get({136})}
        << hex("414C32326203808800");
    QTest::newRow("EMID of the selected address")
        << L{set_pairs({{131, hex("05")}, {135, hex("FFFFFF")}}), set_pairs({{131, hex("05")}}), get({135})}
        << hex("414C32326206808703FFFFFF");
    // Each entry is a two-byte address and a three-byte EMID, sorted by address although 256 is
    // stored first. The one-byte 2A is padded to 00002A, and two entries make the length 0A.
    QTest::newRow("stored EMIDs")
        << L{set_pairs({{131, hex("0100")}, {135, hex("010000")}}), set_pairs({{131, hex("05")}, {135, hex("2A")}}),
             get({7039})}
        << hex("414C323262 0D 9B7F 0A 000500002A 0100010000");
}

void TstSimKeys::answers()
{
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, reply);
    SimDevice d;
    d.set_clock_ms(1700000000000);
    Collect out;
    for (const QByteArray &r : requests) {
        // Clearing before each feed leaves only the last request's reply to compare.
        out.bytes.clear();
        d.feed(r, 115200, out);
    }
    QCOMPARE(out.bytes.toHex(' '), reply.toHex(' '));
}

void TstSimKeys::state_and_no_key_bytes()
{
    SimDevice d;
    d.set_clock_ms(1700000000000);
    Collect out;
    // Three frames arrive in one feed. The second SET for address 6 replaces its pending time, so
    // 1700007200 is what remains below.
    d.feed(set_key(5, 0) + set_key(6, 1700003600) + set_key(6, 1700007200), 115200, out);
    for (int a : {5, 6})
        d.feed(set_pairs({{131, SimDevice::be(a, 2)}}) + get({131, 132, 135, 136, 7039}), 115200, out);
    QVERIFY(!out.bytes.contains(hex(KEY)));
    d.with_keys([](SimKeys &keys, qint64 now) {
        const QMap<int, SimKeys::Key> k = keys.keys(now);
        QCOMPARE(k.keys(), QList<int>({5, 6}));
        QCOMPARE(k[5], (SimKeys::Key{hex(KEY), {}, 0}));
        QCOMPARE(k[6], (SimKeys::Key{{}, hex(KEY), 1700007200}));
        // A pending key turns active at exactly its time, not one second later, and its pending
        // slot and time are then cleared.
        QCOMPARE(keys.keys(1700007200)[6], (SimKeys::Key{hex(KEY), {}, 0}));
    });
}

QTEST_GUILESS_MAIN(TstSimKeys)
#include "tst_sim_keys.moc"
