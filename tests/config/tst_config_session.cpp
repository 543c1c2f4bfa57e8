// The whole program with the simulated device on a pty, as a user meets the
// configuration page: connect fills every tab and says "Up-to-date", an edit
// says "Modified", Read From Device restores it, Write verifies, and Disconnect
// says "Not connected".
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/app.h"
#include "support/pty_session.h"
#include "support/scripted_prompts.h"

class TstConfigSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session();
    void read_settles_on_an_undecodable_address();
};

namespace {
// The program and a simulated device with a full configuration on a pty, the
// port listed; the device may be changed before the pty starts.
using Session = PtySession;
} // namespace

void TstConfigSession::session()
{
    Session s;
    const PortRecord &port = s.port;
    ScriptedPrompts &prompts = s.prompts;
    VarnoltApp &v = *s.v;
    SimPty &pty = s.pty;
    const MainWindowUi &ui = v.ui();
    QCOMPARE(ui.lbl_config_status->text(), QString("Not connected"));
    auto *agency = qobject_cast<QLineEdit *>(v.editor().widget("agency_id"));
    QCOMPARE(agency->text(), QString("NONE"));
    // DHCP is on by default: the static address fields start disabled
    QVERIFY(!v.editor().widget("network_address")->isEnabled());

    QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
    ui.cmb_port->setCurrentText(PortUpdater::port_text(port));
    ui.btn_connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_config_status->text(), QString("Up-to-date"), 30000);
    QCOMPARE(ui.lbl_config_status_icon->pixmap().toImage(), v.objects().green_check.toImage());
    QCOMPARE(agency->text(), QString("SIM AGENCY"));
    QVERIFY(v.editor().widget("network_address")->isEnabled()); // the device has DHCP off
    QCOMPARE(qobject_cast<QComboBox *>(v.editor().widget("baud_rate_1"))->currentText(), QString("115200"));
    QCOMPARE(ui.tbl_addr_0->rowCount(), 2);
    QCOMPARE(ui.lbl_current_ip->text(), QString("192.168.1.10"));
    for (const QString &var : v.objects().widget_map.keys())
        QVERIFY2(v.editor().values().widget_matches_device_config(var), qPrintable(var));

    agency->setFocus();
    QTest::keyClicks(agency, "!");
    QCOMPARE(ui.lbl_config_status->text(), QString("Modified"));
    QCOMPARE(ui.lbl_config_status_icon->pixmap().toImage(), v.objects().red_x.toImage());
    ui.btn_read->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_config_status->text(), QString("Up-to-date"), 30000);
    QCOMPARE(agency->text(), QString("SIM AGENCY"));

    QTest::keyClicks(agency, "2");
    QCOMPARE(ui.lbl_config_status->text(), QString("Modified"));
    ui.btn_write->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_config_status->text(), QString("Up-to-date"), 30000);
    QTRY_VERIFY(v.objects().verifications.isEmpty() && ui.tab_config->isEnabled() && !QApplication::overrideCursor());
    QCOMPARE(*pty.device().config(119), QByteArray("SIM AGENCY2"));
    QCOMPARE(pty.device().save_count(), 1);
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.shown.value(0).text));

    ui.btn_connect->click();
    QCOMPARE(ui.lbl_config_status->text(), QString("Not connected"));
    QCOMPARE(agency->text(), QString("SIM AGENCY2")); // the device copy and the form stay
}

// An address reply that is not UTF-8 still ends the Read.
void TstConfigSession::read_settles_on_an_undecodable_address()
{
    Session s([](SimDevice &d) { d.set_ip(QByteArray("10.0.0.\xff")); });
    const PortRecord &port = s.port;
    const ScriptedPrompts &prompts = s.prompts;
    const MainWindowUi &ui = s.v->ui();
    QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
    ui.cmb_port->setCurrentText(PortUpdater::port_text(port));
    ui.btn_connect->click();
    // well inside the Read's time-out
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_config_status->text(), QString("Up-to-date"), 8000);
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.shown.value(0).text));
}

QTEST_MAIN(TstConfigSession)
#include "tst_config_session.moc"
