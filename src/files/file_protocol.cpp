/*
 * Turns the device's reply bytes into typed results and builds the values of requests, with no
 * state kept between calls. Integers are big-endian and text is ISO-8859-1. The reply parsers
 * choose by the first byte and check the length before they read at fixed offsets. A block's data
 * stays a view into the caller's bytes, and its checksum is left for the caller to test with
 * crc_ok.
 */
#include "files/file_protocol.h"

#include <QDir>
#include <QTimeZone>
#include <QtEndian>
#include <zlib.h>

namespace files {

namespace {

// Does not check bounds: the caller must have made sure that two bytes stand at this offset. be32
// likewise needs four.
quint16 be16(QByteArrayView v, qsizetype at)
{
    return qFromBigEndian<quint16>(v.data() + at);
}

quint32 be32(QByteArrayView v, qsizetype at)
{
    return qFromBigEndian<quint32>(v.data() + at);
}

void put_be32(QByteArray &out, quint32 n)
{
    char b[4];
    qToBigEndian(n, b);
    out.append(b, 4);
}

} // namespace

quint32 crc32(QByteArrayView data)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto *p = reinterpret_cast<const Bytef *>(data.data());
    qsizetype left = data.size();
    while (left > 0) {
        // zlib takes the length as a uInt, which can be narrower than qsizetype, so long data goes
        // in pieces of at most 1 GiB with the checksum carried on.
        const uInt n = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<quint32>(crc);
}

QString folder_of(const QString &device_path)
{
    const qsizetype slash = device_path.lastIndexOf(u'/');
    // "/logs/a.txt" gives "/logs". A slash at 0, as in "/a.txt", and no slash at all (-1) both
    // give the root.
    return slash <= 0 ? QStringLiteral("/") : device_path.left(slash);
}

std::optional<QByteArray> latin1_bytes(const QString &text)
{
    // Checked first because toLatin1 would put a substitute for such a character, and the device
    // would be asked for another name.
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return text.toLatin1();
}

std::optional<QByteArray> put_value(qint64 size, const QString &dest)
{
    if (size < 0 || size > 0xFFFFFFFFLL)
        return std::nullopt;
    auto path = latin1_bytes(dest);
    if (!path)
        return std::nullopt;
    QByteArray v;
    put_be32(v, static_cast<quint32>(size));
    v.append(*path);
    return v;
}

QByteArray put_data_value(quint32 start, QByteArrayView data)
{
    QByteArray v;
    v.reserve(8 + data.size());
    put_be32(v, start);
    v.append(data);
    // The checksum is computed before its own four bytes are appended, so it covers just the
    // offset and the data.
    put_be32(v, crc32(v));
    return v;
}

std::optional<quint32> ack_accept(int block)
{
    if (block < 1 || block > MAX_BLOCK)
        return std::nullopt;
    // The upper half tells the action and the lower 16 bits the block: accepting block 5 gives
    // 0x10005, asking for it again 0x20005. Without the range check, accepting 65536 would come
    // out as 0x20000 and carry into the action.
    return 0x10000u + static_cast<quint32>(block);
}

std::optional<quint32> ack_resend(int block)
{
    if (block < 1 || block > MAX_BLOCK)
        return std::nullopt;
    return 0x20000u + static_cast<quint32>(block);
}

QDateTime dos_datetime(quint16 dos_time, quint16 dos_date)
{
    const QDate d(1980 + (dos_date >> 9), (dos_date >> 5) & 0x0F, dos_date & 0x1F);
    const int h = dos_time >> 11, m = (dos_time >> 5) & 0x3F, s = (dos_time & 0x1F) * 2;
    // Time 0x6DAF with date 0x5869 reads as 2024-03-09 13:45:30. The bit fields can hold more than
    // a clock shows, such as a seconds field of 30, which doubles to 60 and is refused.
    if (!d.isValid() || h > 23 || m > 59 || s > 59)
        return {};
    return QDateTime(d, QTime(h, m, s), Qt::UTC);
}

QString ListEntry::date_text() const
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(year, 4, 10, QChar('0'))
        .arg(month, 2, 10, QChar('0'))
        .arg(day, 2, 10, QChar('0'))
        .arg(hour, 2, 10, QChar('0'))
        .arg(minute, 2, 10, QChar('0'))
        .arg(second, 2, 10, QChar('0'));
}

std::optional<ListEntry> parse_list_entry(QByteArrayView e)
{
    // The size takes 4 bytes and the seven 16-bit fields take 14. An entry of exactly 18 bytes
    // passes with an empty name, and the date fields are not checked for range.
    if (e.size() < 18)
        return std::nullopt;
    ListEntry r;
    r.size = be32(e, 0);
    r.attr = be16(e, 4);
    r.year = be16(e, 6);
    r.month = be16(e, 8);
    r.day = be16(e, 10);
    r.hour = be16(e, 12);
    r.minute = be16(e, 14);
    r.second = be16(e, 16);
    r.name = QString::fromLatin1(e.sliced(18));
    return r;
}

ListReply parse_list_reply(QByteArrayView value)
{
    ListReply r;
    if (value.isEmpty())
        return r;
    switch (static_cast<quint8>(value[0])) {
    case 1:
        if (auto e = parse_list_entry(value.sliced(1))) {
            r.kind = ListReply::Entry;
            r.entry = std::move(*e);
        } else {
            r.kind = ListReply::TooShort;
        }
        return r;
    case 2:
        r.kind = ListReply::End;
        return r;
    default:
        r.kind = ListReply::Other;
        return r;
    }
}

FetchReply parse_fetch_reply(QByteArrayView value)
{
    FetchReply r;
    if (value.isEmpty())
        return r;
    const QByteArrayView rest = value.sliced(1);
    switch (static_cast<quint8>(value[0])) {
    case 0:
        if (rest.size() != 8) {
            r.kind = FetchReply::BadHeader;
            return r;
        }
        r.kind = FetchReply::Header;
        r.size = be32(rest, 0);
        r.dos_time = be16(rest, 4);
        r.dos_date = be16(rest, 6);
        return r;
    case 1:
        if (rest.size() < 6) {
            r.kind = FetchReply::BadBlock;
            return r;
        }
        r.kind = FetchReply::Block;
        r.block_num = be16(rest, 0);
        // Two bytes of number in front and four of checksum behind leave the data: 262 bytes hold
        // 256, and exactly 6 hold an empty block.
        r.data = rest.sliced(2, rest.size() - 6);
        r.crc = be32(rest, rest.size() - 4);
        return r;
    case 2:
        r.kind = FetchReply::End;
        return r;
    default:
        r.kind = FetchReply::Other;
        return r;
    }
}

std::optional<int> status_of(QByteArrayView value)
{
    if (value.isEmpty())
        return std::nullopt;
    return static_cast<quint8>(value[0]);
}

QString name_problem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("name \"%1\"").arg(name);
    for (QChar c : name) {
        if (c == u'/' || c == u'\\')
            return QStringLiteral("path separator in name");
        // NUL is a control character too, so it must be tested first to get its own text.
        if (c.unicode() == 0)
            return QStringLiteral("NUL in name");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("control character 0x%1 in name").arg(c.unicode(), 2, 16, QChar('0'));
    }
    return {};
}

std::optional<QString> local_path_under(const QString &base, const QString &device_path)
{
    // Only under an absolute folder: a relative one would follow the working folder.
    if (!QDir::isAbsolutePath(base))
        return std::nullopt;
    const QString clean_base = QDir::cleanPath(base);
    QString path = clean_base;
    int parts = 0;
    for (const QString &part : device_path.split(u'/', Qt::SkipEmptyParts)) {
        if (!name_problem(part).isEmpty())
            return std::nullopt;
        path += u'/' + part;
        ++parts;
    }
    if (parts == 0)
        return std::nullopt;
    const QString cleaned = QDir::cleanPath(path);
    // The closing slash keeps a sibling out: with base "/data", "/database/x" must not pass as
    // inside. A root base already ends in one.
    const QString prefix = clean_base.endsWith(u'/') ? clean_base : clean_base + u'/';
    if (!cleaned.startsWith(prefix))
        return std::nullopt;
    return cleaned;
}

} // namespace files
