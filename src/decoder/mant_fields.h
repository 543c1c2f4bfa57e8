// Plain fields of received ALERT2 messages, shared by the decoder and the
// message monitor: the AirLink values of one data envelope, the fields of a
// MANT PDU's header, and the receive context a decoded PDU carries.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The AirLink values of one received data envelope: receive context plus what
// the AirLink envelope's TLVs carried. An absent optional is a value the
// envelope did not carry.
struct AirLinkData {
    AirLinkData() = default;
    AirLinkData(std::optional<QByteArray> agency_id, std::optional<double> timestamp,
                std::optional<quint64> time_q, std::optional<quint64> decoding_ind)
        : agency_id(std::move(agency_id)), timestamp(timestamp), time_q(time_q), decoding_ind(decoding_ind)
    {
    }

    std::optional<QByteArray> agency_id;
    std::optional<double> timestamp;
    std::optional<quint64> time_q;
    std::optional<quint64> decoding_ind;
    std::optional<quint64> airlink_size; // none shows as the empty text
    std::optional<quint64> total_symbol_errors;
    QList<int> symbol_errors;
    std::optional<quint64> noise_level;
    std::optional<quint64> fec_mode; // none shows as "local"
    quint64 n_mant_pdu = 0;
    std::optional<quint64> error_id;
    std::optional<QByteArray> error_desc;
    std::optional<QByteArray> header;
    std::optional<QByteArray> payload;

    QString fec_mode_text() const;
    QString airlink_size_text() const;
};

// Receive values stored on a decoded MANT PDU beside its bytes.
struct ReceiveContext {
    double timestamp = 0;
    std::optional<quint64> noise_level;
    std::optional<quint64> fec_mode;     // none shows as "local"
    std::optional<quint64> airlink_size; // none shows as the empty text
    QList<int> symbol_errors;
    std::optional<quint64> authentic;
    std::optional<quint64> decoding_ind;
    std::optional<QByteArray> agency_id;
    std::optional<quint64> time_q;
    std::optional<quint64> error_id;
    std::optional<QByteArray> error_desc;

    QString fec_mode_text() const;
    QString airlink_size_text() const;
};

// The fields of a MANT PDU's network-layer header.
struct MantHeader {
    int version = 0;
    int protocol_id = 0;
    int tsr = 0;
    int apsr = 0;
    int incl_dest_addr = 0;
    int port = 0;
    int encrypted = 0;
    int reserved = 0;
    int ack = 0;
    int added_header = 0;
    int hop_limit = 0;
    int payload_length = 0;
    int src_addr = 0;
    std::optional<int> dest_addr;
    std::optional<int> pdu_id;
    int path_len = 0;
    QList<int> path;
};
