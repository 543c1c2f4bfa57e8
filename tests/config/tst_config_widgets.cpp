// The configuration widget classes, driven as a user would: the address-cell
// editor, the password field and the address-list text dialog.
#include <QtTest>

#include <QDialogButtonBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "config/pcrypt.h"
#include "config/widgets/addr_list_dialog.h"
#include "config/widgets/crypted_password.h"
#include "config/widgets/delegate.h"

namespace {

// The form of a generated hash: a 16 character salt and a 43 character digest, both in the crypt
// alphabet. The anchors reject anything before or after.
const QRegularExpression SHA256_FORM(QStringLiteral("^\\$5\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]{43}$"));
const QString DEVICE_CRYPT = QStringLiteral("$5$0123456789abcdef$Zn36wCiXtVKLQsl4EZaBU/Ag5FUHHzFRXevhCLkg7x/");

// Expects a dialog with a button box; there is no check for a missing one.
QPushButton *ok_button(QDialog *d)
{
    return d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// The dialog keeps only its prompt label in a member, so the message is found as the first other
// label. Another label added to the dialog could be returned here instead.
QLabel *message_label(AddrListDialog *d)
{
    for (QLabel *l : d->findChildren<QLabel *>())
        if (l != d->label)
            return l;
    return nullptr;
}

// Backspaces until the visible text is empty, as a user erasing the field.
void erase_all(QLineEdit *e)
{
    // Backspace deletes to the left, so the cursor goes to the end first. The loop looks at the
    // typed characters: the string a password field holds is "!" when nothing is typed, so a loop
    // on that would not end.
    e->end(false);
    while (!e->QLineEdit::text().isEmpty())
        QTest::keyClick(e, Qt::Key_Backspace);
}

} // namespace

// Each test builds its own widgets, so the tests share no state and can run alone or in any order.
class TstConfigWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cell_editor();
    void opening_a_cell_marks_modified();
    void cell_commit_data();
    void cell_commit();

    void password_initial_and_set_text_data();
    void password_initial_and_set_text();
    void password_typing();
    void password_emptied_means_unchanged();
    void password_device_value_over_typed_text();
    void password_later_handlers_see_new_string();

    void dialog_ok_state_data();
    void dialog_ok_state();
    void dialog_layout();
    void dialog_initial_text_keeps_ok();
    void get_text_data();
    void get_text();
};

void TstConfigWidgets::cell_editor()
{
    // No view is involved: the delegate is asked for an editor directly, to check the widget it
    // hands out and the signal it sends.
    QWidget parent;
    Delegate d;
    QSignalSpy spy(&d, &Delegate::editing_started);
    QWidget *w = d.createEditor(&parent, QStyleOptionViewItem(), QModelIndex());
    auto *edit = qobject_cast<QLineEdit *>(w);
    QVERIFY(edit);
    QCOMPARE(edit->parent(), &parent);
    QVERIFY(!edit->hasFrame());
    auto *v = qobject_cast<const QIntValidator *>(edit->validator());
    QVERIFY(v);
    // Cells take 1 to 65534, narrower than the text dialog, which also accepts 0 and 65535.
    QCOMPARE(v->bottom(), 1);
    QCOMPARE(v->top(), 65534);
    // Creating the editor is what sends the signal, before a key is pressed.
    QCOMPARE(spy.count(), 1);
}

void TstConfigWidgets::opening_a_cell_marks_modified()
{
    QTableWidget tbl(1, 2);
    // The table does not take ownership of a delegate set on it, so the parent given here is what
    // deletes it.
    auto *d = new Delegate(&tbl);
    tbl.setItemDelegate(d);
    tbl.setItem(0, 0, new QTableWidgetItem(QStringLiteral("7")));
    tbl.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tbl));
    QSignalSpy spy(d, &Delegate::editing_started);
    // The view calls createEditor on its own here, and that must give one signal and not one per
    // event.
    tbl.editItem(tbl.item(0, 0));
    QCOMPARE(spy.count(), 1);
    auto *editor = tbl.viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("7"));
    // Escape drops the edit. The view deletes the editor later from the event loop, hence the
    // retrying check for its absence.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!tbl.viewport()->findChild<QLineEdit *>());
    QCOMPARE(tbl.item(0, 0)->text(), QStringLiteral("7"));
}

void TstConfigWidgets::cell_commit_data()
{
    // The cell starts at 7, so an expected 7 means the input was refused, and anything else is the
    // text after the commit.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell");
    QTest::newRow("lowest") << "1" << "1";
    QTest::newRow("highest") << "65534" << "65534";
    QTest::newRow("zero") << "0" << "7";
    QTest::newRow("65535") << "65535" << "7";
    QTest::newRow("empty") << "" << "7";
    // The cell gets the number and not the typed characters, so 0042 is stored as 42.
    QTest::newRow("leading zeros") << "0042" << "42";
    // The validator of the C locale lets a group separator through; the cell gets
    // plain digits, so the range text cannot split it into two ranges.
    QTest::newRow("group separator") << "1,000" << "1000";
}

void TstConfigWidgets::cell_commit()
{
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    QTableWidget tbl(1, 2);
    auto *d = new Delegate(&tbl);
    tbl.setItemDelegate(d);
    tbl.setItem(0, 0, new QTableWidgetItem(QStringLiteral("7")));
    tbl.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tbl));
    tbl.editItem(tbl.item(0, 0));
    auto *editor = tbl.viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    // The editor opens with the cell's 7 in it; without clearing, the typed digits could join it.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, typed);
    // Return commits only an acceptable number...
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(tbl.item(0, 0)->text(), cell);
    // For refused input the comparison above also holds before anything has happened, so these
    // rows need the further checks.
    if (cell == QStringLiteral("7")) {
        // ...and the editor stays open; the commit the view makes when the user
        // moves elsewhere refuses it as well.
        QVERIFY(tbl.viewport()->findChild<QLineEdit *>() == editor);
        // Calls the commit step directly, as the view does on a focus change, where no Return key
        // and its validator check stand in between.
        d->setModelData(editor, tbl.model(), tbl.model()->index(0, 0));
        QCOMPARE(tbl.item(0, 0)->text(), cell);
    }
}

void TstConfigWidgets::password_initial_and_set_text_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("placeholder");
    // "*", "!" and an empty string all mean no password and are held as "!", without a
    // placeholder.
    QTest::newRow("star") << "*" << "!" << false;
    QTest::newRow("bang") << "!" << "!" << false;
    QTest::newRow("empty") << "" << "!" << false;
    QTest::newRow("crypt string") << DEVICE_CRYPT << DEVICE_CRYPT << true;
    // The field does not check the form of what it is given: any other string is held as it is and
    // counts as a set password.
    QTest::newRow("anything else kept") << "not-a-hash" << "not-a-hash" << true;
}

void TstConfigWidgets::password_initial_and_set_text()
{
    QFETCH(QString, set);
    QFETCH(QString, held);
    QFETCH(bool, placeholder);
    CryptedPassword pw;
    // A new field starts out like one that was told there is no password.
    QCOMPARE(pw.text(), QStringLiteral("!"));
    QCOMPARE(pw.echoMode(), QLineEdit::Password);
    QCOMPARE(pw.pw_mask().size(), 1);
    QVERIFY(pw.pw_mask() != QStringLiteral("x"));
    // Loads a real string first, so that each row has to replace both the held string and the
    // placeholder. For "*" this shows that the eight mask characters go away again.
    pw.setText(DEVICE_CRYPT);
    pw.setText(set);
    QCOMPARE(pw.text(), held);
    QCOMPARE(pw.placeholderText(), placeholder ? pw.pw_mask().repeated(8) : QString());
    QCOMPARE(pw.QLineEdit::text(), QString()); // the held string is never shown
}

void TstConfigWidgets::password_typing()
{
    CryptedPassword pw;
    // Each key changes the held string; what counts after the third is the hash of "abc".
    QTest::keyClicks(&pw, QStringLiteral("abc"));
    const QString first = pw.text();
    QVERIFY2(SHA256_FORM.match(first).hasMatch(), qPrintable(first));
    // Crypt takes its salt from the string passed as second argument, so hashing the same password
    // against its own result must give that result again.
    QCOMPARE(pcrypt::crypt(QStringLiteral("abc"), first), first);
    erase_all(&pw);
    QTest::keyClicks(&pw, QStringLiteral("abc"));
    // The same password typed again gets a new salt, so two equal passwords do not give equal
    // strings.
    QVERIFY(pw.text() != first);
    QCOMPARE(pcrypt::crypt(QStringLiteral("abc"), pw.text()), pw.text());
    QVERIFY(pw.placeholderText().isEmpty());
}

// Erasing what was typed never yields the hash of an empty password.
void TstConfigWidgets::password_emptied_means_unchanged()
{
    CryptedPassword fresh;
    QTest::keyClicks(&fresh, QStringLiteral("ab"));
    erase_all(&fresh);
    // Back to the state of a new field, so a write after typing and erasing sends "!" again.
    QCOMPARE(fresh.text(), QStringLiteral("!"));

    CryptedPassword from_device;
    from_device.setText(DEVICE_CRYPT);
    QTest::keyClicks(&from_device, QStringLiteral("new"));
    QVERIFY(from_device.text() != DEVICE_CRYPT);
    erase_all(&from_device);
    // With a device value loaded, erasing returns to that value and its placeholder, so a stray
    // key in the field does not change the password.
    QCOMPARE(from_device.text(), DEVICE_CRYPT);
    QCOMPARE(from_device.placeholderText(), from_device.pw_mask().repeated(8));
}

void TstConfigWidgets::password_device_value_over_typed_text()
{
    CryptedPassword pw;
    QTest::keyClicks(&pw, QStringLiteral("abc"));
    // The device value replaces the held string while the three typed characters stay in the
    // field. Text and held string then no longer belong together, and text() follows the device.
    pw.setText(DEVICE_CRYPT);
    QCOMPARE(pw.text(), DEVICE_CRYPT);
    QCOMPARE(pw.QLineEdit::text(), QStringLiteral("abc"));
    QCOMPARE(pw.displayText(), pw.pw_mask().repeated(3));
}

void TstConfigWidgets::password_later_handlers_see_new_string()
{
    CryptedPassword pw;
    QStringList seen;
    // Qt calls slots in the order they were connected, so a handler attached after construction
    // runs when the field has already updated its string. A status check in such a handler relies
    // on that.
    connect(&pw, &QLineEdit::textEdited, &pw, [&] { seen << pw.text(); });
    QTest::keyClicks(&pw, QStringLiteral("xy"));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), pw.text());
    // The first call saw the hash of "x" alone: the string is renewed per key and not once at the
    // end.
    QCOMPARE(pcrypt::crypt(QStringLiteral("x"), seen.first()), seen.first());
}

void TstConfigWidgets::dialog_ok_state_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    // The message is filled only for addresses above 16 bits; a text of the wrong form just turns
    // OK off.
    QTest::newRow("range and single") << "1-5, 7" << true << "";
    // A line break is allowed after a comma but does not separate ranges by itself, as the next
    // row shows.
    QTest::newRow("comma then line break") << "1 - 5,\n7 - 9" << true << "";
    QTest::newRow("line break alone") << "1-5\n7-9" << false << "";
    QTest::newRow("trailing comma") << "1-5," << false << "";
    // An empty text is a valid, empty list, and so is a single line break, but blanks alone are
    // refused.
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("blanks only") << "   " << false << "";
    QTest::newRow("single line break") << "\n" << true << "";
    QTest::newRow("tab before dash") << "1\t-5" << true << "";
    QTest::newRow("three numbers") << "1-2-3" << false << "";
    QTest::newRow("above 16 bits") << "70000-80000" << false
                                   << "Invalid range string: 70000-80000 (addresses are 0 to 65535)";
    QTest::newRow("zero") << "0, 5" << true << "";
    QTest::newRow("cell range") << "1-65534" << true << "";
    QTest::newRow("device's ends") << "0 - 65535" << true << "";
    QTest::newRow("one above 16 bits") << "65536" << false
                                       << "Invalid range string: 65536 (addresses are 0 to 65535)";
}

void TstConfigWidgets::dialog_ok_state()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    AddrListDialog d(nullptr, QStringLiteral("Address List 1"), QStringLiteral("Enter"), QStringLiteral("1"));
    // Starts from a refused text, so that an enabled OK must come from the text under test. It
    // also makes the empty row a real change of text.
    d.text_edit->setPlainText(QStringLiteral("x"));
    QVERIFY(!ok_button(&d)->isEnabled());
    d.text_edit->setPlainText(text);
    QCOMPARE(ok_button(&d)->isEnabled(), ok);
    QCOMPARE(message_label(&d)->text(), message);
    // The dialog is never shown here, so isVisible() would be false in every row; isVisibleTo()
    // tells whether the label would appear with its dialog.
    QCOMPARE(message_label(&d)->isVisibleTo(&d), !message.isEmpty());
    QVERIFY(d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->isEnabled());
}

void TstConfigWidgets::dialog_layout()
{
    const QString text = QStringLiteral("10 - 20,\n1 - 5");
    AddrListDialog d(nullptr, QStringLiteral("Address List 2"),
                     QStringLiteral("Enter address ranges, separated by commas or newlines."), text);
    QCOMPARE(d.windowTitle(), QStringLiteral("Address List 2"));
    QCOMPARE(d.label->text(), QStringLiteral("Enter address ranges, separated by commas or newlines."));
    QCOMPARE(d.text_edit->toPlainText(), text);
    // The cursor stands behind the last character, here position 14 with the line break counted as
    // one, so typing adds to the list.
    QCOMPARE(d.text_edit->textCursor().position(), int(text.size()));
}

void TstConfigWidgets::dialog_initial_text_keeps_ok()
{
    // The initial text would be refused if typed, but OK stays on until the first change. The
    // added 8 turns the last line into 78 and triggers the check, which then refuses the missing
    // comma.
    AddrListDialog d(nullptr, QStringLiteral("Address List 1"), QStringLiteral("Enter"), QStringLiteral("1-5\n7"));
    QVERIFY(ok_button(&d)->isEnabled());
    QTest::keyClicks(d.text_edit, QStringLiteral("8"));
    QVERIFY(!ok_button(&d)->isEnabled());
}

void TstConfigWidgets::get_text_data()
{
    QTest::addColumn<bool>("press_ok");
    QTest::newRow("ok") << true;
    QTest::newRow("cancel") << false;
}

void TstConfigWidgets::get_text()
{
    QFETCH(bool, press_ok);
    QWidget parent;
    // Checks run after the dialog has closed, so a failure cannot leave it open.
    QString title;
    QWidget *dialog_parent = nullptr;
    // getText blocks until the dialog closes, so the input is queued beforehand and runs inside
    // the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<AddrListDialog *>(QApplication::activeModalWidget());
        if (!d) {
            // Another dialog in its place is rejected, or the blocking call below would never
            // return and the test would hang.
            if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                other->reject();
            return;
        }
        title = d->windowTitle();
        dialog_parent = d->parentWidget();
        QTest::keyClicks(d->text_edit, QStringLiteral(", 9"));
        const auto which = press_ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel;
        d->findChild<QDialogButtonBox *>()->button(which)->click();
    });
    const auto [text, accepted] = AddrListDialog::getText(&parent, QStringLiteral("Address List 1"),
                                                          QStringLiteral("Enter"), QStringLiteral("1 - 5"));
    QCOMPARE(title, QStringLiteral("Address List 1"));
    QCOMPARE(dialog_parent, &parent);
    // The edited text comes back even after Cancel, so a caller must look at the second value
    // before using the first.
    QCOMPARE(text, QStringLiteral("1 - 5, 9"));
    QCOMPARE(accepted, press_ok);
}

QTEST_MAIN(TstConfigWidgets)
#include "tst_config_widgets.moc"
