// P strings to data-envelope bytes: exact bytes for the documented examples and
// the header-size rules, the receive-time field rules, and the failures.
#include <QtTest>

#include "decoder/mant.h"
#include "decoder/p_string.h"
#include "link/tlv.h"

namespace {

// Checks p_to_api2, which turns a comma-separated P string into the bytes of a data envelope,
// against exact bytes, and checks the two helpers p2a_unsigned2bytes and p2a_build_tlv directly.
// Qt Test runs each test slot once per row of its _data slot and fetches the columns by name. The
// rows either spell out their hex or derive input and expected envelope from the same PDU bytes,
// through one_block and envelope_of. Those two share the calendar time of the EXAMPLE string, so a
// change to that time has to reach the expected time bytes as well. Failure rows look for a part
// of the error text instead of bytes.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// The one-block example: AirLink header 00 08, one PDU 40 00 00 02 12 34 | AB CD.
const char *const EXAMPLE = "P,0,2023,1,1,12,0,0.123,8,10,00,08,40,00,00,02,12,34,AB,CD,0";
// The outer length 2A is 42: the time TLV takes 8 bytes, the AirLink TLV 18 and the MANT TLV 16.
// Without the 8 time bytes the same envelope has length 34, which is the 22 in EXAMPLE_NO_TIME.
const char *const EXAMPLE_BYTES = "10 2A 7D 06 01 85 6D 33 F6 7B"
                                  " 14 10 84 51 01 08 84 4F 01 00 84 50 01 00 84 53 01 01"
                                  " 15 0E 84 00 06 40 00 00 02 12 34 84 01 02 AB CD";
// The same envelope without its time TLV.
const char *const EXAMPLE_NO_TIME = "10 22 14 10 84 51 01 08 84 4F 01 00 84 50 01 00 84 53 01 01"
                                    " 15 0E 84 00 06 40 00 00 02 12 34 84 01 02 AB CD";

// P string of one block holding the whole frame (2-byte AirLink header giving
// the frame length, then the PDU bytes), with error count 0.
QString one_block(const QByteArray &pdus, const char *time = "2023,1,1,12,0,0.123")
{
    // The frame length is split over two bytes, with the upper two bits in the first. 300 PDU
    // bytes give 01 2C. The mask 0x03 limits the helper to 1023 PDU bytes; a longer input would
    // get a header that disagrees with its data.
    QByteArray frame;
    frame.append(char((pdus.size() >> 8) & 0x03));
    frame.append(char(pdus.size() & 0xFF));
    frame += pdus;
    // Field 8 counts the PDU bytes alone, while field 9, the byte count of the block, includes the
    // 2 header bytes. In the example these are 8 and 10.
    QStringList f{QStringLiteral("P"), QStringLiteral("0"), QString::fromLatin1(time),
                  QString::number(pdus.size()), QString::number(frame.size())};
    // The cast to uchar matters where char is signed: byte AB would otherwise become a negative
    // number and not print as two hex digits.
    for (char c : frame)
        f << QString::number(static_cast<uchar>(c), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    f << QStringLiteral("0");
    return f.join(QLatin1Char(','));
}

// The data envelope that a one-block P string of these PDUs gives (time of the example).
QByteArray envelope_of(const QByteArray &pdus, const QList<QByteArray> &headers, const QList<QByteArray> &payloads)
{
    // The expected envelope is put together with append_tlv and not with the conversion's own
    // builder, so an error in p2a_build_tlv cannot hide on both sides of the comparison. The order
    // of the items matters, since the tests compare whole byte strings.
    QByteArray al;
    // Lengths from 256 up take two bytes. The value 01 2C is fixed, so the helper fits PDU bytes
    // of a total below 256 or of exactly 300, the size that the long row uses.
    append_tlv(al, API2_AL_FRAME_LEN, pdus.size() < 256 ? QByteArray(1, char(pdus.size())) : hex("01 2C"));
    append_tlv(al, API2_AL_SYM_ERR, hex("00"));
    append_tlv(al, API2_AL_BLK_ERR, hex("00"));
    append_tlv(al, API2_AL_N_MANT_PDU, QByteArray(1, char(headers.size())));
    QByteArray v = hex("7D 06 01 85 6D 33 F6 7B");
    append_tlv(v, API2_AIRLINK_ENV, al);
    // headers and payloads run in parallel: entry i of both describes one PDU, so payloads needs
    // at least as many entries as headers. A PDU without payload passes an empty array and still
    // gets a payload TLV of length 0.
    for (qsizetype i = 0; i < headers.size(); ++i) {
        QByteArray m;
        append_tlv(m, API2_MANT_HEADER, headers[i]);
        append_tlv(m, API2_MANT_PAYLOAD, payloads[i]);
        append_tlv(v, API2_MANT_ENV, m);
    }
    QByteArray out;
    append_tlv(out, API2_ALERT2_DATA_ENV, v);
    return out;
}

// Index 0 is the leading P, the same count that the error texts use: index 8 is the frame size and
// 9 the first block's byte count. The index must exist in the string, and a comma inside the value
// would shift the later fields.
QString with_field(const char *p, int index, const QString &value)
{
    QStringList f = QString::fromLatin1(p).split(QLatin1Char(','));
    f[index] = value;
    return f.join(QLatin1Char(','));
}

} // namespace

// The slot names are part of the wiring: Qt Test finds the rows for conversion by looking for a
// slot called conversion_data, so the two must be renamed together. build_tlv has no data slot and
// runs once.
class TstPString : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversion_data();
    void conversion();
    void header_size_data();
    void header_size();
    void receive_time_data();
    void receive_time();
    void failures_data();
    void failures();
    void unsigned2bytes_data();
    void unsigned2bytes();
    void build_tlv();
};

void TstPString::conversion_data()
{
    QTest::addColumn<QString>("p");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one block") << QString::fromLatin1(EXAMPLE) << hex(EXAMPLE_BYTES);
    // Each block is a byte count, its bytes and an error count: 6 bytes with 1 error, then 4 bytes
    // with 2. The total TLV holds 03 and the per-block TLV holds 01 02. That one extra byte raises
    // the AirLink length from 10 to 11 and the outer length from 2A to 2B.
    QTest::newRow("two blocks")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,6,00,08,40,00,00,02,1,4,12,34,AB,CD,2")
        << hex("10 2B 7D 06 01 85 6D 33 F6 7B 14 11 84 51 01 08 84 4F 01 03 84 50 02 01 02 84 53 01 01"
               " 15 0E 84 00 06 40 00 00 02 12 34 84 01 02 AB CD");
    // After the count 0 the next field, 10, must be read as the next block's byte count. Taking it
    // for an error count would shift everything behind it. The empty block also adds no byte to
    // the per-block TLV, so the result equals the one-block example.
    QTest::newRow("empty block has no error count")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,0,10,00,08,40,00,00,02,12,34,AB,CD,0") << hex(EXAMPLE_BYTES);
    QTest::newRow("blanks and signs around numbers")
        << QStringLiteral("P,0, 2023 ,+1,1,12,0, 0.123 , 8 , 10 ,00, 08,40,00,00,02,12,34,ab,cd, +0 ") << hex(EXAMPLE_BYTES);
    // An unreadable calendar field does not fail the conversion; it just leaves the time TLV out.
    QTest::newRow("calendar field not a number") << with_field(EXAMPLE, 2, QStringLiteral("x")) << hex(EXAMPLE_NO_TIME);
    // The frame size stops collection inside the block; its error count follows the unread bytes.
    QTest::newRow("block cut by the frame size")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,4,8,00,08,40,00,00,02,12,34,5")
        << hex("10 26 7D 06 01 85 6D 33 F6 7B 14 10 84 51 01 08 84 4F 01 05 84 50 01 05 84 53 01 01"
               " 15 0A 84 00 04 40 00 00 02 84 01 00");
    // Field 8 lets 2 + 2 bytes be collected, but the AirLink header 00 00 announces no PDU bytes.
    // AA BB is therefore dropped, the PDU count is 0 and no MANT TLV follows.
    QTest::newRow("frame length 0")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,2,4,00,00,AA,BB,0")
        << hex("10 1A 7D 06 01 85 6D 33 F6 7B 14 10 84 51 01 00 84 4F 01 00 84 50 01 00 84 53 01 00");
    // -1 marks a block whose error count is unknown: the total and its own byte read FF.
    QTest::newRow("unknown error count")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,6,00,08,40,00,00,02,-1,4,12,34,AB,CD,3")
        << hex("10 2B 7D 06 01 85 6D 33 F6 7B 14 11 84 51 01 08 84 4F 01 FF 84 50 02 FF 03 84 53 01 01"
               " 15 0E 84 00 06 40 00 00 02 12 34 84 01 02 AB CD");
    QTest::newRow("two PDUs")
        << one_block(hex("40 00 00 01 00 01 AA 40 10 00 00 00 02"))
        << envelope_of(hex("40 00 00 01 00 01 AA 40 10 00 00 00 02"), {hex("40 00 00 01 00 01"), hex("40 10 00 00 00 02")},
                       {hex("AA"), QByteArray()});
    // The PDU header announces 01 26, or 294, payload bytes; with the 6 header bytes that makes a
    // frame length of 300. This covers the two-byte frame length value and the two-byte TLV
    // lengths, which start at 128.
    QByteArray long_pdu = hex("40 00 01 26 00 01");
    long_pdu += QByteArray(294, char(0x5A));
    QTest::newRow("frame length 300") << one_block(long_pdu)
                                      << envelope_of(long_pdu, {long_pdu.left(6)}, {long_pdu.mid(6)});
    QTest::newRow("worked example W1")
        << QStringLiteral("P,0,2023,11,14,22,13,20.25,26,28,00,1A,40,00,00,14,03,E8,04,8C,A0,01,0F,01,32,20,7D,00,12,00,"
                          "64,FF,D1,3C,07,32,44,D2,0")
        << hex("10 3C 7D 06 01 8B CF E5 68 FA 14 10 84 51 01 1A 84 4F 01 00 84 50 01 00 84 53 01 01 15 20 84 00 06 40 00 00"
               " 14 03 E8 84 01 14 04 8C A0 01 0F 01 32 20 7D 00 12 00 64 FF D1 3C 07 32 44 D2");
}

void TstPString::conversion()
{
    QFETCH(QString, p);
    QFETCH(QByteArray, expected);
    const PStringResult r = p_to_api2(p);
    // QVERIFY2 leaves the slot on failure, so bytes is not dereferenced for a failed result.
    // Comparing hex text makes a mismatch readable.
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.bytes->toHex(' '), expected.toHex(' '));
}

// How many header bytes a PDU gets, by its first byte; the PDU decoder must
// accept every header the conversion cuts out.
void TstPString::header_size_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("header_size");

    // The low bits of the first byte add parts to a 6-byte base. Bit 01 adds a 2-byte destination
    // address. Bit 02 adds a length byte and 2 bytes per path entry, so 43 with a path of two
    // gives 6 + 2 + 1 + 4 = 13.
    QTest::newRow("base header") << hex("40 00 00 01 00 01 AA") << 6;
    QTest::newRow("destination address") << hex("41 00 00 01 00 01 00 02 AA") << 8;
    QTest::newRow("path of two") << hex("43 00 00 01 00 01 00 02 02 00 03 00 04 AA") << 13;
    QTest::newRow("protocol id 1: PDU id") << hex("48 00 00 01 00 01 2A AA") << 7;
    // Only protocol id 1 carries the PDU id byte, as the decoder reads it.
    QTest::newRow("protocol id 3: no PDU id") << hex("58 00 00 02 00 05 07 00") << 6;
    // The parts add up to 6 + 2 for the destination, 1 for the PDU id 2A, 1 for the path length 02
    // and 4 for the two path entries: 14.
    QTest::newRow("all parts") << hex("4B 01 30 0B 00 64 00 01 2A 02 00 C8 01 2C 10 FA 04 07 22 FF 9C FB 02 00 07") << 14;
}

void TstPString::header_size()
{
    QFETCH(QByteArray, pdu);
    QFETCH(int, header_size);
    const PStringResult r = p_to_api2(one_block(pdu));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.bytes->toHex(' '),
             envelope_of(pdu, {pdu.left(header_size)}, {pdu.mid(header_size)}).toHex(' '));

    // The decoder takes the cut PDU as a whole.
    QByteArray mant;
    // The same cut is handed to the PDU decoder as a header TLV and a payload TLV. Its
    // payload_offset must equal the expected header size, so the conversion and the decoder cannot
    // drift apart in how they read the first byte.
    append_tlv(mant, API2_MANT_HEADER, pdu.left(header_size));
    append_tlv(mant, API2_MANT_PAYLOAD, pdu.mid(header_size));
    QStringList diag;
    const MantResult m = parse_api_mant(mant, nullptr, std::nullopt, 1.0e9, std::nullopt, std::nullopt, &diag);
    QVERIFY2(m.ok(), qPrintable(m.error));
    QCOMPARE(m.mant->payload_offset, qsizetype(header_size));
}

// Fields 2 to 7 and the time TLV they give; "none" when the envelope has no time TLV.
void TstPString::receive_time_data()
{
    QTest::addColumn<QString>("calendar");
    QTest::addColumn<QByteArray>("time");

    QTest::newRow("milliseconds") << QStringLiteral("2023,1,1,12,0,0.123") << hex("01 85 6D 33 F6 7B");
    QTest::newRow("whole seconds") << QStringLiteral("2023,1,1,12,0,0") << hex("01 85 6D 33 F6 00");
    // 0.0005 s is 0.5 ms and becomes 1 ms, so the last byte is 01 where whole seconds give 00.
    QTest::newRow("half a millisecond rounds up") << QStringLiteral("2023,1,1,12,0,0.0005") << hex("01 85 6D 33 F6 01");
    QTest::newRow("leading zero") << QStringLiteral("2023,11,14,22,13,20.250") << hex("01 8B CF E5 68 FA");
    // Time zero is a valid time: it yields a TLV of six zero bytes and is not mistaken for a
    // missing one.
    QTest::newRow("epoch") << QStringLiteral("1970,1,1,0,0,0") << hex("00 00 00 00 00 00");
    QTest::newRow("leap day") << QStringLiteral("2024,2,29,23,59,59") << hex("01 8D F7 4F 80 18");
    QTest::newRow("last millisecond of 9999") << QStringLiteral("9999,12,31,23,59,59.999") << hex("E6 77 D2 1F DB FF");
    // From here on the calendar fields name no usable time, and the empty array stands for an
    // envelope without time TLV. The conversion still succeeds. A real date before 1970 is treated
    // differently: it is an error, as the rows in failures_data show.
    QTest::newRow("month 13") << QStringLiteral("2023,13,1,12,0,0") << QByteArray();
    QTest::newRow("30 February") << QStringLiteral("2023,2,30,12,0,0") << QByteArray();
    QTest::newRow("second 60") << QStringLiteral("2023,1,1,12,0,60") << QByteArray();
    QTest::newRow("hour 24") << QStringLiteral("2023,1,1,24,0,0") << QByteArray();
    QTest::newRow("seconds not a number") << QStringLiteral("2023,1,1,12,0,nan") << QByteArray();
    QTest::newRow("negative seconds") << QStringLiteral("2023,1,1,12,0,-0.5") << QByteArray();
    QTest::newRow("fractional minute") << QStringLiteral("2023,1,1,12,0.5,0") << QByteArray();
    QTest::newRow("year 10000") << QStringLiteral("10000,1,1,0,0,0") << QByteArray();
    QTest::newRow("huge year") << QStringLiteral("99999999999999999999,1,1,0,0,0") << QByteArray();
}

void TstPString::receive_time()
{
    QFETCH(QString, calendar);
    QFETCH(QByteArray, time);
    const QString p = QStringLiteral("P,0,") + calendar + QStringLiteral(",8,10,00,08,40,00,00,02,12,34,AB,CD,0");
    const PStringResult r = p_to_api2(p);
    QVERIFY2(r.ok(), qPrintable(r.error));
    if (time.isEmpty()) {
        QCOMPARE(r.bytes->toHex(' '), hex(EXAMPLE_NO_TIME).toHex(' '));
    } else {
        QByteArray expected = hex(EXAMPLE_BYTES);
        // Offset 4 skips the outer type and length and the time TLV's own type and length, 10 2A
        // 7D 06. The new value has to be 6 bytes long as well, or both lengths before it would be
        // wrong.
        expected.replace(4, 6, time);
        QCOMPARE(r.bytes->toHex(' '), expected.toHex(' '));
    }
}

void TstPString::failures_data()
{
    QTest::addColumn<QString>("p");
    QTest::addColumn<QString>("error"); // part of the error text

    // Fields 0 to 7 are present, so the frame size in field 8 is the first one missing.
    QTest::newRow("eight fields") << QStringLiteral("P,0,2023,1,1,12,0,0.123") << QStringLiteral("at least 9 fields");
    QTest::newRow("frame size not a number") << with_field(EXAMPLE, 8, QStringLiteral("x"))
                                             << QStringLiteral("field 8 is not a decimal integer");
    QTest::newRow("byte count not a number") << with_field(EXAMPLE, 9, QStringLiteral("ten"))
                                             << QStringLiteral("field 9 is not a decimal integer");
    QTest::newRow("huge byte count") << with_field(EXAMPLE, 9, QStringLiteral("99999999999999999999"))
                                     << QStringLiteral("not a decimal integer");
    QTest::newRow("byte not hexadecimal") << with_field(EXAMPLE, 12, QStringLiteral("zz"))
                                          << QStringLiteral("field 12 is not a hexadecimal number");
    QTest::newRow("byte 100 hex") << with_field(EXAMPLE, 17, QStringLiteral("100"))
                                  << QStringLiteral("field 17 lies outside 0 to 255");
    QTest::newRow("negative byte") << with_field(EXAMPLE, 17, QStringLiteral("-1"))
                                   << QStringLiteral("field 17 lies outside 0 to 255");
    QTest::newRow("error count 256") << with_field(EXAMPLE, 20, QStringLiteral("256"))
                                     << QStringLiteral("error count 256 lies outside 0 to 255");
    QTest::newRow("error count -2") << with_field(EXAMPLE, 20, QStringLiteral("-2"))
                                    << QStringLiteral("error count -2 lies outside 0 to 255");
    QTest::newRow("error count not a number") << with_field(EXAMPLE, 20, QStringLiteral("none"))
                                              << QStringLiteral("field 20 is not a decimal integer");
    // The byte count 10 puts the error count in field 20. The text stops after fields 0 to 19,
    // hence the 20 in the message.
    QTest::newRow("error count missing") << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,10,00,08,40,00,00,02,12,34,AB,CD")
                                         << QStringLiteral("the text ends after 20 fields");
    QTest::newRow("blocks end early") << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,4,00,08,40,00,0")
                                      << QStringLiteral("the text ends after 15 fields");
    // Frame size 4 asks for 6 bytes, fields 10 to 15, which are there. The error count still
    // belongs after the 8 announced bytes, in field 18, while the last field is 16.
    QTest::newRow("cut block error count beyond the end")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,4,8,00,08,40,00,00,02,12") << QStringLiteral("beyond the last field");
    // The error count would lie 9000000000000000000 fields further on. That must end in an error,
    // not in a walk over the fields or a wrapped index.
    QTest::newRow("huge cut block") << QStringLiteral("P,0,2023,1,1,12,0,0.123,0,9000000000000000000,00,08,0")
                                    << QStringLiteral("beyond the last field");
    // A negative count would put the block's error count before the block itself.
    QTest::newRow("negative byte count") << with_field(EXAMPLE, 9, QStringLiteral("-3"))
                                         << QStringLiteral("field 9 is negative: -3");
    // Before 1970 there is no unsigned millisecond count.
    QTest::newRow("time before 1970") << with_field(EXAMPLE, 2, QStringLiteral("1969"))
                                      << QStringLiteral("the receive time 1969-01-01 lies before 1970");
    QTest::newRow("year 1") << QStringLiteral("P,0,1,1,1,0,0,0,8,10,00,08,40,00,00,02,12,34,AB,CD,0")
                            << QStringLiteral("the receive time 0001-01-01 lies before 1970");
    // The frame size excludes the AirLink header, so -1 still asks for 1 byte and -2 for none.
    // Both leave less than the header needs.
    QTest::newRow("one frame byte") << QStringLiteral("P,0,2023,1,1,12,0,0,-1,1,00,0") << QStringLiteral("fewer than its 2-byte");
    QTest::newRow("no frame bytes") << QStringLiteral("P,0,2023,1,1,12,0,0,-2") << QStringLiteral("fewer than its 2-byte");
    QTest::newRow("frame ends before PDU byte 3") << QStringLiteral("P,0,2023,1,1,12,0,0,3,5,00,08,40,00,00,0")
                                                  << QStringLiteral("inside the header of the MANT PDU at frame byte 2");
    // The first PDU fills frame bytes 2 to 8. The AirLink header announces 9 PDU bytes but 7 came,
    // so a second PDU is expected at byte 9, where the frame has ended.
    QTest::newRow("frame ends before PDU byte 0")
        << QStringLiteral("P,0,2023,1,1,12,0,0,7,9,00,09,40,00,00,01,00,01,AA,0")
        << QStringLiteral("inside the header of the MANT PDU at frame byte 9");
    QTest::newRow("frame ends before the path length")
        << QStringLiteral("P,0,2023,1,1,12,0,0,6,8,00,08,42,00,00,02,00,01,0")
        << QStringLiteral("inside the header of the MANT PDU at frame byte 2");

    // 258 one-byte blocks of 255 errors each: the total exceeds 65535.
    QStringList many{QStringLiteral("P,0,2023,1,1,12,0,0,256")};
    // The first two bytes, 01 00, form an AirLink header for 256 PDU bytes, matching field 8. 257
    // blocks of 255 errors give exactly 65535, so 258 is the smallest number of blocks that goes
    // over: 65790.
    for (int i = 0; i < 258; ++i)
        many << QStringLiteral("1") << (i == 0 ? QStringLiteral("01") : QStringLiteral("00")) << QStringLiteral("255");
    QTest::newRow("error total above 65535") << many.join(QLatin1Char(',')) << QStringLiteral("add up to 65790");
    // 40000 one-byte blocks: the per-block TLV would exceed the two-byte length form.
    QStringList blocks{QStringLiteral("P,0,2023,1,1,12,0,0,39998")};
    // The error counts are 0 here so that the total stays valid and the failure comes from the
    // per-block TLV, whose 40000 bytes exceed the largest length, 32767.
    for (int i = 0; i < 40000; ++i)
        blocks << QStringLiteral("1") << QStringLiteral("00") << QStringLiteral("0");
    QTest::newRow("per-block TLV too long") << blocks.join(QLatin1Char(',')) << QStringLiteral("TLV length 40000");
}

void TstPString::failures()
{
    QFETCH(QString, p);
    QFETCH(QString, error);
    const PStringResult r = p_to_api2(p);
    QVERIFY(!r.ok());
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
}

void TstPString::unsigned2bytes_data()
{
    QTest::addColumn<int>("v");
    QTest::addColumn<QByteArray>("bytes");
    // The value takes one byte up to 255 and two from 256 on, high byte first.
    QTest::newRow("0") << 0 << hex("00");
    QTest::newRow("255") << 255 << hex("FF");
    QTest::newRow("256") << 256 << hex("01 00");
    QTest::newRow("300") << 300 << hex("01 2C");
    QTest::newRow("65535") << 65535 << hex("FF FF");
}

void TstPString::unsigned2bytes()
{
    QFETCH(int, v);
    QFETCH(QByteArray, bytes);
    QCOMPARE(p2a_unsigned2bytes(v).toHex(' '), bytes.toHex(' '));
}

void TstPString::build_tlv()
{
    // The nested list covers both forms of type and length: 200 is written 80 C8 and the length
    // 132 as 80 84. The outer length is 5 + 136 + 2 = 143, written 80 8F. An empty list still
    // gives its type and a length of 0.
    const P2aTlv t = P2aTlv::list(
        API2_ALERT2_DATA_ENV,
        {P2aTlv::value(API2_AL_FRAME_LEN, hex("01 2C")), P2aTlv::list(200, {P2aTlv::value(7, QByteArray(129, 'x'))}),
         P2aTlv::list(API2_MANT_ENV, {})});
    QByteArray expected = hex("10 80 8F 84 51 02 01 2C 80 C8 80 84 07 80 81");
    expected += QByteArray(129, 'x');
    expected += hex("15 00");
    QCOMPARE(p2a_build_tlv(t).toHex(' '), expected.toHex(' '));
    // Types have 15 bits in the two-byte form, so 32768 is the first that cannot be written.
    QVERIFY_THROWS_EXCEPTION(std::length_error, p2a_build_tlv(P2aTlv::value(32768, {})));
}

// The tests need no application object or event loop. The moc file is included after the class
// because Q_OBJECT is used in a source file and not in a header.
QTEST_APPLESS_MAIN(TstPString)
#include "tst_p_string.moc"
