// Parser page rendering: input classification, the item tables with their exact
// HTML (golden files under golden/), the error tables, the MANT sub-tables, the
// receive time handed down to PDUs, and the limits on depth and size.
#include <QtTest>

#include "decoder/mant.h"
#include "decoder/parser.h"
#include "link/tlv.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// Checks str_to_html, which classifies a text as hex bytes, a framed message, a P string or an N
// string and renders it as HTML tables. Small builders nest TLVs and compute their lengths,
// text_of turns the bytes into input text, and render passes that to the parser. Large outputs are
// compared with golden files and short ones with literal text; others are compared with the
// rendering of an equivalent input or searched for fragments. The remaining tests cover how far a
// receive time reaches, the depth and output limits, and the two text helpers to_ext_hex and
// parser_input_text.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// Returning the item instead of appending it lets calls nest and join with +, and each length then
// follows from its content.
QByteArray tlv(int type, const QByteArray &value)
{
    QByteArray out;
    append_tlv(out, type, value);
    return out;
}

QString text_of(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// A frame is the five characters AL22b, the payload length in the one- or two-byte form, and the
// payload. frame(10 00) gives 41 4C 32 32 62 02 10 00.
QByteArray frame(const QByteArray &payload)
{
    QByteArray out("AL22b");
    append_ext(out, payload.size());
    return out + payload;
}

// The header goes first on purpose: with the payload in front the parser shows no PDU tables,
// which the row "payload before header" checks.
QByteArray mant_env(const QByteArray &header, const QByteArray &payload)
{
    return tlv(API2_MANT_ENV, tlv(API2_MANT_HEADER, header) + tlv(API2_MANT_PAYLOAD, payload));
}

// Receive time 2023-11-14 22:13:20.250 UTC.
const QByteArray TS_R = hex("7D 06 01 8B CF E5 68 FA");

// A data envelope as the device sends it: time, clock, agency, IND, AirLink
// values and one PDU (a GSR whose control byte carries the message time).
QByteArray e1()
{
    // The lengths are written by hand, so a change to an item must be carried outward. The outer
    // 56 is 86 = 8 + 3 + 6 + 4 + 27 + 38, and the MANT length 24 is 36 = 9 + 23 + 4.
    return hex("10 56 7D 06 01 8B CF E5 68 FA 7F 01 00 77 04 44 45 4D 4F 18 02 03 E8"
               " 14 19 84 4E 01 01 84 4F 01 02 84 50 02 01 01 84 51 01 1A 84 52 01 1E 84 53 01 01"
               " 15 24 84 00 06 40 00 00 14 03 E8 84 01 14 04 8C A0 01 0F 01 32 20 7D 00 12 00 64 FF D1 3C 07 32 44 D2"
               " 84 04 01 01");
}

// Every optional header part; a SET and a GET; no message time in the PDU.
QByteArray all_header_parts()
{
    // The header has 14 bytes: the base of 6, a destination address, the PDU id 2A and a path of
    // two entries. Its length byte 0B matches the 11 payload bytes.
    return tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("4B 01 30 0B 00 64 00 01 2A 02 00 C8 01 2C"),
                                                       hex("10 FA 04 07 22 FF 9C FB 02 00 07")));
}

// The message is inserted as it stands, so a text holding markup characters would have to be
// passed in already escaped.
QString error_table(const QString &message)
{
    return QStringLiteral("<table style=\"margin: 4px; background:#1F271B;\"><tr><td><b style=\"color:red;\">") + message
        + QStringLiteral("</b></td></tr></table>");
}

QString golden(const QString &name)
{
    // GOLDEN_DIR is a string literal supplied as a macro; the compiler joins it with the slash. A
    // file that cannot be opened yields a message with its name, which then shows up in the failed
    // comparison.
    QFile f(QStringLiteral(GOLDEN_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("missing golden file ") + name;
    return QString::fromUtf8(f.readAll());
}

// Compares with a golden file; on a difference the actual text is written
// beside the test binary for diffing.
void compare_golden(const QString &actual, const QString &name)
{
    const QString expected = golden(name);
    // The file has to be written before QCOMPARE, because QCOMPARE returns from the function on a
    // mismatch. The folder is relative to the working directory. To accept a changed rendering,
    // copy the file from there over the golden one.
    if (actual != expected) {
        QDir().mkpath(QStringLiteral("golden-actual"));
        QFile out(QStringLiteral("golden-actual/") + name);
        if (out.open(QIODevice::WriteOnly))
            out.write(actual.toUtf8());
    }
    // On a mismatch this leaves just the helper and not the calling slot, so code placed after a
    // compare_golden call would still run.
    QCOMPARE(actual, expected);
}

QString render(const QString &in)
{
    // The diagnostics are dropped here; parse_failure_traced calls str_to_html itself to look at
    // them.
    QStringList diagnostics;
    return str_to_html(in, &diagnostics);
}

} // namespace

// Each _data slot feeds the slot of the same name, and the four tests without one build their own
// input.
class TstParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goldens_data();
    void goldens();
    void same_output_data();
    void same_output();
    void texts_data();
    void texts();
    void contains_data();
    void contains();
    void time_only_within_one_top_level_item();
    void parse_failure_traced();
    void depth_limit();
    void output_limit();
    void to_ext_hex_data();
    void to_ext_hex();
    void input_text_of_record_data();
    void input_text_of_record();
};

void TstParser::goldens_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("file");

    QTest::newRow("empty data envelope") << QStringLiteral("10 00") << QStringLiteral("envelope_empty.html");
    // The Timestamp holds 2 bytes where a full one has 6.
    QTest::newRow("short timestamp") << QStringLiteral("10 04 7D 02 00 01") << QStringLiteral("timestamp_short.html");
    QTest::newRow("timestamp") << QStringLiteral("7D 06 01 85 6D 33 F6 7B") << QStringLiteral("timestamp.html");
    // The envelope is complete with 3 bytes, but the item inside claims 5 bytes and has 1, so the
    // error arises one level down.
    QTest::newRow("inner value error") << QStringLiteral("10 03 77 05 41") << QStringLiteral("inner_value_error.html");
    QTest::newRow("agency then envelope") << QStringLiteral("77 00 10 00") << QStringLiteral("agency_then_envelope.html");
    // API SET is a container; 1109 has no name; agency text is escaped.
    QTest::newRow("set, unknown type, agency markup")
        << QStringLiteral("0A 0A 84 55 00 77 05 3C 62 3E C3 26") << QStringLiteral("set_unknown_agency.html");
    QTest::newRow("received envelope") << text_of(e1()) << QStringLiteral("received_envelope.html");
    QTest::newRow("all header parts, no message time")
        << text_of(all_header_parts()) << QStringLiteral("all_header_parts.html");
    // Two short headers are tried: one of 2 bytes inside a MANT envelope, and one of 1 byte
    // directly in the data envelope.
    QTest::newRow("MANT header cut short")
        << text_of(tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("40 00"), hex("00")) + tlv(API2_MANT_HEADER, hex("40"))))
        << QStringLiteral("mant_parse_error.html");
    // The port is the upper half of the second header byte: 80 means port 8, as 50 means port 5 in
    // contains_data.
    QTest::newRow("port 8") << text_of(tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("40 80 00 02 00 0B"), hex("01 02"))))
                            << QStringLiteral("port8.html");
    // A port-0 payload that ends before its message time: the control fields are empty.
    QTest::newRow("port 0 without application fields")
        << text_of(tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("40 00 00 02 00 0B"), hex("04 8C"))))
        << QStringLiteral("port0_cut_control.html");
    QTest::newRow("P string")
        << QStringLiteral("P,0,2023,11,14,22,13,20.25,26,28,00,1A,40,00,00,14,03,E8,04,8C,A0,01,0F,01,32,20,7D,00,12,00,"
                          "64,FF,D1,3C,07,32,44,D2,0")
        << QStringLiteral("p_string.html");
}

void TstParser::goldens()
{
    QFETCH(QString, input);
    QFETCH(QString, file);
    // On failure the helper reports the mismatch for the current row, and the run goes on with the
    // next one.
    compare_golden(render(input), file);
}

// Inputs that must render exactly as the second one does (then the tail).
void TstParser::same_output_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("same_as");
    QTest::addColumn<QString>("tail");

    // An empty envelope is the smallest input that renders, so these rows vary just the notation
    // around the two bytes.
    const QString empty_env = QStringLiteral("10 00");
    QTest::newRow("commas") << QStringLiteral("10,00") << empty_env << QString();
    QTest::newRow("colons") << QStringLiteral("10:00") << empty_env << QString();
    // Separators are optional, since two digits always make one byte.
    QTest::newRow("no separator") << QStringLiteral("1000") << empty_env << QString();
    QTest::newRow("trailing blank") << QStringLiteral("10 00 ") << empty_env << QString();
    QTest::newRow("trailing line break") << QStringLiteral("10 00\n") << empty_env << QString();
    QTest::newRow("mixed separator run") << QStringLiteral("10 ,:\t\r\n00") << empty_env << QString();
    QTest::newRow("no-break space") << QStringLiteral("10\u00A000") << empty_env << QString();
    QTest::newRow("line separator") << QStringLiteral("10\u2028\u300000") << empty_env << QString();
    QTest::newRow("lower case") << QStringLiteral("7d 06 01 85 6d 33 f6 7b") << QStringLiteral("7D 06 01 85 6D 33 F6 7B") << QString();
    QTest::newRow("frame") << text_of(frame(hex("10 00"))) << empty_env << QString();
    // 80 02 is the two-byte form of the length 2. It is accepted although one byte would do.
    QTest::newRow("frame, long length form") << QStringLiteral("41 4C 32 32 62 80 02 10 00") << empty_env << QString();
    // Only the first TLV belongs to the frame; the others follow as top-level items.
    QTest::newRow("frame with two TLVs, then more")
        << text_of(frame(hex("10 00 77 00")) + hex("7D 00")) << QStringLiteral("10 00 77 00 7D 00") << QString();
    QTest::newRow("received envelope in a frame") << text_of(frame(e1())) << text_of(e1()) << QString();
    // The P string is converted first and the resulting envelope is rendered, so nothing in the
    // output tells the two inputs apart.
    QTest::newRow("P string") << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,10,00,08,40,00,00,02,12,34,AB,CD,0")
                              << QStringLiteral("10 2A 7D 06 01 85 6D 33 F6 7B 14 10 84 51 01 08 84 4F 01 00 84 50 01 00"
                                                " 84 53 01 01 15 0E 84 00 06 40 00 00 02 12 34 84 01 02 AB CD") << QString();
    // An error keeps what came before it.
    QTest::newRow("error after an item")
        << QStringLiteral("10 00 84") << empty_env
        << error_table(QStringLiteral("Invalid TLV at byte 2: Type Missing or Incomplete"));
}

void TstParser::same_output()
{
    QFETCH(QString, input);
    QFETCH(QString, same_as);
    QFETCH(QString, tail);
    // The tail is appended to the reference output, which shows that an error table comes after
    // the finished tables and does not replace them.
    QCOMPARE(render(input), render(same_as) + tail);
}

// Whole outputs that are one short text.
void TstParser::texts_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");

    const QString unknown = QStringLiteral("Unknown message format");
    QTest::newRow("empty") << QString() << unknown;
    // A blank is refused at the start but accepted at the end, as same_output_data shows.
    QTest::newRow("leading blank") << QStringLiteral(" 10 00") << unknown;
    // A separator may not split a byte: 1 0 is two lone digits, not 10.
    QTest::newRow("lone digit") << QStringLiteral("1 0") << unknown;
    QTest::newRow("odd digit count") << QStringLiteral("100") << unknown;
    // The letter P must be upper case, while hex digits may have either case.
    QTest::newRow("lower-case p") << QStringLiteral("p,0,2023,1,1,12,0,0,0") << unknown;
    QTest::newRow("text") << QStringLiteral("hello") << unknown;
    // An N string is recognized but renders as nothing, which differs from the message for an
    // unknown format.
    QTest::newRow("N string") << QStringLiteral("N,1,2,3") << QString();
    QTest::newRow("N alone") << QStringLiteral("N,") << QString();

    // 84 has its high bit set and so announces a two-byte type, whose second byte is absent.
    QTest::newRow("type cut") << QStringLiteral("84")
                              << error_table(QStringLiteral("Invalid TLV at byte 0: Type Missing or Incomplete"));
    // The two blanks before "at" belong to the exact text; the message for a short value has just
    // one.
    QTest::newRow("length missing") << QStringLiteral("10")
                                    << error_table(QStringLiteral("Invalid TLV (0x10)  at byte 0: Length Missing or Incomplete"));
    // The type 84 00 reads as 0x400, the high bit being a marker and not part of the number. The
    // length 81 needs a second byte in the same way.
    QTest::newRow("long length cut") << QStringLiteral("84 00 81")
                                     << error_table(QStringLiteral("Invalid TLV (0x400)  at byte 0: Length Missing or Incomplete"));
    QTest::newRow("value short") << QStringLiteral("77 05 41")
                                 << error_table(QStringLiteral("Invalid TLV (0x77) at byte 0: Expected 5 bytes of data, but found only 1"));
    // The position is that of the first payload byte: 5 for the AL22b mark plus 1 for the length.
    // When the length itself is missing or cut, the position is 5, where it should begin.
    QTest::newRow("frame short")
        << QStringLiteral("41 4C 32 32 62 05 10 00")
        << error_table(QStringLiteral("Invalid message length at byte 6: Message reports 5 bytes, but found only 2."));
    QTest::newRow("frame without length")
        << QStringLiteral("41 4C 32 32 62")
        << error_table(QStringLiteral("Invalid message length at byte 5: Length Missing or Incomplete"));
    QTest::newRow("frame with half a long length")
        << QStringLiteral("41 4C 32 32 62 80")
        << error_table(QStringLiteral("Invalid message length at byte 5: Length Missing or Incomplete"));
    // A frame of length 0 is an error because one item is expected at byte 6, even though the
    // length itself is valid.
    QTest::newRow("frame of nothing")
        << QStringLiteral("41 4C 32 32 62 00")
        << error_table(QStringLiteral("Invalid TLV at byte 6: Type Missing or Incomplete"));
    // Fields 0 to 8 make nine, and frame size 8 plus the 2 header bytes gives the 10 in the
    // message.
    QTest::newRow("P string failure")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,8")
        << QStringLiteral("<pre>Failed to parse P string: the text ends after 9 fields, before 10 frame bytes and their error "
                          "counts are complete</pre>");
    // The error text quotes the input; it is escaped.
    QTest::newRow("P string failure quoting markup")
        << QStringLiteral("P,0,2023,1,1,12,0,0.123,8,<b>")
        << QStringLiteral("<pre>Failed to parse P string: the block byte count in field 9 is not a decimal integer: "
                          "&quot;&lt;b&gt;&quot;</pre>");
}

void TstParser::texts()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(render(input), output);
}

// Outputs that must hold a fragment of text, or must not (a leading "!").
void TstParser::contains_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("fragments");

    // 10 05 takes bytes 0 and 1 and 14 03 bytes 2 and 3, so the faulty item starts at 4 although
    // it is the first thing inside its container.
    QTest::newRow("error position counts from the input start")
        << QStringLiteral("10 05 14 03 77 05 41")
        << QStringList{QStringLiteral("Invalid TLV (0x77) at byte 4: Expected 5 bytes of data, but found only 1")};
    // 128 is the first length that needs two bytes, 80 80, and the type 84 00 needs two as well.
    QTest::newRow("two-byte type and length cells")
        << text_of(tlv(API2_MANT_HEADER, QByteArray(128, '\0')))
        << QStringList{QStringLiteral("font-family: monospace;\">84 00</td>"),
                       QStringLiteral("font-family: monospace;\">80 80</td>"), QStringLiteral("<b>MANT Header</b>")};
    // The last byte 05 is 5 ms and must be padded to .005; without the zeros it would read as half
    // a second.
    QTest::newRow("time with milliseconds below 100")
        << QStringLiteral("7D 06 01 85 6D 33 F6 05") << QStringList{QStringLiteral("<br/>2023-01-01 12:00:00.005000+00</td>")};
    // Six FF bytes are 2^48 - 1 milliseconds. The item is still named, and the error gives byte 2,
    // where its value begins.
    QTest::newRow("time beyond the year 9999")
        << QStringLiteral("7D 06 FF FF FF FF FF FF")
        << QStringList{QStringLiteral("<b>Timestamp</b>"),
                       QStringLiteral("Invalid time at byte 2: 281474976710655 ms since 1970 lies beyond the year 9999")};
    // Times resolve against the Timestamp met before, also from inside another container.
    QTest::newRow("time leaves its container")
        << text_of(tlv(API2_ALERT2_DATA_ENV,
                       tlv(API2_SET, TS_R) + mant_env(hex("40 00 00 06 00 01"), hex("00 01 03 05 11 2A"))))
        << QStringList{QStringLiteral("<center>2023-11-14 22:13:20.250 *</center>"),
                       QStringLiteral("<i>* Timestamp determined from message")};
    // The bytes 8C A0 are 36000 s, or 10 hours. With a receive time of 22:13:20 the result is
    // 22:00:00, ten hours after noon. Since the PDU brings its own time, the star and its footnote
    // must both be absent.
    QTest::newRow("message time in the PDU")
        << text_of(tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("40 00 00 08 00 01"), hex("04 8C A0 01 03 05 11 2A"))))
        << QStringList{QStringLiteral("<center>2023-11-14 22:00:00.000</center>"), QStringLiteral("! *</center>"),
                       QStringLiteral("!<i>* Timestamp")};
    // Port 5 is laid out without an error: the table for its content is there but empty, and no
    // control byte is shown.
    QTest::newRow("port without decoder")
        << text_of(tlv(API2_ALERT2_DATA_ENV, TS_R + mant_env(hex("40 50 00 01 00 0C"), hex("00"))))
        << QStringList{QStringLiteral("<tr><td colspan=3><hr/><table style=\"margin: 4px; background: wheat\"></table><td></tr>"),
                       QStringLiteral("!Control Byte")};
    // A payload before the header: no PDU and no parse error, so no sub-tables.
    QTest::newRow("payload before header")
        << text_of(tlv(API2_MANT_ENV, tlv(API2_MANT_PAYLOAD, hex("00")) + tlv(API2_MANT_HEADER, hex("40 00 00 01 00 01"))))
        << QStringList{QStringLiteral("<b>MANT Payload</b>"), QStringLiteral("<b>MANT Header</b>"), QStringLiteral("!<hr/>")};
    // The hex cell keeps the four bytes, while the text beside it leaves out C3 and A9.
    QTest::newRow("agency bytes above 127 dropped")
        << QStringLiteral("77 04 41 C3 A9 42") << QStringList{QStringLiteral("41 C3 A9 42</span><br/>AB</td>")};
}

void TstParser::contains()
{
    QFETCH(QString, input);
    QFETCH(QStringList, fragments);
    const QString out = render(input);
    for (const QString &p : fragments) {
        // The mark is cut off before the search, so "! *</center>" means that " *</center>" must
        // not occur.
        if (p.startsWith(QLatin1Char('!')))
            QVERIFY2(!out.contains(p.mid(1)), qPrintable(p));
        else
            QVERIFY2(out.contains(p), qPrintable(p));
    }
}

// A Timestamp in one top-level item does not reach the next: that PDU's time is
// the present time.
void TstParser::time_only_within_one_top_level_item()
{
    // A GSR without a message time: its row shows the receive time.
    const QByteArray in = TS_R + tlv(API2_ALERT2_DATA_ENV, mant_env(hex("40 00 00 06 00 01"), hex("00 01 03 05 11 2A")));
    // The clock is read before and after rendering, so the time shown must fall between the two
    // readings, however slow the run is.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const QString out = render(text_of(in));
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // The pattern asks for the star after the time, which marks a time that did not come from the
    // PDU itself.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<center>(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\*</center>")).match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    QDateTime shown = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // fromString gives local time. Setting the zone keeps the digits and reads them as UTC, as the
    // page writes them; without it the check would be off by the local offset.
    shown.setTimeZone(QTimeZone::utc());
    const double t = shown.toMSecsSinceEpoch() / 1000.0;
    QVERIFY2(t >= before - 1 && t <= after + 1, qPrintable(m.captured(1)));
}

void TstParser::parse_failure_traced()
{
    QStringList diagnostics;
    // The header announces 5 payload bytes and 4 follow. The page shows the error in two places,
    // but the diagnostics must get it once.
    const QString out =
        str_to_html(text_of(tlv(API2_ALERT2_DATA_ENV, mant_env(hex("40 00 00 05 00 01"), hex("00 01 00 00")))), &diagnostics);
    QCOMPARE(out.count(QStringLiteral("MANT Parse Error")), 2);
    QCOMPARE(diagnostics.size(), 1);
    QVERIFY2(diagnostics.first().contains(QLatin1String("expected payload of 5 bytes, but got 4")),
             qPrintable(diagnostics.first()));
}

// Deep nesting stops at the limit with an error table; the levels above it show.
void TstParser::depth_limit()
{
    QByteArray in = hex("77 00");
    for (int i = 0; i < 3000; ++i) {
        QByteArray outer;
        // Two container types alternate, which shows that the limit counts levels of both kinds
        // together.
        append_tlv(outer, i % 2 ? API2_SET : API2_ALERT2_DATA_ENV, in);
        in = outer;
        // A length can be 32767 at most. Each level adds 2 or 3 bytes, so stopping above 32000
        // keeps the next wrap writable.
        if (in.size() > 32000)
            break;
    }
    const QString out = render(text_of(in));
    // One table per permitted level plus the error table makes the 1. Equal counts of opening and
    // closing tags show that the levels above are closed properly after the stop.
    QCOMPARE(out.count(QStringLiteral("<table")), PARSER_MAX_DEPTH + 1);
    QCOMPARE(out.count(QStringLiteral("</table>")), PARSER_MAX_DEPTH + 1);
    QVERIFY(out.contains(QStringLiteral("nested deeper than %1 levels").arg(PARSER_MAX_DEPTH)));
    QVERIFY(!out.contains(QLatin1String("Agency ID")));

    // The deepest level allowed still renders.
    QByteArray ok = hex("77 00");
    // The loop starts at 1 because the agency item is itself a level: PARSER_MAX_DEPTH - 1
    // envelopes around it reach the limit exactly.
    for (int i = 1; i < PARSER_MAX_DEPTH; ++i)
        ok = tlv(API2_ALERT2_DATA_ENV, ok);
    const QString shown = render(text_of(ok));
    QVERIFY(shown.contains(QLatin1String("Agency ID")));
    QVERIFY(!shown.contains(QLatin1String("nested deeper")));
    // Frames count as levels too.
    QByteArray frames = hex("10 00");
    // The input must nest deeper than the limit, so raising PARSER_MAX_DEPTH to about 100 would
    // call for more frames here.
    for (int i = 0; i < 100; ++i)
        frames = frame(frames);
    QVERIFY(render(text_of(frames)).contains(QLatin1String("nested deeper")));
}

// A PDU with thousands of rows shown by many payload items would make an
// output without bound; it stops at the limit with an error table, tables closed.
void TstParser::output_limit()
{
    QByteArray tbr = hex("00 12 00 01");
    tbr += QByteArray(4000, char(1));
    QByteArray app = hex("00");
    app += tlv(2, tbr);
    QByteArray header = hex("40 00 00 00 00 01");
    // The payload length can be filled in only once app is complete. It is 1 + 1 + 2 + 4004 = 4008
    // bytes, or 0F A8; with the zeros left in place the header would not match its payload.
    header[2] = char(app.size() >> 8);
    header[3] = char(app.size() & 0xFF);
    QByteArray mant = tlv(API2_MANT_HEADER, header) + tlv(API2_MANT_PAYLOAD, app);
    // The empty items cost 3 input bytes each but repeat the large table, so a small input gives a
    // huge output.
    for (int i = 0; i < 200; ++i)
        mant += tlv(API2_MANT_PAYLOAD, QByteArray());
    // The agency item after the envelope shows that rendering also stops for later top-level
    // items.
    const QByteArray in = tlv(API2_ALERT2_DATA_ENV, TS_R + tlv(API2_MANT_ENV, mant)) + hex("77 00");
    const QString out = render(text_of(in));
    QVERIFY(out.size() > PARSER_MAX_OUTPUT);
    // The limit is not exact: output already under way may run past it, and the test allows
    // 2,000,000 characters for that.
    QVERIFY2(out.size() < PARSER_MAX_OUTPUT + 2'000'000, qPrintable(QString::number(out.size())));
    QCOMPARE(out.count(QStringLiteral("Output limit of")), 1);
    QCOMPARE(out.count(QStringLiteral("<table")), out.count(QStringLiteral("</table>")));
    QVERIFY(!out.contains(QLatin1String("Agency ID")));
}

void TstParser::to_ext_hex_data()
{
    QTest::addColumn<int>("v");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("00");
    QTest::newRow("16") << 16 << QStringLiteral("10");
    QTest::newRow("127") << 127 << QStringLiteral("7F");
    // From 128 on the number is written in two bytes with the high bit set: 128 becomes 80 80, and
    // 1105, or 0x451, becomes 84 51. 32767 is the largest that fits.
    QTest::newRow("128") << 128 << QStringLiteral("80 80");
    QTest::newRow("1024") << 1024 << QStringLiteral("84 00");
    QTest::newRow("1105") << 1105 << QStringLiteral("84 51");
    QTest::newRow("32767") << 32767 << QStringLiteral("FF FF");
}

void TstParser::to_ext_hex()
{
    QFETCH(int, v);
    QFETCH(QString, text);
    // The slot has the same name as the function under test and hides it inside the class, so the
    // leading :: is needed to reach the function.
    QCOMPARE(::to_ext_hex(v), text);
}

void TstParser::input_text_of_record_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("text");
    // The text has lower-case digits joined by colons. The record's length says 5 while one byte
    // follows; the text still shows the bytes as they are.
    QTest::newRow("short") << hex("10 05 AB") << QStringLiteral("10:05:ab");
    QTest::newRow("one byte") << hex("10") << QStringLiteral("10");
    // 128 value bytes force the two-byte length, so the text must begin with 10:80:80.
    QByteArray long_record = tlv(API2_ALERT2_DATA_ENV, QByteArray(128, char(0xEE)));
    QTest::newRow("long length") << long_record
                                 << QStringLiteral("10:80:80") + QStringLiteral(":ee").repeated(128);
}

void TstParser::input_text_of_record()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, text);
    QCOMPARE(parser_input_text(record), text);
    // The page reads the text back as the same bytes.
    QCOMPARE(render(text), render(text_of(record)));
}

// The classes used here need no application object, so a plain main is enough.
QTEST_APPLESS_MAIN(TstParser)
#include "tst_parser.moc"
