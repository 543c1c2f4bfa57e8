// Read and Write against the simulated device over a pty through the real link:
// the frames in the device's traffic log, the SET list in table order with its
// selectors, the read-back verification (echo, altered value, dropped value),
// the validation that keeps a write from being sent, and the status line. Without
// a device: Reset To Defaults, and a write the closed link refuses.
#include <QtTest>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>

#include "config/widgets/crypted_password.h"
#include "editor_fixture.h"
#include "link/serial_transport.h"
#include "sim_pty.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// One received TLV as the link hands it over.
void receive(EditorFixture &f, int type, const QByteArray &value)
{
    f.editor->on_config_value(type, value, value.size() <= 8 ? v_to_int(value) : 0);
}

// Cuts the payload out of a frame. The length stands at index 5: in 41 4C 32 32 62 02 79 00 it is
// 2, so the payload is 79 00. What follows the payload is left out. Expects a complete frame.
QByteArray payload_of(const QByteArray &frame)
{
    qsizetype i = 5;
    int n = quint8(frame[i++]);
    // A set high bit announces a second length byte, with 15 bits in all: 81 2C is (1 << 8) | 0x2C
    // = 300. The largest length is therefore 32767.
    if (n & 0x80)
        n = ((n & 0x7f) << 8) | quint8(frame[i++]);
    return frame.mid(i, n);
}

// A SET frame's inner TLVs: "type" each, "type=value" for the selectors.
struct SetList {
    // Both lists get one entry per TLV, so an index found in types is also valid in tlvs. The
    // tests use this to look up values.
    QStringList types;
    QList<std::pair<int, QByteArray>> tlvs;
};

// Takes a SET frame apart: the outer TLV holds the list, and each inner TLV is read from what the
// one before left over, in the order sent.
SetList decode_set(const QByteArray &frame)
{
    SetList out;
    const QByteArray payload = payload_of(frame); // the views below point into it
    const TlvView outer = read_tlv(payload);
    QByteArrayView rest = outer.value;
    while (!rest.isEmpty()) {
        const TlvView t = read_tlv(rest);
        out.tlvs.append({t.type, t.value.toByteArray()});
        // A selector is written with its value because the TLVs behind it belong to that element;
        // without the value an exchange of two elements would go unnoticed.
        if (t.type == 49 || t.type == 4103)
            out.types << QStringLiteral("%1=%2").arg(t.type).arg(v_to_int(t.value));
        else
            out.types << QString::number(t.type);
        rest = t.rest;
    }
    return out;
}

// The inner TLVs of the SET list in the order the configuration table gives,
// every widget enabled, then the two address lists of the simulated device.
QString full_set_order()
{
    // Some entries hold several numbers at once. That is fine because the result is only compared
    // as one string joined by blanks.
    QStringList t;
    // Each array value gets its own selector, even when the one before already chose the same
    // element.
    for (const char *a : {"50", "51", "52"})
        t << "49=0" << a << "49=1" << a;
    t << "58 130 119 24 25 86 87 7017 4112 4113 4114 4115 4116 4117 4118 7011 7012 7024 7025 7013 27 63 57 64 26 30 "
         "32 40 101 102 96 97 98 99 100 7000 104 7014 7015";
    // Three serial ports, 0 to 2, and all ports of one row go out before the next row starts.
    for (const char *s : {"4104", "7026", "4107", "4096", "4097", "4098", "4099", "4102", "4105", "4106"})
        t << "4103=0" << s << "4103=1" << s << "4103=2" << s;
    t << "72 74 75 78 79 81 76 77 7027";
    // Type 56 empties a list and each 54 adds one range: two ranges in list 0 and one in list 1.
    t << "49=0 56 54 54 49=1 56 54";
    return t.join(' ');
}

const QString CRYPT = QStringLiteral("$5$0123456789abcdef$Zn36wCiXtVKLQsl4EZaBU/Ag5FUHHzFRXevhCLkg7x/");

// Whole frames as the device logs them: five fixed bytes, the payload length, the payload. The
// last two differ only in the request's contents: two more bytes make the inner length 04 instead
// of 02 and the outer 06 instead of 04.
const QByteArray FETCH = hex("41 4C 32 32 62 02 79 00");
const QByteArray SAVE = hex("41 4C 32 32 62 02 78 00");
const QByteArray GET_IP = hex("41 4C 32 32 62 04 0B 02 90 17");
const QByteArray GET_IP_KEYS = hex("41 4C 32 32 62 06 0B 04 90 17 80 88");

// The simulated device on a pty, the link attached to it, and the editor fed by
// a receive path that routes as the program's dispatcher does.
struct Rig {
    // The order of these members matters: they are destroyed from the last to the first, so the
    // editor goes before the link it uses, and the link before the device it talks to.
    SimPty sim;
    APIMonitor api;
    EditorFixture f;

    explicit Rig(ConfigTimings timings = {}) : f(api, timings)
    {
        // The device gets its configuration before it starts, so the first request already finds
        // every value.
        sim.device().load_full_config();
        sim.start();
        api.start();
        api.attach_transport(std::make_shared<SerialTransport>(sim.slave_path(), 115200, 200));
        // The editor is the context object, so the connection ends with it and the handler runs in
        // its thread. Configuration types are tried first; a type that matches none of the
        // branches is dropped.
        QObject::connect(&api, &APIMonitor::rx, f.editor.get(), [this](int type, QByteArray v, quint64 n) {
            if (f.editor->is_config_type(type))
                f.editor->on_config_value(type, v, n);
            else if (type == API2_CURRENT_IP)
                f.editor->on_current_ip();
            else if (type == API2_LIST_ADDRESSES)
                f.editor->on_list_addresses(v);
        });
        f.editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    }
    // Closes the link before any member is destroyed, so no more values are on their way to an
    // editor that is going away.
    ~Rig() { api.close_connections(); }

    QList<QByteArray> frames()
    {
        QList<QByteArray> out;
        for (const TrafficEntry &e : sim.device().traffic())
            out << e.frame;
        return out;
    }
    // The first logged frame whose payload starts with 0A, the SET. Tests that dereference the
    // result do so only after a write has gone through; otherwise there may be none.
    std::optional<QByteArray> set_frame()
    {
        for (const QByteArray &fr : frames())
            if (payload_of(fr).startsWith('\x0a'))
                return fr;
        return std::nullopt;
    }
    // True once a Read has ended up to date. The click itself changes the status to "Reading from
    // device...", so an "Up-to-date" left from before does not satisfy the wait.
    bool read()
    {
        f.find<QPushButton>("btn_read")->click();
        return QTest::qWaitFor([&] { return f.status() == QLatin1String("Up-to-date"); }, 20000);
    }
    // No value left to verify, no wait cursor, and the tabs usable. This also holds before a
    // write, so it says something only after the click on Write, which locks the form before it
    // returns.
    bool idle() const
    {
        return f.verifications.isEmpty() && !QApplication::overrideCursor()
            && f.find<QTabWidget>("tab_config")->isEnabled();
    }
};

} // namespace

class TstConfigWrite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_fills_every_tab();
    void read_without_answer_is_not_up_to_date();
    void read_settles_after_every_reply();
    void read_of_unreported_rows_data();
    void read_of_unreported_rows();
    void edit_then_read_again();
    void write_sends_the_set_list_and_verifies();
    void verification_faults_data();
    void verification_faults();
    void validation_data();
    void validation();
    void device_network_values_data();
    void device_network_values();
    void disabled_fields_are_not_sent();
    void encryption_question_data();
    void encryption_question();
    void reset_then_write_clears_the_lists();
    void write_during_verification();
    void disconnect_during_verification_data();
    void disconnect_during_verification();
    void restore_defaults();
    void write_fails_when_the_link_is_closed();
};

void TstConfigWrite::read_fills_every_tab()
{
    Rig r;
    QVERIFY(r.read());
    QVERIFY(r.f.status_icon_green());
    // A copy of the log; value() below gives an empty frame for a missing entry, so a short log
    // fails the comparison instead of ending the program.
    const QList<QByteArray> frames = r.frames();
    QCOMPARE(frames.value(0).toHex(' '), FETCH.toHex(' '));
    QCOMPARE(frames.value(1).toHex(' '), GET_IP_KEYS.toHex(' '));
    // Goes through the whole widget map: the device must have reported each value and the widget
    // must show it, so a new row in the form is covered without a change here.
    for (const QString &var : r.f.widget_map.keys()) {
        QVERIFY2(r.f.device_config.contains(var), qPrintable(var));
        QVERIFY2(r.f.values().widget_matches_device_config(var), qPrintable(var));
    }
    QCOMPARE(r.f.w<QLineEdit>("agency_id")->text(), QString("SIM AGENCY"));
    QCOMPARE(r.f.w<QLineEdit>("network_address")->text(), QString("10.1.2.3"));
    QVERIFY(r.f.widget("network_address")->isEnabled()); // DHCP off
    QCOMPARE(r.f.w<QComboBox>("baud_rate_1")->currentText(), QString("115200"));
    QCOMPARE(r.f.w<QComboBox>("serial_api_version_1")->currentText(), QString("API 2.0"));
    QCOMPARE(r.f.w<QComboBox>("serial_output_1")->itemText(1), QString("CSV"));
    QCOMPARE(r.f.w<QComboBox>("addr_list_enabled_1")->currentText(), QString("Enabled"));
    QCOMPARE(r.f.w<QLineEdit>("serial_timeout_2")->text(), QString("500"));
    // A single address is kept as a range with equal ends.
    QCOMPARE(r.f.rows(0), (QStringList{"100-200", "300-300"}));
    QCOMPARE(r.f.rows(1), QStringList{"1-65534"});
    QVERIFY(r.f.shown().isEmpty());
}

void TstConfigWrite::read_without_answer_is_not_up_to_date()
{
    ConfigTimings t;
    t.read_timeout_ms = 3000;
    Rig r(t);
    r.sim.device().set_baud(9600); // the device hears only noise at the link's rate
    r.f.find<QPushButton>("btn_read")->click();
    // Both requests have been logged, so from here on the device has had its chance to answer.
    QVERIFY(r.sim.device().wait_for_traffic([](const QList<TrafficEntry> &l) { return l.size() >= 2; }, 20000));
    // Well below the time-out of 3000 ms, so the status must still say that the read is running.
    QTest::qWait(300);
    QCOMPARE(r.f.status(), QString("Reading from device..."));
    QVERIFY(!r.f.status_icon_green());
    QVERIFY(r.f.shown().isEmpty());
    // the wait is bounded
    QTRY_COMPARE_WITH_TIMEOUT(r.f.status(), QString("No complete reply from the device"), 20000);
    QVERIFY(!r.f.status_icon_green());
    QVERIFY(r.f.shown().isEmpty());
}

// An address reply ahead of the configuration values (one still on its way from an
// earlier request) does not decide the status: the values the Read brings do.
void TstConfigWrite::read_settles_after_every_reply()
{
    Rig r;
    QVERIFY(r.read());
    // Makes the form differ from the device. A status decided too early would come out as
    // "Modified", because the field still holds 999.
    auto *e = r.f.w<QLineEdit>("tx_voltage_p2p");
    e->selectAll();
    QTest::keyClicks(e, "999");
    r.f.editor->on_current_ip(); // nothing pending: changes nothing
    QCOMPARE(r.f.status(), QString("Modified"));
    r.f.find<QPushButton>("btn_read")->click();
    // Called before the event loop can deliver a real reply, so it surely comes ahead of the
    // values.
    r.f.editor->on_current_ip();
    // Waits for the first status other than reading and then compares it. Waiting for "Up-to-date"
    // directly would hide a wrong status in between.
    QVERIFY(QTest::qWaitFor([&] { return r.f.status() != QLatin1String("Reading from device..."); }, 20000));
    QCOMPARE(r.f.status(), QString("Up-to-date"));
    QCOMPARE(e->text(), QString("400"));
}

void TstConfigWrite::read_of_unreported_rows_data()
{
    QTest::addColumn<QString>("drop"); // "type [element]" the firmware leaves out
    QTest::newRow("one row") << "86";
    QTest::newRow("every port of an array row") << "4096";
    QTest::newRow("one element") << "4102 2";
}

// A row the firmware does not report keeps the form's default and is no difference.
void TstConfigWrite::read_of_unreported_rows()
{
    QFETCH(QString, drop);
    Rig r;
    SimFaults faults;
    faults.drop_type = drop.section(' ', 0, 0).toInt();
    // Element -1 stands for all elements of the type, which is what a row without a second word
    // asks for.
    faults.drop_element = drop.section(' ', 1, 1).isEmpty() ? -1 : drop.section(' ', 1, 1).toInt();
    r.sim.device().set_faults(faults);
    r.f.find<QPushButton>("btn_read")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.f.status() != QLatin1String("Reading from device..."); }, 20000));
    QCOMPARE(r.f.status(), QString("Up-to-date"));
    QVERIFY(r.f.status_icon_green());
    QVERIFY(r.f.shown().isEmpty());
}

void TstConfigWrite::edit_then_read_again()
{
    Rig r;
    QVERIFY(r.read());
    auto *e = r.f.w<QLineEdit>("tx_voltage_p2p");
    e->selectAll();
    QTest::keyClicks(e, "999");
    QCOMPARE(r.f.status(), QString("Modified"));
    // A Read replaces local edits without asking: 999 gives way to the device's 400.
    QVERIFY(r.read());
    QCOMPARE(e->text(), QString("400"));
    r.f.editor->addr_list_tbl_add_row(1);
    QCOMPARE(r.f.status(), QString("Modified"));
    QVERIFY(r.read());
    // The address tables are replaced as well and not added to, so the new row is gone.
    QCOMPARE(r.f.rows(1), QStringList{"1-65534"});
}

void TstConfigWrite::write_sends_the_set_list_and_verifies()
{
    Rig r;
    QVERIFY(r.read());
    // The log then starts with the frames of the write, which are counted and compared by position
    // below.
    r.sim.device().clear_traffic();
    r.f.w<QLineEdit>("agency_id")->setText(QString::fromUtf8("K\xc3\xb6ln"));
    r.f.w<QComboBox>("baud_rate_2")->setCurrentIndex(7); // 57600
    // Entered in disorder: 9-5 is turned into 5-9, and 1-3, 4-4 and 5-9 follow each other without
    // a gap, so they become the one range 1-9.
    r.f.set_rows(1, {{"9", "5"}, {"1", "3"}, {"4", "4"}});
    // Takes the status off "Up-to-date", so that finding it later is the work of the verification.
    r.f.editor->set_local_copy_status(false);

    r.f.find<QPushButton>("btn_write")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.idle(); }, 20000));
    QCOMPARE(r.f.status(), QString("Up-to-date"));
    QVERIFY(r.f.status_icon_green());
    // every value came back before the time-out, which still runs
    QVERIFY(r.f.verification_timer.isActive());
    QVERIFY(r.f.shown().isEmpty());

    // The device logs a frame when it takes it in, which may come after the
    // replies the window waited for.
    QTRY_COMPARE(r.frames().size(), 4);
    const QList<QByteArray> frames = r.frames();
    const SetList set = decode_set(frames[0]);
    QCOMPARE(set.types.join(' '), full_set_order()); // list 1 canonicalised to the one range 1-9
    // After the SET comes the request to save, then the configuration is fetched again for the
    // comparison, and the current address last.
    QCOMPARE(frames[1].toHex(' '), SAVE.toHex(' '));
    QCOMPARE(frames[2].toHex(' '), FETCH.toHex(' '));
    QCOMPARE(frames[3].toHex(' '), GET_IP.toHex(' '));
    QCOMPARE(r.sim.device().save_count(), 1);

    // The value behind the first occurrence of a selector. A missing selector gives a text of its
    // own, so it cannot be mistaken for an empty value.
    auto value_after = [&](const QString &key) {
        const qsizetype at = set.types.indexOf(key);
        return at < 0 ? QByteArray("absent") : set.tlvs.value(at + 1).second;
    };
    QCOMPARE(set.tlvs[set.types.indexOf("119")].second, QByteArray("K\xc3\xb6ln"));
    QCOMPARE(set.tlvs[set.types.indexOf("24")].second.toHex(' '), hex("03 E8").toHex(' '));
    QCOMPARE(value_after("4103=1").toHex(' '), hex("00").toHex(' ')); // serial_enable_ccn_1
    // Nothing was typed into the password field, and what it sends is "!".
    QCOMPARE(set.tlvs[set.types.lastIndexOf("7013")].second, QByteArray("!"));
    // the address lists: emptied, then one addition per canonical range
    const qsizetype l1 = set.types.lastIndexOf("49=1");
    // The list is emptied by naming the whole range 0 to 65535, and only then is 1 to 9 added. In
    // the other order the new range would be removed again.
    QCOMPARE(set.tlvs[l1 + 1].second.toHex(' '), hex("00 00 FF FF").toHex(' '));
    QCOMPARE(set.tlvs[l1 + 2].second.toHex(' '), hex("00 01 00 09").toHex(' '));
    QCOMPARE(r.f.rows(1), QStringList{"1-9"}); // the table was rewritten before sending

    // the device holds what was written
    QCOMPARE(*r.sim.device().config(119), QByteArray("K\xc3\xb6ln"));
    // 57600 is 0xE100. The other ports are addressed by the same type, so the element number is
    // needed here.
    QCOMPARE(*r.sim.device().config(4096, 2), hex("E1 00"));
    QCOMPARE(r.sim.device().address_list(1), (QList<QPair<int, int>>{{1, 9}}));
}

void TstConfigWrite::verification_faults_data()
{
    QTest::addColumn<QString>("fault"); // "alter|drop type [element]"
    QTest::addColumn<QString>("box");
    // The box names the field by its label in the form, with the written value first and the
    // device's value second.
    QTest::newRow("altered number")
        << "alter 25" << "Verification Error: Some data was not updated on the Quorl.\n\nWrote 1 but 0 is the current "
                         "value for field Destination Address.";
    QTest::newRow("altered text")
        << "alter 119" << "Verification Error: Some data was not updated on the Quorl.\n\nWrote b'SIM AGENCY' but "
                          "'SIM AGENCX' is the current value for field Agency ID.";
    QTest::newRow("dropped value")
        << "drop 86" << "Verification Error: Timeout while attempting to verify write of Status Interval (min) to Quorl.";
    // The time-out box names each missing value, so a type missing on three ports gives its label
    // three times.
    QTest::newRow("dropped array, every port")
        << "drop 4096" << "Verification Error: Timeout while attempting to verify write of Baud Rate, Baud Rate, Baud "
                          "Rate to Quorl.";
    QTest::newRow("dropped one element")
        << "drop 4102 2" << "Verification Error: Timeout while attempting to verify write of Timeout (ms) to Quorl.";
}

void TstConfigWrite::verification_faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, box);
    ConfigTimings t;
    // Short, because the rows with a dropped value have to sit out the whole time-out.
    t.verification_timeout_ms = 1500;
    Rig r(t);
    QVERIFY(r.read());
    const QStringList parts = fault.split(' ');
    SimFaults faults;
    (parts[0] == "alter" ? faults.alter_type : faults.drop_type) = parts[1].toInt();
    (parts[0] == "alter" ? faults.alter_element : faults.drop_element) = parts.value(2, "-1").toInt();
    // Set after the first Read, so only the reading back of the write meets the changed device.
    r.sim.device().set_faults(faults);

    r.f.find<QPushButton>("btn_write")->click();
    // Waits for the box and for the unlocked form, since the box alone does not show that the
    // write has ended.
    QVERIFY(QTest::qWaitFor([&] { return !r.f.shown().isEmpty() && r.idle(); }, 20000));
    QCOMPARE(r.f.shown(), QStringList{box});
    QCOMPARE(r.f.status(), QString("Verification failed"));
    QVERIFY(!r.f.status_icon_green());
    if (parts[0] == "alter") {
        // the widget then shows what the device holds; the time-out finds nothing
        QCOMPARE(r.f.values().widget_matches_device_config(parts[1] == "25" ? "mant_dest_addr" : "agency_id"), true);
        // An altered value is reported while the timer still runs. Its later end must not bring a
        // second box.
        QTRY_VERIFY_WITH_TIMEOUT(!r.f.verification_timer.isActive(), 20000);
        QCOMPARE(r.f.shown().size(), 1);
    }
}

void TstConfigWrite::validation_data()
{
    // A step is "field=text" for a line edit, or one of the words disable:, dhcp, rows0 and
    // many_rows, which the test treats on their own.
    QTest::addColumn<QString>("setup"); // steps separated by ";"
    QTest::addColumn<QString>("box");   // empty: the write goes out
    QTest::addColumn<QStringList>("red");
    QTest::newRow("source address 0") << "mant_src_addr=0"
                                      << "Invalid Values: Invalid Values:\n  Source Address (1 - 65534): 0"
                                      << QStringList{"mant_src_addr"};
    // The upper bound of this field is an expression and not a number, and the box quotes it as it
    // stands in the table.
    QTest::newRow("maximum as the table writes it")
        << "tdma_slot_offset="
        << "Invalid Values: Invalid Values:\n  TDMA Slot Offset (ms) (0 - "
           "config->tdma_frame_length-config->tdma_slot_length): "
        << QStringList{"tdma_slot_offset"};
    // The steps go in the reverse order, so the order in the box must come from the table.
    QTest::newRow("two fields, table order")
        << "tdma_tx_delay=5;mant_dest_addr=70000"
        << "Invalid Values: Invalid Values:\n  Destination Address (1 - 65534): 70000\n  Transmission Delay (ms) (12 - "
           "250): 5"
        << QStringList{"mant_dest_addr", "tdma_tx_delay"};
    // Turning a field off does not excuse it from the check: an empty one still stops the write.
    QTest::newRow("empty field blocks while disabled")
        << "disable:serial_isa_2;serial_isa_2="
        << "Invalid Values: Invalid Values:\n  Address (If Enabled) (1 - 65534): " << QStringList{"serial_isa_2"};
    // Fields checked by a function show its name where others show the minimum, and nothing for
    // the maximum.
    QTest::newRow("static address") << "network_address=10.1.2"
                                    << "Invalid Values: Invalid Values:\n  IP Address (is_valid_ip - ): 10.1.2"
                                    << QStringList{"network_address"};
    QTest::newRow("name servers without a comma")
        << "network_nameserver=8.8.8.8 8.8.4.4"
        << "Invalid Values: Invalid Values:\n  DNS Servers (is_valid_ip_list - ): 8.8.8.8 8.8.4.4"
        << QStringList{"network_nameserver"};
    QTest::newRow("gateway that is no address")
        << "network_gateway=router"
        << "Invalid Values: Invalid Values:\n  Gateway (is_valid_ip - ): router" << QStringList{"network_gateway"};
    // With DHCP on, the same address that is refused above is neither checked nor sent.
    QTest::newRow("static address not checked while DHCP is on") << "dhcp=1;network_address=10.1.2" << ""
                                                                  << QStringList{};
    QTest::newRow("address above 16 bits")
        << "rows0=70000"
        << "Invalid Values: Invalid Values:\n  Address List 1: Invalid range string: 70000-70000 (addresses are 0 to "
           "65535)"
        << QStringList{};
    QTest::newRow("more ranges than one frame carries")
        << "many_rows"
        << "Invalid Values: The configuration is too large to send: its values take 37720 bytes, more than one frame "
           "can carry (32767 bytes). Remove address ranges and write again."
        << QStringList{};
}

void TstConfigWrite::validation()
{
    QFETCH(QString, setup);
    QFETCH(QString, box);
    QFETCH(QStringList, red);
    Rig r;
    QVERIFY(r.read());
    r.sim.device().clear_traffic();
    r.f.w<QLineEdit>("gps_interval")->setStyleSheet("color: red"); // from an earlier refusal
    for (const QString &step : setup.split(';')) {
        const QString key = step.section('=', 0, 0);
        // Everything behind the first equals sign. A step such as "serial_isa_2=" gives an empty
        // text and so clears the field.
        const QString value = step.section('=', 1);
        if (key.startsWith("disable:"))
            r.f.widget(key.mid(8))->setEnabled(false);
        else if (key == "dhcp")
            r.f.w<QComboBox>("network_dhcp")->setCurrentIndex(value.toInt());
        else if (key == "rows0")
            r.f.set_rows(0, {{value, value}});
        else if (key == "many_rows") {
            QList<std::pair<QString, QString>> rows;
            // Only even addresses, so no two ranges touch and none can be merged. That makes 6199
            // ranges of six bytes each (type, length and two 16-bit ends), 37194 bytes, already
            // above the 32767 one frame can carry.
            for (int a = 2; a < 12400; a += 2)
                rows.append({QString::number(a), QString::number(a)});
            r.f.set_rows(0, rows);
        } else
            r.f.w<QLineEdit>(key)->setText(value);
    }
    r.f.find<QPushButton>("btn_write")->click();
    if (box.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return r.idle(); }, 20000));
        QVERIFY(r.f.shown().isEmpty());
        const SetList set = decode_set(*r.set_frame());
        QVERIFY(!set.types.contains("4113"));
        return;
    }
    // Compared right after the click: the check runs inside it, before anything is sent or the
    // form is locked.
    QCOMPARE(r.f.shown(), QStringList{box});
    QVERIFY(r.idle());
    QVERIFY(!r.f.verification_timer.isActive());
    // Gives a frame that was sent after all the time to reach the log.
    QTest::qWait(200);
    QCOMPARE(r.frames(), QList<QByteArray>()); // nothing was sent
    // Exactly the refused fields are red. The colour put on gps_interval above must be gone, so
    // each check starts by clearing the marks of the last one.
    for (const QString &var : r.f.widget_map.keys()) {
        const QString sheet = r.f.widget(var)->styleSheet();
        QCOMPARE(sheet, red.contains(var) ? QString("color: red") : QString());
    }
    // A refused write leaves the status as it was, and setting texts from code does not count as
    // an edit.
    QCOMPARE(r.f.status(), QString("Up-to-date"));
}

void TstConfigWrite::device_network_values_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value"); // as the device reports it, DHCP off
    // Empty gateway and name server entries pass the check although DHCP is off; otherwise a
    // configuration just read could not be written back.
    QTest::newRow("empty gateway") << 4115 << QByteArray("");
    QTest::newRow("empty name servers") << 4116 << QByteArray("");
    // Blanks next to a comma are accepted and sent back unchanged. A blank in place of the comma
    // is refused, as the validation rows show.
    QTest::newRow("blank after the comma") << 4116 << QByteArray("8.8.8.8, 8.8.4.4");
    QTest::newRow("blanks around the comma") << 4116 << QByteArray("8.8.8.8 , 8.8.4.4");
}

// A Write sends back what the device reported for its network settings.
void TstConfigWrite::device_network_values()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    Rig r;
    // Set before the Read, so the value reaches the form the way any other does.
    r.sim.device().set_config(type, value);
    QVERIFY(r.read());
    r.sim.device().clear_traffic();
    r.f.find<QPushButton>("btn_write")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.idle(); }, 20000));
    QCOMPARE(r.f.shown(), QStringList());
    QCOMPARE(r.f.status(), QString("Up-to-date"));
    const SetList set = decode_set(*r.set_frame());
    QCOMPARE(set.tlvs.value(set.types.indexOf(QString::number(type))).second, value);
}

void TstConfigWrite::disabled_fields_are_not_sent()
{
    Rig r;
    QVERIFY(r.read());
    r.sim.device().clear_traffic();
    // Three ways for a field to be off: DHCP, an older firmware, and a single port disabled
    // directly.
    r.f.w<QComboBox>("network_dhcp")->setCurrentIndex(1);
    r.f.values().gate_widgets([](const QString &first) { return first == "1.4.6"; });
    r.f.widget("baud_rate_1")->setEnabled(false);
    r.f.find<QPushButton>("btn_write")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.idle(); }, 20000));
    QCOMPARE(r.f.status(), QString("Up-to-date"));
    const QString types = decode_set(*r.set_frame()).types.join(' ');
    // The blanks around a number keep it from matching inside a longer one. For the port, selector
    // and value are looked for as a pair, because other rows still use 4103=1.
    for (const char *absent : {" 4113 ", " 4114 ", " 4115 ", " 4116 ", " 7027 ", "4103=1 4096"})
        QVERIFY2(!types.contains(absent), absent);
    // The selector of the skipped port is left out too: 0 is followed by 2 and then by the next
    // row.
    QVERIFY(types.contains("4103=0 4096 4103=2 4096 4103=0 4097"));
    // The DHCP setting itself is still sent, directly followed by the first row behind the four
    // address fields.
    QVERIFY(types.contains(" 4112 4117 "));
}

void TstConfigWrite::encryption_question_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TstConfigWrite::encryption_question()
{
    QFETCH(bool, yes);
    Rig r;
    QVERIFY(r.read());
    r.sim.device().clear_traffic();
    r.f.w<QComboBox>("encryption_enabled")->setCurrentIndex(1);
    // Queued before the click, because the question is asked and answered while the click is
    // handled.
    r.f.prompts.answers = {yes};
    r.f.find<QPushButton>("btn_write")->click();
    QCOMPARE(r.f.shown("question"),
             QStringList{"Encryption Warning: Encrypt outgoing messages is enabled, but no general purpose key is "
                         "specified. If the Quorl does not have an appropriate encryption key, messages will not be "
                         "transmitted. Are you sure you want to proceed?"});
    if (yes) {
        QVERIFY(QTest::qWaitFor([&] { return r.idle() && r.f.status() == "Up-to-date"; }, 20000));
        QCOMPARE(*r.sim.device().config(130), hex("01"));
    } else {
        // Time for a frame to arrive if the answer were ignored.
        QTest::qWait(200);
        QCOMPARE(r.frames(), QList<QByteArray>());
        // The question comes before the form is locked, so a "no" leaves nothing to undo.
        QVERIFY(r.idle());
    }
}

void TstConfigWrite::reset_then_write_clears_the_lists()
{
    Rig r;
    QVERIFY(r.read());
    r.sim.device().clear_traffic();
    r.f.find<QPushButton>("btn_restore_defaults")->click();
    QCOMPARE(r.f.status(), QString("Modified"));
    r.f.find<QPushButton>("btn_write")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.idle() && r.f.status() == "Up-to-date"; }, 20000));
    const QString types = decode_set(*r.set_frame()).types.join(' ');
    // Both lists are still emptied on the device although the form has no ranges; leaving out type
    // 56 would keep the device's old ones.
    QVERIFY2(types.endsWith("7027 49=0 56 49=1 56"), qPrintable(types));
    QCOMPARE(r.sim.device().address_list(0), (QList<QPair<int, int>>{}));
    QCOMPARE(r.sim.device().address_list(1), (QList<QPair<int, int>>{}));
    QCOMPARE(*r.sim.device().config(119), QByteArray("NONE"));
    QCOMPARE(*r.sim.device().config(4112), hex("01"));
}

// The Write button stays usable while a write is verified: the form is locked, so
// a second write sends only the address lists, and the first check goes on.
void TstConfigWrite::write_during_verification()
{
    ConfigTimings t;
    t.verification_timeout_ms = 1500;
    Rig r(t);
    QVERIFY(r.read());
    SimFaults faults;
    // The device never reports type 86 back, so the verification stays open until its time-out and
    // leaves room for the second click.
    faults.drop_type = 86;
    r.sim.device().set_faults(faults);
    r.sim.device().clear_traffic();
    r.f.find<QPushButton>("btn_write")->click();
    // Waits until only the dropped value is open, so the replies to the first write are in before
    // the log is cleared.
    QVERIFY(QTest::qWaitFor([&] { return r.f.verifications == QSet<QString>{"report_status_freq"}; }, 20000));
    QVERIFY(!r.f.find<QTabWidget>("tab_config")->isEnabled());
    r.sim.device().clear_traffic();
    r.f.find<QPushButton>("btn_write")->click();
    // A complete second write takes four frames: SET, save, fetch and the address request.
    QVERIFY(r.sim.device().wait_for_traffic([](const QList<TrafficEntry> &l) { return l.size() >= 4; }, 20000));
    // A widget on a disabled tab widget counts as disabled itself, so the second SET holds no
    // fields. The ranges come from the tables and are sent all the same.
    QCOMPARE(decode_set(r.frames()[0]).types.join(' '), QString("49=0 56 54 54 49=1 56 54"));
    QVERIFY(QTest::qWaitFor([&] { return !r.f.shown().isEmpty() && r.idle(); }, 20000));
    // One box for two writes: the second neither adds a message nor drops the open check.
    QCOMPARE(r.f.shown(), QStringList{"Verification Error: Timeout while attempting to verify write of Status Interval "
                                      "(min) to Quorl."});
    QCOMPARE(r.f.status(), QString("Verification failed"));
    // Override cursors are stacked in Qt, so one set by each write would need to be restored as
    // often.
    QVERIFY(!QApplication::overrideCursor());
}

void TstConfigWrite::disconnect_during_verification_data()
{
    QTest::addColumn<bool>("link_drops"); // else the user disconnects
    QTest::newRow("user disconnects") << false;
    QTest::newRow("link drops") << true;
}

// The disconnect ends the read-back wait: no time-out box, and "Not connected" stays.
void TstConfigWrite::disconnect_during_verification()
{
    QFETCH(bool, link_drops);
    ConfigTimings t;
    t.verification_timeout_ms = 1500;
    Rig r(t);
    QVERIFY(r.read());
    SimFaults faults;
    faults.drop_type = 86;
    r.sim.device().set_faults(faults);
    r.f.find<QPushButton>("btn_write")->click();
    QVERIFY(QTest::qWaitFor([&] { return r.f.verifications == QSet<QString>{"report_status_freq"}; }, 20000));
    if (link_drops) {
        r.sim.hang_up();
        // The link notices the hang-up on its own, and the steps below must work from that state
        // as well.
        QVERIFY(QTest::qWaitFor([&] { return !r.api.device_connected(); }, 20000));
    }
    // what the shell does on every disconnect
    r.api.close_connections();
    r.f.editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    // This is the call that has to end the open verification and unlock the form; the two checks
    // behind it allow no further waiting.
    r.f.editor->enable_all_widgets();
    QVERIFY(r.idle());
    QVERIFY(!r.f.verification_timer.isActive());
    // Waits 1800 ms, beyond the time-out of 1500 ms, so that a timer left running would show its
    // box.
    QTest::qWait(t.verification_timeout_ms + 300);
    QCOMPARE(r.f.status(), QString("Not connected"));
    QVERIFY(!r.f.status_icon_green());
    QCOMPARE(r.f.shown(), QStringList());
}

// The defaults into the form without sending anything.
void TstConfigWrite::restore_defaults()
{
    APIMonitor api;
    EditorFixture f(api);
    // 0x04D2 is 1234, unlike the default of 1000, so the reset has something to change.
    receive(f, 24, hex("04 D2"));
    receive(f, 100, hex("02"));
    receive(f, 7013, CRYPT.toUtf8());
    receive(f, 4103, hex("01"));
    receive(f, 4096, hex("00 01 C2 00"));
    f.editor->on_list_addresses(hex("00 01 00 05"));
    // A row in the second table as well, so that clearing both is checked.
    f.set_rows(1, {{"4", "4"}});
    f.editor->set_local_copy_status(true);
    f.find<QPushButton>("btn_restore_defaults")->click();
    QCOMPARE(f.w<QLineEdit>("mant_src_addr")->text(), QString("1000"));
    QCOMPARE(f.w<QComboBox>("fec_mode")->currentIndex(), 0);
    QCOMPARE(f.w<QComboBox>("baud_rate_1")->currentText(), QString("9600"));
    // The crypt string from the device gives way to "!", the value of a field without a password.
    QCOMPARE(f.w<CryptedPassword>("network_password")->text(), QString("!"));
    QCOMPARE(f.rows(0), QStringList());
    QCOMPARE(f.rows(1), QStringList());
    // the device copy is untouched; the combos that changed mark the status
    QCOMPARE(f.device_config.value("mant_src_addr"), ConfigValue(qint64(1234)));
    QCOMPARE(f.status(), QString("Modified"));
}

void TstConfigWrite::write_fails_when_the_link_is_closed()
{
    APIMonitor api; // never connected: every send fails
    EditorFixture f(api);
    f.editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    QVERIFY(!QApplication::overrideCursor());
    // Sending fails inside the click. Everything a write sets up for its verification must be
    // taken back before the click returns: the open values, the timer, the wait cursor and the
    // locked tabs.
    f.find<QPushButton>("btn_write")->click();
    QCOMPARE(f.shown(), QStringList{"API Error: Unable to write the configuration to the Quorl: The link is not open."});
    QVERIFY(f.verifications.isEmpty());
    QVERIFY(!f.verification_timer.isActive());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(f.find<QTabWidget>("tab_config")->isEnabled());
    // The failed write does not replace the status, which still gives the reason.
    QCOMPARE(f.status(), QString("Not connected"));
}

QTEST_MAIN(TstConfigWrite)
#include "tst_config_write.moc"
