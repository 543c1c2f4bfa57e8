// The device's replies the Transmit and GPS pages show: the status report, the
// GPS receiver state and the clock values, whole, short and malformed.
#include <QtTest>

#include "tools/clock_texts.h"
#include "tools/gps_status.h"
#include "tools/status_report.h"

// Feeds device replies written as hex to the status, GPS and clock parsers and compares the texts
// they return with fixed strings. QtTest pairs each slot with the slot of the same name ending in
// _data, which fills a table, and runs the test once per row. The test slot fetches the row by
// column name, turns the hex into bytes and makes one parser call. Nothing is shared between rows,
// so they can be reordered or extended freely.
class TstToolReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void status_report_data();
    void status_report();
    void cn0_data();
    void cn0();
    void fix_types();
    void clock_values_data();
    void clock_values();
    void local_time();
};

void TstToolReplies::status_report_data()
{
    // fromHex skips characters that are not hex digits, so the blanks in the rows only group the
    // bytes for the reader.
    QTest::addColumn<QByteArray>("hex");
    // gps, battery, temperature, received, sent, errors, then the console line
    QTest::addColumn<QStringList>("texts");
    const QString index_error = "Index error while parsing status message!";
    // Traced: 04 announces the time 1234, 05 is the report type, 0a the length (ten bytes follow)
    // and 3f flags all six fields. Then 00 is the clock, 7d = 125 gives 12.5 v, fff1 = -15 gives
    // -1.5 deg C, 0102 = 258 received, 000a = 10 sent, and 05 the errors.
    QTest::newRow("whole report") << QByteArray("04123405 0a3f 00 7d fff1 0102 000a 05")
                                  << QStringList{"Synchronized (0)", "12.5 v", "-1.5 deg C", "258", "10",
                                                 "Decoder, GPS (0x05)", ""};
    QTest::newRow("no time") << QByteArray("00050201 00")
                             << QStringList{"Synchronized (0)", "", "", "", "", "", ""};
    // Flags 21 select the clock (01) and the errors (20), so the two bytes after them are 01 and
    // 81. The length byte says 5 although three bytes follow, and no diagnostic is expected for
    // that.
    QTest::newRow("unknown clock, overrun")
        << QByteArray("0005 05 21 01 81") << QStringList{"Unknown (1)", "", "", "", "", "Decoder, Overrun (0x81)", ""};
    QTest::newRow("ntp, no errors") << QByteArray("0005 05 21 04 00")
                                    << QStringList{"NTP (4)", "", "", "", "", "OK (0x00)", ""};
    // Flags 40 and 80 belong to no field: they consume no bytes and raise no error.
    QTest::newRow("high flags read nothing") << QByteArray("0005 02 c0")
                                             << QStringList{"", "", "", "", "", "", ""};
    QTest::newRow("bytes after the fields") << QByteArray("0005 03 02 64 ffff")
                                            << QStringList{"", "10.0 v", "", "", "", "", ""};
    // Flags 07 promise a two-byte temperature but one byte is left. Fields read before the cut
    // keep their texts, and the console line reports the rest.
    QTest::newRow("ends inside the temperature") << QByteArray("0005 05 07 02 7d ff")
                                                 << QStringList{"Drifted (2)", "12.5 v", "", "", "", "", index_error};
    QTest::newRow("ends before a flagged field") << QByteArray("0005 05 30 0001")
                                                 << QStringList{"", "", "", "", "1", "", index_error};
    QTest::newRow("ends before the flags") << QByteArray("0005 05")
                                           << QStringList{"", "", "", "", "", "", index_error};
    QTest::newRow("ends inside the time") << QByteArray("0412")
                                          << QStringList{"", "", "", "", "", "", index_error};
    QTest::newRow("empty") << QByteArray("") << QStringList{"", "", "", "", "", "", index_error};
    // Flags 3f and two field bytes are present, yet every field stays empty: an unknown type is
    // reported before any field is read.
    QTest::newRow("type 4") << QByteArray("0004 05 3f 00 7d")
                            << QStringList{"", "", "", "", "", "", "Unknown status message type: 4"};
}

void TstToolReplies::status_report()
{
    QFETCH(QByteArray, hex);
    QFETCH(QStringList, texts);
    const StatusReportTexts r = parse_status_report(QByteArray::fromHex(hex));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE((QStringList{r.gps, r.battery, r.temperature, r.msg_rx, r.msg_tx, r.errors, r.diagnostic}), texts);
}

void TstToolReplies::cn0_data()
{
    QTest::addColumn<QByteArray>("hex");
    // status, fix type, satellites; "-" where the reply leaves the field alone
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QList<int>>("levels");
    // Parentheses matter here: they make twelve zeros, where braces would make the two-element
    // list 12, 0.
    const QList<int> off(12, 0);
    QTest::newRow("on, twelve levels") << QByteArray("010407 2d1e000000000000000000 0c")
                                       << QStringList{"On", "3D (4+ SV)", "7"}
                                       << QList<int>{45, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
    // Off clears the texts to empty and zeroes all twelve levels, which differs from "-", where
    // the field is not set at all. Levels that follow an off status, as in the next row, are
    // ignored.
    QTest::newRow("off") << QByteArray("00") << QStringList{"Off", "", ""} << off;
    QTest::newRow("off with levels") << QByteArray("00040733") << QStringList{"Off", "", ""} << off;
    QTest::newRow("dead reckoning") << QByteArray("010700") << QStringList{"On", "DR", "0"} << QList<int>{};
    // An unknown fix type ends the reading: neither the satellite count 09 nor the level 2d after
    // it is taken.
    QTest::newRow("fix type 8") << QByteArray("010809 2d") << QStringList{"On", "-", "-"} << QList<int>{};
    QTest::newRow("fix type 255") << QByteArray("01ff09") << QStringList{"On", "-", "-"} << QList<int>{};
    QTest::newRow("power only") << QByteArray("01") << QStringList{"On", "-", "-"} << QList<int>{};
    QTest::newRow("no satellites") << QByteArray("0100") << QStringList{"On", "No Fix", "-"} << QList<int>{};
    QTest::newRow("two levels") << QByteArray("0103 03 1e 40") << QStringList{"On", "2D (3 SV)", "3"}
                                << QList<int>{30, 64};
    // Twelve levels are the limit, so 0d and 0e are dropped.
    QTest::newRow("extra bytes") << QByteArray("010101 0102030405060708090a0b0c 0d0e")
                                 << QStringList{"On", "1 SV", "1"}
                                 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QTest::newRow("empty") << QByteArray("") << QStringList{"-", "-", "-"} << QList<int>{};
}

void TstToolReplies::cn0()
{
    QFETCH(QByteArray, hex);
    QFETCH(QStringList, fields);
    QFETCH(QList<int>, levels);
    const Cn0Display d = parse_cn0(QByteArray::fromHex(hex));
    // Maps an unset optional to "-", so that a field left alone can be told from one set to an
    // empty text.
    const auto shown = [](const std::optional<QString> &t) { return t ? *t : QStringLiteral("-"); };
    QCOMPARE((QStringList{shown(d.gps_status), shown(d.fix_type), shown(d.n_sv)}), fields);
    QCOMPARE(d.levels, levels);
}

void TstToolReplies::fix_types()
{
    QStringList texts;
    // Runs one past the last named code, 7, so that code 8 proves the empty result.
    for (int code = 0; code < 9; ++code)
        texts << fix_type_to_string(code).value_or("-");
    QCOMPARE(texts, (QStringList{"No Fix", "1 SV", "2 SV", "2D (3 SV)", "3D (4+ SV)", "Lst Sq 2D", "Lst Sq 3D", "DR",
                                 "-"}));
    // Levels below ten are padded to two digits.
    QCOMPARE(cn0_label_text(7), QString("07"));
    QCOMPARE(cn0_label_text(45), QString("45"));
}

void TstToolReplies::clock_values_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("text"); // "-": the value shows nothing
    // The six bytes are a big-endian count of milliseconds since 1970: 018bcfe5687b is
    // 1700000000123.
    QTest::newRow("time") << "time" << QByteArray("018bcfe5687b") << "2023-11-14 22:13:20.123";
    QTest::newRow("time, extra bytes") << "time" << QByteArray("00000000000aff") << "1970-01-01 00:00:00.010";
    // Fewer than six bytes give no time at all, not a partly read one.
    QTest::newRow("time, five bytes") << "time" << QByteArray("0000000003") << "-";
    QTest::newRow("time, empty") << "time" << QByteArray("") << "-";
    // The largest 48-bit count, 281474976710655 ms, falls in a year of five digits, which must not
    // be cut or rejected.
    QTest::newRow("time, largest") << "time" << QByteArray("ffffffffffff") << "10889-08-02 05:31:50.655";
    QTest::newRow("clock synchronized") << "clock" << QByteArray("00") << "Synchronized (0)";
    QTest::newRow("clock 1") << "clock" << QByteArray("01") << "Unknown (1)";
    QTest::newRow("clock drifted") << "clock" << QByteArray("02") << "Drifted (2)";
    // Only the first byte counts; the trailing 99 is ignored.
    QTest::newRow("clock never locked") << "clock" << QByteArray("0399") << "Never Locked (3)";
    QTest::newRow("clock ntp") << "clock" << QByteArray("04") << "NTP (4)";
    QTest::newRow("clock 200") << "clock" << QByteArray("c8") << "Unknown (200)";
    QTest::newRow("clock empty") << "clock" << QByteArray("") << "-";
    // Zero leap seconds reads as "Unknown", while an empty reply shows nothing.
    QTest::newRow("leap unknown") << "leap" << QByteArray("00") << "Unknown";
    QTest::newRow("leap 18") << "leap" << QByteArray("12") << "18";
    QTest::newRow("leap empty") << "leap" << QByteArray("") << "-";
}

void TstToolReplies::clock_values()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, hex);
    QFETCH(QString, text);
    const QByteArray msg = QByteArray::fromHex(hex);
    // Stays empty when the parser returns nothing, and the comparison below turns that into "-".
    std::optional<QString> shown;
    if (kind == "time") {
        const std::optional<DeviceTimeTexts> t = device_time_texts(msg);
        if (t)
            shown = t->utc;
    } else if (kind == "clock") {
        shown = clock_status_reply_text(msg);
    } else {
        // Any kind other than "time" and "clock" lands here, so a misspelt kind in a row would be
        // tested as leap seconds.
        shown = leap_seconds_text(msg);
    }
    QCOMPARE(shown.value_or("-"), text);
}

// The local time is the PC's zone's: ctest runs this in UTC and in a zone 5:30
// east of it, and names the expected text.
void TstToolReplies::local_time()
{
    const std::optional<DeviceTimeTexts> t = device_time_texts(QByteArray::fromHex("018bcfe5687b"));
    // A failed QVERIFY leaves the function, so the optional is never dereferenced empty below.
    QVERIFY(t);
    // Without the variable the UTC text is expected, so a run by hand in another zone fails. At
    // 5:30 east the text would be 2023-11-15 03:43:20.123.
    QCOMPARE(t->local, qEnvironmentVariable("EXPECTED_LOCAL_TIME", "2023-11-14 22:13:20.123"));
}

// No application object is created; the parsers under test work on bytes alone.
QTEST_APPLESS_MAIN(TstToolReplies)
#include "tst_tool_replies.moc"
