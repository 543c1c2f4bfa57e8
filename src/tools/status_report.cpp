/*
 * Walks the report with one Reader, header first, then the optional fields that the flags byte
 * selects. A short read latches ok to false and later reads return 0, so checks can wait until
 * several reads are done. Fields read before the end keep their texts even when the diagnostic is
 * set.
 */
#include "tools/status_report.h"

#include "tools/clock_texts.h"

namespace {
// Reads big-endian fields front to back; a read past the end leaves ok false.
struct Reader {
    QByteArrayView b;
    qsizetype at = 0;
    bool ok = true;

    int take(int n)
    {
        if (!ok || at + n > b.size()) {
            ok = false;
            return 0;
        }
        int v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 8) | quint8(b[at + k]);
        at += n;
        return v;
    }
};

const QString INDEX_ERROR = QStringLiteral("Index error while parsing status message!");
} // namespace

StatusReportTexts parse_status_report(QByteArrayView msg)
{
    StatusReportTexts out;
    Reader r{msg};
    const int control = r.take(1);
    // This bit marks two extra bytes ahead of the type; they are read only to step over them.
    if (control & 0x04)
        r.take(2);
    const int type = r.take(1);
    if (!r.ok) {
        out.diagnostic = INDEX_ERROR;
        return out;
    }
    if (type != 5) {
        out.diagnostic = QStringLiteral("Unknown status message type: %1").arg(type);
        return out;
    }
    r.take(1); // report length, not used
    const int flags = r.take(1);

    const auto field = [&](int flag, int size, const auto &text) {
        if (!r.ok || !(flags & flag))
            return;
        const int v = r.take(size);
        if (r.ok)
            text(v);
    };
    // The order of these calls is the order of the fields in the report, since each read moves the
    // position for the next.
    field(0x01, 1, [&](int v) { out.gps = clock_status_text(v); });
    field(0x02, 1, [&](int v) { out.battery = QString::asprintf("%0.1f v", v / 10.0); });
    // The cast restores the sign: 0xFFF6 is 65526, as qint16 -10, shown as -1.0 deg C.
    field(0x04, 2, [&](int v) { out.temperature = QString::asprintf("%0.1f deg C", qint16(v) / 10.0); });
    field(0x08, 2, [&](int v) { out.msg_rx = QString::number(v); });
    field(0x10, 2, [&](int v) { out.msg_tx = QString::number(v); });
    field(0x20, 1, [&](int v) { out.errors = status_errors_text(v); });
    if (!r.ok)
        out.diagnostic = INDEX_ERROR;
    return out;
}
