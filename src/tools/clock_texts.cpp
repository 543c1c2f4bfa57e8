/*
 * Turns reply bytes and status codes into display text. The readers check the length before
 * touching a byte; names of codes and bits come from the decoder, pass through unwrapped and are
 * followed by the number itself.
 */
#include "tools/clock_texts.h"

#include <QDateTime>

#include "decoder/mant.h"

namespace {
// The decoder's texts come in parentheses; the pages show them without.
QString unwrapped(const QString &text)
{
    // Cuts the first and last character without looking at them; text shorter than two passes
    // unchanged.
    return text.size() >= 2 ? text.mid(1, text.size() - 2) : text;
}
} // namespace

QString clock_status_text(int code)
{
    return QStringLiteral("%1 (%2)").arg(unwrapped(status_gps_to_string(code))).arg(code);
}

QString status_errors_text(int bits)
{
    const QString hex = QStringLiteral("%1").arg(bits & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("%1 (0x%2)").arg(unwrapped(status_bits_to_string(quint64(bits & 0xFF))), hex);
}

std::optional<DeviceTimeTexts> device_time_texts(QByteArrayView msg)
{
    if (msg.size() < 6)
        return std::nullopt;
    qint64 ms = 0;
    // Each byte goes in below the earlier ones: 01 02 gives 258. Six bytes fill 48 bits, so ms
    // cannot turn negative.
    for (int i = 0; i < 6; ++i)
        ms = (ms << 8) | quint8(msg[i]);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    return DeviceTimeTexts{t.toLocalTime().toString(format), t.toString(format)};
}

std::optional<QString> clock_status_reply_text(QByteArrayView msg)
{
    if (msg.isEmpty())
        return std::nullopt;
    return clock_status_text(quint8(msg[0]));
}

std::optional<QString> leap_seconds_text(QByteArrayView msg)
{
    if (msg.isEmpty())
        return std::nullopt;
    const int v = quint8(msg[0]);
    return v == 0 ? QStringLiteral("Unknown") : QString::number(v);
}
