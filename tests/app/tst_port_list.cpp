// The port combo box and its poller thread, driven by a scripted port enumerator.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <memory>

#include "app/embedded_resources.h"
#include "app/main_window_ui.h"
#include "app/port_list.h"

Q_DECLARE_METATYPE(PortRecord)

namespace {
PortRecord port(const QString &device, const QString &name, const QString &description)
{
    PortRecord p;
    p.device = device;
    p.name = name;
    p.description = description;
    p.vid = 1027;
    return p;
}

// What the system "has"; read on the poller thread.
class FakePorts {
public:
    void set(QList<PortRecord> ports)
    {
        QMutexLocker lock(&mutex_);
        ports_ = std::move(ports);
    }
    int calls() const
    {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    PortEnumerator enumerator()
    {
        return [this] {
            QMutexLocker lock(&mutex_);
            ++calls_;
            return ports_;
        };
    }

private:
    mutable QMutex mutex_;
    QList<PortRecord> ports_;
    int calls_ = 0;
};

QStringList items(QComboBox *c)
{
    QStringList l;
    for (int i = 0; i < c->count(); ++i)
        l.append(c->itemText(i));
    return l;
}
} // namespace

class TstPortList : public QObject {
    Q_OBJECT
    std::unique_ptr<QMainWindow> win;
    MainWindowUi ui;
    FakePorts fake;
    std::unique_ptr<PortRefresher> refresher;
    std::unique_ptr<PortUpdater> updater;
    QThread thread;

private Q_SLOTS:
    void init()
    {
        win.reset(Resources(true, QDir::tempPath()).load_main_window(QDir::tempPath()));
        ui = MainWindowUi::resolve(win.get());
        fake.set({});
        refresher = std::make_unique<PortRefresher>(fake.enumerator());
        updater = std::make_unique<PortUpdater>(ui, *refresher);
        refresher->moveToThread(&thread);
        connect(refresher.get(), &PortRefresher::list_refreshed, updater.get(), &PortUpdater::update_port_cmb);
        thread.start();
        win->show();
    }

    void cleanup()
    {
        stop_port_refresher(thread, 1000);
        QVERIFY(thread.isFinished());
        updater.reset();
        refresher.reset();
        win.reset();
    }

    void item_texts_data()
    {
        QTest::addColumn<QList<PortRecord>>("ports");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("no port") << QList<PortRecord>{} << QStringList{"Network Connection"};
        QTest::newRow("name already in description")
            << QList<PortRecord>{port("COM3", "COM3", "Serial Adapter (COM3)")}
            << QStringList{"Serial Adapter (COM3)", "Network Connection"};
        QTest::newRow("name appended")
            << QList<PortRecord>{port("COM5", "COM5", "Serial Adapter")}
            << QStringList{"Serial Adapter (COM5)", "Network Connection"};
        QTest::newRow("no name") << QList<PortRecord>{port("/dev/ttyUSB0", "", "FT232R")}
                                 << QStringList{"FT232R", "Network Connection"};
        QTest::newRow("order kept")
            << QList<PortRecord>{port("/dev/ttyUSB0", "ttyUSB0", "A"), port("/dev/ttyUSB1", "ttyUSB1", "B")}
            << QStringList{"A (ttyUSB0)", "B (ttyUSB1)", "Network Connection"};
    }
    void item_texts()
    {
        QFETCH(QList<PortRecord>, ports);
        QFETCH(QStringList, want);
        fake.set(ports);
        QSignalSpy spy(refresher.get(), &PortRefresher::list_refreshed);
        refresher->refresh(); // the first poll always counts as a change
        QTRY_COMPARE(spy.count(), 1);
        QTRY_COMPARE(items(ui.cmb_port), want);
        QCOMPARE(ui.cmb_port->currentIndex(), 0);
        // shown text and item data are the same; the network entry carries its marker
        for (int i = 0; i + 1 < ui.cmb_port->count(); ++i) {
            QCOMPARE(ui.cmb_port->itemData(i).toString(), want[i]);
            QCOMPARE(std::get<PortRecord>(updater->devices().value(want[i])).device, ports[i].device);
        }
        QCOMPARE(ui.cmb_port->itemData(ui.cmb_port->count() - 1).toString(), QString("IP Address"));
        QCOMPARE(std::get<QString>(updater->devices().value("Network Connection")), QString("IP Address"));
        QCOMPARE(updater->devices().size(), want.size());
        // the address field shows only for the network entry
        QCOMPARE(!ui.le_ip_addr->isHidden(), ports.isEmpty());
    }

    void new_port_rebuilds_and_resets_choice()
    {
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "A")});
        refresher->refresh();
        QTRY_COMPARE(ui.cmb_port->count(), 2);
        ui.cmb_port->setCurrentIndex(1); // the user picks the network entry
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "A"), port("/dev/ttyUSB1", "ttyUSB1", "B")});
        refresher->refresh();
        QTRY_COMPARE(ui.cmb_port->count(), 3);
        QCOMPARE(ui.cmb_port->currentIndex(), 0);
        QVERIFY(ui.le_ip_addr->isHidden());
    }

    void same_devices_no_rebuild()
    {
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "A")});
        QSignalSpy spy(refresher.get(), &PortRefresher::list_refreshed);
        refresher->refresh();
        QTRY_COMPARE(spy.count(), 1);
        QTRY_COMPARE(ui.cmb_port->count(), 2);
        ui.cmb_port->setCurrentIndex(1);
        // a new description under the same device name is no change
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "Renamed")});
        const int calls = fake.calls();
        refresher->refresh();
        QTRY_VERIFY(fake.calls() > calls);
        refresher->refresh(); // a second queued poll: the first has surely run when this one has
        QTRY_VERIFY(fake.calls() > calls + 1);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(items(ui.cmb_port), QStringList({"A (ttyUSB0)", "Network Connection"}));
        QCOMPARE(ui.cmb_port->currentIndex(), 1);
    }

    void no_poll_while_combo_disabled()
    {
        refresher->refresh();
        QTRY_COMPARE(ui.cmb_port->count(), 1);
        const int calls = fake.calls();
        // connecting disables the combo box: ports come and go unnoticed
        ui.cmb_port->setEnabled(false);
        QVERIFY(!refresher->combo_enabled());
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "A")});
        refresher->refresh();
        refresher->refresh();
        QTest::qWait(50);
        QCOMPARE(fake.calls(), calls);
        QCOMPARE(ui.cmb_port->count(), 1);
        // a disabled ancestor disables the combo box as well
        ui.cmb_port->setEnabled(true);
        ui.frm_device_status->setEnabled(false);
        QVERIFY(!refresher->combo_enabled());
        ui.frm_device_status->setEnabled(true);
        QVERIFY(refresher->combo_enabled());
        // back to disconnected: the poll that follows finds the port at once
        refresher->refresh();
        QTRY_COMPARE(ui.cmb_port->count(), 2);
    }

    void enumerator_failure_keeps_list()
    {
        fake.set({port("/dev/ttyUSB0", "ttyUSB0", "A")});
        refresher->refresh();
        QTRY_COMPARE(ui.cmb_port->count(), 2);
        stop_port_refresher(thread, 1000);
        PortRefresher failing([]() -> QList<PortRecord> { throw std::runtime_error("no ports today"); });
        QSignalSpy spy(&failing, &PortRefresher::list_refreshed);
        failing.do_refresh();
        QCOMPARE(spy.count(), 0);
        QVERIFY(!failing.port_list().has_value());
    }

    void stop_is_bounded()
    {
        // a poll stuck in the enumerator does not hold up the quit longer than the wait
        QThread t;
        std::atomic_bool release{false};
        PortRefresher stuck([&release]() {
            while (!release.load())
                QThread::msleep(5);
            return QList<PortRecord>{};
        });
        stuck.moveToThread(&t);
        t.start();
        stuck.refresh();
        QTest::qWait(20);
        QElapsedTimer timer;
        timer.start();
        stop_port_refresher(t, 200);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!t.isFinished());
        release.store(true);
        QVERIFY(t.wait(10000));
    }
};

QTEST_MAIN(TstPortList)
#include "tst_port_list.moc"
