// Example PDUs with their expected decodes, shared by the table tests and the
// mutation sweep.
//
// pdu: hexadecimal bytes of a raw MANT PDU; "srp:" or "ccn:" before it means an
// application PDU that gets a MANT header (source address 1) on port 0 or 1.
// expected: lines of decode_text(); when the first line starts with "hdr" the
// header line is compared too.
#pragma once

#include "decoder/mant.h"
#include "link/tlv.h"

#include <QByteArray>
#include <QStringList>
#include <cmath>

namespace cases {

// The fraction .25 is exact in binary, so subtracting whole seconds leaves it intact and num()
// prints it without rounding noise. It also tells the sources of a time apart: a row dated from R
// keeps .25, as in R - 60 = 1699999940.25, while one dated from a time inside the PDU is a whole
// number.
inline constexpr double R = 1700000000.25;  // 2023-11-14 22:13:20.250 UTC
// Just 100.5 s after B, so that half-day times near the boundary can fall on either side. A8 5C is
// 43100 s: B + 43100 would lie after R2, so the message time is B - 43200 + 43100 = 1699963100. A
// marker of 100 s would give B + 100 = 1699963300, which is before R2 but after that message time,
// so the row expects 1699920100, one half-day earlier.
inline constexpr double R2 = 1699963300.5;  // 2023-11-14 12:01:40.500 UTC
// A multiple of 43200 s, namely 39351 half-days since the epoch. Times given as seconds into a
// half-day count from such a boundary: 8C A0 is 36000, and B + 36000 = 1699999200 is the message
// time expected with R.
inline constexpr double B = 1699963200;     // half-day boundary before both

// The blanks only make the tables readable. fromHex() skips characters that are not hex digits and
// reports no error, so a typing slip in a case shows up as other bytes and a failed comparison,
// not as a failure here.
inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// Raw PDU of a case's pdu text.
inline QByteArray pdu_bytes(const char *text)
{
    // A port of -1 marks text without a prefix. Both prefixes are four characters long, which the
    // fixed offset of 4 below relies on; a prefix of another length would need its own offset.
    QByteArray t(text);
    int port = -1;
    if (t.startsWith("srp:"))
        port = 0;
    else if (t.startsWith("ccn:"))
        port = 1;
    // Raw text goes out unchanged, so a raw case can hold a header whose length field disagrees
    // with its payload, or one that is cut short. The prefixed form cannot express this, as its
    // length is computed from the bytes.
    if (port < 0)
        return hex(text);
    // For "ccn:" alone this is empty, and the PDU becomes a bare six-byte header with payload
    // length 0. That is how a case reaches the decoder on port 1 without even a control byte.
    const QByteArray app = hex(t.constData() + 4);
    QByteArray pdu;
    // 0x40 is read as version 1 and protocol id 0, with no path, destination address or PDU id, as
    // the expected header of the first case shows. The header is therefore exactly the six bytes
    // appended here, and the application PDU starts at offset 6.
    pdu.append(char(0x40));
    // The port takes the upper four bits, so port 1 gives 0x10. The lower four stay zero, which
    // leaves the encryption, reserved and acknowledgement fields at 0.
    pdu.append(char(port << 4));
    // The payload length has 12 bits: its upper four share this byte with the added-header flag
    // and the hop limit, and the mask keeps those at 0. The six bytes of "srp:00 01 03 05 11 2A"
    // give 00 06. An application PDU must stay within 4095 bytes, or the length field would no
    // longer match it.
    pdu.append(char((app.size() >> 8) & 0x0F));
    pdu.append(char(app.size() & 0xFF));
    pdu.append(char(0x00));
    pdu.append(char(0x01));
    return pdu + app;
}

// MANT PDU envelope value: the header and payload in their own TLVs (the whole
// PDU as header when it ends inside its header), then authenticity 1.
inline QByteArray envelope(const QByteArray &pdu)
{
    QByteArray v;
    const std::optional<qsizetype> hs = mant_header_size(pdu);
    // A missing size and one larger than the PDU both lead to h = pdu.size(), so left(h) takes
    // everything and no payload TLV follows. The order of the test matters, because hs may be
    // dereferenced only once it is known to hold a value. For the nine bytes of the first case, a
    // header size of 6 leaves a payload of three bytes.
    const qsizetype h = hs && *hs <= pdu.size() ? *hs : pdu.size();
    append_tlv(v, API2_MANT_HEADER, pdu.left(h));
    // A PDU that ends with its header gets no payload TLV at all instead of an empty one. The
    // envelope of a six-byte PDU with length 0 thus holds just the header and the authenticity.
    if (h < pdu.size())
        append_tlv(v, API2_MANT_PAYLOAD, pdu.mid(h));
    append_tlv(v, API2_MANT_AUTHENTIC, 1);
    return v;
}

// Gives a time its shortest text with at most three decimals, so that the expected lines need no
// padding: 1700000000.25 is first "1700000000.250" and loses one zero, while 1699999200 is first
// "1699999200.000" and ends as "1699999200".
inline QString num(double t)
{
    if (std::isnan(t))
        return QStringLiteral("nan");
    QString s = QString::number(t, 'f', 3);
    // The format with three decimals puts a point before the zeros, so this loop stops there at
    // the latest and cannot eat the zeros of the whole number. The point itself goes afterwards,
    // which is why the two steps must keep this order.
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

// The tilde keeps a field that is absent from the header apart from one that is present with value
// 0. A header without optional parts shows "dst~ pdu~", and one with both shows, for example,
// "dst7 pdu42".
inline QString opt(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QStringLiteral("~");
}

// Builds the first line of decode_lines() in the fixed form that the "hdr" lines of the cases use.
// A change to a label, a blank or the order of fields here would break each case that spells out
// its header.
inline QString header_text(const Mant &m)
{
    // The hops keep the order they have in m.path and are joined by commas, so two of them give
    // "path[200,300]". An empty path leaves "path[]", with the brackets still there.
    QStringList path;
    for (int a : m.path)
        path << QString::number(a);
    // The line is made of two strings, each with its own numbering from %1 to %9. Each arg() call
    // fills the lowest number still open, so the calls have to follow the order of the numbers.
    // The call with three arguments fills %5, %6 and %7 at once, after the four single ones before
    // it.
    return QStringLiteral("hdr v%1 p%2 tsr%3 apsr%4 d%5 port%6 enc%7 res%8 ack%9")
               .arg(m.version)
               .arg(m.protocol_id)
               .arg(m.tsr)
               .arg(m.apsr)
               .arg(m.incl_dest_addr)
               .arg(m.port)
               .arg(m.encrypted)
               .arg(m.reserved)
               .arg(m.ack)
           + QStringLiteral(" ah%1 hop%2 len%3 src%4 dst%5 pdu%6 path[%7] pay@%8 size%9")
                 .arg(m.added_header)
                 .arg(m.hop_limit)
                 .arg(m.payload_length)
                 .arg(m.src_addr)
                 .arg(opt(m.dest_addr), opt(m.pdu_id), path.join(QLatin1Char(',')))
                 .arg(m.payload_offset)
                 .arg(m.length);
}

// Joins six fields in a fixed order: report, time, sensor id, description, value and units. Empty
// fields keep their place between the bars, so the row of a GET for all sensors reads
// "GET|1700000000.25||All Sensors||~", with neither an id nor a value.
inline QString row_text(const SensorData &r)
{
    // Description and units are optional, and the tilde stands for one that has no value. An empty
    // text is a different outcome and stays empty: the status row for 203 ends in "256|" because
    // its units are present but empty, while a plain GSR row ends in "|~".
    const QString tilde = QStringLiteral("~");
    return QStringList{r.msg_type(), num(r.timestamp), r.sensor_id_text(), r.sensor_description().value_or(tilde),
                       r.sensor_value(), r.sensor_units().value_or(tilde)}
        .join(QLatin1Char('|'));
}

// Everything a decode yields, one fact per line: the header, the application
// fields, the rows, the command reports and the payload type with the reason.
inline QStringList decode_lines(const MantResult &res)
{
    // A result without a header is reduced to one fixed line. This and the next test have to come
    // before the access to res.mant, which is dereferenced only for a result that passed both.
    if (res.status == MantResult::Status::NoHeader)
        return {QStringLiteral("no header")};
    // An error at the level of the MANT message, such as a wrong payload length, gives this single
    // line and no header line. Errors inside the application PDU take another way: the decode
    // stays ok() and the reason appears in the payload type line at the end.
    if (!res.ok())
        return {QStringLiteral("error: ") + res.error};
    const Mant &m = *res.mant;
    // The header line is put first for every decode that gets here, whether or not a case spells
    // it out. A comparison with an expected text that does not start with "hdr" therefore has to
    // leave out this first line.
    QStringList out{header_text(m)};
    // Only two states give a line. In any other state nothing is added, so the PDU for port 5
    // shows just "payload_type Unknown", and one that ends inside its control field shows just the
    // reason. Port 8 is an example of a blank one.
    if (m.apdu_state == ApduState::Decoded)
        out << QStringLiteral("apdu id%1 test%2 ts%3 v%4 t%5")
                   .arg(m.apdu_id)
                   .arg(m.apdu_test_flag)
                   .arg(m.apdu_timestamp_incl)
                   .arg(m.apdu_version)
                   .arg(num(m.app_timestamp));
    else if (m.apdu_state == ApduState::Blank)
        out << QStringLiteral("apdu blank");
    // Rows decoded before a failure are kept and listed. In "srp:00 01 03 05 11 2A 06 00" the
    // first report gives its GSR row, and the unknown report type 6 then appears only as the
    // reason on the last line.
    for (const SensorData &r : m.sensor_data)
        out << row_text(r);
    // The commands follow the rows as a group, so a PDU with a SET and a GET lists the rows of
    // both before "cmd 250" and "cmd 251". The bytes are shown even when their decode fails: a SET
    // of the single byte 07 gives "cmd 250 [07]" and no row. A command without bytes gives "[]".
    for (const auto &c : m.app_command_pdus)
        out << QStringLiteral("cmd %1 [%2]").arg(c.first).arg(QString::fromLatin1(c.second.toHex(' ').toUpper()));
    // A PDU that decodes normally has no payload type and so gets no line, which makes this line
    // the sign of something unread. It stays last because the rows and commands found before the
    // problem are listed above it.
    if (m.payload_type) {
        QString line = QStringLiteral("payload_type ") + *m.payload_type;
        // The reason is added only if there is one. A port without a decoder gives the bare
        // "payload_type Unknown", whereas a failed decode gives "payload_type Invalid or Unknown:
        // " and the message.
        if (!m.decode_error.isEmpty())
            line += QStringLiteral(": ") + m.decode_error;
        out << line;
    }
    return out;
}

// Runs a PDU through the same envelope parser that takes API data. The argument time is the
// fallback for messages that carry no time of their own: with the flag ts0, the expected
// application time equals it.
inline MantResult decode(const QByteArray &pdu, double time, QStringList *diag = nullptr)
{
    QStringList local;
    // A caller that passes no list still has the parser write its diagnostics somewhere: they go
    // to the local list and vanish on return. The parser is thus handed a valid pointer either
    // way, and a caller who wants the diagnostics passes its own list.
    return parse_api_mant(envelope(pdu), nullptr, std::nullopt, time, std::nullopt, std::nullopt,
                          diag ? diag : &local);
}

// One row ties the input to the text of decode_lines(). The pointers own nothing and must refer to
// string literals or other storage that outlives the row. Since CASES is constant and shared, a
// test that alters a PDU has to work on the bytes returned by pdu_bytes().
struct Case {
    const char *part;
    // Not unique by itself: "control only" occurs under srp and ccn, and "empty" under tbr and
    // tsr. A label for a test row therefore needs the part as well.
    const char *name;
    // In "srp:00 01 06 FF D1 3C 01 11 07", 00 is the control byte, 01 the report type and 06 the
    // length. FF D1 3C is a marker of 60 s that dates what follows, and 01 11 07 is sensor 1 with
    // the one-byte value 7. In "ccn:00 01 E2 03 0A", the top three bits of E2 belong to the data:
    // the address is 0x0201 = 513, the data 0x703 = 1795, and 0A puts the row 10 s back.
    const char *pdu;
    // The reference for times without a date. In a time series the last sample gets the message
    // time and earlier ones step back: in "07 4F 12 00 0A 00 0B 00 0C", 4F stands for 15 minutes,
    // so the three values 10, 11 and 12 lie at R - 1800, R - 900 and R.
    double time;
    // A tip report counts backwards from its accumulator. In "05 12 2A 0A 0A 05 00" the
    // accumulator is 0x2A0A = 10762 and belongs to the last tip; the tips 10, 5 and 0 s before the
    // message get 10760, 10761 and 10762. The count wraps within its type, so an unsigned 16-bit 1
    // is preceded by 0 and 65535, and a signed byte of -127 by -128 and 127. A real accumulator is
    // not counted down: only the last row has a value, and the earlier ones stay empty.
    const char *expected; // lines joined by '\n'
};

// clang-format off
inline const Case CASES[] = {
    // MANT header and port dispatch.
    {"header", "minimal header", "40 00 00 03 12 34 00 FB 00", R,
     "hdr v1 p0 tsr0 apsr0 d0 port0 enc0 res0 ack0 ah0 hop0 len3 src4660 dst~ pdu~ path[] pay@6 size9\n"
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GET|1700000000.25||All Sensors||~\n"
     "cmd 251 []"},
    {"header", "every optional part, port 1", "0B 10 00 04 00 05 00 07 2A 01 00 09 00 01 02 03", R,
     "hdr v0 p1 tsr0 apsr1 d1 port1 enc0 res0 ack0 ah0 hop0 len4 src5 dst7 pdu42 path[9] pay@12 size16\n"
     "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"header", "flag bits set, port 15", "C4 FF F0 00 00 01", R,
     "hdr v3 p0 tsr1 apsr0 d0 port15 enc1 res3 ack1 ah1 hop7 len0 src1 dst~ pdu~ path[] pay@6 size6\n"
     "payload_type Unknown"},
    {"header", "protocol id 1 reads a PDU id", "48 00 00 01 00 05 07 00", R,
     "hdr v1 p1 tsr0 apsr0 d0 port0 enc0 res0 ack0 ah0 hop0 len1 src5 dst~ pdu7 path[] pay@7 size8\n"
     "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"header", "protocol id 3 reads no PDU id", "58 00 00 01 00 05 07 00", R,
     "error: Invalid MANT message: expected payload of 1 bytes, but got 2"},
    {"header", "protocol id 3 payload after byte 6", "58 00 00 02 00 05 00 FB", R,
     "hdr v1 p3 tsr0 apsr0 d0 port0 enc0 res0 ack0 ah0 hop0 len2 src5 dst~ pdu~ path[] pay@6 size8\n"
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Read past the end: byte 2 of 2"},
    {"header", "path cut short", "42 00 00 00 00 05 02 00 09", R, "error: Read past the end: byte 9 of 9"},
    {"header", "destination cut short", "41 00 00 00 00 05 00", R, "error: Read past the end: byte 7 of 7"},
    {"header", "header cut short", "40 00 00 00 00", R, "error: Read past the end: byte 5 of 5"},
    {"header", "empty PDU", "", R, "error: Read past the end: byte 0 of 0"},
    {"header", "payload short", "40 00 00 05 00 01 00 01 00 00", R,
     "error: Invalid MANT message: expected payload of 5 bytes, but got 4"},
    {"header", "payload long", "40 00 00 05 00 01 00 01 00 00 00 00", R,
     "error: Invalid MANT message: expected payload of 5 bytes, but got 6"},
    {"header", "port 0 without control byte", "40 00 00 00 00 01", R,
     "payload_type Invalid or Unknown: Application PDU of 0 bytes ends inside its control field"},
    {"header", "port 5", "40 50 00 01 00 0C 00", R, "payload_type Unknown"},
    {"header", "port 8", "40 80 00 02 00 0B 01 02", R, "apdu blank"},
    {"header", "all parts, SET and GET", "4B 01 30 0B 00 64 00 01 2A 02 00 C8 01 2C 10 FA 04 07 22 FF 9C FB 02 00 07", R,
     "hdr v1 p1 tsr0 apsr1 d1 port0 enc0 res0 ack1 ah0 hop3 len11 src100 dst1 pdu42 path[200,300] pay@14 size25\n"
     "apdu id1 test0 ts0 v0 t1700000000.25\n"
     "SET|1700000000.25|7|Stage|-100|~\n"
     "GET|1700000000.25|0|Rain||~\n"
     "GET|1700000000.25|7|Stage||~\n"
     "cmd 250 [07 22 FF 9C]\n"
     "cmd 251 [00 07]"},

    // Control field and time markers.
    {"control", "message time from control field", "40 00 00 14 03 E8 04 8C A0 01 0F 01 32 20 7D 00 12 00 64 FF D1 3C 07 32 44 D2", R,
     "apdu id0 test0 ts1 v0 t1699999200\n"
     "GSR|1699999200|1|Air Temperature|12.500|~\n"
     "GSR|1699999200|0|Rain|100|~\n"
     "GSR|1699999140|7|Stage|12.340|~"},
    {"control", "seconds-before marker", "srp:00 01 06 FF D1 1E 01 11 07", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GSR|1699999970.25|1|Air Temperature|7|~"},
    {"control", "half-day marker against the message time", "srp:04 A8 5C 01 07 FF E2 00 64 03 11 05", R2,
     "apdu id0 test0 ts1 v0 t1699963100\n"
     "GSR|1699920100|3|Barometric Pressure|5|~"},
    {"control", "extension byte, posix and half-day markers", "40 00 00 16 00 0D 84 AA 8C A0 01 10 FF F4 65 00 00 00 02 21 FB FF E2 00 64 03 11 05", R,
     "apdu id0 test0 ts1 v0 t1699999200\n"
     "GSR|1694498816|2|Relative Humidity|-5|~\n"
     "GSR|1699963300|3|Barometric Pressure|5|~"},
    {"control", "marker with no marker code", "srp:00 01 04 FF 12 00 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: 1: Unknown timestamp Format / Length combination 1/2 after sensor 0xFF in message with timestamp 1700000000.25"},
    {"control", "announced time missing", "srp:04 01", R,
     "payload_type Invalid or Unknown: Application PDU of 2 bytes ends inside its control field"},
    {"control", "test flag and PDU id", "srp:7D 8C A0", R, "apdu id7 test1 ts1 v1 t1699999200"},

    // SRP walk, GSR, SET and GET (control byte 00, message time R).
    {"srp", "control only", "srp:00", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"srp", "one GSR value", "srp:00 01 03 05 11 2A", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1700000000.25|5|Wind Direction|42|~"},
    {"srp", "marker dates the value", "srp:00 01 06 FF D1 3C 01 11 07", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1699999940.25|1|Air Temperature|7|~"},
    {"srp", "trailing marker", "srp:00 01 09 FF D1 3C 01 11 07 FF D1 0A", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1699999940.25|1|Air Temperature|7|~"},
    {"srp", "later marker replaces", "srp:00 01 0C FF D1 3C 01 11 07 FF D1 0A 02 11 08", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GSR|1699999940.25|1|Air Temperature|7|~\n"
     "GSR|1699999990.25|2|Relative Humidity|8|~"},
    {"srp", "markers stay in their report", "srp:00 01 03 FF D1 3C 01 03 01 11 07", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1700000000.25|1|Air Temperature|7|~"},
    {"srp", "two-byte report length", "srp:00 01 80 03 05 11 2A", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1700000000.25|5|Wind Direction|42|~"},
    {"srp", "fp2 value", "srp:00 01 04 05 32 64 D2", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1700000000.25|5|Wind Direction|1.234|~"},
    {"srp", "sensor without description", "srp:00 01 03 C8 11 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGSR|1700000000.25|200|~|5|~"},
    {"srp", "marker code under a sensor", "srp:00 01 03 03 D1 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: 1: Timestamp Format / Length combination D/1 is only valid after sensor 0xFF in message with timestamp 1700000000.25"},
    {"srp", "GSR value cut short", "srp:00 01 03 05 12 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Expected value field of length 2 but only 1 bytes remain."},
    {"srp", "GSR entry without FL", "srp:00 01 01 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 1 of 1"},
    {"srp", "report value cut short", "srp:00 01 05 05 11", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Expected TLV length of 5 but only 2 bytes remain."},
    {"srp", "unknown report after a row", "srp:00 01 03 05 11 2A 06 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GSR|1700000000.25|5|Wind Direction|42|~\n"
     "payload_type Invalid or Unknown: Uknown message type: 6"},
    {"srp", "report without length", "srp:00 01", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 2 of 2"},
    {"srp", "second length byte missing", "srp:00 01 80", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 3 of 3"},
    {"srp", "GET all sensors", "srp:00 FB 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGET|1700000000.25||All Sensors||~\ncmd 251 []"},
    {"srp", "GET three sensors", "srp:00 FB 03 00 07 63", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GET|1700000000.25|0|Rain||~\nGET|1700000000.25|7|Stage||~\nGET|1700000000.25|99|Sensor 99||~\n"
     "cmd 251 [00 07 63]"},
    {"srp", "GET sensor 255", "srp:00 FB 01 FF", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nGET|1700000000.25|255|Sensor 255||~\ncmd 251 [FF]"},
    {"srp", "SET one value", "srp:00 FA 04 07 22 FF 9C", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nSET|1700000000.25|7|Stage|-100|~\ncmd 250 [07 22 FF 9C]"},
    {"srp", "SET empty", "srp:00 FA 00", R, "apdu id0 test0 ts0 v0 t1700000000.25\ncmd 250 []"},
    {"srp", "SET without FL", "srp:00 FA 01 07", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\ncmd 250 [07]\n"
     "payload_type Invalid or Unknown: SET payload ended while reading FL for sensor 7."},
    {"srp", "SET value cut short", "srp:00 FA 04 07 14 00 01", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\ncmd 250 [07 14 00 01]\n"
     "payload_type Invalid or Unknown: SET payload for sensor 7 expected 4 value bytes but only 2 remain."},
    {"srp", "no markers in SET", "srp:00 FA 03 FF D1 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\ncmd 250 [FF D1 05]\n"
     "payload_type Invalid or Unknown: Unknown Format / Length combination 13/1"},
    {"srp", "GSR float32 and int16", "srp:70 01 0A 12 34 41 00 A3 D7 13 22 02 76", R,
     "apdu id7 test0 ts0 v0 t1700000000.25\n"
     "GSR|1700000000.25|18|~|8.040|~\nGSR|1700000000.25|19|~|630|~"},
    {"srp", "value encodings", "40 00 00 2A 00 0A 00 01 27 02 32 1F FF 03 32 9F FE 04 34 3D CC CC CD 05 23 80 00 00 06 18 FF FF FF FF FF FF FF FF 08 38 40 09 21 FB 54 44 2D 18", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "GSR|1700000000.25|2|Relative Humidity|inf|~\n"
     "GSR|1700000000.25|3|Barometric Pressure|nan|~\n"
     "GSR|1700000000.25|4|Wind Speed|0.100|~\n"
     "GSR|1700000000.25|5|Wind Direction|-8388608|~\n"
     "GSR|1700000000.25|6|Peak Wind Speed|18446744073709551615|~\n"
     "GSR|1700000000.25|8|Battery Voltage|3.142|~"},

    // Multi-sensor and status reports.
    {"msr", "metric report", "srp:00 04 06 41 00 FA FF FF 38", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "MSR4|1700000000.25|1|Air Temperature|25.000|deg C\nMSR4|1700000000.25|7|Stage|-0.200|m"},
    {"msr", "status report", "srp:00 05 03 21 00 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "Status|1700000000.25|201|~|0|(Synchronized)\nStatus|1700000000.25|205|~|5|(Decoder, GPS)"},
    {"msr", "every status field", "srp:00 05 0A 3F 00 7D FF 38 01 00 00 05 81", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "Status|1700000000.25|201|~|0|(Synchronized)\n"
     "Status|1700000000.25|8|Battery Voltage|12.500|V\n"
     "Status|1700000000.25|202|~|-20.000|deg C\n"
     "Status|1700000000.25|203|~|256|\n"
     "Status|1700000000.25|204|~|5|\n"
     "Status|1700000000.25|205|~|129|(Decoder, Overrun)"},
    {"msr", "no flags", "srp:00 03 03 00 FF FF", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"msr", "status flags without rows", "srp:00 05 01 C0", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"msr", "battery", "srp:00 03 02 80 7D", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nMSR3|1700000000.25|8|Battery Voltage|12.500|V"},
    {"msr", "integer scale", "srp:00 03 03 10 01 0E", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nMSR3|1700000000.25|5|Wind Direction|270|deg"},
    {"msr", "signed stage in feet", "srp:00 03 03 40 FF 38", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nMSR3|1700000000.25|7|Stage|-2.000|ft"},
    {"msr", "24-bit stage in metres", "srp:00 04 04 40 80 00 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nMSR4|1700000000.25|7|Stage|-8388.608|m"},
    {"msr", "metric wind", "srp:00 04 05 28 00 0A 00 14", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "MSR4|1700000000.25|4|Wind Speed|10|km/hr\nMSR4|1700000000.25|6|Peak Wind Speed|20|km/hr"},
    {"msr", "english humidity, pressure, gust", "srp:00 03 05 26 32 27 10 0F", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "MSR3|1700000000.25|2|Relative Humidity|50|%\n"
     "MSR3|1700000000.25|3|Barometric Pressure|1000.000|hPa\n"
     "MSR3|1700000000.25|6|Peak Wind Speed|15|mph"},
    {"msr", "field cut short", "srp:00 03 02 01 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Expected value field of length 2 but only 1 bytes remain."},
    {"msr", "second field missing", "srp:00 03 03 03 00 FA", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "MSR3|1700000000.25|1|Air Temperature|25.000|deg F\n"
     "payload_type Invalid or Unknown: Expected value field of length 1 but only 0 bytes remain."},
    {"msr", "empty report", "srp:00 03 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 0 of 0"},
    {"msr", "three reports in order", "40 00 00 12 00 05 00 04 06 41 00 FA FF FF 38 05 03 21 00 05 03 02 80 7D", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "MSR4|1700000000.25|1|Air Temperature|25.000|deg C\n"
     "MSR4|1700000000.25|7|Stage|-0.200|m\n"
     "Status|1700000000.25|201|~|0|(Synchronized)\n"
     "Status|1700000000.25|205|~|5|(Decoder, GPS)\n"
     "MSR3|1700000000.25|8|Battery Voltage|12.500|V"},

    // Tipping-bucket and time-series reports.
    {"tbr", "three tips", "srp:00 02 07 05 12 2A 0A 0A 05 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999990.25|5|Wind Direction|10760|~\n"
     "TBR|1699999995.25|5|Wind Direction|10761|~\n"
     "TBR|1700000000.25|5|Wind Direction|10762|~"},
    {"tbr", "unsigned wrap", "srp:00 02 07 05 12 00 01 0A 05 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999990.25|5|Wind Direction|65535|~\n"
     "TBR|1699999995.25|5|Wind Direction|0|~\n"
     "TBR|1700000000.25|5|Wind Direction|1|~"},
    {"tbr", "signed wrap", "srp:00 02 06 05 21 81 0A 05 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999990.25|5|Wind Direction|127|~\n"
     "TBR|1699999995.25|5|Wind Direction|-128|~\n"
     "TBR|1700000000.25|5|Wind Direction|-127|~"},
    {"tbr", "64-bit unsigned wrap", "srp:00 02 0C 00 18 00 00 00 00 00 00 00 00 01 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999999.25|0|Rain|18446744073709551615|~\n"
     "TBR|1700000000.25|0|Rain|0|~"},
    {"tbr", "64-bit signed wrap", "srp:00 02 0C 00 28 80 00 00 00 00 00 00 00 01 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999999.25|0|Rain|9223372036854775807|~\n"
     "TBR|1700000000.25|0|Rain|-9223372036854775808|~"},
    {"tbr", "no tips", "srp:00 02 06 00 14 00 00 00 68", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTBR|1700000000.25|0|Rain|104|~"},
    {"tbr", "one tip", "srp:00 02 04 00 11 07 1E", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTBR|1699999970.25|0|Rain|7|~"},
    {"tbr", "real accumulator", "srp:00 02 09 00 34 3F 80 00 00 03 02 01", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999997.25|0|Rain||~\nTBR|1699999998.25|0|Rain||~\nTBR|1699999999.25|0|Rain|1.000|~"},
    {"tbr", "real accumulator without tips", "srp:00 02 06 00 34 3F 80 00 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTBR|1700000000.25|0|Rain|1.000|~"},
    {"tbr", "integer fp2 accumulator", "srp:00 02 06 00 32 00 0A 02 01", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTBR|1699999998.25|0|Rain||~\nTBR|1699999999.25|0|Rain|10|~"},
    {"tbr", "oldest tip", "srp:00 02 04 00 11 05 FF", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTBR|1699999745.25|0|Rain|5|~"},
    {"tbr", "accumulator and tip offsets", "srp:50 02 0A 00 14 00 00 00 68 14 0F 0A 02", R,
     "apdu id5 test0 ts0 v0 t1700000000.25\n"
     "TBR|1699999980.25|0|Rain|101|~\nTBR|1699999985.25|0|Rain|102|~\n"
     "TBR|1699999990.25|0|Rain|103|~\nTBR|1699999998.25|0|Rain|104|~"},
    {"tbr", "empty", "srp:00 02 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 0 of 0"},
    {"tbr", "without FL", "srp:00 02 01 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 1 of 1"},
    {"tbr", "accumulator cut short", "srp:00 02 03 05 12 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Expected value field of length 2 but only 1 bytes remain."},
    {"tbr", "wrap across a half-day", "40 00 00 0C 00 0E 04 A8 5C 02 07 00 12 00 01 0A 05 00", R2,
     "apdu id0 test0 ts1 v0 t1699963100\n"
     "TBR|1699963090|0|Rain|65535|~\nTBR|1699963095|0|Rain|0|~\nTBR|1699963100|0|Rain|1|~"},
    {"tsr", "minutes", "srp:00 07 09 07 4F 12 00 0A 00 0B 00 0C", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TSR|1699998200.25|7|Stage|10|~\nTSR|1699999100.25|7|Stage|11|~\nTSR|1700000000.25|7|Stage|12|~"},
    {"tsr", "hours", "srp:00 07 09 07 85 12 00 0A 00 0B 00 0C", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TSR|1699964000.25|7|Stage|10|~\nTSR|1699982000.25|7|Stage|11|~\nTSR|1700000000.25|7|Stage|12|~"},
    {"tsr", "days", "srp:00 07 07 07 C2 12 00 0A 00 0B", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1699827200.25|7|Stage|10|~\nTSR|1700000000.25|7|Stage|11|~"},
    {"tsr", "seconds value 60 is one second", "srp:00 07 07 07 3C 12 00 0A 00 0B", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1699999999.25|7|Stage|10|~\nTSR|1700000000.25|7|Stage|11|~"},
    {"tsr", "seconds value 63 is one second", "srp:00 07 07 07 3F 12 00 0A 00 0B", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1699999999.25|7|Stage|10|~\nTSR|1700000000.25|7|Stage|11|~"},
    {"tsr", "zero interval", "srp:00 07 07 07 00 12 00 0A 00 0B", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1700000000.25|7|Stage|10|~\nTSR|1700000000.25|7|Stage|11|~"},
    {"tsr", "empty", "srp:00 07 00", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"tsr", "marker only", "srp:00 07 03 FF D1 0A", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"tsr", "leading marker", "srp:00 07 08 FF D1 0A 07 01 11 05 06", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1699999989.25|7|Stage|5|~\nTSR|1699999990.25|7|Stage|6|~"},
    {"tsr", "leading half-day marker", "40 00 00 12 00 07 04 8C A0 07 0D FF E2 8C 64 07 4F 22 00 0A 00 0B FF F6", R,
     "apdu id0 test0 ts1 v0 t1699999200\n"
     "TSR|1699997340|7|Stage|10|~\nTSR|1699998240|7|Stage|11|~\nTSR|1699999140|7|Stage|-10|~"},
    {"tsr", "marker without marker code", "srp:00 07 04 FF 12 00 05", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: 1: Timestamp sensor 0xFF in TSD only supports FL values D1, E2, or F4 in message with timestamp 1700000000.25"},
    {"tsr", "marker cut short", "srp:00 07 02 FF F4", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Expected value field of length 4 but only 0 bytes remain."},
    {"tsr", "lone FF", "srp:00 07 01 FF", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Read past the end: byte 1 of 1"},
    {"tsr", "series sensor FF", "srp:00 07 06 FF D1 0A FF 01 11", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: 1: Timestamp sensor 0xFF is only valid at the start of TSD in message with timestamp 1700000000.25"},
    {"tsr", "marker code as sample format", "srp:00 07 05 07 01 E2 00 01", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: 1: Timestamp Format / Length combination E/2 is only valid in the leading sensor 0xFF TSD prefix in message with timestamp 1700000000.25"},
    {"tsr", "zero sample length", "srp:00 07 03 07 01 10", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\npayload_type Invalid or Unknown: Unknown Format / Length combination 1/0"},
    {"tsr", "unsupported sample format", "srp:00 07 08 07 01 15 00 00 00 00 00", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "payload_type Invalid or Unknown: Unknown Format / Length combination 1/5"},
    {"tsr", "leftover starts a series without samples", "srp:00 07 0A 07 01 14 00 00 00 0A 08 00 11", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nTSR|1700000000.25|7|Stage|10|~"},
    {"tsr", "leftover series cut short", "40 00 00 0C 00 2A 00 07 08 07 4F 12 00 0A 00 0B 00 0C", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\n"
     "TSR|1699999100.25|7|Stage|10|~\nTSR|1700000000.25|7|Stage|11|~\n"
     "payload_type Invalid or Unknown: Read past the end: byte 8 of 8"},

    // Concentration reports.
    {"ccn", "control only", "ccn:00", R, "apdu id0 test0 ts0 v0 t1700000000.25"},
    {"ccn", "address and data", "ccn:00 34 12 56 07", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nCCN|1699999993.25|4660|~|86|~"},
    {"ccn", "top bits of byte 1 are data", "ccn:00 01 E2 03 0A", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nCCN|1699999990.25|513|~|1795|~"},
    {"ccn", "largest values", "ccn:00 FF FF FF FF", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nCCN|1699999745.25|8191|~|2047|~"},
    {"ccn", "trailing bytes ignored", "ccn:00 34 12 56 07 01 02 03", R,
     "apdu id0 test0 ts0 v0 t1700000000.25\nCCN|1699999993.25|4660|~|86|~"},
    {"ccn", "no control byte", "ccn:", R,
     "payload_type Invalid or Unknown: Application PDU of 0 bytes ends inside its control field"},
    {"ccn", "time missing", "ccn:04 00", R,
     "payload_type Invalid or Unknown: Application PDU of 2 bytes ends inside its control field"},
    {"ccn", "test flag, time, two reports", "40 10 00 0D 00 07 0C 8C A0 34 12 56 07 01 E2 03 0A AB CD", R,
     "apdu id0 test1 ts1 v0 t1699999200\n"
     "CCN|1699999193|4660|~|86|~\nCCN|1699999190|513|~|1795|~"},
};
// clang-format on

} // namespace cases
