// The configuration form generated from the embedded table into the real main
// window: one widget per variable with its kind, items, validator, default,
// container, label and size, the lookup tables, and the output-mode relabelling.
#include <QtTest>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>

#include "config/widgets/crypted_password.h"
#include "editor_fixture.h"

namespace {

// Names a widget by the first class that fits. The password field is tested first so that it is
// told apart whatever widget class it builds on.
QString kind_of(QWidget *w)
{
    if (qobject_cast<CryptedPassword *>(w))
        return QStringLiteral("password");
    if (qobject_cast<QComboBox *>(w))
        return QStringLiteral("combo");
    if (qobject_cast<QLineEdit *>(w))
        return QStringLiteral("line");
    return QStringLiteral("?");
}

// Gives a combo's items as text=data joined by bars, for example "Disabled=0|Enabled=1", so one
// comparison covers texts, data and order. Other widgets give an empty string.
QString items_of(QWidget *w)
{
    auto *c = qobject_cast<QComboBox *>(w);
    if (!c)
        return QString();
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << QStringLiteral("%1=%2").arg(c->itemText(i), c->itemData(i).toString());
    return out.join(QLatin1Char('|'));
}

// Gives the range as "bottom..top", for example "1..65534". No validator gives an empty string,
// and one of another class gives "?", which matches no expected range.
QString validator_of(QWidget *w)
{
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e || !e->validator())
        return QString();
    auto *v = qobject_cast<const QIntValidator *>(e->validator());
    return v ? QStringLiteral("%1..%2").arg(v->bottom()).arg(v->top()) : QStringLiteral("?");
}

// What the widget shows: a combo's current text, a line edit's text, a password
// field's held value.
QString shown_of(QWidget *w)
{
    // Tested first, as in kind_of(), to get the held value through the class's own text().
    if (auto *p = qobject_cast<CryptedPassword *>(w))
        return p->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    return QString();
}

const QString DIS_EN = QStringLiteral("Disabled=0|Enabled=1");
const QString FALSE_TRUE = QStringLiteral("False=0|True=1");

} // namespace

class TstConfigForm : public QObject {
    Q_OBJECT
    APIMonitor api;
    // One form serves all test functions, unlike the fixture in tst_config_files.cpp. A test that
    // changes a widget has to put it back, or later tests see the change.
    std::unique_ptr<EditorFixture> f;

private Q_SLOTS:
    void initTestCase() { f = std::make_unique<EditorFixture>(api); }
    void cleanupTestCase() { f.reset(); }

    void per_row_data();
    void per_row();
    void lookup_tables();
    void labels_and_sizes();
    void array_elements_in_numbered_groups();
    void serial_output_relabelling();
    void missing_container_skips_the_variable();
};

// One row for each table row that has a widget. Of an array one element is listed here, with
// varying numbers; array_elements_in_numbered_groups() checks the containers of all elements.
void TstConfigForm::per_row_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("validator"); // "bottom..top", empty: none
    QTest::addColumn<QString>("shown");     // the default as the widget shows it
    QTest::addColumn<QString>("group");
    const QString none;
    // The variable's name doubles as the row's tag, so a failure names the variable at once.
    auto row = [](const char *var, const char *kind, const QString &items, const QString &validator, const char *shown,
                  const char *group) {
        QTest::newRow(var) << QString(var) << QString(kind) << items << validator << QString(shown) << QString(group);
    };
    row("addr_list_enabled_0", "combo", DIS_EN, none, "Disabled", "grp_addr_list_0");
    row("addr_list_action_0", "combo", "Pass=0|Reject=1", none, "Pass", "grp_addr_list_0");
    row("addr_list_type_0", "combo", "Source Address=0|Destination Address=1|Add Path Address=2", none,
        "Source Address", "grp_addr_list_0");
    row("addr_list_filter", "combo", FALSE_TRUE, none, "True", "grp_addr_list");
    row("encryption_enabled", "combo", DIS_EN, none, "Disabled", "grp_encryption");
    row("agency_id", "line", none, none, "NONE", "grp_ind_configuration");
    row("mant_src_addr", "line", none, "1..65534", "1000", "grp_ind_configuration");
    row("mant_dest_addr", "line", none, "1..65534", "1", "grp_ind_configuration");
    row("report_status_freq", "line", none, "0..2880", "60", "grp_ind_configuration");
    row("report_status_offset", "line", none, "0..60", "0", "grp_ind_configuration");
    row("low_power_mode", "combo", "Full Power=0|Low Power=1", none, "Full Power", "grp_ind_configuration");
    row("network_dhcp", "combo", DIS_EN, none, "Enabled", "grp_network");
    row("network_address", "line", none, none, "192.168.1.10", "grp_network");
    row("network_mask", "line", none, none, "255.255.255.0", "grp_network");
    row("network_gateway", "line", none, none, "192.168.1.1", "grp_network");
    row("network_nameserver", "line", none, none, "8.8.8.8,8.8.4.4", "grp_network");
    row("clock_source", "combo", "GPS=0|NTP=1|Off=2", none, "GPS", "grp_network");
    row("ntp_server", "line", none, none, "0.pool.ntp.org,1.pool.ntp.org,2.pool.ntp.org,3.pool.ntp.org",
        "grp_network");
    row("network_client_ascii", "line", none, none, "", "grp_network");
    row("network_client_binary", "line", none, none, "", "grp_network");
    row("network_client_csv", "line", none, none, "", "grp_network");
    row("network_client_api2bin", "line", none, none, "", "grp_network");
    row("network_password", "password", none, none, "!", "grp_network");
    row("mant_add_dest_addr", "combo", FALSE_TRUE, none, "False", "grp_network_services");
    row("rpt_echo_suppression", "combo", DIS_EN, none, "Enabled", "grp_network_services");
    row("rpt_add_path_override", "combo", DIS_EN, none, "Disabled", "grp_network_services");
    // The last item shows a word but carries 7, so the text of an item cannot stand in for its
    // value.
    row("mant_hop_limit", "combo", "0=0|1=1|2=2|3=3|4=4|5=5|6=6|Unlimited=7", none, "1", "grp_network_services");
    row("mant_add_path", "combo", DIS_EN, none, "Enabled", "grp_app_layer_services");
    row("ccn_test_flag", "combo", FALSE_TRUE, none, "False", "grp_app_layer_services");
    row("ccn_enable_pdu_id", "combo", DIS_EN, none, "Enabled", "grp_app_layer_services");
    row("ind_timestamp", "combo", DIS_EN, none, "Enabled", "grp_app_layer_services");
    row("tx_always_on", "combo", FALSE_TRUE, none, "False", "grp_radio");
    row("tx_power_up_msec", "line", none, "25..1999", "750", "grp_radio");
    row("tx_co_msec", "line", none, "5..1000", "10", "grp_radio");
    row("tx_agc_msec", "line", none, "5..1000", "55", "grp_radio");
    row("tx_tail_msec", "line", none, "1..500", "5", "grp_radio");
    row("tx_modulation_inverted", "combo", FALSE_TRUE, none, "False", "grp_radio");
    row("fec_mode", "combo", "High (More Reliable)=0|Medium=1|Low (Faster)=2", none, "High (More Reliable)",
        "grp_radio");
    row("tx_rx_same_radio", "combo", FALSE_TRUE, none, "False", "grp_radio");
    row("tx_voltage_p2p", "line", none, "100..1200", "400", "grp_radio");
    row("tx_cs", "combo", "One=0|Two=1", none, "One", "grp_radio");
    row("rx_cs", "combo", "One=0|Two=1", none, "One", "grp_radio");
    row("serial_enable_ccn_0", "combo", "ALERT2 API=0|ALERT Concentration=1", none, "ALERT2 API", "grp_serial_0");
    // The data jumps from 0 to 2, so the index of the second item, 1, is not its value.
    row("serial_api_version_0", "combo", "API 1.0=0|API 2.0=2", none, "API 1.0", "grp_serial_0");
    row("serial_output_1", "combo", "Disabled=0|ASCII=1|Binary=2", none, "ASCII", "grp_serial_1");
    // The data is the position in the list and not the rate: 9600 carries 4.
    row("baud_rate_2", "combo", "300=0|1200=1|2400=2|4800=3|9600=4|19200=5|38400=6|57600=7|115200=8", none, "9600",
        "grp_serial_2");
    row("parity_0", "combo", "None=0|Even=1|Odd=2", none, "None", "grp_serial_0");
    row("stop_bits_1", "line", none, "1..2", "1", "grp_serial_1");
    row("flow_control_2", "combo", "None=0|Hardware=1|Software=2", none, "None", "grp_serial_2");
    row("serial_timeout_2", "line", none, "1..5000", "250", "grp_serial_2");
    row("serial_isa_enabled_0", "combo", FALSE_TRUE, none, "False", "grp_serial_0");
    row("serial_isa_1", "line", none, "1..65534", "9000", "grp_serial_1");
    row("tdma_frame_length", "line", none, "2000..360000", "15000", "grp_tdma");
    row("tdma_slot_length", "line", none, "250..10000", "1000", "grp_tdma");
    // The top is the largest int, which is also the highest bound a QIntValidator can hold.
    row("tdma_slot_offset", "line", none, "0..2147483647", "0", "grp_tdma");
    row("tdma_tx_delay", "line", none, "12..250", "25", "grp_tdma");
    row("tdma_tx_centered", "combo", FALSE_TRUE, none, "False", "grp_tdma");
    row("tdma_overrun_handling", "combo", "Buffer (LIFO)=0|Drop=1|Overrun=2", none, "Buffer (LIFO)", "grp_tdma");
    row("gps_interval", "line", none, "0..200", "29", "grp_time_services");
    row("gps_max_on", "line", none, "1..200", "5", "grp_time_services");
    row("watchdog_enabled", "combo", DIS_EN, none, "Enabled", "grp_ind_configuration");
}

void TstConfigForm::per_row()
{
    QFETCH(QString, var);
    QFETCH(QString, kind);
    QFETCH(QString, items);
    QFETCH(QString, validator);
    QFETCH(QString, shown);
    QFETCH(QString, group);
    QWidget *w = f->widget(var);
    // Stops the row here if the form has no such widget; the lines below would otherwise use a
    // null pointer.
    QVERIFY2(w, qPrintable(var));
    QCOMPARE(kind_of(w), kind);
    QCOMPARE(items_of(w), items);
    QCOMPARE(validator_of(w), validator);
    QCOMPARE(shown_of(w), shown);
    // Adding a widget to a layout makes it a child of the widget that owns the layout, so the
    // parent tells which group box the form placed it in.
    QCOMPARE(w->parentWidget()->objectName(), group);
    if (auto *c = qobject_cast<QComboBox *>(w))
        QVERIFY(!c->isEditable());
    // a default is never a device value
    QVERIFY(!f->device_config.contains(var));
}

void TstConfigForm::lookup_tables()
{
    // The three sizes fit together. The 66 rows are 61 with widgets and the five listed below
    // without. Of the 61, 48 are single, three have two elements and ten have three: 48 + 6 + 30 =
    // 84 widgets. The five names without a widget bring the names to 89.
    QCOMPARE(f->cfg_data.size(), 66);
    QCOMPARE(f->var_to_tlv_type.size(), 89);
    QCOMPARE(f->widget_map.size(), 84);
    for (int t : {131, 132, -1})
        QVERIFY(!f->cfg_data.contains(t));
    // These names can be looked up by type but have no field in the form, so code that goes from a
    // name to its widget must expect to find none.
    for (const char *var : {"addr_list", "serial_port", "eerds_enable", "eerds_timeout", "eerds_max_tx"}) {
        QVERIFY(f->var_to_tlv_type.contains(var));
        QVERIFY(!f->widget_map.contains(var));
    }
    // An element's name leads to the type of its array row; there is no type per element.
    QCOMPARE(f->var_to_tlv_type.value("baud_rate_2"), 4096);
    QVERIFY(!f->var_to_tlv_type.contains("agency_id_0")); // a length, not an array
    // labels_and_sizes() looks up rows by the same path and depends on each widget having one.
    for (const QString &var : f->widget_map.keys())
        QVERIFY(f->cfg_data.contains(f->var_to_tlv_type.value(var)));

    // table order, the elements of an array row before the next row
    const QStringList keys = f->widget_map.keys();
    // The map has to keep the order of insertion. Sorted by name, addr_list_action_0 would come
    // first.
    QCOMPARE(keys.mid(0, 8), (QStringList{"addr_list_enabled_0", "addr_list_enabled_1", "addr_list_action_0",
                                          "addr_list_action_1", "addr_list_type_0", "addr_list_type_1",
                                          "addr_list_filter", "encryption_enabled"}));
    const qsizetype s = keys.indexOf("serial_enable_ccn_0");
    QCOMPARE(keys.mid(s, 4), (QStringList{"serial_enable_ccn_0", "serial_enable_ccn_1", "serial_enable_ccn_2",
                                          "serial_api_version_0"}));
    QCOMPARE(keys.mid(keys.size() - 3),
             (QStringList{"gps_interval", "gps_max_on", "watchdog_enabled"}));
    QCOMPARE(f->values().get_index_var(4104), std::optional<QString>("serial_port"));
    QCOMPARE(f->values().get_index_var(50), std::optional<QString>("addr_list"));
    // A type that stands for no index variable gives an empty optional rather than an empty name.
    QCOMPARE(f->values().get_index_var(58), std::nullopt);
}

void TstConfigForm::labels_and_sizes()
{
    // The expected sizes are computed from the application's font at run time, so the test does
    // not depend on the fonts of the machine.
    const QFontMetrics fm(QApplication::font());
    const int narrow = fm.horizontalAdvance(QString(18, 'X'));
    const int wide = fm.horizontalAdvance(QString(128, 'X'));
    // With zero or equal widths the comparisons below could not tell the two kinds of field apart.
    QVERIFY(narrow > 0 && wide > narrow);
    for (const QString &var : f->widget_map.keys()) {
        QWidget *w = f->widget(var);
        const ConfigRow &row = f->cfg_data[f->var_to_tlv_type.value(var)];
        const int width = row.category() == "network" ? wide : narrow;
        // Equal minimum and maximum fix the width: 128 letters for the network category, 18 for
        // all others.
        QCOMPARE(w->minimumWidth(), width);
        QCOMPARE(w->maximumWidth(), width);
        // The product is cut to a whole number: a font height of 17 gives 27.2 and so 27.
        QCOMPARE(w->maximumHeight(), int(1.6 * fm.height()));
        QFormLayout *form = nullptr;
        // A group box may hold several form layouts; indexOf() gives -1 for those that do not
        // contain the widget.
        for (QFormLayout *l : w->parentWidget()->findChildren<QFormLayout *>())
            if (l->indexOf(w) >= 0)
                form = l;
        QVERIFY2(form, qPrintable(var));
        // The suffix is cut from the last underscore, so baud_rate_2 gives "_2". The array test is
        // needed because mant_src_addr would otherwise give "_addr".
        const QString suffix = row.is_array() ? var.mid(var.lastIndexOf('_')) : QString();
        QCOMPARE(form->objectName(), row.form_layout_name(suffix));
        auto *label = qobject_cast<QLabel *>(form->labelForField(w));
        QVERIFY2(label, qPrintable(var));
        QCOMPARE(label->text(), row.description());
    }
}

void TstConfigForm::array_elements_in_numbered_groups()
{
    // Checks all 30 serial elements, ten variables for each of three ports; the loop below does
    // the same for the six address list elements.
    for (int e = 0; e < 3; ++e)
        for (const char *var : {"serial_enable_ccn", "serial_api_version", "serial_output", "baud_rate", "parity",
                                "stop_bits", "flow_control", "serial_timeout", "serial_isa_enabled", "serial_isa"})
            QCOMPARE(f->widget(QStringLiteral("%1_%2").arg(var).arg(e))->parentWidget()->objectName(),
                     QStringLiteral("grp_serial_%1").arg(e));
    for (int e = 0; e < 2; ++e)
        for (const char *var : {"addr_list_enabled", "addr_list_action", "addr_list_type"})
            QCOMPARE(f->widget(QStringLiteral("%1_%2").arg(var).arg(e))->parentWidget()->objectName(),
                     QStringLiteral("grp_addr_list_%1").arg(e));
}

void TstConfigForm::serial_output_relabelling()
{
    auto *api_v1 = f->w<QComboBox>("serial_api_version_1");
    auto out = [&](int port) { return f->w<QComboBox>(QStringLiteral("serial_output_%1").arg(port)); };
    // The item is found by its text because index and data differ. Changing the index sends the
    // signal that starts the relabelling.
    api_v1->setCurrentIndex(api_v1->findText("API 2.0"));
    QCOMPARE(out(1)->itemText(1), QString("CSV"));
    // Only the label changes. The data stays 1, so the value behind the item is the same under
    // either name.
    QCOMPARE(out(1)->itemData(1).toInt(), 1);
    // The version of port 1 must leave the other two ports alone.
    QCOMPARE(out(0)->itemText(1), QString("ASCII"));
    QCOMPARE(out(2)->itemText(1), QString("ASCII"));
    // Checks the way back and also restores the form that the other tests share.
    api_v1->setCurrentIndex(api_v1->findText("API 1.0"));
    QCOMPARE(out(1)->itemText(1), QString("ASCII"));
}

void TstConfigForm::missing_container_skips_the_variable()
{
    // The two rows differ in name, type and category, and only "radio" has a container in the
    // window. In column order, the first reads: type 900, size 1, range 0 to 9, default 3.
    const QString table = QStringLiteral(
        "description,category,options,var,tlv_type,size,min,max,default,type,no_getter,no_setter,array size,"
        "array index,notes,first_supported_version\r\n"
        "Known,radio,,known_var,900,1,0,9,3,uint8_t,,,,,,\r\n"
        "Lost,no_such_group,,lost_var,901,1,0,9,3,uint8_t,,,,,,\r\n");
    // A form of its own, built from this small table, leaves the shared one untouched.
    EditorFixture g(api, {}, table);
    QVERIFY(g.widget("known_var"));
    QCOMPARE(g.w<QLineEdit>("known_var")->text(), QString("3"));
    QVERIFY(!g.widget("lost_var"));
    // The skipped variable loses its widget but keeps its row and its type, so lookups by either
    // still work.
    QVERIFY(g.cfg_data.contains(901));
    QCOMPARE(g.var_to_tlv_type.value("lost_var"), 901);
}

// The tests build real widgets, which need the application object this macro creates.
QTEST_MAIN(TstConfigForm)
#include "tst_config_form.moc"
