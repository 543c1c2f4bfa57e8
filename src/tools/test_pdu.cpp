/*
 * Builds a test PDU in two forms from one input: the bytes and the hex texts of the same fields.
 * build_test_pdu settles the value length first, because the value bytes, fl and the report length
 * depend on it. The helpers around it turn texts into format, length and destination, give the
 * value range and step the APDU id.
 */
#include "tools/test_pdu.h"

#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
QString hex2(int byte)
{
    return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QByteArray value_bytes(ValueFormat format, int length, double value)
{
    if (format == ValueFormat::Float) {
        const float f = float(value);
        quint32 bits = 0;
        // Takes the float's bit pattern unchanged; the big-endian store then puts the sign byte
        // first, so 1.0 gives 3F 80 00 00.
        std::memcpy(&bits, &f, sizeof bits);
        QByteArray out(4, '\0');
        qToBigEndian(bits, out.data());
        return out;
    }
    // The box holds a whole number inside the encoding's range; the clamp only
    // keeps the conversion defined.
    const double whole = std::clamp(std::trunc(value), -9.0e18, 9.0e18);
    // Going through qint64 gives negatives in two's complement, and the loop keeps the low bytes:
    // -2 in two bytes is FF FE.
    const quint64 n = quint64(qint64(whole));
    QByteArray out(length, '\0');
    for (int k = 0; k < length; ++k)
        out[length - 1 - k] = char((n >> (8 * k)) & 0xFF);
    return out;
}
} // namespace

ValueFormat value_format_from_text(const QString &text)
{
    if (text == QLatin1String("Unsigned Integer"))
        return ValueFormat::Unsigned;
    if (text == QLatin1String("Signed Integer"))
        return ValueFormat::Signed;
    return ValueFormat::Float;
}

int value_length_from_text(const QString &text)
{
    // Only the first character counts; anything but 1 to 4 falls back to 1.
    if (!text.isEmpty() && text[0] >= QLatin1Char('1') && text[0] <= QLatin1Char('4'))
        return text[0].unicode() - '0';
    return 1;
}

TestPdu build_test_pdu(const TestPduInput &in)
{
    const int length = in.format == ValueFormat::Float ? 4 : std::clamp(in.length, 1, 4);
    const QByteArray value = value_bytes(in.format, length, in.value);
    const int fl = int(in.format) * 16 + length;
    // Counts the sensor id and fl bytes along with the value.
    const int report_length = length + 2;
    // 0x04 announces the two time bytes; the id sits in bits 4 to 6. Id 5 with the test flag gives
    // 0x5C.
    const int control = 0x04 | ((in.apdu_id & 0x07) << 4) | (in.test_flag ? 0x08 : 0);
    // The second modulo lifts a negative remainder into 0..43199, so -1 gives 43199; the result
    // fits two bytes.
    const int secs = int(((in.epoch_secs % 43200) + 43200) % 43200);
    const int report_type = in.set_message ? 0xFA : 0x01;

    TestPdu pdu;
    pdu.bytes.append(char(control));
    pdu.bytes.append(char(secs >> 8));
    pdu.bytes.append(char(secs & 0xFF));
    pdu.bytes.append(char(report_type));
    pdu.bytes.append(char(report_length));
    pdu.bytes.append(char(in.sensor_id & 0xFF));
    pdu.bytes.append(char(fl));
    pdu.bytes.append(value);

    pdu.control = hex2(control);
    pdu.timestamp = hex2(secs >> 8) + QLatin1Char(':') + hex2(secs);
    pdu.report_type = hex2(report_type);
    pdu.report_length = hex2(report_length);
    pdu.sensor_id = hex2(in.sensor_id);
    pdu.fl = hex2(fl);
    QStringList parts;
    for (char c : value)
        parts << hex2(quint8(c));
    pdu.value = parts.join(QLatin1Char(':'));
    return pdu;
}

ValueLimits value_limits(ValueFormat format, int length)
{
    const int n = 8 * length;
    switch (format) {
    case ValueFormat::Unsigned:
        return {0, std::ldexp(1.0, n) - 1, 0};
    case ValueFormat::Signed:
        // One byte gives -128 to 127.
        return {-std::ldexp(1.0, n - 1), std::ldexp(1.0, n - 1) - 1, 0};
    case ValueFormat::Float:
        break;
    }
    return {-1e20, 1e20, 3};
}

int next_apdu_id(int apdu_id)
{
    // Ids run 0 to 6, then start again at 0.
    return (apdu_id + 1) % 7;
}

std::optional<int> parse_destination(const QString &text)
{
    QString t = text.trimmed();
    // The sign is dropped for the digit check only; the conversion below still sees it, so +12
    // gives 12 and -5 fails the range test.
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-')))
        t = t.mid(1);
    if (t.isEmpty() || !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok || n < 1 || n > 65534)
        return std::nullopt;
    return int(n);
}
