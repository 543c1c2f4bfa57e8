// The test PDU: bytes and preview texts, the value limits per format and length,
// the APDU id sequence and which destination texts address a send.
#include <QtTest>

#include "tools/test_pdu.h"

// A slot ending in _data builds the rows, and the slot of the same name runs once for each of
// them; apdu_ids() has no rows and runs once.
class TstTestPdu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pdu_data();
    void pdu();
    void limits_data();
    void limits();
    void apdu_ids();
    void destination_data();
    void destination();
};

void TstTestPdu::pdu_data()
{
    QTest::addColumn<int>("apdu_id");
    QTest::addColumn<bool>("test_flag");
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<bool>("set_message");
    QTest::addColumn<int>("sensor_id");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("length");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QStringList>("preview"); // control, time, type, length, sensor, FL, value

    // 1700000000 % 86400 is 80000, so this is 1699920000. The rows add seconds to it and so choose
    // the PDU's time field directly.
    const qint64 day = 1700000000 - 1700000000 % 86400; // a UTC midnight
    // The control byte is the id times 16, plus 4, plus 8 with the test flag: 0C here. 4660 is
    // 0x1234. The length 04 counts the sensor, FL and two value bytes. FL holds the format in its
    // high digit (1 unsigned, 2 signed, 3 float) and the value's size in its low one.
    QTest::newRow("gsr u16") << 0 << true << day + 4660 << false << 5 << "Unsigned Integer" << "2 Bytes" << 258.0
                             << QByteArray("0c1234010405120102")
                             << QStringList{"0C", "12:34", "01", "04", "05", "12", "01:02"};
    // A set message has type FA instead of 01. Id 3 without the test flag gives 34, and 43199 is
    // 0xA8BF, the last second before the time field starts again.
    QTest::newRow("set s24 before noon") << 3 << false << day + 43199 << true << 17 << "Signed Integer" << "3 Bytes"
                                         << -2.0 << QByteArray("34a8bffa051123fffffe")
                                         << QStringList{"34", "A8:BF", "FA", "05", "11", "23", "FF:FF:FE"};
    // The time counts within half a day: 43200 seconds after midnight is 00:00 again.
    QTest::newRow("float at noon") << 6 << true << day + 43200 << false << 255 << "Single Precision Float"
                                   << "4 Bytes" << 1.5 << QByteArray("6c00000106ff343fc00000")
                                   << QStringList{"6C", "00:00", "01", "06", "FF", "34", "3F:C0:00:00"};
    // One byte is asked for, but a float takes four: FL stays 34 and the report length 06.
    QTest::newRow("float ignores the length box") << 0 << true << day << false << 1 << "Single Precision Float"
                                                  << "1 Byte" << -2.0 << QByteArray("0c0000010601 34c0000000")
                                                  << QStringList{"0C", "00:00", "01", "06", "01", "34", "C0:00:00:00"};
    QTest::newRow("s24 minus one") << 0 << true << day << false << 0 << "Signed Integer" << "3 Bytes" << -1.0
                                   << QByteArray("0c0000010500 23ffffff")
                                   << QStringList{"0C", "00:00", "01", "05", "00", "23", "FF:FF:FF"};
    QTest::newRow("u32 max") << 1 << true << day << false << 0 << "Unsigned Integer" << "4 Bytes" << 4294967295.0
                             << QByteArray("1c0000010600 14ffffffff")
                             << QStringList{"1C", "00:00", "01", "06", "00", "14", "FF:FF:FF:FF"};
    // The lowest value of four signed bytes, in two's complement 80 00 00 00.
    QTest::newRow("s32 min") << 0 << false << day << false << 0 << "Signed Integer" << "4 Bytes" << -2147483648.0
                             << QByteArray("040000010600 2480000000")
                             << QStringList{"04", "00:00", "01", "06", "00", "24", "80:00:00:00"};
    // 7.9 is cut to 7, not rounded to 8.
    QTest::newRow("u8 truncated") << 0 << false << day << false << 9 << "Unsigned Integer" << "1 Byte" << 7.9
                                  << QByteArray("040000010309 1107")
                                  << QStringList{"04", "00:00", "01", "03", "09", "11", "07"};
}

void TstTestPdu::pdu()
{
    QFETCH(int, apdu_id);
    QFETCH(bool, test_flag);
    QFETCH(qint64, secs);
    QFETCH(bool, set_message);
    QFETCH(int, sensor_id);
    QFETCH(QString, format);
    QFETCH(QString, length);
    QFETCH(double, value);
    QFETCH(QByteArray, hex);
    QFETCH(QStringList, preview);
    TestPduInput in;
    in.apdu_id = apdu_id;
    in.test_flag = test_flag;
    in.epoch_secs = secs;
    in.set_message = set_message;
    in.sensor_id = sensor_id;
    // Format and length come as the texts of the rows, so their conversion is tested along with
    // the PDU.
    in.format = value_format_from_text(format);
    in.length = value_length_from_text(length);
    in.value = value;
    const TestPdu pdu = build_test_pdu(in);
    // Decoding the expected text and encoding it again drops the blanks that some rows hold.
    QCOMPARE(pdu.bytes.toHex(), QByteArray::fromHex(hex).toHex());
    // The outer parentheses keep the macro from splitting its arguments at the commas of the list.
    QCOMPARE((QStringList{pdu.control, pdu.timestamp, pdu.report_type, pdu.report_length, pdu.sensor_id, pdu.fl,
                          pdu.value}),
             preview);
}

void TstTestPdu::limits_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("decimals");
    // Entry l - 1 belongs to a length of l bytes. A double holds these whole numbers exactly, the
    // four-byte ones too.
    const double u[] = {255, 65535, 16777215, 4294967295.0};
    const double s[] = {128, 32768, 8388608, 2147483648.0};
    for (int l = 1; l <= 4; ++l) {
        QTest::addRow("unsigned %d", l) << "Unsigned Integer" << l << 0.0 << u[l - 1] << 0;
        // Two's complement has one more value below zero than above: two signed bytes go from
        // -32768 to 32767.
        QTest::addRow("signed %d", l) << "Signed Integer" << l << -s[l - 1] << s[l - 1] - 1 << 0;
    }
    // The float limits are a chosen range, far inside the type's own of about 3.4e38, and floats
    // are the only format here with decimals.
    QTest::newRow("float") << "Single Precision Float" << 4 << -1e20 << 1e20 << 3;
}

void TstTestPdu::limits()
{
    QFETCH(QString, format);
    QFETCH(int, length);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, decimals);
    const ValueLimits l = value_limits(value_format_from_text(format), length);
    QCOMPARE(l.minimum, minimum);
    QCOMPARE(l.maximum, maximum);
    QCOMPARE(l.decimals, decimals);
}

void TstTestPdu::apdu_ids()
{
    // Eight steps from 0 give nine entries. 6 is followed by 0, so an id of 7 does not come up.
    QList<int> ids{0};
    for (int k = 0; k < 8; ++k)
        ids << next_apdu_id(ids.last());
    QCOMPARE(ids, (QList<int>{0, 1, 2, 3, 4, 5, 6, 0, 1}));
}

void TstTestPdu::destination_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // 0: the send is not addressed
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-5" << 0;
    // 65535 is the first number refused at the top; 65534, in the last row, is the highest one
    // taken.
    QTest::newRow("one over") << "65535" << 0;
    QTest::newRow("far over") << "70000" << 0;
    QTest::newRow("huge") << "99999999999999999999999" << 0;
    QTest::newRow("decimal point") << "12.0" << 0;
    QTest::newRow("blank inside") << "1 2" << 0;
    QTest::newRow("one") << "1" << 1;
    // Blanks are dropped at the ends only; one between digits, as in the row above, makes the text
    // no address.
    QTest::newRow("blanks around") << "  12 " << 12;
    QTest::newRow("plus sign") << "+300" << 300;
    QTest::newRow("highest") << "65534" << 65534;
}

void TstTestPdu::destination()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    // Text that gives no address yields an empty result, which value_or() turns into the 0 of the
    // rows.
    QCOMPARE(parse_destination(text).value_or(0), address);
}

// No application object is made: nothing tested here needs an event loop or widgets.
QTEST_APPLESS_MAIN(TstTestPdu)
#include "tst_test_pdu.moc"
