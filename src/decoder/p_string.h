// P strings: the text record of one received AirLink frame ("P,", the receive
// time as calendar fields, then the frame bytes in blocks with their symbol
// error counts), converted into the bytes of one API2 data envelope.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// A TLV to encode: a byte value, or a list of inner TLVs.
struct P2aTlv {
    int type = 0;
    bool is_list = false;
    QByteArray bytes;
    std::vector<P2aTlv> items;

    static P2aTlv value(int type, QByteArray bytes) { return {type, false, std::move(bytes), {}}; }
    static P2aTlv list(int type, std::vector<P2aTlv> items) { return {type, true, {}, std::move(items)}; }
};

// Outcome of p_to_api2: the data-envelope TLV, or the reason it could not be built.
struct PStringResult {
    std::optional<QByteArray> bytes;
    QString error;

    bool ok() const { return bytes.has_value(); }
};

// The bytes of the data-envelope TLV (type 16) that P string p describes:
// the receive time (125) when the calendar fields give a valid time (one
// before 1970 fails the conversion), the AirLink
// envelope (20) with frame length, symbol errors and PDU count, and one MANT PDU
// envelope (21) per PDU found in the frame. Never throws.
PStringResult p_to_api2(const QString &p);

// Encodes one TLV, its type and length each in one or two bytes. Throws
// std::length_error when a type or a length exceeds 32767.
QByteArray p2a_build_tlv(const P2aTlv &tlv);

// Shortest big-endian form of v (0 to 65535): one byte below 256, else two.
QByteArray p2a_unsigned2bytes(int v);
