/*
 * Converts encryption keys between raw bytes and colon-separated hexadecimal text, without
 * checking the length of a key.
 */
#include "keys/key_text.h"

#include <QStringList>

QString format_key(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

std::optional<QByteArray> key_bytes_from_text(const QString &text)
{
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hexadecimal, so they have to be refused
    // before it runs.
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QString normalize_key_text(const QString &text)
{
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    hex = hex.toUpper();
    QStringList pairs;
    // An odd last digit stays alone: "a:bc" gives "AB:C".
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(hex.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}
