/*
 * Builds the about text with one two-argument arg call, so a "%2" inside name is not replaced.
 */
#include "tools/about.h"

QString about_text(const QString &name, const QString &version)
{
    return QStringLiteral("%1 - Control and Configuration Software for Kelvane Studio's ALERT2 Devices\n\n"
                          "Version %2\n\n"
                          "Copyright Kelvane Studio. All rights reserved.")
        .arg(name, version);
}
