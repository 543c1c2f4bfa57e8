// Texts of the device's clock and status values as the Transmit and GPS pages
// show them. Each reader of a value returns none for a value too short for it.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// "Synchronized (0)": the clock status code's name and the code.
QString clock_status_text(int code);
// "Decoder, GPS (0x05)": the names of the set warning and error bits and the bits.
QString status_errors_text(int bits);

struct DeviceTimeTexts {
    QString local; // "%Y-%m-%d %H:%M:%S.mmm" in the PC's time zone
    QString utc;
};
// The first six bytes: milliseconds since the epoch, big-endian.
std::optional<DeviceTimeTexts> device_time_texts(QByteArrayView msg);
// The first byte is the clock status code.
std::optional<QString> clock_status_reply_text(QByteArrayView msg);
// The first byte is the leap seconds; "Unknown" for 0.
std::optional<QString> leap_seconds_text(QByteArrayView msg);
