// What the detail view shows for a message: reception values, MANT fields or
// the AirLink error, encryption state, noise bar and sensor rows.
#include <QtTest>

#include "fixtures.h"
#include "monitor/message_detail.h"

using namespace fx;

// Lets a Message travel in a QVariant, which Qt Test uses to hold the cells of a data table.
Q_DECLARE_METATYPE(Message)
using FieldMap = QMap<QString, QString>;

namespace {

MantDetail base_mant()
{
    MantDetail m;
    m.timestamp = 1700000000.25;
    m.src_addr = 1000;
    m.payload_length = 2;
    m.payload = hex("0A FF");
    // A message without an FEC mode shows as Local, which would hide the other encryption states;
    // so the base has one.
    m.fec_mode = 1;
    m.hop_limit = 3;
    m.decoding_ind = 1000;
    m.agency_id = QByteArray("DEMO");
    return m;
}

AirLinkData base_airlink()
{
    AirLinkData a;
    a.timestamp = 1700000000.25;
    a.error_id = 3;
    a.airlink_size = 40;
    // The payload field shows header and payload joined, here 00:28:40:00.
    a.header = hex("00 28");
    a.payload = hex("40 00");
    return a;
}

// Field name -> text, for the fields a case looks at.
QMap<QString, QString> fields(const DetailTexts &d)
{
    // The text <kept> marks an optional that is unset, to tell it from an empty text. For look, 13
    // characters are cut from the style sheet at offset 33, the length of a colour such as 255,
    // 212, 212. A change to the style sheet's wording or to shorter colour numbers shifts that cut
    // and needs new offsets here.
    QMap<QString, QString> f{
        {"time", d.le_msg_time},          {"src", d.le_msg_src_addr},        {"dest", d.le_msg_dest_addr},
        {"plen", d.le_msg_payload_len},   {"payload", d.le_msg_payload},     {"hops", d.le_msg_hop_limit},
        {"tsr", d.le_msg_tsr},            {"apsr", d.le_msg_apsr},           {"path", d.le_msg_path},
        {"fec", d.le_fec_mode},           {"size", d.le_airlink_size},       {"symbols", d.le_symbol_errors},
        {"apdu", d.le_msg_apdu_id},       {"test", d.le_msg_test_flag},      {"port", d.le_msg_type_port},
        {"enc", d.te_msg_encryption},     {"ind", d.le_decoding_ind},        {"agency", d.le_decoding_agency},
        {"noise", QString::number(d.noise_bar) + "/" + d.noise_label},
        {"mant", d.mant_fields_visible ? "shown" : "hidden"},
        {"al_error", d.le_al_error.value_or("<kept>")},
        {"look", d.encryption_appearance ? d.encryption_appearance->style_sheet.mid(33, 13) + "/" +
                                               QString::number(d.encryption_appearance->height)
                                         : "<kept>"},
    };
    // Cells are joined by | and rows by line breaks, so one string comparison covers the number,
    // order and content of the sensor rows.
    QStringList rows;
    for (const SensorCells &c : d.sensor_rows)
        rows << QStringList{c.type, c.time, c.sensor_id, c.description, c.value}.join('|');
    f["rows"] = rows.join('\n');
    return f;
}

} // namespace

// The tests work on the plain struct that detail_texts() returns, so no widget is needed. Most
// cases build a Message by hand; received_envelope() takes the whole way from envelope bytes
// through the monitor, to show that the decoder fills the same fields.
class TstMessageDetail : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
    void received_envelope();
    void widget_lists();
    void utf8_data();
    void utf8();
};

void TstMessageDetail::texts_data()
{
    QTest::addColumn<Message>("msg");
    // FieldMap also serves QFETCH in texts(): written out, the comma in the template arguments
    // would split the macro's argument.
    QTest::addColumn<FieldMap>("expected");

    // Each case starts from a fresh base and changes just the fields it is about.
    const auto mant = [](auto change) {
        MantDetail m = base_mant();
        change(m);
        return Message(m);
    };
    const auto airlink = [](auto change) {
        AirLinkData a = base_airlink();
        change(a);
        return Message(a);
    };
    using M = MantDetail;
    using A = AirLinkData;

    // The bar shows 100 minus the level, so 30 gives 70. The label keeps the level itself.
    QTest::newRow("noise 30") << mant([](M &m) { m.noise_level = 30; }) << QMap<QString, QString>{{"noise", "70/30"}};
    // 100 - 120 would be negative; the bar stops at 0.
    QTest::newRow("noise 120") << mant([](M &m) { m.noise_level = 120; }) << QMap<QString, QString>{{"noise", "0/120"}};
    QTest::newRow("noise 0") << mant([](M &m) { m.noise_level = 0; }) << QMap<QString, QString>{{"noise", "100/0"}};
    // A missing level fills the bar just as level 0 does, and the label alone tells them apart.
    QTest::newRow("no noise") << mant([](M &) {}) << QMap<QString, QString>{{"noise", "100/-"}};
    QTest::newRow("symbols and path")
        << mant([](M &m) {
               m.symbol_errors = {0, 3, 1};
               m.path = {1000, 2000};
               m.path_len = 2;
           })
        << QMap<QString, QString>{{"symbols", "0, 3, 1"}, {"path", "1000 -> 2000"}};
    QTest::newRow("header fields")
        << mant([](M &m) {
               m.dest_addr = 1;
               m.tsr = 1;
               m.apsr = 1;
           })
        << QMap<QString, QString>{{"src", "1000"}, {"dest", "1"}, {"plen", "2"}, {"payload", "0A:FF"}, {"hops", "3"},
                                  {"tsr", "1"}, {"apsr", "1"}, {"port", "0: App Layer SRP"}, {"mant", "shown"},
                                  {"time", "2023-11-14 22:13:20.250"}, {"fec", "1"}, {"size", ""}, {"ind", "1000"},
                                  {"agency", "DEMO"}, {"al_error", "<kept>"}};
    // Clock quality 0 adds the suffix; for the value 1 in the next case the time stands alone.
    QTest::newRow("time with clock quality") << mant([](M &m) { m.time_q = 0; })
                                             << QMap<QString, QString>{{"time", "2023-11-14 22:13:20.250 (GPS)"}};
    QTest::newRow("unknown clock quality") << mant([](M &m) { m.time_q = 1; })
                                           << QMap<QString, QString>{{"time", "2023-11-14 22:13:20.250"}};
    QTest::newRow("no destination") << mant([](M &) {}) << QMap<QString, QString>{{"dest", ""}};
    // A failed decryption comes before the encrypted flag, which is set here too. The box changes
    // its colour and grows from 20 to 60 to hold the description.
    QTest::newRow("decrypt failed")
        << mant([](M &m) {
               m.error_id = 1;
               m.error_desc = QByteArray("key not found");
               m.encrypted = 1;
           })
        << QMap<QString, QString>{{"enc", "Decrypt Failed: key not found"}, {"look", "255, 212, 212/60"}};
    QTest::newRow("decrypt failed, no description")
        << mant([](M &m) { m.error_id = 1; }) << QMap<QString, QString>{{"enc", "Decrypt Failed: "}};
    // Being local is read from the missing FEC mode, and it is tested before authentic.
    QTest::newRow("local wins over authentic")
        << mant([](M &m) {
               m.fec_mode.reset();
               m.authentic = 1;
           })
        << QMap<QString, QString>{{"enc", "Local"}, {"fec", "local"}, {"look", "255, 255, 255/20"}};
    QTest::newRow("authentic") << mant([](M &m) { m.authentic = 1; }) << QMap<QString, QString>{{"enc", "Authentic"}};
    // A present 0 shows the same text as a missing value.
    QTest::newRow("authentic 0") << mant([](M &m) { m.authentic = 0; }) << QMap<QString, QString>{{"enc", "No"}};
    QTest::newRow("no authentic") << mant([](M &) {}) << QMap<QString, QString>{{"enc", "No"}};
    // Not all error ids count as a failed decryption: 1 does, while 2 leaves the message shown as
    // encrypted. Encrypted also comes before authentic.
    QTest::newRow("encrypted") << mant([](M &m) {
        m.encrypted = 1;
        m.authentic = 1;
        m.error_id = 2;
    }) << QMap<QString, QString>{{"enc", "Encrypted"}};
    QTest::newRow("port 8") << mant([](M &m) {
        m.port = 8;
        m.apdu_id = QString();
        m.apdu_test_flag = QString();
    }) << QMap<QString, QString>{{"port", "8: Config & Control"}, {"apdu", ""}, {"test", ""}, {"rows", ""}};
    QTest::newRow("port 5") << mant([](M &m) { m.port = 5; }) << QMap<QString, QString>{{"port", "5: Unknown"}};
    QTest::newRow("application fields") << mant([](M &m) {
        m.apdu_id = "5";
        m.apdu_test_flag = "1";
    }) << QMap<QString, QString>{{"apdu", "5"}, {"test", "1"}};
    // Times are cut to whole seconds, not rounded: 1699999200.7 shows as 22:00:00. A unit that is
    // present but empty still adds its separating space, as in the Status row, while a missing
    // unit adds nothing.
    QTest::newRow("sensor rows") << mant([](M &m) {
        m.sensor_data = {{"MSR4", 1699999200.7, "1", "Air Temperature", "1.25", "in"},
                         {"GSR", 1699999140, "7", "Stage", "1.25", std::nullopt},
                         {"Status", 1700000000.25, "203", std::nullopt, "1.25", ""},
                         {"GET", 1700000000.25, "", "All Sensors", "", std::nullopt}};
    }) << QMap<QString, QString>{{"rows", "MSR4|2023-11-14 22:00:00|1|Air Temperature|1.25 in\n"
                                          "GSR|2023-11-14 21:59:00|7|Stage|1.25\n"
                                          "Status|2023-11-14 22:13:20|203||1.25 \n"
                                          "GET|2023-11-14 22:13:20||All Sensors|"}};
    // An invalid byte in the agency becomes U+FFFD. The AirLink description below goes another way
    // and drops such bytes.
    QTest::newRow("invalid UTF-8 agency") << mant([](M &m) { m.agency_id = hex("41 FF 42"); })
                                          << QMap<QString, QString>{{"agency", QString("A") + QChar(0xFFFD) + "B"}};
    QTest::newRow("no agency, no IND") << mant([](M &m) {
        m.agency_id.reset();
        m.decoding_ind.reset();
    }) << QMap<QString, QString>{{"agency", ""}, {"ind", ""}};

    // An AirLink error has no PDU: the MANT fields are hidden, source and encryption are blank,
    // and the look of the encryption box is left as it was. The FEC field still says local because
    // the base sets no mode.
    QTest::newRow("AirLink error 3")
        << airlink([](A &) {})
        << QMap<QString, QString>{{"al_error", "3: Uncorrectable symbol errors in contained MANT payload; one or more MANT PDUs were not decoded"},
                                  {"payload", "00:28:40:00"}, {"port", "AirLink (with errors)"}, {"mant", "hidden"},
                                  {"rows", ""}, {"size", "40"}, {"fec", "local"}, {"look", "<kept>"}, {"enc", ""},
                                  {"src", ""}, {"time", "2023-11-14 22:13:20.250"}};
    // An id without an entry in the description table shows as the number and the colon.
    QTest::newRow("AirLink error 7") << airlink([](A &a) { a.error_id = 7; })
                                     << QMap<QString, QString>{{"al_error", "7: "}};
    // A description sent with the error replaces the one from the table.
    QTest::newRow("AirLink description from the device")
        << airlink([](A &a) { a.error_desc = QByteArray("Frame lost"); })
        << QMap<QString, QString>{{"al_error", "3: Frame lost"}};
    // C3 announces a second byte, but 28 is not a continuation byte. C3 alone is dropped, and 28
    // stays as an opening bracket.
    QTest::newRow("AirLink description, bad bytes dropped")
        << airlink([](A &a) { a.error_desc = hex("46 C3 28 4C"); }) << QMap<QString, QString>{{"al_error", "3: F(L"}};
    QTest::newRow("AirLink without bytes, size or quality")
        << airlink([](A &a) {
               a.header.reset();
               a.payload.reset();
               a.airlink_size.reset();
               a.noise_level = 45;
               a.symbol_errors = {2};
           })
        << QMap<QString, QString>{{"payload", ""}, {"size", ""}, {"noise", "55/45"}, {"symbols", "2"}};
}

void TstMessageDetail::texts()
{
    QFETCH(Message, msg);
    QFETCH(FieldMap, expected);
    const QMap<QString, QString> got = fields(detail_texts(&msg));
    // Fields that a case does not name are not compared. A misspelt key yields <no field> and
    // fails instead of passing as an empty text.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(got.value(it.key(), "<no field>"), it.value());
}

void TstMessageDetail::received_envelope()
{
    // The GSR PDU as received: its reception values come from its envelope.
    Bench b;
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value_of(e1_record()));
    const std::optional<Message> m = b.monitor.message_at_row(0);
    QVERIFY(m);
    const QMap<QString, QString> f = fields(detail_texts(&*m));
    QCOMPARE(f["time"], "2023-11-14 22:13:20.250 (GPS)");
    QCOMPARE(f["size"], "26");
    QCOMPARE(f["fec"], "1");
    QCOMPARE(f["symbols"], "1, 1");
    QCOMPARE(f["ind"], "1000");
    QCOMPARE(f["agency"], "DEMO");
    QCOMPARE(f["noise"], "70/30");
    QCOMPARE(f["port"], "0: App Layer SRP");
    QCOMPARE(f["enc"], "Authentic");
    QCOMPARE(f["plen"], "20");
    QCOMPARE(f["payload"], "04:8C:A0:01:0F:01:32:20:7D:00:12:00:64:FF:D1:3C:07:32:44:D2");

    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value_of(e2_record()));
    // The error has the same time as the PDU, and of equal times the one added last stands first,
    // so row 0 is now the AirLink message.
    const std::optional<Message> al = b.monitor.message_at_row(0);
    QVERIFY(al && std::holds_alternative<AirLinkData>(*al));
    QCOMPARE(fields(detail_texts(&*al))["payload"], "00:28:40:00");

    // Nothing selected: blank view with the MANT fields shown.
    const DetailTexts none = detail_texts(nullptr);
    const QMap<QString, QString> n = fields(none);
    QCOMPARE(n["mant"], "shown");
    QCOMPARE(n["noise"], "100/-");
    QCOMPARE(n["al_error"], "<kept>");
    QCOMPARE(n["look"], "<kept>");
    for (const char *k : {"time", "src", "payload", "port", "enc", "fec", "agency"})
        QCOMPARE(n[k], "");
}

void TstMessageDetail::widget_lists()
{
    // The list's length and both its ends are pinned, so a widget added, removed or moved at
    // either end has to be changed here as well.
    QCOMPARE(MANT_FIELD_WIDGETS.size(), size_t(20));
    QCOMPARE(QString(MANT_FIELD_WIDGETS.front()), "lbl_msg_src_addr");
    QCOMPARE(QString(MANT_FIELD_WIDGETS.back()), "le_msg_test_flag");
    QCOMPARE(airlink_error_desc().size(), 6);
    QCOMPARE(hex_dump(hex("0A FF 01")), "0A:FF:01");
    QCOMPARE(hex_dump(QByteArray()), "");
}

void TstMessageDetail::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("key not found") << "key not found";
    QTest::newRow("two-byte") << hex("C3 A9") << QString(QChar(0xE9));
    QTest::newRow("four-byte") << hex("F0 9F 98 80") << QString::fromUcs4(U"\U0001F600", 1);
    QTest::newRow("stray continuation") << hex("41 80 42") << "AB";
    // E2 82 is the start of a three-byte sequence. Both bytes go, but the 42 that breaks the
    // sequence is read again as a character of its own.
    QTest::newRow("cut sequence") << hex("41 E2 82 42") << "AB";
    // C0 AF would spell a slash in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("overlong") << hex("C0 AF 41") << "A";
    // ED A0 80 would be U+D800, half of a surrogate pair and no character by itself.
    QTest::newRow("surrogate") << hex("ED A0 80 41") << "A";
    // F4 90 80 80 would be U+110000, the first value past the Unicode range.
    QTest::newRow("beyond U+10FFFF") << hex("F4 90 80 80 41") << "A";
    QTest::newRow("cut at the end") << hex("41 F0 9F 98") << "A";
    // Bytes and text are put together piece by piece, since a C string literal would end at the
    // NUL.
    QTest::newRow("NUL kept") << hex("41 00 42") << QString("A") + QChar(0) + "B";
}

void TstMessageDetail::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(utf8_dropping_invalid(bytes), text);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstMessageDetail)
#include "tst_message_detail.moc"
