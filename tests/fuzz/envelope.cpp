// Data-envelope intake of outside bytes: the envelope walk, the message store
// and the monitor's list. No crash; every listed message can be shown again
// from its record; the log keeps the envelope byte for byte; sub-envelopes lie
// inside the envelope, in order.
#include "decoder/mant.h"
#include "fuzz_check.h"
#include "link/tlv.h"
#include "monitor/envelope.h"
#include "monitor/message_monitor.h"
#include "monitor/message_store.h"
#include "monitor/alert2_mant_decoder.h"

#include <variant>

namespace {

constexpr double ARRIVAL = 1700000000.25;

void walk(QByteArrayView value)
{
    EnvelopeWalker w = parse_api2_data_envelope(value, ARRIVAL);
    EnvelopeWalker::Item item;
    qsizetype last = -1;
    while (w.next(item)) {
        FUZZ_CHECK(item.offset > last && item.offset < value.size());
        last = item.offset;
        FUZZ_CHECK(item.value.data() >= value.data() + item.offset);
        FUZZ_CHECK(item.value.data() + item.value.size() <= value.data() + value.size());
        if (item.kind == EnvelopeWalker::Item::Mant) {
            const MantContext ctx = w.mant_context();
            // The full decoder on the same PDU envelope, as the detail view would.
            const std::optional<QByteArray> agency =
                ctx.agency_id ? std::optional<QByteArray>(ctx.agency_id->toByteArray()) : std::nullopt;
            // Diagnostics kept here: printing them would slow the fuzzer down.
            QStringList diagnostics;
            const MantResult r = parse_api_mant(item.value, nullptr, agency, ctx.timestamp, ctx.time_q,
                                                ctx.decoding_ind, &diagnostics);
            FUZZ_CHECK(r.ok() == r.mant.has_value());
            FUZZ_CHECK(r.status != MantResult::Status::Error || !r.error.isEmpty());
        } else {
            FUZZ_CHECK((item.airlink != nullptr) == item.error.isEmpty());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 40000)
        return 0;
    const QByteArrayView value = fuzz::view(data, size);
    walk(value);

    // One store and one monitor for many inputs: a fresh store takes a large
    // block at its first record. Emptied now and then so memory stays bounded.
    static const Alert2MantDecoder decoder;
    static MessageStore store(decoder, [](const QString &) {});
    static MessageMonitor monitor(decoder);
    static int runs = 0;
    if (runs++ % 256 == 0) {
        store.clear();
        monitor.set_diag_sink([](const QString &) {});
        monitor.set_clock([] { return ARRIVAL; });
        monitor.clear_messages();
    }

    const qsizetype records_before = store.msg_log().size();
    const qint64 first_id = store.next_id();
    std::vector<ListedMessage> listed;
    const bool ok = store.intake(API2_ALERT2_DATA_ENV, value, ARRIVAL, listed);
    if (value.size() <= EXT_MAX) {
        FUZZ_CHECK(store.msg_log().size() == records_before + 1);
        const QByteArrayView rec = store.msg_log().record(records_before);
        FUZZ_CHECK(rec == make_envelope_record(API2_ALERT2_DATA_ENV, value));
        FUZZ_CHECK(rec.sliced(record_value_offset(rec)) == value);
    } else {
        FUZZ_CHECK(!ok && store.msg_log().size() == records_before && listed.empty());
    }
    qint64 prev = first_id - 1;
    for (const ListedMessage &m : listed) {
        FUZZ_CHECK(m.id > prev);
        prev = m.id;
        FUZZ_CHECK(store.msg_map(m.id) == std::optional<qsizetype>(records_before));
        const std::optional<Message> msg = store.msgs(m.id);
        FUZZ_CHECK(msg.has_value());
        if (m.pdu_num != 0) {
            FUZZ_CHECK(std::holds_alternative<MantDetail>(*msg));
            FUZZ_CHECK(m.addr && std::get<MantDetail>(*msg).src_addr == *m.addr);
        } else {
            FUZZ_CHECK(std::holds_alternative<AirLinkData>(*msg));
        }
    }
    FUZZ_CHECK(!store.msgs(store.next_id()).has_value());

    // The same through the monitor, which also fills the list model.
    const int rows_before = monitor.model()->rowCount();
    FUZZ_CHECK(monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, value, true) == ok);
    const int rows = monitor.model()->rowCount();
    FUZZ_CHECK(rows == rows_before + static_cast<int>(listed.size()));
    for (int row = rows_before; row < rows; ++row) {
        FUZZ_CHECK(monitor.message_at_row(row).has_value());
        for (int col = 0; col < monitor.model()->columnCount(); ++col)
            (void)monitor.model()->data(monitor.model()->index(row, col));
    }
    return 0;
}
