// A small reader for comma-separated text with RFC 4180 quoting: fields that hold a
// comma, a double quote or a line break are enclosed in double quotes, and a double
// quote inside such a field is written twice. CR LF, LF and a lone CR all end a record.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <stdexcept>

class CsvError : public std::runtime_error {
public:
    explicit CsvError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Splits text into records of fields. Empty lines give no record. Throws CsvError on a
// quoted field that is never closed or one followed by anything but a separator.
QList<QStringList> parse_csv(QStringView text);

// The same, with the first record taken as the header.
struct CsvTable {
    QStringList header;
    QList<QStringList> records;
};
CsvTable parse_csv_table(QStringView text);
