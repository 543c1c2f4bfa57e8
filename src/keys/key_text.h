// The text form of an encryption key: 16 bytes as upper-case hexadecimal pairs
// joined by ":" (47 characters), or the mask for a key the device holds but
// never reports.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

inline const QString KEY_MASK = QStringLiteral("******");
inline constexpr int KEY_BYTES = 16;

// 16 bytes -> "00:11:...:FF".
QString format_key(const QByteArray &bytes);
// Every ":" removed, the rest read as hexadecimal pairs of either case, any
// number of them; none when a digit is not hexadecimal or one is left over.
std::optional<QByteArray> key_bytes_from_text(const QString &text);
// The text with every ":" removed, in upper case, cut into pairs from the start
// and joined by ":" (the dialog's result form).
QString normalize_key_text(const QString &text);
