// Configuration files: the writer's exact form, texts that must survive a save and
// a load, small bad files and the file operations.
#include <QtTest>

#include <QTemporaryDir>

#include "config/config_file.h"

// Needed for ConfigValue to travel through QVariant, which addColumn<ConfigValue>() and QFETCH use
// in the good_files test.
Q_DECLARE_METATYPE(ConfigValue)

namespace {

// Covers each kind of value the writer handles: bytes, number, no value, text, a filled list and
// an empty one. It makes nine entries: six variables, two address lists and the keys. Tests that
// count or index entries depend on that number and order.
ConfigFileContent sample()
{
    ConfigFileContent c;
    c.variables = {
        {QStringLiteral("agency_id"), QByteArray("NONE")},
        {QStringLiteral("mant_src_addr"), qint64(1000)},
        {QStringLiteral("report_status_offset"), ConfigValue{}},
        {QStringLiteral("network_password"), QByteArray("!")},
        {QStringLiteral("serial_api_version_0"), qint64(2)},
        {QStringLiteral("ntp_server"), QStringLiteral("0.example.net,1.example.net")},
    };
    c.addr_list_0 = {1, 5, 7, 9};
    c.addr_list_1 = {};
    c.encryption_keys = QStringLiteral("{}");
    return c;
}

// Builds the text form of a value from UTF-8. Expected results use it also where sample() holds a
// QByteArray, because the reader returns quoted values as text and cannot tell that they were
// bytes.
ConfigValue txt(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

class TstConfigFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writer_form();
    void round_trip_texts_data();
    void round_trip_texts();
    void reads_what_it_writes();
    void good_files_data();
    void good_files();
    void bad_files_data();
    void bad_files();
    void save_and_load();
    void save_replaces_owner_only();
    void failed_save_keeps_old_file();
    void missing_file();
};

void TstConfigFile::writer_form()
{
    // The order is fixed: the variables as listed, then both address lists, then the keys. Line
    // ends stand between entries, so the last semicolon is the final character. An absent value is
    // the bare word None, without quotes.
    const QString expected = QStringLiteral("agency_id = 'NONE';\n"
                                            "mant_src_addr = 1000;\n"
                                            "report_status_offset = None;\n"
                                            "network_password = '!';\n"
                                            "serial_api_version_0 = 2;\n"
                                            "ntp_server = '0.example.net,1.example.net';\n"
                                            "addr_list_0 = [1, 5, 7, 9];\n"
                                            "addr_list_1 = [];\n"
                                            "encryption_keys = '{}';");
    QCOMPARE(format_config_text(sample(), QStringLiteral("\n")), expected);
    QString crlf = expected;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The line end is the caller's choice and changes nothing else, so replacing each LF in the
    // expected text gives the whole CR LF form.
    QCOMPARE(format_config_text(sample(), QStringLiteral("\r\n")), crlf);
    QCOMPARE(format_config_value(qint64(-5)), QStringLiteral("-5"));
}

void TstConfigFile::round_trip_texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("single quote") << "it's";
    QTest::newRow("double quote") << "say \"hi\"";
    // With both kinds of quote in the text, no choice of delimiter avoids escaping.
    QTest::newRow("both quotes") << "'\"'\"";
    // The text ends in a backslash. Written unescaped, it would escape the closing quote and leave
    // the value open.
    QTest::newRow("backslashes") << "a\\b\\\\c\\";
    // These are literal backslashes followed by letters and digits. If the writer did not double
    // the backslash, the reader would turn them into a line feed, an A and a quote.
    QTest::newRow("escaped-looking") << "\\n\\x41\\'";
    // The written line ends in a semicolon, a quote and a semicolon, so the reader must strip just
    // the last one.
    QTest::newRow("ends with semicolon") << "abc;";
    QTest::newRow("semicolons and equals") << "; = ;= =;";
    // Raw line breaks would split the entry over several lines, so they have to be written as
    // escapes.
    QTest::newRow("tab lf cr") << "a\tb\nc\r\nd";
    // Four characters: 01, 1B, 7F and a NUL, which would cut the text short in any step that
    // treated it as a C string.
    QTest::newRow("controls") << QString::fromUtf8("\x01\x1b\x7f", 3) + QChar(0);
    QTest::newRow("latin") << "Gr\u00fc\u00dfe caf\u00e9";
    QTest::newRow("cjk") << "\u4e2d\u6587";
    QTest::newRow("emoji") << "\U0001F600 ok";
    QTest::newRow("nbsp and separators") << "\u00a0\u2028\u3000";
    // U+DC00 without its partner has no UTF-8 form. As a text it must come back through an escape,
    // while the byte variant has already lost it in toUtf8().
    QTest::newRow("lone surrogate") << QString(QChar(0xdc00));
    QTest::newRow("blanks at ends") << "  padded  ";
    // The quotes alone tell this text from the bare word None, which reads as no value. The same
    // holds for the list-like row below.
    QTest::newRow("word None") << "None";
    QTest::newRow("list-like") << "[1, 2]";
    QTest::newRow("json keys") << "{\"1000\": {\"active\": \"00:11:22\", \"pending_ts\": \"2024-01-01 00:00:00 UTC\"}}";
}

void TstConfigFile::round_trip_texts()
{
    QFETCH(QString, text);
    ConfigFileContent c;
    // The same text goes in once as bytes and once as a QString, so both paths through the writer
    // are checked in one row.
    c.variables = {{QStringLiteral("agency_id"), text.toUtf8()}, {QStringLiteral("ntp_server"), text}};
    c.encryption_keys = text.isEmpty() ? QStringLiteral("{}") : text;
    const QByteArray bytes = encode_config_text(format_config_text(c));
    // Two variables, two lists and the keys make five lines with four line ends between them. A
    // line feed written raw from the "tab lf cr" row would raise the count. The count holds for LF
    // and CR LF alike.
    QCOMPARE(bytes.count('\n'), 4); // one line per entry, the last without a line end
    const ConfigReadResult r = parse_config_text(bytes);
    QVERIFY2(r.ok, qPrintable(r.message()));
    QCOMPARE(r.entries.size(), 5);
    // Lone surrogates do not survive UTF-8; everything else comes back exactly.
    const QString expected_bytes_text = QString::fromUtf8(text.toUtf8());
    QCOMPARE(r.entries.at(0).value, ConfigValue(expected_bytes_text));
    QCOMPARE(r.entries.at(1).value, ConfigValue(text));
    // Entries 2 and 3 are the two empty address lists, which puts the keys at index 4.
    QCOMPARE(r.entries.at(4).value, ConfigValue(c.encryption_keys));
}

// Every file the program writes loads again, also with empty fields.
void TstConfigFile::reads_what_it_writes()
{
    const ConfigReadResult r = parse_config_text(encode_config_text(format_config_text(sample())));
    QVERIFY2(r.ok, qPrintable(r.message()));
    const QList<ConfigEntry> expected{
        {QStringLiteral("agency_id"), txt("NONE")},
        {QStringLiteral("mant_src_addr"), qint64(1000)},
        {QStringLiteral("report_status_offset"), ConfigValue{}},
        {QStringLiteral("network_password"), txt("!")},
        {QStringLiteral("serial_api_version_0"), qint64(2)},
        {QStringLiteral("ntp_server"), txt("0.example.net,1.example.net")},
        {QStringLiteral("addr_list_0"), QList<qint64>{1, 5, 7, 9}},
        {QStringLiteral("addr_list_1"), QList<qint64>{}},
        {QStringLiteral("encryption_keys"), txt("{}")},
    };
    // Compares names, values and order in one go; the empty list must stay a list and not turn
    // into no value.
    QCOMPARE(r.entries, expected);
}

// Each row gives the number of entries and the last entry; earlier entries are checked through the
// count alone.
void TstConfigFile::good_files_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");  // of the last entry
    QTest::addColumn<ConfigValue>("value");
    QTest::addColumn<int>("count");
    QTest::newRow("lf") << QByteArray("a = 1;\nb = 2;") << "b" << ConfigValue(qint64(2)) << 2;
    QTest::newRow("crlf") << QByteArray("a = 1;\r\nb = 2;") << "b" << ConfigValue(qint64(2)) << 2;
    QTest::newRow("final line end") << QByteArray("a = 1;\r\nb = 2;\r\n") << "b" << ConfigValue(qint64(2)) << 2;
    // A file without content reads as a success with no entries. The name and value given here are
    // placeholders that good_files() does not compare.
    QTest::newRow("empty file") << QByteArray() << "" << ConfigValue{} << 0;
    QTest::newRow("blanks around line") << QByteArray("  a = 1;  \t") << "a" << ConfigValue(qint64(1)) << 1;
    QTest::newRow("signed, blanks") << QByteArray("a =  -5 ;") << "a" << ConfigValue(qint64(-5)) << 1;
    // The number is decimal in spite of the leading zeros: +007 gives 7.
    QTest::newRow("plus sign, leading zeros") << QByteArray("a = +007;") << "a" << ConfigValue(qint64(7)) << 1;
    QTest::newRow("text ending in semicolon") << QByteArray("a = 'x;';") << "a" << txt("x;") << 1;
    // The line is split at the first " = ", which leaves the second one inside the value.
    QTest::newRow("equals in value") << QByteArray("a = 'b = c';") << "a" << txt("b = c") << 1;
    QTest::newRow("double quotes") << QByteArray("a = \"it's\";") << "a" << txt("it's") << 1;
    QTest::newRow("other quote escaped") << QByteArray("a = '\\\"';") << "a" << txt("\"") << 1;
    QTest::newRow("hex escapes") << QByteArray("a = '\\xE9\\u00e9\\U0001F600';") << "a" << txt("\u00e9\u00e9\U0001F600") << 1;
    QTest::newRow("raw utf-8") << QByteArray("a = 'caf\xc3\xa9';") << "a" << txt("caf\u00e9") << 1;
    QTest::newRow("blanks after quote") << QByteArray("a = 'x'  ;") << "a" << txt("x") << 1;
    QTest::newRow("list with blanks") << QByteArray("a = [ 1 ,2, -3 ];") << "a" << ConfigValue(QList<qint64>{1, 2, -3}) << 1;
    QTest::newRow("empty list") << QByteArray("a = [ ];") << "a" << ConfigValue(QList<qint64>{}) << 1;
    QTest::newRow("none") << QByteArray("a = None;") << "a" << ConfigValue{} << 1;
    // The reader sets no limit on the length of an address list. Dropping surplus numbers is left
    // to the form, as the first row of bad_files_data() in tst_config_files.cpp shows.
    QTest::newRow("five numbers kept") << QByteArray("addr_list_1 = [1, 2, 3, 4, 5];") << "addr_list_1"
                                       << ConfigValue(QList<qint64>{1, 2, 3, 4, 5}) << 1;
    // The reader keeps both entries in file order and does not merge them, so the count is 2 and
    // the later value comes last.
    QTest::newRow("name twice") << QByteArray("a = 1;\na = 2;") << "a" << ConfigValue(qint64(2)) << 2;
    // The reader does not check names against the known variables; an unknown one comes through
    // like any other.
    QTest::newRow("misspelt name kept") << QByteArray("agnecy_id = 'x';") << "agnecy_id" << txt("x") << 1;
}

void TstConfigFile::good_files()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, name);
    QFETCH(ConfigValue, value);
    QFETCH(int, count);
    const ConfigReadResult r = parse_config_text(data);
    QVERIFY2(r.ok, qPrintable(r.message()));
    QCOMPARE(r.entries.size(), count);
    // An empty list has no last entry, and calling last() on it would break its precondition.
    if (count) {
        QCOMPARE(r.entries.last().name, name);
        QCOMPARE(r.entries.last().value, value);
    }
}

// A bad line ends the reading: the result carries the line number, the reason and the entries read
// before it. The entries_before column holds how many those are.
void TstConfigFile::bad_files_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("entries_before");
    const QByteArray two("a = 1;\nb = 'x';\n");
    QTest::newRow("third line without semicolon")
        << two + "c = 3\nd = 4;" << "Invalid data found in config file on line 3: Expected semicolon at the end of the line." << 2;
    // A blank line is not skipped. It counts as a line and fails for want of a semicolon.
    QTest::newRow("blank line") << two + "\nc = 3;"
                                << "Invalid data found in config file on line 3: Expected semicolon at the end of the line." << 2;
    // The blanks around the equals sign are part of the separator, so c=3 has none.
    QTest::newRow("no separator") << two + "c=3;"
                                  << "Invalid data found in config file on line 3: Expected ' = ' between the name and the value." << 2;
    QTest::newRow("bare word") << QByteArray("a = abc;") << "Invalid data found in config file on line 1: Invalid value: abc" << 0;
    QTest::newRow("empty value") << QByteArray("a = ;") << "Invalid data found in config file on line 1: Invalid value: " << 0;
    // The message quotes the value as it stands after the closing semicolon of the line has been
    // taken off, hence 'abc without it.
    QTest::newRow("unclosed quote") << QByteArray("a = 'abc;")
                                    << "Invalid data found in config file on line 1: Missing closing quote: 'abc" << 0;
    QTest::newRow("other quote closes nothing") << QByteArray("a = 'abc\";")
                                                << "Invalid data found in config file on line 1: Missing closing quote: 'abc\"" << 0;
    QTest::newRow("unknown escape") << QByteArray("a = 'a\\qb';")
                                    << "Invalid data found in config file on line 1: Invalid escape sequence \\q in 'a\\qb'" << 0;
    // \x takes exactly two hex digits; here the quote follows after one.
    QTest::newRow("short hex escape") << QByteArray("a = '\\x4';")
                                      << "Invalid data found in config file on line 1: Invalid escape sequence \\x in '\\x4'" << 0;
    // 110000 is one past 10FFFF, the highest Unicode code point. Eight proper hex digits are
    // therefore not enough to make a valid escape.
    QTest::newRow("escape past the last code point")
        << QByteArray("a = '\\U00110000';")
        << "Invalid data found in config file on line 1: Invalid escape sequence \\U in '\\U00110000'" << 0;
    QTest::newRow("text after quote") << QByteArray("a = 'x' y;")
                                      << "Invalid data found in config file on line 1: Unexpected text after the closing quote: 'x' y"
                                      << 0;
    QTest::newRow("word in list") << QByteArray("a = [1, x];") << "Invalid data found in config file on line 1: Invalid value: [1, x]" << 0;
    // An empty list is fine, but a comma must be followed by a number.
    QTest::newRow("trailing comma in list") << QByteArray("a = [1,];")
                                            << "Invalid data found in config file on line 1: Invalid value: [1,]" << 0;
    QTest::newRow("text after list") << QByteArray("a = [1] 2;") << "Invalid data found in config file on line 1: Invalid value: [1] 2"
                                     << 0;
    // The number exceeds 9223372036854775807, the largest qint64. It must be refused rather than
    // wrapped or clipped.
    QTest::newRow("number too large") << QByteArray("a = 99999999999999999999;")
                                      << "Invalid data found in config file on line 1: Invalid value: 99999999999999999999" << 0;
    // A number is a valid value in general, but this name demands a list. The type check goes by
    // name and applies to the address lists and to encryption_keys.
    QTest::newRow("address list not a list") << two + "addr_list_0 = 5;"
                                             << "Invalid data found in config file on line 3: Expected a list of numbers for addr_list_0." << 2;
    QTest::newRow("keys not a text") << two + "encryption_keys = [1];"
                                     << "Invalid data found in config file on line 3: Expected a quoted text for encryption_keys." << 2;
    // The byte FF occurs nowhere in valid UTF-8. The line before it still counts as read.
    QTest::newRow("not utf-8") << QByteArray("a = 1;\nb = '\xff';")
                               << "Invalid data found in config file on line 2: The line is not text in the system's encoding." << 1;
}

void TstConfigFile::bad_files()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    QFETCH(int, entries_before);
    const ConfigReadResult r = parse_config_text(data);
    QVERIFY(!r.ok);
    QCOMPARE(r.message(), message);
    QCOMPARE(r.entries.size(), entries_before);
}

void TstConfigFile::save_and_load()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("device.cfg"));
    save_config_file(path, sample());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.endsWith("encryption_keys = '{}';"));
    const ConfigReadResult r = read_config_file(path);
    QVERIFY2(r.ok, qPrintable(r.message()));
    // Nine entries: the six variables of sample(), two address lists and the keys.
    QCOMPARE(r.entries.size(), 9);
    // The outer parentheses keep the preprocessor from splitting the braced initializer at its
    // comma into further macro arguments.
    QCOMPARE(r.entries.at(1), (ConfigEntry{QStringLiteral("mant_src_addr"), qint64(1000)}));
}

// The file holds keys: only its owner may read it, also after replacing a file
// that others could read.
void TstConfigFile::save_replaces_owner_only()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.cfg"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Gives the old file mode 0644. A save that wrote into it or copied its permissions would
    // leave the keys readable by others.
    QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                               | QFileDevice::ReadOther));
    save_config_file(path, sample());
    // On Unix, Qt also reports the rights of the current user as ReadUser and WriteUser. They are
    // masked out so that the owner, group and other bits alone are compared.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The folder must hold the target and nothing else, so a helper file used during the save may
    // not remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("device.cfg")});
#else
    QSKIP("permission bits are a Unix matter");
#endif
}

void TstConfigFile::failed_save_keeps_old_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.cfg"));
    save_config_file(path, sample());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // A name the encoding cannot hold fails the save before the file is touched.
    ConfigFileContent bad = sample();
    // U+D800 is half a surrogate pair. Inside a text value such a character is written as an
    // escape, but here it stands in the name, and encoding the name has to fail.
    bad.variables.append({QStringLiteral("x") + QChar(0xd800), qint64(1)});
    QVERIFY_THROWS_EXCEPTION(ConfigFileError, save_config_file(path, bad));
    // Opening again by path reads whatever stands there now, also if the save had put a new file
    // in its place.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();

    // A folder that does not exist: an error, and nothing left behind.
    try {
        save_config_file(dir.filePath(QStringLiteral("missing/device.cfg")), sample());
        QFAIL("no error");
    } catch (const ConfigFileError &e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("Unable to write ")), qPrintable(e.text()));
    }
    // AllEntries lists folders as well, so a "missing" folder created by the save would be noticed
    // along with stray files.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("device.cfg")});
}

void TstConfigFile::missing_file()
{
    QTemporaryDir dir;
    const ConfigReadResult r = read_config_file(dir.filePath(QStringLiteral("gone.cfg")));
    QVERIFY(!r.ok);
    // Line numbers start at 1; 0 marks a failure before any line was read, and the message carries
    // it too.
    QCOMPARE(r.error_line, 0);
    QVERIFY(r.message().startsWith(QStringLiteral("Invalid data found in config file on line 0: Unable to open ")));
    QVERIFY(r.entries.isEmpty());
}

// No application object is created: these tests use neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TstConfigFile)
#include "tst_config_file.moc"
