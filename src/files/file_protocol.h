// The device's file protocol: the values of the listing, download, delete and
// upload requests, and the replies read from the device. Reading never throws:
// every reply becomes a result that says what it is, malformed ones included.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

#include "link/tlv.h"

namespace files {

// The device's replies that only the file browser handles.
inline constexpr std::array<int, 4> REPLY_TYPES{API2_LS, API2_FETCH, API2_DEL, API2_PUT_DATA};

// CRC-32 of zlib, gzip and IEEE 802.3.
quint32 crc32(QByteArrayView data);

// A device path or name as the device takes it: ISO-8859-1 bytes, no
// terminator. None when a character has no ISO-8859-1 byte.
std::optional<QByteArray> latin1_bytes(const QString &text);

// The folder a device path stands in ("/" for a name at the root).
QString folder_of(const QString &device_path);

// API2_PUT: the file size (u32), then the destination path. None when the size
// does not fit 32 bits or the path has no ISO-8859-1 form.
std::optional<QByteArray> put_value(qint64 size, const QString &dest);
// API2_PUT_DATA: the block's file offset (u32), the data, then the CRC-32 of
// offset and data together.
QByteArray put_data_value(quint32 start, QByteArrayView data);

// The integers of API2_FETCH_ACK: accept block n, or send block n again. Block
// numbers run from 1 to 65535; any other number cannot be named.
inline constexpr int MAX_BLOCK = 65535;
std::optional<quint32> ack_accept(int block);
std::optional<quint32> ack_resend(int block);

// MS-DOS time and date, read as UTC; an invalid QDateTime when a field is out of range.
QDateTime dos_datetime(quint16 dos_time, quint16 dos_date);

// One directory entry of a listing reply.
struct ListEntry {
    quint32 size = 0;
    quint16 attr = 0;
    quint16 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    QString name;

    bool is_dir() const { return (attr & 0x10) != 0; }
    // "YYYY-MM-DD hh:mm:ss" of the fields as sent, no zone conversion.
    QString date_text() const;
};

// An entry from the reply's bytes after the subtype; none when shorter than 18 bytes.
std::optional<ListEntry> parse_list_entry(QByteArrayView entry);

struct ListReply {
    enum Kind { Empty, Entry, End, TooShort, Other } kind = Empty;
    ListEntry entry; // for Entry
};
ListReply parse_list_reply(QByteArrayView value);

struct FetchReply {
    enum Kind { Empty, Header, BadHeader, Block, BadBlock, End, Other } kind = Empty;
    // Header
    quint32 size = 0;
    quint16 dos_time = 0, dos_date = 0;
    // Block: data points into the value given to parse_fetch_reply.
    int block_num = 0;
    QByteArrayView data;
    quint32 crc = 0;
    bool crc_ok() const { return crc32(data) == crc; }
};
FetchReply parse_fetch_reply(QByteArrayView value);

// Status of a delete or upload reply (its first byte); none for an empty value.
std::optional<int> status_of(QByteArrayView value);

// Why a name the device listed cannot stand as one path component, or an empty
// text when it can: empty, ".", "..", or holding "/", "\", NUL or a control character.
QString name_problem(const QString &name);

// The local file for a device path under base: built component by component
// from checked names, and its cleaned form inside base. None otherwise, and
// for a base that is not absolute.
std::optional<QString> local_path_under(const QString &base, const QString &device_path);

} // namespace files
