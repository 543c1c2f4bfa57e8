// Message-log loading of an outside file: no crash, counts that add up, and a
// log written by the writer from what was loaded reads back the same envelopes
// and, written again, gives the file byte for byte.
#include "fuzz_check.h"
#include "link/tlv.h"
#include "monitor/envelope.h"
#include "monitor/message_log.h"
#include "monitor/message_store.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct Loaded {
    LogReadResult result;
    QList<QByteArray> envelopes;
};

Loaded load(const QByteArray &bytes, bool fail_every_other)
{
    Loaded out;
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    LogReadCallbacks cb;
    cb.envelope = [&](QByteArrayView value) {
        out.envelopes.append(value.toByteArray());
        return !fail_every_other || out.envelopes.size() % 2 == 0;
    };
    qint64 last_pos = -1;
    cb.progress = [&](qint64 pos) {
        FUZZ_CHECK(pos >= last_pos && pos <= bytes.size());
        last_pos = pos;
        return true;
    };
    cb.diag = [](const QString &) {};
    out.result = read_message_log(buf, cb);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    const QByteArray file(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const Loaded first = load(file, true);
    const LogReadResult &r = first.result;
    FUZZ_CHECK(r.end == LogReadResult::End::Complete || r.end == LogReadResult::End::Incomplete);
    FUZZ_CHECK(r.file_size == file.size());
    FUZZ_CHECK(r.envelopes == first.envelopes.size());
    FUZZ_CHECK(r.failed == (r.envelopes + 1) / 2); // the 1st, 3rd, ... are refused
    // Every frame takes at least 6 bytes ("AL22b" and its size).
    FUZZ_CHECK((r.envelopes + r.dropped + r.skipped) * 6 <= file.size());

    // What a save writes of the loaded envelopes.
    QByteArray expected;
    for (const QByteArray &v : first.envelopes)
        expected += make_log_frame(make_envelope_record(API2_ALERT2_DATA_ENV, v));
    // The writer itself on every replayed file, but only now and then while
    // fuzzing: it takes a large block and writes a file.
#ifndef VARNOLT_FUZZ_REPLAY
    static int runs = 0;
    if (runs++ % 64 == 0)
#endif
    {
        RecordLog log;
        for (const QByteArray &v : first.envelopes) {
            const QByteArray rec = make_envelope_record(API2_ALERT2_DATA_ENV, v);
            const qsizetype head = record_value_offset(rec);
            log.append(rec.first(head), v, 0);
        }
        static QTemporaryDir dir;
        FUZZ_CHECK(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fuzz.a2b"));
        FUZZ_CHECK(!write_message_log(path, log).has_value());
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        FUZZ_CHECK(f.readAll() == expected);
    }
    const QByteArray &written = expected;

    // It reads back whole, the same envelopes in the same order.
    const Loaded second = load(written, false);
    FUZZ_CHECK(second.result.whole());
    FUZZ_CHECK(second.result.skipped == 0 && second.result.failed == 0);
    FUZZ_CHECK(second.envelopes == first.envelopes);
    return 0;
}
