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

const QStringList &fix_type_to_string_types()
{
    static const QStringList names{QStringLiteral("No Fix"),    QStringLiteral("1 SV"),
                                   QStringLiteral("2 SV"),      QStringLiteral("2D (3 SV)"),
                                   QStringLiteral("3D (4+ SV)"), QStringLiteral("Lst Sq 2D"),
                                   QStringLiteral("Lst Sq 3D"), QStringLiteral("DR")};
    return names;
}
