#include "app_constants.h"

#include "link/app_version.h"

QString app_version()
{
    const QString v = QString::fromLatin1(APP_VERSION).trimmed();
    return v.isEmpty() ? QStringLiteral("unknown") : v;
}

const QStringList &fix_type_to_string_types()
{
    static const QStringList names{QStringLiteral("No Fix"),    QStringLiteral("1 SV"),
                                   QStringLiteral("2 SV"),      QStringLiteral("2D (3 SV)"),
                                   QStringLiteral("3D (4+ SV)"), QStringLiteral("Lst Sq 2D"),
                                   QStringLiteral("Lst Sq 3D"), QStringLiteral("DR")};
    return names;
}
