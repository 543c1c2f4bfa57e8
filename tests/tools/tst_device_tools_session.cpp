// The device tools of the whole window against the simulated device on a pty,
// as a user meets them: device information with a reply the device withholds,
// registration with a code and its removal, reboot, the about box.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/app.h"
#include "link/api_monitor.h"
#include "support/file_device_session.h"
#include "support/pty_session.h"
#include "support/scripted_prompts.h"
#include "tools/widgets/device_info_dialog.h"
#include "tools/widgets/provision_dialog.h"
#include "tools_window.h"

namespace {
// The program and a simulated device on a pty; the device may be changed before
// the pty starts.
struct Session : PtySession {
    explicit Session(const std::function<void(SimDevice &)> &set_up = {}) : PtySession(set_up, timings()) {}
    // Static, so the constructor above can call it before the object exists, and reboot() can take
    // the same values and change one without building a Session.
    static Timings timings()
    {
        Timings t = ToolsWindow::shortened();
        t.config.read_timeout_ms = 10000;
        t.shell.cn_status_ms = 100;
        return t;
    }
};
} // namespace

// Each test builds its own session, so no device state, prompt or timing carries over from one
// test or data row to the next.
class TstDeviceToolsSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void device_info_data()
    {
        QTest::addColumn<bool>("mac_known");
        QTest::addColumn<QString>("mac");
        QTest::newRow("all replies") << true << "00:11:22:33:44:55";
        QTest::newRow("MAC withheld") << false << "Unavailable";
    }
    void device_info()
    {
        QFETCH(bool, mac_known);
        QFETCH(QString, mac);
        Session s([&](SimDevice &d) {
            if (!mac_known)
                d.provisioning().set_mac(std::nullopt);
        });
        QVERIFY(s.connect());
        const MainWindowUi &ui = s.v->ui();
        QVERIFY(ui.action_device_info->isEnabled());
        // A failed QCOMPARE inside the lambda returns from the lambda only. The flag stays false
        // then, and also when no dialog opens, so the check after the trigger catches both.
        bool checked = false;
        // Set up before the trigger: the flag is tested right after trigger() returns, so the
        // dialog has to be met while that call runs.
        when_modal<DeviceInfoDialog>([&](DeviceInfoDialog *d) {
            QCOMPARE(d->firmware->text(), ui.lbl_firmware_version->text());
            QTRY_COMPARE(d->ov_status->text(), QString("Disabled"));
            QCOMPARE(d->ip->text(), QString("192.168.1.10"));
            QTRY_COMPARE(d->mac->text(), mac);
            // A time-out that fires late must change nothing: a MAC already shown stays, and a
            // withheld one still reads "Unavailable" with the address beside it intact.
            QTest::qWait(400); // past the shortened time-out
            QCOMPARE(d->mac->text(), mac);
            QCOMPARE(d->ip->text(), QString("192.168.1.10"));
            checked = true;
        });
        ui.action_device_info->trigger();
        QVERIFY(checked);
        // value(0) gives an empty entry for an empty list, so the message can be built even when
        // no prompt was shown.
        QVERIFY2(s.prompts.shown.isEmpty(), qPrintable(s.prompts.shown.value(0).text));
    }

    void register_and_remove()
    {
        Session s([](SimDevice &d) { d.provisioning().set_outcome(1); });
        QVERIFY(s.connect());
        const MainWindowUi &ui = s.v->ui();
        ui.actionConfig->trigger();
        // The page is chosen by position, so a tab inserted before it would break this test.
        ui.tab_config->setCurrentIndex(5);
        QTRY_COMPARE(ui.lbl_ov_status->text(), QString("Disabled"));
        QVERIFY(ui.btn_ov_provision->isEnabled() && !ui.btn_ov_unprovision->isEnabled());

        when_modal<ProvisioningDialog>([](ProvisioningDialog *d) {
            // Typed in lower case without dashes; the device must receive it in capitals and
            // grouped 3-2-3: abc12xyz becomes ABC-12-XYZ.
            QTest::keyClicks(d->input_field, "abc12xyz");
            d->ok_button->click();
        });
        ui.btn_ov_provision->click();
        // The passing state is waited for first, since it is gone once "Connected" shows.
        QTRY_COMPARE(ui.lbl_ov_status->text(), QString("Pending... (please wait)"));
        QTRY_COMPARE(ui.lbl_ov_status->text(), QString("Connected"));
        QVERIFY(!ui.btn_ov_provision->isEnabled() && ui.btn_ov_unprovision->isEnabled());
        // Comparing the whole list also shows that the code was sent exactly once.
        QCOMPARE(s.pty.device().provisioning().codes(), QList<QByteArray>{"ABC-12-XYZ"});
        QCOMPARE(ui.pte_ov_log->toPlainText(), QString("Provisioning started\nRegistered with Overvane"));

        // The answer has to be in place before the click, which asks the question and has it
        // answered before it returns.
        s.prompts.answers = {true};
        ui.btn_ov_unprovision->click();
        QCOMPARE(s.prompts.shown.size(), 1);
        QCOMPARE(s.prompts.shown[0].title, QString("Confirm Disconnect"));
        QTRY_COMPARE(ui.lbl_ov_status->text(), QString("Disabled"));
        QVERIFY(ui.btn_ov_provision->isEnabled() && !ui.btn_ov_unprovision->isEnabled());
        // Removal adds its line to the log and keeps the earlier ones.
        QCOMPARE(ui.pte_ov_log->toPlainText(),
                 QString("Provisioning started\nRegistered with Overvane\nRegistration removed"));
        QCOMPARE(s.pty.device().provisioning().status(), 255);
    }

    // The device takes the request and ends the link at once (within the
    // window's pause) or only after it: either way the window shows the
    // disconnected state and no link error, and a new Connect works.
    void reboot_data()
    {
        QTest::addColumn<bool>("ssh");
        QTest::addColumn<int>("drop_ms");
        QTest::newRow("pty, at once") << false << 0;
        QTest::newRow("pty, after the pause") << false << 1000;
        QTest::newRow("SSH, at once") << true << 0;
        QTest::newRow("SSH, after the pause") << true << 1000;
    }
    void reboot()
    {
        QFETCH(bool, ssh);
        QFETCH(int, drop_ms);
        Timings t = Session::timings();
        // Lies between the two drop delays: 0 ms ends the link within the pause, 1000 ms well
        // after it.
        t.tools.reboot_wait_ms = 500;
        FileDeviceSession s([&](SimDevice &d) { d.provisioning().set_reboot_delay_ms(drop_ms); }, ssh, t);
        QVERIFY(s.connect());
        const MainWindowUi &ui = s.ui();
        s.prompts.answers = {true};
        ui.btn_reboot->click();
        // Compared without waiting: the window must already show the disconnected state when the
        // click returns, even if the device has yet to drop the link.
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
        QVERIFY(!s.v->link().device_connected());
        QVERIFY(ui.cmb_port->isEnabled());
        // Looks at the last frame, so the request must have arrived with nothing sent after it.
        QVERIFY(s.device().wait_for_traffic(
            [](const QList<TrafficEntry> &t) {
                return !t.isEmpty() && t.last().frame == hex("41 4C 32 32 62 03 9B 6F 00");
            },
            5000));
        if (ssh)
            QTRY_COMPARE_WITH_TIMEOUT(s.sim->open_streams(), 0, 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(s.pty->hung_up(), 5000);
        // A box that must not come cannot be polled for, so the event loop runs for a fixed time
        // to let a late error show.
        QTest::qWait(200);
        // Only the question: no link error follows.
        QVERIFY2(s.prompts.shown.size() == 1, qPrintable(s.prompts.shown.last().text));
        QCOMPARE(s.prompts.shown[0].title, QString("Reboot"));
        // The network device is back at once; a pty's device does not come back.
        if (ssh) {
            QVERIFY(s.connect());
            QVERIFY(s.v->link().device_connected());
        }
    }

    void about_box()
    {
        Session s;
        QVERIFY(s.connect());
        bool checked = false;
        when_modal<QMessageBox>([&](QMessageBox *box) {
            QCOMPARE(box->windowTitle(), QString("About Varnolt"));
            QCOMPARE(box->text(), s.v->objects().ABOUT_TEXT);
            QVERIFY(box->text().endsWith("Kelvane Studio. All rights reserved."));
            checked = true;
            // Closes the box, so that trigger() can return and the link be checked afterwards.
            box->accept();
        });
        s.v->ui().action_about->trigger();
        QVERIFY(checked);
        QVERIFY(s.v->link().device_connected());
    }
};

QTEST_MAIN(TstDeviceToolsSession)
#include "tst_device_tools_session.moc"
