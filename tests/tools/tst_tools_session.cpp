// The whole program with the simulated device on a pty, as a user meets the
// Transmit and GPS pages: a test message addressed to another destination, the
// status report, the GPS page's poll, setting the clock and waking the GPS. What
// the device received is read from its traffic log and its own record.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/app.h"
#include "support/scripted_prompts.h"
#include "support/pty_session.h"

namespace {
constexpr int POLL_MS = 100; // the GPS page's poll, shortened

// The program connected to a simulated device with a full configuration; the
// device may be changed before the pty starts.
struct Session : PtySession {
    explicit Session(const std::function<void(SimDevice &)> &set_up = {}) : PtySession(set_up, timings())
    {
        // The configuration, the destination settings among it, is read at connect.
        QVERIFY(connect());
        device().clear_traffic();
    }
    static Timings timings()
    {
        Timings t;
        t.shell.gps_status_ms = POLL_MS;
        return t;
    }
    // Frames the device received, API2 framing only.
    QList<QByteArray> frames()
    {
        QList<QByteArray> out;
        for (const TrafficEntry &e : device().traffic())
            if (!e.legacy)
                out << e.frame;
        return out;
    }
};

QByteArray frame(int type, const QByteArray &value)
{
    return SimDevice::frame(SimDevice::tlv(type, value));
}

QByteArray set_frame(const QList<QPair<int, QByteArray>> &pairs)
{
    QByteArray inner;
    for (const auto &[t, v] : pairs)
        inner += SimDevice::tlv(t, v);
    return frame(SimDevice::SET, inner);
}

const QByteArray GPS_POLL = frame(SimDevice::GET, QByteArray::fromHex("9b6e7d7f71"));
} // namespace

class TstToolsSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void test_message_data();
    void test_message();
    void status_report();
    void gps_page_polls_while_shown();
    void set_time_and_wake();
};

void TstToolsSession::test_message_data()
{
    QTest::addColumn<int>("msg_type");      // index of cmb_msg_type
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("report_type");   // byte 3 of the PDU
    QTest::newRow("general sensor report") << 0 << "300" << 0x01;
    QTest::newRow("set message") << 1 << " 4242 " << 0xFA;
}

// The override, the PDU and the restore reach the device in that order; the
// device holds its own destination settings again afterwards.
void TstToolsSession::test_message()
{
    QFETCH(int, msg_type);
    QFETCH(QString, dest);
    QFETCH(int, report_type);
    Session s;
    const MainWindowUi &ui = s.ui();
    ui.cmb_msg_type->setCurrentIndex(msg_type);
    ui.spn_sensor_id->setValue(9);
    ui.spn_value->setValue(200);
    ui.le_tx_dest_addr->setText(dest);
    ui.btn_send_gsr->click();

    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].kind, QString("information"));
    QCOMPARE(s.prompts.shown[0].title, QString("Transmit Requested"));
    QTRY_COMPARE(s.frames().size(), 3);
    const QList<SimReports::SelfReport> sent = s.device().reports().self_reports();
    QCOMPARE(sent.size(), 1);
    const QByteArray pdu = sent[0].pdu;
    QCOMPARE(pdu.size(), 8);
    QCOMPARE(quint8(pdu[0]), quint8(0x0C)); // the first APDU id, test flag set
    QCOMPARE(quint8(pdu[3]), quint8(report_type));
    QCOMPARE(pdu.mid(4).toHex(), QByteArray("030911c8"));
    const int da = dest.trimmed().toInt();
    // While the PDU was handed over, the device held the override.
    QCOMPARE(sent[0].dest_addr, std::optional<QByteArray>(SimDevice::be(da, 2)));
    QCOMPARE(sent[0].incl_dest_addr, std::optional<QByteArray>("\x01"));
    const QList<QByteArray> expected{
        set_frame({{SimReports::DEST_ADDR, SimDevice::be(da, 2)}, {SimReports::INCL_DEST_ADDR, "\x01"}}),
        frame(SimReports::SELF_REPORT, pdu),
        set_frame({{SimReports::DEST_ADDR, "\x01"}, {SimReports::INCL_DEST_ADDR, QByteArray(1, '\0')}}),
    };
    QCOMPARE(s.frames(), expected);
    QCOMPARE(*s.device().config(SimReports::DEST_ADDR), QByteArray("\x01"));
    QCOMPARE(*s.device().config(SimReports::INCL_DEST_ADDR), QByteArray(1, '\0'));
    // The preview shows the next id.
    QCOMPARE(ui.le_gsr_control->text(), QString("1C"));
}

void TstToolsSession::status_report()
{
    Session s;
    const MainWindowUi &ui = s.ui();
    const QByteArray fetch = frame(SimDevice::GET, QByteArray::fromHex("9b6b"));
    ui.actionSend->trigger();
    QVERIFY(!s.frames().contains(fetch));
    ui.tab_send->setCurrentIndex(1);
    QTRY_COMPARE(ui.le_status_errors->text(), QString("Decoder, GPS (0x05)"));
    QCOMPARE(s.frames(), QList<QByteArray>{fetch});
    const QStringList shown{ui.le_status_gps->text(), ui.le_status_battery->text(), ui.le_status_temperature->text(),
                            ui.le_status_msg_rx->text(), ui.le_status_msg_tx->text()};
    QCOMPARE(shown, (QStringList{"Synchronized (0)", "12.5 v", "-1.5 deg C", "258", "10"}));

    // Refresh shows the device's values now.
    s.device().reports().set_status_report(QByteArray::fromHex("0005020302"));
    ui.btn_refresh_sensors->click();
    QTRY_COMPARE(ui.le_status_gps->text(), QString("Drifted (2)"));
    QCOMPARE(ui.le_status_errors->text(), QString());

    // Coming back to the page with the tab current fetches nothing: the tab did not change.
    ui.actionConfig->trigger();
    ui.actionSend->trigger();
    QTest::qWait(200);
    QCOMPARE(s.frames().count(fetch), 2);

    ui.btn_send_status->click();
    QTRY_COMPARE(s.device().reports().status_transmissions(), 1);
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].title, QString("Transmit Requested"));
    QCOMPARE(s.prompts.shown[0].text, QString("A status message has been scheduled for transmission, and should be "
                                              "sent at the next opportunity."));
}

void TstToolsSession::gps_page_polls_while_shown()
{
    Session s([](SimDevice &d) { d.set_clock_ms(1700000000123); });
    const MainWindowUi &ui = s.ui();
    ui.actionGPS->trigger();
    QTRY_VERIFY(s.frames().count(GPS_POLL) >= 3);
    QTRY_COMPARE(ui.le_gps_fix_type->text(), QString("3D (4+ SV)"));
    QCOMPARE(ui.le_gps_status->text(), QString("On"));
    QCOMPARE(ui.le_gps_n_sv->text(), QString("7"));
    QCOMPARE(ui.lbl_cn0[0]->text(), QString("45"));
    QCOMPARE(ui.prg_cn0[0]->value(), 15);
    QCOMPARE(ui.lbl_cn0[2]->text(), QString("00"));
    QCOMPARE(ui.prg_cn0[11]->value(), 48);
    QCOMPARE(ui.le_clock_status->text(), QString("Synchronized (0)"));
    QCOMPARE(ui.le_leap_seconds->text(), QString("18"));
    QVERIFY2(ui.le_gps_time_utc->text().startsWith("2023-11-14 22:13:2"), qPrintable(ui.le_gps_time_utc->text()));

    ui.actionConfig->trigger();
    QTest::qWait(2 * POLL_MS); // a poll already on its way arrives
    const qsizetype polls = s.frames().count(GPS_POLL);
    QTest::qWait(5 * POLL_MS);
    QCOMPARE(s.frames().count(GPS_POLL), polls);
}

void TstToolsSession::set_time_and_wake()
{
    Session s([](SimDevice &d) { d.set_clock_ms(978307200000); }); // 2001-01-01
    const MainWindowUi &ui = s.ui();
    ui.btn_set_time->click();
    QTRY_VERIFY(qAbs(s.device().clock_ms() - QDateTime::currentMSecsSinceEpoch()) < 2000);

    ui.btn_wake_gps->click();
    ui.chk_clear_leap->setChecked(true);
    ui.btn_wake_gps->click();
    QTRY_COMPARE(s.device().reports().wakes(), (QList<QByteArray>{QByteArray(), "\x01"}));
    QCOMPARE(s.device().reports().leap_seconds(), 0);
    ui.actionGPS->trigger();
    QTRY_COMPARE(ui.le_leap_seconds->text(), QString("Unknown"));
    QVERIFY(s.prompts.shown.isEmpty());
}

QTEST_MAIN(TstToolsSession)
#include "tst_tools_session.moc"
