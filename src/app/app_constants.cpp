/*
 * Turns the build's version macro into trimmed, never empty display text.
 */
#include "app_constants.h"

#include "link/app_version.h"

QString app_version()
{
    const QString v = QString::fromLatin1(APP_VERSION).trimmed();
    return v.isEmpty() ? QStringLiteral("unknown") : v;
}
