// Modal dialog in which one address list is edited as text ("1-5, 7, 10 - 20").
// Ok is enabled only while the text is a well-formed list of addresses the
// tables hold (the device's 0 and 65535 included); for others it says why.
#pragma once

#include <QDialog>
#include <QRegularExpression>
#include <utility>

#include "config/addr_ranges.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class AddrListDialog : public QDialog {
    Q_OBJECT
public:
    // The addresses a list text may name; the caller parses the accepted text with
    // canonicalize_ranges and these limits.
    static constexpr AddressLimits ADDRESS_LIMITS = WIRE_ADDRESS_LIMITS;

    AddrListDialog(QWidget *parent, const QString &title, const QString &lbl_text, const QString &text);

    // Runs the dialog modally; returns the final text (also after Cancel) and
    // whether it ended with Ok.
    static std::pair<QString, bool> getText(QWidget *parent, const QString &title, const QString &lbl_text,
                                            const QString &text);

    // Items of one number or two joined by "-", separated by commas, white space
    // anywhere; the empty text matches. Matched from the start to the end.
    static const QRegularExpression &_range_string_re();
    // Whether text passes the dialog's check; reason gets the message for a
    // well-formed text that names addresses out of range, else stays empty.
    static bool is_acceptable_text(const QString &text, QString *reason = nullptr);

    QLabel *label;
    QPlainTextEdit *text_edit;

private:
    void check_text(QPushButton *ok);

    QLabel *error_label;
};
