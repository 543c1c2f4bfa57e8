// The configuration editor on the real form without a device: received values
// into widgets and back to wire form, the status line through edits, the DHCP
// fields, firmware gating, the address tables and their text editor, and
// configuration files saved from and loaded into the form.
#include <QtTest>

#include <QApplication>
#include <QFile>
#include <QIntValidator>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QAction>

#include "config/config_file.h"
#include "config/pcrypt.h"
#include "config/widgets/crypted_password.h"
#include "editor_fixture.h"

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

// The wire bytes of a widget value, as a write sends them.
QByteArray wire(const std::optional<ConfigValue> &v)
{
    if (!v)
        return "unreadable";
    QByteArray set;
    if (const qint64 *n = std::get_if<qint64>(&*v))
        set = make_set_value({{1, static_cast<long long>(*n)}});
    else if (const QByteArray *b = std::get_if<QByteArray>(&*v))
        set = make_set_value({{1, *b}});
    else
        set = make_set_value({{1, TlvValue()}});
    return read_tlv(set).value.toByteArray();
}

QString shown(QWidget *w)
{
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    return QString();
}

const QString CRYPT = QStringLiteral("$5$0123456789abcdef$Zn36wCiXtVKLQsl4EZaBU/Ag5FUHHzFRXevhCLkg7x/");

} // namespace

class TstConfigEditor : public QObject {
    Q_OBJECT
    APIMonitor api; // never connected: every send fails
    std::unique_ptr<EditorFixture> f;

private Q_SLOTS:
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
    void address_list_reply_data();
    void address_list_reply();
    void table_rows_data();
    void table_rows();
    void edit_as_text_data();
    void edit_as_text();
    void restore_defaults();
    void write_fails_when_the_link_is_closed();
    void save_load_round_trip_data();
    void save_load_round_trip();
    void save_refusals_data();
    void save_refusals();
    void bad_files_data();
    void bad_files();
    void file_dialogs_and_revert();
};

// ------------------------------------------------------------------ values

void TstConfigEditor::received_values_data()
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
    QTest::newRow("baud rate by its text") << QByteArray("4103:01") << 4096 << hex("00 00 25 80") << "baud_rate_1"
                                           << "9600" << hex("25 80");
    QTest::newRow("baud rate 115200") << QByteArray("4103:02") << 4096 << hex("00 01 C2 00") << "baud_rate_2"
                                      << "115200" << hex("01 C2 00");
    QTest::newRow("blank option position") << QByteArray("4103:02") << 7026 << hex("02") << "serial_api_version_2"
                                           << "API 2.0" << hex("02");
    QTest::newRow("address list element") << QByteArray("49:01") << 50 << hex("01") << "addr_list_enabled_1"
                                          << "Enabled" << hex("01");
    QTest::newRow("number") << QByteArray() << 24 << hex("03 E8") << "mant_src_addr" << "1000" << hex("03 E8");
    QTest::newRow("number zero") << QByteArray() << 87 << hex("00") << "report_status_offset" << "0" << hex("00");
    QTest::newRow("number in 4 bytes") << QByteArray() << 72 << hex("00 05 7E 40") << "tdma_frame_length" << "360000"
                                       << hex("05 7E 40");
    QTest::newRow("number without validator bound") << QByteArray() << 75 << hex("00 00 01 00") << "tdma_slot_offset"
                                                    << "256" << hex("01 00");
    QTest::newRow("text") << QByteArray() << 119 << QByteArray("ABC") << "agency_id" << "ABC" << QByteArray("ABC");
    QTest::newRow("text UTF-8") << QByteArray() << 119 << QByteArray("Z\xc3\xbcrich") << "agency_id"
                                << QString::fromUtf8("Z\xc3\xbcrich") << QByteArray("Z\xc3\xbcrich");
    QTest::newRow("empty text") << QByteArray() << 7011 << QByteArray() << "network_client_ascii" << "" << QByteArray();
    QTest::newRow("address text") << QByteArray() << 4113 << QByteArray("10.0.0.7") << "network_address" << "10.0.0.7"
                                  << QByteArray("10.0.0.7");
    QTest::newRow("password crypt string, never shown")
        << QByteArray() << 7013 << CRYPT.toUtf8() << "network_password" << "" << CRYPT.toUtf8();
    QTest::newRow("no password") << QByteArray() << 7013 << QByteArray("*") << "network_password" << ""
                                 << QByteArray("!");
}

void TstConfigEditor::received_values()
{
    QFETCH(QByteArray, before);
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, var);
    QFETCH(QString, shown);
    QFETCH(QByteArray, wire);
    for (const QByteArray &pair : before.split(' '))
        if (!pair.isEmpty())
            receive(*f, pair.split(':')[0].toInt(), QByteArray::fromHex(pair.split(':')[1]));
    receive(*f, type, value);
    QCOMPARE(::shown(f->editor->widget(var)), shown);
    QCOMPARE(::wire(f->editor->get_widget_value(var)).toHex(' '), wire.toHex(' '));
    QVERIFY(f->editor->widget_matches_device_config(var));
    QVERIFY(f->shown().isEmpty());
}

void TstConfigEditor::received_value_errors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("stored_as"); // device_config key, empty: nothing stored
    QTest::addColumn<QString>("box");
    QTest::newRow("no item 1") << 7026 << hex("01") << "serial_api_version_0"
                               << "Error Setting Value: Invalid value for widget serial_api_version_0: 1";
    QTest::newRow("unlisted baud rate") << 4096 << hex("00 00 04 D2") << "baud_rate_0"
                                        << "Error Setting Value: Invalid value for widget baud_rate_0: 1234";
    QTest::newRow("text that is not UTF-8") << 119 << hex("FF FE") << "" << "";
}

void TstConfigEditor::received_value_errors()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, stored_as);
    QFETCH(QString, box);
    receive(*f, 4103, hex("00"));
    receive(*f, 49, hex("00"));
    const QString before = shown(f->editor->widget(stored_as.isEmpty() ? "agency_id" : stored_as));
    receive(*f, type, value);
    QCOMPARE(f->shown(), box.isEmpty() ? QStringList() : QStringList{box});
    if (!stored_as.isEmpty())
        QCOMPARE(f->device_config.value(stored_as), ConfigValue(qint64(v_to_int(value))));
    // the widget keeps what it showed
    QCOMPARE(shown(f->editor->widget(stored_as.isEmpty() ? "agency_id" : stored_as)), before);

    // an element whose selector was never read has no widget
    EditorFixture g(api);
    receive(g, 4096, hex("00 00 25 80"));
    QCOMPARE(g.device_config.value("baud_rate_None"), ConfigValue(qint64(9600)));
    QVERIFY(g.shown().isEmpty());
}

void TstConfigEditor::status_through_edits_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    QTest::newRow("typing another number") << "type mant_src_addr 7" << "Modified";
    QTest::newRow("typing the device value over itself") << "retype mant_src_addr" << "Up-to-date";
    QTest::newRow("text the validator lets through") << "type mant_src_addr +" << "Modified";
    QTest::newRow("choosing another item") << "choose fec_mode 2" << "Modified";
    QTest::newRow("choosing the device's item") << "choose fec_mode 1" << "Up-to-date";
    QTest::newRow("typing a password") << "type network_password secret" << "Modified";
    QTest::newRow("typing text") << "type agency_id X" << "Modified";
    QTest::newRow("adding an address row") << "add_row 0" << "Modified";
    QTest::newRow("removing with no current row") << "remove_row 1" << "Up-to-date";
    QTest::newRow("opening an address cell") << "edit_cell 0" << "Modified";
    QTest::newRow("sorting") << "sort 0" << "Up-to-date";
    QTest::newRow("loading a file") << "load" << "Modified";
}

void TstConfigEditor::status_through_edits()
{
    QFETCH(QString, action);
    QFETCH(QString, status);
    receive(*f, 24, hex("03 E8"));
    receive(*f, 100, hex("01"));
    receive(*f, 119, "NONE");
    receive(*f, 7013, CRYPT.toUtf8());
    receive(*f, 49, hex("00"));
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
        QTableWidget *t = f->editor->addr_table(a[1].toInt());
        f->find<QTabWidget>("tab_config")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        t->editItem(t->item(0, 0));
    } else if (a[0] == "sort") {
        f->editor->sort_range_table(f->editor->addr_table(a[1].toInt()));
    } else if (a[0] == "load") {
        const QString path = f->dir.filePath("x.cfg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mant_src_addr = 1000;\n");
        file.close();
        f->editor->_load_file(path);
    }
    QCOMPARE(f->status(), status);
    QCOMPARE(f->status_icon_green(), status == "Up-to-date");
    QVERIFY(f->shown().isEmpty());
}

void TstConfigEditor::dhcp_fields()
{
    const QStringList fields{"network_address", "network_mask", "network_gateway", "network_nameserver"};
    auto enabled = [&] {
        QList<bool> out;
        for (const QString &v : fields)
            out << f->editor->widget(v)->isEnabled();
        return out;
    };
    // the table default is "Enabled", wired at start
    QCOMPARE(enabled(), QList<bool>(4, false));
    receive(*f, 4112, hex("00"));
    QCOMPARE(enabled(), QList<bool>(4, true));
    QVERIFY(f->editor->widget("clock_source")->isEnabled());
    f->w<QComboBox>("network_dhcp")->setCurrentIndex(1);
    QCOMPARE(enabled(), QList<bool>(4, false));
    // a disconnect enables every widget but the fields DHCP keeps off
    f->editor->enable_all_widgets();
    QCOMPARE(enabled(), QList<bool>(4, false));
}

void TstConfigEditor::gating()
{
    QStringList asked;
    f->editor->gate_widgets([&](const QString &first) {
        asked << first;
        return first == "1.4.6"; // firmware 1.4.0: older than 1.4.6, not than 0.13.2
    });
    QCOMPARE(asked, (QStringList{"0.13.2", "1.4.6"}));
    QVERIFY(!f->editor->widget("watchdog_enabled")->isEnabled());
    QVERIFY(f->editor->widget("tdma_overrun_handling")->isEnabled());

    f->editor->set_tx_tail_min(5);
    auto *v = qobject_cast<const QIntValidator *>(f->w<QLineEdit>("tx_tail_msec")->validator());
    QCOMPARE(v->bottom(), 5);
    QCOMPARE(f->cfg_data[98].min(), QString("5"));

    f->editor->enable_all_widgets();
    QVERIFY(f->editor->widget("watchdog_enabled")->isEnabled());
}

// ------------------------------------------------------------------ address tables

void TstConfigEditor::address_list_reply_data()
{
    QTest::addColumn<QByteArray>("selector"); // empty: never read
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("rows0");
    QTest::addColumn<QStringList>("rows1");
    QTest::newRow("list 0 by default") << QByteArray() << hex("00 01 00 05 00 07 00 07") << QStringList{"1-5", "7-7"}
                                       << QStringList{"9-9"};
    QTest::newRow("list 1") << hex("01") << hex("FF FE FF FF") << QStringList{"3-3"} << QStringList{"65534-65535"};
    QTest::newRow("empty value empties") << hex("01") << QByteArray() << QStringList{"3-3"} << QStringList{};
    QTest::newRow("6 bytes change nothing") << hex("01") << hex("00 01 00 05 00 07") << QStringList{"3-3"}
                                            << QStringList{"9-9"};
    QTest::newRow("no table 2") << hex("02") << hex("00 01 00 05") << QStringList{"3-3"} << QStringList{"9-9"};
}

void TstConfigEditor::address_list_reply()
{
    QFETCH(QByteArray, selector);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, rows0);
    QFETCH(QStringList, rows1);
    f->set_rows(0, {{"3", "3"}});
    f->set_rows(1, {{"9", "9"}});
    if (!selector.isEmpty())
        receive(*f, 49, selector);
    f->editor->on_list_addresses(value);
    QCOMPARE(f->rows(0), rows0);
    QCOMPARE(f->rows(1), rows1);
    const int id = selector.isEmpty() ? 0 : selector[0];
    if (id < 2 && value.size() % 4 == 0)
        QCOMPARE(f->device_config.value(QStringLiteral("addr_list_%1").arg(id)),
                 ConfigValue(*flat_list_from_wire(value)));
}

void TstConfigEditor::table_rows_data()
{
    using Rows = QList<std::pair<QString, QString>>;
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("add below the current row") << Rows{{"5", "6"}, {"9", "9"}} << 0 << "add"
                                               << QStringList{"5-6", "1-1", "9-9"};
    QTest::newRow("add at the top without one") << Rows{{"5", "6"}} << -1 << "add" << QStringList{"1-1", "5-6"};
    QTest::newRow("remove the current row") << Rows{{"5", "6"}, {"9", "9"}} << 1 << "remove" << QStringList{"5-6"};
    QTest::newRow("remove without one") << Rows{{"5", "6"}} << -1 << "remove" << QStringList{"5-6"};
    QTest::newRow("sort merges and swaps") << Rows{{"10", "5"}, {"4", "4"}, {"1", "2"}, {"3", "3"}} << -1 << "sort"
                                           << QStringList{"1-10"};
    QTest::newRow("sort drops a row without its cell") << Rows{{"7", ""}, {"1", "1"}} << -1 << "sort"
                                                       << QStringList{"1-1"};
    QTest::newRow("sort refuses an empty cell") << Rows{{"", "5"}, {"9", "1"}} << -1 << "sort"
                                                << QStringList{"-5", "9-1"};
    QTest::newRow("sort keeps the device's 0 and 65535") << Rows{{"65535", "0"}} << -1 << "sort"
                                                         << QStringList{"0-65535"};
}

void TstConfigEditor::table_rows()
{
    using Rows = QList<std::pair<QString, QString>>;
    QFETCH(Rows, rows);
    QFETCH(int, current);
    QFETCH(QString, action);
    QFETCH(QStringList, after);
    f->set_rows(0, rows);
    if (QTest::currentDataTag() == QByteArray("sort drops a row without its cell"))
        f->editor->addr_table(0)->takeItem(0, 1);
    f->editor->addr_table(0)->setCurrentCell(current, current < 0 ? -1 : 0);
    if (action == "add")
        f->editor->addr_list_tbl_add_row(0);
    else if (action == "remove")
        f->editor->addr_list_tbl_remove_row(0);
    else
        f->editor->sort_range_table(f->editor->addr_table(0));
    QCOMPARE(f->rows(0), after);
    QVERIFY(f->shown().isEmpty());
}

void TstConfigEditor::edit_as_text_data()
{
    QTest::addColumn<QByteArray>("device"); // address-list reply, empty: none
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    QTest::newRow("accepted unchanged sorts") << hex("00 01 00 05 00 0A 00 14") << "10 - 20,\n1 - 5" << true
                                              << QStringList{"1-5", "10-20"} << "Not connected" << "";
    QTest::newRow("never reported") << QByteArray() << "10 - 20,\n1 - 5" << true << QStringList{"1-5", "10-20"}
                                    << "Modified" << "";
    QTest::newRow("merged and swapped") << hex("00 01 00 05 00 0A 00 14") << "1-5, 6-8,\n 20-10" << true
                                        << QStringList{"1-8", "10-20"} << "Modified" << "";
    QTest::newRow("empty text") << QByteArray() << "" << true << QStringList{} << "Modified" << "";
    QTest::newRow("cancelled") << QByteArray() << "1-2" << false << QStringList{"10-20", "1-5"} << "Not connected"
                               << "";
    QTest::newRow("accepted text the cells cannot take")
        << QByteArray() << "0 - 5" << true << QStringList{"10-20", "1-5"} << "Not connected"
        << "Invalid Address List: Invalid range string: 0-5 (addresses are 1 to 65534)";
}

void TstConfigEditor::edit_as_text()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    QFETCH(QString, box);
    if (!device.isNull())
        f->editor->on_list_addresses(device);
    f->set_rows(0, {{"10", "20"}, {"1", "5"}});
    f->dialog_answers = {{answer, ok}};
    f->find<QToolButton>("btn_addr_0_edit")->click();
    QCOMPARE(f->dialog_texts_shown, QStringList{"Address List 1|10 - 20,\n1 - 5"});
    QCOMPARE(f->rows(0), rows);
    QCOMPARE(f->status(), status);
    QCOMPARE(f->shown(), box.isEmpty() ? QStringList() : QStringList{box});
    // the second list's button opens its own list
    f->find<QToolButton>("btn_addr_1_edit")->click();
    QCOMPARE(f->dialog_texts_shown.value(1), QString("Address List 2|"));
}

void TstConfigEditor::restore_defaults()
{
    receive(*f, 24, hex("04 D2"));
    receive(*f, 100, hex("02"));
    receive(*f, 7013, CRYPT.toUtf8());
    receive(*f, 4103, hex("01"));
    receive(*f, 4096, hex("00 01 C2 00"));
    f->editor->on_list_addresses(hex("00 01 00 05"));
    f->set_rows(1, {{"4", "4"}});
    f->editor->set_local_copy_status(true);
    f->find<QPushButton>("btn_restore_defaults")->click();
    QCOMPARE(f->w<QLineEdit>("mant_src_addr")->text(), QString("1000"));
    QCOMPARE(f->w<QComboBox>("fec_mode")->currentIndex(), 0);
    QCOMPARE(f->w<QComboBox>("baud_rate_1")->currentText(), QString("9600"));
    QCOMPARE(f->w<CryptedPassword>("network_password")->text(), QString("!"));
    QCOMPARE(f->rows(0), QStringList());
    QCOMPARE(f->rows(1), QStringList());
    // the device copy is untouched; the combos that changed mark the status
    QCOMPARE(f->device_config.value("mant_src_addr"), ConfigValue(qint64(1234)));
    QCOMPARE(f->status(), QString("Modified"));
}

void TstConfigEditor::write_fails_when_the_link_is_closed()
{
    QVERIFY(!QApplication::overrideCursor());
    f->find<QPushButton>("btn_write")->click();
    QCOMPARE(f->shown(), QStringList{"API Error: Unable to write the configuration to the Quorl: The link is not open."});
    QVERIFY(f->verifications.isEmpty());
    QVERIFY(!f->verification_timer.isActive());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(f->find<QTabWidget>("tab_config")->isEnabled());
    QCOMPARE(f->status(), QString("Not connected"));
}

// ------------------------------------------------------------------ files

void TstConfigEditor::save_load_round_trip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("single quote") << "it's";
    QTest::newRow("both quotes") << "say \"it's\"";
    QTest::newRow("backslashes") << "C:\\dir\\n";
    QTest::newRow("tab and line feed") << "a\tb\nc\r";
    QTest::newRow("ends in a semicolon") << "x = y;";
    QTest::newRow("control characters") << QString("bell\x07" "del\x7f");
    QTest::newRow("non-ASCII") << QString::fromUtf8("Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80");
    QTest::newRow("non-printable above 7F") << QString::fromUtf8("nb\xc2\xa0sp\xe2\x80\xa8");
    QTest::newRow("empty") << "";
}

void TstConfigEditor::save_load_round_trip()
{
    QFETCH(QString, text);
    f->w<QLineEdit>("agency_id")->setText(text);
    f->w<QLineEdit>("ntp_server")->setText(text + "2");
    f->w<QLineEdit>("mant_src_addr")->setText("");           // saved as None
    f->w<QComboBox>("baud_rate_1")->setCurrentIndex(8);       // 115200
    f->w<QComboBox>("serial_api_version_2")->setCurrentIndex(1); // data 2
    f->w<CryptedPassword>("network_password")->setText(CRYPT);
    f->set_rows(0, {{"9", "7"}, {"1", "3"}, {"2", "2"}});
    f->prompts.file_names = {f->dir.filePath("round.cfg")};
    f->find<QAction>("action_save_as")->trigger();
    QVERIFY(f->shown().isEmpty());
    QCOMPARE(f->rows(0), (QStringList{"9-7", "1-3", "2-2"})); // the table stays as it was

    QFile file(f->dir.filePath("round.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count('\n'), 84 + 2); // one line per variable and list; none after the keys
    QVERIFY(bytes.contains("\naddr_list_0 = [1, 3, 7, 9];\naddr_list_1 = [];\nencryption_keys = '{}';"));
    QVERIFY(bytes.contains("\nmant_src_addr = None;\n"));
    QVERIFY(bytes.contains("\nbaud_rate_1 = 115200;\n"));
    QVERIFY(file.permissions() & QFileDevice::ReadOwner);
    QVERIFY(!(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));

    // load into a fresh form
    EditorFixture g(api);
    g.prompts.file_names = {f->dir.filePath("round.cfg")};
    g.find<QAction>("action_load")->trigger();
    QCOMPARE(g.shown(), QStringList());
    QCOMPARE(g.w<QLineEdit>("agency_id")->text(), text);
    QCOMPARE(g.w<QLineEdit>("ntp_server")->text(), text + "2");
    QCOMPARE(g.w<QLineEdit>("mant_src_addr")->text(), QString());
    QCOMPARE(g.w<QComboBox>("baud_rate_1")->currentText(), QString("115200"));
    QCOMPARE(g.w<QComboBox>("serial_api_version_2")->currentText(), QString("API 2.0"));
    QCOMPARE(g.w<CryptedPassword>("network_password")->text(), CRYPT);
    QCOMPARE(g.rows(0), (QStringList{"1-3", "7-9"}));
    for (const QString &var : g.widget_map.keys())
        QCOMPARE(g.editor->get_widget_value(var), f->editor->get_widget_value(var));
    QCOMPARE(g.current_filename, f->dir.filePath("round.cfg"));
    QCOMPARE(g.find<QPushButton>("btn_revert")->text(), QString("Revert To 'round.cfg'"));
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(), QString("Read From 'round.cfg'"));
    QVERIFY(g.device_config.isEmpty());
}

void TstConfigEditor::save_refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("box");
    QTest::newRow("number field that does not read")
        << "plus" << "Save Failed: The configuration was not saved: the field Source Address holds '+', which is not a number.";
    QTest::newRow("address cell that is no number")
        << "cell" << "Save Failed: The configuration was not saved: Invalid range string: 5x-6";
    QTest::newRow("unwritable folder") << "folder" << "";
}

void TstConfigEditor::save_refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, box);
    const QString path = f->dir.filePath("keep.cfg");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("agency_id = 'old';");
    }
    f->current_filename = path;
    if (setup == "plus")
        f->w<QLineEdit>("mant_src_addr")->setText("+");
    else if (setup == "cell")
        f->set_rows(1, {{"5x", "6"}});
    else
        f->current_filename = f->dir.filePath("no/such/folder/x.cfg");
    f->find<QAction>("action_save")->trigger();
    const QStringList shown = f->shown();
    QCOMPARE(shown.size(), 1);
    if (!box.isEmpty())
        QCOMPARE(shown[0], box);
    else
        QVERIFY2(shown[0].startsWith("Save Failed: The configuration was not saved: "), qPrintable(shown[0]));
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("agency_id = 'old';"));
}

void TstConfigEditor::bad_files_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no such file
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("agency"); // agency_id afterwards
    QTest::addColumn<QStringList>("rows1");
    QTest::addColumn<bool>("adopted");
    const QStringList none;
    QTest::newRow("good, CR LF") << QByteArray("agency_id = 'A';\r\naddr_list_1 = [1, 2, 5, 9, 11];\r\n") << ""
                                 << "A" << QStringList{"1-2", "5-9"} << true;
    QTest::newRow("missing semicolon on line 3")
        << QByteArray("agency_id = 'A';\nmant_src_addr = 5;\nagency_id = 'B'\naddr_list_1 = [1, 2];")
        << "Invalid Config File: Invalid data found in config file on line 3: Expected semicolon at the end of the line."
        << "A" << none << false;
    QTest::newRow("blank line") << QByteArray("agency_id = 'A';\n\nagency_id = 'B';")
                                << "Invalid Config File: Invalid data found in config file on line 2: Expected "
                                   "semicolon at the end of the line."
                                << "A" << none << false;
    QTest::newRow("missing file") << QByteArray("<missing>") << "Invalid Config File: Invalid data found in config file on line 0: "
                                  << "NONE" << none << false;
    QTest::newRow("misspelt name skipped") << QByteArray("agency_ident = 'X';\nagency_id = 'A';") << "" << "A" << none
                                           << true;
    QTest::newRow("name given twice") << QByteArray("agency_id = 'A';\naddr_list_1 = [1, 2];\nagency_id = 'B';\n"
                                                    "addr_list_1 = [4, 4];")
                                      << "" << "B" << QStringList{"4-4"} << true;
    QTest::newRow("value none of the forms") << QByteArray("agency_id = 'A';\nmant_src_addr = 0x10;")
                                             << "Invalid Config File: Invalid data found in config file on line 2: "
                                                "Invalid value: 0x10"
                                             << "A" << none << false;
    QTest::newRow("value the widget cannot take")
        << QByteArray("agency_id = 'A';\nfec_mode = 7;\nagency_id = 'B';\naddr_list_1 = [1, 2];")
        << "Invalid Config File: Unable to apply fec_mode = 7 from the config file: Invalid value for widget fec_mode: "
           "7\nThe entries after it were not applied."
        << "A" << none << false;
    QTest::newRow("text for a selection list")
        << QByteArray("fec_mode = 'High';\nagency_id = 'B';")
        << "Invalid Config File: Unable to apply fec_mode = 'High' from the config file: Invalid value for widget "
           "fec_mode: 'High'\nThe entries after it were not applied."
        << "NONE" << none << false;
    QTest::newRow("list for a text") << QByteArray("agency_id = [1];")
                                     << "Invalid Config File: Unable to apply agency_id = [1] from the config file: "
                                        "Invalid value for a text field: [1]\nThe entries after it were not applied."
                                     << "NONE" << none << false;
}

void TstConfigEditor::bad_files()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, box);
    QFETCH(QString, agency);
    QFETCH(QStringList, rows1);
    QFETCH(bool, adopted);
    const QString path = f->dir.filePath("in.cfg");
    if (content != "<missing>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    f->current_filename = f->dir.filePath("earlier.cfg");
    f->set_rows(0, {{"3", "3"}});
    f->editor->_load_file(path);
    const QStringList shown = f->shown();
    if (box.isEmpty())
        QCOMPARE(shown, QStringList());
    else if (content == "<missing>")
        QVERIFY2(shown.size() == 1 && shown[0].startsWith(box), qPrintable(shown.join('\n')));
    else
        QCOMPARE(shown, QStringList{box});
    QCOMPARE(f->w<QLineEdit>("agency_id")->text(), agency);
    QCOMPARE(f->rows(0), QStringList()); // both tables are emptied first
    QCOMPARE(f->rows(1), rows1);
    QCOMPARE(f->status(), QString("Modified"));
    QCOMPARE(f->current_filename, adopted ? path : f->dir.filePath("earlier.cfg"));
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(),
             adopted ? QString("Revert To 'in.cfg'") : QString("Read From File..."));
}

void TstConfigEditor::file_dialogs_and_revert()
{
    // Revert without a current file asks for one; cancelling changes nothing.
    f->find<QPushButton>("btn_revert")->click();
    QCOMPARE(f->shown("open"), QStringList{"Config File to Load...: "});
    QCOMPARE(f->status(), QString("Not connected"));

    // Save without a current file goes through Save As.
    f->prompts.file_names = {f->dir.filePath("a.cfg")};
    f->find<QAction>("action_save")->trigger();
    QCOMPARE(f->shown("save"), QStringList{"Config File to Save...: "});
    QCOMPARE(f->current_filename, f->dir.filePath("a.cfg"));
    QVERIFY(QFile::exists(f->dir.filePath("a.cfg")));
    QCOMPARE(f->status(), QString("Not connected")); // a save leaves the status

    // Revert reloads the current file without asking.
    f->w<QLineEdit>("agency_id")->setText("changed");
    f->find<QPushButton>("btn_revert")->click();
    QCOMPARE(f->shown("open").size(), 1);
    QCOMPARE(f->w<QLineEdit>("agency_id")->text(), QString("NONE"));
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(), QString("Revert To 'a.cfg'"));
}

QTEST_MAIN(TstConfigEditor)
#include "tst_config_editor.moc"
