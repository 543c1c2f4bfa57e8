// The modal dialog in which the user enters one encryption key: in add mode the
// key type (general purpose or one source address) and the key, which takes
// effect at once; in edit mode a new key for a fixed address, at once or at a
// UTC date and time. The key is typed as hexadecimal, drawn at random or
// derived from a pass phrase. The dialog sends nothing and changes no table.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class Prompts;
class QComboBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

struct KeyDialogResult {
    bool accepted = false;
    quint32 addr = 0;   // 0: the general purpose key
    QString key;        // 16 upper-case hexadecimal pairs joined by ":"
    qint64 effective = 0; // edit mode: 0 at once, else epoch seconds (UTC)
};

class EncryptionKeyDialog : public QDialog {
    Q_OBJECT
public:
    // window: the main window, parent of the pass phrase question.
    EncryptionKeyDialog(QWidget *parent, Prompts &prompts, bool is_edit = false, const QString &addr = QString(),
                        const QString &pending_ts = QString());

    // Runs the dialog in add mode; the result holds the fields also when cancelled.
    static KeyDialogResult add_key(QWidget *parent, Prompts &prompts);
    // Runs it in edit mode for the row's address text and pending time text
    // (empty: none); an empty result when cancelled.
    static KeyDialogResult update_key(QWidget *parent, Prompts &prompts, const QString &addr,
                                      const QString &pending_ts);

    // The result from the widgets as they stand.
    KeyDialogResult result_of(bool accepted) const;

    QComboBox *cmb_addr = nullptr;
    QLabel *lbl_addr = nullptr;
    QLineEdit *le_addr = nullptr;
    QComboBox *cmb_effective = nullptr;
    QLabel *lbl_effective = nullptr;
    QDateTimeEdit *datetime = nullptr;
    QLineEdit *key = nullptr;
    QDialogButtonBox *buttons = nullptr;

    void addr_type_changed(int index);
    void effective_type_changed(int index);
    void check_input();
    void on_generate();
    void on_pw();
    // The address as the validator reads it (its locale's digits and group
    // separators); 0 for the general purpose key; none when it does not read.
    std::optional<quint32> address() const;
    // Ok: accepts only an address that reads.
    void on_ok();

private:
    QWidget *window_;
    Prompts &prompts_;
    bool is_edit_;
};
