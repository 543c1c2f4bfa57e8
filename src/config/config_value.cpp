/*
 * Carries configuration values between table rows, edit widgets and the device. widget_spec
 * derives from a row's cells how a variable is edited; widget_value reads a widget by that
 * description, and combo_index_for_value and line_edit_text_for_value go the other way.
 * device_value_from_wire makes the device's value, which widget_matches compares with the
 * widget's. The quoting functions at the end serve error messages, the names built by
 * received_var, and the configuration file writer.
 */
#include "config/config_value.h"

#include <limits>

#include "link/tlv.h"

// An item's data is its position among all parts, empty ones included: "a,,b" gives a with 0 and b
// with 2. Skipped parts therefore use up a number, and an item's data can differ from its index in
// the list.
QList<ComboItem> parse_combo_options(const QString &options)
{
    QList<ComboItem> items;
    const QStringList parts = options.split(QLatin1Char(','));
    for (int i = 0; i < parts.size(); ++i) {
        const QString t = parts.at(i).trimmed();
        if (!t.isEmpty())
            items.append({t, i});
    }
    return items;
}

AddressCheck address_check_for(const QString &min)
{
    const QString m = min.trimmed();
    // The longer name must be tested first, because "is_valid_ip_list" also starts with
    // "is_valid_ip".
    if (m.startsWith(QLatin1String("is_valid_ip_list")))
        return AddressCheck::IpList;
    if (m.startsWith(QLatin1String("is_valid_ip")))
        return AddressCheck::Ip;
    return AddressCheck::None;
}

// Returns nullopt when no integer range applies: for address checks and when both cells are empty.
// A side that is not a number keeps the limit of int, so "5" with an empty maximum gives 5 up to
// the largest int.
std::optional<IntBounds> validator_bounds(const QString &min, const QString &max)
{
    if (address_check_for(min) != AddressCheck::None)
        return std::nullopt;
    if (min.isEmpty() && max.isEmpty())
        return std::nullopt;
    bool ok = false;
    IntBounds b{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    const int lo = min.trimmed().toInt(&ok);
    if (ok)
        b.bottom = lo;
    const int hi = max.trimmed().toInt(&ok);
    if (ok)
        b.top = hi;
    return b;
}

WidgetSpec widget_spec(const QString &var, const QString &options, const QString &min, const QString &max,
                       const QString &type)
{
    WidgetSpec s;
    s.var = var;
    s.is_char = type == QLatin1String("char");
    s.is_baud_rate = var.startsWith(QLatin1String("baud_rate"));
    // A comma in options makes a combo box, even with a single non-empty item. Such a spec returns
    // early, with bounds and address_check left at their defaults.
    if (options.contains(QLatin1Char(','))) {
        s.kind = WidgetKind::Combo;
        s.items = parse_combo_options(options);
        return s;
    }
    s.kind = var.endsWith(QLatin1String("password")) ? WidgetKind::Password : WidgetKind::LineEdit;
    s.bounds = validator_bounds(min, max);
    s.address_check = address_check_for(min);
    return s;
}

// Takes the selector's name out of the cell: "[config->abc]" gives "abc". An empty cell means that
// the row has no selector.
std::optional<QString> index_var_name(const QString &array_index)
{
    if (array_index.isEmpty())
        return std::nullopt;
    QString name = array_index;
    name.remove(QStringLiteral("[config->"));
    name.remove(QLatin1Char(']'));
    return name;
}

// Reads the digits after the last underscore: "abc_12" gives 12. Without an underscore, with
// nothing or a non-digit after it, or with a number too large for int, there is no element number.
std::optional<int> element_number(const QString &var)
{
    const QString tail = var.mid(var.lastIndexOf(QLatin1Char('_')) + 1);
    if (tail.isEmpty() || var.lastIndexOf(QLatin1Char('_')) < 0)
        return std::nullopt;
    for (QChar c : tail)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int n = tail.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

ConfigValue default_config_value(const ConfigRow &row)
{
    const DefaultValue d = row.default_value();
    if (const qint64 *n = std::get_if<qint64>(&d))
        return *n;
    return std::get<QString>(d);
}

// For a row with a selector, the selector's current value picks the element: if it is 2, "abc"
// becomes "abc_2", the form ConfigRow::variables() uses. A row without a selector keeps its plain
// name.
QString received_var(const ConfigRow &row, const DeviceConfig &device_config)
{
    const std::optional<QString> selector = index_var_name(row.array_index());
    if (!selector)
        return row.var();
    return row.var() + QLatin1Char('_') + value_repr(device_config.value(*selector));
}

// Text is taken from bytes alone and a number from int_val alone; the other argument is ignored.
ConfigValue device_value_from_wire(bool is_char, QByteArrayView bytes, quint64 int_val)
{
    if (is_char) {
        std::optional<QString> text = decode_utf8(bytes);
        if (!text)
            throw ConfigValueError(QStringLiteral("Text value is not valid UTF-8"));
        return *text;
    }
    // Values are kept as signed 64-bit numbers, so the upper half of the unsigned range has no
    // place and is refused instead of turning negative.
    if (int_val > quint64(std::numeric_limits<qint64>::max()))
        throw ConfigValueError(QStringLiteral("Integer value too large: %1").arg(int_val));
    return qint64(int_val);
}

// Returns an index into spec.items, or nullopt for no selection when the value is none. Texts,
// bytes and lists throw, as does a number that fits no item.
std::optional<int> combo_index_for_value(const WidgetSpec &spec, const ConfigValue &value)
{
    if (is_none(value))
        return std::nullopt;
    // All item data is searched before any item text. With the options "1200,2400" the value 1
    // selects index 1 by its data, while 2400 matches no data and finds index 1 by its text.
    if (const qint64 *n = std::get_if<qint64>(&value)) {
        for (int i = 0; i < spec.items.size(); ++i)
            if (spec.items.at(i).data == *n)
                return i;
        const QString dec = QString::number(*n);
        for (int i = 0; i < spec.items.size(); ++i)
            if (spec.items.at(i).text == dec)
                return i;
    }
    throw ConfigValueError(QStringLiteral("Invalid value for widget %1: %2").arg(spec.var, value_repr(value)));
}

// None is shown as an empty field, which widget_value reads back as none for a numeric line edit.
// Bytes and lists have no text form here and throw.
QString line_edit_text_for_value(const ConfigValue &value)
{
    if (is_none(value))
        return QString();
    if (const qint64 *n = std::get_if<qint64>(&value))
        return QString::number(*n);
    if (const QString *s = std::get_if<QString>(&value))
        return *s;
    throw ConfigValueError(QStringLiteral("Invalid value for a text field: %1").arg(value_repr(value)));
}

// Follows the locale's way of writing numbers, so group separators can be accepted: "1,234" is
// 1234 in an English locale.
std::optional<qint64> parse_int_text(const QString &text, const QLocale &locale)
{
    bool ok = false;
    const qint64 v = locale.toLongLong(text, &ok);
    if (ok)
        return v;
    return std::nullopt;
}

// Two kinds of "nothing" must be kept apart: nullopt means the input is no valid number, while an
// empty ConfigValue means the field was left empty. The baud rate and text tests come before the
// combo test, since such variables may have a combo box too.
std::optional<ConfigValue> widget_value(const WidgetSpec &spec, const QString &text, std::optional<int> current_data,
                                        const QLocale &locale)
{
    // A baud rate is the number shown, not the item's data, which is only a position in the
    // options.
    if (spec.is_baud_rate) {
        bool ok = false;
        const qint64 v = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return v;
    }
    // Text gives bytes even when it is empty, so it never yields none or nullopt.
    if (spec.is_char)
        return text.toUtf8();
    if (spec.kind == WidgetKind::Combo) {
        if (!current_data)
            return ConfigValue{};
        return qint64(*current_data);
    }
    if (text.isEmpty())
        return ConfigValue{};
    const auto v = parse_int_text(text, locale);
    if (!v)
        return std::nullopt;
    return *v;
}

// The widget gives text as bytes, the device value holds it as QString. Variants holding different
// types never compare equal, so the bytes are decoded first. Invalid input matches nothing.
bool widget_matches(const std::optional<ConfigValue> &widget, const ConfigValue &device)
{
    if (!widget)
        return false;
    ConfigValue w = *widget;
    if (const QByteArray *b = std::get_if<QByteArray>(&w))
        w = QString::fromUtf8(*b);
    return w == device;
}

bool is_valid_ip(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        // A part has one to three characters and no leading zero: "0" passes, "01" does not. The
        // length limit also means toInt() below cannot overflow.
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.front() == QLatin1Char('0')))
            return false;
        // Checks each character, because toInt() alone would also take a sign, as in "+1".
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

// Blanks around items are allowed, but an empty item is refused, so a trailing comma makes the
// list invalid.
bool is_valid_ip_list(const QString &text)
{
    const QStringList items = text.split(QLatin1Char(','));
    for (const QString &item : items)
        if (!is_valid_ip(item.trimmed()))
            return false;
    return true;
}

bool passes_address_check(AddressCheck check, const QString &text)
{
    // The device reports an unset address as an empty field and takes it back.
    const QString t = text.trimmed();
    if (check != AddressCheck::None && t.isEmpty())
        return true;
    switch (check) {
    case AddressCheck::Ip: return is_valid_ip(t);
    case AddressCheck::IpList: return is_valid_ip_list(t);
    case AddressCheck::None: break;
    }
    return true;
}

namespace {

// The plain space is printable through the ASCII branch; other spaces, such as U+00A0, fall under
// Separator_Space and get escaped, which keeps them visible.
bool printable(char32_t c)
{
    if (c < 0x20 || c == 0x7f)
        return false;
    if (c < 0x7f)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

// Single quotes are the rule. Double quotes are used only when that saves escaping: it's becomes
// "it's", but a text with both kinds gets single quotes and escapes the inner ones.
QChar quote_for(bool has_single, bool has_double)
{
    return (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
}

QString hex_escape(char32_t c)
{
    if (c <= 0xff)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    if (c <= 0xffff)
        return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
}

// Appends the escape that text and byte strings share for c (backslash, the
// quote in use, tab, line feed, carriage return); false when c has none.
bool append_named_escape(QString &out, char32_t c, QChar q)
{
    if (c == '\\')
        out += QLatin1String("\\\\");
    else if (c == q.unicode())
        out += QLatin1Char('\\') + q;
    else if (c == '\t')
        out += QLatin1String("\\t");
    else if (c == '\n')
        out += QLatin1String("\\n");
    else if (c == '\r')
        out += QLatin1String("\\r");
    else
        return false;
    return true;
}

} // namespace

// Writes what parse_quoted reads back. Line feeds and carriage returns are always escaped, so a
// value cannot break the one-line-per-entry form of the configuration file.
QString quote_text(const QString &text)
{
    const QChar q = quote_for(text.contains(QLatin1Char('\'')), text.contains(QLatin1Char('"')));
    QString out;
    out.reserve(text.size() + 2);
    out += q;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // A lone surrogate stays a code point of its own (and is escaped).
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Joins the pair so that printable() judges the whole character, and skips its second
            // half.
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (append_named_escape(out, c, q))
            continue;
        if (!printable(c))
            out += hex_escape(c);
        else
            out += QString::fromUcs4(&c, 1);
    }
    out += q;
    return out;
}

QString quote_bytes(QByteArrayView bytes)
{
    const QChar q = quote_for(bytes.contains('\''), bytes.contains('"'));
    QString out = QStringLiteral("b");
    out += q;
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xe9 would widen to a huge code and get the
        // eight-digit escape instead of \xe9.
        const uchar c = uchar(ch);
        if (append_named_escape(out, c, q))
            continue;
        if (c < 0x20 || c >= 0x7f)
            out += hex_escape(c);
        else
            out += QLatin1Char(char(c));
    }
    out += q;
    return out;
}

// Differs from format_config_value only for bytes: here they keep the b prefix and their byte
// escapes, there they are decoded and written as text.
QString value_repr(const ConfigValue &value)
{
    if (const qint64 *n = std::get_if<qint64>(&value))
        return QString::number(*n);
    if (const QString *s = std::get_if<QString>(&value))
        return quote_text(*s);
    if (const QByteArray *b = std::get_if<QByteArray>(&value))
        return quote_bytes(*b);
    if (const QList<qint64> *l = std::get_if<QList<qint64>>(&value)) {
        QStringList parts;
        for (qint64 v : *l)
            parts.append(QString::number(v));
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    return QStringLiteral("None");
}
