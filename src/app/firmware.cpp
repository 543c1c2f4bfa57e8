/*
 * Compares dotted version texts and turns a device's version reply into an outcome with ready-made
 * box texts. Two parsers work side by side: version_less_than cuts at the first "-", compares
 * three integers and throws on malformed text, while check_version_reply takes what follows the
 * second "-", compares major and minor as plain strings and reports trouble in its result.
 * firmware_version_of_label bridges the two by reducing a connected label to a text that
 * version_less_than can read. The functions share no state.
 */
#include "firmware.h"

#include <QStringConverter>
#include <QStringList>

namespace {
const QString NONE = QStringLiteral("None");

int version_part(const QStringList &parts, int i, const QString &text)
{
    // "1.5" splits into two parts, so it fails here at i = 2; an empty part, as in "1..3", gets
    // past this test and fails in toInt.
    if (i >= parts.size())
        throw VersionParseError(QStringLiteral("version %1 has fewer than three numbers").arg(text));
    bool ok = false;
    const int v = parts[i].trimmed().toInt(&ok, 10);
    if (!ok)
        throw VersionParseError(QStringLiteral("version part %1 of %2 is no integer").arg(parts[i], text));
    return v;
}
} // namespace

bool version_less_than(const QString &ref_ver, const QString &cmp_ver)
{
    // "1.5.9-rc1" becomes "1.5.9", but "HW-FW-1.5.9" would become "HW" and throw, so a label must
    // go through firmware_version_of_label first.
    const QStringList ref = ref_ver.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    const QStringList cmp = cmp_ver.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        // Parts are parsed pair by pair and the first difference decides: for 1.6.0 against "1.5"
        // the answer is true at i = 1, before the absent third number is asked for.
        const int c = version_part(cmp, i, cmp_ver);
        const int r = version_part(ref, i, ref_ver);
        if (c < r)
            return true;
        if (c > r)
            return false;
    }
    return false;
}

std::optional<QString> firmware_version_of_label(const QString &label)
{
    // value(0) gives an empty string for an empty or blank label, which then leaves by the test
    // for the first dash.
    const QString word = label.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    const int first = word.indexOf(QLatin1Char('-'));
    if (first < 0)
        return std::nullopt;
    const int second = word.indexOf(QLatin1Char('-'), first + 1);
    if (second < 0)
        return std::nullopt;
    return word.mid(second + 1);
}

QString legacy_notice_text(const QByteArray &version)
{
    return QStringLiteral("The attached device is using firmware version %1, which is incompatible with this "
                          "version of Varnolt. Please ensure that you are using the latest Varnolt and that "
                          "your device's firmware is up to date.")
        .arg(QString::fromUtf8(version));
}

VersionCheck check_version_reply(const QByteArray &msg, const QString &app_version)
{
    std::optional<QString> fw_ver;
    std::optional<QString> serial;
    if (const auto text = decode_utf8(msg)) {
        const QStringList fields = text->split(QLatin1Char(','));
        if (fields.size() == 5) {
            fw_ver = fields[3];
            serial = fields[4];
        }
    }

    VersionCheck result;
    // Set before any return, so each outcome carries a label; an unreadable reply gives "None
    // None".
    result.label = fw_ver.value_or(NONE) + QLatin1Char(' ') + serial.value_or(NONE);
    if (app_version == QLatin1String("unknown"))
        return result;

    // How far the device's version had been cut when a step failed.
    std::optional<QString> cut = fw_ver;
    // Captures by reference, so the message shows cut as it stands at the moment of the failure.
    const auto failed = [&] {
        result.outcome = VersionCheck::Outcome::CheckFailed;
        result.title = QStringLiteral("Firmware Version Check Failed");
        result.text = QStringLiteral("Varnolt's attempt to check that firmware versions match failed. Proceed with "
                                     "caution. This version of Varnolt is %1, and the device version is %2. The "
                                     "major and minor version numbers (e.g., 1.3 of 1.3.12) should match.")
                          .arg(app_version, cut.value_or(NONE));
        return result;
    };
    if (!cut)
        return failed();
    if (cut->contains(QLatin1Char(' ')))
        cut = cut->section(QLatin1Char(' '), 0, 0);
    const int first = cut->indexOf(QLatin1Char('-'));
    const int second = first < 0 ? -1 : cut->indexOf(QLatin1Char('-'), first + 1);
    if (second < 0)
        return failed();
    const QStringList dev = cut->mid(second + 1).split(QLatin1Char('.'));
    const QStringList app = app_version.split(QLatin1Char('.'));
    if (dev.size() != 3 || app.size() != 3)
        return failed();
    // Patch is left out: device 1.3.12 and program 1.3.4 are accepted.
    if (dev[0] != app[0] || dev[1] != app[1]) {
        result.outcome = VersionCheck::Outcome::Mismatch;
        result.title = QStringLiteral("Firmware Version Mismatch");
        result.text = QStringLiteral("The attached device is using firmware version %1, which is incompatible "
                                     "with this version of Varnolt (%2). Please ensure that you are using the "
                                     "latest Varnolt and that your device's firmware is up to date. The major "
                                     "and minor version numbers (e.g., 1.3 of 1.3.12) must match.")
                          .arg(*cut, app_version);
    }
    return result;
}
