// Configuration values without widgets: the three forms of a value (what the device
// sends, what the device copy keeps, what a widget shows) and the conversions
// between them for each kind of configuration widget, the checks of the address
// fields, and the literal text forms used in messages and configuration files.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>
#include <stdexcept>
#include <variant>

#include "config/config_table.h"

// No value, an integer, a text, a byte string (a text row's widget value, UTF-8),
// or a flat list of integers (an address list).
using ConfigValue = std::variant<std::monostate, qint64, QString, QByteArray, QList<qint64>>;

// Last value the device reported per variable (selectors included); under
// addr_list_0 and addr_list_1 the address lists as flat lists. Entries are only
// added or replaced.
using DeviceConfig = QHash<QString, ConfigValue>;

inline bool is_none(const ConfigValue &v) { return std::holds_alternative<std::monostate>(v); }

// A value that cannot be converted; text() is the message for the user.
class ConfigValueError : public std::runtime_error {
public:
    explicit ConfigValueError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct ComboItem {
    QString text;
    int data; // position of the option in the comma-separated list, blanks counted
    bool operator==(const ComboItem &o) const { return text == o.text && data == o.data; }
};

enum class WidgetKind { Combo, Password, LineEdit };

// The check a text field's `min` column names instead of a range.
enum class AddressCheck { None, Ip, IpList };

struct IntBounds {
    int bottom;
    int top;
    bool operator==(const IntBounds &) const = default;
};

// What a configuration widget is, derived from its variable name and table row.
struct WidgetSpec {
    QString var;
    WidgetKind kind = WidgetKind::LineEdit; // never None
    bool is_char = false;      // row type "char": the value is text, sent as UTF-8
    bool is_baud_rate = false; // the value is the current item's text as an integer
    QList<ComboItem> items;    // combo items in combo order
    std::optional<IntBounds> bounds; // the line edit's integer validator
    AddressCheck address_check = AddressCheck::None;
};

// Combo items of an options cell: split at commas, trimmed; an empty option makes
// no item but keeps its position.
QList<ComboItem> parse_combo_options(const QString &options);
// The integer validator of a line edit, or none: none when min begins with
// "is_valid_ip" or both cells are empty; a cell that is no integer gives the
// widest bound.
std::optional<IntBounds> validator_bounds(const QString &min, const QString &max);
AddressCheck address_check_for(const QString &min);
// var with its element suffix; options, min, max and type as the row holds them.
WidgetSpec widget_spec(const QString &var, const QString &options, const QString &min, const QString &max,
                       const QString &type);

// The selector variable an `array index` cell names: the cell with every
// "[config->" and "]" removed ("[config->serial_port]" gives serial_port); nullopt
// for an empty cell.
std::optional<QString> index_var_name(const QString &array_index);
// The element number of an array variable: the decimal number after its last
// underscore (baud_rate_2 gives 2); nullopt when there is none.
std::optional<int> element_number(const QString &var);

// The row's `default` cell as a value (ConfigRow::default_value).
ConfigValue default_config_value(const ConfigRow &row);

// The variable a received value of the row belongs to: the row's variable, for an
// array row with "_" and its selector's device value appended ("_None" while the
// selector was never read, a name no widget has).
QString received_var(const ConfigRow &row, const DeviceConfig &device_config);

// Device to device copy, from a TLV as the link hands it over: a text row's bytes
// as UTF-8 text; for any other row the link's integer reading of the bytes
// (int_val, 0 for values longer than 8 bytes). Throws ConfigValueError for bytes
// that are not UTF-8 and for integers of more than 63 bits.
ConfigValue device_value_from_wire(bool is_char, QByteArrayView bytes, quint64 int_val);

// Device copy to combo box: the position in spec.items of the first item whose
// data equals the integer, else of the first whose text is its decimal. Throws
// ConfigValueError "Invalid value for widget <var>: <value>" when none does or the
// value is not an integer. No value gives nullopt: leave the selection.
std::optional<int> combo_index_for_value(const WidgetSpec &spec, const ConfigValue &value);
// Device copy to line edit text: decimal, the text itself, or empty for no value.
// Throws ConfigValueError for bytes or a list.
QString line_edit_text_for_value(const ConfigValue &value);

// A number typed into an integer field, read with the validator's locale (group
// separators and signs as that locale writes them). nullopt when it does not read.
std::optional<qint64> parse_int_text(const QString &text, const QLocale &locale);

// The widget's value in wire form (what a write sends and a comparison uses):
// text is the widget's text (a password field's crypt string, a combo's current
// item text), current_data the combo's current item data (nullopt: no item).
// nullopt when the text of a number field does not read as a number: such a
// field never equals a device value, and a write or save must refuse it.
std::optional<ConfigValue> widget_value(const WidgetSpec &spec, const QString &text,
                                        std::optional<int> current_data, const QLocale &locale);

// Whether a widget value equals a device value: bytes compare as UTF-8 text,
// integers by value, texts by character; an integer never equals a text; no
// value equals only no value; an unreadable widget value equals nothing.
bool widget_matches(const std::optional<ConfigValue> &widget, const ConfigValue &device);

// Dotted IPv4 address: four decimal numbers 0 to 255 without leading zeros.
bool is_valid_ip(const QString &text);
// One or more such addresses separated by commas, blanks allowed around them.
bool is_valid_ip_list(const QString &text);
// The check of a Write: the field's address or list, blanks at the ends allowed;
// an empty field passes.
bool passes_address_check(AddressCheck check, const QString &text);

// A text between quotes as a literal: single quotes unless the text holds a single
// quote and no double quote; backslash escapes for the backslash, that quote, tab,
// line feed, carriage return and every character that is not printable. Never
// spans two lines.
QString quote_text(const QString &text);
// The same for bytes, with a leading b and every byte outside 20..7E as \xNN.
QString quote_bytes(QByteArrayView bytes);
// A value in literal form for messages: None, 12, 'text', b'bytes', [1, 2].
QString value_repr(const ConfigValue &value);
