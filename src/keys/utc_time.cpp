/*
 * Turns UTC texts of the key table into epoch seconds and date-times, and back. parse_utc is the
 * one reader of text: one caller turns its failure into an invalid QDateTime, the other into an
 * exception carrying its reason. Date-times are built in the qint64 overload, so they all carry
 * UTC_TIME_ZONE.
 */
#include "keys/utc_time.h"

#include <QRegularExpression>
#include <cmath>

namespace {
// The strptime reading of "%Y-%m-%d %H:%M:%S": four-digit year, the other fields
// with one or two digits, any run of white space between date and time, nothing
// before or after.
std::optional<qint64> parse_utc(const QString &text, QString *why)
{
    // \z, unlike $, also refuses a line break at the very end of the text.
    static const QRegularExpression re(QStringLiteral(
        "\\A([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\s+([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})\\z"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) {
        *why = QStringLiteral("time data '%1' does not match format '%2'").arg(text, ROTATION_TIME_STRPTIME);
        return std::nullopt;
    }
    const auto n = [&m](int i) { return m.captured(i).toInt(); };
    const QDate date(n(1), n(2), n(3));
    const QTime time(n(4), n(5), n(6));
    // The pattern checks digits only: 2023-02-29 and a second of 60 both match it and are refused
    // here.
    if (!date.isValid() || !time.isValid()) {
        *why = QStringLiteral("'%1' is no date and time that exists").arg(text);
        return std::nullopt;
    }
    return QDateTime(date, time, UTC_TIME_ZONE).toSecsSinceEpoch();
}
} // namespace

QDateTime utc_qdatetime_from_timestamp(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, UTC_TIME_ZONE);
}

QDateTime utc_qdatetime_from_timestamp(double seconds)
{
    // The cast selects the qint64 overload; a plain double would call this function again without
    // end.
    return utc_qdatetime_from_timestamp(static_cast<qint64>(std::trunc(seconds)));
}

QDateTime utc_qdatetime_from_string(const QString &text)
{
    QString why;
    const std::optional<qint64> s = parse_utc(text, &why);
    return s ? utc_qdatetime_from_timestamp(*s) : QDateTime();
}

QDateTime utc_qdatetime_now_minute()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Rounds down to the full minute, also before 1970: 125 gives 120, and -5 gives -5 + 5 - 60 =
    // -60.
    return utc_qdatetime_from_timestamp(now - now % 60 - (now % 60 < 0 ? 60 : 0));
}

qint64 utc_timestamp_from_string(const QString &text)
{
    QString why;
    const std::optional<qint64> s = parse_utc(text, &why);
    if (!s)
        throw UtcTimeError(why.toStdString());
    return *s;
}

QString format_utc_timestamp(qint64 seconds)
{
    return utc_qdatetime_from_timestamp(seconds).toString(ROTATION_TIME_FORMAT);
}

QString format_utc_timestamp(double seconds)
{
    return format_utc_timestamp(static_cast<qint64>(std::trunc(seconds)));
}
