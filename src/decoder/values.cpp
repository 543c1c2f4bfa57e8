// FLV and fp2 value encodings and the display text of decoded numbers.
#include "decoder/decode_util.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace decoder_detail {

void fail_range(const QString &text)
{
    throw DecodeError(DecodeError::Kind::OutOfRange, text);
}

// Must leave by throwing: _flv_to_number ends with a call to it and has no return value after
// that.
void fail_value(const QString &text)
{
    throw DecodeError(DecodeError::Kind::InvalidValue, text);
}

void fail_past_end(qsizetype index, qsizetype size)
{
    fail_range(QStringLiteral("Read past the end: byte %1 of %2").arg(index).arg(size));
}

QString hex_upper(qint64 v)
{
    return QString::number(v, 16).toUpper();
}

// Without a precision, to_chars writes the shortest digits that read back as the same double, here
// always without an exponent. The longest finite values need a little over 300 characters, so the
// buffer holds them.
QString repr_double(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc())
        return QString::number(v, 'g', 17);
    return QString::fromLatin1(buf, r.ptr - buf);
}

} // namespace decoder_detail

using namespace decoder_detail;

namespace {

// Bit 15 is the sign, bits 13 and 14 the number of decimals, the low 13 bits the magnitude: 0x44D2
// has 2 decimals and magnitude 1234, so 12.34. The special codes are compared first because they
// would otherwise decode as ordinary numbers. Zero decimals give an integer, which _parse_tbr
// relies on telling apart.
Number fp2_number(int code)
{
    if (code == FP2_INF_POS)
        return Number::real(std::numeric_limits<double>::infinity());
    if (code == FP2_INF_NEG)
        return Number::real(-std::numeric_limits<double>::infinity());
    if (code == FP2_NAN)
        return Number::real(std::numeric_limits<double>::quiet_NaN());
    const int e = (code & 0x6000) >> 13;
    const int m = code & 0x1FFF;
    const int sm = (code & 0x8000) ? -m : m;
    if (e == 0)
        return Number::integer(sm);
    // Integer product first, so a negative zero mantissa gives +0.0.
    static constexpr double scale[] = {1.0, 0.1, 0.01, 0.001};
    return Number::real(static_cast<double>(sm) * scale[e]);
}

} // namespace

Number Mant::_flv_to_number(int F, int L, QByteArrayView V)
{
    if (V.size() != L)
        fail_range(QStringLiteral("Expected value field of length %1 but only %2 bytes remain.").arg(L).arg(V.size()));
    // Other lengths leave raw at 0, which is never returned: no format below accepts them, so they
    // reach the failure at the end.
    const quint64 raw = (L >= 1 && L <= 8) ? v_to_int(V) : 0;
    switch (F) {
    case 1:
        if (L == 1 || L == 2 || L == 3 || L == 4 || L == 8)
            return Number::unsigned_integer(raw);
        break;
    case 2:
        switch (L) {
        case 1:
            return Number::integer(static_cast<qint8>(raw));
        case 2:
            return Number::integer(static_cast<qint16>(raw));
        case 3:
            return Number::integer(static_cast<qint32>(static_cast<quint32>(raw << 8)) >> 8);
        case 4:
            return Number::integer(static_cast<qint32>(raw));
        case 8:
            return Number::integer(static_cast<qint64>(raw));
        default:
            break;
        }
        break;
    case 3:
        if (L == 2)
            return fp2_number(static_cast<int>(raw));
        if (L == 4) {
            const quint32 b = static_cast<quint32>(raw);
            float f;
            // Copies the bit pattern; a cast would convert the integer's numeric value instead.
            std::memcpy(&f, &b, sizeof f);
            return Number::real(static_cast<double>(f));
        }
        if (L == 8) {
            double d;
            std::memcpy(&d, &raw, sizeof d);
            return Number::real(d);
        }
        break;
    default:
        break;
    }
    fail_value(QStringLiteral("Unknown Format / Length combination %1/%2").arg(F).arg(L));
}

// Takes the high byte first and ignores anything after the second byte.
std::optional<Number> unpack_fp2(QByteArrayView V)
{
    if (V.size() < 2)
        return std::nullopt;
    return fp2_number((static_cast<uchar>(V[0]) << 8) | static_cast<uchar>(V[1]));
}

// Turns the decoder's exception into nullopt. *error is written only on failure, so a caller's
// earlier text survives a success.
std::optional<Number> unpack_flv(int F, int L, QByteArrayView V, QString *error)
{
    try {
        return Mant::_flv_to_number(F, L, V);
    } catch (const DecodeError &e) {
        if (error)
            *error = e.text;
        return std::nullopt;
    }
}

// Integers are printed exactly, reals with three decimals, so 12.34 reads "12.340". NaN and
// infinity are handled apart because the C library may spell them in more than one way.
QString Mant::_format_val(const Number &val)
{
    switch (val.kind()) {
    case Number::Kind::None:
        return QString();
    case Number::Kind::Int:
        return QString::number(val.int_value());
    case Number::Kind::UInt:
        return QString::number(val.uint_value());
    case Number::Kind::Real:
        break;
    }
    const double d = val.real_value();
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.3f", d);
    return QString::fromLatin1(buf, n);
}
