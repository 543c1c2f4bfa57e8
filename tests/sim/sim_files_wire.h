// The test side of the simulated device's file traffic: a codec of the tests' own
// (frames in, replies described one a line), the bytes an upload sends, and the
// folders the device serves, written with the times they list.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include "sim_device.h"

namespace simwire {

// The time of every file the device holds outside its folder, as listed.
inline const QString T = QStringLiteral("2024-05-17 13:47:58");

// Spaces between digit pairs are dropped, so "04 06" gives the two bytes 4 and 6.
inline QByteArray hex(const QString &h)
{
    return QByteArray::fromHex(h.toLatin1().replace(' ', ""));
}

inline QByteArray frame_of(int type, const QByteArray &value)
{
    return SimDevice::frame(SimDevice::tlv(type, value));
}

// One decoded type and value. With type -1, value holds raw bytes that parse could not split, so a
// test sees damaged or cut-off traffic instead of losing it.
struct Tlv {
    int type = -1; // -1: bytes that are no whole frame
    QByteArray value;
};

// Reads the number at i, used for both types and lengths, and moves i past it. A first byte below
// 0x80 is the number itself; otherwise its low seven bits are the high part of a 15-bit number:
// 0x9B 0x74 gives 0x1B74, that is 7028. Returns -1 when the bytes run out, possibly with i already
// moved by one.
inline int read_ext(const QByteArray &b, qsizetype &i)
{
    if (i >= b.size())
        return -1;
    int n = static_cast<uchar>(b[i++]);
    if (n & 0x80) {
        if (i >= b.size())
            return -1;
        n = ((n & 0x7F) << 8) | static_cast<uchar>(b[i++]);
    }
    return n;
}

// Splits a stream into frames and each payload into its TLVs, in order and with no mark between
// frames. An empty stream gives an empty list.
inline QList<Tlv> parse(const QByteArray &stream)
{
    QList<Tlv> out;
    qsizetype i = 0;
    while (i < stream.size()) {
        qsizetype p = i + 5;
        // A magic cut short by the end of the stream compares unequal, so it counts as no frame
        // just as a wrong one does.
        const int len = stream.mid(i, 5) == "AL22b" ? read_ext(stream, p) : -1;
        if (len < 0 || p + len > stream.size()) {
            // Without a valid length there is no telling where the next frame begins, so the rest
            // of the stream becomes one entry and parsing ends.
            out.append({-1, stream.mid(i)});
            break;
        }
        const QByteArray payload = stream.mid(p, len);
        for (qsizetype k = 0; k < payload.size();) {
            const int t = read_ext(payload, k), l = read_ext(payload, k);
            if (t < 0 || l < 0 || k + l > payload.size()) {
                // Only this payload is given up: the frame's length is known, so the outer loop
                // goes on with the next frame.
                out.append({-1, payload.mid(k)});
                break;
            }
            out.append({t, payload.mid(k, l)});
            k += l;
        }
        i = p + len;
    }
    return out;
}

// The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
// minutes and half seconds into 5, 6 and 5. Date 0x58B1 and time 0x6DFD give 2024-05-17 13:47:58.
// Odd seconds cannot be expressed.
inline QString dos_text(quint64 date, quint64 time)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", int(1980 + (date >> 9)), int((date >> 5) & 15),
                             int(date & 31), int(time >> 11), int((time >> 5) & 63), int((time & 31) * 2));
}

// Turns one reply into one line that tests can compare. A value whose subtype or size does not fit
// its type leaves the switch and is printed as type and hex, so a malformed reply never passes for
// a good one.
inline QString describe(const Tlv &t)
{
    const QByteArray &v = t.value;
    const int sub = v.isEmpty() ? -1 : static_cast<uchar>(v[0]);
    switch (t.type) {
    case SimFiles::LS:
        if (sub == 2 && v.size() == 1)
            return QStringLiteral("listed");
        if (sub == 1 && v.size() >= 19) {
            const quint64 attr = SimDevice::read_be(v, 5, 2);
            // After the subtype come four bytes of size, two of attributes and six two-byte date
            // and time fields; the name starts at byte 19. Percent-encoding keeps names with
            // spaces, quotes or line breaks on one unambiguous line.
            return QString::asprintf("entry \"%s\" %llu %s %04d-%02d-%02d %02d:%02d:%02d",
                                     v.mid(19).toPercentEncoding("/.\\").constData(), SimDevice::read_be(v, 1, 4),
                                     attr == 0x10 ? "dir" : attr == 0x20 ? "file" : "attr?", int(SimDevice::read_be(v, 7, 2)),
                                     int(SimDevice::read_be(v, 9, 2)), int(SimDevice::read_be(v, 11, 2)), int(SimDevice::read_be(v, 13, 2)),
                                     int(SimDevice::read_be(v, 15, 2)), int(SimDevice::read_be(v, 17, 2)));
        }
        break;
    case SimFiles::FETCH:
        if (sub == 0)
            return v.size() == 9 ? QStringLiteral("header %1 %2").arg(SimDevice::read_be(v, 1, 4)).arg(dos_text(SimDevice::read_be(v, 7, 2), SimDevice::read_be(v, 5, 2)))
                                 : QStringLiteral("header of %1 bytes").arg(v.size() - 1);
        // Seven bytes are the least a block can have: subtype, two-byte block number and four-byte
        // CRC around the data, which may be empty.
        if (sub == 1 && v.size() >= 7) {
            const QByteArray data = v.mid(3, v.size() - 7);
            // zlib computes the CRC here, so the simulator's own crc32 is checked against an
            // independent one.
            const bool ok = ::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), data.size())
                            == SimDevice::read_be(v, v.size() - 4, 4);
            return QStringLiteral("block %1 %2 %3").arg(SimDevice::read_be(v, 1, 2)).arg(data.size()).arg(ok ? "ok" : "bad");
        }
        if (sub == 2 && v.size() == 1)
            return QStringLiteral("end");
        break;
    case SimFiles::DEL:
        if (v.size() == 1)
            return QStringLiteral("del %1").arg(sub);
        break;
    case SimFiles::PUT_DATA:
        if (v.size() == 1)
            return QStringLiteral("put %1").arg(sub);
        break;
    case SimDevice::HIGHSPEED:
        return QStringLiteral("rate %1").arg(SimDevice::read_be(v, 0, v.size()));
    default:
        break;
    }
    return QStringLiteral("type %1: %2").arg(t.type).arg(QString::fromLatin1(v.toHex(' ')));
}

// What an upload sends: unlike anything the folder holds.
inline QByteArray upload_bytes(qint64 offset, qint64 n)
{
    QByteArray out(n, '\0');
    // Each byte depends only on its absolute position, so an upload cut into blocks of any size
    // joins up to the same content. The shifted term makes neighbouring runs of 512 bytes differ:
    // position 0 holds 3, position 512 holds 2.
    for (qint64 k = 0; k < n; ++k)
        out[k] = static_cast<char>(((offset + k) * 7 + 3) ^ ((offset + k) >> 9));
    return out;
}


inline QDateTime utc(const QString &iso)
{
    QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    // The parsed time counts as local; this relabels the same digits as UTC without converting
    // them, so files get the same times in every time zone.
    t.setTimeSpec(Qt::UTC);
    return t;
}

// Sets access and modification time alike, to whole seconds, and returns false if the system
// refuses.
inline bool set_mtime(const QString &path, const QDateTime &t)
{
    const timespec times[2] = {{t.toSecsSinceEpoch(), 0}, {t.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Files "path|content|time": content is text, or "#n" for n bytes.
inline bool make_files(const QString &root, const QStringList &files)
{
    QList<QPair<QString, QDateTime>> times;
    for (const QString &f : files) {
        // Each entry needs both bars, a folder's too, though its content is ignored:
        // "logs/||2024-05-17T13:47:58". Content cannot hold a bar itself.
        const QStringList part = f.split(QLatin1Char('|'));
        const QString path = root + QLatin1Char('/') + part[0];
        if (part[0].endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else {
            // The result is not needed: if the parent folder could not be made, opening the file
            // fails below. Parents made this way keep the current time unless they have an entry
            // of their own.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            const QByteArray content = part[1].startsWith(QLatin1Char('#'))
                                           ? upload_bytes(1 << 20, part[1].mid(1).toLongLong())
                                           : part[1].toLatin1();
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return false;
        }
        // The file was closed at the end of its block above, so no buffered write can come later
        // and change the time set below.
        times.append({path, utc(part[2])});
    }
    // Only once every file is written: writing into a folder changes its time.
    for (const auto &[path, t] : times)
        if (!set_mtime(path, t))
            return false;
    return true;
}


} // namespace simwire
