// Configuration files (*.cfg) without widgets: one "name = value;" line per
// configuration variable, then addr_list_0, addr_list_1 and the key table line
// "encryption_keys = '...';" (the last line, without a line end). Text in the
// system's 8-bit encoding with the platform's line ends.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <stdexcept>

#include "config/config_value.h"

class ConfigFileError : public std::runtime_error {
public:
    explicit ConfigFileError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct ConfigEntry {
    QString name;
    ConfigValue value;
    bool operator==(const ConfigEntry &) const = default;
};

inline const QString ADDR_LIST_0_NAME = QStringLiteral("addr_list_0");
inline const QString ADDR_LIST_1_NAME = QStringLiteral("addr_list_1");
inline const QString ENCRYPTION_KEYS_NAME = QStringLiteral("encryption_keys");

// What a save writes, in file order.
struct ConfigFileContent {
    QList<ConfigEntry> variables;  // widget order; values as the widgets give them
    QList<qint64> addr_list_0;     // canonical flat lists
    QList<qint64> addr_list_1;
    QString encryption_keys;       // the key manager's save text; empty: no line
};

// The writer's form of one value: decimal integer, quoted text (bytes are decoded
// from UTF-8 first), None for no value, "[1, 2]" for a list.
QString format_config_value(const ConfigValue &value);
// The whole file as text; line_end defaults to the platform's.
QString format_config_text(const ConfigFileContent &content, const QString &line_end = QString());
// Text in the system's 8-bit encoding; throws ConfigFileError for a character the
// encoding cannot hold.
QByteArray encode_config_text(const QString &text);
// Writes the file through a temporary file that replaces the old one only when
// complete, readable by the owner only (the file holds keys). Throws
// ConfigFileError with the reason; the old file is then left as it was.
void save_config_file(const QString &path, const ConfigFileContent &content);

// A value text as it follows " = ": a quoted text, a list of integers "[...]", an
// integer, or None (no value: a field saved empty). Throws ConfigFileError.
ConfigValue parse_config_value(const QString &value_text);

// The entries of a file in file order (a name given twice appears twice), as far
// as the read got. addr_list_0 and addr_list_1 always hold lists and
// encryption_keys a text; anything else for them is a read failure.
struct ConfigReadResult {
    QList<ConfigEntry> entries;
    bool ok = true;
    int error_line = 0;  // counted from 1; 0 when the failure came before the first line
    QString error_text;  // the failure's own text
    // "Invalid data found in config file on line %d: %s", for the warning box.
    QString message() const;
};

ConfigReadResult parse_config_text(const QByteArray &data);
ConfigReadResult read_config_file(const QString &path);
