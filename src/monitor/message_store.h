// The message stores: the log of envelope records (msg_log), the messages
// listed from them under their ids (msgs) and each message's record
// (msg_map). Records are kept once, as received; a message is decoded again
// from its record when it is shown.
#pragma once

#include <QByteArrayView>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "monitor/diagnostics.h"
#include "monitor/large_buffer.h"
#include "monitor/mant_decoder.h"

// A listed message: an AirLink record with an error, or a MANT PDU.
using Message = std::variant<AirLinkData, MantDetail>;

// Append-only log of envelope records in large blocks, so a million records
// cost a handful of allocations.
class RecordLog {
public:
    qsizetype size() const { return static_cast<qsizetype>(locs_.size()); }
    QByteArrayView record(qsizetype i) const;
    double arrival(qsizetype i) const { return locs_[static_cast<size_t>(i)].arrival; }
    // Appends head followed by body as one record.
    qsizetype append(QByteArrayView head, QByteArrayView body, double arrival);
    void clear();

private:
    static constexpr qsizetype BLOCK = 4 << 20;
    struct Loc {
        double arrival;
        quint32 offset;
        quint16 block;
        quint16 size;
    };
    struct FreeLarge {
        void operator()(char *p) const noexcept { free_large(p); }
    };
    std::vector<std::unique_ptr<char[], FreeLarge>> blocks_;
    qsizetype used_ = BLOCK; // bytes used in the last block
    std::vector<Loc> locs_;
};

// One message as the list shows it.
struct ListedMessage {
    qint64 id = 0;
    int pdu_num = 0;                  // 0 for an AirLink record
    std::optional<int> addr;          // absent for an AirLink record
    double timestamp = 0;
    std::optional<quint64> length;    // absent: AirLink record without frame length
};

class MessageStore {
public:
    // first_id: the id the first listed message gets.
    explicit MessageStore(const MantDecoder &decoder, DiagSink diag = print_to_stdout, qint64 first_id = 0);

    // Logs one envelope and lists its messages into out (cleared first).
    // False when any part of it failed to decode; each failure has been
    // printed as one line and the other messages are listed all the same.
    bool intake(int msg_type, QByteArrayView msg, double arrival, std::vector<ListedMessage> &out);

    // msg_log
    const RecordLog &msg_log() const { return log_; }
    // Index in msg_log of the record that carried the message
    std::optional<qsizetype> msg_map(qint64 id) const;
    // The message, decoded from its record; absent for an id no row can hold
    // (not yet given, or cleared)
    std::optional<Message> msgs(qint64 id) const;

    // The id the next listed message gets; ids are never reused.
    qint64 next_id() const { return first_id_ + static_cast<qint64>(refs_.size()); }

    // Empties msg_log and msg_map; ids go on counting.
    void clear();

    void set_diag_sink(DiagSink diag) { diag_ = std::move(diag); }
    const DiagSink &diag_sink() const { return diag_; }

private:
    struct Ref {
        quint32 record;
        quint16 offset; // of the sub-envelope TLV within the envelope value
        quint8 kind;    // EnvelopeWalker::Item::Kind
    };
    const MantDecoder &decoder_;
    DiagSink diag_;
    RecordLog log_;
    std::vector<Ref> refs_; // refs_[id - first_id_]
    qint64 first_id_ = 0;
};
