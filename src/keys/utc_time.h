// Key rotation times are UTC in every form they take: epoch seconds on the wire,
// "%Y-%m-%d %H:%M:%S" text in the key table and in configuration files, and a
// date-time in the key entry dialog. These conversions never consult the
// computer's local time zone.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <stdexcept>

// Display format of the key entry dialog's date-time editor (Qt format syntax).
inline const QString ROTATION_TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The text form in table cells and save strings (strftime syntax).
inline const QString ROTATION_TIME_STRPTIME = QStringLiteral("%Y-%m-%d %H:%M:%S");
inline const QTimeZone UTC_TIME_ZONE = QTimeZone::utc();

// What the device's 32-bit rotation-time field holds.
inline constexpr qint64 ROTATION_TIME_MIN = 0;
inline constexpr qint64 ROTATION_TIME_MAX = 4294967295LL;

// A text that does not name a UTC time in ROTATION_TIME_STRPTIME form.
class UtcTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QDateTime utc_qdatetime_from_timestamp(qint64 seconds);
// A fraction of a second is dropped (toward zero).
QDateTime utc_qdatetime_from_timestamp(double seconds);
// An invalid QDateTime when the text does not read.
QDateTime utc_qdatetime_from_string(const QString &text);
QDateTime utc_qdatetime_now_minute();
// Throws UtcTimeError describing the mismatch.
qint64 utc_timestamp_from_string(const QString &text);
QString format_utc_timestamp(qint64 seconds);
QString format_utc_timestamp(double seconds);
