/*
 * Builds request frames, splits received bytes into TLVs and formats timestamps. Encoding works
 * from the inside out: _get_L sizes a value, append_ext writes type and length in one or two
 * bytes, append_value adds the bytes, and frame_payload puts the marker and total length in front.
 * Decoding peels one TLV at a time off a view, without copying, so the caller's buffer must
 * outlive the result. The functions share no state, and numbers that don't fit raise LinkError.
 */
#include "tlv.h"

#include <QStringDecoder>
#include <cmath>
#include <cstdint>

#include "timestamp.h"

TlvValue::TlvValue(long long v) : kind_(Kind::Integer)
{
    neg_ = v < 0;
    // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude 2^63 has
    // no signed counterpart.
    mag_ = neg_ ? static_cast<quint64>(0) - static_cast<quint64>(v) : static_cast<quint64>(v);
}

TlvValue::TlvValue(const QString &text) : kind_(Kind::Other), other_kind_(QStringLiteral("text"))
{
    QString quoted = text;
    // Backslashes are doubled first; the other order would double the ones put before quotes.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    other_literal_ = QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

TlvValue TlvValue::other(const QString &kind_name, const QString &literal)
{
    TlvValue v;
    v.kind_ = Kind::Other;
    v.other_kind_ = kind_name;
    v.other_literal_ = literal;
    return v;
}

void append_ext(QByteArray &out, int n)
{
    if (n < 0 || n > EXT_MAX)
        throw LinkError(QStringLiteral("Value %1 does not fit the extended length form (0 to 32767)").arg(n));
    if (n < 128) {
        out.append(static_cast<char>(n));
    } else {
        // The top bit marks the two-byte form, which leaves 15 bits for the number: 300 becomes
        // 0x81 0x2C.
        out.append(static_cast<char>((n >> 8) | 0x80));
        out.append(static_cast<char>(n & 0xFF));
    }
}

ExtRead read_ext(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    const auto b = static_cast<uchar>(bytes[0]);
    if (!(b & 0x80))
        return {b, 1};
    if (bytes.size() < 2)
        return {};
    return {(b & 0x7F) << 8 | static_cast<uchar>(bytes[1]), 2};
}

static int hex_digits(quint64 m)
{
    int d = 0;
    // The body runs once even for 0, so the integer 0 counts one digit and is sent as one byte.
    do {
        ++d;
        m >>= 4;
    } while (m != 0);
    return d;
}

int _get_L(const TlvValue &V)
{
    switch (V.kind()) {
    case TlvValue::Kind::None:
        return 0;
    case TlvValue::Kind::Bytes:
        return static_cast<int>(V.bytes().size());
    case TlvValue::Kind::Integer: {
        const int d = hex_digits(V.magnitude());
        // Non-negative numbers take the fewest whole bytes: 255 takes one, 256 two. Negative ones
        // go by hex digits, leaving room for the sign: -15 takes one byte, -16 and -128 two.
        return V.negative() ? d / 2 + 1 : (d + 1) / 2;
    }
    case TlvValue::Kind::Other:
        break;
    }
    throw LinkError(QStringLiteral("Unknown V type: ") + V.kind_name() + QStringLiteral(" (") + V.literal()
                    + QStringLiteral(")"));
}

static void append_value(QByteArray &out, int length, const TlvValue &value)
{
    switch (value.kind()) {
    case TlvValue::Kind::None:
        return;
    case TlvValue::Kind::Bytes:
        out.append(value.bytes());
        return;
    case TlvValue::Kind::Integer: {
        // Two's complement for negatives falls out of unsigned wrap-around.
        const quint64 v = value.negative() ? static_cast<quint64>(0) - value.magnitude() : value.magnitude();
        for (int k = 0; k < length; ++k) {
            const int shift = 8 * (length - 1 - k);
            // A negative number of 16 hex digits takes nine bytes, so its first shift is 64, which
            // is undefined for a 64-bit value; that byte is filled with the sign instead.
            out.append(shift >= 64 ? static_cast<char>(value.negative() ? 0xFF : 0)
                                   : static_cast<char>((v >> shift) & 0xFF));
        }
        return;
    }
    case TlvValue::Kind::Other:
        _get_L(value); // throws the error text
        return;
    }
}

void append_tlv(QByteArray &out, int type, const TlvValue &value)
{
    // Measured first, so that a value of an unsupported kind throws before out has changed.
    const int length = _get_L(value);
    append_ext(out, type);
    append_ext(out, length);
    append_value(out, length, value);
}

QByteArray make_api_msg(const std::vector<TlvTriple> &tlvs)
{
    QByteArray payload;
    for (const TlvTriple &t : tlvs) {
        append_ext(payload, t.type);
        // The caller's length is used as given: an integer is zero-filled or cut to it, but a byte
        // string goes out whole, so its length must match.
        append_ext(payload, t.length);
        append_value(payload, t.length, t.value);
    }
    return frame_payload(payload);
}

QByteArray frame_payload(QByteArrayView payload)
{
    QByteArray frame("AL22b");
    // Capping at one above the limit keeps a huge size from wrapping in the cast to int;
    // append_ext then refuses it.
    append_ext(frame, static_cast<int>(qMin<qsizetype>(payload.size(), EXT_MAX + 1)));
    frame.append(payload);
    return frame;
}

QByteArray make_get_value(const std::vector<int> &types)
{
    QByteArray v;
    for (int t : types)
        append_ext(v, t);
    return v;
}

QByteArray make_set_value(const std::vector<TypeValue> &pairs)
{
    QByteArray v;
    for (const TypeValue &p : pairs)
        append_tlv(v, p.type, p.value);
    return v;
}

QByteArray make_frame(const std::vector<TypeValue> &pairs)
{
    std::vector<TlvTriple> triples;
    triples.reserve(pairs.size());
    for (const TypeValue &p : pairs)
        triples.push_back({p.type, _get_L(p.value), p.value});
    return make_api_msg(triples);
}

QByteArray make_get_frame(const std::vector<int> &types)
{
    // The types form the value of a single GET TLV: for {150} the value is 80 96, and the frame is
    // "AL22b" 04 0B 02 80 96.
    return make_frame({{API2_GET, make_get_value(types)}});
}

QByteArray make_set_frame(const std::vector<TypeValue> &pairs)
{
    return make_frame({{API2_SET, make_set_value(pairs)}});
}

QByteArray heartbeat_frame()
{
    // The explicit size keeps the final zero byte, which a plain literal would lose.
    return QByteArray("ALERT2\x00", 7);
}

QByteArray legacy_version_request()
{
    return QByteArray("ALERT2\x03\x80\x96\x00", 10);
}

bool try_read_tlv(QByteArrayView msg, TlvView &out)
{
    const ExtRead type = read_ext(msg);
    if (type.used == 0)
        return false;
    const ExtRead length = read_ext(msg.sliced(type.used));
    if (length.used == 0)
        return false;
    out.type = type.value;
    out.length = length.value;
    const qsizetype i = type.used + length.used;
    // A declared length beyond the buffer is cut to what is left, so comparing value.size() with
    // length shows a truncated TLV.
    const qsizetype take = qMin<qsizetype>(out.length, msg.size() - i);
    out.value = msg.sliced(i, take);
    out.rest = msg.sliced(i + take);
    return true;
}

TlvView read_tlv(QByteArrayView msg)
{
    TlvView t;
    if (!try_read_tlv(msg, t))
        throw LinkError(QStringLiteral("TLV cut short: %1 bytes hold no complete type and length").arg(msg.size()));
    return t;
}

quint64 v_to_int(QByteArrayView v)
{
    if (v.size() > 8)
        throw LinkError(QStringLiteral("Malformed integer value: %1 bytes").arg(v.size()));
    quint64 r = 0;
    for (char c : v)
        r = (r << 8) | static_cast<uchar>(c);
    return r;
}

QString time_q_str(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("GPS");
    case 2:
        return QStringLiteral("Stale");
    case 3:
        return QStringLiteral("Never Set");
    case 4:
        return QStringLiteral("NTP");
    default:
        return {};
    }
}

namespace {
// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    // Counts days from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4,
    // year 1969 from March, day 306 of it, which gives 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    y += (m <= 2);
}

} // namespace

QString format_timestamp(double t, bool include_ms, std::optional<int> time_q)
{
    QString suffix;
    if (time_q) {
        const QString q = time_q_str(*time_q);
        if (!q.isEmpty())
            suffix = QStringLiteral(" (") + q + QLatin1Char(')');
    }
    // Must precede the cast below, which is undefined for NaN or huge values.
    if (!timestamp_showable(t))
        return QStringLiteral("Invalid time") + suffix;

    // Floor, not truncation, keeps times before 1970 right: -0.5 gives second -1, then day -1 and
    // 86399, shown as 1969-12-31 23:59:59.500.
    const std::int64_t secs = static_cast<std::int64_t>(std::floor(t));
    std::int64_t days = secs / 86400;
    std::int64_t sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    std::int64_t y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    char buf[40];
    const int h = static_cast<int>(sod / 3600), mi = static_cast<int>(sod / 60 % 60), s = static_cast<int>(sod % 60);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(y), mo, d, h, mi, s);
    if (include_ms)
        n += std::snprintf(buf + n, sizeof buf - n, ".%03d", timestamp_ms(t));
    return QString::fromLatin1(buf, n) + suffix;
}

std::optional<QString> decode_utf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
