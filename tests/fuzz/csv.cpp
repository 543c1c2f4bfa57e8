// The configuration table's CSV reader on outside text: no crash; records
// written back in quoted form read back the same; the table checks refuse a bad
// table with their own errors only.
#include "config/config_table.h"
#include "config/config_value.h"
#include "config/csv.h"
#include "fuzz_check.h"

namespace {

// Builds each record with all fields quoted and ends it with eol, the last one too; no records
// give an empty text.
QString write_csv(const QList<QStringList> &records, const QString &eol)
{
    QString out;
    for (const QStringList &rec : records) {
        QStringList fields;
        // Taken by value because replace() edits in place: a"b goes out as "a""b", and a lone
        // empty field as "" instead of a blank line.
        for (QString f : rec)
            fields << QLatin1Char('"') + f.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
        out += fields.join(QLatin1Char(',')) + eol;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QList<QStringList> records;
    try {
        records = parse_csv(text);
    } catch (const CsvError &) {
        return 0;
    }
    for (const QStringList &rec : records)
        FUZZ_CHECK(!rec.isEmpty());
    // Fields may hold line breaks of their own, which must survive whichever eol separates the
    // records.
    for (const QString &eol : {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")})
        FUZZ_CHECK(parse_csv(write_csv(records, eol)) == records);

    // Outside any try: parse_csv has accepted this text, so an exception here ends the run as a
    // failure.
    const CsvTable t = parse_csv_table(text);
    // One record is the header: 3 records leave 2, and none leave 0, not -1.
    FUZZ_CHECK(t.records.size() == qMax<qsizetype>(records.size() - 1, 0));

    // Results are dropped; an exception of any type but the two caught escapes and fails the run.
    try {
        const ConfigTable table = ConfigTable::parse(text);
        CfgData cfg_data;
        VarToTlvType var_to_tlv;
        QStringList variables;
        fill_lookup_tables(table, cfg_data, var_to_tlv, &variables);
        for (const ConfigRow &row : table.rows()) {
            if (!row.is_configuration())
                continue;
            for (const QString &v : row.variables())
                (void)widget_spec(v, row.options(), row.min(), row.max(), row.type());
            (void)index_var_name(row.array_index());
        }
    } catch (const ConfigTableError &) {
    } catch (const CsvError &) {
    }
    return 0;
}
