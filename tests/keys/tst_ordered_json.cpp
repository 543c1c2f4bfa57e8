// The order-keeping JSON writer and reader. The expected texts are what
// Python's json.dumps writes with its default separators and ASCII escapes.
#include <QtTest>

#include "keys/ordered_json.h"

// Checks write_json against exact texts and read_json against accepted and refused ones. Each
// _data slot fills a table, and Qt Test runs the slot of the same name once for every row. The
// JsonValue metatype lets a whole value be a table column. Most reading tests write the result
// back and compare texts, so they depend on the writer too. The order test also looks into the
// parsed members, and the refusal rows expect JsonError.
Q_DECLARE_METATYPE(JsonValue)

class TstOrderedJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void write_data();
    void write();
    void read_keeps_order();
    void read_rfc_texts_data();
    void read_rfc_texts();
    void read_refuses_data();
    void read_refuses();
};

namespace {
const QString KEY = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
}

void TstOrderedJson::write_data()
{
    QTest::addColumn<JsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty object") << JsonValue(JsonObject{}) << "{}";
    QTest::newRow("one masked key") << JsonValue(JsonObject{{"0", JsonObject{{"active", "******"}}}})
                                    << R"({"0": {"active": "******"}})";
    QTest::newRow("members in the order given")
        << JsonValue(JsonObject{
               {"5", JsonObject{{"active", KEY}, {"pending_ts", "2106-02-07 06:28:15"}, {"pending", "******"}}},
               {"10", JsonObject{{"active", "******"}}}})
        << R"({"5": {"active": "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF", "pending_ts": "2106-02-07 06:28:15", "pending": "******"}, "10": {"active": "******"}})";
    QTest::newRow("escapes and other kinds")
        << JsonValue(JsonObject{{QString::fromUtf8("a\"b\\c\n\t\u00e9\u20ac\U0001F600\x7f\x01/"),
                                 JsonArray{"x", JsonNumber{"1"}, JsonNumber{"-2500.0"}, true, false, JsonValue(),
                                           JsonObject{}, JsonArray{}}}})
        << R"({"a\"b\\c\n\t\u00e9\u20ac\ud83d\ude00\u007f\u0001/": ["x", 1, -2500.0, true, false, null, {}, []]})";
}

void TstOrderedJson::write()
{
    QFETCH(JsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(write_json(value), text);
}

void TstOrderedJson::read_keeps_order()
{
    // Sorting these names upwards gives 1, 10, 9 as text and 1, 9, 10 as numbers, so a reader with
    // a sorted container would fail here.
    const JsonValue v = read_json(R"( {"9": {"pending": "x", "active": "y"}, "10": {}, "1": 2} )");
    const JsonObject *o = v.object();
    // QVERIFY leaves the function on a null pointer, which keeps the loop below from dereferencing
    // it.
    QVERIFY(o);
    QStringList names;
    for (const JsonMember &m : *o)
        names << m.first;
    QCOMPARE(names, QStringList({"9", "10", "1"}));
    QCOMPARE(o->at(0).second.object()->at(0).first, QString("pending"));
    QCOMPARE(write_json(v), QString(R"({"9": {"pending": "x", "active": "y"}, "10": {}, "1": 2})"));
}

void TstOrderedJson::read_rfc_texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    // The raw literal hands the backslashes to the reader. An escaped slash comes back plain,
    // because the writer has no need to escape it.
    QTest::newRow("escapes") << R"("\u00e9\ud83d\ude00\/\b\f\r")" << R"("\u00e9\ud83d\ude00/\b\f\r")";
    QTest::newRow("raw non-ASCII") << QString::fromUtf8("\"\u00e9\"") << R"("\u00e9")";
    // 1E+2 must return with its capital E and plus sign, which a detour through a double would
    // lose.
    QTest::newRow("numbers") << "[0, -0.5, 1E+2, 3e-1]" << "[0, -0.5, 1E+2, 3e-1]";
    QTest::newRow("white space") << "\r\n\t[ true ,false,null ]\n" << "[true, false, null]";
    QTest::newRow("scalar") << "\"x\"" << "\"x\"";
    // A configuration file's quoted text can hold a lone surrogate; read it anywhere.
    const QString lone(QChar(0xDA04));
    QTest::newRow("lone surrogate after a number") << "[1, \"" + lone + "\"]" << R"([1, "\uda04"])";
    QTest::newRow("lone surrogate before a number") << "[\"" + lone + "\", -1.5e3]" << R"(["\uda04", -1.5e3])";
    // The hex digits are read in upper case and written in lower case.
    QTest::newRow("escaped lone surrogate") << R"([2, "\uDC00"])" << R"([2, "\udc00"])";
}

void TstOrderedJson::read_rfc_texts()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(write_json(read_json(text)), written);
}

void TstOrderedJson::read_refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("single quotes") << "{'0': 1}";
    QTest::newRow("trailing comma") << R"({"0": 1,})";
    // A complete first value is not enough: after it only white space may follow, as in the
    // accepted "white space" row.
    QTest::newRow("extra data") << "{} {}";
    QTest::newRow("unterminated") << R"({"0": "x)";
    QTest::newRow("leading zero") << "01";
    QTest::newRow("minus alone") << "[-]";
    QTest::newRow("fraction without digits") << "[1.]";
    QTest::newRow("exponent without digits") << "[1e+]";
    QTest::newRow("bare name") << "{a: 1}";
    // This is an ordinary literal, so the string holds a real line feed and not a backslash and an
    // n.
    QTest::newRow("control character") << "\"a\nb\"";
    QTest::newRow("bad escape") << R"("\x41")";
    QTest::newRow("short unicode escape") << R"("\u12")";
    QTest::newRow("too deep") << QString(600, QLatin1Char('['));
}

void TstOrderedJson::read_refuses()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(JsonError, read_json(text));
}

QTEST_GUILESS_MAIN(TstOrderedJson)
#include "tst_ordered_json.moc"
