// Registration with the Overvane service: the status table and the provisioning
// code as the user types it.
#pragma once

#include <QByteArray>
#include <QString>

// What one status value shows on the Overvane tab.
struct OvStatusRow {
    QString text;
    QString glyph;        // Font Awesome 5 Solid glyph name
    int red, green, blue; // its colour
    bool provision;       // registration button enabled
    bool unprovision;     // removal button enabled
};
OvStatusRow ov_status_row(int status);

// The field's text rebuilt as XXX-XX-XXX from its letters and digits, upper-cased;
// characters after the eighth letter or digit are dropped.
QString format_input(const QString &text);
// True for a whole code: three, two and three upper-case letters or digits.
bool is_provisioning_code(const QString &text);
// The code as the device receives it.
QByteArray provisioning_value(const QString &code);
