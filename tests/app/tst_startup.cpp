// Start-up of the application object: the state of the window at its first paint,
// the objects start-up makes, and the quit path.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMutex>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "app/app.h"
#include "app/glyph_icons.h"
#include "support/scripted_prompts.h"

namespace {
// Serves as the app's port lister. Each call builds a fresh list with one record, so no state is
// shared between polls. first_paint expects its description and name to be joined as "FT232R USB
// UART (ttyUSB0)".
QList<PortRecord> one_port()
{
    PortRecord p;
    p.device = "/dev/ttyUSB0";
    p.name = "ttyUSB0";
    p.description = "FT232R USB UART";
    p.vid = 1027;
    return {p};
}
} // namespace

// Each test builds its own VarnoltApp on the one qApp and destroys it on return, so windows and
// threads do not carry over. The prompts object and the two folders are shared by the tests, and
// no test here resets prompts.
class TstStartup : public QObject {
    Q_OBJECT
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir; // stands for the executable's folder
    QTemporaryDir start_dir;    // the folder the program is started in

    // The app receives a plain pointer to prompts. That holds because the fixture outlives the
    // apps, which are locals of the test functions.
    std::unique_ptr<VarnoltApp> make_app(Timings t = {})
    {
        return std::make_unique<VarnoltApp>(
            *qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t, one_port});
    }

private Q_SLOTS:
    void first_paint()
    {
        // Must come before the app is built, so that the later check can tell whether start-up
        // moved the working folder. That check uses the canonical path because the temporary
        // folder may be reached through a symbolic link.
        QVERIFY(QDir::setCurrent(start_dir.path()));
        auto v = make_app();
        v->start();
        v->show();
        const MainWindowUi &ui = v->ui();
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        const VarnoltApp::Objects o = v->objects();

        // the working folder is the one the program started in
        QCOMPARE(QDir::currentPath(), QDir(start_dir.path()).canonicalPath());

        // Messages page, first tabs, whatever the layout stores
        QCOMPARE(ui.sw_main->currentIndex(), 0);
        const auto actions = ui.page_actions();
        // Page and action share an index, so with page 0 showing just actions[0] may be checked.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(actions[i]->isChecked(), i == 0);
        QCOMPARE(ui.tab_config->currentIndex(), 0);
        QCOMPARE(ui.tab_send->currentIndex(), 0);
        QVERIFY(!o.gps_status_timer.isActive());
        QVERIFY(!o.cn_status_timer.isActive());

        QVERIFY(ui.le_ip_addr->isHidden());
        QCOMPARE(ui.lbl_config_status->text(), QString("Not connected"));
        // the red cross
        QVERIFY(!ui.lbl_config_status_icon->pixmap().isNull());
        // QPixmap has no usable equality operator, so the pixels are compared as images. The null
        // check before it matters, since two null images would compare equal.
        QCOMPARE(ui.lbl_config_status_icon->pixmap().toImage(),
                 glyph_pixmap("fa.times", QColor(192, 41, 43), 24).toImage());
        QCOMPARE(ui.btn_connect->text(), QString("Connect"));
        QVERIFY(ui.cmb_port->isEnabled());

        // The layout holds no such action; start-up creates it and must also give it this object
        // name.
        QVERIFY(ui.action_device_info);
        QCOMPARE(ui.action_device_info->objectName(), QString("action_device_info"));
        QCOMPARE(ui.action_device_info->text(), QString("Device Info..."));
        QVERIFY(!ui.action_device_info->isEnabled());
        QVERIFY(!ui.action_apply_firmware_update->isEnabled());
        QVERIFY(!ui.actionFileBrowser->isEnabled());
        // "Device Info..." stands directly above "Apply Firmware Update ..."
        const QList<QAction *> file = ui.menuFile->actions();
        const qsizetype at = file.indexOf(ui.action_device_info);
        // indexOf gives -1 when the action is absent. Requiring more than 0 rules that out and
        // also guarantees an entry above it for the separator check.
        QVERIFY(at > 0);
        QCOMPARE(file.value(at + 1), ui.action_apply_firmware_update);
        QVERIFY(file.value(at - 1)->isSeparator());

        // window, icons, tool bar
        QCOMPARE(ui.window->windowTitle(), QString("Varnolt"));
        QVERIFY(!ui.window->windowIcon().isNull());
        QVERIFY(!QApplication::windowIcon().isNull());
        QCOMPARE(o.kvs_pixmap.size(), QSize(122, 181));
        QCOMPARE(ui.mainToolBar->iconSize(), QSize(32, 32));
        for (QAction *a : actions)
            QVERIFY(!a->icon().isNull());
        QVERIFY(!ui.actionExit->icon().isNull());
        QVERIFY(!ui.btn_refresh_sensors->icon().isNull());
        QVERIFY(!ui.btn_key_add->icon().isNull());
        // The layout places this frame in centralWidget, so this proves that start-up moved it
        // into the tool bar.
        QCOMPARE(ui.frm_device_status->parentWidget(), ui.mainToolBar);
        const QList<QAction *> tools = ui.mainToolBar->actions();
        // The layout supplies six page actions. Start-up adds a separator at index 6 and one more
        // entry at index 7, which makes 8.
        QCOMPARE(tools.size(), 8);
        QVERIFY(tools[6]->isSeparator());

        // widths come from the font, in the stated relations
        const QFontMetrics fm(QApplication::font());
        // Expected widths are measured with the running font instead of being fixed numbers, so
        // the test holds on machines with other fonts.
        const int pad = fm.horizontalAdvance("XXX");
        QCOMPARE(ui.tbl_sensor_data->columnWidth(1), pad + fm.horizontalAdvance("XXXX-XX-XX XX:XX:XX.XXX"));
        QCOMPARE(ui.tbl_addr_0->columnWidth(0), fm.horizontalAdvance("XXXXXXXXX"));
        // The cast drops the fraction: a text width of 95 gives 199.5 and so 199.
        QCOMPARE(ui.tbl_addr_1->minimumWidth(), int(2.1 * fm.horizontalAdvance("XXXXXXXXX")));
        QCOMPARE(ui.tbl_sensor_data->styleSheet(), QString("QTableWidget::item { padding-left: 8px; border: 0px  }"));
        QCOMPARE(ui.tbl_msgs->contextMenuPolicy(), Qt::CustomContextMenu);

        // the destination field accepts 1 to 65534
        auto *val = qobject_cast<const QIntValidator *>(ui.le_tx_dest_addr->validator());
        QVERIFY(val);
        QCOMPARE(val->bottom(), 1);
        QCOMPARE(val->top(), 65534);

        // timers and tables made by start-up
        QCOMPARE(o.gps_status_timer.interval(), 1000);
        QCOMPARE(o.cn_status_timer.interval(), 3000);
        QVERIFY(o.verification_timer.isSingleShot());
        QVERIFY(!o.verification_timer.isActive());
        QCOMPARE(o.refresh_timer.interval(), 3000);
        QVERIFY(o.refresh_timer.isActive());
        QVERIFY(o.port_refresh_thread.isRunning());
        QCOMPARE(o.cfg_data.size(), 66);
        QCOMPARE(o.var_to_tlv_type.size(), 89);
        QVERIFY(o.ABOUT_TEXT.startsWith("Varnolt - Control and Configuration Software for Kelvane Studio's ALERT2 Devices\n\nVersion "));
        QCOMPARE(o.ABOUT_TEXT.count("\n\n"), 2);

        // the first poll, asked for by the disconnected state, lists the port
        QTRY_COMPARE(ui.cmb_port->count(), 2);
        QCOMPARE(ui.cmb_port->itemText(0), QString("FT232R USB UART (ttyUSB0)"));
    }

    void exit_stops_poller()
    {
        Timings t;
        // A short interval makes it likely that polling is busy at the moment of exit.
        t.shell.port_refresh_ms = 20;
        auto v = make_app(t);
        v->start();
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v->ui().window));
        // The zero timer fires once exec() is running. Triggering Exit directly would close the
        // window before there was a loop to end.
        QTimer::singleShot(0, v->ui().actionExit, &QAction::trigger);
        QElapsedTimer timer;
        timer.start();
        qApp->exec(); // ends when Exit closes the last window
        QVERIFY(!v->ui().window->isVisible());
        QVERIFY(v->objects().port_refresh_thread.isFinished());
        // A generous limit: it catches a shutdown that stalls, not one that is merely slow.
        QVERIFY(timer.elapsed() < 30000);
        QVERIFY(prompts.shown.isEmpty());
    }

    // The 3000 ms poll (shortened here) notices a port plugged in while disconnected.
    void timer_polls_ports()
    {
        // The lister and the test body may run on different threads, so the list sits behind a
        // mutex. The lambda holds shared pointers, which keep both alive as long as the app can
        // call it.
        auto ports = std::make_shared<QList<PortRecord>>();
        auto lock = std::make_shared<QMutex>();
        Timings t;
        t.shell.port_refresh_ms = 30;
        VarnoltApp v(*qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t, [ports, lock] {
                                                    QMutexLocker l(lock.get());
                                                    // The copy is made before the locker is destroyed,
                                                    // so the caller never reads the shared list
                                                    // unlocked.
                                                    return *ports;
                                                }});
        v.start();
        QTRY_COMPARE(v.ui().cmb_port->count(), 1);
        // This window is never shown, so isVisible() would be false for every child. isHidden()
        // reports the widget's own hide state instead.
        QVERIFY(!v.ui().le_ip_addr->isHidden());
        {
            // The inner scope releases the lock before the wait below. Holding it any longer would
            // block the poll that the wait depends on.
            QMutexLocker l(lock.get());
            *ports = one_port();
        }
        QTRY_COMPARE(v.ui().cmb_port->count(), 2);
        QCOMPARE(v.ui().cmb_port->currentIndex(), 0);
        QVERIFY(v.ui().le_ip_addr->isHidden());
    }

    void missing_widget_stops_startup()
    {
        // a layout without cmb_port cannot start
        QFile f(":/varnolt/mainwindow.ui");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray ui = f.readAll();
        // Only the name changes, so the file still loads as valid XML and the failure must come
        // from looking up the widget.
        ui.replace("name=\"cmb_port\"", "name=\"cmb_port_renamed\"");
        QTemporaryDir dir;
        // The other resources are copied unchanged, leaving the renamed widget as the one
        // difference from a normal start.
        for (const char *n : {"kvs-logo-w-name-blue.png", "Varnolt.ico", "config-tlvs.csv"}) {
            QFile src(QStringLiteral(":/varnolt/") + n);
            QVERIFY(src.copy(dir.filePath(n)));
        }
        QFile out(dir.filePath("mainwindow.ui"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(ui);
        // Closing flushes the data to disk before start() reads the folder.
        out.close();
        VarnoltApp v(*qApp, VarnoltApp::Options{Resources(false, dir.path()), &prompts, {}, one_port});
        try {
            v.start();
            QFAIL("no error");
        } catch (const std::exception &e) {
            // The error must name the missing widget; its full text is printed if it does not.
            QVERIFY2(QString(e.what()).contains("cmb_port"), e.what());
        }
        for (const QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!w->isVisible());
    }
};

// The macro's main() creates the QApplication before the tests run, which is why they can
// dereference qApp.
QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
