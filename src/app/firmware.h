// Firmware version texts: the comparison behind feature gating, and the check of a
// device's version reply against this program's version. No widgets here.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

#include "link/tlv.h"

// A version text that cannot be compared (a part that is no integer, or fewer
// than three numbers).
class VersionParseError : public std::runtime_error {
public:
    explicit VersionParseError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// True when cmp_ver is older than ref_ver. Each text is cut at its first "-";
// major, minor and patch are compared as numbers (1.5.10 is newer than 1.5.9);
// further parts are ignored. Throws VersionParseError.
bool version_less_than(const QString &ref_ver, const QString &cmp_ver);

// The version part of the connected label ("HW-FW-1.5.9 SERIAL" gives "1.5.9");
// none when the first word has fewer than three "-" fields.
std::optional<QString> firmware_version_of_label(const QString &label);

// What the window does with a version reply.
struct VersionCheck {
    enum class Outcome {
        Accept,      // connected, no box
        CheckFailed, // warning box, then connected
        Mismatch,    // disconnected, then warning box
    };
    Outcome outcome = Outcome::Accept;
    QString title; // box title and text; empty for Accept
    QString text;
    QString label; // the connected label: firmware version text, a blank, serial
};

// Checks a version reply (five comma-separated UTF-8 fields, the fourth the
// firmware version, the fifth the serial number) against app_version ("unknown":
// no check). A reply that is not valid UTF-8 counts as one without five fields.
VersionCheck check_version_reply(const QByteArray &msg, const QString &app_version);

// Text of the box shown for the notice of firmware too old to speak this link.
QString legacy_notice_text(const QByteArray &version);
