// The receive dispatcher: what each TLV the link hands over does to the window,
// where it goes, and the version reply's check with its boxes.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/app.h"
#include "app/firmware.h"
#include "app/line_throttle.h"
#include "support/scripted_prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "monitor/message_monitor.h"

// init() builds a fresh window for each data row, and tests feed it through receive(). A result
// shows up in one of four places: a widget, a prompt, the message log or the list of recorded
// calls.
class TstDispatcher : public QObject {
    Q_OBJECT
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir;
    std::unique_ptr<VarnoltApp> v;
    // What reached the destinations of the owners not in the program yet.
    QStringList calls;

    // Each destination writes one line to calls, its name followed by its arguments, so a test can
    // compare the whole list and catch a missing, doubled or misdirected call.
    Seams recording_destinations()
    {
        Seams s;
        const auto bytes = [this](const char *name) {
            // The returned function copies this and the name pointer, so it may outlive this
            // method; the names are string literals and last as long as the program. Bytes are
            // written in hex: 0x12 0x34 becomes "1234".
            return [this, name](const QByteArray &m) { calls << QString("%1 %2").arg(name, m.toHex()); };
        };
        const auto number = [this](const char *name) {
            return [this, name](qint64 i) { calls << QString("%1 %2").arg(name).arg(i); };
        };
        s.ekm_on_list_addr = bytes("ekm_on_list_addr");
        s.ekm_on_set_addr = number("ekm_on_set_addr");
        s.ekm_on_rot_time = number("ekm_on_rot_time");
        s.ekm_on_emid = number("ekm_on_emid");
        s.parse_status_msg = bytes("parse_status_msg");
        s.parse_cn0_msg = bytes("parse_cn0_msg");
        // One destination serves several TLV types, so the type is written too; otherwise a
        // listing and a deletion would leave the same line.
        s.rfsm_handle = [this](int t, const QByteArray &m) { calls << QString("rfsm_handle %1 %2").arg(t).arg(m.toHex()); };
        s.rfsm_set_local_path_site_id = number("rfsm_set_local_path_site_id");
        return s;
    }

    // A TLV as the link hands it over: through its rx signal, queued to the GUI thread.
    void receive(int type, const QByteArray &msg, quint64 int_val)
    {
        // The signal only queues the call. Flushing the posted events here lets tests check the
        // outcome on the next line. msg and int_val are passed on as given, so the caller must
        // keep them consistent.
        Q_EMIT v->link().rx(type, msg, int_val);
        QCoreApplication::sendPostedEvents();
    }

    QString widget_text(const QString &name)
    {
        // A name that is not found gives null, which fails each cast below and ends in the marker
        // text. A mistyped name thus shows up as a failed comparison naming the widget, not as a
        // crash.
        QObject *o = v->ui().window->findChild<QObject *>(name);
        if (auto *l = qobject_cast<QLabel *>(o))
            return l->text();
        if (auto *e = qobject_cast<QLineEdit *>(o))
            return e->text();
        if (auto *p = qobject_cast<QPlainTextEdit *>(o))
            return p->toPlainText();
        return QStringLiteral("<no widget %1>").arg(name);
    }

private Q_SLOTS:
    void init()
    {
        // Cleared before the window exists, so a box shown during start-up stays in the list and
        // is noticed by tests that expect none.
        prompts.shown.clear();
        calls.clear();
        v = std::make_unique<VarnoltApp>(
            *qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, Timings{},
                                       [] { return QList<PortRecord>{}; }, recording_destinations()});
        v->start();
    }
    // The window goes after each row, while the prompts and the call list it refers to still
    // exist.
    void cleanup() { v.reset(); }

    void widget_state_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("text");
        QTest::newRow("current ip") << int(API2_CURRENT_IP) << QByteArray("3139322e3136382e312e3130")
                                    << "lbl_current_ip" << "192.168.1.10";
        QTest::newRow("current ip as plain text")
            << int(API2_CURRENT_IP) << QByteArray("3c623e783c2f623e") << "lbl_current_ip" << "<b>x</b>";
        // The value is a six-byte big-endian count of milliseconds since 1970: 0x3e8 is 1000, one
        // second past the epoch.
        QTest::newRow("device time utc") << int(API2_IND_TIME_EXT) << QByteArray("0000000003e8")
                                         << "le_gps_time_utc" << "1970-01-01 00:00:01.000";
        // Seven bytes arrive and only the first six count: they hold 0x0a, 10 ms, and the trailing
        // ff is dropped. The five bytes of the next row are too few and leave the field empty.
        QTest::newRow("device time extra bytes ignored") << int(API2_IND_TIME_EXT) << QByteArray("00000000000aff")
                                                         << "le_gps_time_utc" << "1970-01-01 00:00:00.010";
        QTest::newRow("device time too short") << int(API2_IND_TIME_EXT) << QByteArray("0000000003")
                                               << "le_gps_time_utc" << "";
        QTest::newRow("clock synchronized") << int(API2_CLOCK_STATUS) << QByteArray("00") << "le_clock_status"
                                            << "Synchronized (0)";
        QTest::newRow("clock unknown 1") << int(API2_CLOCK_STATUS) << QByteArray("01") << "le_clock_status"
                                         << "Unknown (1)";
        QTest::newRow("clock drifted") << int(API2_CLOCK_STATUS) << QByteArray("02") << "le_clock_status"
                                       << "Drifted (2)";
        QTest::newRow("clock never locked") << int(API2_CLOCK_STATUS) << QByteArray("03") << "le_clock_status"
                                            << "Never Locked (3)";
        QTest::newRow("clock ntp") << int(API2_CLOCK_STATUS) << QByteArray("04") << "le_clock_status" << "NTP (4)";
        // An empty value also arrives with int_val 0, the same number as "Synchronized". The
        // dispatcher therefore has to look at the length and leave the field alone.
        QTest::newRow("clock empty value") << int(API2_CLOCK_STATUS) << QByteArray("") << "le_clock_status" << "";
        // Zero stands for an unknown count and is not shown as a number, while 0x12 in the next
        // row is shown as decimal 18.
        QTest::newRow("leap unknown") << int(API2_LEAP_SECONDS) << QByteArray("00") << "le_leap_seconds"
                                      << "Unknown";
        QTest::newRow("leap 18") << int(API2_LEAP_SECONDS) << QByteArray("12") << "le_leap_seconds" << "18";
        QTest::newRow("provision connected") << int(API2_OVERVANE_STATUS) << QByteArray("01") << "lbl_ov_status"
                                             << "Connected";
        QTest::newRow("provision configured") << int(API2_OVERVANE_STATUS) << QByteArray("00") << "lbl_ov_status"
                                              << "Configured / Disconnected";
        QTest::newRow("provision pending") << int(API2_OVERVANE_STATUS) << QByteArray("fe") << "lbl_ov_status"
                                           << "Pending... (please wait)";
        QTest::newRow("provision disabled") << int(API2_OVERVANE_STATUS) << QByteArray("ff") << "lbl_ov_status"
                                            << "Disabled";
        QTest::newRow("provision other") << int(API2_OVERVANE_STATUS) << QByteArray("07") << "lbl_ov_status"
                                         << "Unknown";
        // The byte e9 followed by "t" is not valid UTF-8, so the accented letter appears only if
        // the log is read as Latin-1.
        QTest::newRow("provision log latin-1") << int(API2_OVERVANE_PROVISION_LOG) << QByteArray("e9746170652031")
                                               << "pte_ov_log" << QString::fromUtf8("\u00e9tape 1");
        // These types change nothing in the window, so the row watches a label that must keep its
        // initial text.
        QTest::newRow("put is unhandled") << int(API2_PUT) << QByteArray("00") << "lbl_firmware_version"
                                          << "Disconnected";
        QTest::newRow("mac address left to its dialog")
            << int(API2_MAC_ADDRESS) << QByteArray("00") << "lbl_firmware_version" << "Disconnected";
    }
    void widget_state()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, hex);
        QFETCH(QString, widget);
        QFETCH(QString, text);
        const QByteArray msg = QByteArray::fromHex(hex);
        quint64 int_val = 0;
        // Rebuilds the number that accompanies short values, high byte first; values longer than
        // four bytes get 0. The cast to quint8 matters where char is signed: fe would otherwise
        // become negative and set all the upper bits instead of giving 254.
        if (msg.size() <= 4)
            for (char c : msg)
                int_val = (int_val << 8) | quint8(c);
        receive(type, msg, int_val);
        QCOMPARE(widget_text(widget), text);
        QVERIFY(prompts.shown.isEmpty());
    }

    void provisioning_buttons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("provision");
        QTest::addColumn<bool>("unprovision");
        // Provisioning is offered only when disabled, 255. The states 0, 1 and 254 allow only
        // unprovisioning, and an unrecognised status such as 9 allows neither.
        QTest::newRow("connected") << 1 << false << true;
        QTest::newRow("configured") << 0 << false << true;
        QTest::newRow("pending") << 254 << false << true;
        QTest::newRow("disabled") << 255 << true << false;
        QTest::newRow("other") << 9 << false << false;
    }
    void provisioning_buttons()
    {
        QFETCH(int, status);
        QFETCH(bool, provision);
        QFETCH(bool, unprovision);
        receive(API2_OVERVANE_STATUS, QByteArray(1, char(status)), quint64(status));
        QCOMPARE(v->ui().btn_ov_provision->isEnabled(), provision);
        QCOMPARE(v->ui().btn_ov_unprovision->isEnabled(), unprovision);
        // Every status must bring a picture of the same size, the unrecognised one included.
        QVERIFY(!v->ui().lbl_ov_img->pixmap().isNull());
        QCOMPARE(v->ui().lbl_ov_img->pixmap().size(), QSize(48, 48));
    }

    void provisioning_log_paragraphs()
    {
        // Each message is added as a paragraph of its own below the earlier ones; it neither
        // replaces them nor continues the last line.
        receive(API2_OVERVANE_PROVISION_LOG, "first", 0);
        receive(API2_OVERVANE_PROVISION_LOG, "second", 0);
        QCOMPARE(v->ui().pte_ov_log->toPlainText(), QString("first\nsecond"));
    }

    // Where each TLV goes: the destinations above, the message list (which logs
    // every envelope), or nowhere.
    void routes_data()
    {
        // Every row gets the same value, bytes 12 34 with number 0x1234. Destinations that take
        // bytes record "1234" and those that take a number record 4660, which shows which of the
        // two was handed on.
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("reached");
        QTest::addColumn<int>("logged");
        QTest::newRow("data envelope") << int(API2_ALERT2_DATA_ENV) << QStringList() << 1;
        QTest::newRow("key list") << int(API2_ENC_LIST_ADDR) << QStringList{"ekm_on_list_addr 1234"} << 0;
        QTest::newRow("key address") << int(API2_ENC_SET_ADDR) << QStringList{"ekm_on_set_addr 4660"} << 0;
        QTest::newRow("rotation time") << int(API2_ENC_KEY_ROT_TIME) << QStringList{"ekm_on_rot_time 4660"} << 0;
        QTest::newRow("emid") << int(API2_ENC_EMID) << QStringList{"ekm_on_emid 4660"} << 0;
        QTest::newRow("status") << int(API2_SEND_STATUS_MSG) << QStringList{"parse_status_msg 1234"} << 0;
        QTest::newRow("cn0") << int(API2_GPS_CN0) << QStringList{"parse_cn0_msg 1234"} << 0;
        QTest::newRow("ls") << int(API2_LS) << QStringList{QString("rfsm_handle %1 1234").arg(int(API2_LS))} << 0;
        QTest::newRow("fetch") << int(API2_FETCH) << QStringList{QString("rfsm_handle %1 1234").arg(int(API2_FETCH))} << 0;
        QTest::newRow("del") << int(API2_DEL) << QStringList{QString("rfsm_handle %1 1234").arg(int(API2_DEL))} << 0;
        QTest::newRow("put data") << int(API2_PUT_DATA) << QStringList{QString("rfsm_handle %1 1234").arg(int(API2_PUT_DATA))}
                                  << 0;
        // The configuration editor stores the source address, the file browser gets it.
        QTest::newRow("source address config row") << 24 << QStringList{"rfsm_set_local_path_site_id 4660"} << 0;
        QTest::newRow("put") << int(API2_PUT) << QStringList() << 0;
        QTest::newRow("emid list") << int(API2_LIST_EMIDS) << QStringList() << 0;
    }
    void routes()
    {
        QFETCH(int, type);
        QFETCH(QStringList, reached);
        QFETCH(int, logged);
        receive(type, QByteArray("\x12\x34"), 0x1234);
        // Comparing the whole list also proves that no second destination was called. An empty
        // list with nothing logged means that the type was dropped or left to others.
        QCOMPARE(calls, reached);
        QCOMPARE(v->monitor().store().msg_log().size(), qsizetype(logged));
    }

    // The address list reaches the configuration editor's table of the list the
    // selector named.
    void address_list_fills_its_table()
    {
        receive(API2_LIST_ADDRESSES, QByteArray::fromHex("00010005"), 0x10005);
        // Compared before the cells: QCOMPARE leaves the test on failure, so item(), which gives
        // null for a missing cell, is not dereferenced on an empty table.
        QCOMPARE(v->ui().tbl_addr_0->rowCount(), 1);
        QCOMPARE(v->ui().tbl_addr_0->item(0, 0)->text(), QString("1"));
        QCOMPARE(v->ui().tbl_addr_0->item(0, 1)->text(), QString("5"));
        QVERIFY(calls.isEmpty());
    }

    // The version reply: which box, and the state the window ends in.
    void version_reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("connected");
        // %1 takes the firmware string only up to its first space: "hw-fw-1.6.0 x" is reported as
        // "hw-fw-1.6.0". The label, in contrast, shows the whole firmware field followed by the
        // serial.
        const QString mismatch =
            "The attached device is using firmware version %1, which is incompatible with this version of Varnolt "
            "(1.5.9-installer0). Please ensure that you are using the latest Varnolt and that your device's "
            "firmware is up to date. The major and minor version numbers (e.g., 1.3 of 1.3.12) must match.";
        const QString failed =
            "Varnolt's attempt to check that firmware versions match failed. Proceed with caution. This version of "
            "Varnolt is 1.5.9-installer0, and the device version is %1. The major and minor version numbers "
            "(e.g., 1.3 of 1.3.12) should match.";
        QTest::newRow("same version") << QByteArray("2,K,Quorl,quorl-001-1.5.9 build 7,SN1") << "" << ""
                                      << "quorl-001-1.5.9 build 7 SN1" << true;
        // Only major and minor have to match, so patch 12 is accepted by a program at patch 9
        // without a box.
        QTest::newRow("newer patch") << QByteArray("2,K,Quorl,hw-fw-1.5.12,SN1") << "" << ""
                                     << "hw-fw-1.5.12 SN1" << true;
        QTest::newRow("minor differs") << QByteArray("2,K,Quorl,hw-fw-1.6.0 x,SN1") << "Firmware Version Mismatch"
                                       << mismatch.arg("hw-fw-1.6.0") << "Disconnected" << false;
        QTest::newRow("major differs") << QByteArray("2,K,Quorl,hw-fw-2.5.0,SN1") << "Firmware Version Mismatch"
                                       << mismatch.arg("hw-fw-2.5.0") << "Disconnected" << false;
        // 05 equals 5 as a number but not as text, and the parts are compared as text, so this
        // counts as a mismatch.
        QTest::newRow("minor as text") << QByteArray("2,K,Quorl,hw-fw-1.05.3,SN1") << "Firmware Version Mismatch"
                                       << mismatch.arg("hw-fw-1.05.3") << "Disconnected" << false;
        // A failed check differs from a mismatch: the user is warned, but the connection stands.
        // With the serial missing, neither field is used and both are shown as "None".
        QTest::newRow("four fields") << QByteArray("2,K,Quorl,hw-fw-1.5.9") << "Firmware Version Check Failed"
                                     << failed.arg("None") << "None None" << true;
        // The version cannot be split into exactly three parts, so the check fails, yet the label
        // still shows what the device sent because all five fields were present.
        QTest::newRow("four dotted parts") << QByteArray("2,K,Quorl,hw-fw-1.5.9.1 b,SN1")
                                           << "Firmware Version Check Failed" << failed.arg("hw-fw-1.5.9.1")
                                           << "hw-fw-1.5.9.1 b SN1" << true;
        QTest::newRow("two numbers") << QByteArray("2,K,Quorl,hw-fw-1.5,SN1") << "Firmware Version Check Failed"
                                     << failed.arg("hw-fw-1.5") << "hw-fw-1.5 SN1" << true;
        // The numbers equal the program's own, but without the dashed prefix they are not
        // recognised as a version, so the check fails instead of passing.
        QTest::newRow("no dashes") << QByteArray("2,K,Quorl,1.5.9,SN1") << "Firmware Version Check Failed"
                                   << failed.arg("1.5.9") << "1.5.9 SN1" << true;
        // One invalid byte in the serial spoils the whole reply, so even the readable firmware
        // field is given up and the outcome is that of the four-field row.
        QTest::newRow("not utf-8") << QByteArray("2,K,Quorl,hw-fw-1.5.9,SN\xff") << "Firmware Version Check Failed"
                                   << failed.arg("None") << "None None" << true;
    }
    void version_reply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(bool, connected);
        // Sets the label as it stands during an attempt. A fresh window already reads
        // "Disconnected", so without this the mismatch rows would pass even if the label were
        // never touched.
        v->ui().lbl_firmware_version->setText("Connecting...");
        receive(API2_VERSION, reply, 0);
        if (title.isEmpty()) {
            QVERIFY(prompts.shown.isEmpty());
        } else {
            QCOMPARE(prompts.shown.size(), 1);
            QCOMPARE(prompts.shown[0].kind, QString("warning"));
            QCOMPARE(prompts.shown[0].title, title);
            QCOMPARE(prompts.shown[0].text, text);
        }
        QCOMPARE(v->ui().lbl_firmware_version->text(), label);
        QCOMPARE(v->ui().btn_connect->text(), connected ? QString("Disconnect") : QString("Connect"));
        // The button is usable in both outcomes, to disconnect or to try again. Reading and the
        // choice of port are opposites: one is enabled exactly when the other is not.
        QVERIFY(v->ui().btn_connect->isEnabled());
        QCOMPARE(v->ui().btn_read->isEnabled(), connected);
        QCOMPARE(v->ui().cmb_port->isEnabled(), !connected);
    }

    void version_label_is_plain_text()
    {
        receive(API2_CURRENT_IP, "<b>10.0.0.1</b>", 0);
        receive(API2_VERSION, "2,K,Quorl,hw-fw-1.5.9 <b>bold</b>,<i>SN</i>", 0);
        QCOMPARE(v->ui().lbl_firmware_version->text(), QString("hw-fw-1.5.9 <b>bold</b> <i>SN</i>"));
        // text() returns the same string whatever the format, so the format needs its own check.
        // QLabel's default detects markup and would render tags sent by the device.
        QCOMPARE(v->ui().lbl_firmware_version->textFormat(), Qt::PlainText);
        QCOMPARE(v->ui().lbl_current_ip->textFormat(), Qt::PlainText);
    }

    void legacy_notice()
    {
        v->ui().lbl_firmware_version->setText("Connecting...");
        // The value of this notice is the bare version, not a comma-separated reply. It goes
        // straight to a shorter box that does not name the program's own version.
        receive(LEGACY_VERSION_NOTICE, "1.4.2", 0);
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown[0].title, QString("Firmware Version Mismatch"));
        QCOMPARE(prompts.shown[0].text,
                 QString("The attached device is using firmware version 1.4.2, which is incompatible with this "
                         "version of Varnolt. Please ensure that you are using the latest Varnolt and that your "
                         "device's firmware is up to date."));
        QCOMPARE(v->ui().lbl_firmware_version->text(), QString("Disconnected"));
        QCOMPARE(v->ui().btn_connect->text(), QString("Connect"));
    }

    void unknown_program_version_skips_check()
    {
        // Calls the check directly, without the window. Against a known 1.5 version 9.9.9 would be
        // a mismatch; with "unknown" there is nothing to compare, so the reply is accepted and the
        // label is still built.
        const VersionCheck c = check_version_reply("2,K,Q,hw-fw-9.9.9,SN", "unknown");
        // Cast to int so that a failure prints the two values; QCOMPARE has no text for this
        // scoped enum.
        QCOMPARE(int(c.outcome), int(VersionCheck::Outcome::Accept));
        QCOMPARE(c.label, QString("hw-fw-9.9.9 SN"));
    }

    // A device sending unknown types at speed gets a few lines per second; the
    // lines held back are counted when the next one is let through.
    void unhandled_lines_are_throttled_data()
    {
        QTest::addColumn<QList<qint64>>("times");   // when each line comes (ms)
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("within the burst") << QList<qint64>{0, 1, 2} << QStringList{"L0", "L1", "L2"};
        // Three lines may pass in each 1000 ms window. The window opened at 0, so the line at 999
        // still belongs to it and is held back.
        QTest::newRow("burst spent") << QList<qint64>{0, 1, 2, 3, 4, 999} << QStringList{"L0", "L1", "L2"};
        // At 1000 a new window begins. The lines at 3 and 4 were held, so their count of 2 is
        // printed ahead of L5, and L6 is the second line of the new burst.
        QTest::newRow("next window counts the held lines")
            << QList<qint64>{0, 1, 2, 3, 4, 1000, 1001}
            << QStringList{"L0", "L1", "L2", "(2 similar lines not shown)", "L5", "L6"};
    }
    void unhandled_lines_are_throttled()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, printed);
        qint64 now = 0;
        // The throttle reads its time from this variable by reference, so the loop moves the clock
        // by assignment and the test neither sleeps nor depends on the machine's speed.
        LineThrottle throttle(3, 1000, [&] { return now; });
        QStringList out;
        for (int i = 0; i < times.size(); ++i) {
            now = times[i];
            // take() may give no line, one line, or the held-back count followed by the line, and
            // whatever it gives is appended. The number in the text is the position of the call,
            // so gaps show which lines were held.
            out << throttle.take(QStringLiteral("L%1").arg(i));
        }
        QCOMPARE(out, printed);
    }
};

QTEST_MAIN(TstDispatcher)
#include "tst_dispatcher.moc"
