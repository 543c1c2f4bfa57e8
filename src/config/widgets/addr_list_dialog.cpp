/*
 * A modal dialog for editing a list of numbers and ranges as text. getText builds it, runs it and
 * returns the text with the user's decision. Every edit goes through check_text, which asks
 * is_acceptable_text whether Ok may be pressed and shows the reason when there is one.
 */
#include "config/widgets/addr_list_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QRegularExpression &AddrListDialog::_range_string_re()
{
    static const QRegularExpression re(
        QStringLiteral("(\\s*\\d+\\s*(-\\s*\\d+\\s*)?(,\\s*\\d+\\s*(-\\s*\\d+\\s*)?)*)?$"));
    return re;
}

bool AddrListDialog::is_acceptable_text(const QString &text, QString *reason)
{
    if (reason)
        reason->clear();
    // The pattern checks form only: "1, 5-8" fits, "1-2-3" does not. It has to be anchored at the
    // start because its whole list part is optional, so an unanchored search would find an empty
    // match at the end of any text.
    if (!_range_string_re()
             .match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
             .hasMatch())
        return false;
    // Called only for its exception; the converted result is dropped. A text that fails the
    // pattern returns earlier with an empty reason.
    try {
        canonicalize_ranges(text, ADDRESS_LIMITS);
    } catch (const RangeError &e) {
        if (reason)
            *reason = e.text();
        return false;
    }
    return true;
}

AddrListDialog::AddrListDialog(QWidget *parent, const QString &title, const QString &lbl_text, const QString &text)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    label = new QLabel(lbl_text, this);
    layout->addWidget(label);
    text_edit = new QPlainTextEdit(this);
    label->setBuddy(text_edit);
    text_edit->setPlainText(text);
    text_edit->moveCursor(QTextCursor::End);
    layout->addWidget(text_edit);
    error_label = new QLabel(this);
    error_label->setWordWrap(true);
    error_label->hide();
    layout->addWidget(error_label);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    // Connected after the initial text is in, so Ok starts enabled.
    connect(text_edit, &QPlainTextEdit::textChanged, this, [this, ok] { check_text(ok); });
}

void AddrListDialog::check_text(QPushButton *ok)
{
    QString reason;
    // Must run before the label is updated, since this call fills reason. With an empty reason Ok
    // may be disabled while the label stays hidden.
    ok->setEnabled(is_acceptable_text(text_edit->toPlainText(), &reason));
    error_label->setText(reason);
    error_label->setVisible(!reason.isEmpty());
}

std::pair<QString, bool> AddrListDialog::getText(QWidget *parent, const QString &title, const QString &lbl_text,
                                                 const QString &text)
{
    AddrListDialog dialog(parent, title, lbl_text, text);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The text is returned as typed, after Cancel too, so callers must test the flag before using
    // it.
    return {dialog.text_edit->toPlainText(), accepted};
}
