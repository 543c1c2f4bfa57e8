// What the message monitor needs from the ALERT2 decoder, and nothing more.
// The monitor walks the data envelope itself (context TLVs, AirLink envelopes)
// and hands each MANT PDU envelope to a MantDecoder: once when the envelope
// arrives (summarize: the list fields and the lines to print), and again when
// the user selects the message (decode: everything the detail view shows).
// Neither call may throw. Alert2MantDecoder is the program's.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "decoder/mant_fields.h"

// Receive context handed with one MANT PDU envelope: the values that came
// before it in its data envelope. timestamp is always set: the monitor puts
// the arrival time there when the envelope carried none. The pointer and the
// view are valid for the duration of the call only.
struct MantContext {
    const AirLinkData *airlink = nullptr; // null: no AirLink envelope came yet
    std::optional<QByteArrayView> agency_id;
    double timestamp = 0;
    std::optional<quint64> time_q;
    std::optional<quint64> decoding_ind;
};

// Outcome of one MANT PDU envelope.
enum class MantStatus {
    Ok,        // decoded; the PDU is listed
    NotListed, // no PDU (a payload before any header); not a failure
    Failed,    // malformed (header cut short, payload size wrong, TLV cut short)
};

// The list fields of one PDU.
struct MantSummary {
    MantStatus status = MantStatus::Failed;
    QString error;            // the failure's text when Failed
    QStringList diagnostics;  // lines the decoder wants on standard output, in order
    int src_addr = 0;
    qint64 length = 0;        // raw PDU size in bytes (header + payload)
};

// One decoded reading row, as the detail view shows it.
struct SensorRow {
    QString msg_type;
    double timestamp = 0;
    QString sensor_id;        // decimal, or "" where the report has none
    std::optional<QString> sensor_description;
    QString sensor_value;
    std::optional<QString> sensor_units;
};

// Everything the detail view shows of one PDU: its header fields, its receive
// context, its payload and what the application layer decoded.
struct MantDetail : MantHeader, ReceiveContext {
    QByteArray payload;
    qint64 length = 0;

    // application layer: texts as decoded ("" for port 8), absent where the
    // decoder set none
    std::optional<QString> apdu_id;
    std::optional<QString> apdu_test_flag;
    std::optional<QString> payload_type;
    QList<SensorRow> sensor_data;
};

struct MantDecodeResult {
    MantStatus status = MantStatus::Failed;
    QString error;
    MantDetail mant; // valid when status is Ok
};

class MantDecoder {
public:
    virtual ~MantDecoder() = default;
    // Called for every MANT PDU envelope as it arrives or loads. The list
    // outcome (listed, not listed, failed) must be the one decode() gives.
    virtual MantSummary summarize(QByteArrayView api_data, const MantContext &ctx) const = 0;
    // Called when the message is shown; the same api_data and context as at
    // arrival, so the result is the same PDU.
    virtual MantDecodeResult decode(QByteArrayView api_data, const MantContext &ctx) const = 0;
};
