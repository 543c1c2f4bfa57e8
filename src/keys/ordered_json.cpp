/*
 * Turns JSON text into a tree of values and back, keeping object members in the order of the text
 * and numbers as their original characters. Writing walks the tree recursively and appends to one
 * shared output string. Reading is a recursive descent over the text, in which the parsing methods
 * share a single position and leave it just after what they consumed. The first error throws, so a
 * caller gets either a whole document or none.
 */
#include "keys/ordered_json.h"

namespace {
void write_string(QString &out, const QString &s)
{
    out += QLatin1Char('"');
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (u >= 0x20 && u < 0x7f)
                out += c;
            else
                out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('"');
}

void write_value(QString &out, const JsonValue &value)
{
    // std::visit picks the overload for the type the value holds; arrays and objects call
    // write_value again for their elements, all appending to the same string.
    struct W {
        QString &out;
        void operator()(std::nullptr_t) const { out += QLatin1String("null"); }
        void operator()(bool b) const { out += b ? QLatin1String("true") : QLatin1String("false"); }
        void operator()(const JsonNumber &n) const { out += n.text; }
        void operator()(const QString &s) const { write_string(out, s); }
        void operator()(const JsonArray &a) const
        {
            out += QLatin1Char('[');
            for (qsizetype i = 0; i < a.size(); ++i) {
                if (i)
                    out += QLatin1String(", ");
                write_value(out, a[i]);
            }
            out += QLatin1Char(']');
        }
        void operator()(const JsonObject &o) const
        {
            out += QLatin1Char('{');
            for (qsizetype i = 0; i < o.size(); ++i) {
                if (i)
                    out += QLatin1String(", ");
                write_string(out, o[i].first);
                out += QLatin1String(": ");
                write_value(out, o[i].second);
            }
            out += QLatin1Char('}');
        }
    };
    std::visit(W{out}, value.v);
}

class Reader {
public:
    explicit Reader(const QString &text) : s_(text) {}

    JsonValue document()
    {
        skip_ws();
        JsonValue v = value(0);
        skip_ws();
        // Only whitespace may follow the value. This also catches what the scanners leave behind,
        // such as the "x" of "truex".
        if (i_ != s_.size())
            fail(QStringLiteral("extra data"));
        return v;
    }

private:
    // Deep enough for any sensible text, shallow enough for the stack.
    static constexpr int MAX_DEPTH = 512;

    [[noreturn]] void fail(const QString &what) const
    {
        // The position counts UTF-16 units from 1.
        throw JsonError(QStringLiteral("%1 at character %2").arg(what).arg(i_ + 1).toStdString());
    }
    bool at_end() const { return i_ >= s_.size(); }
    // Gives 0 at the end of the text, which matches no expected character, so most callers need no
    // bounds check of their own.
    char16_t peek() const { return at_end() ? 0 : s_[i_].unicode(); }
    void skip_ws()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++i_;
    }
    void expect(char16_t c, const char *what)
    {
        if (peek() != c)
            fail(QStringLiteral("expecting %1").arg(QLatin1String(what)));
        ++i_;
    }
    // Moves the position only when the whole word matches.
    bool literal(QLatin1String word)
    {
        if (QStringView(s_).mid(i_, word.size()) != word)
            return false;
        i_ += word.size();
        return true;
    }

    JsonValue value(int depth)
    {
        // The outermost value has depth 0, so a value inside 512 containers is read and one inside
        // 513 is refused.
        if (depth > MAX_DEPTH)
            fail(QStringLiteral("too deeply nested"));
        switch (peek()) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string();
        // A word that does not match leaves the switch and reaches the fail below it.
        case 't': if (literal(QLatin1String("true"))) return true; break;
        case 'f': if (literal(QLatin1String("false"))) return false; break;
        case 'n': if (literal(QLatin1String("null"))) return JsonValue(); break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number();
        }
        fail(QStringLiteral("expecting value"));
    }

    // Entered with the position on the opening brace. Members are appended as they come, and a
    // repeated name is kept as a further member. After a comma the loop demands another name, so
    // {"a": 1,} is refused.
    JsonValue object(int depth)
    {
        ++i_;
        JsonObject o;
        skip_ws();
        if (peek() == '}') {
            ++i_;
            return o;
        }
        for (;;) {
            skip_ws();
            if (peek() != '"')
                fail(QStringLiteral("expecting property name enclosed in double quotes"));
            QString name = string();
            skip_ws();
            expect(':', "':' delimiter");
            skip_ws();
            o.append({std::move(name), value(depth + 1)});
            skip_ws();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            expect('}', "',' delimiter");
            return o;
        }
    }

    JsonValue array(int depth)
    {
        ++i_;
        JsonArray a;
        skip_ws();
        if (peek() == ']') {
            ++i_;
            return a;
        }
        for (;;) {
            skip_ws();
            // After a comma a value has to follow, so "[1,]" fails here at the closing bracket.
            a.append(value(depth + 1));
            skip_ws();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            expect(']', "',' delimiter");
            return a;
        }
    }

    static bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
    void skip_digits()
    {
        while (is_digit(peek()))
            ++i_;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, scanned by hand: a regular
    // expression anchored here would look at the rest of the text on every call,
    // and would refuse a valid number followed by a lone surrogate later on.
    // A fraction or exponent without digits is left for the caller to refuse.
    JsonValue number()
    {
        const qsizetype start = i_;
        if (peek() == '-')
            ++i_;
        // A leading zero ends the integer part: of "012" only "0" is taken, and the caller then
        // refuses the "1".
        if (peek() == '0') {
            ++i_;
        } else if (is_digit(peek())) {
            skip_digits();
        } else {
            // Goes back so that the error points at the minus sign, not behind it.
            i_ = start;
            fail(QStringLiteral("expecting value"));
        }
        if (peek() == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1].unicode())) {
            ++i_;
            skip_digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            // Looks ahead with k and moves the position only once a digit is found: "1e+" yields
            // "1" and leaves "e+" unread.
            qsizetype k = i_ + 1;
            if (k < s_.size() && (s_[k] == QLatin1Char('+') || s_[k] == QLatin1Char('-')))
                ++k;
            if (k < s_.size() && is_digit(s_[k].unicode())) {
                i_ = k;
                skip_digits();
            }
        }
        // The number is never converted, so its size and precision are not limited here and "1.50"
        // is written back as "1.50".
        return JsonNumber{s_.mid(start, i_ - start)};
    }

    // Builds the value digit by digit: "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233. Text that
    // ends early fails like a wrong digit.
    int hex4()
    {
        int n = 0;
        for (int k = 0; k < 4; ++k, ++i_) {
            const char16_t c = peek();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                fail(QStringLiteral("invalid \\uXXXX escape"));
            n = n * 16 + d;
        }
        return n;
    }

    QString string()
    {
        ++i_;
        QString out;
        for (;;) {
            // Has to come before the control character test, which would otherwise take the 0 that
            // peek gives at the end for a bad character.
            if (at_end())
                fail(QStringLiteral("unterminated string"));
            const char16_t c = peek();
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20)
                fail(QStringLiteral("invalid control character"));
            if (c != '\\') {
                out += QChar(c);
                ++i_;
                continue;
            }
            ++i_;
            const char16_t e = peek();
            ++i_;
            switch (e) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            // Each escape adds one UTF-16 unit, so a surrogate pair written as two escapes becomes
            // one character again. A lone surrogate is accepted.
            case 'u': out += QChar(char16_t(hex4())); break;
            default:
                // Steps back onto the character after the backslash, so that the error names its
                // position.
                --i_;
                fail(QStringLiteral("invalid escape"));
            }
        }
    }

    // Held by reference: the text must outlive the reader.
    const QString &s_;
    qsizetype i_ = 0;
};
} // namespace

// Searches from the front, so the first of several members with the same name wins. The pointer
// leads into the object and is valid only while that object stays unchanged.
const JsonValue *json_member(const JsonObject &o, const QString &name)
{
    for (const JsonMember &m : o)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

QString write_json(const JsonValue &value)
{
    QString out;
    write_value(out, value);
    return out;
}

// Throws JsonError when the text is not exactly one JSON value; empty text is refused too.
JsonValue read_json(const QString &text)
{
    return Reader(text).document();
}
