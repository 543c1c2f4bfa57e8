// The Transmit and GPS pages on the program's window, against a scripted link:
// the frames each input and button sends, the value box's limits, and what the
// pages do when a request cannot be sent.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/page_widgets.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "link/transport.h"
#include "support/scripted_prompts.h"

namespace {
// A network stream whose reads come from a queue; writes are recorded, and
// those of the chosen TLV types (-1: every write) fail, as do all once a
// given number of writes went through.
class ScriptedTransport : public Transport {
public:
    // Adds to what is still unread and wakes a waiting read(), so a reply can be pushed before or
    // after the link starts to read.
    void push(const QByteArray &bytes)
    {
        std::lock_guard g(mu_);
        in_.append(bytes);
        cv_.notify_all();
    }
    // Replaces the earlier choice. An empty set lets writes through again, unless the count of
    // fail_after() is used up.
    void fail_types(const QSet<int> &types)
    {
        std::lock_guard g(mu_);
        fail_ = types;
    }
    // Counts from this call on: after fail_after(1) one more write goes through and the later ones
    // throw. Writes that fail for another reason do not use up the count, and a negative number
    // lifts the limit.
    void fail_after(int writes)
    {
        std::lock_guard g(mu_);
        writes_left_ = writes;
    }
    QList<QByteArray> writes() const
    {
        std::lock_guard g(mu_);
        return writes_;
    }
    // Every write, also those that failed.
    QList<QByteArray> attempted() const
    {
        std::lock_guard g(mu_);
        return attempted_;
    }
    // Empties both lists but leaves the failure settings as they are.
    void clear_writes()
    {
        std::lock_guard g(mu_);
        writes_.clear();
        attempted_.clear();
    }

    Kind kind() const override { return Kind::Ssh; }
    ReadResult read(qsizetype n) override
    {
        std::unique_lock lk(mu_);
        // The wait gives up the mutex, so push() and close() can get in from another thread. It
        // ends after 20 ms at the latest, which lets an idle link come back with a Timeout instead
        // of blocking.
        cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return closed_ || !in_.isEmpty(); });
        // Tested before the queue: bytes still unread at close() are not handed out any more.
        if (closed_)
            return {ReadResult::Status::Error, {}, QStringLiteral("closed")};
        if (in_.isEmpty())
            return {ReadResult::Status::Timeout, {}, {}};
        // Takes at most n bytes and leaves the rest for the next read, so one pushed frame may
        // arrive in several pieces.
        ReadResult r{ReadResult::Status::Data, in_.left(n), {}};
        in_.remove(0, r.data.size());
        return r;
    }
    void write(const QByteArray &data) override
    {
        std::lock_guard g(mu_);
        // Recorded before the failure check, so that attempted() also shows the frames that throw
        // below.
        attempted_ << data;
        // type_of() stands last because it needs a well-formed frame; a closed link, a used-up
        // count or -1 decides without looking at the bytes.
        if (closed_ || writes_left_ == 0 || fail_.contains(-1) || fail_.contains(type_of(data)))
            throw LinkError(QStringLiteral("scripted write failure"));
        // Only a positive count goes down; -1 stays as it is and means no limit.
        if (writes_left_ > 0)
            --writes_left_;
        writes_ << data;
    }
    void close() override
    {
        std::lock_guard g(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    bool is_open() const override
    {
        std::lock_guard g(mu_);
        return !closed_;
    }

private:
    // The outer type of a frame: skips the five header bytes, then the length, whose own size
    // read_ext() gives in used. For 41 4C 32 32 62 09 0A 07 it is 0A, so a SET counts as a SET
    // whatever TLVs it carries. A frame shorter than five bytes would break the precondition of
    // sliced().
    static int type_of(const QByteArray &frame)
    {
        const QByteArrayView rest = QByteArrayView(frame).sliced(5);
        return read_ext(rest.sliced(read_ext(rest).used)).value;
    }

    // Guards the members below; mutable because the const getters lock it too.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    QByteArray in_;
    QSet<int> fail_;
    QList<QByteArray> writes_;
    QList<QByteArray> attempted_;
    int writes_left_ = -1; // -1: no limit
    bool closed_ = false;
};

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
} // namespace

class TstToolPages : public QObject {
    Q_OBJECT
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir;
    // Made in init() and destroyed in cleanup(), so it is gone before prompts, which it is given
    // by pointer.
    std::unique_ptr<VarnoltApp> v;
    // The transport attached last; the tests keep their own share of it to script failures and
    // look at the writes.
    std::shared_ptr<ScriptedTransport> link;

    const MainWindowUi &ui() const { return v->ui(); }

    // A TLV from the device, as the link hands it over.
    void receive(int type, const QByteArray &msg)
    {
        // Folds the bytes big-endian, so 00 07 gives 7. A value longer than eight bytes does not
        // fit and is passed on as 0.
        quint64 n = 0;
        for (char c : msg)
            n = (n << 8) | quint8(c);
        // Emits the link's signal directly, past the transport. Slots reached through a queued
        // connection run only when posted events are sent, so this is done before the test looks
        // at the page.
        Q_EMIT v->link().rx(type, msg, msg.size() <= 8 ? n : 0);
        QCoreApplication::sendPostedEvents();
    }
    // The device's destination settings, as a Read brings them.
    void receive_destination(qint64 dest_addr, qint64 include)
    {
        // One byte for each setting, so this helper can stand for device addresses up to 255 only.
        receive(API2_DEST_ADDR, QByteArray(1, char(dest_addr)));
        receive(API2_INCL_DEST_ADDR, QByteArray(1, char(include)));
    }
    // Hands over the successful writes since the last call and forgets them, so each check sees
    // only the frames of its own step. A call without using the result just clears the lists,
    // those of attempted() included.
    QList<QByteArray> sent()
    {
        QList<QByteArray> out = link->writes();
        link->clear_writes();
        return out;
    }

private Q_SLOTS:
    // Runs before each test and each data row, so each starts with a new app, a new transport and
    // no destination settings read. The order matters: the app is started, the transport attached,
    // then the version reply pushed that brings the page to life.
    void init()
    {
        prompts.shown.clear();
        Timings t;
        t.shell.gps_status_ms = 60000; // the page's first poll only
        // Ten minutes, far longer than a row takes, so this time-out does not interfere.
        t.config.read_timeout_ms = 600000;
        v = std::make_unique<VarnoltApp>(*qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t,
                                                                    [] { return QList<PortRecord>{}; }});
        v->start();
        link = std::make_shared<ScriptedTransport>();
        v->link().attach_transport(link);
        link->push(make_frame({{API2_VERSION, QByteArray("2,K,Quorl,hw-fw-1.5.9,SN1")}}));
        // Runs the event loop until the version reply has come through the link and enabled the
        // button.
        QTRY_VERIFY(ui().btn_send_gsr->isEnabled());
        // Throws away what was written while connecting; the tests count frames from here.
        sent();
    }
    // The app goes first, while the test still holds the transport it writes to.
    void cleanup()
    {
        v.reset();
        link.reset();
    }

    void destination_data();
    void destination();
    void apdu_ids_wrap();
    void format_and_length();
    void shorter_length_clamps_data();
    void shorter_length_clamps();
    void buttons_data();
    void buttons();
    void failed_request_is_reported_data();
    void failed_request_is_reported();
    void override_needs_the_device_settings_data();
    void override_needs_the_device_settings();
    void override_is_set_back_when_the_report_fails();
    void override_is_set_back_when_it_fails();
    void destination_forgotten_on_disconnect();
    void gps_replies_data();
    void gps_replies();
    void gps_poll_follows_the_page();
    void set_time_frame();
};

void TstToolPages::destination_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // 0: the report goes alone
    // None of these texts is an address, and the report is still sent, just without an override
    // around it.
    for (const char *t : {"abc", "0", "-5", "65535", "70000", ""})
        QTest::addRow("'%s'", t) << QString(t) << 0;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("blanks around 12") << " 12 " << 12;
    QTest::newRow("300") << "300" << 300;
    QTest::newRow("65534") << "65534" << 65534;
}

void TstToolPages::destination()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    // Gives the page the settings it has to put back; without them a valid address would send
    // nothing at all.
    receive_destination(7, 0);
    ui().le_tx_dest_addr->setText(text);
    ui().btn_send_gsr->click();
    const QList<QByteArray> frames = sent();
    // With an address there are three frames: the SET of the override, the report, and the SET
    // that puts back 7 and 0. Otherwise the report goes alone.
    QCOMPARE(frames.size(), address ? 3 : 1);
    const QByteArray report = frames[address ? 1 : 0];
    // After the header, 0a is the length of the rest, 00 the report's type and 08 the size of a
    // PDU with a one-byte value. 0C is its control byte: id 0 with the test flag.
    QCOMPARE(report.left(9).toHex(), hex("414c3232620a0008").toHex() + QByteArray("0c"));
    if (address) {
        QCOMPARE(frames[0], make_set_frame({{API2_DEST_ADDR, TlvValue(address)}, {API2_INCL_DEST_ADDR, TlvValue(1)}}));
        QCOMPARE(frames[2], make_set_frame({{API2_DEST_ADDR, TlvValue(7)}, {API2_INCL_DEST_ADDR, TlvValue(0)}}));
        // The bytes written out: SET 0a with 7 bytes inside, type 19 with 300 as 01 2c, and type
        // 1b with 1.
        if (address == 300)
            QCOMPARE(frames[0], hex("414c32326209" "0a07" "1902012c" "1b0101"));
    }
    // One box for the whole send, although an override takes three frames.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].title, QString("Transmit Requested"));
    QCOMPARE(prompts.shown[0].text, QString("Your message has been scheduled for transmission, and should be sent at "
                                            "the next opportunity."));
}

void TstToolPages::apdu_ids_wrap()
{
    // The preview is filled at start-up.
    QCOMPARE(ui().le_gsr_control->text(), QString("0C"));
    // Format 1 (unsigned) with a length of 1 byte is what the page starts with.
    QCOMPARE(ui().le_gsr_fl->text(), QString("11"));
    QStringList controls;
    for (int k = 0; k < 8; ++k) {
        ui().btn_send_gsr->click();
        // Byte 8 is the control byte: five of header, then one each for length, type and value
        // length. value(0) yields an empty array when nothing was sent, so the comparison fails
        // instead of the access.
        controls << QString(sent().value(0).mid(8, 1).toHex().toUpper());
    }
    // The id in the high digit goes from 0 to 6 and starts again; the low digit C does not change.
    QCOMPARE(controls, (QStringList{"0C", "1C", "2C", "3C", "4C", "5C", "6C", "0C"}));
    // The preview shows the next message, not the last: the eighth click used id 0, so 1 is due.
    QCOMPARE(ui().le_gsr_control->text(), QString("1C"));
}

void TstToolPages::format_and_length()
{
    ui().cmb_format->setCurrentText("Single Precision Float");
    // A float has one size, so the page sets the length itself and locks the box.
    QCOMPARE(ui().cmb_length->currentText(), QString("4 Bytes"));
    QVERIFY(!ui().cmb_length->isEnabled());
    QCOMPARE(ui().spn_value->minimum(), -1e20);
    QCOMPARE(ui().spn_value->maximum(), 1e20);
    QCOMPARE(ui().spn_value->decimals(), 3);
    QCOMPARE(ui().le_gsr_fl->text(), QString("34"));
    ui().spn_value->setValue(1.5);
    QCOMPARE(ui().le_gsr_value->text(), QString("3F:C0:00:00"));

    ui().cmb_format->setCurrentText("Signed Integer");
    QVERIFY(ui().cmb_length->isEnabled());
    // Leaving the float format unlocks the box but keeps its four bytes; the limits follow the new
    // format at that size.
    QCOMPARE(ui().cmb_length->currentText(), QString("4 Bytes"));
    QCOMPARE(ui().spn_value->minimum(), -2147483648.0);
    QCOMPARE(ui().spn_value->maximum(), 2147483647.0);
    QCOMPARE(ui().spn_value->decimals(), 0);
    // 2 for signed, 4 for the bytes.
    QCOMPARE(ui().le_gsr_fl->text(), QString("24"));
    ui().cmb_format->setCurrentText("Unsigned Integer");
    QCOMPARE(ui().spn_value->maximum(), 4294967295.0);
}

void TstToolPages::shorter_length_clamps_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("clamped");
    QTest::addColumn<QString>("preview");
    QTest::newRow("unsigned") << "Unsigned Integer" << 70000.0 << 255.0 << "FF";
    QTest::newRow("signed") << "Signed Integer" << -70000.0 << -128.0 << "80";
}

void TstToolPages::shorter_length_clamps()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(double, clamped);
    QFETCH(QString, preview);
    ui().cmb_format->setCurrentText(format);
    // Format and four bytes come before the value: a spin box cuts a value to its present range,
    // and 70000 would not survive the one-byte limits.
    ui().cmb_length->setCurrentText("4 Bytes");
    ui().spn_value->setValue(value);
    // Makes sure the value went in whole, so that the cut seen below comes from the change of
    // length.
    QCOMPARE(ui().spn_value->value(), value);
    ui().cmb_length->setCurrentText("1 Byte");
    QCOMPARE(ui().spn_value->value(), clamped);
    QCOMPARE(ui().le_gsr_value->text(), preview);
    // 3 is the sensor, FL and the one value byte that is left.
    QCOMPARE(ui().le_gsr_report_length->text(), QString("03"));
}

// What each button sends.
void TstToolPages::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("clear_leap");
    QTest::addColumn<QByteArray>("frame");
    // Type 9b6b with an empty value; the refresh in the next row asks for the same type with a GET
    // (0b).
    QTest::newRow("send status") << "btn_send_status" << false << hex("414c323262039b6b00");
    QTest::newRow("refresh") << "btn_refresh_sensors" << false << hex("414c3232620 40b029b6b");
    // Without the box the value is empty (70 00); with it one byte of 1 follows (70 01 01).
    QTest::newRow("wake") << "btn_wake_gps" << false << hex("414c32326202 7000");
    QTest::newRow("wake, clear leap seconds") << "btn_wake_gps" << true << hex("414c32326203 700101");
}

void TstToolPages::buttons()
{
    QFETCH(QString, button);
    QFETCH(bool, clear_leap);
    QFETCH(QByteArray, frame);
    // Set in each row, though only the wake rows depend on it.
    ui().chk_clear_leap->setChecked(clear_leap);
    // Looks the button up by its object name, so the texts in the rows must match the names in the
    // window; an unknown one gives a null pointer.
    ui().window->findChild<QPushButton *>(button)->click();
    QCOMPARE(sent(), QList<QByteArray>{frame});
}

// A request that cannot be sent: nothing escapes the handler, a user's request
// ends with the link's text in a warning (a poll only with a diagnostic), and
// the page works again once the link does.
void TstToolPages::failed_request_is_reported_data()
{
    QTest::addColumn<QString>("action"); // a button's name, or "gps page" or "status tab"
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("boxes");
    QTest::newRow("send message") << "btn_send_gsr" << "" << 1;
    // the override, and its setting back that is still tried
    QTest::newRow("send message to 300") << "btn_send_gsr" << "300" << 2;
    QTest::newRow("send status") << "btn_send_status" << "" << 1;
    QTest::newRow("refresh") << "btn_refresh_sensors" << "" << 1;
    QTest::newRow("status tab") << "status tab" << "" << 1;
    QTest::newRow("set time") << "btn_set_time" << "" << 1;
    QTest::newRow("wake") << "btn_wake_gps" << "" << 1;
    // The poll is started by the page and not by the user, so its failure opens no box.
    QTest::newRow("gps poll") << "gps page" << "" << 0;
}

void TstToolPages::failed_request_is_reported()
{
    QFETCH(QString, action);
    QFETCH(QString, dest);
    QFETCH(int, boxes);
    // Needed by the row with address 300, which would otherwise stop before it tries to send.
    receive_destination(1, 0);
    ui().le_tx_dest_addr->setText(dest);
    // -1 makes each write fail, whatever its type.
    link->fail_types({-1});
    if (action == "gps page")
        ui().actionGPS->trigger();
    else if (action == "status tab")
        ui().tab_send->setCurrentIndex(1);
    else
        ui().window->findChild<QPushButton *>(action)->click();
    QCOMPARE(prompts.shown.size(), boxes);
    // Shows that the action did reach the link; for the poll, which opens no box, it is the proof
    // that something was tried.
    QVERIFY(!link->attempted().isEmpty());
    if (action == "gps page")
        QCOMPARE(link->attempted(), QList<QByteArray>{hex("414c3232620 70b05 9b6e7d7f71")});
    // as_const() keeps the loop from detaching the shared list.
    for (const ScriptedPrompts::Shown &box : std::as_const(prompts.shown)) {
        QCOMPARE(box.kind, QString("warning"));
        QCOMPARE(box.title, QString("API Error"));
        QVERIFY2(box.text.contains("scripted write failure"), qPrintable(box.text));
    }
    // The failed frames were not recorded as written, so sent() holds just the one that goes out
    // now.
    link->fail_types({});
    ui().btn_send_status->click();
    QCOMPARE(sent(), QList<QByteArray>{hex("414c323262039b6b00")});
}

// The override is set back from the device's own destination settings: while
// either is unknown nothing is sent, the user is told why, and the APDU id stays.
void TstToolPages::override_needs_the_device_settings_data()
{
    QTest::addColumn<bool>("address_known");
    QTest::addColumn<bool>("flag_known");
    QTest::newRow("neither") << false << false;
    QTest::newRow("address only") << true << false;
    QTest::newRow("include flag only") << false << true;
}

void TstToolPages::override_needs_the_device_settings()
{
    QFETCH(bool, address_known);
    QFETCH(bool, flag_known);
    // Two bytes, 00 07, unlike the single byte of receive_destination(); both fold to 7.
    if (address_known)
        receive(API2_DEST_ADDR, hex("0007"));
    if (flag_known)
        receive(API2_INCL_DEST_ADDR, hex("01"));
    ui().le_tx_dest_addr->setText("300");
    ui().btn_send_gsr->click();
    QCOMPARE(sent(), QList<QByteArray>());
    // One box, the refusal: the usual notice that the message was scheduled must not appear too.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].kind, QString("warning"));
    QCOMPARE(prompts.shown[0].title, QString("Send Message"));
    QCOMPARE(prompts.shown[0].text, QString("The message was not sent: the device's destination settings have not "
                                            "been read, so they could not be set back after it. Read the "
                                            "configuration, then send it again."));
    // Without a destination no settings are needed, so the report goes out. Its control byte 0C
    // still has id 0: the refused attempt did not use it up.
    ui().le_tx_dest_addr->clear();
    ui().btn_send_gsr->click();
    QCOMPARE(sent().value(0).mid(8, 1).toHex(), QByteArray("0c"));
}

void TstToolPages::override_is_set_back_when_the_report_fails()
{
    receive_destination(7, 0);
    // Only the report fails; both SET frames have another outer type and go through.
    link->fail_types({API2_SELF_REPORT});
    ui().le_tx_dest_addr->setText("300");
    ui().btn_send_gsr->click();
    // sent() leaves out the failed report, so the override and its setting back stand next to each
    // other.
    QCOMPARE(sent(), (QList<QByteArray>{
                         make_set_frame({{API2_DEST_ADDR, TlvValue(300)}, {API2_INCL_DEST_ADDR, TlvValue(1)}}),
                         make_set_frame({{API2_DEST_ADDR, TlvValue(7)}, {API2_INCL_DEST_ADDR, TlvValue(0)}}),
                     }));
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].title, QString("API Error"));
    QCOMPARE(prompts.shown[0].text, QString("The request could not be sent: scripted write failure"));

    // When the setting back fails too, the user learns that the device may still hold the override.
    prompts.shown.clear();
    // The report's type is still set to fail. The one write allowed goes to the override, and the
    // setting back then finds the count at 0.
    link->fail_after(1);
    ui().btn_send_gsr->click();
    QCOMPARE(sent().size(), 1);
    // The first box is about the report, the second about the settings left on the device.
    QCOMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown[1].text,
             QString("The device's destination settings could not be set back: scripted write failure"));
}

// The override SET may reach the device although its send failed (a time-out
// while the frame was going out): the setting back is attempted all the same,
// and the message itself is not sent.
void TstToolPages::override_is_set_back_when_it_fails()
{
    receive_destination(7, 0);
    // Hits the override and the setting back alike, as both are SET frames; a report would go
    // through and show up below.
    link->fail_types({API2_SET});
    ui().le_tx_dest_addr->setText("300");
    ui().btn_send_gsr->click();
    // attempted() is used because neither frame was written; the list has no report between them.
    QCOMPARE(link->attempted(), (QList<QByteArray>{
                                    make_set_frame({{API2_DEST_ADDR, TlvValue(300)}, {API2_INCL_DEST_ADDR, TlvValue(1)}}),
                                    make_set_frame({{API2_DEST_ADDR, TlvValue(7)}, {API2_INCL_DEST_ADDR, TlvValue(0)}}),
                                }));
    QCOMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown[0].text, QString("The request could not be sent: scripted write failure"));
    QCOMPARE(prompts.shown[1].text,
             QString("The device's destination settings could not be set back: scripted write failure"));
}

// The destination settings of a device that went are never set on the next
// one: until the new device's own are read, an override asks for a Read.
void TstToolPages::destination_forgotten_on_disconnect()
{
    receive_destination(7, 0);
    // The same button connects and disconnects, so its text is checked to be sure which of the two
    // happened.
    ui().btn_connect->click(); // Disconnect
    QCOMPARE(ui().btn_connect->text(), QString("Connect"));
    // Without a connected device these values must not be kept, or the next device would be given
    // 7 and 0.
    receive_destination(7, 0); // late, from the link that closed
    // The next device gets a transport of its own, and its version reply has to enable the button
    // again.
    link = std::make_shared<ScriptedTransport>();
    v->link().attach_transport(link);
    link->push(make_frame({{API2_VERSION, QByteArray("2,K,Quorl,hw-fw-1.5.9,SN2")}}));
    QTRY_VERIFY(ui().btn_send_gsr->isEnabled());
    sent();
    ui().le_tx_dest_addr->setText("300");
    ui().btn_send_gsr->click();
    QCOMPARE(sent(), QList<QByteArray>());
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].title, QString("Send Message"));

    // The new device's own settings are set back.
    prompts.shown.clear();
    // Other values than before (9 and 1, not 7 and 0), so that the last frame tells which device's
    // settings were put back.
    receive_destination(9, 1);
    ui().btn_send_gsr->click();
    const QList<QByteArray> frames = sent();
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames[2], make_set_frame({{API2_DEST_ADDR, TlvValue(9)}, {API2_INCL_DEST_ADDR, TlvValue(1)}}));
}

// What a C/N0 reply shows after a first whole one: a short or unknown reply
// changes only what it holds.
void TstToolPages::gps_replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("fields"); // status, fix type, satellites
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("bars");
    // The levels of the first reply: 2d is 45, 1e is 30, nine zeros and 0c, 12. Labels have at
    // least two digits.
    const QStringList first_labels{"45", "30", "00", "00", "00", "00", "00", "00", "00", "00", "00", "12"};
    // A bar shows 60 minus the level: 45 gives 15, 12 gives 48 and 0 gives 60.
    const QList<int> first_bars{15, 30, 60, 60, 60, 60, 60, 60, 60, 60, 60, 48};
    // Byte 0 is the power status, byte 1 the fix type, byte 2 the number of satellites, and twelve
    // levels follow.
    QTest::newRow("whole again") << hex("0104072d1e0000000000000000000c") << QStringList{"On", "3D (4+ SV)", "7"}
                                 << first_labels << first_bars;
    // Off clears the other fields and sets the levels to 0, although the reply holds no more than
    // that byte.
    QTest::newRow("off") << hex("00") << QStringList{"Off", "", ""} << QStringList(12, "00") << QList<int>(12, 60);
    // With a fix type the page does not know, the satellites (09) and levels (11) behind it are
    // not taken over either.
    QTest::newRow("fix type 8") << hex("0108091111") << QStringList{"On", "3D (4+ SV)", "7"} << first_labels
                                << first_bars;
    QTest::newRow("power only") << hex("01") << QStringList{"On", "3D (4+ SV)", "7"} << first_labels << first_bars;
    // Two levels change the first two places only; the twelfth keeps its 12. A level of 61 would
    // give -1, so the bar stops at 0 while the label shows the true number.
    QTest::newRow("two levels, one above the range")
        << hex("010702053d") << QStringList{"On", "DR", "2"}
        << QStringList{"05", "61", "00", "00", "00", "00", "00", "00", "00", "00", "00", "12"}
        << QList<int>{55, 0, 60, 60, 60, 60, 60, 60, 60, 60, 60, 48};
    QTest::newRow("the largest level") << hex("010702ff") << QStringList{"On", "DR", "2"}
                                       << QStringList{"255", "30", "00", "00", "00", "00", "00", "00", "00", "00",
                                                      "00", "12"}
                                       << QList<int>{0, 30, 60, 60, 60, 60, 60, 60, 60, 60, 60, 48};
    // No bytes at all leave the page as the first reply made it.
    QTest::newRow("empty") << QByteArray() << QStringList{"On", "3D (4+ SV)", "7"} << first_labels << first_bars;
}

void TstToolPages::gps_replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, bars);
    // Starts from Off, so the On in the rows must come from a reply.
    ui().le_gps_status->setText("Off");
    // The whole reply that the row's own is laid over; without it a kept field could not be told
    // from an empty one.
    receive(API2_GPS_CN0, hex("0104072d1e0000000000000000000c"));
    receive(API2_GPS_CN0, reply);
    QCOMPARE((QStringList{ui().le_gps_status->text(), ui().le_gps_fix_type->text(), ui().le_gps_n_sv->text()}),
             fields);
    QStringList shown_labels;
    QList<int> shown_bars;
    for (int i = 0; i < 12; ++i) {
        shown_labels << ui().lbl_cn0[i]->text();
        shown_bars << ui().prg_cn0[i]->value();
    }
    QCOMPARE(shown_labels, labels);
    QCOMPARE(shown_bars, bars);
}

// The first poll goes out as the GPS page shows, before any tick of its timer;
// the timer runs only while the page shows.
void TstToolPages::gps_poll_follows_the_page()
{
    const QTimer &timer = v->objects().gps_status_timer;
    ui().actionGPS->trigger();
    // One GET (0b) with five bytes naming four types: 9b6e, 7d, 7f and 71. The timer's interval is
    // a minute here, so the frame cannot come from a tick.
    QCOMPARE(sent(), QList<QByteArray>{hex("414c3232620 70b05 9b6e7d7f71")});
    QVERIFY(timer.isActive());
    ui().actionSend->trigger();
    // Leaving the page stops the timer and sends nothing itself.
    QVERIFY(!timer.isActive());
    QCOMPARE(sent(), QList<QByteArray>());
}

// The device clock is set to the PC's time in milliseconds, big-endian in the
// fewest bytes.
void TstToolPages::set_time_frame()
{
    // A second page on the same widgets and link, with a fixed clock in place of the PC's, so the
    // frame can be compared byte by byte.
    GpsPage page(gps_widgets(ui()), v->link(), prompts, {[] { return qint64(1700000000123); }});
    page.on_set_time();
    // 1700000000123 is 0x018bcfe5687b, six bytes. Type 7d with its length makes them 8, and the
    // SET around it makes 10, the 0a after the header.
    QCOMPARE(sent(), QList<QByteArray>{hex("414c3232620a0a087d06018bcfe5687b")});
}

// Makes the QApplication that the widgets need and that init() hands to the app as qApp.
QTEST_MAIN(TstToolPages)
#include "tst_tool_pages.moc"
