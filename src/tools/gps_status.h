// The device's GPS receiver state (the value of API2_GPS_CN0) read into what
// the GPS page shows.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

inline constexpr int CN0_CHANNELS = 12;
// The top of a C/N0 bar's range, in dB-Hz.
inline constexpr int CN0_MAX = 60;

// Text of a fix-type code 0..7; none for any other code.
std::optional<QString> fix_type_to_string(int fix_type);

// What one reply changes; a field left empty keeps what the page showed. A reply
// that ends early, or names an unknown fix type, changes only what came before.
struct Cn0Display {
    std::optional<QString> gps_status; // "On" or "Off"
    std::optional<QString> fix_type;   // empty text when off
    std::optional<QString> n_sv;       // empty text when off
    QList<int> levels;                 // channel 0 first; 12 zeros when off
};
Cn0Display parse_cn0(QByteArrayView msg);

// "%02d" of a level.
QString cn0_label_text(int level);
