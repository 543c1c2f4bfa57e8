// The Messages page in the real main window, as it shows messages: the page
// the application builds at start-up, what the detail view shows per message
// kind, Clear Messages, the list's selection while rows arrive and sort, and
// "View in Parser".
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/embedded_resources.h"
#include "fixtures.h"
#include "link/api_monitor.h"
#include "monitor/envelope.h"
#include "monitor/widgets/numeric_qtwi.h"
#include "page_fixture.h"
#include "support/scripted_prompts.h"

using namespace fx;

namespace {

// The casts are tried in turn, and a widget of another class gives a marker text. A field that
// changes its class therefore fails the comparison visibly instead of passing as empty.
QString text_of(QWidget *w)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *t = qobject_cast<QTextEdit *>(w))
        return t->toPlainText();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    // A progress bar is compared by its number, so the expected text for the noise bar is "70",
    // without a percent sign.
    if (auto *p = qobject_cast<QProgressBar *>(w))
        return QString::number(p->value());
    return QStringLiteral("<unknown widget>");
}

// "name=text" for each named field.
QStringList field_texts(QMainWindow *window, const QStringList &expected)
{
    QStringList out;
    for (const QString &e : expected) {
        // The part of the entry before the first '=' is the widget's name; the expected text after
        // it is ignored here. Callers compare the result with the same list they passed in, so a
        // mismatch shows the name with the actual text.
        const QString name = e.section(QLatin1Char('='), 0, 0);
        auto *w = window->findChild<QWidget *>(name);
        // A widget that is not found becomes "<missing>" in the result, so the comparison fails on
        // that entry and no null pointer is followed.
        out << name + QLatin1Char('=') + (w ? text_of(w) : QStringLiteral("<missing>"));
    }
    return out;
}

QStringList sensor_rows(QTableWidget *t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QStringLiteral("<none>"));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// A MANT PDU from its header bytes and payload.
QByteArray pdu_of(const char *header, const QByteArray &payload)
{
    return hex(header) + payload;
}

// Splits the raw PDU at header_size: the bytes before it go into the header TLV, the rest into the
// payload TLV. Needed where destination and path make the header longer. Anything in extra lands
// inside the same envelope, after the payload.
QByteArray mant_env_h(const QByteArray &raw, int header_size, const QByteArray &extra = {})
{
    return tlv(API2_MANT_ENV, tlv(API2_MANT_HEADER, raw.left(header_size)) + tlv(API2_MANT_PAYLOAD, raw.mid(header_size))
                                  + extra);
}

// Ten pairs of a label and its field, twenty names. Their order does not matter, but every name
// has to exist in the window, because mant_fields_shown() uses the found widget directly.
const QStringList MANT_FIELDS = {"lbl_msg_src_addr",  "le_msg_src_addr",  "lbl_msg_encryption", "te_msg_encryption",
                                 "lbl_msg_dest_addr", "le_msg_dest_addr", "lbl_msg_tsr",        "le_msg_tsr",
                                 "lbl_msg_apsr",      "le_msg_apsr",      "lbl_msg_hop_limit",  "le_msg_hop_limit",
                                 "lbl_msg_path",      "le_msg_path",      "lbl_msg_payload_len", "le_msg_payload_len",
                                 "lbl_msg_apdu_id",   "le_msg_apdu_id",   "lbl_msg_test_flag",  "le_msg_test_flag"};

// True when the MANT fields show and the AirLink error field does not; false
// for the opposite; fails the test on any mix.
std::optional<bool> mant_fields_shown(QMainWindow *window)
{
    // Counts the fields that are not hidden. isHidden() tells the widget's own state, so a child
    // of a window that is not on screen still counts as shown.
    int shown = 0;
    for (const QString &n : MANT_FIELDS)
        shown += !window->findChild<QWidget *>(n)->isHidden();
    const bool al = !window->findChild<QWidget *>("lbl_al_error")->isHidden();
    const bool al_edit = !window->findChild<QWidget *>("le_al_error")->isHidden();
    if (shown == MANT_FIELDS.size() && !al && !al_edit)
        return true;
    if (shown == 0 && al && al_edit)
        return false;
    // An empty optional equals neither true nor false, so the caller's QCOMARE-style check fails
    // whichever state it expected.
    return std::nullopt;
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once per row. The tests build their own
// fixture or application, so no messages carry over from one to the next.
class TstMonitorPageView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void start_up_in_the_application();
    void start_state();
    void detail_view_data();
    void detail_view();
    void encryption_box_keeps_its_look();
    void texts_from_the_air_are_plain();
    void clear_messages();
    void jump_to_new_messages_data();
    void jump_to_new_messages();
    void burst_of_envelopes_reaches_the_view();
    void selection_follows_its_message_across_a_sort_data();
    void selection_follows_its_message_across_a_sort();
    void view_in_parser_data();
    void view_in_parser();
};

// The application creates the model, stores and page at start-up: the list
// has the model with its id column hidden and its widths, the MANT fields
// show, and envelopes the link hands over reach the list.
void TstMonitorPageView::start_up_in_the_application()
{
    // The resource folder and the prompts are declared before the application, so they are
    // destroyed after it. The application is given a pointer to the prompts, which must stay valid
    // for as long as it lives.
    QTemporaryDir resource_dir;
    ScriptedPrompts prompts;
    VarnoltApp v(*qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, Timings{},
                                            [] { return QList<PortRecord>{}; }});
    v.start();
    QTableView *list = v.ui().tbl_msgs;
    QCOMPARE(list->model(), v.monitor().model());
    QVERIFY(list->isColumnHidden(0));
    // Sample texts for columns 1 to 4; column 0 is hidden and has none, hence the index c - 1
    // below.
    const char *templates[] = {"X", "XXXXX", "XXXX-XX-XX XX:XX:XX.XXX", "XXXX"};
    // Never below the header's minimum section width of the layout.
    const int least = list->horizontalHeader()->minimumSectionSize();
    QCOMPARE(least, 70);
    // The expected widths are computed from the application font, not written as pixels, so they
    // hold on machines with other fonts. Where an X is 10 pixels wide, "X" needs 30 + 10 = 40 and
    // gets the minimum of 70, while "XXXXX" gets 30 + 50 = 80.
    const QFontMetrics fm(QApplication::font());
    const int pad = fm.horizontalAdvance(QStringLiteral("XXX"));
    for (int c = 1; c <= 4; ++c)
        QCOMPARE(list->columnWidth(c), qMax(least, pad + fm.horizontalAdvance(QLatin1String(templates[c - 1]))));
    QCOMPARE(mant_fields_shown(v.ui().window), std::optional<bool>(true));

    // Emits the link's own signal, so the connections made at start-up are tested too, not just
    // the page.
    Q_EMIT v.link().rx(API2_ALERT2_DATA_ENV, value_of(e1_record()), 0);
    // Delivers events that are already posted before the counts are checked; it does not wait for
    // later ones.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(v.ui().le_msg_src_addr->text(), QString("1000"));
    QCOMPARE(v.ui().tbl_sensor_data->rowCount(), 3);
}

void TstMonitorPageView::start_state()
{
    PageFixture f;
    QCOMPARE(f.ui.tbl_msgs->model(), f.monitor.model());
    QHeaderView *h = f.ui.tbl_msgs->horizontalHeader();
    // The arrow in the header and the order in the model are separate states. Both must say time,
    // descending, or the header would show an order the rows do not have.
    QCOMPARE(h->sortIndicatorSection(), int(MsgTableModel::COL_TIME));
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(f.monitor.model()->sort_column(), int(MsgTableModel::COL_TIME));
    QVERIFY(f.monitor.model()->sort_descending());
    QCOMPARE(mant_fields_shown(f.window.get()), std::optional<bool>(true));
    // Other tests lean on this default: they add a message and expect it to be current at once,
    // without selecting it.
    QVERIFY(f.ui.cb_show_latest->isChecked());
}

// Each row gives an envelope value, the fields to look at as "name=text", whether the MANT fields
// show, and the full content of the sensor table. Fields that are not listed are not checked.
void TstMonitorPageView::detail_view_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("mant_shown");
    QTest::addColumn<QStringList>("rows");

    // R_MS as the view writes it. The first record adds " (GPS)" to it, the second shows it bare.
    const QString t = QStringLiteral("2023-11-14 22:13:20.250");
    // The noise bar runs against the level: for a level of 30 the bar stands at 100 - 30 = 70
    // while the label keeps the 30.
    QTest::newRow("GSR PDU") << value_of(e1_record())
                             << QStringList{"le_msg_time=" + t + " (GPS)",
                                            "le_airlink_size=26",
                                            "le_fec_mode=1",
                                            "le_symbol_errors=1, 1",
                                            "le_decoding_ind=1000",
                                            "le_decoding_agency=DEMO",
                                            "le_msg_type_port=0: App Layer SRP",
                                            "prg_msg_noise_level=70",
                                            "lbl_msg_noise_level=30",
                                            "te_msg_encryption=Authentic",
                                            "le_msg_src_addr=1000",
                                            "le_msg_dest_addr=",
                                            "le_msg_payload_len=20",
                                            "le_msg_payload=04:8C:A0:01:0F:01:32:20:7D:00:12:00:64:FF:D1:3C:07:32:44:D2",
                                            "le_msg_hop_limit=0",
                                            "le_msg_tsr=0",
                                            "le_msg_apsr=0",
                                            "le_msg_path=",
                                            "le_msg_apdu_id=0",
                                            "le_msg_test_flag=0"}
                             << true
                             << QStringList{"GSR|2023-11-14 22:00:00|1|Air Temperature|12.500",
                                            "GSR|2023-11-14 22:00:00|0|Rain|100",
                                            "GSR|2023-11-14 21:59:00|7|Stage|12.340"};
    // With no noise level reported, the bar stands at 100 and the label reads "-". The MANT fields
    // are hidden here, yet the source address is still expected to be empty.
    QTest::newRow("AirLink error with table text")
        << value_of(e2_record())
        << QStringList{"le_msg_time=" + t,
                       "le_airlink_size=40",
                       "le_fec_mode=local",
                       "le_symbol_errors=",
                       "le_decoding_ind=",
                       "le_msg_type_port=AirLink (with errors)",
                       "le_al_error=3: Uncorrectable symbol errors in contained MANT payload; one or more MANT PDUs "
                       "were not decoded",
                       "le_msg_payload=00:28:40:00",
                       "prg_msg_noise_level=100",
                       "lbl_msg_noise_level=-",
                       "le_msg_src_addr="}
        << false << QStringList{};
    // A level of 120 would put the bar at 100 - 120 = -20, and it stops at 0, while the label
    // still gives 120. The block errors 00 03 01 are listed as decimal numbers, one per byte.
    QTest::newRow("AirLink error 7, description from the device, loud noise")
        << time_tlv(R_MS)
               + airlink_env(uint_tlv(API2_AL_ERR, 7) + tlv(API2_AL_ERR_DESC, "Frame lost") + uint_tlv(API2_AL_NLVL, 120)
                             + tlv(API2_AL_BLK_ERR, hex("00 03 01")))
        << QStringList{"le_al_error=7: Frame lost", "le_msg_payload=", "le_airlink_size=", "le_symbol_errors=0, 3, 1",
                       "prg_msg_noise_level=0", "lbl_msg_noise_level=120"}
        << false << QStringList{};
    // Without a description from the device, code 7 leaves nothing after the colon, unlike code 3
    // above, which gets a text of its own.
    QTest::newRow("AirLink error 7 without description")
        << time_tlv(R_MS) + airlink_env(uint_tlv(API2_AL_ERR, 7)) << QStringList{"le_al_error=7: "} << false
        << QStringList{};
    // A failed decryption does not blank the rest: source address and payload are still shown.
    // With no AirLink part in the envelope, the FEC mode reads "local".
    QTest::newRow("decryption failed, no AirLink: local")
        << time_tlv(R_MS)
               + mant_env(pdu(100, 3), uint_tlv(API2_MANT_ERROR, 1) + tlv(API2_MANT_ERROR_DESC, "key not found"))
        << QStringList{"te_msg_encryption=Decrypt Failed: key not found", "le_fec_mode=local", "le_msg_src_addr=100",
                       "le_msg_payload=01:01:01"}
        << true << QStringList{};
    // The authentic mark is set, but without an AirLink part the box says "Local". The first row
    // has both and says "Authentic".
    QTest::newRow("not encrypted, no AirLink")
        << time_tlv(R_MS) + mant_env(pdu(100, 3), uint_tlv(API2_MANT_AUTHENTIC, 1))
        << QStringList{"te_msg_encryption=Local"} << true << QStringList{};
    // The counterpart of the row before: an AirLink part is present and the authentic mark is 0,
    // which gives "No".
    QTest::newRow("AirLink FEC, authentic 0")
        << time_tlv(R_MS) + airlink_env(uint_tlv(API2_AL_FEC, 2)) + mant_env(pdu(100, 3), uint_tlv(API2_MANT_AUTHENTIC, 0))
        << QStringList{"te_msg_encryption=No", "le_fec_mode=2"} << true << QStringList{};
    // The second header byte, 08, marks the PDU as encrypted while its upper digit still gives
    // port 0. No result of a decryption is attached, so the box reads "Encrypted".
    QTest::newRow("encrypted")
        << time_tlv(R_MS) + mant_env(pdu_of("40 08 00 02 00 05", hex("AA BB")))
        << QStringList{"te_msg_encryption=Encrypted", "le_msg_src_addr=5"} << true << QStringList{};
    // The header is 13 bytes: 6 as in the other PDUs, 2 for destination 00 09, 1 for the path
    // count 02 and 4 for the path, where 03 E8 is 1000 and 07 D0 is 2000. The hop limit 3 comes
    // from the 43, port 8 from the 80. APDU id and test flag stay empty, though they show 0 for
    // the port 0 PDU of the first row.
    QTest::newRow("port 8, destination, path, hop limit")
        << time_tlv(R_MS) + mant_env_h(pdu_of("43 80 30 02 00 07 00 09 02 03 E8 07 D0", hex("01 02")), 13)
        << QStringList{"le_msg_type_port=8: Config & Control", "le_msg_dest_addr=9", "le_msg_path=1000 -> 2000",
                       "le_msg_hop_limit=3", "le_msg_apsr=1", "le_msg_apdu_id=", "le_msg_test_flag=",
                       "le_msg_payload_len=2"}
        << true << QStringList{};
    QTest::newRow("port without name")
        << time_tlv(R_MS) + mant_env(pdu_of("40 30 00 01 00 05", hex("00")))
        << QStringList{"le_msg_type_port=3: Unknown", "le_msg_apdu_id=", "le_msg_src_addr=5"} << true << QStringList{};
    // The report has no time of its own, so its rows take the envelope's, cut to whole seconds. 00
    // FA is 250 and reads 25.000; FF FF 38 is -200 as a signed number and reads -0.200; 7D is 125
    // and reads 12.500.
    QTest::newRow("multi-sensor report with units")
        << time_tlv(R_MS) + mant_env(pdu_of("40 00 00 12 00 05", hex("00 04 06 41 00 FA FF FF 38 05 03 21 00 05 03 02 80 7D")))
        << QStringList{"le_msg_src_addr=5"} << true
        << QStringList{"MSR4|2023-11-14 22:13:20|1|Air Temperature|25.000 deg C",
                       "MSR4|2023-11-14 22:13:20|7|Stage|-0.200 m",
                       "Status|2023-11-14 22:13:20|201||0 (Synchronized)",
                       "Status|2023-11-14 22:13:20|205||5 (Decoder, GPS)",
                       "MSR3|2023-11-14 22:13:20|8|Battery Voltage|12.500 V"};
}

void TstMonitorPageView::detail_view()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, fields);
    QFETCH(bool, mant_shown);
    QFETCH(QStringList, rows);
    PageFixture f;
    // The message is current as soon as it is added, because the box for showing the latest is
    // ticked at the start.
    f.add(value);
    QCOMPARE(f.monitor.model()->rowCount(), 1);
    QCOMPARE(f.current_id(), 0);
    // The list serves twice, as the names to look up and as the expected result.
    QCOMPARE(field_texts(f.window.get(), fields), fields);
    QCOMPARE(mant_fields_shown(f.window.get()), std::optional<bool>(mant_shown));
    QCOMPARE(sensor_rows(f.ui.tbl_sensor_data), rows);
    for (int r = 0; r < f.ui.tbl_sensor_data->rowCount(); ++r) {
        // Columns 2 and 4 hold the sensor number and the value. They need the numeric item class,
        // since plain items with strings sort as text and would put "12.500" before "9.000".
        QVERIFY(dynamic_cast<NumericQTWI *>(f.ui.tbl_sensor_data->item(r, 2)));
        QVERIFY(dynamic_cast<NumericQTWI *>(f.ui.tbl_sensor_data->item(r, 4)));
    }
}

// The box takes its look from the last MANT PDU shown; AirLink records and
// the blank view leave it.
void TstMonitorPageView::encryption_box_keeps_its_look()
{
    PageFixture f;
    QTextEdit *box = f.ui.te_msg_encryption;
    // An error without a description is enough to give the box its failed look.
    const QByteArray failed = time_tlv(R_MS) + mant_env(pdu(1, 3), uint_tlv(API2_MANT_ERROR, 1));
    f.add(failed);
    QCOMPARE(box->styleSheet(), QString("QTextEdit {background-color: rgb(255, 212, 212)}"));
    QCOMPARE(box->minimumHeight(), 60);
    QCOMPARE(box->maximumHeight(), 60);
    // This AirLink record becomes the current message, but the tall box from the failed PDU must
    // stay as it was.
    f.add(value_of(e2_record()));
    QCOMPARE(box->maximumHeight(), 60);
    f.ui.btn_clear_msgs->click();
    QCOMPARE(box->toPlainText(), QString());
    QCOMPARE(box->maximumHeight(), 60);
    // Only another MANT PDU changes the look again, here back to white and a height of 20.
    f.add(value_of(e1_record()));
    QCOMPARE(box->styleSheet(), QString("QTextEdit {background-color: rgb(255, 255, 255)}"));
    QCOMPARE(box->minimumHeight(), 20);
    QCOMPARE(box->maximumHeight(), 20);
}

// Device and air texts never become markup in the view.
void TstMonitorPageView::texts_from_the_air_are_plain()
{
    PageFixture f;
    // If the view took this as rich text, toPlainText() would return it without the tags, so
    // comparing with the full string detects that.
    const QString markup = QStringLiteral("<b>bold</b><img src=x>");
    f.add(time_tlv(R_MS) + tlv(API2_AGENCY_ID, markup.toUtf8())
          + airlink_env(uint_tlv(API2_AL_ERR, 2) + tlv(API2_AL_ERR_DESC, markup.toUtf8())));
    QCOMPARE(f.ui.le_al_error->toPlainText(), "2: " + markup);
    QCOMPARE(f.ui.le_decoding_agency->text(), markup);
    f.add(time_tlv(R_MS) + mant_env(pdu(1, 3), uint_tlv(API2_MANT_ERROR, 1) + tlv(API2_MANT_ERROR_DESC, markup.toUtf8())));
    QCOMPARE(f.ui.te_msg_encryption->toPlainText(), "Decrypt Failed: " + markup);
}

void TstMonitorPageView::clear_messages()
{
    PageFixture f;
    for (int i = 0; i < 10; ++i)
        f.add(time_tlv(R_MS + i) + mant_env(pdu(i, 3)));
    // The AirLink message comes last so that the MANT fields are hidden before the clear, which
    // then has to bring them back.
    f.add(value_of(e2_record()));
    QCOMPARE(mant_fields_shown(f.window.get()), std::optional<bool>(false));
    f.ui.btn_clear_msgs->click();

    QCOMPARE(f.monitor.model()->rowCount(), 0);
    QCOMPARE(f.monitor.store().msg_log().size(), 0);
    QCOMPARE(field_texts(f.window.get(), {"le_msg_time=", "le_msg_type_port=", "le_msg_payload=", "lbl_msg_noise_level=-",
                                          "prg_msg_noise_level=100"}),
             (QStringList{"le_msg_time=", "le_msg_type_port=", "le_msg_payload=", "lbl_msg_noise_level=-",
                          "prg_msg_noise_level=100"}));
    QCOMPARE(mant_fields_shown(f.window.get()), std::optional<bool>(true));
    QCOMPARE(f.ui.tbl_sensor_data->rowCount(), 0);

    f.add(value_of(e1_record()));
    // Ids go on counting after a clear: the ten PDUs had 0 to 9 and the AirLink message 10, so
    // this one gets 11. Positions in the log start over, so id 11 maps to position 0.
    QCOMPARE(f.ids(), QList<qint64>{11});
    QCOMPARE(f.monitor.store().msg_map(11), std::optional<qsizetype>(0));
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("1000"));
}

void TstMonitorPageView::jump_to_new_messages_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QString>("shown_src");
    // An envelope of two PDUs: the last one listed stays selected.
    QTest::newRow("ticked") << true << qint64(2) << "30";
    QTest::newRow("not ticked") << false << qint64(0) << "10";
}

void TstMonitorPageView::jump_to_new_messages()
{
    QFETCH(bool, ticked);
    QFETCH(qint64, current);
    QFETCH(QString, shown_src);
    PageFixture f;
    f.add(time_tlv(R_MS) + mant_env(pdu(10, 3)));
    // Set only after the first message, which the ticked default has selected. Unticked, the view
    // must then stay on id 0 with source 10; ticked, it moves on to id 2 with source 30.
    f.ui.cb_show_latest->setChecked(ticked);
    f.add(time_tlv(R_MS + 10) + mant_env(pdu(20, 3)) + mant_env(pdu(30, 3)));
    QCOMPARE(f.current_id(), current);
    QCOMPARE(f.ui.le_msg_src_addr->text(), shown_src);
    QVERIFY(f.window->updatesEnabled());
    QVERIFY(f.ui.tbl_msgs->updatesEnabled());
}

// A burst goes into the list in batches; at the end the newest message is
// selected and shown, and the list repaints again.
void TstMonitorPageView::burst_of_envelopes_reaches_the_view()
{
    // The long batch time keeps part of the burst waiting when the adding loop ends. The check for
    // fewer than 50 rows proves this, as otherwise the test would not cover batches at all.
    PageFixture f(1000);
    for (int i = 0; i < 50; ++i)
        f.add(time_tlv(R_MS + i) + mant_env(pdu(100 + i, 3)));
    QVERIFY(f.monitor.model()->rowCount() < 50);
    // Runs the event loop until the waiting rows are in, for at most ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(f.monitor.model()->rowCount(), 50, 10000);
    // Ids run from 0 to 49, and the last message has source 100 + 49 = 149.
    QCOMPARE(f.current_id(), 49);
    QCOMPARE(f.ui.tbl_msgs->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("149"));
    QVERIFY(f.ui.tbl_msgs->updatesEnabled());
}

void TstMonitorPageView::selection_follows_its_message_across_a_sort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    // Covers all five columns, the hidden id column included, in both directions.
    for (int c = 0; c < 5; ++c) {
        QTest::addRow("%s ascending", qPrintable(MsgTableModel::headers[c])) << c << int(Qt::AscendingOrder);
        QTest::addRow("%s descending", qPrintable(MsgTableModel::headers[c])) << c << int(Qt::DescendingOrder);
    }
}

void TstMonitorPageView::selection_follows_its_message_across_a_sort()
{
    QFETCH(int, column);
    QFETCH(int, order);
    PageFixture f;
    // Unticked so that the messages added below do not move the selection.
    f.ui.cb_show_latest->setChecked(false);
    // Addresses, times and lengths in different orders; one AirLink row.
    const int src[] = {500, 20, 310, 7, 44, 1000};
    // The times come out 0, 2, 4, 6, 8 and 10 seconds after R_MS and the payload lengths 1, 6, 5,
    // 4, 3 and 2. The AirLink row added next shares its time with message 1, so sorting by time
    // meets a tie.
    for (int i = 0; i < 6; ++i)
        f.add(time_tlv(R_MS + quint64((i * 7919) % 13) * 1000) + mant_env(pdu(src[i], 1 + (i * 5) % 6)));
    f.add(time_tlv(R_MS + 2000) + airlink_env(uint_tlv(API2_AL_ERR, 3) + uint_tlv(API2_AL_FRAME_LEN, 4)));
    const int row = f.ids().indexOf(3);
    f.ui.tbl_msgs->selectRow(row);
    QCOMPARE(f.current_id(), 3);
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("7"));
    const QList<qint64> before = f.ids();

    // As a click on the header does.
    f.ui.tbl_msgs->sortByColumn(column, Qt::SortOrder(order));
    // Makes sure the sort really moved rows, or the checks below would prove nothing. Time is
    // exempt because the list starts sorted by time, newest first, and sorting that way again
    // changes nothing.
    QVERIFY(f.ids() != before || column == MsgTableModel::COL_TIME);
    QCOMPARE(f.current_id(), 3);
    // The current row and the selected rows are separate in Qt's selection model, so both are
    // checked for message 3.
    const QModelIndexList selected = f.ui.tbl_msgs->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(f.monitor.id_at_row(selected[0].row()), 3);
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("7"));
}

// "View in Parser" copies the whole envelope record of the selected row to the
// Parser page and shows it; every row of one envelope gives the same text.
void TstMonitorPageView::view_in_parser_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("rows");
    // One envelope gives three rows here: one for each PDU and one for the AirLink error.
    QTest::newRow("two PDUs and an AirLink error")
        << time_tlv(R_MS) + mant_env(pdu(1, 3)) + mant_env(pdu(2, 3))
               + airlink_env(uint_tlv(API2_AL_ERR, 7))
        << 3;
    QTest::newRow("value of 128 bytes or more") << time_tlv(R_MS) + mant_env(pdu(1, 120)) << 1;
}

void TstMonitorPageView::view_in_parser()
{
    QFETCH(QByteArray, value);
    QFETCH(int, rows);
    PageFixture f;
    // A marker text, so that a call that should change nothing can be told from one that empties
    // the box.
    f.ui.pte_parser_message->setPlainText(QStringLiteral("something else"));
    f.ui.actionMessages->setChecked(true);

    // no row selected: nothing changes
    f.page->on_view_in_parser();
    QCOMPARE(f.ui.pte_parser_message->toPlainText(), QString("something else"));

    f.add(value);
    QCOMPARE(f.monitor.model()->rowCount(), rows);
    const QByteArray record = make_envelope_record(API2_ALERT2_DATA_ENV, value);
    const QString expected = QString::fromLatin1(record.toHex(':'));
    // Counts how often the Parser page is asked for. It starts after the call without a selection,
    // so that call is not included.
    QSignalSpy shown(f.ui.actionParser, &QAction::triggered);
    for (int r = 0; r < rows; ++r) {
        // Put back before each row; otherwise a row that copied nothing would pass on the text
        // left by the row before.
        f.ui.pte_parser_message->setPlainText(QStringLiteral("something else"));
        f.ui.tbl_msgs->selectRow(r);
        // The caller owns the menu, and the pointer deletes it at the end of each pass.
        std::unique_ptr<QMenu> menu(f.page->make_msg_context_menu());
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QString("View in Parser"));
        menu->actions().first()->trigger();
        QCOMPARE(f.ui.pte_parser_message->toPlainText(), expected);
    }
    QCOMPARE(shown.size(), rows);
    // From 128 bytes on, the length takes two bytes, the first being 0x80 with the upper bits of
    // the size. A value of 200 bytes gives 0x80 | 0, so the text starts with "10:80". For shorter
    // values only the type byte is checked.
    QVERIFY(expected.startsWith(value.size() >= 128 ? QStringLiteral("10:") + QString::number(0x80 | (value.size() >> 8), 16)
                                                    : QStringLiteral("10:")));
    QVERIFY(!expected.endsWith(QLatin1Char(':')));
}

// Supplies main() with the application object that start_up_in_the_application() takes through
// qApp. The moc file is included below because the Q_OBJECT class is defined in a source file, not
// in a header.
QTEST_MAIN(TstMonitorPageView)
#include "tst_monitor_page_view.moc"
