// The configuration table: one row per device configuration variable, read from the
// comma-separated resource "config-tlvs.csv". A row is kept as a map from column name
// to cell text (a cell missing from a short row reads as empty); the accessors below
// give the meaning the configuration editor takes from the cells.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <variant>

class ConfigTableError : public std::runtime_error {
public:
    explicit ConfigTableError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

namespace cfg_col {
inline const QString DESCRIPTION = QStringLiteral("description");
inline const QString CATEGORY = QStringLiteral("category");
inline const QString OPTIONS = QStringLiteral("options");
inline const QString VAR = QStringLiteral("var");
inline const QString TLV_TYPE = QStringLiteral("tlv_type");
inline const QString SIZE = QStringLiteral("size");
inline const QString MIN = QStringLiteral("min");
inline const QString MAX = QStringLiteral("max");
inline const QString DEFAULT = QStringLiteral("default");
inline const QString TYPE = QStringLiteral("type");
inline const QString NO_GETTER = QStringLiteral("no_getter");
inline const QString NO_SETTER = QStringLiteral("no_setter");
inline const QString ARRAY_SIZE = QStringLiteral("array size");
inline const QString ARRAY_INDEX = QStringLiteral("array index");
inline const QString NOTES = QStringLiteral("notes");
inline const QString FIRST_SUPPORTED_VERSION = QStringLiteral("first_supported_version");
} // namespace cfg_col

// The categories whose variables are known but get no widget.
inline const QString CATEGORY_NONE = QStringLiteral("NONE");
inline const QString CATEGORY_EERDS = QStringLiteral("eerds");

// A default cell: a decimal integer or a text in double quotes.
using DefaultValue = std::variant<qint64, QString>;

class ConfigRow {
public:
    ConfigRow() = default;
    // Fields beyond the header are dropped; missing ones read as empty.
    ConfigRow(const QStringList &header, const QStringList &fields);

    QString cell(const QString &column) const { return cells_.value(column); }
    void set_cell(const QString &column, const QString &text) { cells_.insert(column, text); }
    // Number of fields the record had in the text, before surplus ones were dropped.
    int field_count() const { return field_count_; }

    QString description() const { return cell(cfg_col::DESCRIPTION); }
    QString category() const { return cell(cfg_col::CATEGORY); }
    QString options() const { return cell(cfg_col::OPTIONS); }
    QString var() const { return cell(cfg_col::VAR); }
    QString min() const { return cell(cfg_col::MIN); }
    QString max() const { return cell(cfg_col::MAX); }
    QString type() const { return cell(cfg_col::TYPE); }
    QString array_index() const { return cell(cfg_col::ARRAY_INDEX); }
    QString first_supported_version() const { return cell(cfg_col::FIRST_SUPPORTED_VERSION); }

    // The TLV type; throws ConfigTableError when the cell is no decimal integer.
    int tlv_type() const;
    // Both `array size` and `array index` set. A text row repeats its size in
    // `array size` without an index, which does not make it an array.
    bool is_array() const;
    // Element count of an array row (throws when `array size` is no integer), else 1.
    int element_count() const;
    // "" for a plain row, "_0", "_1", ... for the elements of an array row.
    QStringList suffixes() const;
    QStringList variables() const;
    // The device value is text (UTF-8 bytes on the wire), not an unsigned integer.
    bool is_text() const { return type() == QLatin1String("char"); }
    // Rows without a category are not configuration variables at all.
    bool is_configuration() const { return !category().isEmpty(); }
    // NONE and eerds rows are known to the program but get no widget.
    bool has_widget() const;
    // Names of the form layout and group box a variable's widget goes into.
    QString form_layout_name(const QString &suffix) const { return QStringLiteral("frm_") + category() + suffix; }
    QString group_box_name(const QString &suffix) const { return QStringLiteral("grp_") + category() + suffix; }
    // The `default` cell as a literal; throws ConfigTableError on any other form.
    DefaultValue default_value() const;

private:
    QHash<QString, QString> cells_;
    int field_count_ = 0;
};

class ConfigTable {
public:
    // Parses the table text (a leading byte-order mark is skipped) and checks every
    // row that has a category; throws ConfigTableError (or CsvError) on a bad table.
    static ConfigTable parse(const QString &text);

    const QStringList &header() const { return header_; }
    // Every row in table order, the ones without a category included.
    const QList<ConfigRow> &rows() const { return rows_; }

private:
    QStringList header_;
    QList<ConfigRow> rows_;
};

// Row by TLV type, for the rows with a category; a later row with the same type
// replaces an earlier one.
using CfgData = QMap<int, ConfigRow>;
// Variable name (with its element suffix) to TLV type.
using VarToTlvType = QHash<QString, int>;

// Fills the two lookup tables from the table, in table order; `variables` receives
// every variable name in that order (the order of the form and of the write list).
void fill_lookup_tables(const ConfigTable &table, CfgData &cfg_data, VarToTlvType &var_to_tlv_type,
                        QStringList *variables = nullptr);
