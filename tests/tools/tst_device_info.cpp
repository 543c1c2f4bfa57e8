// The "Device Info" dialog: its request, the replies filling its fields, the
// time-out's "Unavailable", and nothing reaching it once it closed.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QtTest>

#include "link/tlv.h"
#include "tools/widgets/device_info_dialog.h"
#include "tools_window.h"

namespace {
// After the five-byte head, 08 is the payload length, 0B the GET type and 06 the length of three
// two-byte type numbers; the first, 90 17, reads as 4119.
const QByteArray GET_INFO = hex("41 4C 32 32 62 08 0B 06 90 17 9B 81 9B 7D");
const QByteArray MAC = "00:11:22:33:44:55";
using Reply = QPair<int, QByteArray>;
} // namespace

// The dialog is modal, so trigger() returns only after it has closed. Checks on the open dialog
// therefore go into when_modal, which must be set up before the action is triggered.
class TstDeviceInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void not_connected()
    {
        // No transport is attached here; receive() emits the version straight from the link's
        // signal, which updates the window without making a connection.
        ToolsWindow w;
        // the firmware enables the action; the link has no device
        w.receive(API2_VERSION, "2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001");
        QVERIFY(w.ui().action_device_info->isEnabled());
        w.ui().action_device_info->trigger();
        QCOMPARE(w.prompts.shown.size(), 1);
        QCOMPARE(w.prompts.shown[0].kind, QString("information"));
        QCOMPARE(w.prompts.shown[0].title, QString("Device Info"));
        QCOMPARE(w.prompts.shown[0].text, QString("No device is connected."));
        // A closed dialog stays a child of the window, as closed_dialog_ignores_replies relies on,
        // so finding none shows that none was created.
        QVERIFY(!w.v->ui().window->findChild<DeviceInfoDialog *>());
    }

    // Replies before the time-out, then (after it) the fields and a late reply.
    void replies_data()
    {
        QTest::addColumn<QString>("ip_label");
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QStringList>("at_once");   // ip, mac, status after the replies
        QTest::addColumn<QStringList>("timed_out"); // after the time-out
        QTest::addColumn<Reply>("late");
        QTest::addColumn<QStringList>("after_late");
        const int ip = API2_CURRENT_IP, mac = API2_MAC_ADDRESS, st = API2_OVERVANE_STATUS;
        // Only the first status byte counts: 01 ff reads as Connected, while ff alone reads as
        // Disabled. A late reply also replaces a value that had already arrived.
        QTest::newRow("all three")
            << "" << QList<Reply>{{ip, "10.0.0.5"}, {mac, MAC}, {st, hex("01 ff")}}
            << QStringList{"10.0.0.5", MAC, "Connected"} << QStringList{"10.0.0.5", MAC, "Connected"}
            << Reply{st, hex("ff")} << QStringList{"10.0.0.5", MAC, "Disabled"};
        // The time-out changes only the fields still waiting, and a late MAC then replaces its
        // "Unavailable" without touching the status.
        QTest::newRow("only the address")
            << "" << QList<Reply>{{ip, "10.0.0.5"}} << QStringList{"10.0.0.5", "Fetching...", "Fetching..."}
            << QStringList{"10.0.0.5", "Unavailable", "Unavailable"} << Reply{mac, MAC}
            << QStringList{"10.0.0.5", MAC, "Unavailable"};
        // The dialog starts with the main window's address, but that does not count as a reply, so
        // the time-out replaces it too.
        QTest::newRow("address shown, none comes")
            << "192.168.1.10" << QList<Reply>{} << QStringList{"192.168.1.10", "Fetching...", "Fetching..."}
            << QStringList{"Unavailable", "Unavailable", "Unavailable"} << Reply{st, hex("fe")}
            << QStringList{"Unavailable", "Unavailable", "Pending..."};
        // An empty value is an answer: its field turns "Unavailable" at once, while the MAC, with
        // no reply, keeps waiting.
        QTest::newRow("empty values")
            << "" << QList<Reply>{{ip, ""}, {st, ""}} << QStringList{"Unavailable", "Fetching...", "Unavailable"}
            << QStringList{"Unavailable", "Unavailable", "Unavailable"} << Reply{st, hex("00")}
            << QStringList{"Unavailable", "Unavailable", "Configured / Disconnected"};
        QTest::newRow("other types change nothing")
            << "" << QList<Reply>{{119, "AGENCY"}, {API2_LIST_EMIDS, hex("0005000001")}}
            << QStringList{"Fetching...", "Fetching...", "Fetching..."}
            << QStringList{"Unavailable", "Unavailable", "Unavailable"} << Reply{API2_REBOOT, ""}
            << QStringList{"Unavailable", "Unavailable", "Unavailable"};
    }
    void replies()
    {
        QFETCH(QString, ip_label);
        QFETCH(QList<Reply>, replies);
        QFETCH(QStringList, at_once);
        QFETCH(QStringList, timed_out);
        QFETCH(Reply, late);
        QFETCH(QStringList, after_late);
        ToolsWindow w;
        QVERIFY(w.connect_device());
        w.ui().lbl_current_ip->setText(ip_label);
        // Connecting sends frames of its own; dropping them lets the check inside the dialog
        // demand exactly one request.
        w.clear_sent();
        // A failed check inside the lambda leaves only the lambda, and a dialog that never shows
        // does not run it at all. In both cases this stays false and the check after trigger()
        // fails.
        bool checked = false;
        when_modal<DeviceInfoDialog>([&](DeviceInfoDialog *d) {
            const auto fields = [d] { return QStringList{d->ip->text(), d->mac->text(), d->ov_status->text()}; };
            QCOMPARE(d->windowTitle(), QString("Device Info"));
            QCOMPARE(d->parentWidget(), static_cast<QWidget *>(w.ui().window));
            QCOMPARE(d->firmware->text(), w.ui().lbl_firmware_version->text());
            QVERIFY(d->firmware->isReadOnly() && d->ip->isReadOnly() && d->mac->isReadOnly() && d->ov_status->isReadOnly());
            QCOMPARE(w.sent(), QList<QByteArray>{GET_INFO});
            QVERIFY(d->timeout->isActive());
            for (const Reply &r : replies)
                w.receive(r.first, r.second);
            QCOMPARE(fields(), at_once);
            // The time-out is shortened to 300 ms, so 500 ms leaves a margin of 200 ms. qWait
            // keeps the event loop running, which the timer needs in order to fire.
            QTest::qWait(500); // past the shortened time-out
            QCOMPARE(fields(), timed_out);
            w.receive(late.first, late.second);
            QCOMPARE(fields(), after_late);
            checked = true;
        });
        w.ui().action_device_info->trigger();
        QVERIFY(checked);
    }

    // Closing the dialog ends its listening: a reply after that fills no field.
    void closed_dialog_ignores_replies()
    {
        ToolsWindow w;
        QVERIFY(w.connect_device());
        // Closes the dialog as soon as it shows, before any reply is fed.
        when_modal<DeviceInfoDialog>([](DeviceInfoDialog *d) { d->reject(); });
        w.ui().action_device_info->trigger();
        // The closed dialog still exists under the window, so its fields can be read; the null
        // check must come before they are used.
        auto *d = w.ui().window->findChild<DeviceInfoDialog *>();
        QVERIFY(d && !d->isVisible());
        w.receive(API2_MAC_ADDRESS, MAC);
        w.receive(API2_OVERVANE_STATUS, hex("01"));
        QCOMPARE(d->mac->text(), QString("Fetching..."));
        QCOMPARE(d->ov_status->text(), QString("Fetching..."));
        // the main window still takes the status
        QCOMPARE(w.ui().lbl_ov_status->text(), QString("Connected"));
    }

    // A request that cannot be sent is shown, and the window stays usable.
    void request_not_sent()
    {
        ToolsWindow w;
        QVERIFY(w.connect_device());
        // Set only after connecting, so that the dialog's request is the write that throws.
        w.transport->broken = true;
        const QPointer<QTimer> watch =
            when_modal<DeviceInfoDialog>([](DeviceInfoDialog *) { QFAIL("the dialog must not wait for replies"); });
        w.ui().action_device_info->trigger();
        // With no dialog the timer would go on polling and could catch a later one. Had a dialog
        // shown, the timer would delete itself, and the QPointer keeps this delete valid by
        // turning null.
        delete watch;
        QCOMPARE(w.prompts.shown.size(), 1);
        QCOMPARE(w.prompts.shown[0].kind, QString("warning"));
        QCOMPARE(w.prompts.shown[0].title, QString("API Error"));
        QVERIFY(w.prompts.shown[0].text.contains("write failed"));
        w.transport->broken = false;
        QVERIFY(w.ui().action_device_info->isEnabled());
    }
};

// ToolsWindow passes qApp to the program and shows widgets, so the test needs the full
// QApplication that this macro creates.
QTEST_MAIN(TstDeviceInfo)
#include "tst_device_info.moc"
