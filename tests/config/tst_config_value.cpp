// Configuration values: widget kinds from the table cells, the variable a received
// value belongs to, the conversions between device bytes, device copy and widget
// content, the address checks and the literal forms of values in messages.
#include <QtTest>

#include "config/config_value.h"

// Runs the configuration value functions on plain data, without a device or a widget. Small
// builders make typed values, and a lookup of sample table rows turns a variable name into the
// widget spec that several tests start from. Most tests come in pairs: a data function fills a
// table of inputs and expected results, and the test of the same name runs once per row. Between
// them they follow a value from device bytes to the device copy, on to the widget content and back
// to a comparable value. The metatype declarations let values and optional values travel through
// those tables as column types.
Q_DECLARE_METATYPE(ConfigValue)
Q_DECLARE_METATYPE(std::optional<ConfigValue>)

namespace {

// Spaces are dropped first so byte strings can be written in readable pairs: "25 80" becomes the
// two bytes 0x25 0x80, which read as 9600 with the high byte first.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// Decoding as UTF-8 matters for literals with non-ASCII characters, where one character takes
// several bytes. The result is the text form of a value, distinct from the byte form built
// directly from QByteArray.
ConfigValue txt(const char *s)
{
    return QString::fromUtf8(s);
}

// The qint64 parameter widens integer literals, so numbers built here share one stored type and
// 4294967295 fits without wrapping.
ConfigValue num(qint64 v)
{
    return v;
}

// Rows of the configuration table as (var, options, min, max, type).
WidgetSpec spec_of(const QString &row)
{
    // Built once and shared by later calls. The cells keep the order options, min, max, type,
    // which spec_of reads back by position.
    static const QHash<QString, QStringList> rows{
        {"baud_rate_0", {"300,1200,2400,4800,9600,19200,38400,57600,115200", "1200", "115200", "uint32_t"}},
        {"serial_api_version_0", {"API 1.0,,API 2.0", "0", "2", "uint8_t"}},
        {"mant_hop_limit", {"0,1,2,3,4,5,6,Unlimited", "0", "7", "uint8_t"}},
        {"network_dhcp", {"Disabled, Enabled", "0", "1", "uint8_t"}},
        {"stop_bits_1", {"", "1", "2", "uint8_t"}},
        {"mant_src_addr", {"", "1", "65534", "uint16_t"}},
        {"tdma_slot_offset", {"", "0", "config->tdma_frame_length-config->tdma_slot_length", "uint32_t"}},
        {"network_address", {"", "is_valid_ip", "", "char"}},
        {"network_nameserver", {"", "is_valid_ip_list", "", "char"}},
        {"agency_id", {"", "", "", "char"}},
        {"network_password", {"", "", "", "char"}},
    };
    // An unknown name yields an empty list, and value() past the end yields an empty string, so a
    // mistyped variable gives a spec made from four blank cells instead of a crash.
    const QStringList c = rows.value(row);
    return widget_spec(row, c.value(0), c.value(1), c.value(2), c.value(3));
}

// Flattens a combo list into one string such as "Disabled=0|Enabled=1", so a single comparison
// covers the texts, their data and their order.
QString items_text(const QList<ComboItem> &items)
{
    QStringList out;
    for (const ComboItem &i : items)
        out << QStringLiteral("%1=%2").arg(i.text).arg(i.data);
    return out.join(QLatin1Char('|'));
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot whose name ends in _data is not a
// test itself: it supplies the rows for the slot with the same name before the suffix. The column
// names and types set there must agree with the QFETCH lines of its partner, otherwise the test
// aborts at run time.
class TstConfigValue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void specs_data();
    void specs();
    void array_names();
    void received_vars_data();
    void received_vars();
    void device_values_data();
    void device_values();
    void combo_selection_data();
    void combo_selection();
    void line_edit_text();
    void widget_values_data();
    void widget_values();
    void matches_data();
    void matches();
    void ip_checks_data();
    void ip_checks();
    void quoting_data();
    void quoting();
    void reprs();
};

// Each row names a variable known to spec_of and the spec its cells must produce. Combo data is
// the position of the option in the comma-separated cell, counted from 0.
void TstConfigValue::specs_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("bounds"); // "bottom..top" or empty for no validator
    QTest::addColumn<int>("check");
    QTest::addColumn<bool>("is_char");
    QTest::addColumn<bool>("is_baud");
    // The enums are passed as int, so they need no metatype declaration of their own.
    const int combo = int(WidgetKind::Combo), line = int(WidgetKind::LineEdit), pw = int(WidgetKind::Password);
    const int no = int(AddressCheck::None);
    QTest::newRow("baud") << "baud_rate_0" << combo
                          << "300=0|1200=1|2400=2|4800=3|9600=4|19200=5|38400=6|57600=7|115200=8" << "" << no << false << true;
    // The cell "API 1.0,,API 2.0" has three positions. The blank one is left out of the list but
    // still counted, so "API 2.0" carries data 2 and not 1.
    QTest::newRow("blank option keeps position") << "serial_api_version_0" << combo << "API 1.0=0|API 2.0=2" << "" << no
                                                 << false << false;
    QTest::newRow("hop limit") << "mant_hop_limit" << combo << "0=0|1=1|2=2|3=3|4=4|5=5|6=6|Unlimited=7" << "" << no
                               << false << false;
    // The cell reads "Disabled, Enabled"; the blank after the comma must not become part of the
    // item text.
    QTest::newRow("trimmed items") << "network_dhcp" << combo << "Disabled=0|Enabled=1" << "" << no << false << false;
    QTest::newRow("no options") << "stop_bits_1" << line << "" << "1..2" << no << false << false;
    // The max cell is an expression, not a number, so the top falls back to the largest int while
    // the bottom still comes from the cell.
    QTest::newRow("expression bound") << "tdma_slot_offset" << line << "" << "0..2147483647" << no << false << false;
    // For address fields the min cell holds the name of a check instead of a number. It selects
    // the address check, and no integer bounds result.
    QTest::newRow("ip") << "network_address" << line << "" << "" << int(AddressCheck::Ip) << true << false;
    QTest::newRow("ip list") << "network_nameserver" << line << "" << "" << int(AddressCheck::IpList) << true << false;
    QTest::newRow("free text") << "agency_id" << line << "" << "" << no << true << false;
    // The cells are the same as those of agency_id, so the password kind has to come from the
    // variable name.
    QTest::newRow("password") << "network_password" << pw << "" << "" << no << true << false;
}

void TstConfigValue::specs()
{
    QFETCH(QString, var);
    QFETCH(int, kind);
    QFETCH(QString, items);
    QFETCH(QString, bounds);
    QFETCH(int, check);
    QFETCH(bool, is_char);
    QFETCH(bool, is_baud);
    const WidgetSpec s = spec_of(var);
    QCOMPARE(int(s.kind), kind);
    QCOMPARE(items_text(s.items), items);
    // Missing bounds turn into an empty string, which lets one text column express both "1..2" and
    // no validator.
    QCOMPARE(s.bounds ? QStringLiteral("%1..%2").arg(s.bounds->bottom).arg(s.bounds->top) : QString(), bounds);
    QCOMPARE(int(s.address_check), check);
    QCOMPARE(s.is_char, is_char);
    QCOMPARE(s.is_baud_rate, is_baud);
    // Covers bounds that no sample row has: a min that is not a number and an empty max widen to
    // the full int range. The outer parentheses keep the commas inside the braces from splitting
    // the macro arguments.
    QCOMPARE(validator_bounds(QStringLiteral("abc"), QString()),
             (std::optional<IntBounds>(IntBounds{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})));
}

// Checks the two name helpers used for array variables: one extracts the selector name from an
// index cell, the other reads the element number at the end of a variable name.
void TstConfigValue::array_names()
{
    QCOMPARE(index_var_name(QStringLiteral("[config->serial_port]")), std::optional<QString>(QStringLiteral("serial_port")));
    QCOMPARE(index_var_name(QStringLiteral("[config->addr_list]")), std::optional<QString>(QStringLiteral("addr_list")));
    QCOMPARE(index_var_name(QString()), std::optional<QString>());
    QCOMPARE(element_number(QStringLiteral("baud_rate_2")), std::optional<int>(2));
    // The number follows the last underscore; earlier underscores belong to the name.
    QCOMPARE(element_number(QStringLiteral("addr_list_enabled_0")), std::optional<int>(0));
    QCOMPARE(element_number(QStringLiteral("agency_id")), std::optional<int>());
    // An underscore with nothing after it gives no number, and neither do digits without an
    // underscore before them.
    QCOMPARE(element_number(QStringLiteral("x_")), std::optional<int>());
    QCOMPARE(element_number(QStringLiteral("12")), std::optional<int>());
}

// An array row takes its element number from the selector value already in the device copy: with
// serial_port=2, baud_rate becomes baud_rate_2. The order of reading therefore matters, since the
// selector has to be stored before the values that depend on it.
void TstConfigValue::received_vars_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<QString>("array_index");
    QTest::addColumn<QString>("selector"); // "name=value" in the device copy, empty: never read
    QTest::addColumn<QString>("received");
    QTest::newRow("plain row") << "agency_id" << "" << "serial_port=2" << "agency_id";
    QTest::newRow("serial element") << "baud_rate" << "[config->serial_port]" << "serial_port=2" << "baud_rate_2";
    QTest::newRow("address list element") << "addr_list_enabled" << "[config->addr_list]" << "addr_list=1"
                                          << "addr_list_enabled_1";
    // The device copy holds a value, but for addr_list and not for serial_port. The suffix becomes
    // "None", which matches no real element, instead of borrowing the wrong index.
    QTest::newRow("other selector's value") << "baud_rate" << "[config->serial_port]" << "addr_list=1"
                                            << "baud_rate_None";
    QTest::newRow("selector never read") << "baud_rate" << "[config->serial_port]" << "" << "baud_rate_None";
}

void TstConfigValue::received_vars()
{
    QFETCH(QString, var);
    QFETCH(QString, array_index);
    QFETCH(QString, selector);
    QFETCH(QString, received);
    DeviceConfig device;
    // Splits "serial_port=2" at the equals sign into the key and the number. An empty selector
    // leaves the device copy empty, which stands for a selector not read yet.
    if (!selector.isEmpty())
        device.insert(selector.section('=', 0, 0), num(selector.section('=', 1).toLongLong()));
    // The array size is "3" even for the plain row, so that row also shows that an empty index
    // cell is enough to keep the name unchanged.
    const ConfigRow row({cfg_col::VAR, cfg_col::ARRAY_SIZE, cfg_col::ARRAY_INDEX}, {var, "3", array_index});
    QCOMPARE(received_var(row, device), received);
}

// Text is decoded from the bytes, while other types take the integer the link has already
// computed. Rows marked invalid expect an exception, and their value column is just a filler.
void TstConfigValue::device_values_data()
{
    QTest::addColumn<bool>("is_char");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("int_val"); // as the link reads the bytes: 0 beyond 8 bytes
    QTest::addColumn<ConfigValue>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("text") << true << QByteArray("abc") << quint64(0x616263) << txt("abc") << true;
    QTest::newRow("utf-8 text") << true << hex("63 61 66 C3 A9") << quint64(0x636166c3a9) << txt("caf\u00e9") << true;
    QTest::newRow("empty text") << true << QByteArray() << quint64(0) << txt("") << true;
    // The byte 0xFF cannot occur in UTF-8, so the conversion must refuse the text as a whole and
    // not return it with a replacement character.
    QTest::newRow("bad utf-8") << true << hex("61 FF 62") << quint64(0x61ff62) << ConfigValue{} << false;
    QTest::newRow("one byte") << false << hex("01") << quint64(1) << num(1) << true;
    QTest::newRow("baud") << false << hex("25 80") << quint64(9600) << num(9600) << true;
    // The largest unsigned 32-bit number must stay positive, which needs the 64-bit signed
    // storage.
    QTest::newRow("u32 max") << false << hex("FF FF FF FF") << quint64(4294967295) << num(4294967295) << true;
    // With more than 8 bytes the integer arrives as 0, and that 0 is the result even though the
    // first byte is 1. It is not an error.
    QTest::newRow("9 bytes") << false << hex("01 00 00 00 00 00 00 00 00") << quint64(0) << num(0) << true;
    // All 64 bits set exceeds the largest qint64, so the conversion throws instead of wrapping to
    // -1.
    QTest::newRow("64 bits") << false << hex("FF FF FF FF FF FF FF FF") << quint64(0xFFFFFFFFFFFFFFFF) << ConfigValue{}
                             << false;
}

void TstConfigValue::device_values()
{
    QFETCH(bool, is_char);
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, int_val);
    QFETCH(ConfigValue, value);
    QFETCH(bool, valid);
    // Returning here keeps the filler value of an invalid row from being compared.
    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(ConfigValueError, device_value_from_wire(is_char, bytes, int_val));
        return;
    }
    QCOMPARE(device_value_from_wire(is_char, bytes, int_val), value);
}

// Baud rates are looked up by item text first and then by item data; the other combos go by data.
// The expected index is the place in the list, which differs from the data once a blank option was
// dropped.
void TstConfigValue::combo_selection_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<ConfigValue>("value");
    QTest::addColumn<int>("index"); // -1: selection left alone
    QTest::addColumn<QString>("error");
    QTest::newRow("baud by text") << "baud_rate_0" << num(9600) << 4 << "";
    // No baud item has the text "2", so the data decides and index 2 is selected, the item "2400".
    QTest::newRow("baud by data") << "baud_rate_0" << num(2) << 2 << "";
    // The list holds just data 0 and 2, so data 2 sits at index 1.
    QTest::newRow("data 2 after blank") << "serial_api_version_0" << num(2) << 1 << "";
    QTest::newRow("data 1 missing") << "serial_api_version_0" << num(1) << -1
                                    << "Invalid value for widget serial_api_version_0: 1";
    // An item with this very text exists, but a combo outside the baud rates accepts numbers and
    // refuses text. The message quotes the value in its literal form.
    QTest::newRow("text refused") << "network_dhcp" << txt("Enabled") << -1
                                  << "Invalid value for widget network_dhcp: 'Enabled'";
    // A value of none is not an error: no index is returned and the current selection stays.
    QTest::newRow("none leaves it") << "network_dhcp" << ConfigValue{} << -1 << "";
    QTest::newRow("unlimited") << "mant_hop_limit" << num(7) << 7 << "";
}

void TstConfigValue::combo_selection()
{
    QFETCH(QString, var);
    QFETCH(ConfigValue, value);
    QFETCH(int, index);
    QFETCH(QString, error);
    // Both outcomes are checked. A return where an error was expected fails at once, and an
    // exception where none was expected fails because its text differs from the empty string.
    try {
        const std::optional<int> got = combo_index_for_value(spec_of(var), value);
        QVERIFY2(error.isEmpty(), "expected an error");
        QCOMPARE(got.value_or(-1), index);
    } catch (const ConfigValueError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TstConfigValue::line_edit_text()
{
    QCOMPARE(line_edit_text_for_value(num(5)), QStringLiteral("5"));
    QCOMPARE(line_edit_text_for_value(num(-12)), QStringLiteral("-12"));
    QCOMPARE(line_edit_text_for_value(txt("abc")), QStringLiteral("abc"));
    QCOMPARE(line_edit_text_for_value(ConfigValue{}), QString());
    // A list has no single-line form, so it is refused instead of being shown in some joined form.
    QVERIFY_THROWS_EXCEPTION(ConfigValueError, line_edit_text_for_value(QList<qint64>{1, 2}));
}

// Two kinds of emptiness must stay apart. An empty outer optional means the text cannot be read as
// a number; an optional holding none means the field is blank or no item is selected.
void TstConfigValue::widget_values_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("data"); // -1: no current item
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::optional<ConfigValue>>("value");
    const std::optional<ConfigValue> unreadable;
    // For a baud rate the value is the number in the text, 9600, and not the item data 4. Other
    // combos return their data.
    QTest::newRow("baud is the rate") << "baud_rate_0" << "9600" << 4 << "C" << std::optional(num(9600));
    QTest::newRow("combo data") << "serial_api_version_0" << "API 2.0" << 2 << "C" << std::optional(num(2));
    QTest::newRow("combo without item") << "network_dhcp" << "" << -1 << "C" << std::optional(ConfigValue{});
    // The element type is spelled out because deduction from a QByteArray would give
    // optional<QByteArray>, which does not match the column type. Text fields return UTF-8 bytes,
    // not a QString.
    QTest::newRow("text as utf-8") << "agency_id" << "caf\u00e9" << -1 << "C"
                                   << std::optional<ConfigValue>(QByteArray("caf\xc3\xa9"));
    QTest::newRow("crypt string") << "network_password" << "!" << -1 << "C" << std::optional<ConfigValue>(QByteArray("!"));
    QTest::newRow("ip text") << "network_address" << "" << -1 << "C" << std::optional<ConfigValue>(QByteArray());
    // An empty numeric field reads as none, while an empty text field reads as empty bytes.
    QTest::newRow("empty number") << "mant_src_addr" << "" << -1 << "C" << std::optional(ConfigValue{});
    QTest::newRow("number") << "mant_src_addr" << "1000" << -1 << "C" << std::optional(num(1000));
    QTest::newRow("plus sign") << "mant_src_addr" << "+5" << -1 << "C" << std::optional(num(5));
    // Texts the integer validator lets through that are not a number.
    QTest::newRow("lone plus") << "mant_src_addr" << "+" << -1 << "C" << unreadable;
    // Group separators are accepted only where the locale puts them, so "1,0,0" is unreadable
    // while "1,000" is 1000.
    QTest::newRow("stray separators") << "mant_src_addr" << "1,0,0" << -1 << "C" << unreadable;
    QTest::newRow("group separator") << "mant_src_addr" << "1,000" << -1 << "C" << std::optional(num(1000));
    QTest::newRow("german grouping") << "mant_src_addr" << "1.000" << -1 << "de_DE" << std::optional(num(1000));
    // In German the comma is the decimal separator, so the text that means 1000 in the C locale is
    // no whole number here.
    QTest::newRow("comma in german") << "mant_src_addr" << "1,000" << -1 << "de_DE" << unreadable;
}

void TstConfigValue::widget_values()
{
    QFETCH(QString, var);
    QFETCH(QString, text);
    QFETCH(int, data);
    QFETCH(QString, locale);
    QFETCH(std::optional<ConfigValue>, value);
    // The data column uses -1 for no current item, which has to become an empty optional before
    // the call. The locale is passed explicitly, so results do not depend on the machine's
    // settings.
    const auto got = widget_value(spec_of(var), text, data < 0 ? std::nullopt : std::optional<int>(data), QLocale(locale));
    // This comparison must come first: it leaves the test on a mismatch, so the result is not
    // dereferenced below while it is empty.
    QCOMPARE(got.has_value(), value.has_value());
    if (value)
        QCOMPARE(*got, *value);
}

// Bytes from a text field are compared with the device's text by content, but numbers, text and
// none do not match across kinds.
void TstConfigValue::matches_data()
{
    QTest::addColumn<std::optional<ConfigValue>>("widget");
    QTest::addColumn<ConfigValue>("device");
    QTest::addColumn<bool>("match");
    QTest::newRow("never reported, empty field") << std::optional(ConfigValue{}) << ConfigValue{} << true;
    QTest::newRow("bytes vs text") << std::optional<ConfigValue>(QByteArray("abc")) << txt("abc") << true;
    QTest::newRow("utf-8 bytes vs text") << std::optional<ConfigValue>(QByteArray("caf\xc3\xa9")) << txt("caf\u00e9")
                                         << true;
    QTest::newRow("different text") << std::optional<ConfigValue>(QByteArray("abd")) << txt("abc") << false;
    QTest::newRow("same number") << std::optional(num(5)) << num(5) << true;
    QTest::newRow("different number") << std::optional(num(5)) << num(6) << false;
    QTest::newRow("number vs text") << std::optional(num(5)) << txt("5") << false;
    // A blank field and a device value of 0 are different, so clearing a number counts as a
    // change.
    QTest::newRow("empty vs number") << std::optional(ConfigValue{}) << num(0) << false;
    QTest::newRow("number vs none") << std::optional(num(0)) << ConfigValue{} << false;
    // Unreadable input matches nothing, not even a device value of none, in contrast to the blank
    // field in the first row.
    QTest::newRow("unreadable") << std::optional<ConfigValue>() << ConfigValue{} << false;
}

void TstConfigValue::matches()
{
    QFETCH(std::optional<ConfigValue>, widget);
    QFETCH(ConfigValue, device);
    QFETCH(bool, match);
    QCOMPARE(widget_matches(widget, device), match);
}

void TstConfigValue::ip_checks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<bool>("list");
    // what a Write lets through in an address field and in a list field
    QTest::addColumn<bool>("ip_field");
    QTest::addColumn<bool>("list_field");
    QTest::newRow("address") << "192.168.1.10" << true << true << true << true;
    QTest::newRow("zeros") << "0.0.0.0" << true << true << true << true;
    QTest::newRow("top") << "255.255.255.255" << true << true << true << true;
    QTest::newRow("256") << "192.168.1.256" << false << false << false << false;
    QTest::newRow("three parts") << "192.168.1" << false << false << false << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << false << false << false;
    // "01" is refused although its number is in range; a part with a leading zero is not a valid
    // form.
    QTest::newRow("leading zero") << "192.168.01.1" << false << false << false << false;
    QTest::newRow("empty part") << "192..1.1" << false << false << false << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false << false << false << false;
    QTest::newRow("sign") << "+1.2.3.4" << false << false << false << false;
    // The bare address check refuses surrounding blanks, but the list check and both field checks
    // ignore them.
    QTest::newRow("blank") << " 1.2.3.4" << false << true << true << true;
    QTest::newRow("host name") << "ns.example.net" << false << false << false << false;
    // Empty is not a valid address or list, yet both fields accept it, so an address can be left
    // blank. Text made of blanks behaves the same.
    QTest::newRow("empty") << "" << false << false << true << true;
    QTest::newRow("blanks only") << "  " << false << false << true << true;
    // This character is a decimal digit in Unicode but not in ASCII, so a general digit test would
    // wrongly accept it.
    QTest::newRow("non-ASCII digit") << "1.2.3.\u0664" << false << false << false << false;
    QTest::newRow("list") << "192.0.2.1,198.51.100.2" << false << true << false << true;
    QTest::newRow("list with blank") << "192.0.2.1, 198.51.100.2" << false << true << false << true;
    QTest::newRow("list with blanks around") << " 192.0.2.1 ,\t198.51.100.2 " << false << true << false << true;
    QTest::newRow("list without comma") << "192.0.2.1 198.51.100.2" << false << false << false << false;
    // The trailing comma leaves an empty last item, and one bad item refuses the whole list.
    QTest::newRow("list trailing comma") << "192.0.2.1," << false << false << false << false;
    QTest::newRow("list bad item") << "192.0.2.1,300.1.1.1" << false << false << false << false;
}

void TstConfigValue::ip_checks()
{
    QFETCH(QString, text);
    QFETCH(bool, ip);
    QFETCH(bool, list);
    QFETCH(bool, ip_field);
    QFETCH(bool, list_field);
    QCOMPARE(is_valid_ip(text), ip);
    QCOMPARE(is_valid_ip_list(text), list);
    QCOMPARE(passes_address_check(AddressCheck::Ip, text), ip_field);
    QCOMPARE(passes_address_check(AddressCheck::IpList, text), list_field);
    // Without an address check any of these texts must pass, including those refused above.
    QVERIFY(passes_address_check(AddressCheck::None, text));
}

// Expected forms as Python's repr() writes them, the format configuration files
// and messages share.
void TstConfigValue::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("empty") << "" << "''";
    QTest::newRow("plain") << "abc" << "'abc'";
    // Double quotes are chosen when the text contains a single quote and no double quote, which
    // avoids an escape. With both present, single quotes are kept and the inner single quote is
    // escaped.
    QTest::newRow("single quote") << "it's" << "\"it's\"";
    QTest::newRow("double quote") << "say \"hi\"" << "'say \"hi\"'";
    QTest::newRow("both quotes") << "both ' and \"" << "'both \\' and \"'";
    QTest::newRow("backslash") << "back\\slash" << "'back\\\\slash'";
    QTest::newRow("tab lf cr") << "a\tb\nc\rd" << "'a\\tb\\nc\\rd'";
    // The length is given because the text starts with a zero character, which would otherwise end
    // it at once.
    QTest::newRow("controls") << QString::fromUtf8("\x00\x01\x1f\x7f", 4) << "'\\x00\\x01\\x1f\\x7f'";
    QTest::newRow("printable latin") << "caf\u00e9" << "'caf\u00e9'";
    QTest::newRow("nbsp") << "\u00a0x" << "'\\xa0x'";
    QTest::newRow("nel") << "\u0085" << "'\\x85'";
    QTest::newRow("soft hyphen") << "\u00ad" << "'\\xad'";
    QTest::newRow("zero width") << "\u200b" << "'\\u200b'";
    QTest::newRow("line separator") << "\u2028\u2029" << "'\\u2028\\u2029'";
    QTest::newRow("ideographic space") << "\u3000" << "'\\u3000'";
    QTest::newRow("private use") << "\ue000" << "'\\ue000'";
    QTest::newRow("unassigned") << "\u0378" << "'\\u0378'";
    // A QString stores this character as two surrogates. They must be joined into one code point
    // before the printable test, or each half would be escaped by itself.
    QTest::newRow("emoji") << "\U0001F600" << "'\U0001F600'";
    QTest::newRow("tag character") << "\U000E0001" << "'\\U000e0001'";
    QTest::newRow("last code point") << "\U0010FFFF" << "'\\U0010ffff'";
    // Built from a QChar because a string literal cannot name a surrogate. With no partner to
    // join, it is escaped as a four-digit code.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << "'\\ud800'";
    QTest::newRow("semicolon and equals") << "a;b = c" << "'a;b = c'";
    QTest::newRow("key table") << "{\"1000\": {\"active\": \"00:11\"}}" << "'{\"1000\": {\"active\": \"00:11\"}}'";
}

void TstConfigValue::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(quote_text(text), quoted);
}

void TstConfigValue::reprs()
{
    QCOMPARE(value_repr(ConfigValue{}), QStringLiteral("None"));
    QCOMPARE(value_repr(num(12)), QStringLiteral("12"));
    QCOMPARE(value_repr(txt("abc")), QStringLiteral("'abc'"));
    QCOMPARE(value_repr(QByteArray("abc")), QStringLiteral("b'abc'"));
    // Bytes outside ASCII are escaped one by one, so the two bytes of the accented letter appear
    // separately, whereas text shows the letter itself.
    QCOMPARE(value_repr(QByteArray("caf\xc3\xa9")), QStringLiteral("b'caf\\xc3\\xa9'"));
    QCOMPARE(value_repr(QByteArray("it's")), QStringLiteral("b\"it's\""));
    // The explicit length of 3 keeps the leading zero byte; the backslash comes out doubled.
    QCOMPARE(value_repr(QByteArray("\x00\x7f\\", 3)), QStringLiteral("b'\\x00\\x7f\\\\'"));
    QCOMPARE(value_repr(QList<qint64>{1, 2}), QStringLiteral("[1, 2]"));
}

// No application object is created, so tests added here must not build widgets.
QTEST_APPLESS_MAIN(TstConfigValue)
#include "tst_config_value.moc"
