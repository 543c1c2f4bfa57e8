// The whole program connected to the simulated device while it pushes what its
// radio hears, as a user meets the Messages page: the list fills live, a click
// shows the decoded detail and sensor table, and Save, Clear and Load bring the
// same list back. Over a pty and over SSH.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/app.h"
#include "support/scripted_prompts.h"
#include "link/api_monitor.h"
#include "link/ssh_transport.h"
#include "fixtures.h"
#include "monitor/message_monitor.h"
#include "sim_messages.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "sim_ssh.h"

namespace {

// Every row's cells as the list shows them, id column left out.
QStringList listed(const QAbstractItemModel *m)
{
    // Starting at column 1 lets a list be compared before Save and after Load without depending on
    // the ids given to its rows.
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 1; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Joins columns 2 and 4 of each table row, so a row reads like "7=1300". Both cells need an item,
// because QTableWidget::item() returns null for a cell that was never set.
QStringList sensor_values(const QTableWidget *t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, 2)->text() + QLatin1Char('=') + t->item(r, 4)->text();
    return out;
}

void click_row(QTableView *view, int row)
{
    // Scroll first: visualRect() gives viewport coordinates, and the centre of a row outside the
    // visible part would send the click past the viewport.
    view->scrollTo(view->model()->index(row, 1));
    const QRect cell = view->visualRect(view->model()->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
}

} // namespace

class TstMonitorSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serial_session();
    void ssh_session();

private:
    std::unique_ptr<VarnoltApp> make_app(const QList<PortRecord> &ports);
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir;
};

// Starts the program on the Messages page with a fixed list of ports. Resetting the prompts drops
// what the previous session scripted or recorded, so a test must script its answers after this
// call. The program gets a pointer to the prompts member, which outlives it because the tests hold
// the program in a local variable.
std::unique_ptr<VarnoltApp> TstMonitorSession::make_app(const QList<PortRecord> &ports)
{
    prompts = ScriptedPrompts();
    Timings t;
    // The tests wait for a port entry with plain QTRY_VERIFY, which gives up after five seconds,
    // so the refresh has to be much quicker than that.
    t.shell.port_refresh_ms = 100;
    auto v = std::make_unique<VarnoltApp>(
        *qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t, [ports] { return ports; }});
    v->start();
    v->ui().actionMessages->trigger();
    return v;
}

void TstMonitorSession::serial_session()
{
    // Declared before the program so that it is destroyed after it; the device end stays open
    // while the program shuts down.
    SimPty pty;
    pty.start();
    const PortRecord port = sim_port_record(pty.slave_path());
    auto v = make_app({port});
    const MainWindowUi &ui = v->ui();
    QAbstractItemModel *list = ui.tbl_msgs->model();
    // setCurrentText() on a combo box that is not editable only picks an entry that exists, so
    // wait until the port is listed.
    QTRY_VERIFY(ui.cmb_port->findText(PortUpdater::port_text(port)) >= 0);
    ui.cmb_port->setCurrentText(PortUpdater::port_text(port));
    ui.btn_connect->click();
    // The firmware text shows that the device has answered. Nothing is pushed before that, and the
    // row counts below start from an empty list.
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_firmware_version->text(), QString("quorl-001-1.5.9 build SN0001"), 20000);
    QCOMPARE(list->rowCount(), 0);

    // One message heard: listed, selected and shown.
    QVERIFY(pty.push_envelope(fx::value_of(fx::e1_record())));
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 1, 10000);
    QTRY_COMPARE(ui.le_msg_src_addr->text(), QString("1000"));
    QCOMPARE(ui.tbl_sensor_data->rowCount(), 3);

    // A station report built by the device: its readings in the sensor table.
    simmsg::Reception rx;
    // This is 2023-11-14 22:13:20.250 UTC, the text expected in the Time column below. The report
    // is looked for in row 0, above the message already listed.
    rx.time_ms = 1700000000250LL;
    QVERIFY(pty.push_envelope(simmsg::envelope(
        rx, {simmsg::mant_pdu(1234, simmsg::gsr_app(rx.time_ms, {{0, 42}, {7, 1300}, {8, 1262}}))})));
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 2, 10000);
    QTRY_COMPARE(ui.le_msg_src_addr->text(), QString("1234"));
    QCOMPARE(sensor_values(ui.tbl_sensor_data), (QStringList{"0=42", "7=1300", "8=1262"}));
    QCOMPARE(list->index(0, 3).data().toString(), QString("2023-11-14 22:13:20.250"));

    // A stream at 1,000 envelopes a second: the list grows while it runs.
    const int n = 3000;
    // 3000 envelopes at 1,000 a second take about three seconds. The last callback returns a
    // constant instead of reading the current time, so runs do not differ by it.
    simmsg::Stream stream([&pty](const QByteArray &value) { return pty.push_envelope(value); }, 1000, n,
                          [] { return qint64(1700000100000LL); });
    QList<int> seen;
    QTimer sample;
    // Runs only while the event loop spins, which the QTRY wait below takes care of. A count is
    // noted only when it differs from the last one, so seen holds the steps of growth. The lambda
    // refers to locals, and the timer is declared after seen so that it goes first.
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != list->rowCount())
            seen << list->rowCount();
    });
    sample.start(100);
    stream.start();
    // every 50th frame also lists its AirLink error
    const int rows = 2 + n + n / 50;
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), rows, 60000);
    sample.stop();
    // Sampling every 100 ms for three seconds gives about 30 chances. Five different counts rule
    // out a list that is filled in one go at the end.
    QVERIFY2(seen.size() >= 5, qPrintable(QString("row counts seen: %1").arg(seen.size())));
    // The log counts messages, not error rows: 3002 here against 3062 rows in the list.
    QCOMPARE(v->monitor().store().msg_log().size(), qsizetype(2 + n));
    // No prompt may have come up so far; the check for exactly two after Load relies on this.
    QVERIFY(prompts.shown.isEmpty());
    // Jump To New Messages keeps the newest message selected and shown.
    const QModelIndex cur = ui.tbl_msgs->selectionModel()->currentIndex();
    QVERIFY(cur.isValid());
    QCOMPARE(ui.le_msg_src_addr->text(), list->index(cur.row(), 2).data().toString());

    // A click shows that message.
    ui.cb_show_latest->setChecked(false);
    for (int row : {7, 120}) {
        click_row(ui.tbl_msgs, row);
        QCOMPARE(ui.tbl_msgs->selectionModel()->currentIndex().row(), row);
        const QString addr = list->index(row, 2).data().toString();
        QCOMPARE(ui.le_msg_src_addr->text(), addr);
        if (!addr.isEmpty()) // a station report: rain, stage and battery
            QCOMPARE(ui.tbl_sensor_data->rowCount(), 3);
    }

    // Save, Clear, Load: the same list.
    QTemporaryDir dir;
    // Taken before saving, with the sort order left alone until the comparison, so both the cells
    // and their order have to survive.
    const QStringList before = listed(list);
    prompts.file_names << dir.filePath("heard.a2b");
    ui.action_save_message_log_as->trigger();
    // Save and Clear are checked at once, without waiting, so both must be finished when the
    // trigger or click returns. Only Load is given time to fill the list.
    QVERIFY(QFileInfo::exists(dir.filePath("heard.a2b")));
    ui.btn_clear_msgs->click();
    QCOMPARE(list->rowCount(), 0);
    prompts.file_names << dir.filePath("heard.a2b");
    ui.action_load_message_log->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), rows, 30000);
    QCOMPARE(listed(list), before);
    QVERIFY2(prompts.shown.size() == 2, qPrintable(prompts.shown.last().text));

    ui.btn_connect->click();
    QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
}

void TstMonitorSession::ssh_session()
{
    QTemporaryDir home;
    // Port 0 lets the system choose a free port, so the address is read from the simulator only
    // after start().
    SimSsh sim(SshServerOptions{QStringLiteral("127.0.0.1"), 0, QByteArray("sim-pw"), QString()});
    QString err;
    QVERIFY2(sim.start(&err), qPrintable(err));
    auto v = make_app({});
    const MainWindowUi &ui = v->ui();
    QAbstractItemModel *list = ui.tbl_msgs->model();
    // Set before connecting. The known_hosts path lies in a new, empty directory, so no host key
    // is on record from an earlier run.
    v->link().set_ssh_config(SshConfig{home.filePath(QStringLiteral("known_hosts")), {}});
    QTRY_VERIFY(ui.cmb_port->findText(QStringLiteral("Network Connection")) >= 0);
    ui.cmb_port->setCurrentText(QStringLiteral("Network Connection"));
    ui.le_ip_addr->setText(sim.address());
    // Scripted after make_app(), which would have wiped them: the text is the password the server
    // was given, and the answer is a yes.
    prompts.texts = {QStringLiteral("sim-pw")};
    prompts.answers = {true};
    ui.btn_connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lbl_firmware_version->text(), QString("quorl-001-1.5.9 build SN0001"), 20000);

    QVERIFY(sim.push_envelope(fx::value_of(fx::e1_record())));
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 1, 10000);
    QTRY_COMPARE(ui.le_msg_src_addr->text(), QString("1000"));

    const int n = 500;
    simmsg::Stream stream([&sim](const QByteArray &value) { return sim.push_envelope(value); }, 1000, n,
                          [] { return qint64(1700000100000LL); });
    stream.start();
    // 1 + 500 + 500 / 50 = 511 rows, while the log holds 501 messages.
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 1 + n + n / 50, 60000);
    QCOMPARE(v->monitor().store().msg_log().size(), qsizetype(1 + n));

    ui.btn_connect->click();
    QCOMPARE(ui.lbl_firmware_version->text(), QString("Disconnected"));
    // The label changes at once, but the server notices the closed connection later, so this waits
    // for its count to drop to zero.
    QTRY_COMPARE_WITH_TIMEOUT(sim.server().open_connections(), 0, 20000);
}

QTEST_MAIN(TstMonitorSession)
#include "tst_monitor_session.moc"
