/*
 * Converts configuration content to "name = value;" lines and back. A save runs
 * format_config_text, then encode_config_text, then an atomic file replacement. A read splits the
 * raw bytes into lines, decodes each one and hands the text after " = " to parse_config_value,
 * which picks a parser by the first character. The helpers report bad input by throwing
 * ConfigFileError; parse_config_text catches it and turns it into a result with the line number.
 * Quoting is done by quote_text from config_value, so its escapes and those read by parse_quoted
 * must stay in step.
 */
#include "config/config_file.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

QString native_line_end()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

// Gives the form parse_list reads back: 1 and 2 become "[1, 2]", an empty list becomes "[]".
QString format_list(const QList<qint64> &list)
{
    QStringList parts;
    for (qint64 v : list)
        parts.append(QString::number(v));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

bool is_blank(QChar c)
{
    return c.isSpace();
}

// Returns -1 for anything but an ASCII hex digit, which lets parse_quoted treat a wrong character
// and the end of the text alike.
int hex_value(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

[[noreturn]] void bad_value(const QString &value_text)
{
    throw ConfigFileError(QStringLiteral("Invalid value: %1").arg(value_text));
}

// Needs a text that starts with its quote character, which parse_config_value has checked. Only
// that same character ends the text; the other kind of quote is ordinary content.
QString parse_quoted(const QString &t)
{
    const QChar q = t.front();
    QString out;
    qsizetype i = 1;
    for (;;) {
        if (i >= t.size())
            throw ConfigFileError(QStringLiteral("Missing closing quote: %1").arg(t));
        const QChar c = t.at(i++);
        if (c == q)
            break;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text counts as unclosed.
        if (i >= t.size())
            throw ConfigFileError(QStringLiteral("Missing closing quote: %1").arg(t));
        const QChar e = t.at(i++);
        int digits = 0;
        switch (e.unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case '\'': out += QLatin1Char('\''); break;
        case '"': out += QLatin1Char('"'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        case 'U': digits = 8; break;
        default:
            throw ConfigFileError(QStringLiteral("Invalid escape sequence \\%1 in %2").arg(e).arg(t));
        }
        // The one-letter escapes have already added their character; only x, u and U go on to read
        // digits.
        if (digits == 0)
            continue;
        // Builds the code point digit by digit: \x41 gives 4, then 4 * 16 + 1 = 65, the letter A.
        // Eight digits fill 32 bits exactly, so the sum cannot overflow before the range check
        // below.
        char32_t code = 0;
        for (int k = 0; k < digits; ++k) {
            const int h = i < t.size() ? hex_value(t.at(i)) : -1;
            if (h < 0)
                throw ConfigFileError(QStringLiteral("Invalid escape sequence \\%1 in %2").arg(e).arg(t));
            code = code * 16 + char32_t(h);
            ++i;
        }
        if (code > 0x10ffff)
            throw ConfigFileError(QStringLiteral("Invalid escape sequence \\%1 in %2").arg(e).arg(t));
        // Up to 0xffff the code is one UTF-16 unit; above that it needs a surrogate pair, which
        // fromUcs4 makes.
        if (code <= 0xffff)
            out += QChar(char16_t(code)); // a lone surrogate stays as written
        else
            out += QString::fromUcs4(&code, 1);
    }
    // Blanks may follow the closing quote, but 'a' b is refused rather than cut short.
    for (; i < t.size(); ++i)
        if (!is_blank(t.at(i)))
            throw ConfigFileError(QStringLiteral("Unexpected text after the closing quote: %1").arg(t));
    return out;
}

// Optional blanks, optional sign, digits, optional blanks.
std::optional<qint64> parse_integer(QStringView t)
{
    qsizetype a = 0, b = t.size();
    while (a < b && is_blank(t.at(a)))
        ++a;
    while (b > a && is_blank(t.at(b - 1)))
        --b;
    const QStringView s = t.mid(a, b - a);
    // d is the index of the first digit. An empty text gives 0 of 0 and a lone "-" gives 1 of 1,
    // so the next test refuses both.
    qsizetype d = (!s.isEmpty() && (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-'))) ? 1 : 0;
    if (d >= s.size())
        return std::nullopt;
    for (qsizetype k = d; k < s.size(); ++k)
        if (s.at(k) < QLatin1Char('0') || s.at(k) > QLatin1Char('9'))
            return std::nullopt;
    // Only digits with an optional sign get here, so the conversion can fail only for a number
    // beyond 64 bits, such as 9223372036854775808.
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Expects '[' as the first character, as parse_config_value ensures. The first ']' ends the list:
// in "[1, 2]" it is at index 5, so the four characters from index 1, "1, 2", are split at the
// commas. An empty item, as in "[1,]", makes the whole value invalid.
QList<qint64> parse_list(const QString &t)
{
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        bad_value(t);
    for (qsizetype i = close + 1; i < t.size(); ++i)
        if (!is_blank(t.at(i)))
            bad_value(t);
    const QStringView inner = QStringView(t).mid(1, close - 1);
    QList<qint64> out;
    // Splitting an empty text still yields one empty item, which parse_integer would refuse;
    // without this return "[]" could not be read.
    if (inner.trimmed().isEmpty())
        return out;
    for (QStringView item : inner.split(QLatin1Char(','))) {
        const auto v = parse_integer(item);
        if (!v)
            bad_value(t);
        out.append(*v);
    }
    return out;
}

// Lines as the file holds them: LF, CR LF and CR each end a line; a line end
// after the last line makes no further line.
QList<QByteArray> split_lines(const QByteArray &data)
{
    // Works on bytes before decoding. An empty line is kept as an empty item, so line numbers stay
    // true to the file; parse_config_text then refuses it because it has no semicolon.
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines.append(data.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise count as a further, empty line.
        if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < data.size())
        lines.append(data.mid(start));
    return lines;
}

} // namespace

QString format_config_value(const ConfigValue &value)
{
    if (const qint64 *n = std::get_if<qint64>(&value))
        return QString::number(*n);
    if (const QString *s = std::get_if<QString>(&value))
        return quote_text(*s);
    // Bytes are written without any mark of their own, so parse_config_value returns them as a
    // QString, not as a QByteArray.
    if (const QByteArray *b = std::get_if<QByteArray>(&value))
        return quote_text(QString::fromUtf8(*b));
    if (const QList<qint64> *l = std::get_if<QList<qint64>>(&value))
        return format_list(*l);
    return QStringLiteral("None");
}

QString format_config_text(const ConfigFileContent &content, const QString &line_end)
{
    const QString eol = line_end.isEmpty() ? native_line_end() : line_end;
    QString out;
    auto line = [&](const QString &name, const QString &value) {
        out += name + QLatin1String(" = ") + value + QLatin1Char(';') + eol;
    };
    for (const ConfigEntry &e : content.variables)
        line(e.name, format_config_value(e.value));
    line(ADDR_LIST_0_NAME, format_list(content.addr_list_0));
    line(ADDR_LIST_1_NAME, format_list(content.addr_list_1));
    // Without keys the file ends with the addr_list_1 line and its line end; with keys it ends at
    // this semicolon.
    if (!content.encryption_keys.isEmpty())
        out += ENCRYPTION_KEYS_NAME + QLatin1String(" = ") + quote_text(content.encryption_keys) + QLatin1Char(';');
    return out;
}

QByteArray encode_config_text(const QString &text)
{
    QStringEncoder enc(QStringConverter::System, QStringConverter::Flag::Stateless);
    QByteArray out = enc(text);
    if (enc.hasError())
        throw ConfigFileError(QStringLiteral("The text holds characters that the system's encoding cannot store."));
    return out;
}

// Order matters here. Encoding comes first, so a text that cannot be stored touches no file. The
// permissions are narrowed before any byte is written, so the keys are never in a file others may
// read. Until commit() the data sits in a temporary file, and leaving by an exception discards it.
void save_config_file(const QString &path, const ConfigFileContent &content)
{
    const QByteArray bytes = encode_config_text(format_config_text(content));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ConfigFileError(QStringLiteral("Unable to write %1: %2").arg(path, f.errorString()));
    // Key values are stored in the file.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        f.cancelWriting();
        throw ConfigFileError(QStringLiteral("Unable to write %1: %2").arg(path, f.errorString()));
    }
    // commit() runs only after a complete write, so a short write cannot replace the old file.
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw ConfigFileError(QStringLiteral("Unable to write %1: %2").arg(path, f.errorString()));
}

// A quote or '[' counts only as the very first character; blanks before it send the text on to the
// integer parser, which refuses it. None and integers may have blanks around them.
ConfigValue parse_config_value(const QString &value_text)
{
    if (value_text.isEmpty())
        bad_value(value_text);
    const QChar first = value_text.front();
    if (first == QLatin1Char('\'') || first == QLatin1Char('"'))
        return parse_quoted(value_text);
    if (first == QLatin1Char('['))
        return parse_list(value_text);
    if (value_text.trimmed() == QLatin1String("None"))
        return ConfigValue{};
    const auto v = parse_integer(value_text);
    if (!v)
        bad_value(value_text);
    return *v;
}

QString ConfigReadResult::message() const
{
    return QStringLiteral("Invalid data found in config file on line %1: %2").arg(error_line).arg(error_text);
}

// Stops at the first bad line; the entries read before it stay in the result. Empty data is a good
// read without entries.
ConfigReadResult parse_config_text(const QByteArray &data)
{
    ConfigReadResult r;
    const QList<QByteArray> lines = split_lines(data);
    QStringDecoder dec(QStringConverter::System, QStringConverter::Flag::Stateless);
    for (int n = 0; n < lines.size(); ++n) {
        // Set before the line is looked at, so the handler below needs to add only the text of the
        // failure.
        r.error_line = n + 1;
        try {
            const QString decoded = dec(lines.at(n));
            if (dec.hasError())
                throw ConfigFileError(QStringLiteral("The line is not text in the system's encoding."));
            const QString line = decoded.trimmed();
            if (!line.endsWith(QLatin1Char(';')))
                throw ConfigFileError(QStringLiteral("Expected semicolon at the end of the line."));
            // Only the last semicolon is taken off, so a quoted value may hold semicolons itself.
            const QString body = line.chopped(1);
            // The first " = " separates name and value, so a value may contain the same
            // characters: a = 'b = c' gives the name a and the value 'b = c'. The 3 added below is
            // the length of the separator.
            const qsizetype eq = body.indexOf(QLatin1String(" = "));
            if (eq < 0)
                throw ConfigFileError(QStringLiteral("Expected ' = ' between the name and the value."));
            ConfigEntry e{body.left(eq), parse_config_value(body.mid(eq + 3))};
            if ((e.name == ADDR_LIST_0_NAME || e.name == ADDR_LIST_1_NAME)
                && !std::holds_alternative<QList<qint64>>(e.value))
                throw ConfigFileError(QStringLiteral("Expected a list of numbers for %1.").arg(e.name));
            if (e.name == ENCRYPTION_KEYS_NAME && !std::holds_alternative<QString>(e.value))
                throw ConfigFileError(QStringLiteral("Expected a quoted text for %1.").arg(e.name));
            r.entries.append(e);
        } catch (const ConfigFileError &err) {
            r.ok = false;
            r.error_text = err.text();
            return r;
        }
    }
    // After a full read the field still holds the number of the last line.
    r.error_line = 0;
    return r;
}

ConfigReadResult read_config_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ConfigReadResult r;
        r.ok = false;
        r.error_line = 0;
        r.error_text = QStringLiteral("Unable to open %1: %2").arg(path, f.errorString());
        return r;
    }
    return parse_config_text(f.readAll());
}
