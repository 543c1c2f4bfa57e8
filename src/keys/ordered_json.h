// JSON (RFC 8259) that keeps the order of an object's members, which Qt's own
// JSON classes do not: the key table's save string is defined by its member
// order, its ", " and ": " separators and its ASCII escapes.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonValue;
using JsonMember = std::pair<QString, JsonValue>;
using JsonObject = QList<JsonMember>;
using JsonArray = QList<JsonValue>;

struct JsonNumber {
    QString text; // as written, so nothing is lost in reading
};

struct JsonValue {
    std::variant<std::nullptr_t, bool, JsonNumber, QString, JsonArray, JsonObject> v;

    JsonValue() : v(nullptr) {}
    JsonValue(bool b) : v(b) {}
    JsonValue(JsonNumber n) : v(std::move(n)) {}
    JsonValue(QString s) : v(std::move(s)) {}
    JsonValue(const char *s) : v(QString::fromUtf8(s)) {}
    JsonValue(JsonArray a) : v(std::move(a)) {}
    JsonValue(JsonObject o) : v(std::move(o)) {}

    const QString *string() const { return std::get_if<QString>(&v); }
    const JsonObject *object() const { return std::get_if<JsonObject>(&v); }
};

// The first member of that name; nullptr when there is none.
const JsonValue *json_member(const JsonObject &o, const QString &name);

// One line of pure ASCII: ", " between members and elements, ": " after a
// member's name, every character outside printable ASCII as \uXXXX (the usual
// short escapes for quote, backslash and the common control characters).
QString write_json(const JsonValue &value);

// Any RFC 8259 text (white space around the value allowed); throws JsonError
// with the position of the first fault. A lone UTF-16 surrogate, raw or escaped,
// is kept as it is, as a configuration file's quoted text can hold one; the
// writer escapes it.
JsonValue read_json(const QString &text);
