// Program-wide constants of the shell and of the subsystems it hands them to.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>

// The program version text, or "unknown" when the build carries none.
QString app_version();

// The key table's columns and rotation-time formats are the key manager's
// (keys/key_table.h, keys/utc_time.h).

// Glyph colours: buttons and tool-bar actions, and the checked page action.
inline const QColor icon_gray(44, 62, 80);
inline const QColor icon_blue(0, 125, 255);
