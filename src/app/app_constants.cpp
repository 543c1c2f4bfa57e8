#include "app_constants.h"

#include "link/app_version.h"

QString app_version()
{
    const QString v = QString::fromLatin1(APP_VERSION).trimmed();
    return v.isEmpty() ? QStringLiteral("unknown") : v;
}

QString about_text(const QString &name, const QString &version)
{
    return QStringLiteral("%1 - Control and Configuration Software for Kelvane Studio's ALERT2 Devices\n\n"
                          "Version %2\n\n"
                          "Copyright Kelvane Studio. All rights reserved.")
        .arg(name, version);
}

const QMap<int, QString> &airlink_error_desc()
{
    static const QMap<int, QString> desc{
        {1, QStringLiteral("Bad AirLink first block; AirLink message was undecodable")},
        {2, QStringLiteral("Uncorrectable symbol errors in contained MANT header; one or more MANT PDUs were not decoded")},
        {3, QStringLiteral("Uncorrectable symbol errors in contained MANT payload; one or more MANT PDUs were not decoded")},
        {4, QStringLiteral("MANT PDU length exceeds AirLink length")},
        {5, QStringLiteral("Not enough data for MANT header")},
        {6, QStringLiteral("Invalid MANT header; one or more MANT PDUs was not decoded")},
    };
    return desc;
}

const QStringList &fix_type_names()
{
    static const QStringList names{QStringLiteral("No Fix"),    QStringLiteral("1 SV"),
                                   QStringLiteral("2 SV"),      QStringLiteral("2D (3 SV)"),
                                   QStringLiteral("3D (4+ SV)"), QStringLiteral("Lst Sq 2D"),
                                   QStringLiteral("Lst Sq 3D"), QStringLiteral("DR")};
    return names;
}
