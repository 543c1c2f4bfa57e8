// Program-wide constants of the shell and of the subsystems it hands them to.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

// The program version text, or "unknown" when the build carries none.
QString app_version();

inline const QString ROTATION_TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
inline const QString ROTATION_TIME_STRPTIME = QStringLiteral("%Y-%m-%d %H:%M:%S");

// Columns of the encryption-key table.
inline constexpr int EKM_KT = 0;
inline constexpr int EKM_ADDR = 1;
inline constexpr int EKM_EMID = 2;
inline constexpr int EKM_AK = 3;
inline constexpr int EKM_TS = 4;
inline constexpr int EKM_PK = 5;

// Glyph colours: buttons and tool-bar actions, and the checked page action.
inline const QColor icon_gray(44, 62, 80);
inline const QColor icon_blue(0, 125, 255);

// GPS fix-type names by number (0 to 7), the list behind the fix-type text.
const QStringList &fix_type_to_string_types();
