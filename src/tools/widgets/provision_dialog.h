// Asks for the provisioning code; the field keeps it in the form XXX-XX-XXX as it
// is typed, and Ok is enabled only for a whole code.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;
class QPushButton;

class ProvisioningDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProvisioningDialog(QWidget *parent = nullptr);

    // The slot of the field's textChanged.
    void format_input(const QString &text);
    QString get_code() const;

    QLineEdit *input_field;
    QDialogButtonBox *buttons;
    QPushButton *ok_button;
};
