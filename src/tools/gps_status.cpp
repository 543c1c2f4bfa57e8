/*
 * Reads a reply front to back: the on/off byte, the fix type, n_sv, then the channel levels.
 * parse_cn0 returns at the first byte that is absent or unknown, leaving the later fields unset.
 */
#include "tools/gps_status.h"

std::optional<QString> fix_type_to_string(int fix_type)
{
    static const char *const types[] = {"No Fix",     "1 SV",      "2 SV",      "2D (3 SV)",
                                        "3D (4+ SV)", "Lst Sq 2D", "Lst Sq 3D", "DR"};
    if (fix_type < 0 || fix_type >= int(std::size(types)))
        return std::nullopt;
    return QString::fromLatin1(types[fix_type]);
}

Cn0Display parse_cn0(QByteArrayView msg)
{
    Cn0Display d;
    if (msg.isEmpty())
        return d;
    if (quint8(msg[0]) == 0) {
        d.gps_status = QStringLiteral("Off");
        // A set but empty text clears the page's old value; nullopt would leave it standing.
        d.fix_type = QString();
        d.n_sv = QString();
        d.levels = QList<int>(CN0_CHANNELS, 0);
        return d;
    }
    d.gps_status = QStringLiteral("On");
    if (msg.size() < 2)
        return d;
    d.fix_type = fix_type_to_string(quint8(msg[1]));
    if (!d.fix_type || msg.size() < 3)
        return d;
    d.n_sv = QString::number(quint8(msg[2]));
    // Levels occupy bytes 3 to 14; later bytes are ignored.
    for (qsizetype i = 3; i < msg.size() && i < 3 + CN0_CHANNELS; ++i)
        d.levels << quint8(msg[i]);
    return d;
}

QString cn0_label_text(int level)
{
    return QStringLiteral("%1").arg(level, 2, 10, QLatin1Char('0'));
}
