/*
 * Turns the first bytes of a device file into preview text, unpacking gzip data in memory first.
 * Both the unpacked data and the text taken from the file stop at cap bytes.
 */
#include "files/preview.h"

#include <zlib.h>

namespace files {

Inflated gunzip(QByteArrayView data, qsizetype cap)
{
    Inflated out;
    z_stream z{};
    // Adding 16 makes zlib accept only a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char chunk[64 * 1024];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype got = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        const qsizetype room = cap - out.data.size();
        // With cap 100000, a full first chunk of 65536 leaves room for 34464. Output of exactly
        // cap bytes is not truncated; one more byte is.
        out.data.append(chunk, std::min(got, room));
        if (got > room) {
            out.truncated = true;
            break;
        }
        if (rc == Z_STREAM_END) {
            // Another member may follow, as files joined by cat or appended by gzip are.
            if (z.avail_in == 0) {
                out.complete = true;
                break;
            }
            if (inflateReset(&z) != Z_OK)
                break;
            continue;
        }
        // What was decoded before the damage stays in out, without complete being set.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in > 0))
            break; // damaged or cut short
        if (got == 0 && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return out;
}

QString preview_text(const QString &device_path, QByteArrayView bytes, bool truncated, qsizetype cap)
{
    QByteArrayView shown = bytes;
    QByteArray inflated;
    if (device_path.endsWith(QLatin1String(".gz"))) {
        // An empty file's gzip is complete with no data, so it previews as empty, not as
        // compressed bytes.
        Inflated g = gunzip(bytes, cap);
        // Data that is no gzip at all is shown as it came.
        if (g.complete || !g.data.isEmpty()) {
            inflated = std::move(g.data);
            shown = inflated;
            truncated = truncated || g.truncated;
        }
    }
    QString text = QString::fromLatin1(shown.first(std::min(shown.size(), cap)));
    // Unpacked data never exceeds cap, so only the flag tells that it was cut.
    if (truncated || shown.size() > cap)
        text += QStringLiteral("\n[Preview truncated: only the first %1 bytes are shown.]").arg(std::min(shown.size(), cap));
    return text;
}

} // namespace files
