/*
 * Turns the table text into rows and the rows into lookup maps. ConfigTable::parse splits the text
 * with the CSV parser, builds a ConfigRow per record and tries out the number and default cells of
 * each row that has a category. The accessors read the cell text anew on each call and throw
 * ConfigTableError for a bad one. fill_lookup_tables then goes through a parsed table to map types
 * to rows and variable names to types.
 */
#include "config_table.h"

#include <QRegularExpression>
#include <limits>
#include <optional>

#include "config/csv.h"

namespace {
std::optional<qint64> to_integer(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QString row_name(const ConfigRow &row)
{
    return row.var().isEmpty() ? QStringLiteral("(no var)") : row.var();
}
} // namespace

// Cells are stored by column name, so if a name occurs twice in the header, the later column's
// cell is the one kept.
ConfigRow::ConfigRow(const QStringList &header, const QStringList &fields) : field_count_(int(fields.size()))
{
    for (qsizetype i = 0; i < header.size(); ++i)
        cells_.insert(header[i], i < fields.size() ? fields[i] : QString());
}

int ConfigRow::tlv_type() const
{
    const auto v = to_integer(cell(cfg_col::TLV_TYPE));
    // The cell is read as 64 bits and checked here, because the cast below would turn a number
    // such as 3000000000 into a different one.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        throw ConfigTableError(QStringLiteral("Invalid tlv_type for %1: '%2'").arg(row_name(*this), cell(cfg_col::TLV_TYPE)));
    return int(*v);
}

bool ConfigRow::is_array() const
{
    return !cell(cfg_col::ARRAY_SIZE).isEmpty() && !cell(cfg_col::ARRAY_INDEX).isEmpty();
}

int ConfigRow::element_count() const
{
    if (!is_array())
        return 1;
    // A size of 0 is accepted; suffixes() is then empty and the row yields no variables.
    const auto v = to_integer(cell(cfg_col::ARRAY_SIZE));
    // a bound keeps a corrupt table from making millions of variables
    if (!v || *v < 0 || *v > 1024)
        throw ConfigTableError(QStringLiteral("Invalid array size for %1: '%2'").arg(row_name(*this), cell(cfg_col::ARRAY_SIZE)));
    return int(*v);
}

// A plain row gets one empty suffix rather than none, so variables() can use the same loop for
// both kinds: size 2 gives "_0" and "_1", a plain row gives just its own name.
QStringList ConfigRow::suffixes() const
{
    if (!is_array())
        return {QString()};
    QStringList s;
    const int n = element_count();
    for (int i = 0; i < n; ++i)
        s.append(QStringLiteral("_%1").arg(i));
    return s;
}

QStringList ConfigRow::variables() const
{
    QStringList names;
    for (const QString &s : suffixes())
        names.append(var() + s);
    return names;
}

bool ConfigRow::has_widget() const
{
    const QString c = category();
    return !c.isEmpty() && c != CATEGORY_NONE && c != CATEGORY_EERDS;
}

DefaultValue ConfigRow::default_value() const
{
    // There is no sign in the integer form, so -1 is refused. The quoted form allows neither
    // quotes nor backslashes inside, since no escapes are decoded; "" is a valid empty text.
    static const QRegularExpression integer(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression quoted(QStringLiteral("^\"([^\"\\\\]*)\"$"));
    // blanks and tabs around the literal do not count
    QString t = cell(cfg_col::DEFAULT);
    while (!t.isEmpty() && (t.front() == QLatin1Char(' ') || t.front() == QLatin1Char('\t')))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == QLatin1Char(' ') || t.back() == QLatin1Char('\t')))
        t.chop(1);
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        // Digits too many for 64 bits fall through to the exception at the end.
        if (ok)
            return v;
    } else if (const auto m = quoted.match(t); m.hasMatch()) {
        return m.captured(1);
    }
    throw ConfigTableError(QStringLiteral("Invalid default for %1: '%2'").arg(row_name(*this), cell(cfg_col::DEFAULT)));
}

ConfigTable ConfigTable::parse(const QString &text)
{
    // A byte-order mark left in place would go to the CSV parser as the start of the first column
    // name.
    QStringView view(text);
    if (view.startsWith(QChar(0xFEFF)))
        view = view.mid(1);
    CsvTable csv = parse_csv_table(view);
    ConfigTable t;
    t.header_ = csv.header;
    // Only these columns must exist. Others, such as options or min, may be missing, and their
    // cells then read as empty.
    for (const QString &col : {cfg_col::DESCRIPTION, cfg_col::CATEGORY, cfg_col::VAR, cfg_col::TLV_TYPE,
                               cfg_col::DEFAULT, cfg_col::ARRAY_SIZE, cfg_col::ARRAY_INDEX}) {
        if (!t.header_.contains(col))
            throw ConfigTableError(QStringLiteral("Configuration table has no column '%1'").arg(col));
    }
    t.rows_.reserve(csv.records.size());
    for (const QStringList &rec : std::as_const(csv.records)) {
        ConfigRow row(t.header_, rec);
        // The results are dropped; the calls are made for their exceptions, so a bad cell stops
        // the load here and not later in fill_lookup_tables.
        if (row.is_configuration()) {
            (void)row.tlv_type();
            (void)row.element_count();
            (void)row.default_value();
        }
        t.rows_.append(std::move(row));
    }
    return t;
}

// Adds to what the maps and the list already hold; nothing is cleared first.
void fill_lookup_tables(const ConfigTable &table, CfgData &cfg_data, VarToTlvType &var_to_tlv_type,
                        QStringList *variables)
{
    for (const ConfigRow &row : table.rows()) {
        if (!row.is_configuration())
            continue;
        const int type = row.tlv_type();
        // When two rows share a type, cfg_data keeps the later row, while var_to_tlv_type still
        // holds the variable names of both.
        cfg_data.insert(type, row);
        for (const QString &v : row.variables()) {
            var_to_tlv_type.insert(v, type);
            if (variables)
                variables->append(v);
        }
    }
}
