/*
 * Chooses how to read a reply by its type: a status byte goes through device_info_status_text, the
 * other values are decoded as characters. Empty values are answered before that, so msg[0] exists
 * where it is read.
 */
#include "tools/device_info.h"

#include "link/tlv.h"

const std::vector<int> &device_info_types()
{
    static const std::vector<int> types{API2_CURRENT_IP, API2_MAC_ADDRESS, API2_OVERVANE_STATUS};
    return types;
}

QString device_info_status_text(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("Configured / Disconnected");
    case 1:
        return QStringLiteral("Connected");
    case 254:
        return QStringLiteral("Pending...");
    case 255:
        return QStringLiteral("Disabled");
    default:
        return QStringLiteral("Unknown");
    }
}

QString device_info_text(int type, const QByteArray &msg)
{
    if (msg.isEmpty())
        return UNAVAILABLE_TEXT;
    if (type == API2_OVERVANE_STATUS)
        return device_info_status_text(quint8(msg[0]));
    if (type == API2_MAC_ADDRESS) {
        QString text;
        text.reserve(msg.size());
        // Converted byte by byte, so each undecodable byte gives exactly one replacement character
        // and the text keeps the reply's length.
        for (char c : msg)
            text += quint8(c) > 127 ? QChar(QChar::ReplacementCharacter) : QChar(quint8(c));
        return text;
    }
    const QString text = QString::fromUtf8(msg);
    return text.isEmpty() ? UNAVAILABLE_TEXT : text;
}
