// Parser page rendering. The renderer writes every item into one output buffer
// as it walks the input, so nesting costs no copies of inner HTML.
#include "decoder/parser.h"

#include "decoder/mant.h"
#include "decoder/p_string.h"
#include "link/tlv.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

namespace {

// A type with its text. The title table and the colour table share this form so that text_of can
// search both.
struct TypeText {
    int type;
    const char *text;
};

// The title of a type's table; any other type shows "Unknown".
constexpr TypeText tlv_names[] = {
    {API2_SET, "API SET"},
    {API2_GET, "API GET"},
    {API2_ALERT2_DATA_ENV, "ALERT2 Data Envelope"},
    {API2_AIRLINK_ENV, "AirLink PDU Envelope"},
    {API2_MANT_ENV, "MANT PDU Envelope"},
    {API2_IND_ADDR, "Decoding IND Address"},
    {API2_AGENCY_ID, "Agency ID"},
    {API2_IND_TIME_EXT, "Timestamp"},
    {API2_CLOCK_STATUS, "Time Sync"},
    {API2_MANT_HEADER, "MANT Header"},
    {API2_MANT_PAYLOAD, "MANT Payload"},
    {API2_MANT_AUTHENTIC, "MANT Authentic"},
    {API2_MANT_ERROR, "MANT Error"},
    {API2_MANT_ERROR_DESC, "MANT Error Description"},
    {API2_AL_HEADER, "AirLink Header"},
    {API2_AL_PAYLOAD, "AirLink Payload"},
    {API2_AL_FEC, "FEC Mode"},
    {API2_AL_SYM_ERR, "Total Sym Err"},
    {API2_AL_BLK_ERR, "Per-Block Sym Err"},
    {API2_AL_FRAME_LEN, "Frame Length"},
    {API2_AL_NLVL, "Noise Level"},
    {API2_AL_N_MANT_PDU, "# Mant PDUs"},
    {API2_AL_ERR, "AirLink Error"},
};

// Background of the table of every type without an entry in tlv_colors.types.
constexpr const char *DEFAULTBG = "wheat";

// A type missing from types gets DEFAULTBG through text_of; bg and mant are used directly.
constexpr struct {
    TypeText types[3];
    const char *bg;   // every error table
    const char *mant; // the MANT sub-tables and the MANT parse-error row
} tlv_colors = {
    {{API2_ALERT2_DATA_ENV, "powderblue"}, {API2_AIRLINK_ENV, "bisque"}, {API2_MANT_ENV, "bisque"}},
    "#1F271B",
    "wheat",
};

// Containers: their value is a sequence of TLVs, shown as their tables.
constexpr int recursive_tlvs[] = {API2_SET, API2_ALERT2_DATA_ENV, API2_AIRLINK_ENV, API2_MANT_ENV};

// Types whose value is also shown as ASCII text.
constexpr int string_tlvs[] = {API2_AGENCY_ID};

// The first matching entry wins. The result points into the table or is the caller's otherwise, so
// nothing is copied and both must outlive its use.
template <size_t N>
const char *text_of(const TypeText (&table)[N], int type, const char *otherwise)
{
    for (const TypeText &e : table) {
        if (e.type == type)
            return e.text;
    }
    return otherwise;
}

template <size_t N>
bool listed(const int (&types)[N], int type)
{
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Last millisecond count that still has a four-digit year.
constexpr qint64 MAX_TIME_MS = 253402300799999; // 9999-12-31 23:59:59.999

// width is a minimum, never a cut: with width 2, 5 gives "05" and 300 gives "12C".
QString upper_hex(qint64 v, int width)
{
    return QString::number(v, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

// The bytes 0A FF give "0A FF"; an empty view gives an empty string.
QString hex_bytes(QByteArrayView v)
{
    return QString::fromLatin1(v.toByteArray().toHex(' ').toUpper());
}

// "2023-01-01 12:00:00.123000+00"; the milliseconds only when not zero.
QString time_text(qint64 ms)
{
    // UTC keeps the text independent of the time zone of the machine and matches the fixed "+00"
    // at the end.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString s = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The fraction has six digits, three of them padding: 5 ms gives ".005000". The remainder must
    // not be negative, which holds for times read from six bytes.
    if (ms % 1000 != 0)
        s += QLatin1Char('.') + QString::number(ms % 1000).rightJustified(3, QLatin1Char('0')) + QLatin1String("000");
    return s + QLatin1String("+00");
}

// Bytes as ASCII text, bytes above 127 dropped.
QString ascii_text(QByteArrayView v)
{
    QString s;
    s.reserve(v.size());
    for (char c : v) {
        // The cast matters where char is signed: bytes above 127 would be negative and pass the
        // test. Control characters are kept, and escaping for HTML is left to the caller.
        if (static_cast<uchar>(c) < 128)
            s += QLatin1Char(c);
    }
    return s;
}

// The addresses 5 and 7 give "5 -> 7"; an empty path gives an empty cell.
QString path_text(const QList<int> &path)
{
    QStringList parts;
    for (int a : path)
        parts << QString::number(a);
    return parts.join(QLatin1String(" -> "));
}

// An absent value becomes an empty cell, which keeps it apart from a real 0.
QString optional_text(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QString();
}

QString optional_text(const std::optional<QString> &v)
{
    return v ? *v : QString();
}

// One instance serves one rendering. item calls itself for the contents of containers, and all
// levels append to the same out and share the flag that keeps the limit notice to a single one.
class Renderer {
public:
    explicit Renderer(QStringList *diagnostics) : diagnostics_(diagnostics) {}

    // Only ever appended to. A container's tags stay open while its children are written, so each
    // return path of item must leave the tags it opened itself closed.
    QString out;

    // Renders the item at the start of tlv into out; returns the bytes consumed
    // and updates ts to the time after the item.
    qsizetype item(QByteArrayView tlv, qsizetype offset, const Mant *parsed_mant, bool parse_error,
                   std::optional<qint64> &ts, int depth);

private:
    void error_table(const QString &message);
    void header_subtable(const Mant &m);
    void payload_subtable(const Mant &m, qsizetype offset);
    bool over_limit(qsizetype offset);
    void trace(const QString &line);

    // Not owned; when null, trace writes to stderr instead.
    QStringList *diagnostics_;
    bool limit_reported_ = false;
};

// message goes into the page as HTML, unescaped. The callers build it from fixed words and
// numbers; text taken from the input would need escaping first.
void Renderer::error_table(const QString &message)
{
    out += QLatin1String("<table style=\"margin: 4px; background:") + QLatin1String(tlv_colors.bg)
        + QLatin1String(";\"><tr><td><b style=\"color:red;\">") + message + QLatin1String("</b></td></tr></table>");
}

void Renderer::trace(const QString &line)
{
    if (diagnostics_) {
        diagnostics_->append(line);
    } else {
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
    }
}

// True once the output is full; the first time, says so at this place.
bool Renderer::over_limit(qsizetype offset)
{
    // A soft limit, tested before an item or sensor row begins. Output in progress may pass it,
    // and the closing tags of open tables are still written afterwards.
    if (out.size() <= PARSER_MAX_OUTPUT)
        return false;
    if (!limit_reported_) {
        limit_reported_ = true;
        error_table(QStringLiteral("Output limit of %1 characters reached at byte %2: the rest is not shown")
                        .arg(PARSER_MAX_OUTPUT)
                        .arg(offset));
    }
    return true;
}

// Adds one row to the table that item has open, holding an inner table with two groups of fields.
void Renderer::header_subtable(const Mant &m)
{
    struct Field {
        const char *label;
        QString value;
    };
    // These values go into the page unescaped, as they are all numbers or number lists. A field
    // with free text would need toHtmlEscaped, as the sensor rows have.
    const Field group1[] = {
        {"Port", QString::number(m.port)},
        {"Hop Limit", QString::number(m.hop_limit)},
        {"Payload Length", QString::number(m.payload_length)},
        {"Source Addr", QString::number(m.src_addr)},
        {"Path", path_text(m.path)},
        {"Incl Dest", QString::number(m.incl_dest_addr)},
        {"Dest Addr", optional_text(m.dest_addr)},
    };
    const Field group2[] = {
        {"Version", QString::number(m.version)},
        {"Protocol ID", QString::number(m.protocol_id)},
        {"TS Request", QString::number(m.tsr)},
        {"Add Path", QString::number(m.apsr)},
        {"Encrypted", QString::number(m.encrypted)},
        {"Reserved", QString::number(m.reserved)},
        {"Ack", QString::number(m.ack)},
        {"Added Header", QString::number(m.added_header)},
        {"PDU ID", optional_text(m.pdu_id)},
    };
    // Writes a row of labels and a row of values below it. The parameter is generic because the
    // two groups are arrays of different lengths.
    const auto cells = [this](const auto &group) {
        out += QLatin1String("<tr>");
        for (const Field &f : group)
            out += QLatin1String("<td><nobr><center><u>") + QLatin1String(f.label)
                + QLatin1String("</u></center></nobr><td>");
        out += QLatin1String("</tr><tr>");
        for (const Field &f : group)
            out += QLatin1String("<td style=\"padding: 0 8px;\"><center>") + f.value + QLatin1String("</center><td>");
        out += QLatin1String("</tr>");
    };
    out += QLatin1String("<tr><td colspan=3><hr/><table style=\"margin: 4px; background: ") + QLatin1String(tlv_colors.mant)
        + QLatin1String("\">\n");
    cells(group1);
    out += QLatin1String("<tr></tr>");
    cells(group2);
    out += QLatin1String("\n</table><td></tr>");
}

void Renderer::payload_subtable(const Mant &m, qsizetype offset)
{
    out += QLatin1String("<tr><td colspan=3><hr/><table style=\"margin: 4px; background: ") + QLatin1String(tlv_colors.mant)
        + QLatin1String("\">");
    // The line about the control byte is written only for ports 0 and 1; the sensor rows below do
    // not depend on the port.
    if (m.port == 0 || m.port == 1) {
        // A payload that ends before its control field leaves the fields empty.
        const QByteArrayView payload = m.payload();
        // Through uchar first, as a byte from 80 up could otherwise be sign-extended to a negative
        // number.
        const QString control = payload.isEmpty() ? QString() : upper_hex(static_cast<uchar>(payload[0]), 2);
        out += QLatin1String("<tr><td colspan=12>Control Byte: 0x") + control + QLatin1String(" - APDU ID: ")
            + m.apdu_id_text() + QLatin1String(" / Test Flag: ") + m.apdu_test_flag_text()
            + QLatin1String(" / Timestamp Incl: ") + m.apdu_timestamp_incl_text() + QLatin1String(" / Version: ")
            + m.apdu_version_text() + QLatin1String("<br><td></tr>");
    }
    // Marks the times with a star and adds the footnote. The Decoded condition keeps a PDU that
    // was not decoded from claiming a receive time.
    const bool time_from_receive = m.apdu_state == ApduState::Decoded && m.apdu_timestamp_incl == 0;
    bool first = true;
    for (const SensorData &s : m.sensor_data) {
        // The size is tested here rather than by over_limit alone because its notice is a table,
        // which must sit inside a cell of this one. The break still lets the footnote and closing
        // tags follow.
        if (out.size() > PARSER_MAX_OUTPUT) {
            out += QLatin1String("<tr><td colspan=12>");
            over_limit(offset);
            out += QLatin1String("</td></tr>");
            break;
        }
        // The labels wait for the first sensor row, so a payload without sensor data shows no
        // empty heading.
        if (first) {
            first = false;
            out += QLatin1String("<tr>");
            for (const char *label :
                 {"Msg Type", "Timestamp", "Sensor ID", "Sensor Description", "Sensor Value", "Sensor Units"})
                out += QLatin1String("<td><nobr><center><u>") + QLatin1String(label)
                    + QLatin1String("</u></center></nobr><td>");
            out += QLatin1String("</tr>");
        }
        QString timestamp = format_timestamp(s.timestamp);
        if (time_from_receive)
            timestamp += QLatin1String(" *");
        // In the order of the labels above; the two lists must be changed together.
        const QString values[] = {s.msg_type(),
                                  timestamp,
                                  s.sensor_id_text(),
                                  optional_text(s.sensor_description()),
                                  s.sensor_value(),
                                  optional_text(s.sensor_units())};
        out += QLatin1String("<tr>");
        // Sensor names, values and units are free text, so every cell is escaped.
        for (const QString &v : values)
            out += QLatin1String("<td><nobr><center>") + v.toHtmlEscaped() + QLatin1String("</center></nobr><td>");
        out += QLatin1String("</tr>");
    }
    if (time_from_receive)
        out += QLatin1String("<tr></tr><tr><td colspan=12><i>* Timestamp determined from message receive time because no "
                             "timestamp is included in Application PDU</i></td></tr>");
    out += QLatin1String("</table><td></tr>");
}

// Each failure adds its error table and returns the whole size, which ends the loop of the caller;
// after a damaged item there is no known place to resume. parsed_mant and parse_error describe the
// enclosing MANT envelope, while offset is the item's position in the whole input and serves
// messages.
qsizetype Renderer::item(QByteArrayView tlv, qsizetype offset, const Mant *parsed_mant, bool parse_error,
                         std::optional<qint64> &ts, int depth)
{
    const qsizetype size = tlv.size();

    // Claiming all the remaining bytes lets every enclosing loop finish without rendering more.
    if (over_limit(offset))
        return size;
    // Each level of nesting is a recursive call, so this bounds the stack that deeply nested input
    // can use.
    if (depth > PARSER_MAX_DEPTH) {
        error_table(QStringLiteral("Invalid message at byte %1: nested deeper than %2 levels").arg(offset).arg(PARSER_MAX_DEPTH));
        return size;
    }

    // An API2 frame: only the first item of its payload belongs to it.
    if (tlv.startsWith(QByteArrayView("AL22b"))) {
        // The five bytes skipped are the marker just matched.
        const ExtRead frame_length = read_ext(tlv.sliced(5));
        if (frame_length.used == 0) {
            error_table(QStringLiteral("Invalid message length at byte %1: Length Missing or Incomplete").arg(offset + 5));
            return size;
        }
        const int length = frame_length.value;
        const qsizetype start = 5 + frame_length.used;
        if (size - start < length) {
            error_table(QStringLiteral("Invalid message length at byte %1: Message reports %2 bytes, but found only %3.")
                            .arg(offset + start)
                            .arg(length)
                            .arg(size - start));
            return size;
        }
        // A time seen before the frame does not reach into it. Afterwards the caller's time is
        // replaced by the frame's, or cleared if the frame had none.
        std::optional<qint64> inner_ts;
        const qsizetype used = item(tlv.sliced(start, length), offset + start, nullptr, false, inner_ts, depth + 1);
        ts = inner_ts;
        // Counts only the first inner item, not the declared length. With a one-byte length of 10
        // and a first item of 6 bytes, this returns 5 + 1 + 6 = 12, and the caller renders the
        // last 4 bytes as items of their own.
        return used + start;
    }

    const ExtRead type_field = read_ext(tlv);
    if (type_field.used == 0) {
        error_table(QStringLiteral("Invalid TLV at byte %1: Type Missing or Incomplete").arg(offset));
        return size;
    }
    const int type = type_field.value;
    // The length starts right after the type, whose own size varies, so the type must be read
    // first.
    const ExtRead length_field = read_ext(tlv.sliced(type_field.used));
    if (length_field.used == 0) {
        error_table(QStringLiteral("Invalid TLV (0x%1)  at byte %2: Length Missing or Incomplete")
                        .arg(upper_hex(type, 2))
                        .arg(offset));
        return size;
    }
    const int length = length_field.value;
    const qsizetype pos = type_field.used + length_field.used;
    // Must precede the slice below, which requires the value to lie wholly within the view.
    if (size - pos < length) {
        error_table(QStringLiteral("Invalid TLV (0x%1) at byte %2: Expected %3 bytes of data, but found only %4")
                        .arg(upper_hex(type, 2))
                        .arg(offset)
                        .arg(length)
                        .arg(size - pos));
        return size;
    }
    const QByteArrayView value = tlv.sliced(pos, length);

    // The PDU of a MANT PDU envelope serves the items directly inside it.
    std::optional<Mant> pdu;
    // The error flag passes down through nested containers, but the PDU does not: a container that
    // is not itself a decoded MANT envelope gives its children a null PDU.
    bool inner_parse_error = parse_error;
    if (type == API2_MANT_ENV) {
        // The decoder takes the time in seconds, so 1500 ms becomes 1.5. It is known only if a
        // time item came earlier in the walk.
        const std::optional<double> receive = ts ? std::optional<double>(*ts / 1000.0) : std::nullopt;
        MantResult r = parse_api_mant(value, nullptr, std::nullopt, receive, std::nullopt, std::nullopt, diagnostics_);
        // A failed decode does not stop the page: the raw items are still shown, their header and
        // payload carry a parse-error row, and the reason goes only to the trace.
        if (r.status == MantResult::Status::Error) {
            trace(QStringLiteral("MANT PDU envelope at byte %1 failed to decode: %2").arg(offset).arg(r.error));
            inner_parse_error = true;
        } else if (r.mant) {
            pdu = std::move(r.mant);
        }
    }

    // Decides both the width of the value cell and whether the value is walked as TLVs.
    const bool container = listed(recursive_tlvs, type);
    out += QLatin1String("\n<table style=\"margin: 4px; background: ") + QLatin1String(text_of(tlv_colors.types, type, DEFAULTBG))
        + QLatin1String(";\">\n<tr><td colspan=3><b>") + QLatin1String(text_of(tlv_names, type, "Unknown"))
        + QLatin1String("</b></td></tr>\n"
                        "<tr>\n"
                        "    <td style=\"padding: 0 8px;\"><small><i>Type</i></small></td>\n"
                        "    <td style=\"padding: 0 8px;\"><small><i>Length</i></small></td>\n"
                        "    <td style=\"padding: 0 8px;\"><small><i>Value</i></small></td>\n"
                        "  </tr>\n"
                        "<tr>\n"
                        "  <td style=\"padding: 0 8px; font-family: monospace;\">")
        + to_ext_hex(type)
        + QLatin1String("</td>\n"
                        "  <td style=\"padding: 0 8px; font-family: monospace;\">")
        + to_ext_hex(length) + QLatin1String("</td>\n  <td style=\"padding: 0 8px;\" ")
        + (container ? QLatin1String("width=\"85%\">") : QLatin1String(">"));

    const QLatin1String span_open("<span style=\"font-family:monospace;\">");
    const QLatin1String span_close("</span>");
    if (container) {
        const Mant *inner_mant = pdu ? &*pdu : nullptr;
        // The loop always advances: a child returns either all the bytes it was given or at least
        // its type and length. Children of 4 and 6 bytes move n from 0 to 4 to 10. ts is shared by
        // reference, so a time item serves the siblings after it and, once the container ends, the
        // items after that.
        qsizetype n = 0;
        while (n < length)
            n += item(value.sliced(n), offset + pos + n, inner_mant, inner_parse_error, ts, depth + 1);
    } else if (type == API2_IND_TIME_EXT && length == 6) {
        // Six bytes always fit a qint64 and are never negative. A time item of any other length
        // falls through to the plain hexadecimal form.
        const qint64 ms = static_cast<qint64>(v_to_int(value));
        ts = ms;
        out += span_open + hex_bytes(value) + span_close + QLatin1String("<br/>");
        // Needed because six bytes reach 281474976710655, beyond the last time with a four-digit
        // year.
        if (ms <= MAX_TIME_MS)
            out += time_text(ms);
        else
            error_table(QStringLiteral("Invalid time at byte %1: %2 ms since 1970 lies beyond the year 9999")
                            .arg(offset + pos)
                            .arg(ms));
    } else if (listed(string_tlvs, type)) {
        // Escaped because the bytes may spell characters such as "<" that the browser would read
        // as markup.
        out += span_open + hex_bytes(value) + span_close + QLatin1String("<br/>") + ascii_text(value).toHtmlEscaped();
    } else {
        out += span_open + hex_bytes(value) + span_close;
    }
    out += QLatin1String("</td>\n</tr>\n");

    // These rows follow the value row in the same table. Without a decoded PDU or a parse error,
    // as for a MANT header at top level, nothing is added.
    if (type == API2_MANT_HEADER || type == API2_MANT_PAYLOAD) {
        if (parsed_mant) {
            if (type == API2_MANT_HEADER)
                header_subtable(*parsed_mant);
            else
                payload_subtable(*parsed_mant, offset);
        } else if (parse_error) {
            out += QLatin1String("<tr><td colspan=3><hr/><table style=\"margin: 4px; background: ")
                + QLatin1String(tlv_colors.mant)
                + QLatin1String("\"><tr><td><center><i>MANT Parse Error</i></center></td></tr></table>");
        }
    }
    out += QLatin1String("\n</table>");
    // Bytes after the declared length are left for the caller as the next item.
    return pos + length;
}

// Bytes of hexadecimal text: two-digit units, each optionally followed by
// separators (white space, ',' or ':'), beginning with a digit. Nothing when
// the text has another form.
std::optional<QByteArray> hex_input(const QString &s)
{
    // Gives -1 for anything but an ASCII hexadecimal digit, so one sign test covers every bad
    // character.
    const auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    const qsizetype n = s.size();
    // Empty text does not count as an empty message; str_to_html goes on to its other formats and
    // reports an unknown one.
    if (n == 0)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(n / 2);
    qsizetype i = 0;
    while (i < n) {
        // One digit is left over, so the text is not made of whole bytes.
        if (i + 1 >= n)
            return std::nullopt;
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        // Also refuses leading separators and a separator inside a pair: "AB CD,EF" gives three
        // bytes, "A B" none.
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char((hi << 4) | lo));
        i += 2;
        // Any run of separators is skipped, also at the end, so a trailing line break does no
        // harm.
        while (i < n && (s[i].isSpace() || s[i] == QLatin1Char(',') || s[i] == QLatin1Char(':')))
            ++i;
    }
    return bytes;
}

// Renders items that follow one another without a container. One Renderer serves them all, so the
// output limit applies to the whole page.
QString render_all(QByteArrayView bytes, QStringList *diagnostics)
{
    Renderer r(diagnostics);
    // An estimate to save reallocations: 10 bytes reserve 1664 characters, and long input no more
    // than the output limit.
    r.out.reserve(std::min<qsizetype>(bytes.size() * 64 + 1024, PARSER_MAX_OUTPUT));
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        std::optional<qint64> ts; // every top-level item starts without a time
        // pos is also the offset passed on, so error messages count bytes from the start of the
        // input.
        pos += r.item(bytes.sliced(pos), pos, nullptr, false, ts, 1);
    }
    return r.out;
}

QString failure_table(const QString &what)
{
    // Unlike Renderer::error_table this escapes its text, since exception messages can hold
    // anything. Both arguments are substituted in one call, so a "%1" inside the message stays as
    // it is.
    return QStringLiteral("<table style=\"margin: 4px; background:%1;\"><tr><td><b style=\"color:red;\">%2</b></td></tr></table>")
        .arg(QLatin1String(tlv_colors.bg), what.toHtmlEscaped());
}

} // namespace

// Encodes v afresh, so the Type and Length cells show the form append_ext gives and not the bytes
// read from the input.
QString to_ext_hex(int v)
{
    QByteArray form;
    append_ext(form, v);
    return hex_bytes(form);
}

ParserItem tlv_to_html(QByteArrayView tlv, qsizetype offset, const Mant *parsed_mant, bool parse_error,
                       std::optional<qint64> ts, QStringList *diagnostics)
{
    // ts is a copy that item updates; the caller gets the new time through the result. The html
    // and the time are stored only after item has returned, so an exception leaves no half-written
    // page.
    ParserItem result;
    try {
        Renderer r(diagnostics);
        result.consumed = r.item(tlv, offset, parsed_mant, parse_error, ts, 1);
        result.html = std::move(r.out);
        result.ts = ts;
    } catch (const std::exception &e) {
        // Reports everything as consumed so that a caller looping over items comes to an end.
        result.consumed = tlv.size();
        result.html = failure_table(QStringLiteral("Rendering failed at byte %1: %2").arg(offset).arg(QString::fromLocal8Bit(e.what())));
    }
    return result;
}

QString str_to_html(const QString &in_str, QStringList *diagnostics)
{
    try {
        // Trying hexadecimal first cannot take input from the other formats, because "P" and "N"
        // are not hexadecimal digits.
        if (const std::optional<QByteArray> bytes = hex_input(in_str))
            return render_all(*bytes, diagnostics);
        if (in_str.startsWith(QLatin1String("P,"))) {
            const PStringResult p = p_to_api2(in_str);
            // The error may quote fields of the input, hence the escaping.
            if (!p.ok())
                return QLatin1String("<pre>Failed to parse P string: ") + p.error.toHtmlEscaped() + QLatin1String("</pre>");
            // The conversion yields exactly one data-envelope TLV.
            try {
                Renderer r(diagnostics);
                std::optional<qint64> ts;
                // The consumed count is ignored because there is nothing after the one TLV.
                r.item(*p.bytes, 0, nullptr, false, ts, 1);
                return r.out;
            } catch (const std::exception &e) {
                // Caught here so that the failure names the P string. This also covers lack of
                // memory, as std::bad_alloc is a std::exception, so the outer handlers do not see
                // it.
                return QLatin1String("<pre>Failed to parse P string: ")
                    + QString::fromLocal8Bit(e.what()).toHtmlEscaped() + QLatin1String("</pre>");
            }
        }
        // Recognised but without a rendering: the page stays empty instead of reporting an unknown
        // format.
        if (in_str.startsWith(QLatin1String("N,")))
            return QString();
        return QStringLiteral("Unknown message format");
    } catch (const std::bad_alloc &) {
        // This handler must stand before the one for std::exception, the base class, which would
        // otherwise catch it.
        return failure_table(QStringLiteral("Out of memory while rendering the message"));
    } catch (const std::exception &e) {
        return failure_table(QStringLiteral("Rendering failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

// Turns raw bytes into text that hex_input reads back unchanged: 10 02 becomes "10:02". An empty
// record gives empty text, which str_to_html reports as an unknown format.
QString parser_input_text(QByteArrayView record)
{
    return QString::fromLatin1(record.toByteArray().toHex(':'));
}
