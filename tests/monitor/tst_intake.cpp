// Data-envelope intake: records, messages, ids, rows and printed lines.
#include <QtTest>

#include "fixtures.h"
#include "monitor/envelope.h"

using namespace fx;

namespace {

// Records what the intake asks of the window.
struct FakeView : MonitorView {
    bool jump = true;
    // Starts as true like a visible list; the intake is expected to switch it off while it inserts
    // and selects, then put the old value back.
    bool updates = true;
    QList<int> selected;
    // Runs parallel to selected: entry i holds the updates flag at the moment selected[i] was
    // asked for.
    QList<bool> updates_seen_at_select;
    bool jump_to_new_messages() const override { return jump; }
    void select_row(int row) override
    {
        selected << row;
        updates_seen_at_select << updates;
    }
    bool updates_enabled() const override { return updates; }
    void set_updates_enabled(bool on) override { updates = on; }
};

// R_MS is in milliseconds and shows as 2023-11-14 22:13:20.250 in the expected rows.
const QByteArray TIME_R = time_tlv(R_MS);
// The two PDUs differ in source address and payload length, so a row tells which one it came from.
// The size column is payload length plus 6: 3 bytes give 9 here, 4 bytes give 10 for MANT_B.
const QByteArray MANT_A = mant_env(pdu(100, 3));
const QByteArray MANT_B = mant_env(pdu(200, 4));
const QByteArray MANT_BAD = mant_bad();

} // namespace

// Each test feeds raw envelope values to a monitor on a Bench and then looks at four results: the
// return value, the stored records, the listed rows and the printed lines. Qt Test runs a slot
// ending in _data first and then calls the slot of the same name once per row of its table. A
// fresh Bench per call keeps ids and records from leaking between rows.
class TstIntake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void record_form_data();
    void record_form();
    void envelopes_data();
    void envelopes();
    void ids_and_record_indexes();
    void airlink_values_reach_later_pdus();
    void selection_data();
    void selection();
    void oversized_envelope_not_kept();
    void diagnostics_printed_once();
    void fast_envelopes_listed_in_batches_data();
    void fast_envelopes_listed_in_batches();
    void clear_drops_gathered_rows();
};

void TstIntake::record_form_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("head");
    // A record is the type byte 10, the value's length and the value. Lengths up to 127 take one
    // byte; from 128 on they take two, with the top bit of the first one set. So 300, which is
    // 0x12C, becomes 81 2C.
    QTest::newRow("0") << 0 << hex("10 00");
    QTest::newRow("127") << 127 << hex("10 7F");
    QTest::newRow("128") << 128 << hex("10 80 80");
    QTest::newRow("300") << 300 << hex("10 81 2C");
}

void TstIntake::record_form()
{
    QFETCH(int, size);
    QFETCH(QByteArray, head);
    Bench b;
    // One TLV of an unknown type fills the value; it lists nothing.
    QByteArray value;
    // The TLV head takes 2 bytes for up to 127 bytes of content and 3 bytes beyond that. Size 128
    // therefore needs 126 bytes of content, and size 300 needs 297. Sizes 1 and 130 cannot be
    // built this way; the size check below would stop such a row.
    if (size > 0)
        value = tlv(22, QByteArray(size <= 129 ? size - 2 : size - 3, 'x'));
    QCOMPARE(value.size(), size);
    // True means the value was read without a fault, not that a message was listed.
    QVERIFY(b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value));
    QCOMPARE(b.monitor.store().msg_log().size(), 1);
    const QByteArray rec = b.monitor.store().msg_log().record(0).toByteArray();
    QCOMPARE(rec, head + value);
    QCOMPARE(make_envelope_record(API2_ALERT2_DATA_ENV, value), head + value);
    QVERIFY(b.rows().isEmpty());
    QVERIFY(b.lines.isEmpty());
}

void TstIntake::envelopes_data()
{
    // A row reads id, number of the PDU among those listed from its envelope, source address, time
    // and size. An AirLink error has number 0 and no source, and does not use up a PDU number: in
    // the case with an error between two PDUs the numbers run 1, 0, 2 while the ids run 0, 1, 2.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("rows"); // sorted by Id ascending
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("lines");

    const QString t = QStringLiteral("2023-11-14 22:13:20.250");
    // The arrival time lies 100.25 s after the time in TIME_R, so a row shows which of the two was
    // used.
    const QString arrival = QStringLiteral("2023-11-14 22:15:00.500");
    // Error 0 means the AirLink envelope adds no row. Its frame length of 26 also does not replace
    // the 9 and 10 that the PDU rows show as their size.
    const QByteArray al_ok = airlink_env(uint_tlv(API2_AL_ERR, 0) + uint_tlv(API2_AL_FRAME_LEN, 26));
    const QByteArray al_err3 = airlink_env(uint_tlv(API2_AL_ERR, 3) + uint_tlv(API2_AL_FRAME_LEN, 40));
    const QByteArray al_err3_nolen = airlink_env(uint_tlv(API2_AL_ERR, 3));

    QTest::newRow("E1 GSR PDU") << value_of(e1_record()) << QStringList{"0|1|1000|" + t + "|26"} << true << QStringList{};
    QTest::newRow("E2 AirLink error") << value_of(e2_record()) << QStringList{"0|0||" + t + "|40"} << true << QStringList{};
    QTest::newRow("context only")
        << TIME_R + uint_tlv(API2_CLOCK_STATUS, 0) + tlv(API2_AGENCY_ID, "DEMO") + uint_tlv(API2_IND_ADDR, 1000)
        << QStringList{} << true << QStringList{};
    QTest::newRow("empty envelope") << QByteArray() << QStringList{} << true << QStringList{};
    QTest::newRow("AirLink without error, two PDUs")
        << TIME_R + al_ok + MANT_A + MANT_B << QStringList{"0|1|100|" + t + "|9", "1|2|200|" + t + "|10"} << true
        << QStringList{};
    QTest::newRow("AirLink error between PDUs")
        << TIME_R + MANT_A + al_err3 + MANT_B
        << QStringList{"0|1|100|" + t + "|9", "1|0||" + t + "|40", "2|2|200|" + t + "|10"} << true << QStringList{};
    QTest::newRow("AirLink error without frame length")
        << TIME_R + al_err3_nolen << QStringList{"0|0||" + t + "|"} << true << QStringList{};
    // A time TLV holds for what follows it, until the next one. The first PDU keeps its earlier
    // time.
    QTest::newRow("second time between PDUs")
        << TIME_R + MANT_A + time_tlv(R_MS + 1000) + MANT_B
        << QStringList{"0|1|100|" + t + "|9", "1|2|200|2023-11-14 22:13:21.250|10"} << true << QStringList{};
    QTest::newRow("no time: arrival time")
        << MANT_A + al_err3 << QStringList{"0|1|100|" + arrival + "|9", "1|0||" + arrival + "|40"} << true
        << QStringList{};
    // The envelope is read front to back: a time that comes after the error does not reach back to
    // it, so the row has the arrival time.
    QTest::newRow("AirLink error before the time TLV")
        << al_err3 + TIME_R << QStringList{"0|0||" + arrival + "|40"} << true << QStringList{};
    QTest::newRow("cut inside a TLV header")
        << TIME_R + hex("15") << QStringList{} << false
        << QStringList{"Envelope TLV cut short: no complete type and length"};
    // 84 has its top bit set, so it is the first half of a two-byte type. The PDU listed before
    // the cut stays listed although the call returns false.
    QTest::newRow("cut after a listed PDU")
        << TIME_R + MANT_A + hex("84") << QStringList{"0|1|100|" + t + "|9"} << false
        << QStringList{"Envelope TLV cut short: no complete type and length"};
    // The misplaced payload is reported and its PDU left out, yet the result stays true. The
    // dropped PDU takes neither an id nor a number, so MANT_B becomes 1|2.
    QTest::newRow("payload before header")
        << TIME_R + MANT_A + tlv(API2_MANT_ENV, tlv(API2_MANT_PAYLOAD, hex("01")) + tlv(API2_MANT_HEADER, pdu(5, 0)))
               + MANT_B
        << QStringList{"0|1|100|" + t + "|9", "1|2|200|" + t + "|10"} << true << QStringList{"missing MANT header!"};
    // A PDU that cannot be decoded makes the result false but does not end the envelope; MANT_B
    // after it is still listed.
    QTest::newRow("bad PDU between good ones")
        << TIME_R + MANT_A + MANT_BAD + MANT_B << QStringList{"0|1|100|" + t + "|9", "1|2|200|" + t + "|10"} << false
        << QStringList{"Invalid MANT message: expected payload of 5 bytes, but got 4"};
    // With neither part present there are no PDU bytes to decode, hence byte 0 of 0.
    QTest::newRow("PDU envelope without header or payload")
        << TIME_R + tlv(API2_MANT_ENV, uint_tlv(API2_MANT_AUTHENTIC, 1)) + MANT_B
        << QStringList{"0|1|200|" + t + "|10"} << false
        << QStringList{"Read past the end: byte 0 of 0"};
    // Type 1026 is 0x402. An unknown type is printed inside a PDU envelope, while the next case
    // shows that one at the top level or inside an AirLink envelope passes without a line.
    QTest::newRow("unknown TLV in PDU envelope")
        << TIME_R + mant_env(pdu(100, 3), tlv(1026, hex("00"))) << QStringList{"0|1|100|" + t + "|9"} << true
        << QStringList{"Unknown TLV in MANT block: 0x402"};
    QTest::newRow("unknown types ignored")
        << TIME_R + tlv(22, hex("01 02")) + airlink_env(tlv(1110, hex("05")) + uint_tlv(API2_AL_ERR, 3)) + MANT_A
        << QStringList{"0|0||" + t + "|", "1|1|100|" + t + "|9"} << true << QStringList{};
    // The error value stands before the cut and is readable, but a cut AirLink envelope lists
    // nothing at all. Its outer length is intact, so reading goes on at the PDU behind it.
    QTest::newRow("cut AirLink envelope skipped, rest listed")
        << TIME_R + airlink_env(uint_tlv(API2_AL_ERR, 3) + hex("84")) + MANT_A
        << QStringList{"0|1|100|" + t + "|9"} << false
        << QStringList{"AirLink envelope TLV cut short: no complete type and length"};
    // An integer of 9 bytes does not fit in 64 bits. Unlike a bad PDU, this ends the envelope:
    // MANT_B is not listed.
    QTest::newRow("time value of 9 bytes")
        << MANT_A + tlv(API2_IND_TIME_EXT, QByteArray(9, '\x01')) + MANT_B
        << QStringList{"0|1|100|" + arrival + "|9"} << false << QStringList{"Malformed integer value in envelope TLV 125: 9 bytes"};
}

void TstIntake::envelopes()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, rows);
    QFETCH(bool, ok);
    QFETCH(QStringList, lines);
    Bench b;
    // By default the newest message stands first. Sorting by Id makes the rows follow the order in
    // the envelope, whatever times they carry.
    b.monitor.model()->sort(MsgTableModel::COL_ID, Qt::AscendingOrder);
    QCOMPARE(b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value), ok);
    QCOMPARE(b.rows(), rows);
    QCOMPARE(b.lines, lines);
    // Logged byte for byte whatever happened.
    QCOMPARE(b.monitor.store().msg_log().size(), 1);
    QCOMPARE(b.monitor.store().msg_log().record(0).toByteArray(), make_envelope_record(API2_ALERT2_DATA_ENV, value));
    // Every listed message can be shown.
    for (int r = 0; r < b.monitor.model()->rowCount(); ++r)
        QVERIFY(b.monitor.message_at_row(r).has_value());
}

void TstIntake::ids_and_record_indexes()
{
    Bench b;
    const QByteArray two = TIME_R + MANT_A + MANT_B;
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value_of(e1_record()));
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, two);
    // The reference is kept across clear_messages() below, so this test also relies on clearing
    // emptying the store in place.
    const MessageStore &s = b.monitor.store();
    QCOMPARE(s.next_id(), 3);
    QCOMPARE(s.msg_map(0), std::optional<qsizetype>(0));
    QCOMPARE(s.msg_map(1), std::optional<qsizetype>(1));
    // Ids count messages and record indexes count envelopes: ids 1 and 2 are two PDUs of the same
    // envelope, record 1.
    QCOMPARE(s.msg_map(2), std::optional<qsizetype>(1));

    b.monitor.clear_messages();
    QCOMPARE(b.monitor.model()->rowCount(), 0);
    QCOMPARE(s.msg_log().size(), 0);
    // Lookups by an id from before the clear give nothing.
    QVERIFY(!s.msg_map(0));
    QVERIFY(!s.msgs(2));

    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, two);
    // Clearing does not restart the ids, so a message listed later cannot be mistaken for an old
    // one. Record indexes do restart: the new messages are 3 and 4, both from record 0.
    QCOMPARE(b.monitor.store().next_id(), 5);
    QCOMPARE(s.msg_map(3), std::optional<qsizetype>(0));
    QCOMPARE(s.msg_map(4), std::optional<qsizetype>(0));
    QStringList ids;
    for (int r = 0; r < b.monitor.model()->rowCount(); ++r)
        ids << QString::number(b.monitor.id_at_row(r));
    // Same time: the message added last stands first.
    QCOMPARE(ids, (QStringList{"4", "3"}));
    const auto m = s.msgs(4);
    QVERIFY(m && std::holds_alternative<MantDetail>(*m));
    QCOMPARE(std::get<MantDetail>(*m).src_addr, 200);
}

void TstIntake::airlink_values_reach_later_pdus()
{
    Bench b;
    // The values of an AirLink envelope apply to the PDUs behind it. Error 0 keeps it out of the
    // list, so the three PDUs get ids 0, 1 and 2.
    const QByteArray al = airlink_env(uint_tlv(API2_AL_ERR, 0) + uint_tlv(API2_AL_NLVL, 30) + uint_tlv(API2_AL_FEC, 2) +
                                      uint_tlv(API2_AL_FRAME_LEN, 26) + tlv(API2_AL_BLK_ERR, hex("00 03 01")));
    // The order is the point here: the first PDU precedes the AirLink values, the second has them
    // but precedes the agency, and the third has the agency too.
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, TIME_R + MANT_A + al + MANT_B + tlv(API2_AGENCY_ID, "X") + MANT_A);
    const MessageStore &s = b.monitor.store();
    const MantDetail first = std::get<MantDetail>(*s.msgs(0));
    const MantDetail second = std::get<MantDetail>(*s.msgs(1));
    const MantDetail third = std::get<MantDetail>(*s.msgs(2));
    QVERIFY(!first.noise_level && !first.fec_mode && !first.airlink_size && first.symbol_errors.isEmpty());
    QCOMPARE(second.noise_level, std::optional<quint64>(30));
    QCOMPARE(second.fec_mode, std::optional<quint64>(2));
    QCOMPARE(second.airlink_size, std::optional<quint64>(26));
    // One entry per byte of the block error value.
    QCOMPARE(second.symbol_errors, (QList<int>{0, 3, 1}));
    QVERIFY(!second.agency_id);
    QCOMPARE(third.agency_id, std::optional<QByteArray>("X"));
    QCOMPARE(third.timestamp, 1700000000.25);
}

void TstIntake::selection_data()
{
    QTest::addColumn<bool>("jump");
    QTest::addColumn<bool>("skip_select");
    QTest::addColumn<bool>("updates_before");
    QTest::addColumn<QList<int>>("selected");
    // Newest first: each new message of the envelope lands on row 0.
    QTest::newRow("ticked") << true << false << true << QList<int>{0, 0};
    // The updates flag must come back as it was found, not simply be switched on.
    QTest::newRow("ticked, updates were off") << true << false << false << QList<int>{0, 0};
    QTest::newRow("not ticked") << false << false << true << QList<int>{};
    QTest::newRow("skip select") << true << true << true << QList<int>{};
}

void TstIntake::selection()
{
    QFETCH(bool, jump);
    QFETCH(bool, skip_select);
    QFETCH(bool, updates_before);
    QFETCH(QList<int>, selected);
    Bench b;
    FakeView view;
    view.jump = jump;
    view.updates = updates_before;
    b.monitor.set_view(&view);
    // The second PDU is 5 ms newer, so it goes in above the first. Selecting row by row therefore
    // asks for row 0 twice.
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, TIME_R + MANT_A + time_tlv(R_MS + 5) + MANT_B, skip_select);
    QCOMPARE(view.selected, selected);
    // Selection has to happen while updates are still off, before the old value is put back.
    for (bool u : view.updates_seen_at_select)
        QVERIFY(!u);
    QCOMPARE(view.updates, updates_before);
    QCOMPARE(b.monitor.model()->rowCount(), 2);
}

void TstIntake::oversized_envelope_not_kept()
{
    Bench b;
    // The record adds 3 bytes to a value of this size. 32765 would make 32768, one more than the
    // 15 bits of a two-byte size can hold; 32764 makes exactly 32767.
    QVERIFY(!b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, QByteArray(32765, '\0')));
    QCOMPARE(b.monitor.store().msg_log().size(), 0);
    // The refusal is printed once, and the value is not read for messages.
    QCOMPARE(b.lines.size(), 1);
    // The largest value a device frame can carry is kept.
    QVERIFY(b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, QByteArray(32764, '\0')));
    QCOMPARE(b.monitor.store().msg_log().record(0).size(), 32767);
}

// The decoder's lines are printed when the envelope arrives, not again when
// its message is shown.
void TstIntake::diagnostics_printed_once()
{
    Bench b;
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, TIME_R + mant_env(pdu(100, 3), tlv(1026, hex("00"))));
    QCOMPARE(b.lines, QStringList{"Unknown TLV in MANT block: 0x402"});
    for (int i = 0; i < 3; ++i)
        QVERIFY(b.monitor.message_at_row(0).has_value());
    QCOMPARE(b.lines.size(), 1);
}

void TstIntake::fast_envelopes_listed_in_batches_data()
{
    QTest::addColumn<bool>("jump");
    QTest::addColumn<bool>("skip_select");
    // A batch selects one row at most, however many messages it lists.
    QTest::addColumn<int>("selected_after_burst");
    QTest::newRow("ticked") << true << false << 1;
    QTest::newRow("not ticked") << false << false << 0;
    QTest::newRow("skip select") << true << true << 0;
}

// Envelopes in quick succession: the first is listed at once, the rest go in
// together a little later, with the newest message selected once.
void TstIntake::fast_envelopes_listed_in_batches()
{
    QFETCH(bool, jump);
    QFETCH(bool, skip_select);
    QFETCH(int, selected_after_burst);
    Bench b;
    FakeView view;
    view.jump = jump;
    b.monitor.set_view(&view);
    // The interval is long enough for the whole burst to be handed in before the timer can fire.
    // The timer also needs the event loop, which first runs in the QTRY wait below.
    b.monitor.set_live_batch_ms(1000);
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS) + mant_env(pdu(1, 3)), skip_select);
    QCOMPARE(b.monitor.model()->rowCount(), 1);
    QCOMPARE(view.selected.size(), jump && !skip_select ? 1 : 0);
    // Forget the selection made for the first message, so that what is counted later belongs to
    // the batch.
    view.selected.clear();

    // Five more envelopes, the last with two PDUs; one in the middle lists nothing.
    for (int i = 0; i < 4; ++i)
        b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 10 + i) + mant_env(pdu(10 + i, 3)), skip_select);
    // An envelope with nothing but a time adds a record but no id.
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 20), skip_select);
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 30) + mant_env(pdu(20, 3)) + mant_env(pdu(21, 3)),
                                 skip_select);
    // Records: 1 + 4 + 1 + 1 = 7. Ids: 1 + 4 + 0 + 2 = 7. The list still holds just the first
    // message, since rows alone are held back.
    QCOMPARE(b.monitor.store().msg_log().size(), 7); // logged at once
    QCOMPARE(b.monitor.store().next_id(), 7);
    QCOMPARE(b.monitor.model()->rowCount(), 1);
    QVERIFY(view.selected.isEmpty());

    // The wait is far longer than the interval, so a slow machine does not fail the test; it ends
    // as soon as the rows are there.
    QTRY_COMPARE_WITH_TIMEOUT(b.monitor.model()->rowCount(), 7, 10000);
    QCOMPARE(b.monitor.live_pending(), 0);
    QCOMPARE(view.selected.size(), selected_after_burst);
    if (selected_after_burst) {
        // The last message listed, the second PDU of the last envelope.
        QCOMPARE(b.monitor.id_at_row(view.selected[0]), 6);
        QVERIFY(!view.updates_seen_at_select[0]);
    }
    QVERIFY(view.updates);
    QStringList ids;
    for (int r = 0; r < b.monitor.model()->rowCount(); ++r)
        ids << QString::number(b.monitor.id_at_row(r));
    // Ids 5 and 6 share one time, and the one added last stands above the other.
    QCOMPARE(ids, (QStringList{"6", "5", "4", "3", "2", "1", "0"}));
}

void TstIntake::clear_drops_gathered_rows()
{
    Bench b;
    FakeView view;
    b.monitor.set_view(&view);
    b.monitor.set_live_batch_ms(1000);
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS) + mant_env(pdu(1, 3)));
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 1) + mant_env(pdu(2, 3)));
    // The first message was listed at once and the second is waiting for its batch.
    QCOMPARE(b.monitor.live_pending(), 1);
    // Clearing must drop the waiting row along with the listed one, or the next flush would list a
    // message whose record is gone.
    b.monitor.clear_messages();
    view.selected.clear();
    b.monitor.flush_live(); // as the batch timer would
    QCOMPARE(b.monitor.model()->rowCount(), 0);
    QVERIFY(view.selected.isEmpty());
    b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 2) + mant_env(pdu(3, 3)));
    // Flushing here makes the outcome the same whether the new message was listed at once or held
    // back.
    b.monitor.flush_live();
    QCOMPARE(b.monitor.model()->rowCount(), 1);
    // Ids 0 and 1 went to the cleared messages, including the one that was never listed.
    QCOMPARE(b.monitor.id_at_row(0), 2);
    QCOMPARE(view.selected, QList<int>{0});
}

QTEST_GUILESS_MAIN(TstIntake)
#include "tst_intake.moc"
