/*
 * Walks the text once by index, gathering characters into a field, fields into a record and
 * records into the result. An inner loop consumes a quoted field whole; separators and plain
 * characters go through the outer loop. parse_csv_table runs the same parser and then moves the
 * first record into the header.
 */
#include "csv.h"

QList<QStringList> parse_csv(QStringView text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool in_record = false; // something of the current line has been read
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();

    auto end_record = [&] {
        // A blank line leaves in_record false and adds nothing, whereas "a," gives two fields, the
        // second empty.
        if (in_record) {
            fields.append(field);
            records.append(fields);
        }
        fields.clear();
        field.clear();
        in_record = false;
    };

    while (i < n) {
        const QChar ch = text[i];
        // A quote opens a quoted field only while the field is empty; in ab"c it is an ordinary
        // character.
        if (ch == QLatin1Char('"') && field.isEmpty()) {
            // quoted field: runs to the next quote that is not doubled
            const int start_line = line;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar q = text[i];
                if (q == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        field.append(QLatin1Char('"'));
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (q == QLatin1Char('\n'))
                    ++line;
                field.append(q);
                ++i;
            }
            if (!closed)
                throw CsvError(QStringLiteral("line %1: quoted field is not closed").arg(start_line));
            // A line holding just "" has an empty field but still counts as a record.
            in_record = true;
            if (i < n && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
                throw CsvError(QStringLiteral("line %1: text after the closing quote of a field").arg(line));
            continue;
        }
        if (ch == QLatin1Char(',')) {
            fields.append(field);
            field.clear();
            in_record = true;
            ++i;
        } else if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            end_record();
            // Taking CR LF as one break keeps the line number in error messages right.
            if (ch == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++i;
            ++line;
        } else {
            field.append(ch);
            in_record = true;
            ++i;
        }
    }
    end_record();
    return records;
}

CsvTable parse_csv_table(QStringView text)
{
    CsvTable t;
    t.records = parse_csv(text);
    // takeFirst needs a non-empty list; empty text leaves header and records empty.
    if (!t.records.isEmpty())
        t.header = t.records.takeFirst();
    return t;
}
