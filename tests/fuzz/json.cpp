// The order-keeping JSON reader and writer on outside text. The first byte picks
// how the rest becomes text: even, as a configuration file is read (strict
// UTF-8); odd, as raw UTF-16 code units (a configuration file's quoted text can
// hold any of them, lone surrogates and NUL included).
//
// A reference reader of its own, written from the grammar of RFC 8259, decides
// whether the text is JSON and gives the one-line ASCII form the writer must
// produce for it. Checked: the reader accepts exactly the texts the reference
// accepts (nesting beyond the reader's limit refused), the writer gives the
// reference's form, and that form reads back as the same members in the same
// order and writes again byte for byte.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "keys/ordered_json.h"
#include "link/tlv.h"

namespace {
constexpr int READER_MAX_DEPTH = 512;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<std::vector<char32_t>> utf8_code_points(QByteArrayView b)
{
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < b.size();) {
        const uint8_t c = uint8_t(b[i]);
        int n;
        char32_t cp, min;
        if (c < 0x80) {
            n = 0, cp = c, min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + n >= b.size())
            return std::nullopt;
        for (int k = 1; k <= n; ++k) {
            const uint8_t t = uint8_t(b[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out.push_back(cp);
        i += n + 1;
    }
    return out;
}

// RFC 8259 over code points (UTF-16 units stand for themselves, so a lone
// surrogate is a character like any other). canonical() is the text in the
// writer's form: ", " and ": ", numbers as written, strings in printable ASCII
// with the short escapes and \uxxxx for every other UTF-16 unit.
class Reference {
public:
    explicit Reference(const std::vector<char32_t> &s) : s_(s) {}

    // False when the text is not JSON or nests a value deeper than the reader
    // allows.
    bool document()
    {
        ws();
        if (!value(0))
            return false;
        ws();
        return i_ == s_.size();
    }
    const std::string &canonical() const { return out_; }

private:
    char32_t peek() const { return i_ < s_.size() ? s_[i_] : char32_t(-1); }
    static bool digit(char32_t c) { return c >= '0' && c <= '9'; }
    void ws()
    {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
            ++i_;
    }
    bool word(const char *w)
    {
        for (size_t k = 0; w[k]; ++k)
            if (i_ + k >= s_.size() || s_[i_ + k] != char32_t(uint8_t(w[k])))
                return false;
        i_ += std::char_traits<char>::length(w);
        out_ += w;
        return true;
    }
    bool value(int depth)
    {
        if (depth > READER_MAX_DEPTH)
            return false;
        switch (peek()) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }
    bool object(int depth)
    {
        ++i_;
        out_ += '{';
        ws();
        if (peek() == '}') {
            ++i_;
            out_ += '}';
            return true;
        }
        for (bool first = true;; first = false) {
            if (!first)
                out_ += ", ";
            ws();
            if (peek() != '"' || !string())
                return false;
            ws();
            if (peek() != ':')
                return false;
            ++i_;
            out_ += ": ";
            ws();
            if (!value(depth + 1))
                return false;
            ws();
            if (peek() == '}') {
                ++i_;
                out_ += '}';
                return true;
            }
            if (peek() != ',')
                return false;
            ++i_;
        }
    }
    bool array(int depth)
    {
        ++i_;
        out_ += '[';
        ws();
        if (peek() == ']') {
            ++i_;
            out_ += ']';
            return true;
        }
        for (bool first = true;; first = false) {
            if (!first)
                out_ += ", ";
            ws();
            if (!value(depth + 1))
                return false;
            ws();
            if (peek() == ']') {
                ++i_;
                out_ += ']';
                return true;
            }
            if (peek() != ',')
                return false;
            ++i_;
        }
    }
    bool number()
    {
        const size_t start = i_;
        if (peek() == '-')
            ++i_;
        if (peek() == '0') {
            ++i_;
        } else if (digit(peek())) {
            while (digit(peek()))
                ++i_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++i_;
            if (!digit(peek()))
                return false;
            while (digit(peek()))
                ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-')
                ++i_;
            if (!digit(peek()))
                return false;
            while (digit(peek()))
                ++i_;
        }
        for (size_t k = start; k < i_; ++k)
            out_ += char(s_[k]);
        return true;
    }
    void unit(char16_t u)
    {
        static const char hex[] = "0123456789abcdef";
        switch (u) {
        case '"': out_ += "\\\""; return;
        case '\\': out_ += "\\\\"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        }
        if (u >= 0x20 && u < 0x7F) {
            out_ += char(u);
            return;
        }
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out_ += hex[(u >> shift) & 0xF];
    }
    void code_point(char32_t c)
    {
        if (c > 0xFFFF) {
            unit(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            unit(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            unit(char16_t(c));
        }
    }
    int hex_digit(char32_t c) const
    {
        if (digit(c))
            return int(c - '0');
        if (c >= 'a' && c <= 'f')
            return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return int(c - 'A' + 10);
        return -1;
    }
    bool string()
    {
        ++i_;
        out_ += '"';
        for (;;) {
            const char32_t c = peek();
            if (c == char32_t(-1) || c < 0x20)
                return false;
            ++i_;
            if (c == '"') {
                out_ += '"';
                return true;
            }
            if (c != '\\') {
                code_point(c);
                continue;
            }
            const char32_t e = peek();
            ++i_;
            switch (e) {
            case '"': unit('"'); break;
            case '\\': unit('\\'); break;
            case '/': unit('/'); break;
            case 'b': unit('\b'); break;
            case 'f': unit('\f'); break;
            case 'n': unit('\n'); break;
            case 'r': unit('\r'); break;
            case 't': unit('\t'); break;
            case 'u': {
                int v = 0;
                for (int k = 0; k < 4; ++k, ++i_) {
                    const int d = hex_digit(peek());
                    if (d < 0)
                        return false;
                    v = v * 16 + d;
                }
                unit(char16_t(v));
                break;
            }
            default: return false;
            }
        }
    }

    const std::vector<char32_t> &s_;
    size_t i_ = 0;
    std::string out_;
};

bool same(const JsonValue &a, const JsonValue &b);

bool same_members(const JsonObject &a, const JsonObject &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !same(a[i].second, b[i].second))
            return false;
    return true;
}

bool same(const JsonValue &a, const JsonValue &b)
{
    if (a.v.index() != b.v.index())
        return false;
    if (const auto *x = std::get_if<bool>(&a.v))
        return *x == std::get<bool>(b.v);
    if (const auto *x = std::get_if<JsonNumber>(&a.v))
        return x->text == std::get<JsonNumber>(b.v).text;
    if (const auto *x = std::get_if<QString>(&a.v))
        return *x == std::get<QString>(b.v);
    if (const auto *x = std::get_if<JsonArray>(&a.v)) {
        const JsonArray &y = std::get<JsonArray>(b.v);
        if (x->size() != y.size())
            return false;
        for (qsizetype i = 0; i < x->size(); ++i)
            if (!same(x->at(i), y.at(i)))
                return false;
        return true;
    }
    if (const auto *x = std::get_if<JsonObject>(&a.v))
        return same_members(*x, std::get<JsonObject>(b.v));
    return true; // null
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    fuzz::Bytes in(data, size);
    const bool utf16 = in.u8() & 1;
    const QByteArray bytes = in.rest();

    QString text;
    std::vector<char32_t> points;
    if (utf16) {
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t u = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
            text += QChar(u);
            points.push_back(u);
        }
    } else {
        // A configuration file that is not UTF-8 is refused before any JSON is read.
        const std::optional<QString> decoded = decode_utf8(bytes);
        const std::optional<std::vector<char32_t>> ref = utf8_code_points(bytes);
        FUZZ_CHECK(decoded.has_value() == ref.has_value());
        if (!decoded)
            return 0;
        text = *decoded;
        points = *ref;
    }

    Reference ref(points);
    const bool expect_accept = ref.document();

    JsonValue v;
    try {
        v = read_json(text);
    } catch (const JsonError &e) {
        FUZZ_CHECK(!expect_accept);
        FUZZ_CHECK(std::char_traits<char>::length(e.what()) > 0);
        return 0;
    }
    FUZZ_CHECK(expect_accept);

    const QString written = write_json(v);
    for (const QChar c : written)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    FUZZ_CHECK(written.toStdString() == ref.canonical());

    const JsonValue back = read_json(written);
    FUZZ_CHECK(same(v, back));
    FUZZ_CHECK(write_json(back) == written);
    return 0;
}
