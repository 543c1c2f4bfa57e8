// The preview of downloaded text and gzip data: its output never exceeds the
// cap, and inflation agrees with zlib's own gzip file reader (gzread, which
// reads every member and stops at anything else). Multi-member data gives the
// members one after the other, and data cut anywhere ends cleanly with what it
// held. The pane shows the inflated text of a ".gz" name, and any other data,
// including a ".gz" name's data that gives no text, as it came.
//
// Input: a flags byte (cap, ".gz" name, pre-cut mark, mode), then either raw
// bytes, or a member count, cut point, trailer and level followed by text that
// is gzipped here into members.
#include <QList>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "files/preview.h"
#include "fuzz_check.h"

using namespace files;

namespace {

constexpr qsizetype CAPS[] = {0, 1, 5, 64, 1000, 65536, 65537, PREVIEW_CAP};

QByteArray gzip_member(const QByteArray &data, int level)
{
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// What zlib's gzip file reader gives of the bytes (at most limit bytes), and
// whether it ended without an error.
struct Reference {
    QByteArray data;
    bool clean = false;
};

Reference gzread_all(const QByteArray &bytes, qsizetype limit)
{
    Reference r;
    const int fd = memfd_create("gz", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), size_t(bytes.size())) == bytes.size());
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    gzFile gz = gzdopen(fd, "rb");
    FUZZ_CHECK(gz != nullptr);
    char buf[16384];
    int n = 0;
    while (r.data.size() <= limit && (n = gzread(gz, buf, sizeof buf)) > 0)
        r.data.append(buf, n);
    int err = Z_OK;
    gzerror(gz, &err);
    r.clean = n == 0 && err == Z_OK;
    gzclose(gz);
    return r;
}

QString marker(qsizetype n)
{
    return QStringLiteral("\n[Preview truncated: only the first %1 bytes are shown.]").arg(n);
}

void check_bounds(const Inflated &g, qsizetype cap)
{
    FUZZ_CHECK(g.data.size() <= cap);
    FUZZ_CHECK(!g.truncated || g.data.size() == cap);
    FUZZ_CHECK(!(g.truncated && g.complete));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.u8();
    const qsizetype cap = CAPS[flags % std::size(CAPS)];
    const bool gz_name = flags & 0x08;
    const bool cut_before = flags & 0x10;
    const bool build = flags & 0x20;

    QByteArray bytes;
    QByteArray whole;          // built: the text of all members
    QList<qsizetype> ends{0};  // built: the text's length at the end of each member
    bool exact = false;        // built: nothing cut, nothing after the members
    bool trailer_kept = false; // built: bytes that are no member follow the members
    if (build) {
        const int members = in.u8() % 4 + 1;
        const int cut = in.u16();
        const uint8_t tail = in.u8();
        const int level = in.u8() % 10;
        const QByteArray text = in.rest();
        for (int i = 0; i < members; ++i) {
            const QByteArray part = text.mid(text.size() * i / members, text.size() * (i + 1) / members - text.size() * i / members);
            bytes += gzip_member(part, level);
            whole += part;
            ends.append(whole.size());
        }
        // A trailer that no gzip header starts: zeros or other bytes.
        const qsizetype members_end = bytes.size();
        if (tail & 3)
            bytes += QByteArray(tail >> 2 | 1, (tail & 3) == 1 ? '\0' : 'x');
        if (cut != 0)
            bytes.truncate(cut % bytes.size());
        trailer_kept = bytes.size() > members_end;
        exact = bytes.size() == members_end;
    } else {
        bytes = in.rest();
    }

    const Inflated g = gunzip(bytes, cap);
    check_bounds(g, cap);

    if (bytes.startsWith("\x1f\x8b")) {
        // zlib's reader as the reference: one gives what the other gives, as far
        // as both go; gunzip never stops short of it, and when it read cleanly
        // gunzip gives all of it up to the cap.
        const Reference ref = gzread_all(bytes, cap);
        const qsizetype n = std::min(g.data.size(), ref.data.size());
        FUZZ_CHECK(g.data.first(n) == ref.data.first(n));
        FUZZ_CHECK(g.data.size() >= std::min(ref.data.size(), cap));
        if (ref.clean) {
            FUZZ_CHECK(g.data == ref.data.first(std::min(ref.data.size(), cap)));
            FUZZ_CHECK(g.truncated == (ref.data.size() > cap));
        }
        FUZZ_CHECK(!g.complete || ref.clean);
    } else {
        FUZZ_CHECK(g.data.isEmpty() && !g.complete && !g.truncated);
    }

    if (build) {
        // Whole members in order, never bytes of their own.
        FUZZ_CHECK(g.data == whole.first(g.data.size()));
        if (exact) {
            FUZZ_CHECK(g.data == whole.first(std::min(whole.size(), cap)));
            FUZZ_CHECK(g.complete == (whole.size() <= cap));
            FUZZ_CHECK(g.truncated == (whole.size() > cap));
        }
        if (trailer_kept) {
            FUZZ_CHECK(!g.complete);
            FUZZ_CHECK(g.data == whole.first(std::min(whole.size(), cap)));
        }
        if (g.complete)
            FUZZ_CHECK(ends.contains(g.data.size()));
    }

    // The pane's text: at most cap bytes of content, and the truncation line
    // when the content was cut. A ".gz" name shows what inflating gave, when it
    // gave anything or the data is whole gzip; data that gives nothing (no gzip
    // at all, or damaged or cut before its first byte) shows as it came.
    const QString path = gz_name ? QStringLiteral("/logs/x.gz") : QStringLiteral("/logs/x.txt");
    const QString text = preview_text(path, bytes, cut_before, cap);
    const auto pane = [cap](const QByteArray &content, bool cut) {
        const QString shown = QString::fromLatin1(content.first(std::min(content.size(), cap)));
        return cut || content.size() > cap ? shown + marker(shown.size()) : shown;
    };
    FUZZ_CHECK(text.size() <= cap + marker(cap).size());
    if (gz_name && (g.complete || !g.data.isEmpty()))
        FUZZ_CHECK(text == pane(g.data, cut_before || g.truncated));
    else
        FUZZ_CHECK(text == pane(bytes, cut_before));
    if (gz_name && build && exact && !whole.isEmpty())
        FUZZ_CHECK(text == pane(whole, cut_before));
    return 0;
}
