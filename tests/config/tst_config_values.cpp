// The values of the generated form without a device: received values into
// widgets and back to wire form, the status line through edits, the DHCP fields
// and firmware gating.
#include <QtTest>

#include <QFile>
#include <QIntValidator>
#include <QTabWidget>

#include "editor_fixture.h"

namespace {

// The blanks only group the digits for reading: "03 E8" becomes the two bytes 0x03 and 0xE8.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// One received TLV as the link hands it over.
void receive(EditorFixture &f, int type, const QByteArray &value)
{
    // The integer form goes along only when the value fits 64 bits. A longer value, such as a
    // crypt string, is passed with 0 and can only be read from its bytes.
    f.editor->on_config_value(type, value, value.size() <= 8 ? v_to_int(value) : 0);
}

// The wire bytes of a widget value, as a write sends them.
QByteArray wire(const std::optional<ConfigValue> &v)
{
    // A widget without a readable value gives a text that none of the expected values equals, so
    // the comparison fails instead of passing as empty.
    if (!v)
        return "unreadable";
    // The value goes through the same encoder a write uses, under the arbitrary type 1, so the
    // tests also see how many bytes a number takes. The array needs a name because read_tlv
    // returns views into it, which toByteArray copies before it goes.
    QByteArray set;
    // The variant decides the encoding: a number, raw bytes, or for what remains a default
    // TlvValue.
    if (const qint64 *n = std::get_if<qint64>(&*v))
        set = make_set_value({{1, static_cast<long long>(*n)}});
    else if (const QByteArray *b = std::get_if<QByteArray>(&*v))
        set = make_set_value({{1, *b}});
    else
        set = make_set_value({{1, TlvValue()}});
    return read_tlv(set).value.toByteArray();
}

// What the user sees in a widget. A null pointer or another widget class gives an empty string,
// because both casts then fail.
QString shown(QWidget *w)
{
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    // QLineEdit::text() is not virtual, so for a password field this reads the typed characters
    // and not the crypt string it holds.
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    return QString();
}

// A crypt string in the $5$salt$hash form. The tests here only pass it through and compare it, so
// no matching password is needed.
const QString CRYPT = QStringLiteral("$5$0123456789abcdef$Zn36wCiXtVKLQsl4EZaBU/Ag5FUHHzFRXevhCLkg7x/");

} // namespace

// Each test function and each data row works on a fresh form, so an edit in one row cannot change
// the result of the next.
class TstConfigValues : public QObject {
    Q_OBJECT
    APIMonitor api; // never connected: every send fails
    // Declared after api, which it refers to, so that it is destroyed first.
    std::unique_ptr<EditorFixture> f;

private Q_SLOTS:
    // Qt Test calls this before every test function and, for data-driven ones, before every row.
    void init()
    {
        f = std::make_unique<EditorFixture>(api);
        f->editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    }
    void cleanup() { f.reset(); }

    void received_values_data();
    void received_values();
    void received_value_errors_data();
    void received_value_errors();
    void status_through_edits_data();
    void status_through_edits();
    void dhcp_fields();
    void gating();
};

// A row gives the selectors to receive first, then one value, the widget it must land in, the text
// shown there and the bytes a write returns. Types 4103 and 49 are selectors: their value becomes
// the suffix of the widget name, so after "4103:01" a value of type 4096 goes to baud_rate_1.
void TstConfigValues::received_values_data()
{
    QTest::addColumn<QByteArray>("before"); // type:hex pairs received first (selectors)
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("var");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("wire"); // what a write sends back
    QTest::newRow("combo by item data") << QByteArray() << 64 << hex("07") << "mant_hop_limit" << "Unlimited"
                                        << hex("07");
    QTest::newRow("combo first item") << QByteArray() << 130 << hex("00") << "encryption_enabled" << "Disabled"
                                      << hex("00");
    // The width is not kept: 9600 arrives as 00 00 25 80 and leaves without its leading zero
    // bytes, as 25 80.
    QTest::newRow("baud rate by its text") << QByteArray("4103:01") << 4096 << hex("00 00 25 80") << "baud_rate_1"
                                           << "9600" << hex("25 80");
    // 115200 is 0x1C200 and needs three bytes, so only one leading zero byte is dropped.
    QTest::newRow("baud rate 115200") << QByteArray("4103:02") << 4096 << hex("00 01 C2 00") << "baud_rate_2"
                                      << "115200" << hex("01 C2 00");
    QTest::newRow("blank option position") << QByteArray("4103:02") << 7026 << hex("02") << "serial_api_version_2"
                                           << "API 2.0" << hex("02");
    QTest::newRow("address list element") << QByteArray("49:01") << 50 << hex("01") << "addr_list_enabled_1"
                                          << "Enabled" << hex("01");
    QTest::newRow("number") << QByteArray() << 24 << hex("03 E8") << "mant_src_addr" << "1000" << hex("03 E8");
    // Zero still takes one byte; dropping every zero byte would send an empty value.
    QTest::newRow("number zero") << QByteArray() << 87 << hex("00") << "report_status_offset" << "0" << hex("00");
    QTest::newRow("number in 4 bytes") << QByteArray() << 72 << hex("00 05 7E 40") << "tdma_frame_length" << "360000"
                                       << hex("05 7E 40");
    QTest::newRow("number without validator bound") << QByteArray() << 75 << hex("00 00 01 00") << "tdma_slot_offset"
                                                    << "256" << hex("01 00");
    // Three bytes also reach the editor as an integer, 0x414243, so the field and not the length
    // has to decide that this is text.
    QTest::newRow("text") << QByteArray() << 119 << QByteArray("ABC") << "agency_id" << "ABC" << QByteArray("ABC");
    QTest::newRow("text UTF-8") << QByteArray() << 119 << QByteArray("Z\xc3\xbcrich") << "agency_id"
                                << QString::fromUtf8("Z\xc3\xbcrich") << QByteArray("Z\xc3\xbcrich");
    // An empty text is a value of its own and must come back as zero bytes, neither as unreadable
    // nor as a number 0.
    QTest::newRow("empty text") << QByteArray() << 7011 << QByteArray() << "network_client_ascii" << "" << QByteArray();
    QTest::newRow("address text") << QByteArray() << 4113 << QByteArray("10.0.0.7") << "network_address" << "10.0.0.7"
                                  << QByteArray("10.0.0.7");
    // The field looks empty although it holds the string, and a write returns the string
    // unchanged.
    QTest::newRow("password crypt string, never shown")
        << QByteArray() << 7013 << CRYPT.toUtf8() << "network_password" << "" << CRYPT.toUtf8();
    // The one row that returns other bytes than it received: "*" is held as "!", and the two still
    // have to count as equal to the device's value.
    QTest::newRow("no password") << QByteArray() << 7013 << QByteArray("*") << "network_password" << ""
                                 << QByteArray("!");
}

void TstConfigValues::received_values()
{
    QFETCH(QByteArray, before);
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, var);
    QFETCH(QString, shown);
    QFETCH(QByteArray, wire);
    // Splitting an empty array gives one empty element, which is skipped. The selectors must come
    // before the value, since they decide which element it belongs to.
    for (const QByteArray &pair : before.split(' '))
        if (!pair.isEmpty())
            receive(*f, pair.split(':')[0].toInt(), QByteArray::fromHex(pair.split(':')[1]));
    receive(*f, type, value);
    // The fetched variables shown and wire hide the helper functions of the same names, hence the
    // leading colons.
    QCOMPARE(::shown(f->widget(var)), shown);
    QCOMPARE(::wire(f->values().get_widget_value(var)).toHex(' '), wire.toHex(' '));
    QVERIFY(f->values().widget_matches_device_config(var));
    QVERIFY(f->shown().isEmpty());
}

void TstConfigValues::received_value_errors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("stored_as"); // device_config key, empty: nothing stored
    QTest::addColumn<QString>("box");
    // The selectors are set to 0 before these rows run, so the array values belong to element 0.
    QTest::newRow("no item 1") << 7026 << hex("01") << "serial_api_version_0"
                               << "Error Setting Value: Invalid value for widget serial_api_version_0: 1";
    // 0x04D2 is 1234, which is not among the baud rates of the combo.
    QTest::newRow("unlisted baud rate") << 4096 << hex("00 00 04 D2") << "baud_rate_0"
                                        << "Error Setting Value: Invalid value for widget baud_rate_0: 1234";
    QTest::newRow("text that is not UTF-8") << 119 << hex("FF FE") << "" << "";
}

void TstConfigValues::received_value_errors()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, stored_as);
    QFETCH(QString, box);
    receive(*f, 4103, hex("00"));
    receive(*f, 49, hex("00"));
    // The row that stores nothing has no key, so the widget of type 119 is watched for it.
    const QString before = shown(f->widget(stored_as.isEmpty() ? "agency_id" : stored_as));
    receive(*f, type, value);
    QCOMPARE(f->shown(), box.isEmpty() ? QStringList() : QStringList{box});
    // A number the combo cannot show is still recorded as the device's value, so the form and the
    // device copy differ afterwards.
    if (!stored_as.isEmpty())
        QCOMPARE(f->device_config.value(stored_as), ConfigValue(qint64(v_to_int(value))));
    // the widget keeps what it showed
    QCOMPARE(shown(f->widget(stored_as.isEmpty() ? "agency_id" : stored_as)), before);

    // an element whose selector was never read has no widget
    EditorFixture g(api);
    // The second fixture has received no selector, so the value is filed under the suffix None and
    // raises no message.
    receive(g, 4096, hex("00 00 25 80"));
    QCOMPARE(g.device_config.value("baud_rate_None"), ConfigValue(qint64(9600)));
    QVERIFY(g.shown().isEmpty());
}

void TstConfigValues::status_through_edits_data()
{
    // A verb, its target and an optional argument, separated by blanks.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    QTest::newRow("typing another number") << "type mant_src_addr 7" << "Modified";
    QTest::newRow("typing the device value over itself") << "retype mant_src_addr" << "Up-to-date";
    // A lone "+" can be the start of a number, so the validator accepts it while typing, and the
    // status has to cope with text that is no number.
    QTest::newRow("text the validator lets through") << "type mant_src_addr +" << "Modified";
    QTest::newRow("choosing another item") << "choose fec_mode 2" << "Modified";
    // The device reported 1 for this combo, so the index does not change.
    QTest::newRow("choosing the device's item") << "choose fec_mode 1" << "Up-to-date";
    QTest::newRow("typing a password") << "type network_password secret" << "Modified";
    QTest::newRow("typing text") << "type agency_id X" << "Modified";
    QTest::newRow("adding an address row") << "add_row 0" << "Modified";
    QTest::newRow("removing with no current row") << "remove_row 1" << "Up-to-date";
    QTest::newRow("opening an address cell") << "edit_cell 0" << "Modified";
    QTest::newRow("sorting") << "sort 0" << "Up-to-date";
    // The file holds the same source address as the device; loading alone marks the form.
    QTest::newRow("loading a file") << "load" << "Modified";
}

// Brings the form to a known device state, marks it up to date, performs one action and checks
// text and icon of the status line together.
void TstConfigValues::status_through_edits()
{
    QFETCH(QString, action);
    QFETCH(QString, status);
    receive(*f, 24, hex("03 E8"));
    receive(*f, 100, hex("01"));
    receive(*f, 119, "NONE");
    receive(*f, 7013, CRYPT.toUtf8());
    receive(*f, 49, hex("00"));
    // Two 16-bit ends per range: this is 5 to 9, for the list chosen by the selector just before.
    f->editor->on_list_addresses(hex("00 05 00 09"));
    f->editor->set_local_copy_status(true);
    QVERIFY(f->status_icon_green());

    const QStringList a = action.split(' ');
    f->window->show();
    if (a[0] == "type") {
        auto *e = f->w<QLineEdit>(a[1]);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, a[2]);
    } else if (a[0] == "retype") {
        auto *e = f->w<QLineEdit>(a[1]);
        e->setFocus();
        // Selects the last character of "1000" and types the same one over it, so the field is
        // edited but ends with the device's text.
        e->setSelection(int(e->text().size()) - 1, 1);
        QTest::keyClick(e, e->text().back().toLatin1());
        QCOMPARE(e->text(), QString("1000"));
    } else if (a[0] == "choose") {
        f->w<QComboBox>(a[1])->setCurrentIndex(a[2].toInt());
    } else if (a[0] == "add_row") {
        f->editor->addr_list_tbl_add_row(a[1].toInt());
    } else if (a[0] == "remove_row") {
        f->editor->addr_list_tbl_remove_row(a[1].toInt());
    } else if (a[0] == "edit_cell") {
        QTableWidget *t = f->table(a[1].toInt());
        // The cell editor can only open in a visible table, so its tab is brought to the front
        // first.
        f->find<QTabWidget>("tab_config")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        t->editItem(t->item(0, 0));
    } else if (a[0] == "sort") {
        f->editor->address_tables().sort_range_table(f->table(a[1].toInt()));
    } else if (a[0] == "load") {
        const QString path = f->dir.filePath("x.cfg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mant_src_addr = 1000;\n");
        // Closing writes out the buffered line before the loader opens the same path.
        file.close();
        f->editor->files()._load_file(path);
    }
    QCOMPARE(f->status(), status);
    QCOMPARE(f->status_icon_green(), status == "Up-to-date");
    QVERIFY(f->shown().isEmpty());
}

void TstConfigValues::dhcp_fields()
{
    const QStringList fields{"network_address", "network_mask", "network_gateway", "network_nameserver"};
    // Reads the four states anew at each call, in the order of the field list.
    auto enabled = [&] {
        QList<bool> out;
        for (const QString &v : fields)
            out << f->widget(v)->isEnabled();
        return out;
    };
    // the table default is "Enabled", wired at start
    QCOMPARE(enabled(), QList<bool>(4, false));
    receive(*f, 4112, hex("00"));
    QCOMPARE(enabled(), QList<bool>(4, true));
    QVERIFY(f->widget("clock_source")->isEnabled());
    // Set from code and not by a click: the fields must follow the index however it changes.
    f->w<QComboBox>("network_dhcp")->setCurrentIndex(1);
    QCOMPARE(enabled(), QList<bool>(4, false));
    // a disconnect enables every widget but the fields DHCP keeps off
    f->values().enable_all_widgets();
    QCOMPARE(enabled(), QList<bool>(4, false));
}

void TstConfigValues::gating()
{
    QStringList asked;
    // The callback gets the first firmware version that has a feature and returns true when the
    // device is older, which turns the feature's widgets off.
    f->values().gate_widgets([&](const QString &first) {
        asked << first;
        return first == "1.4.6"; // firmware 1.4.0: older than 1.4.6, not than 0.13.2
    });
    // Each version is asked about once. The extra parentheses keep the comma in the braces from
    // splitting the macro's arguments.
    QCOMPARE(asked, (QStringList{"0.13.2", "1.4.6"}));
    QVERIFY(!f->widget("watchdog_enabled")->isEnabled());
    QVERIFY(f->widget("tdma_overrun_handling")->isEnabled());

    // The lower bound exists twice, as a number in the validator and as text in the table row, and
    // both have to move together.
    f->values().set_tx_tail_min(5);
    auto *v = qobject_cast<const QIntValidator *>(f->w<QLineEdit>("tx_tail_msec")->validator());
    QCOMPARE(v->bottom(), 5);
    QCOMPARE(f->cfg_data[98].min(), QString("5"));

    // Enabling everything also lifts the firmware gating, unlike the DHCP fields, which stay off.
    f->values().enable_all_widgets();
    QVERIFY(f->widget("watchdog_enabled")->isEnabled());
}

QTEST_MAIN(TstConfigValues)
#include "tst_config_values.moc"
