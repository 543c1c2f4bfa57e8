// Frame and TLV codec, type table, timestamp text and strict UTF-8.
#include <QtTest>

#include "link/app_version.h"
#include "link/tlv.h"

namespace {
// Spaces are taken out before decoding, so expected bytes can be written in pairs as a hex dump
// shows them. An empty string gives an empty array, which read_tlv_cut uses as its shortest input.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Several slots share their name with the free function they test, so inside the
// class those functions must be called with a leading "::", or the name finds the slot instead.
class TstTlv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void frames_data();
    void frames();
    void ext_form_data();
    void ext_form();
    void read_ext_data();
    void read_ext();
    void frame_payload_data();
    void frame_payload();
    void int_values_data();
    void int_values();
    void payload_length_boundary();
    void refused_values();
    void read_tlv_data();
    void read_tlv();
    void read_tlv_cut();
    void read_tlv_never_past_end();
    void v_to_int_data();
    void v_to_int();
    void type_table();
    void timestamps_data();
    void timestamps();
    void timestamps_ignore_local_zone();
    void decode_utf8_data();
    void decode_utf8();
    void version();
};

void TstTlv::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // Five prefix bytes, then the payload length, then the payload. Here the payload is type 0x79
    // with length 0, so the frame length is 2.
    QTest::newRow("fetch config") << make_frame({{API2_FETCH_CONFIG, {}}}) << hex("41 4C 32 32 62 02 79 00");
    // A get frame wraps its list in one outer TLV of type 0B. The list holds bare types without
    // lengths: 150 is 80 96, so the inner length is 2 and the frame length 4.
    QTest::newRow("get version") << make_get_frame({API2_VERSION}) << hex("41 4C 32 32 62 04 0B 02 80 96");
    QTest::newRow("get ip, key list") << make_get_frame({API2_CURRENT_IP, API2_ENC_LIST_ADDR})
                                      << hex("41 4C 32 32 62 06 0B 04 90 17 80 88");
    QTest::newRow("high speed") << make_frame({{API2_HIGHSPEED, 1}}) << hex("41 4C 32 32 62 04 9B 7A 01 01");
    // Set entries, unlike get entries, are full TLVs. 300 is 01 2C, so the first takes 5 bytes and
    // the empty one 3: inner length 8, frame length 10.
    QTest::newRow("set addr, rm key") << make_set_frame({{API2_ENC_SET_ADDR, 300}, {API2_ENC_RM_KEY, {}}})
                                      << hex("41 4C 32 32 62 0A 0A 08 80 83 02 01 2C 80 86 00");
    const QByteArray block(200, '\x5a');
    // Both lengths pass 127 and take two bytes: the value length 200 is 80 C8, and the payload is
    // 2 + 2 + 200 = 204, or 80 CC.
    QTest::newRow("put data 200") << make_frame({{API2_PUT_DATA, block}})
                                  << hex("41 4C 32 32 62 80 CC 9B 79 80 C8") + block;
    QTest::newRow("empty get") << make_get_frame({}) << hex("41 4C 32 32 62 02 0B 00");
    QTest::newRow("empty set") << make_set_frame({}) << hex("41 4C 32 32 62 02 0A 00");
    QTest::newRow("probe") << make_get_frame({API2_IND_ADDR}) << hex("41 4C 32 32 62 03 0B 01 18");
    QTest::newRow("duplicates kept") << make_get_frame({24, 24}) << hex("41 4C 32 32 62 04 0B 02 18 18");
    QTest::newRow("empty bytes") << make_frame({{5, QByteArray()}}) << hex("41 4C 32 32 62 02 05 00");
    QTest::newRow("true") << make_frame({{5, true}}) << hex("41 4C 32 32 62 03 05 01 01");
    // Negative numbers are written in two's complement with the fewest bytes. The value 255 gives
    // the same 01 FF in int_values, so the sign can't be read back from the bytes alone.
    QTest::newRow("negative") << make_frame({{5, -1}}) << hex("41 4C 32 32 62 03 05 01 FF");
    QTest::newRow("negative 2 bytes") << make_frame({{5, -300}}) << hex("41 4C 32 32 62 04 05 02 FE D4");
    // This frame and the next start with a six-byte prefix instead of five, so their length byte
    // sits one position later.
    QTest::newRow("heartbeat") << heartbeat_frame() << hex("41 4C 45 52 54 32 00");
    QTest::newRow("legacy version") << legacy_version_request() << hex("41 4C 45 52 54 32 03 80 96 00");
    // Each entry gives type, length and value. 258 in 2 bytes is 01 02, and the two entries come
    // to 3 + 4 = 7 payload bytes.
    QTest::newRow("make_api_msg") << make_api_msg({{150, 0, {}}, {24, 2, 258}})
                                  << hex("41 4C 32 32 62 07 80 96 00 18 02 01 02");
}

// Comparing hex text rather than raw arrays makes a failure show the differing bytes in readable
// form.
void TstTlv::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

// Numbers up to 127 take one byte. Larger ones take two, high byte first, with the top bit of the
// first byte set as a mark: 7041 is 0x1B81 and becomes 9B 81. That leaves 15 bits, so 32767 is the
// largest number that fits.
void TstTlv::ext_form_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0 << hex("00");
    QTest::newRow("127") << 127 << hex("7F");
    QTest::newRow("128") << 128 << hex("80 80");
    QTest::newRow("255") << 255 << hex("80 FF");
    QTest::newRow("256") << 256 << hex("81 00");
    QTest::newRow("7041") << 7041 << hex("9B 81");
    QTest::newRow("32767") << 32767 << hex("FF FF");
}

void TstTlv::ext_form()
{
    QFETCH(int, n);
    QFETCH(QByteArray, bytes);
    QByteArray out;
    append_ext(out, n);
    QCOMPARE(out.toHex(' '), bytes.toHex(' '));
    // Read back as a type and as a length.
    const TlvView t = ::read_tlv(bytes + bytes);
    // Only the two numbers are checked. The value and rest of a TlvView point into the buffer that
    // was read, here a temporary that is gone once the statement above ends.
    QCOMPARE(t.type, n);
    QCOMPARE(t.length, n);
}

// A cut number is reported through used = 0, not by an exception. The value alone can't show it,
// since the complete byte 00 also reads as 0.
void TstTlv::read_ext_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("used"); // 0: cut short
    QTest::newRow("0") << hex("00") << 0 << 1;
    QTest::newRow("127, rest left") << hex("7F 80 80") << 127 << 1;
    QTest::newRow("128") << hex("80 80") << 128 << 2;
    QTest::newRow("7041, rest left") << hex("9B 81 05") << 7041 << 2;
    QTest::newRow("32767") << hex("FF FF") << 32767 << 2;
    QTest::newRow("cut two-byte form") << hex("80") << 0 << 0;
    QTest::newRow("empty") << QByteArray() << 0 << 0;
}

void TstTlv::read_ext()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, value);
    QFETCH(int, used);
    const ExtRead r = ::read_ext(bytes);
    QCOMPARE(r.used, used);
    QCOMPARE(r.value, value);
}

// The payload length uses the same one- or two-byte form as types and lengths, so the head grows
// from 6 to 7 bytes between payloads of 127 and 128.
void TstTlv::frame_payload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("head"); // prefix and length before the payload
    QTest::newRow("empty") << QByteArray() << hex("41 4C 32 32 62 00");
    QTest::newRow("one TLV") << hex("10 00") << hex("41 4C 32 32 62 02");
    QTest::newRow("127") << QByteArray(127, 'p') << hex("41 4C 32 32 62 7F");
    QTest::newRow("128") << QByteArray(128, 'p') << hex("41 4C 32 32 62 80 80");
    QTest::newRow("32767") << QByteArray(32767, 'p') << hex("41 4C 32 32 62 FF FF");
}

void TstTlv::frame_payload()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, head);
    QCOMPARE(::frame_payload(payload), head + payload);
}

// Integers are written high byte first in the fewest bytes that hold them, and 0 still takes one
// byte. 255 gets no extra sign byte, while 256 is the first to need two.
void TstTlv::int_values_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("tlv"); // length and value bytes
    QTest::newRow("0") << qint64(0) << hex("01 00");
    QTest::newRow("15") << qint64(15) << hex("01 0F");
    QTest::newRow("255") << qint64(255) << hex("01 FF");
    QTest::newRow("256") << qint64(256) << hex("02 01 00");
    QTest::newRow("65535") << qint64(65535) << hex("02 FF FF");
    QTest::newRow("65536") << qint64(65536) << hex("03 01 00 00");
    QTest::newRow("16777216") << qint64(16777216) << hex("04 01 00 00 00");
    QTest::newRow("48-bit time") << qint64(1700000000123) << hex("06 01 8B CF E5 68 7B");
}

void TstTlv::int_values()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, tlv);
    QByteArray out;
    append_tlv(out, 5, value);
    QCOMPARE(out.toHex(' '), (hex("05") + tlv).toHex(' '));
}

void TstTlv::payload_length_boundary()
{
    // One TLV with a 125-byte value makes a 127-byte payload; 126 makes 128.
    const QByteArray f127 = make_frame({{5, QByteArray(125, 'a')}});
    // Offset 5 skips the prefix and lands on the frame length.
    QCOMPARE(f127.mid(5, 1).toHex(), QByteArray("7f"));
    QCOMPARE(f127.size(), 5 + 1 + 127);
    const QByteArray f128 = make_frame({{5, QByteArray(126, 'a')}});
    QCOMPARE(f128.mid(5, 2).toHex(' '), QByteArray("80 80"));
    QCOMPARE(f128.size(), 5 + 2 + 128);
}

void TstTlv::refused_values()
{
    // A plain try block is used because the message is checked too: it must name the problem and
    // quote the refused value.
    try {
        make_frame({{5, QStringLiteral("abc")}});
        QFAIL("text value accepted");
    } catch (const LinkError &e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("Unknown V type: ")), qPrintable(e.text()));
        QVERIFY(e.text().contains(QStringLiteral("'abc'")));
    }
    // 32768 needs 16 bits, one more than the two-byte form holds, so it is refused as a type here
    // and as a value length below.
    QVERIFY_THROWS_EXCEPTION(LinkError, make_frame({{32768, 1}}));
    QVERIFY_THROWS_EXCEPTION(LinkError, make_frame({{5, QByteArray(32768, 'a')}}));
    // A frame whose payload passes 32767 bytes is refused as a whole.
    // (type 1 byte, length 2 bytes, value): 32764 value bytes fill the payload to 32767.
    QVERIFY_THROWS_EXCEPTION(LinkError, make_frame({{5, QByteArray(32765, 'a')}}));
    QCOMPARE(make_frame({{5, QByteArray(32764, 'a')}}).size(), 5 + 2 + 32767);
    // Types listed in a get frame are held to the same limit as types that carry a value.
    QVERIFY_THROWS_EXCEPTION(LinkError, make_get_frame({40000}));
    QVERIFY_THROWS_EXCEPTION(LinkError, ::frame_payload(QByteArray(32768, 'p')));
}

void TstTlv::read_tlv_data()
{
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("version, empty") << hex("80 96 00") << 150 << 0 << QByteArray() << QByteArray();
    QTest::newRow("with rest") << hex("05 03 01 02 03 04") << 5 << 3 << hex("01 02 03") << hex("04");
    // A value shorter than its announced length is no error: length stays 3 while value holds the
    // one byte present. Callers that need the whole value must compare value.size() with length.
    QTest::newRow("cut value") << hex("05 03 01") << 5 << 3 << hex("01") << QByteArray();
    QTest::newRow("two-byte length") << hex("9B 81 80 80") + QByteArray(128, 'x') << 7041 << 128
                                     << QByteArray(128, 'x') << QByteArray();
}

void TstTlv::read_tlv()
{
    QFETCH(QByteArray, msg);
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, rest);
    const TlvView t = ::read_tlv(msg);
    QCOMPARE(t.type, type);
    QCOMPARE(t.length, length);
    QCOMPARE(t.value.toByteArray(), value);
    QCOMPARE(t.rest.toByteArray(), rest);
}

// Type and length must both be complete, unlike the value. The inputs are nothing, a type without
// length, half a type, a two-byte type without length, and half a length. read_tlv throws for
// them; try_read_tlv returns false.
void TstTlv::read_tlv_cut()
{
    for (const char *h : {"", "05", "80", "80 96", "05 80"}) {
        QVERIFY_THROWS_EXCEPTION(LinkError, ::read_tlv(hex(h)));
        TlvView t;
        QVERIFY(!try_read_tlv(hex(h), t));
    }
}

void TstTlv::read_tlv_never_past_end()
{
    // Every prefix of a two-TLV payload is taken apart within its own bytes.
    const QByteArray payload = hex("9B 81 80 85 01 02 03 04 05 18 02 01 02") + QByteArray(128, 'q');
    // At full size the first TLV announces 80 85, or 133 value bytes, and leaves four 'q' bytes.
    // These read as type 113 and length 113 with two value bytes present, so the walk also meets a
    // cut value there.
    for (qsizetype n = 0; n <= payload.size(); ++n) {
        const QByteArray cut = payload.left(n); // a separate buffer: ASan catches overreads
        QByteArrayView rest(cut);
        // Each successful read uses at least one type byte and one length byte, so rest shrinks on
        // every turn and the loop ends.
        while (!rest.isEmpty()) {
            TlvView t;
            if (!try_read_tlv(rest, t))
                break;
            QVERIFY(t.value.size() <= t.length);
            QVERIFY(t.value.data() + t.value.size() <= cut.constData() + cut.size());
            rest = t.rest;
        }
    }
}

// Bytes are read as an unsigned number, high byte first. Leading zeros change nothing, no bytes
// give 0, and eight bytes fill the whole quint64 range.
void TstTlv::v_to_int_data()
{
    QTest::addColumn<QByteArray>("v");
    QTest::addColumn<quint64>("n");
    QTest::newRow("256") << hex("01 00") << quint64(256);
    QTest::newRow("empty") << QByteArray() << quint64(0);
    QTest::newRow("8 bytes") << hex("00 00 01 8B CF E5 68 7B") << quint64(1700000000123);
    QTest::newRow("max") << hex("FF FF FF FF FF FF FF FF") << ~quint64(0);
}

void TstTlv::v_to_int()
{
    QFETCH(QByteArray, v);
    QFETCH(quint64, n);
    QCOMPARE(::v_to_int(v), n);
}

void TstTlv::type_table()
{
    // These two names share one number on purpose of the table, which is why the list below has 57
    // entries but only 56 distinct values.
    QCOMPARE(API2_ENC_ADDR_TO_CONFIGURE, API2_ENC_SET_ADDR);
    QCOMPARE(LEGACY_VERSION_NOTICE, API2_SET);
    // The list is kept by hand: a new type must be added here and the counts below raised. Two
    // types given the same number by mistake would make the set smaller than expected.
    const int all[] = {API2_SELF_REPORT, API2_SET, API2_GET, API2_ALERT2_DATA_ENV, API2_AIRLINK_ENV, API2_MANT_ENV,
                       API2_IND_ADDR, API2_DEST_ADDR, API2_INCL_DEST_ADDR, API2_LIST_ADDRESSES, API2_GPS_WAKE,
                       API2_LEAP_SECONDS, API2_AGENCY_ID, API2_SAVE, API2_FETCH_CONFIG, API2_IND_TIME_EXT,
                       API2_CLOCK_STATUS, API2_ENC_ADDR_TO_CONFIGURE, API2_ENC_SET_ADDR, API2_ENC_KEY_ROT_TIME,
                       API2_ENC_KEY_SET, API2_ENC_RM_KEY, API2_ENC_EMID, API2_ENC_LIST_ADDR, API2_VERSION,
                       API2_MANT_HEADER, API2_MANT_PAYLOAD, API2_MANT_AUTHENTIC, API2_MANT_ERROR,
                       API2_MANT_ERROR_DESC, API2_AL_HEADER, API2_AL_PAYLOAD, API2_AL_FEC, API2_AL_SYM_ERR,
                       API2_AL_BLK_ERR, API2_AL_FRAME_LEN, API2_AL_NLVL, API2_AL_N_MANT_PDU, API2_AL_ERR,
                       API2_AL_ERR_DESC, API2_CURRENT_IP, API2_SEND_STATUS_MSG, API2_GPS_CN0, API2_REBOOT, API2_LS,
                       API2_FETCH, API2_DEL, API2_PUT, API2_FETCH_ACK, API2_PUT_DATA, API2_HIGHSPEED,
                       API2_OVERVANE_PROVISION, API2_OVERVANE_UNPROVISION, API2_OVERVANE_STATUS,
                       API2_OVERVANE_PROVISION_LOG, API2_LIST_EMIDS, API2_MAC_ADDRESS};
    QCOMPARE(std::size(all), size_t(57));
    QCOMPARE(QSet<int>(std::begin(all), std::end(all)).size(), 56);
    for (int t : all) {
        QByteArray out;
        append_ext(out, t);
        QVERIFY(out.size() <= 2);
    }
    // Fixes actual numbers on both sides of the one-byte limit: 127 is 7F, then 131, 150 and 7041
    // take two bytes each.
    QByteArray b;
    append_ext(b, API2_CLOCK_STATUS);
    append_ext(b, API2_ENC_SET_ADDR);
    append_ext(b, API2_VERSION);
    append_ext(b, API2_MAC_ADDRESS);
    QCOMPARE(b.toHex(' '), QByteArray("7f 80 83 80 96 9b 81"));
}

// Rows show which q values add a suffix: 0, 2, 3 and 4 do, while 1, 5 and 255 leave the time bare.
void TstTlv::timestamps_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("ms");
    QTest::addColumn<int>("q"); // -1: none
    QTest::addColumn<QString>("text");
    QTest::newRow("ms") << 1700000000.123 << true << -1 << "2023-11-14 22:13:20.123";
    QTest::newRow("gps") << 1700000000.123 << true << 0 << "2023-11-14 22:13:20.123 (GPS)";
    QTest::newRow("never set") << 1700000000.123 << false << 3 << "2023-11-14 22:13:20 (Never Set)";
    QTest::newRow("stale") << 1700000000.0 << false << 2 << "2023-11-14 22:13:20 (Stale)";
    QTest::newRow("ntp") << 1700000000.0 << false << 4 << "2023-11-14 22:13:20 (NTP)";
    QTest::newRow("epoch") << 0.0 << true << -1 << "1970-01-01 00:00:00.000";
    QTest::newRow("q 1") << 0.0 << false << 1 << "1970-01-01 00:00:00";
    QTest::newRow("q 5") << 0.0 << false << 5 << "1970-01-01 00:00:00";
    QTest::newRow("q 255") << 0.0 << false << 255 << "1970-01-01 00:00:00";
    QTest::newRow("whole") << 1700000000.0 << true << -1 << "2023-11-14 22:13:20.000";
    // A double near 1.7 billion can't hold .007 exactly and lands slightly below it, so cutting
    // off instead of rounding to milliseconds would print .006.
    QTest::newRow(".007") << 1700000000.007 << true << -1 << "2023-11-14 22:13:20.007";
    QTest::newRow(".999") << 1700000000.999 << true << -1 << "2023-11-14 22:13:20.999";
    // Times before 1970 must round down to the earlier second: -0.5 is second -1 plus 500 ms, not
    // second 0.
    QTest::newRow("before epoch") << -0.5 << true << -1 << "1969-12-31 23:59:59.500";
    QTest::newRow("leap day") << 951782400.0 << false << -1 << "2000-02-29 00:00:00";
    QTest::newRow("year 1") << -62135596800.0 << false << -1 << "0001-01-01 00:00:00";
    QTest::newRow("year 9999") << 253402300799.0 << false << -1 << "9999-12-31 23:59:59";
    // Years 1 to 9999 are printable, and one second beyond either end gives "Invalid time". The
    // next row shows that the suffix is still added then.
    QTest::newRow("year 0") << -62135596801.0 << false << -1 << "Invalid time";
    QTest::newRow("year 10000") << 253402300800.0 << true << 0 << "Invalid time (GPS)";
    // NaN and huge values have to be caught before any conversion to an integer, which C++ leaves
    // undefined for them.
    QTest::newRow("nan") << std::nan("") << false << -1 << "Invalid time";
    QTest::newRow("huge") << 1e300 << false << -1 << "Invalid time";
}

void TstTlv::timestamps()
{
    QFETCH(double, t);
    QFETCH(bool, ms);
    QFETCH(int, q);
    QFETCH(QString, text);
    // -1 in the q column stands for passing no quality at all, which differs from passing 0.
    QCOMPARE(format_timestamp(t, ms, q < 0 ? std::nullopt : std::optional<int>(q)), text);
}

void TstTlv::timestamps_ignore_local_zone()
{
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", "America/Denver");
    // The C library picks up a changed TZ on tzset(). Local time would show here as 15:13:20 for
    // Denver, and as 05:30:00 for Kolkata below.
    tzset();
    QCOMPARE(format_timestamp(1700000000.123), QStringLiteral("2023-11-14 22:13:20.123"));
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    QCOMPARE(format_timestamp(0.0, false), QStringLiteral("1970-01-01 00:00:00"));
    // A null array means TZ was not set, an empty one that it was set to nothing; each is put back
    // as it was, so later tests see the same zone.
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

// The valid column keeps an accepted empty text apart from a refused input, as both have an empty
// text here.
void TstTlv::decode_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("10.0.0.7") << true << "10.0.0.7";
    QTest::newRow("two- to four-byte") << hex("C3 A9 E2 82 AC F0 9F 98 80") << true
                                       << QString::fromUcs4(U"\u00E9\u20AC\U0001F600", 3);
    // The expected string is joined from parts because a literal with a NUL inside would end at
    // it.
    QTest::newRow("NUL") << hex("41 00 42") << true << QString("A") + QChar(0) + "B";
    QTest::newRow("empty") << QByteArray() << true << "";
    QTest::newRow("stray continuation") << hex("41 80 42") << false << "";
    QTest::newRow("cut at the end") << hex("41 E2 82") << false << "";
    // C0 AF and E0 80 AF are longer spellings of 2F, the slash. Strict UTF-8 allows only the
    // shortest form.
    QTest::newRow("overlong") << hex("C0 AF") << false << "";
    QTest::newRow("overlong three-byte") << hex("E0 80 AF") << false << "";
    // ED A0 80 would be U+D800, half of a UTF-16 pair, and F4 90 80 80 would be U+110000, one past
    // the last code point.
    QTest::newRow("surrogate") << hex("ED A0 80") << false << "";
    QTest::newRow("beyond U+10FFFF") << hex("F4 90 80 80") << false << "";
}

void TstTlv::decode_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    const std::optional<QString> got = ::decode_utf8(bytes);
    QCOMPARE(got.has_value(), valid);
    // A refused input leaves the optional empty, and reading it then would be undefined.
    if (valid)
        QCOMPARE(*got, text);
}

void TstTlv::version()
{
    // The version text is pinned, so a change of APP_VERSION must be made here as well.
    QCOMPARE(QString::fromLatin1(APP_VERSION), QStringLiteral("1.5.9-installer0"));
}

QTEST_GUILESS_MAIN(TstTlv)
#include "tst_tlv.moc"
