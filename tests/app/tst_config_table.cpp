// The CSV reader and the configuration table: the stored file's form, every row's
// meaning as the configuration editor reads it (its widget as the form makes it),
// the default literals, and the table's known quirks.
#include <QFile>
#include <QtTest>
#include <limits>

#include "config/config_table.h"
#include "config/config_value.h"
#include "config/csv.h"

using Records = QList<QStringList>;
using Range = std::optional<IntBounds>;
using Kind = std::optional<WidgetKind>; // none: the row gets no widget
// Column types of the data-driven tests travel through Qt's meta-type system, so the ones Qt does
// not know are declared here, at global scope and before their first use. Declaring ComboItem also
// makes the QList<ComboItem> column usable; Records needs nothing, being a list of a type Qt
// already knows.
Q_DECLARE_METATYPE(Range)
Q_DECLARE_METATYPE(DefaultValue)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(ComboItem)

namespace {
// Opened without QIODevice::Text, so the bytes come back as stored; stored_form() counts CR LF
// pairs and would be misled by translated line ends.
QByteArray table_bytes()
{
    QFile f(QStringLiteral(VARNOLT_RESOURCE_DIR "/config-tlvs.csv"));
    // qFatal ends the whole program: without the table the tests that follow would fail for
    // reasons that have nothing to do with them.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read the configuration table");
    return f.readAll();
}

// Exact match on the row's own name, first hit, null if there is none. An array row is found by
// its bare name: "baud_rate" finds it, the element name "baud_rate_0" does not.
const ConfigRow *find_row(const ConfigTable &t, const QString &var)
{
    for (const ConfigRow &r : t.rows()) {
        if (r.var() == var)
            return &r;
    }
    return nullptr;
}

constexpr int IMIN = std::numeric_limits<int>::min();
constexpr int IMAX = std::numeric_limits<int>::max();
} // namespace

// Qt Test calls initTestCase() first, then the other slots in the order they are declared. Where a
// slot has a partner ending in _data, that one fills the rows and the test runs once for each. The
// parsed table is shared by the tests that look at the stored file; those for malformed or unusual
// input build their own text or row.
class TstConfigTable : public QObject {
    Q_OBJECT
    ConfigTable table;

private Q_SLOTS:
    // Parsing throws on a bad row (see bad_tables), so the later tests can rely on a fully read
    // table.
    void initTestCase() { table = ConfigTable::parse(QString::fromUtf8(table_bytes())); }

    void csv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Records>("want");
        QTest::newRow("plain") << "a,b,c\r\n1,2,3\r\n" << Records{{"a", "b", "c"}, {"1", "2", "3"}};
        // Two kinds of line end in one text: LF after "b" and a lone CR after "2" each close a
        // record, which gives three records.
        QTest::newRow("LF and lone CR") << "a,b\n1,2\r3,4" << Records{{"a", "b"}, {"1", "2"}, {"3", "4"}};
        QTest::newRow("quoted comma") << "\"Disabled, Enabled\",x\r\n" << Records{{"Disabled, Enabled", "x"}};
        // The raw text is """NONE""",char. The outer quotes delimit the field and each doubled
        // quote inside stands for one, so the field is "NONE" with its quotes kept.
        // default_value() needs those quotes to tell text from a number.
        QTest::newRow("doubled quotes") << "\"\"\"NONE\"\"\",char\r\n" << Records{{"\"NONE\"", "char"}};
        // Six quotes: the outer pair delimits and the four inside make two, so the field is a pair
        // of quotes, the literal for empty text. The next row's two quotes give a field with
        // nothing in it, which is not a valid default.
        QTest::newRow("empty text literal") << "\"\"\"\"\"\",x\r\n" << Records{{"\"\"", "x"}};
        QTest::newRow("empty quoted field") << "a,\"\"\r\n" << Records{{"a", ""}};
        QTest::newRow("line break inside quotes") << "\"a\r\nb\",c\r\n" << Records{{"a\r\nb", "c"}};
        // The separator before the line end starts one more field, which is empty. Field counts in
        // header_and_shapes() depend on this.
        QTest::newRow("trailing separator") << "a,b,\r\n" << Records{{"a", "b", ""}};
        // A line with no characters gives no record at all, not a record with one empty field.
        QTest::newRow("empty lines skipped") << "a\r\n\r\n\nb\r\n" << Records{{"a"}, {"b"}};
        QTest::newRow("no final line end") << "a,b" << Records{{"a", "b"}};
        // A quote opens a quoted field just at the field's start; after other characters it is
        // ordinary text.
        QTest::newRow("quote inside unquoted field") << "a\"b,c" << Records{{"a\"b", "c"}};
        // The reader does not trim. Blanks around a default literal are dealt with later, by
        // default_value().
        QTest::newRow("blanks kept") << " a , b " << Records{{" a ", " b "}};
    }
    void csv()
    {
        QFETCH(QString, text);
        QFETCH(Records, want);
        QCOMPARE(parse_csv(text), want);
    }

    void csv_errors_data()
    {
        QTest::addColumn<QString>("text");
        // The text ends while the quotes are still open. Accepting it would let one stray quote
        // swallow the remaining lines into a single field.
        QTest::newRow("unclosed quote") << "a,\"b\r\nc";
        QTest::newRow("text after closing quote") << "\"a\"b,c";
    }
    void csv_errors()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(CsvError, parse_csv(text));
    }

    // Works on the raw bytes because parsing is more lenient: tolerant_forms() shows that a
    // byte-order mark and LF line ends are accepted, so the other tests would not notice if an
    // editor had changed the file that way.
    void stored_form()
    {
        const QByteArray b = table_bytes();
        QVERIFY(!b.startsWith("\xEF\xBB\xBF"));
        // The cast matters: where char is signed, a byte from 128 up is negative and would pass a
        // plain comparison with 128.
        for (char c : b)
            QVERIFY(uchar(c) < 128);
        QVERIFY(b.endsWith("\r\n"));
        // Equal counts mean that each line feed belongs to a CR LF pair; one bare LF would make
        // the first count larger by one.
        QCOMPARE(b.count('\n'), b.count("\r\n"));
        QCOMPARE(b.count("\r\n"), 70); // header and 69 rows, no line breaks inside fields
    }

    // The header has 16 names but rows may be longer or shorter. A 17th field has no column name,
    // and a missing last one reads as empty.
    void header_and_shapes()
    {
        QCOMPARE(table.header(),
                 QStringList({"description", "category", "options", "var", "tlv_type", "size", "min", "max",
                              "default", "type", "no_getter", "no_setter", "array size", "array index", "notes",
                              "first_supported_version"}));
        QCOMPARE(table.rows().size(), 69);
        int extra = 0, exact = 0, short_rows = 0;
        // The three counts add up to 69, the number of rows. A row of another length, or a second
        // row with 15 fields, is counted nowhere and so shows up as a wrong total.
        for (const ConfigRow &r : table.rows()) {
            if (r.field_count() == 17)
                ++extra;
            else if (r.field_count() == 16)
                ++exact;
            else if (r.field_count() == 15 && r.var() == QLatin1String("tdma_frame_length"))
                ++short_rows;
        }
        QCOMPARE(extra, 64);
        QCOMPARE(exact, 4);
        QCOMPARE(short_rows, 1);
        // the row that lacks the last field reads as supported by every version
        QCOMPARE(find_row(table, "tdma_frame_length")->first_supported_version(), QString());
    }

    // Checks the maps made from the table: cfg leads from a TLV number to its row, v2t from a
    // variable name to its TLV number, and vars lists the names in order. An array row has one
    // entry in cfg but one name per element in the other two.
    void lookup_tables()
    {
        CfgData cfg;
        VarToTlvType v2t;
        QStringList vars;
        fill_lookup_tables(table, cfg, v2t, &vars);
        // The 69 rows less the three without a category that are checked below.
        QCOMPARE(cfg.size(), 66);
        // As many names in the map as in the list: a name used twice would leave the map smaller
        // than vars.
        QCOMPARE(v2t.size(), 89);
        QCOMPARE(vars.size(), 89);
        // Counted per variable, so an array row adds one for each element. Five of the 89 have no
        // widget, among them addr_list, eerds_timeout and serial_port.
        int with_widget = 0;
        for (const QString &v : vars)
            with_widget += cfg.value(v2t.value(v)).has_widget() ? 1 : 0;
        QCOMPARE(with_widget, 84);
        // rows without a category are not configuration values at all
        for (int t : {131, 132, -1})
            QVERIFY(!cfg.contains(t));
        for (const char *v : {"encryption_cfg_addr", "encryption_rotate_time", "first_block_len"})
            QVERIFY(!v2t.contains(v));
        // table order, array elements in element order before the next row
        QCOMPARE(vars.mid(0, 8), QStringList({"addr_list", "addr_list_enabled_0", "addr_list_enabled_1",
                                              "addr_list_action_0", "addr_list_action_1", "addr_list_type_0",
                                              "addr_list_type_1", "addr_list_filter"}));
        // An element's name leads to the number of its row; the element index is not part of the
        // TLV number.
        QCOMPARE(v2t.value("serial_timeout_2"), 4102);
        QCOMPARE(cfg.value(4103).var(), QString("serial_port"));
        // the one cell changed at run time is reachable by column name
        cfg[98].set_cell(cfg_col::MIN, "5");
        // The change must stay in cfg. Row 98 is tx_tail_msec, and rows(), which runs later on the
        // shared table, still expects its minimum to be 1.
        QCOMPARE(cfg.value(98).min(), QString("5"));
    }

    // Each row gives a variable's expected reading for rows(). Here "vars" holds the names the row
    // expands to, "selector" the variable its array index cell refers to (empty if none), and
    // "version" is empty where the row names no first version.
    void rows_data()
    {
        QTest::addColumn<QString>("var");
        QTest::addColumn<int>("tlv");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("description");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QList<ComboItem>>("items");
        QTest::addColumn<Range>("range");
        QTest::addColumn<DefaultValue>("dflt");
        QTest::addColumn<bool>("text");
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("version");

        using CI = QList<ComboItem>;
        const CI no_items;
        const CI false_true{{"False", 0}, {"True", 1}};
        // An empty optional, expected where the row sets no numeric limits, as for the text values
        // below.
        const Range none;
        const Kind no_widget;
        const Kind combo(WidgetKind::Combo), line(WidgetKind::LineEdit), password(WidgetKind::Password);
        auto R = [](int a, int b) { return Range(IntBounds{a, b}); };
        // D and T fix which alternative the variant holds. The number 0 and an empty text are
        // different defaults and must not compare equal.
        auto D = [](qint64 v) { return DefaultValue(v); };
        auto T = [](const char *s) { return DefaultValue(QString::fromLatin1(s)); };
        // Serial settings exist once per port, so "stop_bits" expands to stop_bits_0, stop_bits_1
        // and stop_bits_2.
        auto serial = [](const char *v) {
            return QStringList{QString(v) + "_0", QString(v) + "_1", QString(v) + "_2"};
        };

        // The category is the word NONE, not an empty cell, so the row is a configuration value
        // and appears in the lookup tables, yet it gets no widget. The address list rows below
        // name it as their selector.
        QTest::newRow("addr_list") << "addr_list" << 49 << "NONE" << "Current Address List" << no_widget
                                   << no_items << R(0, 3) << D(0) << false << QStringList{"addr_list"} << "" << "";
        QTest::newRow("addr_list_enabled")
            << "addr_list_enabled" << 50 << "addr_list" << "Address List Status" << combo
            << CI{{"Disabled", 0}, {"Enabled", 1}} << R(0, 1) << D(0) << false
            << QStringList{"addr_list_enabled_0", "addr_list_enabled_1"} << "addr_list" << "";
        QTest::newRow("addr_list_type")
            << "addr_list_type" << 52 << "addr_list" << "Address List Type" << combo
            << CI{{"Source Address", 0}, {"Destination Address", 1}, {"Add Path Address", 2}} << R(0, 2) << D(0)
            << false << QStringList{"addr_list_type_0", "addr_list_type_1"} << "addr_list" << "";
        // Shares the category of the array rows but is a single value: no selector and no suffix
        // on its name.
        QTest::newRow("addr_list_filter") << "addr_list_filter" << 58 << "addr_list" << "Report Rejected Messages"
                                          << combo << false_true << R(0, 1) << D(1) << false
                                          << QStringList{"addr_list_filter"} << "" << "";
        // Has an ordinary category, range and default but still no widget, so a category other
        // than NONE does not by itself mean that the form shows the row.
        QTest::newRow("eerds_timeout") << "eerds_timeout" << 66 << "eerds" << "EERDS Retransmit Delay"
                                       << no_widget << no_items << R(500, 720000) << D(6000) << false
                                       << QStringList{"eerds_timeout"} << "" << "";
        QTest::newRow("agency_id no array") << "agency_id" << 119 << "ind_configuration" << "Agency ID"
                                            << line << no_items << none << T("NONE") << true
                                            << QStringList{"agency_id"} << "" << "";
        QTest::newRow("mant_src_addr") << "mant_src_addr" << 24 << "ind_configuration" << "Source Address"
                                       << line << no_items << R(1, 65534) << D(1000) << false
                                       << QStringList{"mant_src_addr"} << "" << "";
        QTest::newRow("network_address") << "network_address" << 4113 << "network" << "IP Address"
                                         << line << no_items << none << T("192.168.1.10") << true
                                         << QStringList{"network_address"} << "" << "";
        QTest::newRow("network_mask") << "network_mask" << 4114 << "network" << "Netmask" << line
                                      << no_items << none << T("255.255.255.0") << true
                                      << QStringList{"network_mask"} << "" << "";
        QTest::newRow("network_gateway") << "network_gateway" << 4115 << "network" << "Gateway"
                                         << line << no_items << none << T("192.168.1.1") << true
                                         << QStringList{"network_gateway"} << "" << "";
        QTest::newRow("network_nameserver") << "network_nameserver" << 4116 << "network" << "DNS Servers"
                                            << line << no_items << none << T("8.8.8.8,8.8.4.4")
                                            << true << QStringList{"network_nameserver"} << "" << "";
        // Empty text is a real default, written as a pair of quotes in the cell. A cell with
        // nothing in it would make default_value() throw.
        QTest::newRow("network_client_csv") << "network_client_csv" << 7024 << "network" << "CSV IP Forward"
                                            << line << no_items << none << T("") << true
                                            << QStringList{"network_client_csv"} << "" << "";
        QTest::newRow("network_password") << "network_password" << 7013 << "network" << "Network Password"
                                          << password << no_items << none << T("*") << true
                                          << QStringList{"network_password"} << "" << "";
        QTest::newRow("mant_hop_limit")
            << "mant_hop_limit" << 64 << "network_services" << "Hop Limit" << combo
            << CI{{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"Unlimited", 7}}
            << R(0, 7) << D(1) << false << QStringList{"mant_hop_limit"} << "" << "";
        QTest::newRow("fec_mode") << "fec_mode" << 100 << "radio" << "FEC Level" << combo
                                  << CI{{"High (More Reliable)", 0}, {"Medium", 1}, {"Low (Faster)", 2}} << R(0, 2)
                                  << D(0) << false << QStringList{"fec_mode"} << "" << "";
        QTest::newRow("tx_tail_msec") << "tx_tail_msec" << 98 << "radio" << "RF Tail Time (ms)"
                                      << line << no_items << R(1, 500) << D(5) << false
                                      << QStringList{"tx_tail_msec"} << "" << "";
        // Item values are not positions: "API 2.0" is the second item but stands for 2. Code that
        // used the combo box index as the value would get 1.
        QTest::newRow("serial_api_version")
            << "serial_api_version" << 7026 << "serial" << "Output API Version" << combo
            << CI{{"API 1.0", 0}, {"API 2.0", 2}} << R(0, 2) << D(0) << false << serial("serial_api_version")
            << "serial_port" << "";
        // The item values run from 0 to 8 while the default is a rate: 9600 is the item with value
        // 4. Anything that selects the default in the combo box has to go through the label, not
        // the value.
        QTest::newRow("baud_rate")
            << "baud_rate" << 4096 << "serial" << "Baud Rate" << combo
            << CI{{"300", 0}, {"1200", 1}, {"2400", 2}, {"4800", 3}, {"9600", 4}, {"19200", 5}, {"38400", 6},
                  {"57600", 7}, {"115200", 8}}
            << R(1200, 115200) << D(9600) << false << serial("baud_rate") << "serial_port" << "";
        // Without options, even a range of just two values gets a line edit rather than a combo
        // box.
        QTest::newRow("stop_bits") << "stop_bits" << 4098 << "serial" << "Stop Bits" << line
                                   << no_items << R(1, 2) << D(1) << false << serial("stop_bits") << "serial_port"
                                   << "";
        QTest::newRow("serial_isa") << "serial_isa" << 4106 << "serial" << "Address (If Enabled)"
                                    << line << no_items << R(1, 65534) << D(9000) << false
                                    << serial("serial_isa") << "serial_port" << "";
        // The selector of the serial rows above. It has no widget from the table and is itself a
        // single variable, not an array.
        QTest::newRow("serial_port") << "serial_port" << 4103 << "NONE" << "Serial Port To Configure"
                                     << no_widget << no_items << R(0, 2) << D(0) << false
                                     << QStringList{"serial_port"} << "" << "";
        QTest::newRow("tdma_frame_length") << "tdma_frame_length" << 72 << "tdma" << "TDMA Frame Length (ms)"
                                           << line << no_items << R(2000, 360000) << D(15000)
                                           << false << QStringList{"tdma_frame_length"} << "" << "";
        // The upper limit is the largest int, so adding to it in int arithmetic would overflow.
        QTest::newRow("tdma_slot_offset") << "tdma_slot_offset" << 75 << "tdma" << "TDMA Slot Offset (ms)"
                                          << line << no_items << R(0, IMAX) << D(0) << false
                                          << QStringList{"tdma_slot_offset"} << "" << "";
        QTest::newRow("tdma_overrun_handling")
            << "tdma_overrun_handling" << 81 << "tdma" << "Slot Overrun Handling" << combo
            << CI{{"Buffer (LIFO)", 0}, {"Drop", 1}, {"Overrun", 2}} << R(0, 2) << D(0) << false
            << QStringList{"tdma_overrun_handling"} << "" << "0.13.2";
        QTest::newRow("gps_max_on") << "gps_max_on" << 77 << "time_services" << "GPS Timeout (min)"
                                    << line << no_items << R(1, 200) << D(5) << false
                                    << QStringList{"gps_max_on"} << "" << "";
        QTest::newRow("watchdog_enabled") << "watchdog_enabled" << 7027 << "ind_configuration" << "Hardware Watchdog"
                                          << combo << CI{{"Disabled", 0}, {"Enabled", 1}} << R(0, 1)
                                          << D(1) << false << QStringList{"watchdog_enabled"} << "" << "1.4.6";
        // A row without a category: the table still holds it, with range, default and name
        // readable, but fill_lookup_tables() leaves it out. Its TLV number reads as -1.
        QTest::newRow("first_block_len") << "first_block_len" << -1 << "" << "first block length"
                                         << no_widget << no_items << R(3, 32) << D(24) << false
                                         << QStringList{"first_block_len"} << "" << "";
    }
    // Reads one row through the same functions for every case. The widget is described by
    // widget_spec() just when has_widget() says so; otherwise an empty kind and an empty item list
    // are expected.
    void rows()
    {
        QFETCH(QString, var);
        QFETCH(int, tlv);
        QFETCH(QString, category);
        QFETCH(QString, description);
        QFETCH(Kind, kind);
        QFETCH(QList<ComboItem>, items);
        QFETCH(Range, range);
        QFETCH(DefaultValue, dflt);
        QFETCH(bool, text);
        QFETCH(QStringList, vars);
        QFETCH(QString, selector);
        QFETCH(QString, version);
        const ConfigRow *r = find_row(table, var);
        QVERIFY(r);
        QCOMPARE(r->tlv_type(), tlv);
        QCOMPARE(r->category(), category);
        QCOMPARE(r->description(), description);
        // the widget the form makes for the row's first variable
        const std::optional<WidgetSpec> spec =
            r->has_widget() ? std::optional(widget_spec(vars.first(), r->options(), r->min(), r->max(), r->type()))
                            : std::nullopt;
        QCOMPARE(spec ? Kind(spec->kind) : Kind(), kind);
        QCOMPARE(spec ? spec->items : QList<ComboItem>(), items);
        // Taken straight from the min and max cells, so the range is also checked for rows that
        // have no widget.
        QCOMPARE(validator_bounds(r->min(), r->max()), range);
        // A combo box limits input through its items, so its bounds are not compared; for the line
        // edits and the password field they must equal the row's range.
        if (spec && spec->kind != WidgetKind::Combo)
            QCOMPARE(spec->bounds, range);
        QCOMPARE(r->default_value(), dflt);
        QCOMPARE(r->is_text(), text);
        QCOMPARE(r->variables(), vars);
        // An empty optional, meaning that no variable selects an element, is turned into the empty
        // string used in the data rows.
        QCOMPARE(index_var_name(r->array_index()).value_or(QString()), selector);
        QCOMPARE(r->first_supported_version(), version);
    }

    // Container names are built from the category, not the variable, plus the element's suffix:
    // addr_list_enabled has category addr_list, so "_0" gives frm_addr_list_0. Rows of one
    // category and element therefore share a container, and a row that is no array passes an empty
    // suffix.
    void containers()
    {
        const ConfigRow *enabled = find_row(table, "addr_list_enabled");
        QCOMPARE(enabled->form_layout_name("_0"), QString("frm_addr_list_0"));
        QCOMPARE(enabled->group_box_name("_1"), QString("grp_addr_list_1"));
        QCOMPARE(find_row(table, "serial_timeout")->form_layout_name("_2"), QString("frm_serial_2"));
        QCOMPARE(find_row(table, "addr_list_filter")->form_layout_name(""), QString("frm_addr_list"));
    }

    void ntp_default()
    {
        // four host names, comma-separated
        const auto v = find_row(table, "ntp_server")->default_value();
        // Checked first because std::get throws if the variant holds a number; a failed QVERIFY
        // leaves the test before that.
        QVERIFY(std::holds_alternative<QString>(v));
        const QStringList hosts = std::get<QString>(v).split(',');
        QCOMPARE(hosts.size(), 4);
        for (const QString &h : hosts)
            QVERIFY(!h.trimmed().isEmpty());
    }

    // A default is either plain digits or text in double quotes. The cells here are as they look
    // after CSV reading, so the quotes belong to the literal.
    void default_literals_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<DefaultValue>("value");
        QTest::addColumn<bool>("valid");
        auto T = [](const char *s) { return DefaultValue(QString::fromLatin1(s)); };
        QTest::newRow("zero") << "0" << DefaultValue(qint64(0)) << true;
        QTest::newRow("baud") << "9600" << DefaultValue(qint64(9600)) << true;
        QTest::newRow("text") << "\"NONE\"" << T("NONE") << true;
        QTest::newRow("empty text") << "\"\"" << T("") << true;
        // Blanks and tabs outside the quotes are dropped.
        QTest::newRow("blanks around") << " \t\"*\"\t " << T("*") << true;
        QTest::newRow("address") << "\"192.168.1.10\"" << T("192.168.1.10") << true;
        QTest::newRow("bare word") << "abc" << DefaultValue() << false;
        // Digits alone make a number, so a negative default is refused.
        QTest::newRow("sign") << "-1" << DefaultValue() << false;
        QTest::newRow("single quotes") << "'x'" << DefaultValue() << false;
        QTest::newRow("empty cell") << "" << DefaultValue() << false;
        QTest::newRow("quote inside") << "\"a\"b\"" << DefaultValue() << false;
        // The cell is "a\b" with one backslash. It is refused, not read as an escape or kept as a
        // character.
        QTest::newRow("backslash inside") << "\"a\\b\"" << DefaultValue() << false;
        // Twenty digits, while the largest qint64, 9223372036854775807, has nineteen. The value
        // must raise an error, not wrap around or turn into 0.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << DefaultValue() << false;
    }
    void default_literals()
    {
        QFETCH(QString, cell);
        QFETCH(DefaultValue, value);
        QFETCH(bool, valid);
        // A row built by hand from two columns, without ConfigTable::parse(), so an exception can
        // be put down to default_value() itself.
        const ConfigRow row({cfg_col::VAR, cfg_col::DEFAULT}, {"x", cell});
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(ConfigTableError, row.default_value());
            return;
        }
        QCOMPARE(row.default_value(), value);
    }

    // Each row is valid CSV with one bad cell, so the error must be ConfigTableError and not
    // CsvError. The category is filled in on purpose: without one, bad cells are ignored, as
    // tolerant_forms() shows.
    void bad_tables_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("tlv_type not a number") << "X,radio,,x,abc,1,0,1,0,uint8_t,,,,,,";
        QTest::newRow("array size not a number") << "X,serial,,x,5,1,0,1,0,uint8_t,,,two,[config->serial_port],,";
        QTest::newRow("default neither form") << "X,radio,,x,5,1,0,1,abc,uint8_t,,,,,,";
        // After CSV reading the default cell is "a\"b", a quote escaped by a backslash, which is
        // not a form that defaults may take.
        QTest::newRow("default with escape") << "X,radio,,x,5,1,0,1,\"\"\"a\\\"\"b\"\"\",char,,,,,,";
    }
    void bad_tables()
    {
        QFETCH(QString, row);
        const QString text = QStringLiteral("description,category,options,var,tlv_type,size,min,max,default,type,"
                                            "no_getter,no_setter,array size,array index,notes,"
                                            "first_supported_version\r\n")
            + row + QStringLiteral("\r\n");
        // The error must come from parsing, before anyone asks the row for its default or number,
        // so a bad table is noticed when it is loaded.
        QVERIFY_THROWS_EXCEPTION(ConfigTableError, ConfigTable::parse(text));
    }

    // The literal with the byte-order mark is closed before "description" because a hex escape
    // takes in all hex digits that follow, and "de" would count as two more.
    void tolerant_forms()
    {
        // byte-order mark, LF line ends, a row with a bad cell but no category (ignored),
        // blanks around a default literal
        const QString text = QStringLiteral("\xFEFF"
                                            "description,category,options,var,tlv_type,size,min,max,default,type,"
                                            "no_getter,no_setter,array size,array index,notes,first_supported_version\n"
                                            "Ignored,,,ign,zz,1,0,1,junk,uint8_t\n"
                                            "Name,ind_configuration,,name,7,64,,,\" \t\"\"Q\"\" \",char,,,64,,,,\n");
        const ConfigTable t = ConfigTable::parse(text);
        // Shows that the byte-order mark is gone; left in place it would be part of the first
        // column's name.
        QCOMPARE(t.header().first(), QString("description"));
        // The row without a category is kept in the table although its TLV number and default are
        // unreadable and it has just ten fields.
        QCOMPARE(t.rows().size(), 2);
        QCOMPARE(t.rows().at(1).default_value(), DefaultValue(QString("Q")));
    }
};

// Runs without a GUI application object, so these tests may examine widget descriptions but must
// not create widgets.
QTEST_GUILESS_MAIN(TstConfigTable)
#include "tst_config_table.moc"
