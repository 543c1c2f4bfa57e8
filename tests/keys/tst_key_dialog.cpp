// The key entry dialog: its input check, its result, edit mode's start, and the
// two ways of making a key.
#include <QtTest>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "keys/utc_time.h"
#include "keys/widgets/key_dialog.h"
#include "support/scripted_prompts.h"

// The tests set the dialog's widgets directly and look at two outcomes: whether Ok is enabled, and
// what result_of returns as key, address and effective time. Most never show the dialog. Those
// that go through add_key or update_key enter a modal loop, so they queue their actions with a
// zero timer beforehand. Pass phrases come from the scripted prompts, which must be given one
// answer per click.
class TstKeyDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void input_check_data();
    void input_check();
    void add_result_when_cancelled();
    void edit_mode_data();
    void edit_mode();
    void immediately_then_at_a_time();
    void passphrase_data();
    void passphrase();
    void random();
    void address_with_group_separator();
    void unreadable_address_keeps_the_dialog_open();
    void time_bounded_to_the_device();
};

namespace {
// Sixteen bytes in the form the results use: upper-case pairs joined by colons, whatever form was
// typed.
const QString K1 = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

bool ok_enabled(const EncryptionKeyDialog &d)
{
    return d.buttons->button(QDialogButtonBox::Ok)->isEnabled();
}
} // namespace

void TstKeyDialog::input_check_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result_key"); // when ok
    QTest::addColumn<int>("result_addr");
    const QString lower = "00112233445566778899aabbccddeeff";
    // Digits without separators are accepted, and the result has them in upper case with colons.
    QTest::newRow("32 digits in lower case") << 0 << "" << lower << true << K1 << 0;
    // A colon left after the sixteenth pair is allowed and does not reach the result.
    QTest::newRow("colon after the last pair") << 0 << "" << K1 + ":" << true << K1 << 0;
    // Fifteen pairs and the fourteen colons between them take 44 characters.
    QTest::newRow("15 pairs") << 0 << "" << K1.left(44) << false << "" << 0;
    QTest::newRow("17 pairs") << 0 << "" << K1 + ":00" << false << "" << 0;
    QTest::newRow("one digit short") << 0 << "" << lower.left(31) << false << "" << 0;
    // With type 0 the address field is hidden, so whatever it holds must neither block Ok nor
    // reach the result, where the address is 0.
    QTest::newRow("address field plays no part for general purpose") << 0 << "x" << K1 << true << K1 << 0;
    QTest::newRow("source address") << 1 << "65535" << K1 << true << K1 << 65535;
    QTest::newRow("empty address") << 1 << "" << K1 << false << "" << 0;
    // With type 1 the address runs from 1 to 65535. 0 is refused because it stands for the general
    // purpose key, which has its own type.
    QTest::newRow("address 0") << 1 << "0" << K1 << false << "" << 0;
    QTest::newRow("address 65536") << 1 << "65536" << K1 << false << "" << 0;
}

void TstKeyDialog::input_check()
{
    QFETCH(int, type);
    QFETCH(QString, addr);
    QFETCH(QString, key);
    QFETCH(bool, ok);
    QFETCH(QString, result_key);
    QFETCH(int, result_addr);
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts);
    QCOMPARE(d.windowTitle(), QString("Add Encryption Key"));
    QVERIFY(!ok_enabled(d));
    d.cmb_addr->setCurrentIndex(type);
    // Asks isHidden rather than isVisible: the dialog is never shown here, so isVisible would be
    // false for every widget.
    QCOMPARE(d.le_addr->isHidden(), type == 0);
    QCOMPARE(d.lbl_addr->isHidden(), type == 0);
    d.le_addr->setText(addr);
    d.key->setText(key);
    QCOMPARE(ok_enabled(d), ok);
    if (ok) {
        const KeyDialogResult r = d.result_of(true);
        QCOMPARE(r.key, result_key);
        QCOMPARE(r.addr, quint32(result_addr));
        // A new key's effective time starts at 0, which is what the choice of taking effect
        // immediately yields.
        QCOMPARE(r.effective, qint64(0));
    }
}

void TstKeyDialog::add_result_when_cancelled()
{
    ScriptedPrompts prompts;
    // add_key blocks in its modal loop, so the typing and the Cancel click are queued first and
    // run inside it.
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<EncryptionKeyDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        d->cmb_addr->setCurrentIndex(1);
        d->le_addr->setText("12");
        d->key->setText(K1.toLower());
        d->buttons->button(QDialogButtonBox::Cancel)->click();
    });
    const KeyDialogResult r = EncryptionKeyDialog::add_key(nullptr, prompts);
    // A cancelled dialog still returns what was entered, with the key already in its normal form.
    // Callers have to look at accepted before using the rest.
    QVERIFY(!r.accepted);
    QCOMPARE(r.addr, quint32(12));
    QCOMPARE(r.key, K1);
}

void TstKeyDialog::edit_mode_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("pending_ts");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("effective_index");
    QTest::addColumn<qint64>("effective"); // after Ok with a new key
    // The type follows from the address: "0" selects the general purpose key, other addresses
    // select type 1.
    QTest::newRow("general purpose key") << "0" << "" << 0 << 0 << qint64(0);
    // 4294967295 is the largest unsigned 32-bit number of seconds, so this row also shows that the
    // time passes through without becoming negative.
    QTest::newRow("pending time") << "5" << "2106-02-07 06:28:15" << 1 << 1 << qint64(4294967295LL);
    // 30 February does not exist, so the text does not read. The dialog then opens with the
    // immediate choice and the result is 0.
    QTest::newRow("pending time that does not read") << "5" << "2023-02-30 00:00:00" << 1 << 0 << qint64(0);
}

void TstKeyDialog::edit_mode()
{
    QFETCH(QString, addr);
    QFETCH(QString, pending_ts);
    QFETCH(int, type);
    QFETCH(int, effective_index);
    QFETCH(qint64, effective);
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts, true, addr, pending_ts);
    QCOMPARE(d.windowTitle(), QString("Update Encryption Key"));
    QCOMPARE(d.cmb_addr->currentIndex(), type);
    // An update is for one existing key, so its type and address are fixed.
    QVERIFY(!d.cmb_addr->isEnabled() && !d.le_addr->isEnabled());
    QCOMPARE(d.le_addr->isHidden(), type == 0);
    QCOMPARE(d.cmb_effective->currentIndex(), effective_index);
    QCOMPARE(d.datetime->isHidden(), effective_index == 0);
    QCOMPARE(d.lbl_effective->isHidden(), effective_index == 0);
    QCOMPARE(d.datetime->displayFormat(), QString("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(d.key->text().isEmpty()); // the current key is never shown
    d.key->setText(K1);
    QVERIFY(ok_enabled(d));
    const KeyDialogResult r = d.result_of(true);
    QCOMPARE(r.addr, quint32(addr.toUInt()));
    QCOMPARE(r.effective, effective);

    // Closing the window counts as cancelling. Nothing was typed in this second dialog, so the
    // returned key is empty.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    const KeyDialogResult cancelled = EncryptionKeyDialog::update_key(nullptr, prompts, addr, pending_ts);
    QVERIFY(!cancelled.accepted);
    QVERIFY(cancelled.key.isEmpty());
}

void TstKeyDialog::immediately_then_at_a_time()
{
    ScriptedPrompts prompts;
    // The current minute is taken before and after the dialog is built, and either is accepted: if
    // the dialog is built just as 10:59 turns to 11:00, the two differ and both are right.
    const QDateTime before = utc_qdatetime_now_minute();
    EncryptionKeyDialog d(nullptr, prompts, true, "5", "");
    const QDateTime after = utc_qdatetime_now_minute();
    // Index 1 is the choice of a set time; switching to it reveals the editor, which already holds
    // the current minute.
    d.cmb_effective->setCurrentIndex(1);
    QVERIFY(!d.datetime->isHidden());
    QVERIFY(d.datetime->dateTime() == before || d.datetime->dateTime() == after);
    d.key->setText(K1);
    const qint64 e = d.result_of(true).effective;
    QVERIFY(e == before.toSecsSinceEpoch() || e == after.toSecsSinceEpoch());
}

void TstKeyDialog::passphrase_data()
{
    QTest::addColumn<std::optional<QString>>("phrase");
    QTest::addColumn<QString>("key");
    // The first 16 bytes of SHA-256("abc"), the FIPS 180-2 example.
    QTest::newRow("abc") << std::optional<QString>("abc") << "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23";
    // An empty pass phrase is treated like a cancelled prompt: the field keeps what it had, and no
    // key is made from empty text.
    QTest::newRow("empty") << std::optional<QString>("") << "typed";
    QTest::newRow("cancelled") << std::optional<QString>() << "typed";
}

void TstKeyDialog::passphrase()
{
    QFETCH(std::optional<QString>, phrase);
    QFETCH(QString, key);
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts);
    // "typed" is not a valid key, so it shows whether the field was touched and keeps Ok disabled
    // until a real key replaces it.
    d.key->setText("typed");
    // The second round shows that the same phrase gives the same key again, also when the field
    // already holds one. Each click uses up one prepared answer.
    for (int i = 0; i < 2; ++i) {
        prompts.texts << phrase;
        // Buttons are found by their order in the dialog: 0 is Random and 1 is the pass phrase.
        // Adding a button before them would shift these indexes.
        d.findChildren<QPushButton *>().at(1)->click();
        QCOMPARE(d.key->text(), key);
    }
    QCOMPARE(prompts.shown.first().title, QString("Pass Phrase"));
    QCOMPARE(prompts.shown.first().text, QString("Enter Key Passphrase"));
    QCOMPARE(ok_enabled(d), key != "typed");
}

void TstKeyDialog::random()
{
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts);
    QPushButton *random = d.findChildren<QPushButton *>().at(0);
    QCOMPARE(random->text(), QString("Random"));
    random->click();
    const QString first = d.key->text();
    // The anchors cover the whole text, so the key must be exactly sixteen upper-case pairs with
    // no colon at the end.
    QVERIFY(QRegularExpression("\\A([0-9A-F]{2}:){15}[0-9A-F]{2}\\z").match(first).hasMatch());
    QVERIFY(ok_enabled(d));
    random->click();
    // Two random 128-bit keys are equal with a chance of 1 in 2^128, so a match means the button
    // does not draw a new one.
    QVERIFY(d.key->text() != first);
}

// The address reads as the validator reads it: a locale's group separator never
// turns the address into the general purpose key.
void TstKeyDialog::address_with_group_separator()
{
    const QLocale old;
    // The US locale is the default only while the dialog is built and is put back before any text
    // is entered. The dialog therefore has to read "1,000" by the locale it started with, giving
    // 1000.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts);
    QLocale::setDefault(old);
    d.cmb_addr->setCurrentIndex(1);
    d.le_addr->setText("1,000");
    d.key->setText(K1);
    QVERIFY(ok_enabled(d));
    QCOMPARE(d.result_of(true).addr, quint32(1000));
}

// An address that does not read keeps the dialog open, also when it is accepted
// some other way than through the disabled Ok button.
void TstKeyDialog::unreadable_address_keeps_the_dialog_open()
{
    ScriptedPrompts prompts;
    bool stayed = false;
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<EncryptionKeyDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        d->cmb_addr->setCurrentIndex(1);
        // With one group digit missing, this is not a number under either reading of the comma, so
        // Ok stays disabled.
        d->le_addr->setText("1,00");
        d->key->setText(K1);
        QVERIFY(!ok_enabled(*d));
        // Emits the button box's signal directly, which gets past the disabled button and reaches
        // the dialog's own check on accepting.
        Q_EMIT d->buttons->accepted();
        stayed = d->isVisible();
        // Ends the modal loop, so that add_key can return; the visibility was stored before, while
        // the dialog was still open.
        d->reject();
    });
    const KeyDialogResult r = EncryptionKeyDialog::add_key(nullptr, prompts);
    QVERIFY(stayed);
    QVERIFY(!r.accepted);
}

// The editor holds only times the device's 32-bit rotation time can carry.
void TstKeyDialog::time_bounded_to_the_device()
{
    ScriptedPrompts prompts;
    EncryptionKeyDialog d(nullptr, prompts, true, "5", "2024-01-01 00:00:00");
    QCOMPARE(d.datetime->minimumDateTime(), utc_qdatetime_from_timestamp(qint64(0)));
    QCOMPARE(d.datetime->maximumDateTime(), utc_qdatetime_from_timestamp(qint64(4294967295LL)));
    d.key->setText(K1);
    // A date past the upper bound is pulled back to it rather than refused, so 2200 gives
    // 4294967295; in the same way 1960 is raised to 0. Without the bounds these seconds would not
    // fit an unsigned 32-bit field.
    d.datetime->setDateTime(QDateTime(QDate(2200, 1, 1), QTime(0, 0), QTimeZone::utc()));
    QCOMPARE(d.result_of(true).effective, qint64(4294967295LL));
    d.datetime->setDateTime(QDateTime(QDate(1960, 1, 1), QTime(0, 0), QTimeZone::utc()));
    QCOMPARE(d.result_of(true).effective, qint64(0));
}

QTEST_MAIN(TstKeyDialog)
#include "tst_key_dialog.moc"
