// Byte fixtures shared by the monitor tests.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "link/tlv.h"
#include "monitor/message_monitor.h"
#include "monitor/alert2_mant_decoder.h"

namespace fx {

inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', "").replace('|', ""));
}

inline QByteArray tlv(int type, const QByteArray &value)
{
    QByteArray out;
    append_tlv(out, type, TlvValue(value));
    return out;
}

inline QByteArray uint_tlv(int type, quint64 v)
{
    QByteArray out;
    append_tlv(out, type, TlvValue(static_cast<unsigned long long>(v)));
    return out;
}

// Receive time in milliseconds as the device sends it (6 bytes).
inline QByteArray time_tlv(quint64 ms)
{
    QByteArray b(6, '\0');
    for (int i = 5; i >= 0; --i, ms >>= 8)
        b[i] = static_cast<char>(ms & 0xFF);
    return tlv(API2_IND_TIME_EXT, b);
}

// A PDU with the smallest header: port 0, source address src, n payload bytes.
inline QByteArray pdu(int src, int n, char fill = '\x01')
{
    QByteArray h = hex("40 00 00 00 00 00");
    h[2] = static_cast<char>(n >> 8 & 0x0F);
    h[3] = static_cast<char>(n & 0xFF);
    h[4] = static_cast<char>(src >> 8);
    h[5] = static_cast<char>(src & 0xFF);
    return h + QByteArray(n, fill);
}

// MANT PDU envelope with the PDU's first 6 bytes as header TLV and the rest as payload TLV.
inline QByteArray mant_env(const QByteArray &raw, const QByteArray &extra = {})
{
    return tlv(API2_MANT_ENV, tlv(API2_MANT_HEADER, raw.left(6)) + tlv(API2_MANT_PAYLOAD, raw.mid(6)) + extra);
}

inline QByteArray airlink_env(const QByteArray &inner)
{
    return tlv(API2_AIRLINK_ENV, inner);
}

// A PDU envelope whose header announces 5 payload bytes but carries 4.
inline QByteArray mant_bad()
{
    return tlv(API2_MANT_ENV, tlv(API2_MANT_HEADER, hex("40 00 00 05 00 01")) + tlv(API2_MANT_PAYLOAD, hex("00 01 00 00")));
}

// R = 2023-11-14 22:13:20.250 UTC
inline constexpr quint64 R_MS = 1700000000250ULL;

// A data envelope carrying a GSR PDU from source 1000, with AirLink values
// and the authentic flag (record form: type, size, value).
inline QByteArray e1_record()
{
    return hex("10 56 | 7D 06 01 8B CF E5 68 FA | 7F 01 00 | 77 04 44 45 4D 4F | 18 02 03 E8"
               "| 14 19 84 4E 01 01 84 4F 01 02 84 50 02 01 01 84 51 01 1A 84 52 01 1E 84 53 01 01"
               "| 15 24 84 00 06 40 00 00 14 03 E8 84 01 14 04 8C A0 01 0F 01 32 20 7D 00 12 00 64 FF D1 3C 07 32 44 D2"
               "  84 04 01 01");
}
// An AirLink error record (error 3, frame length 40).
inline QByteArray e2_record()
{
    return hex("10 1C 7D 06 01 8B CF E5 68 FA 14 12 84 51 01 28 84 54 01 03 84 4C 02 00 28 84 4D 02 40 00");
}
inline QByteArray value_of(const QByteArray &record)
{
    return record.mid((static_cast<uchar>(record[1]) & 0x80) ? 3 : 2);
}

// A monitor with a fixed clock whose diagnostics are collected.
struct Bench {
    Alert2MantDecoder decoder;
    MessageMonitor monitor{decoder};
    QStringList lines;
    double now = 1700000100.5; // arrival time: 2023-11-14 22:15:00.500
    Bench()
    {
        monitor.set_diag_sink([this](const QString &l) { lines << l; });
        monitor.set_clock([this] { return now; });
    }
    // Rows as "Id|PDU #|Addr|Time|Length", in view order.
    QStringList rows() const
    {
        QStringList out;
        const MsgTableModel *m = monitor.model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->data(m->index(r, c)).toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
};

} // namespace fx
