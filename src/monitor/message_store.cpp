/*
 * Keeps each envelope once as a raw record and gives an id to every message listed from it. intake
 * appends the record, walks its items and stores a small Ref of record index and offset per listed
 * message; msgs goes the other way, from id to Ref to record, and decodes again. An id is
 * first_id_ plus the position in refs_, so refs_ may grow at its end or be emptied by clear, but
 * entries must not be removed or reordered singly.
 */
#include "monitor/message_store.h"

#include <cstring>

#include "link/tlv.h"
#include "monitor/envelope.h"

QByteArrayView RecordLog::record(qsizetype i) const
{
    const Loc &l = locs_[static_cast<size_t>(i)];
    // The view points into a block, and blocks stay where they are when blocks_ grows, so it holds
    // until clear or the log's destruction.
    return QByteArrayView(blocks_[l.block].get() + l.offset, l.size);
}

qsizetype RecordLog::append(QByteArrayView head, QByteArrayView body, double arrival)
{
    const qsizetype n = head.size() + body.size();
    Q_ASSERT(n <= 0xFFFF);
    // A record is not split over two blocks. With 4194300 of the 4194304 bytes used, a record of
    // 10 bytes opens a new block and the last 4 bytes stay unused.
    if (blocks_.empty() || used_ + n > BLOCK) {
        blocks_.emplace_back(static_cast<char *>(allocate_large(BLOCK))); // filled as records come, not zeroed
        used_ = 0;
    }
    char *p = blocks_.back().get() + used_;
    std::memcpy(p, head.data(), static_cast<size_t>(head.size()));
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    if (!body.isEmpty())
        std::memcpy(p + head.size(), body.data(), static_cast<size_t>(body.size()));
    locs_.push_back(Loc{arrival, static_cast<quint32>(used_), static_cast<quint16>(blocks_.size() - 1),
                        static_cast<quint16>(n)});
    used_ += n;
    return size() - 1;
}

void RecordLog::clear()
{
    blocks_.clear();
    // A full last block is also the initial state, so the next append allocates.
    used_ = BLOCK;
    locs_.clear();
    locs_.shrink_to_fit();
}

MessageStore::MessageStore(const MantDecoder &decoder, DiagSink diag, qint64 first_id)
    : decoder_(decoder), diag_(std::move(diag)), first_id_(first_id)
{
}

bool MessageStore::intake(int msg_type, QByteArrayView msg, double arrival, std::vector<ListedMessage> &out)
{
    out.clear();
    // The record of the largest value the device can send still fits a log
    // frame; anything larger could never be saved.
    QByteArray head;
    try {
        // Checked before the size is narrowed to int and encoded; the second check then counts the
        // head as well. Both come before the append, so a rejected envelope leaves no record and
        // no id.
        if (msg.size() > EXT_MAX)
            throw LinkError(QStringLiteral("Data envelope of %1 bytes is too large").arg(msg.size()));
        append_ext(head, msg_type);
        append_ext(head, static_cast<int>(msg.size()));
        if (head.size() + msg.size() > MAX_RECORD_SIZE)
            throw LinkError(QStringLiteral("Data envelope of %1 bytes is too large").arg(msg.size()));
    } catch (const LinkError &e) {
        diag_(e.text());
        return false;
    }
    const qsizetype rec = log_.append(head, msg, arrival);
    // The walk runs over the logged copy without its head, so item offsets count from the start of
    // the value, as msgs expects.
    const QByteArrayView value = log_.record(rec).sliced(head.size());

    bool ok = true;
    // Counts listed PDUs: if the second of three fails, the others get 1 and 2.
    int pdu_num = 1;
    EnvelopeWalker walker = parse_api2_data_envelope(value, arrival);
    EnvelopeWalker::Item item;
    while (walker.next(item)) {
        if (item.kind == EnvelopeWalker::Item::AirLink) {
            if (!item.error.isEmpty()) {
                diag_(item.error);
                ok = false;
                continue;
            }
            if (!item.listed())
                continue;
            ListedMessage m;
            // Must be taken before the push_back below, because next_id() counts refs_. With
            // first_id_ 100 and three refs the id is 103, found again at refs_[3].
            m.id = next_id();
            m.timestamp = item.airlink->timestamp.value_or(arrival);
            m.length = item.airlink->airlink_size;
            refs_.push_back(Ref{static_cast<quint32>(rec), static_cast<quint16>(item.offset), item.kind});
            out.push_back(m);
            continue;
        }
        const MantContext ctx = walker.mant_context();
        const MantSummary s = decoder_.summarize(item.value, ctx);
        // Printed before the status is looked at, so PDUs that are not listed or failed still
        // report their findings.
        for (const QString &line : s.diagnostics)
            diag_(line);
        if (s.status == MantStatus::NotListed)
            continue;
        if (s.status == MantStatus::Failed) {
            diag_(s.error);
            ok = false;
            continue;
        }
        ListedMessage m;
        m.id = next_id();
        m.pdu_num = pdu_num++;
        m.addr = s.src_addr;
        m.timestamp = ctx.timestamp;
        m.length = static_cast<quint64>(s.length);
        refs_.push_back(Ref{static_cast<quint32>(rec), static_cast<quint16>(item.offset), item.kind});
        out.push_back(m);
    }
    // The walker's own error is read after the loop, as next has then stopped; messages listed
    // before it remain.
    if (!walker.error().isEmpty()) {
        diag_(walker.error());
        ok = false;
    }
    return ok;
}

std::optional<qsizetype> MessageStore::msg_map(qint64 id) const
{
    if (id < first_id_ || id >= next_id())
        return std::nullopt;
    return refs_[static_cast<size_t>(id - first_id_)].record;
}

std::optional<Message> MessageStore::msgs(qint64 id) const
{
    if (id < first_id_ || id >= next_id())
        return std::nullopt;
    const Ref &ref = refs_[static_cast<size_t>(id - first_id_)];
    const QByteArrayView record = log_.record(ref.record);
    EnvelopeWalker walker = parse_api2_data_envelope(record.sliced(record_value_offset(record)), log_.arrival(ref.record));
    EnvelopeWalker::Item item;
    // Walks from the start instead of jumping to the offset, so that the walker's context for the
    // PDU is built from the same preceding items as at intake.
    while (walker.next(item)) {
        if (item.offset != ref.offset)
            continue;
        if (item.kind == EnvelopeWalker::Item::AirLink) {
            if (item.airlink)
                return Message(*item.airlink);
            return std::nullopt;
        }
        MantDecodeResult r = decoder_.decode(item.value, walker.mant_context());
        if (r.status != MantStatus::Ok)
            return std::nullopt;
        return Message(std::move(r.mant));
    }
    return std::nullopt;
}

void MessageStore::clear()
{
    // Nothing can reach the cleared messages any more: no row, no record.
    first_id_ = next_id();
    // first_id_ has to be advanced before this, since next_id() adds the size of refs_: 100 with
    // three refs becomes 103, and old ids now fall below the range and give nothing.
    refs_.clear();
    refs_.shrink_to_fit();
    log_.clear();
}
