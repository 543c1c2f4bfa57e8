/*
 * Collects the type, address, key and effective time of one encryption key and hands them back as
 * a KeyDialogResult. The static add_key and update_key build the dialog, run it and read the
 * widgets through result_of. Every change of address, type or key text runs check_input, which
 * enables Ok only for acceptable input; the Random and Passphrase buttons just fill the key field
 * and so take the same path. The effective-time widgets exist in edit mode only and stay null
 * otherwise.
 */
#include "keys/widgets/key_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>

#include "keys/key_text.h"
#include "keys/utc_time.h"
#include "keys/widgets/utc_edit.h"
#include "kit/prompts.h"

namespace {
// Works on a copy of the text, because validate takes a reference it may change. A field without a
// validator counts as not acceptable.
bool acceptable(QLineEdit *e)
{
    QString text = e->text();
    int pos = 0;
    return e->validator() && e->validator()->validate(text, pos) == QValidator::Acceptable;
}

// A field's caption is its buddy: screen readers name the field by it.
QLabel *caption_of(QLabel *label, QWidget *field)
{
    label->setBuddy(field);
    return label;
}
} // namespace

EncryptionKeyDialog::EncryptionKeyDialog(QWidget *parent, Prompts &prompts, bool is_edit, const QString &addr,
                                         const QString &pending_ts)
    : QDialog(parent), window_(parent), prompts_(prompts), is_edit_(is_edit)
{
    setWindowTitle(is_edit ? QStringLiteral("Update Encryption Key") : QStringLiteral("Add Encryption Key"));
    auto *form = new QFormLayout(this);

    cmb_addr = new QComboBox(this);
    cmb_addr->addItems({QStringLiteral("General Purpose"), QStringLiteral("Source Address")});
    connect(cmb_addr, &QComboBox::currentIndexChanged, this, &EncryptionKeyDialog::addr_type_changed);
    form->addRow(caption_of(new QLabel(QStringLiteral("Encryption Key Type"), this), cmb_addr), cmb_addr);

    lbl_addr = new QLabel(QStringLiteral("Address"), this);
    le_addr = new QLineEdit(this);
    le_addr->setValidator(new QIntValidator(1, 65535, le_addr));
    form->addRow(caption_of(lbl_addr, le_addr), le_addr);
    // Index 0, General Purpose, is selected at the start without a signal, so the address row has
    // to be hidden by hand.
    lbl_addr->hide();
    le_addr->hide();

    if (is_edit) {
        cmb_addr->setEnabled(false);
        le_addr->setEnabled(false);
        le_addr->setText(addr);
        // Disabling the box stops the user but not this call. For an address other than "0" the
        // index changes to 1, and the signal connected above shows the address row; for "0" the
        // index stays 0 and the row stays hidden.
        cmb_addr->setCurrentIndex(addr == QLatin1String("0") ? 0 : 1);

        cmb_effective = new QComboBox(this);
        cmb_effective->addItems({QStringLiteral("Immediately"), QStringLiteral("At specified time")});
        form->addRow(caption_of(new QLabel(QStringLiteral("Update key"), this), cmb_effective), cmb_effective);
        lbl_effective = new QLabel(QStringLiteral("Effective Date"), this);
        datetime = new QDateTimeEdit(this);
        // Done before the range and the value are set, so that these are taken in the editor's UTC
        // setting and not in local time.
        set_datetime_edit_utc(datetime);
        datetime->setCalendarPopup(true);
        datetime->setDisplayFormat(ROTATION_TIME_FORMAT);
        // What the request's 32-bit rotation time carries.
        datetime->setDateTimeRange(utc_qdatetime_from_timestamp(ROTATION_TIME_MIN),
                                   utc_qdatetime_from_timestamp(ROTATION_TIME_MAX));
        form->addRow(caption_of(lbl_effective, datetime), datetime);
        connect(cmb_effective, &QComboBox::currentIndexChanged, this, &EncryptionKeyDialog::effective_type_changed);

        // A missing pending time and one that does not read are treated alike: the dialog starts
        // with "Immediately".
        const QDateTime when = pending_ts.isEmpty() ? QDateTime() : utc_qdatetime_from_string(pending_ts);
        if (when.isValid()) {
            cmb_effective->setCurrentIndex(1);
            datetime->setDateTime(when);
        } else {
            cmb_effective->setCurrentIndex(0);
            // The index is already 0, so setCurrentIndex emits nothing and effective_type_changed
            // does not run; the two widgets are hidden here instead.
            lbl_effective->hide();
            datetime->hide();
            // Gives the hidden editor a useful starting point for a user who then chooses "At
            // specified time".
            datetime->setDateTime(utc_qdatetime_now_minute());
        }
    }

    auto *row = new QHBoxLayout();
    key = new QLineEdit(this);
    // Sixteen pairs of hexadecimal digits, with a colon allowed but not required after each: 32
    // digits in a row pass, and so does a colon after the last pair. result_of brings these forms
    // to one spelling.
    key->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("([0-9a-fA-F]{2}:?){16}")), key));
    // Room for 18 pairs where a key has 16, which leaves a margin for the field's frame.
    key->setMinimumWidth(QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("XX:").repeated(18)));
    auto *random = new QPushButton(QStringLiteral("Random"), this);
    auto *pw = new QPushButton(QStringLiteral("Passphrase..."), this);
    connect(random, &QPushButton::clicked, this, &EncryptionKeyDialog::on_generate);
    connect(pw, &QPushButton::clicked, this, &EncryptionKeyDialog::on_pw);
    row->addWidget(key);
    row->addWidget(random);
    row->addWidget(pw);
    form->addRow(caption_of(new QLabel(QStringLiteral("Encryption Key"), this), key), row);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &EncryptionKeyDialog::on_ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Sets the first state of Ok, as no signal has reached check_input yet. The key field is empty
    // at this point, so Ok starts disabled in both modes.
    check_input();
    connect(le_addr, &QLineEdit::textChanged, this, &EncryptionKeyDialog::check_input);
    connect(key, &QLineEdit::textChanged, this, &EncryptionKeyDialog::check_input);
    connect(cmb_addr, &QComboBox::currentIndexChanged, this, &EncryptionKeyDialog::check_input);
}

void EncryptionKeyDialog::addr_type_changed(int index)
{
    lbl_addr->setVisible(index == 1);
    le_addr->setVisible(index == 1);
}

void EncryptionKeyDialog::effective_type_changed(int index)
{
    lbl_effective->setVisible(index == 1);
    datetime->setVisible(index == 1);
}

// The address counts only when "Source Address" is selected; text left in the hidden field does
// not block a general purpose key.
void EncryptionKeyDialog::check_input()
{
    const bool ok = (cmb_addr->currentIndex() == 0 || acceptable(le_addr)) && acceptable(key);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void EncryptionKeyDialog::on_generate()
{
    // The buffer starts uninitialized and is filled in 32-bit words, so KEY_BYTES must be a
    // multiple of 4, or the last bytes would stay unset.
    QByteArray bytes(KEY_BYTES, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), KEY_BYTES / 4);
    key->setText(format_key(bytes));
}

void EncryptionKeyDialog::on_pw()
{
    const std::optional<QString> phrase = prompts_.get_text(window_, QStringLiteral("Pass Phrase"),
                                                            QStringLiteral("Enter Key Passphrase"),
                                                            QLineEdit::Password, QString());
    if (!phrase || phrase->isEmpty())
        return;
    // SHA-256 gives 32 bytes, of which the first KEY_BYTES become the key. Only the phrase's UTF-8
    // bytes go in, so the same phrase gives the same key each time.
    const QByteArray digest = QCryptographicHash::hash(phrase->toUtf8(), QCryptographicHash::Sha256);
    key->setText(format_key(digest.left(KEY_BYTES)));
}

std::optional<quint32> EncryptionKeyDialog::address() const
{
    if (cmb_addr->currentIndex() != 1)
        return 0;
    bool ok = false;
    // Uses the validator's own locale, so that text it accepts is read the same way: "1,234" is
    // 1234 where the comma separates groups. A plain QString::toInt would fail on it.
    const int n = le_addr->validator()->locale().toInt(le_addr->text(), &ok);
    if (!ok || n < 1 || n > 65535)
        return std::nullopt;
    return quint32(n);
}

void EncryptionKeyDialog::on_ok()
{
    // Tests whether there is an address, not whether it is nonzero: the general purpose key's 0 is
    // accepted too.
    if (address())
        accept();
}

KeyDialogResult EncryptionKeyDialog::result_of(bool accepted) const
{
    KeyDialogResult r;
    r.accepted = accepted;
    // Ok is refused for an address that does not read; a cancelled add keeps 0.
    r.addr = address().value_or(0);
    r.key = normalize_key_text(key->text());
    // is_edit_ must be tested first, since cmb_effective is null in add mode. Without a chosen
    // time, effective keeps its 0, meaning at once.
    if (is_edit_ && cmb_effective->currentIndex() == 1)
        r.effective = datetime->dateTime().toSecsSinceEpoch();
    return r;
}

KeyDialogResult EncryptionKeyDialog::add_key(QWidget *parent, Prompts &prompts)
{
    EncryptionKeyDialog d(parent, prompts);
    const bool accepted = d.exec() == QDialog::Accepted;
    return d.result_of(accepted);
}

KeyDialogResult EncryptionKeyDialog::update_key(QWidget *parent, Prompts &prompts, const QString &addr,
                                                const QString &pending_ts)
{
    EncryptionKeyDialog d(parent, prompts, true, addr, pending_ts);
    // Returns a blank result on cancel, unlike add_key, which hands back the fields with accepted
    // false.
    if (d.exec() != QDialog::Accepted)
        return KeyDialogResult{};
    return d.result_of(true);
}
