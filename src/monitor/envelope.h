// The data envelope the device pushes for every received radio message: its
// record form (as kept in the message log and in log files) and the walk over
// its TLVs with the receive context they set.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "monitor/mant_decoder.h"

// Largest record a log frame can hold (its size is written in the two-byte form).
inline constexpr qsizetype MAX_RECORD_SIZE = 32767;

// The envelope TLV rebuilt: type, value size in the one-or-two-byte form, value.
// Throws LinkError when the value is too large for the size form.
QByteArray make_envelope_record(int msg_type, QByteArrayView value);

// Size of the record header (type and size bytes) of a record made by
// make_envelope_record, i.e. the offset of the envelope value.
qsizetype record_value_offset(QByteArrayView record);

// One AirLink envelope value read into a record made with the given context.
// Throws LinkError on a TLV cut short or an integer too long.
AirLinkData parse_api_airlink(QByteArrayView api_data, const std::optional<QByteArray> &agency_id,
                                std::optional<double> timestamp, std::optional<quint64> time_q,
                                std::optional<quint64> decoding_ind);

class EnvelopeWalker;

// The messages of one data-envelope value, in TLV order: a walk that stops at
// each AirLink or MANT PDU envelope. arrival: seconds since the epoch at which
// the envelope reached the program; the time of messages whose envelope
// carried none. The walker views msg, which must outlive it.
EnvelopeWalker parse_api2_data_envelope(QByteArrayView msg, double arrival);

// Walks one envelope value from first to last TLV, keeping the receive
// context. A sub-envelope is seen with the values that came before it, never
// with later ones.
class EnvelopeWalker {
public:
    struct Item {
        enum Kind { AirLink, Mant } kind = AirLink;
        qsizetype offset = 0;     // of the item's TLV within the envelope value
        QByteArrayView value;     // the sub-envelope's value
        // AirLink only: the record (valid until the next call of next()), or
        // why it could not be read
        const AirLinkData *airlink = nullptr;
        QString error;
        bool listed() const { return kind == AirLink && airlink && airlink->error_id && *airlink->error_id != 0; }
    };

    // The next sub-envelope; false at the end of the value or when a TLV of the
    // envelope itself is malformed (error() then says why).
    bool next(Item &item);
    QString error() const { return error_; }

    // Context for a MANT PDU envelope just returned by next().
    MantContext mant_context() const;

private:
    friend EnvelopeWalker parse_api2_data_envelope(QByteArrayView msg, double arrival);
    EnvelopeWalker(QByteArrayView value, double arrival);

    QByteArrayView all_, rest_;
    double arrival_;
    // The receive context read so far.
    std::optional<QByteArrayView> agency_id;
    std::optional<double> timestamp;
    std::optional<quint64> time_q;
    std::optional<quint64> decoding_ind;
    std::optional<AirLinkData> airlink; // the current one, handed to later MANT PDUs
    QString error_;
};
