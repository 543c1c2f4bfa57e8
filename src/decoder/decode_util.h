// Bounds-checked byte access and error helpers shared by the decoder sources.
#pragma once

#include "decoder/mant.h"
#include "link/tlv.h"

namespace decoder_detail {

[[noreturn]] void fail_range(const QString &text);
[[noreturn]] void fail_value(const QString &text);
[[noreturn]] void fail_past_end(qsizetype index, qsizetype size);

inline int byte_at(QByteArrayView d, qsizetype i)
{
    if (i < 0 || i >= d.size())
        fail_past_end(i, d.size());
    return static_cast<uchar>(d[i]);
}

inline int u16_at(QByteArrayView d, qsizetype i)
{
    return (byte_at(d, i) << 8) | byte_at(d, i + 1);
}

// The number in the one-or-two-byte form at i (0 <= i <= d.size()), with i
// moved past it; fails like byte_at on the first byte that is missing.
inline int ext_at(QByteArrayView d, qsizetype &i)
{
    const ExtRead e = read_ext(d.sliced(i));
    if (e.used == 0)
        fail_past_end(i < d.size() ? i + 1 : i, d.size());
    i += e.used;
    return e.value;
}

// Up to n bytes of d from i (fewer when d ends first); i must be at most d.size().
inline QByteArrayView take(QByteArrayView d, qsizetype i, qsizetype n)
{
    const qsizetype avail = d.size() - i;
    return d.sliced(i, n < avail ? n : avail);
}

// Upper-case hexadecimal without leading zeros.
QString hex_upper(qint64 v);

// Shortest plain decimal text that reads back to the same double.
QString repr_double(double v);

} // namespace decoder_detail
