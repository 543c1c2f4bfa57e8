/*
 * Maps status values to table rows, and formats, checks and encodes the registration code.
 * format_input accepts unfinished input, while is_provisioning_code passes only a full code;
 * provisioning_value checks nothing itself and keeps the dashes.
 */
#include "tools/provisioning.h"

#include <QRegularExpression>

OvStatusRow ov_status_row(int status)
{
    switch (status) {
    case 0:
        return {QStringLiteral("Configured / Disconnected"), QStringLiteral("fa5s.exclamation"), 192, 0, 48, false, true};
    case 1:
        return {QStringLiteral("Connected"), QStringLiteral("fa5s.cloud-upload-alt"), 0, 192, 48, false, true};
    case 254:
        return {QStringLiteral("Pending... (please wait)"), QStringLiteral("fa5s.question"), 48, 48, 48, false, true};
    case 255:
        return {QStringLiteral("Disabled"), QStringLiteral("fa5s.times"), 48, 48, 48, true, false};
    default:
        return {QStringLiteral("Unknown"), QStringLiteral("fa5s.question"), 48, 48, 48, false, false};
    }
}

QString format_input(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9]"));
    // Dashes are removed here and put back below, so formatting text that is already formatted
    // changes nothing.
    const QString clean = text.toUpper().remove(other);
    QString shown = clean.left(3);
    // A dash follows as soon as its group is full: ABC gives ABC-, ABCD gives ABC-D and ABCDE
    // gives ABC-DE-.
    if (clean.size() >= 3)
        shown += QLatin1Char('-');
    if (clean.size() > 3)
        shown += clean.mid(3, 2);
    if (clean.size() >= 5)
        shown += QLatin1Char('-');
    if (clean.size() > 5)
        shown += clean.mid(5, 3);
    return shown;
}

bool is_provisioning_code(const QString &text)
{
    static const QRegularExpression code(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9]{3}-[A-Z0-9]{2}-[A-Z0-9]{3}")));
    return code.match(text).hasMatch();
}

QByteArray provisioning_value(const QString &code)
{
    return code.toLatin1();
}
