// The Overvane tab: the code dialog, the status poll while the tab shows,
// registration and its removal as frames on the link, the code kept out of
// every output, and requests that cannot be sent.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

#include "link/tlv.h"
#include "tools/widgets/provision_dialog.h"
#include "tools_window.h"

namespace {
// In all three frames the sixth byte counts what follows it: 4, 13 and 3 bytes. The registration
// frame ends in a length of 0A and the ten ASCII bytes of ABC-12-XYZ, dashes included, so a change
// to the dialog's formatting changes this frame too. The removal frame ends in a length of 0 and
// carries no value.
const QByteArray GET_STATUS = hex("41 4C 32 32 62 04 0B 02 9B 7D");
const QByteArray PROVISION = hex("41 4C 32 32 62 0D 9B 7B 0A 41 42 43 2D 31 32 2D 58 59 5A");
const QByteArray UNPROVISION = hex("41 4C 32 32 62 03 9B 7C 00");

// File scope, because a Qt message handler is a plain function and cannot capture a local list.
// output_of() empties it before each run.
QStringList messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &m)
{
    messages << m;
}

// Everything the process writes to its standard output and error, and every Qt
// message, while `run` runs.
QByteArray output_of(const std::function<void()> &run)
{
    // If the file cannot be opened, `run` is never called, so a caller must also check an effect
    // of `run`, as code_never_printed() does with the frame or the box.
    QTemporaryFile file;
    if (!file.open())
        return "capture failed";
    // Text still buffered from before goes out to the real streams here; otherwise it would land
    // in the file and count as output of `run`.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the real descriptors, needed to put them back after descriptors 1 and 2 have been
    // pointed at the file.
    const int out = dup(1), err = dup(2);
    dup2(file.handle(), 1);
    dup2(file.handle(), 2);
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    run();
    qInstallMessageHandler(previous);
    // Flushed while 1 and 2 still lead to the file: what `run` left in the stdio buffers would
    // otherwise escape the capture and show up on the real output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    // The redirected descriptors share the file's offset, which their writes have moved to the
    // end, so reading has to start again from 0.
    file.seek(0);
    return file.readAll() + messages.join('\n').toUtf8();
}

// The user enters a code in the dialog and presses Ok.
void enter_code(const QString &typed)
{
    // Call this before the click that opens the dialog: that click returns only when the dialog
    // has closed, so the typing must already be arranged.
    when_modal<ProvisioningDialog>([typed](ProvisioningDialog *d) {
        QTest::keyClicks(d->input_field, typed);
        QVERIFY(d->ok_button->isEnabled());
        d->ok_button->click();
    });
}
} // namespace

// Tests the registration dialog alone, through its field and Ok button, and then within a whole
// window whose transport records the frames sent. Window tests connect first, then feed in a
// status reply where a button must be enabled, arrange the answer to the coming box, and click.
// Frames are compared whole, and setting the transport to broken makes a send fail.
class TstProvisioning : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dialog()
    {
        ProvisioningDialog d;
        QCOMPARE(d.windowTitle(), QString("Enter Provisioning Code"));
        QVERIFY(!d.parentWidget());
        QCOMPARE(d.input_field->placeholderText(), QString("e.g., ABC-12-XYZ"));
        // One more than the ten characters of a complete code.
        QCOMPARE(d.input_field->maxLength(), 11);
        QCOMPARE(d.buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(!d.ok_button->isEnabled());
        auto *label = d.findChild<QLabel *>();
        QCOMPARE(label->text(), QString("Enter your provisioning code:"));
        QCOMPARE(label->buddy(), static_cast<QWidget *>(d.input_field));
    }

    // Keys typed into the empty field, then backspaces.
    void typing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("ok");
        QTest::newRow("a") << "a" << 0 << "A" << false;
        // The dash follows the third and the fifth character as soon as they are typed, whether
        // they are letters or digits.
        QTest::newRow("ab1") << "ab1" << 0 << "AB1-" << false;
        QTest::newRow("ab12") << "ab12" << 0 << "AB1-2" << false;
        QTest::newRow("ab12c") << "ab12c" << 0 << "AB1-2C-" << false;
        QTest::newRow("abc12xyz") << "abc12xyz" << 0 << "ABC-12-XYZ" << true;
        // Typed dashes are not doubled: the result is the same as for abc12xyz.
        QTest::newRow("abc-12-xyz") << "abc-12-xyz" << 0 << "ABC-12-XYZ" << true;
        QTest::newRow("abc12xyz9") << "abc12xyz9" << 0 << "ABC-12-XYZ" << true;
        // Backspace takes the dash off AB1-, which leaves the three characters AB1, and these get
        // their dash again.
        QTest::newRow("dash deleted comes back") << "ab1" << 1 << "AB1-" << false;
        QTest::newRow("whole code, one deleted") << "abc12xyz" << 1 << "ABC-12-XY" << false;
    }
    void typing()
    {
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        QFETCH(QString, shown);
        QFETCH(bool, ok);
        ProvisioningDialog d;
        QTest::keyClicks(d.input_field, typed);
        for (int i = 0; i < backspaces; ++i)
            QTest::keyClick(d.input_field, Qt::Key_Backspace);
        QCOMPARE(d.input_field->text(), shown);
        // Reformatting replaces the text, and the cursor must end up behind an added dash, or the
        // next key would go in before it.
        QCOMPARE(d.input_field->cursorPosition(), int(shown.size()));
        QCOMPARE(d.ok_button->isEnabled(), ok);
        QCOMPARE(d.get_code(), shown);
    }

    // The field takes the first eleven of the thirteen characters, "abc 12 xyz " with its last
    // space. The spaces are then dropped and the dashes put in, which leaves ABC-12-XYZ.
    void paste_keeps_eleven()
    {
        ProvisioningDialog d;
        d.input_field->insert("abc 12 xyz 99");
        QCOMPARE(d.input_field->text(), QString("ABC-12-XYZ"));
        QVERIFY(d.ok_button->isEnabled());
    }

    // The status is asked at once and then on every interval while the
    // configuration page shows the Overvane tab, and not otherwise.
    void poll_follows_the_tab()
    {
        Timings t = ToolsWindow::shortened();
        t.shell.cn_status_ms = 100;
        ToolsWindow w(t);
        QVERIFY(w.connect_device());
        const MainWindowUi &ui = w.ui();
        ui.actionConfig->trigger();
        // The configuration page alone asks nothing while another of its tabs is current.
        QCOMPARE(w.sent(), QList<QByteArray>{});
        ui.tab_config->setCurrentIndex(5);
        // Compared without running the event loop, so the first request must go out within the tab
        // change itself and not on the first timer tick.
        QCOMPARE(w.sent(), QList<QByteArray>{GET_STATUS});
        QTRY_VERIFY(w.sent().size() >= 3);
        QCOMPARE(w.sent(), QList<QByteArray>(w.sent().size(), GET_STATUS));

        ui.actionMessages->trigger();
        w.clear_sent();
        // Three intervals of 100 ms: a poll still running would have sent something by then.
        QTest::qWait(300);
        QCOMPARE(w.sent(), QList<QByteArray>{});

        ui.actionConfig->trigger();
        // Tab 5 stayed current while the page was hidden, so showing the page is enough to ask at
        // once.
        QCOMPARE(w.sent(), QList<QByteArray>{GET_STATUS});
        ui.tab_config->setCurrentIndex(0);
        w.clear_sent();
        QTest::qWait(300);
        QCOMPARE(w.sent(), QList<QByteArray>{});
    }

    // A poll that cannot be sent shows no box; the poll goes on.
    void poll_not_sent()
    {
        Timings t = ToolsWindow::shortened();
        t.shell.cn_status_ms = 100;
        ToolsWindow w(t);
        QVERIFY(w.connect_device());
        w.transport->broken = true;
        w.ui().actionConfig->trigger();
        w.ui().tab_config->setCurrentIndex(5);
        // Long enough for the request made at once and for those due at 100 and 200 ms, all of
        // which fail.
        QTest::qWait(250);
        QVERIFY(w.prompts.shown.isEmpty());
        w.transport->broken = false;
        // Nothing is clicked after the transport works again, so this frame can only come from a
        // poll that outlived its failures.
        QTRY_VERIFY(w.sent().contains(GET_STATUS));
    }

    // A status reply without a value changes nothing of the tab.
    void empty_status_changes_nothing()
    {
        ToolsWindow w;
        QVERIFY(w.connect_device());
        const MainWindowUi &ui = w.ui();
        // Moves the tab out of its "Unknown" state first, so that an empty reply which reset it
        // would be noticed.
        w.receive(API2_OVERVANE_STATUS, hex("01"));
        const QString text = ui.lbl_ov_status->text();
        const QImage image = ui.lbl_ov_img->pixmap().toImage();
        const QList<bool> enabled{ui.btn_ov_provision->isEnabled(), ui.btn_ov_unprovision->isEnabled()};
        QVERIFY(text != "Unknown" && !image.isNull());
        w.receive(API2_OVERVANE_STATUS, QByteArray());
        QCOMPARE(ui.lbl_ov_status->text(), text);
        QCOMPARE(ui.lbl_ov_img->pixmap().toImage(), image);
        QCOMPARE((QList<bool>{ui.btn_ov_provision->isEnabled(), ui.btn_ov_unprovision->isEnabled()}), enabled);
    }

    void register_and_remove_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("register_code"); // else remove
        QTest::addColumn<bool>("answer");        // Ok in the dialog / Yes to the question
        QTest::addColumn<QList<QByteArray>>("frames");
        // The status decides which button can be clicked: 255 enables registering, while 1 and 0
        // both enable removal.
        QTest::newRow("register") << 255 << true << true << QList<QByteArray>{PROVISION};
        QTest::newRow("register cancelled") << 255 << true << false << QList<QByteArray>{};
        QTest::newRow("remove") << 1 << false << true << QList<QByteArray>{UNPROVISION};
        QTest::newRow("remove, No") << 0 << false << false << QList<QByteArray>{};
    }
    void register_and_remove()
    {
        QFETCH(int, status);
        QFETCH(bool, register_code);
        QFETCH(bool, answer);
        QFETCH(QList<QByteArray>, frames);
        ToolsWindow w;
        QVERIFY(w.connect_device());
        w.receive(API2_OVERVANE_STATUS, QByteArray(1, char(status)));
        QPushButton *button = register_code ? w.ui().btn_ov_provision : w.ui().btn_ov_unprovision;
        QVERIFY(button->isEnabled());
        if (register_code) {
            if (answer)
                enter_code("abc12xyz");
            else
                when_modal<ProvisioningDialog>([](ProvisioningDialog *d) {
                    QTest::keyClicks(d->input_field, "abc12xyz");
                    d->reject();
                });
        } else {
            // Queued before the click, because the question is asked and answered inside it.
            w.prompts.answers = {answer};
        }
        button->click();
        QCOMPARE(w.sent(), frames);
        if (!register_code) {
            QCOMPARE(w.prompts.shown.size(), 1);
            QCOMPARE(w.prompts.shown[0].kind, QString("question"));
            QCOMPARE(w.prompts.shown[0].title, QString("Confirm Disconnect"));
            QCOMPARE(w.prompts.shown[0].parent, nullptr); // a box of its own
            // With No as the default, pressing Enter by habit does not remove the registration.
            QCOMPARE(w.prompts.shown[0].default_button, QString("No"));
            QCOMPARE(w.prompts.shown[0].text,
                     QString("Are you sure you want to disconnect this device?\n\nThe device will no longer be "
                             "registered with Overvane. Sending data in the future will require provisiong the "
                             "device as new again."));
        }
    }

    // The code goes to the device and nowhere else: not to the output, not into
    // a box, also when it cannot be sent.
    void code_never_printed_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("sent") << false;
        QTest::newRow("not sent") << true;
    }
    void code_never_printed()
    {
        QFETCH(bool, broken);
        ToolsWindow w;
        QVERIFY(w.connect_device());
        w.receive(API2_OVERVANE_STATUS, hex("ff"));
        w.transport->broken = broken;
        enter_code("abc12xyz");
        const QByteArray printed = output_of([&] { w.ui().btn_ov_provision->click(); });
        // Both forms are looked for: the code as the dialog formats it and the keys as they were
        // typed.
        QVERIFY2(!printed.contains("ABC-12-XYZ") && !printed.contains("abc12xyz"), printed.constData());
        for (const ScriptedPrompts::Shown &s : w.prompts.shown)
            QVERIFY(!s.text.contains("ABC-12-XYZ"));
        if (broken) {
            QCOMPARE(w.prompts.shown.size(), 1);
            QCOMPARE(w.prompts.shown[0].title, QString("API Error"));
        } else {
            // Shows that the code really went through the captured click, so its absence from the
            // output means something.
            QCOMPARE(w.sent(), QList<QByteArray>{PROVISION});
        }
    }

    void remove_not_sent()
    {
        ToolsWindow w;
        QVERIFY(w.connect_device());
        w.receive(API2_OVERVANE_STATUS, hex("01"));
        w.transport->broken = true;
        w.prompts.answers = {true};
        w.ui().btn_ov_unprovision->click();
        // The question comes first, then the warning about the failed send.
        QCOMPARE(w.prompts.shown.size(), 2);
        QCOMPARE(w.prompts.shown[1].kind, QString("warning"));
        QCOMPARE(w.prompts.shown[1].title, QString("API Error"));
        // The registration still stands after a failed request, so the user can try the removal
        // again.
        QVERIFY(w.ui().btn_ov_unprovision->isEnabled());
    }
};

QTEST_MAIN(TstProvisioning)
#include "tst_provisioning.moc"
