// The device tools' texts without a window: device-information replies, the
// provisioning status table, the provisioning code as typed, the about text.
#include <QtTest>

#include "link/tlv.h"
#include "tools/about.h"
#include "tools/device_info.h"
#include "tools/provisioning.h"

// Checks the functions that turn device values and typed input into the texts of the device tools,
// without opening a window. Most slots are table-driven: the slot ending in _data fills the rows
// and its partner runs once for each. The slots carry the names of the global functions they test,
// so the calls need a leading :: to reach the function instead of the member. Every row stands
// alone and no state is kept between them.
class TstToolTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void device_info_text_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // Held as int because the type column is declared int, and QtTest insists that the value
        // streamed into a row has the column's type.
        const int ip = API2_CURRENT_IP, mac = API2_MAC_ADDRESS, st = API2_OVERVANE_STATUS;
        QTest::newRow("ip") << ip << QByteArray("192.168.1.20") << "192.168.1.20";
        QTest::newRow("ip empty") << ip << QByteArray() << "Unavailable";
        // A byte that is not valid UTF-8 becomes the replacement character U+FFFD; the rest of the
        // text survives.
        QTest::newRow("ip not utf-8") << ip << QByteArray("10.0.0.\xff") << QString("10.0.0.") + QChar(0xFFFD);
        // The hex spells ASCII characters (30 is '0', 3a is ':'), so the address arrives as
        // readable text and not as six raw bytes.
        QTest::newRow("mac") << mac << QByteArray::fromHex("30303a31313a32323a33333a34343a3535") << "00:11:22:33:44:55";
        QTest::newRow("mac byte above 127") << mac << QByteArray("00:\x80\xff") << QString("00:") + QChar(0xFFFD) + QChar(0xFFFD);
        QTest::newRow("mac empty") << mac << QByteArray() << "Unavailable";
        // Built by count because a "\0" literal would give an empty array, which is the
        // "Unavailable" case.
        QTest::newRow("status 0") << st << QByteArray(1, '\0') << "Configured / Disconnected";
        QTest::newRow("status 1") << st << QByteArray("\x01") << "Connected";
        // The byte has to be read as unsigned: fe is 254, where a signed char would give -2 and
        // miss the pending state.
        QTest::newRow("status 254") << st << QByteArray("\xfe") << "Pending...";
        QTest::newRow("status 255") << st << QByteArray("\xff") << "Disabled";
        QTest::newRow("status 2") << st << QByteArray("\x02") << "Unknown";
        QTest::newRow("status first byte only") << st << QByteArray("\x01\xff") << "Connected";
        QTest::newRow("status empty") << st << QByteArray() << "Unavailable";
    }
    void device_info_text()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QCOMPARE(::device_info_text(type, value), text);
    }

    void ov_status_row_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QList<int>>("rgb");
        QTest::addColumn<bool>("provision");
        QTest::addColumn<bool>("unprovision");
        QTest::newRow("0") << 0 << "Configured / Disconnected" << "fa5s.exclamation" << QList<int>{192, 0, 48} << false << true;
        QTest::newRow("1") << 1 << "Connected" << "fa5s.cloud-upload-alt" << QList<int>{0, 192, 48} << false << true;
        QTest::newRow("254") << 254 << "Pending... (please wait)" << "fa5s.question" << QList<int>{48, 48, 48} << false << true;
        // The one state here that offers provisioning; the other known states offer only
        // unprovisioning.
        QTest::newRow("255") << 255 << "Disabled" << "fa5s.times" << QList<int>{48, 48, 48} << true << false;
        // An unknown status offers neither action.
        QTest::newRow("2") << 2 << "Unknown" << "fa5s.question" << QList<int>{48, 48, 48} << false << false;
    }
    void ov_status_row()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, glyph);
        QFETCH(QList<int>, rgb);
        QFETCH(bool, provision);
        QFETCH(bool, unprovision);
        const OvStatusRow row = ::ov_status_row(status);
        QCOMPARE(row.text, text);
        QCOMPARE(row.glyph, glyph);
        QCOMPARE((QList<int>{row.red, row.green, row.blue}), rgb);
        QCOMPARE(row.provision, provision);
        QCOMPARE(row.unprovision, unprovision);
    }

    void format_input_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("whole");
        QTest::newRow("a") << "a" << "A" << false;
        // The dash appears as soon as a group is full: after the third character, and again after
        // the fifth.
        QTest::newRow("ab1") << "ab1" << "AB1-" << false;
        QTest::newRow("ab12") << "ab12" << "AB1-2" << false;
        QTest::newRow("ab12c") << "ab12c" << "AB1-2C-" << false;
        QTest::newRow("abc12xyz") << "abc12xyz" << "ABC-12-XYZ" << true;
        QTest::newRow("dashes typed") << "abc-12-xyz" << "ABC-12-XYZ" << true;
        // Eight characters make a whole code; a ninth is cut off.
        QTest::newRow("ninth dropped") << "abc12xyz9" << "ABC-12-XYZ" << true;
        // Deleting just the dash brings it back, since three characters still fill the group. In
        // the next row the digit is gone, so the dash goes too.
        QTest::newRow("dash deleted") << "AB1" << "AB1-" << false;
        QTest::newRow("digit deleted") << "AB-" << "AB" << false;
        QTest::newRow("blanks") << "abc 12 xyz " << "ABC-12-XYZ" << true;
        // Upper-casing turns the sharp s into SS, so three typed characters become four. The
        // grouping therefore has to follow the upper-casing: ASS1 becomes ASS-1.
        QTest::newRow("sharp s") << QString::fromUtf8("a\u00df1") << "ASS-1" << false;
        QTest::newRow("other letters") << QString::fromUtf8("\u00e9") << "" << false;
        QTest::newRow("empty") << "" << "" << false;
    }
    void format_input()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, whole);
        QCOMPARE(::format_input(typed), shown);
        // The check is given the formatted text, not the typed one.
        QCOMPARE(is_provisioning_code(shown), whole);
    }

    void provisioning_value()
    {
        // The dashes stay in the bytes.
        QCOMPARE(::provisioning_value("ABC-12-XYZ"), QByteArray("ABC-12-XYZ"));
    }

    void about_text_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("version") << "1.5.9-installer0";
        QTest::newRow("unknown") << "unknown";
    }
    void about_text()
    {
        QFETCH(QString, version);
        const QStringList paragraphs = ::about_text("Varnolt", version).split("\n\n");
        // Must come before the indexing: a failed QCOMPARE returns, so a text with fewer
        // paragraphs is not read past its end.
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[0], QString("Varnolt - Control and Configuration Software for Kelvane Studio's ALERT2 Devices"));
        QCOMPARE(paragraphs[1], "Version " + version);
        QVERIFY(paragraphs[2].contains("Kelvane Studio"));
    }
};

// Creates a core application without a GUI. That is enough because a status row holds its glyph as
// a name and its colour as three numbers.
QTEST_GUILESS_MAIN(TstToolTexts)
#include "tst_tool_texts.moc"
