/*
 * Reads message logs into envelope values, writes them from a RecordLog and words the outcome of a
 * load. read_message_log pulls frames through BlockReader: it searches for the prefix, reads the
 * size, takes the record and hands the envelope value inside to a callback. Bytes between frames
 * are passed over, and records that do not fit are counted, not fatal. log_end_line and
 * load_report_text turn the end reason and the counts into text. write_message_log frames each
 * record and replaces the target file only on success.
 */
#include "monitor/message_log.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

#include "link/tlv.h"
#include "monitor/message_store.h"

namespace {

constexpr char PREFIX[] = "AL22b";
// The terminating zero of PREFIX is not part of the prefix.
constexpr qsizetype PREFIX_LEN = 5;
constexpr qsizetype BLOCK = 4 << 20;

// Buffered reading in large blocks with enough look-ahead for one frame. The
// buffer is allocated once; what is left of a block moves to its front.
class BlockReader {
public:
    explicit BlockReader(QIODevice &dev) : dev_(dev), buf_(new char[CAPACITY]) {}

    // At least need (at most one frame's) bytes after the read position; false
    // at the end of the data (or on a read error, see error()).
    bool ensure(qsizetype need)
    {
        Q_ASSERT(need <= CAPACITY);
        // One read may deliver less than asked for, so reading goes on until need bytes are there
        // or the data ends.
        while (size_ - at_ < need) {
            if (eof_ || !error_.isEmpty())
                return false;
            // Unread bytes move to the front to make room behind them. base_ takes over the
            // distance, so pos() stays the same: base_ 0 and at_ 900 become 900 and 0.
            if (at_ > 0) {
                std::memmove(buf_.get(), buf_.get() + at_, static_cast<size_t>(size_ - at_));
                size_ -= at_;
                base_ += at_;
                at_ = 0;
            }
            const qint64 got = dev_.read(buf_.get() + size_, CAPACITY - size_);
            if (got < 0) {
                error_ = dev_.errorString();
                return false;
            }
            size_ += got;
            // Zero bytes mean the end of the data; what is already buffered can still be had
            // through avail().
            if (got == 0)
                eof_ = true;
        }
        return true;
    }
    // A view into the buffer: the next ensure() may move or overwrite the bytes behind it.
    QByteArrayView avail() const { return QByteArrayView(buf_.get() + at_, size_ - at_); }
    void skip(qsizetype n) { at_ += n; }
    qint64 pos() const { return base_ + at_; }
    QString error() const { return error_; }

private:
    static constexpr qsizetype CAPACITY = BLOCK + 65536;
    QIODevice &dev_;
    std::unique_ptr<char[]> buf_;
    qsizetype size_ = 0;
    qsizetype at_ = 0;
    qint64 base_ = 0;
    bool eof_ = false;
    QString error_;
};

} // namespace

LogReadResult read_message_log(QIODevice &dev, const LogReadCallbacks &cb)
{
    LogReadResult res;
    res.file_size = dev.size();
    // Progress comes about every fiftieth of the file: 1000000 bytes give a step of 20000. Below
    // 50 bytes the step is 0, and each pass beyond position 0 reports.
    const qint64 step = res.file_size / 50;
    qint64 next_progress = 0;
    BlockReader in(dev);
    int state = 0; // prefix bytes matched; 5: the frame's size comes next
    const qint64 start = dev.pos();

    const auto finish = [&](LogReadResult::End end) {
        res.end = end;
        if (end == LogReadResult::End::ReadError)
            res.error = in.error();
        return res;
    };

    for (;;) {
        const qint64 pos = start + in.pos();
        if (pos > next_progress) {
            if (cb.progress && !cb.progress(pos))
                return finish(LogReadResult::End::Cancelled);
            next_progress += step;
        }

        // Search for the prefix. It holds its first letter only once, so the
        // first occurrence is what a byte-by-byte match would find.
        if (!in.ensure(PREFIX_LEN)) {
            // Fewer than five bytes without an error do not end the loop here: the search below
            // still has to tell a cut prefix from stray bytes.
            if (!in.error().isEmpty())
                return finish(LogReadResult::End::ReadError);
        }
        const QByteArrayView a = in.avail();
        const qsizetype hit = a.indexOf(QByteArrayView(PREFIX, PREFIX_LEN));
        if (hit < 0) {
            // Keep a partial prefix at the end for the next block.
            qsizetype keep = 0;
            // The longest match is tried first: for data ending in "xAL2", four bytes do not fit
            // but three do, so keep is 3.
            for (qsizetype k = qMin<qsizetype>(PREFIX_LEN - 1, a.size()); k > 0; --k) {
                if (a.sliced(a.size() - k) == QByteArrayView(PREFIX, k)) {
                    keep = k;
                    break;
                }
            }
            in.skip(a.size() - keep);
            // Asks for one byte beyond those kept; without new data the same bytes would be
            // searched again and again.
            if (in.ensure(keep + 1))
                continue;
            if (!in.error().isEmpty())
                return finish(LogReadResult::End::ReadError);
            // At the end of the data a cut prefix leaves state above 0 and makes the log
            // Incomplete, while stray bytes leave 0 and it is Complete.
            state = static_cast<int>(keep);
            break;
        }
        in.skip(hit + PREFIX_LEN);
        state = 5;

        // Frame size, then the record. A one-byte size may be the file's last byte.
        in.ensure(2);
        const ExtRead size = read_ext(in.avail());
        // This break and the one after ensure(L) leave state at 5, so a file that ends inside a
        // size or record is reported as Incomplete.
        if (size.used == 0)
            break;
        in.skip(size.used);
        const int L = size.value;
        if (!in.ensure(L))
            break;
        // The view holds for the rest of this pass, since skip() moves no bytes and ensure() is
        // not called again before the next. The envelope callback has to copy what it wants to
        // keep.
        const QByteArrayView record = in.avail().first(L);
        in.skip(L);
        state = 0;
        if (cb.frame)
            cb.frame(res.frames);
        ++res.frames;
        // The frame is already consumed, so continue goes on right behind it. Testing L first
        // keeps record[0] from reading an empty record.
        if (L == 0 || static_cast<uchar>(record[0]) != API2_ALERT2_DATA_ENV) {
            ++res.skipped;
            continue;
        }
        const ExtRead N = read_ext(record.sliced(1));
        if (N.used == 0) {
            ++res.skipped;
            continue;
        }
        const QByteArrayView value = record.sliced(1 + N.used);
        // The stated size must match exactly: a 12-byte record with a two-byte header has to state
        // 10.
        if (value.size() != N.value) {
            cb.diag(QStringLiteral("Message log parse error: expected %1 byte message but found %2.").arg(N.value).arg(value.size()));
            ++res.dropped;
            continue;
        }
        ++res.envelopes;
        // A failed value stays counted in envelopes, which lets the report say "2 of 10".
        if (cb.envelope && !cb.envelope(value))
            ++res.failed;
    }
    // The breaks above do not tell a read error from the end of the data, so the error is looked
    // at before state.
    if (!in.error().isEmpty())
        return finish(LogReadResult::End::ReadError);
    return finish(state != 0 ? LogReadResult::End::Incomplete : LogReadResult::End::Complete);
}

QString log_end_line(const LogReadResult &r)
{
    switch (r.end) {
    case LogReadResult::End::ReadError:
        return r.error;
    case LogReadResult::End::Incomplete:
        return QStringLiteral("Incomplete message found in message log!");
    case LogReadResult::End::Complete:
    case LogReadResult::End::Cancelled:
        break;
    }
    return QString();
}

std::unique_ptr<QFile> open_message_log(const QString &path, QString *error)
{
    auto f = std::make_unique<QFile>(path);
    // Checked ahead of open() so that a folder gets its own message.
    if (QFileInfo(path).isDir()) {
        if (error)
            *error = QStringLiteral("%1 is a folder.").arg(path);
        return nullptr;
    }
    if (!f->open(QIODevice::ReadOnly)) {
        if (error)
            *error = f->errorString();
        return nullptr;
    }
    return f;
}

QByteArray make_log_frame(QByteArrayView record)
{
    return frame_payload(record);
}

std::optional<QString> write_message_log(const QString &path, const RecordLog &log)
{
    // QSaveFile writes to a temporary file and puts it at path only in commit(), so an existing
    // log survives a failed save.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    QByteArray buf;
    buf.reserve(BLOCK + 40000);
    const auto drain = [&]() {
        if (f.write(buf) != buf.size())
            return false;
        buf.clear();
        return true;
    };
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QByteArrayView r = log.record(i);
        buf.append(frame_payload(r));
        // Frames gather until a block is full; the remainder goes out in the drain after the loop.
        if (buf.size() >= BLOCK && !drain()) {
            // The text is fetched before cancelling, so it describes the write that failed.
            const QString e = f.errorString();
            f.cancelWriting();
            return e;
        }
    }
    if (!buf.isEmpty() && !drain()) {
        const QString e = f.errorString();
        f.cancelWriting();
        return e;
    }
    if (!f.commit())
        return f.errorString();
    return std::nullopt;
}

QString load_report_text(const LogReadResult &r)
{
    // The end reason comes first, then the counts. A complete load with nothing dropped or failed
    // gives an empty text; skipped frames are not mentioned.
    QStringList parts;
    switch (r.end) {
    case LogReadResult::End::Cancelled:
        parts << QStringLiteral("Loading was cancelled; only the messages before that point were loaded.");
        break;
    case LogReadResult::End::ReadError:
        parts << QStringLiteral("Reading stopped on an error: %1").arg(r.error);
        break;
    case LogReadResult::End::Incomplete:
        parts << QStringLiteral("The file ends inside a message; that last message was not loaded.");
        break;
    case LogReadResult::End::Complete:
        break;
    }
    if (r.dropped > 0)
        parts << QStringLiteral("%1 damaged record(s) could not be loaded.").arg(r.dropped);
    if (r.failed > 0)
        parts << QStringLiteral("%1 of %2 record(s) could not be decoded; they are kept in the log.").arg(r.failed).arg(r.envelopes);
    return parts.join(QLatin1Char(' '));
}
