// MANT PDU decoding: header, envelope TLVs, control field and time rules, value
// encodings and every report decoder, checked against worked example PDUs.
#include <QtTest>

#include "mant_cases.h"

#include <cmath>
#include <limits>

using namespace cases;

// Most slots are data driven: Qt Test finds them by name, runs foo_data() to fill a table, then
// runs foo() once per row. The seven slots at the top share add_cases() and check_case(), which
// feed the example PDUs from CASES through the whole decoder and compare printed lines. The slots
// declared after them test single steps, such as envelope parsing, header sizing, the control
// field, half-day times and number formats, with expected values written out by hand. No state is
// kept in the object, so the tests can run alone or in any order.
class TstMant : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The name passed here selects rows by the part field of each case, so it has to match the
    // text used in CASES exactly.
    void header_data() { add_cases("header"); }
    void header() { check_case(); }
    void control_pdus_data() { add_cases("control"); }
    void control_pdus() { check_case(); }
    void srp_data() { add_cases("srp"); }
    void srp() { check_case(); }
    void msr_data() { add_cases("msr"); }
    void msr() { check_case(); }
    void tbr_data() { add_cases("tbr"); }
    void tbr() { check_case(); }
    void tsr_data() { add_cases("tsr"); }
    void tsr() { check_case(); }
    void ccn_data() { add_cases("ccn"); }
    void ccn() { check_case(); }

    void envelope_tlvs_data();
    void envelope_tlvs();
    void receive_context();
    void receive_time_defaults_to_now();
    void header_size_data();
    void header_size();
    void control_field_data();
    void control_field();
    void half_day_data();
    void half_day();
    void marker_kind();
    void fp2_data();
    void fp2();
    void flv_data();
    void flv();
    void format_val_data();
    void format_val();
    void status_texts_data();
    void status_texts();
    void sensor_descriptions();
    void value_with_units();

private:
    // Neither helper is a slot, so Qt Test does not run them as tests of their own.
    static void add_cases(const char *part);
    // A failing QCOMPARE returns from check_case() alone, not from the slot that called it, so any
    // code a slot ran after this call would still be executed.
    static void check_case();
};

// Builds the table that check_case() reads. Column names and types are matched at run time, so a
// change here needs the same change in the QFETCH lines there.
void TstMant::add_cases(const char *part)
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<double>("time");
    QTest::addColumn<QStringList>("expected");
    // CASES holds the examples of every part in one list; rows of other parts are skipped, and
    // expected text is cut at newlines so that a failure points at the first differing line.
    for (const Case &c : CASES) {
        if (qstrcmp(c.part, part) == 0)
            QTest::newRow(c.name) << pdu_bytes(c.pdu) << c.time << QString::fromUtf8(c.expected).split(QLatin1Char('\n'));
    }
}

void TstMant::check_case()
{
    QFETCH(QByteArray, pdu);
    QFETCH(double, time);
    QFETCH(QStringList, expected);
    QStringList got = decode_lines(decode(pdu, time));
    // A case may leave out the header line when it is only about the reports. The decoded "hdr"
    // line is then dropped before comparing; a case whose text starts with "hdr" has it checked
    // too. Calling first() on expected is valid because split() returns at least one element, even
    // for empty text.
    if (!expected.first().startsWith(QLatin1String("hdr")) && !got.isEmpty() && got.first().startsWith(QLatin1String("hdr")))
        got.removeFirst();
    QCOMPARE(got, expected);
}

// Envelope TLVs around a PDU: the order of header and payload parts, context
// values and diagnostics. The PDU 40 00 00 01 00 05 | 00 is a port-0 PDU with an
// empty report list.
void TstMant::envelope_tlvs_data()
{
    QTest::addColumn<QByteArray>("api_data");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("diagnostics");
    const QStringList none;
    // The parts are joined as plain bytes, so the split need not fall on the header boundary. Here
    // the header TLV holds 4 bytes and the first payload TLV supplies the last 2 header bytes plus
    // 1 payload byte; the second adds 2 more, giving the 3 payload bytes the length field
    // announces.
    QTest::newRow("header, payload, payload")
        << hex("84 00 04 40 00 00 03 84 01 03 00 05 00 84 01 02 FB 00")
        << "raw 40000003000500fb00 auth ~ err ~ desc ~" << none;
    // A second header TLV starts over: 11 22 and the 33 appended to it are discarded, and only the
    // bytes from 84 00 06 onwards form the PDU.
    QTest::newRow("later header replaces everything")
        << hex("84 00 02 11 22 84 01 01 33 84 00 06 40 00 00 01 00 05 84 01 01 00")
        << "raw 40000001000500 auth ~ err ~ desc ~" << none;
    QTest::newRow("whole PDU in the header TLV") << hex("84 00 07 40 00 00 01 00 05 00")
                                                 << "raw 40000001000500 auth ~ err ~ desc ~" << none;
    // A payload with no header bytes before it ends in NoHeader even though a valid header
    // follows, so order matters. The next row shows that a header TLV of length 0 counts as no
    // header.
    QTest::newRow("payload first") << hex("84 01 01 00 84 00 06 40 00 00 01 00 05") << "no header"
                                   << QStringList{"missing MANT header!"};
    QTest::newRow("empty header, then payload") << hex("84 00 00 84 01 01 00") << "no header"
                                                << QStringList{"missing MANT header!"};
    QTest::newRow("unknown TLV skipped")
        << hex("84 02 01 07 84 00 06 40 00 00 01 00 05 84 01 01 00")
        << "raw 40000001000500 auth ~ err ~ desc ~" << QStringList{"Unknown TLV in MANT block: 0x402"};
    QTest::newRow("authentic, error, description")
        << hex("84 04 01 01 84 05 01 01 84 06 03 6B 65 79 84 00 07 40 00 00 01 00 05 00")
        << "raw 40000001000500 auth 1 err 1 desc key" << none;
    // A present TLV with an empty value gives 0, which differs from an absent TLV, shown as "~".
    QTest::newRow("empty authentic is 0") << hex("84 04 00 84 00 07 40 00 00 01 00 05 00")
                                          << "raw 40000001000500 auth 0 err ~ desc ~" << none;
    QTest::newRow("repeated authentic replaces") << hex("84 04 01 01 84 04 01 00 84 00 07 40 00 00 01 00 05 00")
                                                 << "raw 40000001000500 auth 0 err ~ desc ~" << none;
    // Empty input is reported as an error, not as NoHeader, and adds no diagnostic.
    QTest::newRow("nothing") << QByteArray() << "error: Read past the end: byte 0 of 0" << none;
    // The PDU is already complete after 3 + 7 = 10 bytes, yet the stray byte at offset 10 fails
    // the whole envelope; no partial result is returned.
    QTest::newRow("type cut short") << hex("84 00 07 40 00 00 01 00 05 00 84")
                                    << "error: MANT block TLV cut short at byte 10: no complete type and length"
                                    << none;
    QTest::newRow("length cut short") << hex("84 00 07 40 00 00 01 00 05 00 84 04")
                                      << "error: MANT block TLV cut short at byte 10: no complete type and length"
                                      << none;
    // A value shorter than its length is malformed rather than read as less.
    QTest::newRow("authentic cut short") << hex("84 00 07 40 00 00 01 00 05 00 84 04 02 01")
                                         << "error: MANT block TLV 0x404 cut short: expected 2 bytes, found 1" << none;
    QTest::newRow("payload cut short") << hex("84 00 06 40 00 00 02 00 05 84 01 02 00")
                                       << "error: MANT block TLV 0x401 cut short: expected 2 bytes, found 1" << none;
    // Nine bytes are refused by length alone, although the leading zeros would let the number 1
    // fit in the 64-bit field.
    QTest::newRow("authentic of 9 bytes")
        << hex("84 04 09 00 00 00 00 00 00 00 00 01 84 00 07 40 00 00 01 00 05 00")
        << "error: Malformed integer value in MANT block TLV 0x404: 9 bytes" << none;
    QTest::newRow("error id of 9 bytes")
        << hex("84 05 09 00 00 00 00 00 00 00 00 01 84 00 07 40 00 00 01 00 05 00")
        << "error: Malformed integer value in MANT block TLV 0x405: 9 bytes" << none;
}

void TstMant::envelope_tlvs()
{
    QFETCH(QByteArray, api_data);
    QFETCH(QString, expected);
    QFETCH(QStringList, diagnostics);
    QStringList diag;
    // The fixed receive time R keeps the result independent of the clock. No AirLink record or
    // agency is given, so what is compared comes from the envelope itself.
    const MantResult r = parse_api_mant(api_data, nullptr, std::nullopt, R, std::nullopt, std::nullopt, &diag);
    QString got;
    // NoHeader is told apart from a real error, and neither may leave a Mant behind for a caller
    // to use by mistake.
    if (r.status == MantResult::Status::NoHeader) {
        got = QStringLiteral("no header");
        QVERIFY(!r.mant);
    } else if (!r.ok()) {
        got = QStringLiteral("error: ") + r.error;
        QVERIFY(!r.mant);
    } else {
        const Mant &m = *r.mant;
        // Absent values are printed as "~" so that a missing optional and a stored 0 cannot
        // compare equal.
        auto o = [](const std::optional<quint64> &v) { return v ? QString::number(*v) : QStringLiteral("~"); };
        got = QStringLiteral("raw %1 auth %2 err %3 desc %4")
                  .arg(QString::fromLatin1(m._raw_data.toHex()), o(m.authentic), o(m.error_id),
                       m.error_desc ? QString::fromLatin1(*m.error_desc) : QStringLiteral("~"));
        QCOMPARE(m.length, m._raw_data.size());
    }
    QCOMPARE(got, expected);
    QCOMPARE(diag, diagnostics);
}

// Checks how values passed beside the envelope reach the Mant, first without and then with an
// AirLink record. The same envelope is used both times, so differences come from that record.
void TstMant::receive_context()
{
    const QByteArray env = envelope(hex("40 00 00 01 00 05 00"));
    const QByteArray agency("DEMO");

    MantResult plain = parse_api_mant(env, nullptr, agency, R, 0, 1000);
    QVERIFY(plain.ok());
    const Mant &p = *plain.mant;
    // With no AirLink record the mode reads "local", the size text is empty, and noise level and
    // symbol errors stay unset.
    QCOMPARE(p.fec_mode_text(), QStringLiteral("local"));
    QCOMPARE(p.airlink_size_text(), QString());
    QVERIFY(!p.noise_level);
    QVERIFY(p.symbol_errors.isEmpty());
    QCOMPARE(p.agency_id, std::optional<QByteArray>(agency));
    QCOMPARE(p.time_q, std::optional<quint64>(0));
    QCOMPARE(p.decoding_ind, std::optional<quint64>(1000));
    QCOMPARE(p.timestamp, R);
    // No argument carries this flag, so the 1 comes from the envelope.
    QCOMPARE(p.authentic, std::optional<quint64>(1));
    QVERIFY(!p.error_id);

    AirLinkData al(agency, R, 0, 1000);
    al.fec_mode = 1;
    al.airlink_size = 26;
    al.noise_level = 30;
    al.symbol_errors = {1, 1};
    al.error_id = 3; // the AirLink error is the AirLink record's own, not the PDU's
    MantResult withal = parse_api_mant(env, &al, agency, R, 0, 1000);
    QVERIFY(withal.ok());
    const Mant &w = *withal.mant;
    QCOMPARE(w.fec_mode_text(), QStringLiteral("1"));
    QCOMPARE(w.airlink_size_text(), QStringLiteral("26"));
    QCOMPARE(w.noise_level, std::optional<quint64>(30));
    QCOMPARE(w.symbol_errors, QList<int>({1, 1}));
    QVERIFY(!w.error_id);
}

// Without a receive time the parser takes the current one. The clock is read before and after the
// call, and both limits are inclusive because all three readings may fall in the same millisecond.
void TstMant::receive_time_defaults_to_now()
{
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QStringList diag;
    const MantResult r = parse_api_mant(envelope(hex("40 00 00 01 00 05 00")), nullptr, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, &diag);
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QVERIFY(r.ok());
    QVERIFY(r.mant->timestamp >= before && r.mant->timestamp <= after);
    // The control byte 00 carries no time of its own, so the application time falls back to the
    // receive time.
    QCOMPARE(r.mant->app_timestamp, r.mant->timestamp);
}

// Sizes add up from 6 base bytes: bit 0 of byte 0 adds a 2-byte destination, bit 1 adds a path
// length byte plus 2 bytes per hop, and protocol id 1 (bits 3 to 5) adds one byte, while ids 3 and
// 5 add none. For 43 with a path of two this is 6 + 2 + 1 + 4 = 13.
void TstMant::header_size_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("size"); // -1: cut short
    QTest::newRow("base") << hex("40 00 00 00 00 01") << 6;
    QTest::newRow("destination") << hex("41 00 00 00 00 01 00 02") << 8;
    QTest::newRow("protocol id 1") << hex("48 00 00 00 00 01 07") << 7;
    QTest::newRow("protocol id 3") << hex("58 00 00 00 00 01 07") << 6;
    QTest::newRow("protocol id 5") << hex("68 00 00 00 00 01 07") << 6;
    QTest::newRow("path of two") << hex("43 00 00 00 00 01 00 02 02 00 0A 00 0B") << 13;
    // The byte for protocol id 1 sits between destination and path: 6 + 2 + 1 (2A) + 1 (02) + 4 =
    // 14. The final 10 is payload and is not counted.
    QTest::newRow("all parts") << hex("4B 01 30 0B 00 64 00 01 2A 02 00 C8 01 2C 10") << 14;
    // The size is what the header claims, not what is present: 6 + 1 + 4 = 11 although 10 bytes
    // are given. Callers must compare it with the buffer size before using it as an offset.
    QTest::newRow("path cut short") << hex("42 00 00 00 00 01 02 00 0A 00") << 11;
    QTest::newRow("only the path length") << hex("42 00 00 00 00 01 03") << 13;
    // Without the path length byte the size cannot be known, so there is no value. In the next row
    // byte 0 alone is enough, since 49 sets no path bit: 6 + 2 + 1 = 9.
    QTest::newRow("path length missing") << hex("42 00 00 00 00 01") << -1;
    QTest::newRow("only byte 0") << hex("49") << 9;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TstMant::header_size()
{
    QFETCH(QByteArray, pdu);
    QFETCH(int, size);
    const std::optional<qsizetype> got = mant_header_size(pdu);
    QCOMPARE(got ? int(*got) : -1, size);
    // Rows whose header is incomplete stop at the size check, because the decoder could not get
    // through them.
    if (got && *got <= pdu.size()) {
        // The decoder puts the payload exactly where the size says.
        const QByteArray whole = pdu.left(*got);
        // Bytes 2 and 3 hold the payload length. They are zeroed because everything after the
        // header has been cut off, and a length left over from the row would not agree with that.
        QByteArray fixed = whole;
        fixed[2] = 0;
        fixed[3] = 0;
        const MantResult r = decode(fixed, R);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.mant->payload_offset, *got);
    }
}

// Bits 0-1 of the first byte are the version, bit 2 says a time follows, bit 3 is the test flag,
// bits 4-6 the PDU id, and bit 7 announces an extension byte. The index is the offset just after
// the field, where the reports start.
void TstMant::control_field_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<double>("reference");
    QTest::addColumn<QString>("expected"); // index version ts_incl test pdu_id time, or "fail"
    QTest::newRow("00") << hex("00") << R << "1 0 0 0 0 1700000000.25";
    // 7D is 0111 1101: version 1, time included, test set, id 7. The time 8CA0 is 36000 seconds
    // after the half-day boundary 1699963200, giving 1699999200, and the index is 1 + 2 = 3.
    QTest::newRow("7D") << hex("7D 8C A0") << R << "3 1 1 1 7 1699999200";
    // The extension byte AA is stepped over, so the time is 01 2C = 300 seconds and the index is 1
    // + 1 + 2 = 4.
    QTest::newRow("84 with extension byte") << hex("84 AA 01 2C") << R << "4 0 1 0 0 1699963500";
    // The index may point past the end of the payload: it is 2 here with one byte present. Code
    // that continues from it has to check the bounds first.
    QTest::newRow("80 extension byte never read") << hex("80") << R << "2 0 0 0 0 1700000000.25";
    QTest::newRow("70") << hex("70") << R << "1 0 0 0 7 1700000000.25";
    QTest::newRow("50") << hex("50") << R << "1 0 0 0 5 1700000000.25";
    QTest::newRow("08 test") << hex("08") << R << "1 0 0 1 0 1700000000.25";
    QTest::newRow("03 version") << hex("03") << R << "1 3 0 0 0 1700000000.25";
    QTest::newRow("04 without time") << hex("04") << R << "fail";
    QTest::newRow("04 with one time byte") << hex("04 01") << R << "fail";
    QTest::newRow("84 time cut short") << hex("84 AA 01") << R << "fail";
    QTest::newRow("empty") << QByteArray() << R << "fail";
}

void TstMant::control_field()
{
    QFETCH(QByteArray, payload);
    QFETCH(double, reference);
    QFETCH(QString, expected);
    const std::optional<ControlField> c = Mant::_parse_control(payload, reference);
    const QString got = c ? QStringLiteral("%1 %2 %3 %4 %5 %6")
                                .arg(c->index)
                                .arg(c->version)
                                .arg(c->timestamp_incl)
                                .arg(c->test)
                                .arg(c->pdu_id)
                                .arg(num(c->time))
                          : QStringLiteral("fail");
    QCOMPARE(got, expected);
}

// A time of day is sent as seconds since the last 00:00 or 12:00 UTC. It is placed in the half-day
// that holds the reference, then moved back by 43200 seconds if it lies more than 21600 seconds
// ahead of the reference. References and results are offsets from B to keep the numbers readable.
void TstMant::half_day_data()
{
    QTest::addColumn<double>("reference"); // seconds after the boundary B
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("expected"); // seconds after B
    QTest::newRow("earlier in the half-day") << 36800.0 << 100.0 << 100.0;
    QTest::newRow("later, within six hours") << 36800.0 << 43000.0 << 43000.0;
    // 43100 is 43000 seconds ahead of the reference, so it belongs to the previous half-day: 43100
    // - 43200 = -100.
    QTest::newRow("more than six hours ahead") << 100.0 << 43100.0 << -100.0;
    QTest::newRow("exactly six hours ahead") << 0.0 << 21600.0 << 21600.0;
    QTest::newRow("one second more") << 0.0 << 21601.0 << -21599.0;
    // 65535 is beyond a half-day. One step back gives 22335, still more than 21600 ahead, and no
    // second step is taken.
    QTest::newRow("one step back only") << 0.0 << 65535.0 << 22335.0;
    QTest::newRow("reference with a fraction") << 0.75 << 100.0 << 100.0;
    // The reference lies in the half-day before B, so counting starts at -43200 rather than 0.
    QTest::newRow("reference just before the boundary") << -0.001 << 0.0 << -43200.0;
    QTest::newRow("receive time R") << 36800.25 << 36000.0 << 36000.0;
}

void TstMant::half_day()
{
    QFETCH(double, reference);
    QFETCH(double, seconds);
    QFETCH(double, expected);
    // QCOMPARE on doubles is relative, about 1 part in 10^12, so near 1.7e9 it ignores differences
    // below roughly 2 milliseconds.
    QCOMPARE(half_day_time(seconds, B + reference), B + expected);
}

// The kind depends on format code and length together; the right code with another length gives a
// null pointer, so callers must test the result before using it as text.
void TstMant::marker_kind()
{
    QCOMPARE(QByteArray(Mant::_timestamp_marker_kind(13, 1)), QByteArray("seconds_before"));
    QCOMPARE(QByteArray(Mant::_timestamp_marker_kind(14, 2)), QByteArray("seconds_since_half_day"));
    QCOMPARE(QByteArray(Mant::_timestamp_marker_kind(15, 4)), QByteArray("posix"));
    QVERIFY(!Mant::_timestamp_marker_kind(13, 2));
    QVERIFY(!Mant::_timestamp_marker_kind(14, 1));
    QVERIFY(!Mant::_timestamp_marker_kind(1, 1));
}

namespace {
// The kind letter goes in front because the printed digits alone would not show whether a value is
// held signed or unsigned.
QString number_text(const std::optional<Number> &n)
{
    if (!n)
        return QStringLiteral("none");
    const char *k = n->kind() == Number::Kind::Real ? "R " : n->kind() == Number::Kind::UInt ? "U " : "I ";
    return QLatin1String(k) + Mant::_format_val(*n);
}
} // namespace

// Two bytes hold a sign bit, a 2-bit decimal shift and a 13-bit magnitude. A4D2 has the sign set,
// shift 1 and magnitude 1234, so it is -123.4. Shift 0 gives an integer, any other shift a real.
void TstMant::fp2_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // The patterns 1FFF, 9FFF and 9FFE are reserved and must be tested before the normal split;
    // otherwise 1FFF would decode as 8191. 1FFE is not reserved and is 8190.
    QTest::newRow("+inf") << hex("1F FF") << "R inf";
    QTest::newRow("-inf") << hex("9F FF") << "R -inf";
    QTest::newRow("nan") << hex("9F FE") << "R nan";
    QTest::newRow("1FFE") << hex("1F FE") << "I 8190";
    QTest::newRow("9FFD") << hex("9F FD") << "I -8189";
    QTest::newRow("3FFF") << hex("3F FF") << "R 819.100";
    QTest::newRow("BFFF") << hex("BF FF") << "R -819.100";
    QTest::newRow("7FFF") << hex("7F FF") << "R 8.191";
    QTest::newRow("04D2") << hex("04 D2") << "I 1234";
    QTest::newRow("64D2") << hex("64 D2") << "R 1.234";
    QTest::newRow("A4D2") << hex("A4 D2") << "R -123.400";
    QTest::newRow("C4D2") << hex("C4 D2") << "R -12.340";
    QTest::newRow("1F3F") << hex("1F 3F") << "I 7999";
    QTest::newRow("0000") << hex("00 00") << "I 0";
    QTest::newRow("8000") << hex("80 00") << "I 0";
    // A zero magnitude prints without a minus even with the sign bit set, while the shift of 3
    // still makes it a real.
    QTest::newRow("E000 has no minus") << hex("E0 00") << "R 0.000";
    QTest::newRow("only two bytes read") << hex("04 D2 FF") << "I 1234";
    QTest::newRow("one byte") << hex("04") << "none";
}

void TstMant::fp2()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(number_text(unpack_fp2(bytes)), expected);
}

// fl packs the format code in the high nibble and the length in the low one: 0x23 is format 3-byte
// signed, 0x13 the same width unsigned. Format 3 is real, where length 2 uses the FP2 layout and 4
// and 8 are IEEE floats.
void TstMant::flv_data()
{
    QTest::addColumn<int>("fl");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("11 80") << 0x11 << hex("80") << "U 128";
    QTest::newRow("12") << 0x12 << hex("FF FF") << "U 65535";
    QTest::newRow("13") << 0x13 << hex("FF FF FF") << "U 16777215";
    QTest::newRow("14") << 0x14 << hex("00 00 00 68") << "U 104";
    QTest::newRow("18") << 0x18 << hex("FF FF FF FF FF FF FF FF") << "U 18446744073709551615";
    QTest::newRow("21 80") << 0x21 << hex("80") << "I -128";
    QTest::newRow("22") << 0x22 << hex("02 76") << "I 630";
    QTest::newRow("23 -1") << 0x23 << hex("FF FF FF") << "I -1";
    QTest::newRow("23 min") << 0x23 << hex("80 00 00") << "I -8388608";
    QTest::newRow("23 max") << 0x23 << hex("7F FF FF") << "I 8388607";
    QTest::newRow("24") << 0x24 << hex("FF FF FF FF") << "I -1";
    QTest::newRow("28 min") << 0x28 << hex("80 00 00 00 00 00 00 00") << "I -9223372036854775808";
    QTest::newRow("32") << 0x32 << hex("64 D2") << "R 1.234";
    QTest::newRow("34 1.0") << 0x34 << hex("3F 80 00 00") << "R 1.000";
    QTest::newRow("34 0.1") << 0x34 << hex("3D CC CC CD") << "R 0.100";
    QTest::newRow("34 8.04") << 0x34 << hex("41 00 A3 D7") << "R 8.040";
    QTest::newRow("38 pi") << 0x38 << hex("40 09 21 FB 54 44 2D 18") << "R 3.142";
    QTest::newRow("15") << 0x15 << hex("00 00 00 00 00")
                        << "error Unknown Format / Length combination 1/5";
    QTest::newRow("40") << 0x40 << QByteArray() << "error Unknown Format / Length combination 4/0";
    QTest::newRow("31") << 0x31 << hex("00") << "error Unknown Format / Length combination 3/1";
    // The code pair 13/1 is known to _timestamp_marker_kind() but is no value format, so markers
    // have to be recognised before this function is called.
    QTest::newRow("D1 marker code") << 0xD1 << hex("05") << "error Unknown Format / Length combination 13/1";
    QTest::newRow("32 short") << 0x32 << hex("01")
                              << "error Expected value field of length 2 but only 1 bytes remain.";
    // The length is compared before the combination is looked up, so an unsupported 1/5 with one
    // byte reports the length mismatch. The check is for equality: the next row fails with too
    // many bytes, with the same wording.
    QTest::newRow("15 short, length first") << 0x15 << hex("00")
                                            << "error Expected value field of length 5 but only 1 bytes remain.";
    QTest::newRow("12 long") << 0x12 << hex("00 01 02")
                             << "error Expected value field of length 2 but only 3 bytes remain.";
}

void TstMant::flv()
{
    QFETCH(int, fl);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QString error;
    const std::optional<Number> n = unpack_flv(fl >> 4, fl & 15, value, &error);
    QCOMPARE(n ? number_text(n) : QStringLiteral("error ") + error, expected);
}

// kind selects how format_val() builds the Number: 0 integer, 1 real, anything else a default one
// without a value, which prints as empty text. Reals always get three decimals.
void TstMant::format_val_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("int -5") << 0 << -5.0 << "-5";
    QTest::newRow("real 2") << 1 << 2.0 << "2.000";
    QTest::newRow("real -0.25") << 1 << -0.25 << "-0.250";
    QTest::newRow("real 0.0005") << 1 << 0.0005 << "0.001";
    QTest::newRow("negative nan") << 1 << -std::numeric_limits<double>::quiet_NaN() << "nan";
    QTest::newRow("none") << 2 << 0.0 << "";
}

void TstMant::format_val()
{
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, expected);
    const Number n = kind == 0 ? Number::integer(qint64(value)) : kind == 1 ? Number::real(value) : Number();
    QCOMPARE(Mant::_format_val(n), expected);
}

// GPS values are codes looked up whole, with "(Unknown)" for those not in the list; status bits
// are a mask whose names are joined from bit 0 upwards. The qint64 casts are needed because a row
// value must have exactly the type of its column.
void TstMant::status_texts_data()
{
    QTest::addColumn<bool>("gps");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("gps 0") << true << qint64(0) << "(Synchronized)";
    QTest::newRow("gps 1") << true << qint64(1) << "(Unknown)";
    QTest::newRow("gps 2") << true << qint64(2) << "(Drifted)";
    QTest::newRow("gps 3") << true << qint64(3) << "(Never Locked)";
    QTest::newRow("gps 4") << true << qint64(4) << "(NTP)";
    QTest::newRow("gps 255") << true << qint64(255) << "(Unknown)";
    QTest::newRow("bits 0") << false << qint64(0) << "(OK)";
    // 0x81 has bits 0 and 7 set, which name Decoder and Overrun.
    QTest::newRow("bits 81") << false << qint64(0x81) << "(Decoder, Overrun)";
    QTest::newRow("bits FF") << false << qint64(0xFF)
                             << "(Decoder, Encoder, GPS, API, IO, User, Reboot, Overrun)";
    // Bit 8 has no name, yet the value is not zero, so the result is an empty pair of brackets
    // instead of "(OK)".
    QTest::newRow("bits 256") << false << qint64(256) << "()";
}

void TstMant::status_texts()
{
    QFETCH(bool, gps);
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(gps ? status_gps_to_string(value) : status_bits_to_string(quint64(value)), expected);
}

// Ids without a description give an empty optional, including gaps between known ids and negative
// numbers, so the caller decides what to show.
void TstMant::sensor_descriptions()
{
    QCOMPARE(get_sensor_desc(0), std::optional<QString>(QStringLiteral("Rain")));
    QCOMPARE(get_sensor_desc(8), std::optional<QString>(QStringLiteral("Battery Voltage")));
    QCOMPARE(get_sensor_desc(132), std::optional<QString>(QStringLiteral("Internal Temperature")));
    QVERIFY(!get_sensor_desc(9));
    QVERIFY(!get_sensor_desc(127));
    QVERIFY(!get_sensor_desc(201));
    QVERIFY(!get_sensor_desc(-1));
}

// Unset units and SensorUnits::Empty are different: the first prints the bare value, the second
// still adds the separating space.
void TstMant::value_with_units()
{
    SensorData r;
    r.value = Number::real(1.25);
    QCOMPARE(r.value_with_units(), QStringLiteral("1.250"));
    r.units = SensorUnits::Empty;
    QCOMPARE(r.value_with_units(), QStringLiteral("1.250 "));
    r.units = SensorUnits::Volts;
    QCOMPARE(r.value_with_units(), QStringLiteral("1.250 V"));
    // For status units the decoded names take the place of a unit: 5 is bits 0 and 2, Decoder and
    // GPS.
    r.units = SensorUnits::StatusBits;
    r.value = Number::integer(5);
    QCOMPARE(r.value_with_units(), QStringLiteral("5 (Decoder, GPS)"));
}

// No application object is created, so tests here cannot rely on an event loop. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_APPLESS_MAIN(TstMant)
#include "tst_mant.moc"
