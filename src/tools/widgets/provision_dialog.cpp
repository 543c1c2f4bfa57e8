/*
 * Reformats the provisioning code on each edit and lets Ok follow the result. A change of the
 * field's text goes to the format_input slot, which writes the formatted text back, moves the
 * cursor to its end and checks the code. get_code reads the field, also after the dialog has
 * closed.
 */
#include "tools/widgets/provision_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "tools/provisioning.h"

ProvisioningDialog::ProvisioningDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Enter Provisioning Code"));
    input_field = new QLineEdit(this);
    input_field->setPlaceholderText(QStringLiteral("e.g., ABC-12-XYZ"));
    input_field->setMaxLength(11);
    input_field->setFixedHeight(45);
    input_field->setStyleSheet(QStringLiteral("font-size: 24px; padding: 4px 16px;"));
    connect(input_field, &QLineEdit::textChanged, this, &ProvisioningDialog::format_input);

    auto *label = new QLabel(QStringLiteral("Enter your provisioning code:"), this);
    label->setBuddy(input_field);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    // The empty field has emitted no textChanged yet, so Ok has to start disabled here.
    ok_button->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(input_field);
    layout->addWidget(buttons);
}

void ProvisioningDialog::format_input(const QString &text)
{
    // The leading :: picks the free function; without it the name would mean this method.
    const QString shown = ::format_input(text);
    {
        // setText would emit textChanged and enter this slot again; the block ends with this
        // scope.
        const QSignalBlocker block(input_field);
        input_field->setText(shown);
    }
    input_field->setCursorPosition(int(shown.size()));
    ok_button->setEnabled(is_provisioning_code(shown));
}

QString ProvisioningDialog::get_code() const
{
    return input_field->text().toUpper();
}
