/*
 * Answers a device's file commands: listings, downloads, deletes and uploads, served from a local
 * folder, generated virtual files and names supplied by the fault switches. request() applies the
 * faults that swallow or add whole replies, then passes the value to one handler, which returns
 * type and value pairs in sending order. A download is a window of numbered blocks: fetch() opens
 * it, pump() and transmit() send, acknowledge() moves it on or back, and due_replies() repeats its
 * oldest unacknowledged block. put() opens an upload that put_data() fills in order. The entry
 * points that touch this state lock mu_, and the helpers rely on that. For one message,
 * reply_delay_ms() has to run before request(), which changes the counters and the upload it looks
 * at.
 */
#include "sim_files.h"
#include "sim_device.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <climits>

namespace {
QByteArray status(int s)
{
    return QByteArray(1, static_cast<char>(s));
}

// Device times as a FAT file system keeps them: UTC, to two seconds, 1980 to 2107.
QDateTime fat_time(const QDateTime &t)
{
    static const QDateTime first(QDate(1980, 1, 1), QTime(0, 0), Qt::UTC);
    static const QDateTime last(QDate(2107, 12, 31), QTime(23, 59, 58), Qt::UTC);
    // The bounds also keep the packed date in fetch() valid: the year minus 1980 stays within 0 to
    // 127, which fits its 7 bits.
    QDateTime u = qBound(first, t.toUTC(), last);
    const QTime tm = u.time();
    // Clearing the lowest bit rounds an odd second down, so 59 becomes 58; milliseconds are
    // dropped too.
    return QDateTime(u.date(), QTime(tm.hour(), tm.minute(), tm.second() & ~1), Qt::UTC);
}

// The time of everything not held in the folder.
const QDateTime FIXED_TIME(QDate(2024, 5, 17), QTime(13, 47, 58), Qt::UTC);

// "/a//b/" as "/a/b".
QByteArray canonical(const QByteArray &path)
{
    // An empty path and "/" both come out as "/". Parts such as ".." stay as they are;
    // local_path() is what refuses them.
    QList<QByteArray> parts = path.split('/');
    parts.removeAll(QByteArray());
    return '/' + parts.join('/');
}

QByteArray parent_of(const QByteArray &canonical_path)
{
    // "/a/b" gives "/a", while "/a" gives "/" because its only slash is at 0. The root is its own
    // parent.
    const qsizetype slash = canonical_path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : canonical_path.left(slash);
}

// A fault hits block `block` (the last of the transfer when `last`) on this send;
// `used` counts its hits in the transfer.
bool hits(const SimBlockFault &f, qint64 block, bool last, int &used)
{
    // Blocks count from 1, so a fault block of 0 switches the fault off.
    if (f.block == 0 || !(f.block == block || (f.block == SimBlockFault::LAST && last)))
        return false;
    if (f.times != SimBlockFault::EVERY && used >= f.times)
        return false;
    // Only a hit is counted, so call this once per send: a second call for the same send would use
    // up another of the fault's times.
    ++used;
    return true;
}
} // namespace

struct SimFiles::Entry {
    QByteArray name;
    qint64 size = 0;
    bool dir = false;
    QDateTime time;
};

// One download from its header to its end. It keeps its own block size, so set_block_size()
// affects the next fetch only, while the window is read afresh on each pump(). Blocks from acked +
// 1 up to next - 1 have been sent and await an acknowledgement.
struct SimFiles::Download {
    std::unique_ptr<QFile> file; // a file of the folder; else generated or `data`
    bool generated = false;
    QByteArray data;
    qint64 size = 0;
    int block_size = 0;
    qint64 blocks = 0;
    qint64 acked = 0; // the last block acknowledged
    qint64 next = 1;  // the next block to send
    // Blocks sent since the last acknowledgement or resend, in order: each one past a
    // rejected block brings a resend request of its own, which must not start
    // another round.
    QList<qint64> flight;
    int ignore_resends = 0;
    qint64 repeat_at = -1; // when the device's own timer sends the oldest unacknowledged block again
    // Once set, the download sends nothing more and ignores acknowledgements, but it has not
    // ended, so under the fetch_busy fault it still blocks new fetches.
    bool quiet = false;
    bool ended = false;
    int crc_hits = 0, drop_hits = 0;
};

// One upload. The object stays after the last block is stored, so that a resend of that block can
// still be recognised and answered.
struct SimFiles::Upload {
    explicit Upload(const QString &path) : out(path) {}
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so dropping
    // an unfinished upload leaves an earlier file of that name untouched.
    QSaveFile out;
    qint64 size = 0;
    qint64 received = 0;
    // No block has been applied yet at -1; a start read from the wire is never negative, so
    // is_copy() cannot match by accident.
    qint64 last_start = -1;
    qint64 last_length = 0;
    // Number of distinct blocks stored. Resends do not raise it, which lets put_data() give a
    // resend the same index as its first arrival.
    qint64 accepted = 0;
    bool done = false;
    int quiet_hits = 0, again_hits = 0, error_hits = 0;
};

SimFiles::SimFiles()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The lambda shares ownership of the timer, so the timer lives as long as the clock function
    // does.
    clock_ = [started] { return started->elapsed(); };
}

// Defined here, where Download and Upload are complete types, as their owning pointers need in
// order to delete them.
SimFiles::~SimFiles() = default;

bool SimFiles::handles(int type)
{
    // Relies on the file command types being consecutive numbers, from LS to PUT_DATA.
    return type >= LS && type <= PUT_DATA;
}

void SimFiles::set_root(const QString &folder)
{
    std::lock_guard g(mu_);
    // The absolute form matters to remove(), which compares a resolved path with root_ to protect
    // the root folder. An empty root means that no local files are served.
    root_ = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

void SimFiles::set_block_size(int bytes)
{
    std::lock_guard g(mu_);
    // The lower bound of 1 keeps the division in fetch() from dividing by zero.
    block_size_ = qBound(1, bytes, MAX_BLOCK);
}

void SimFiles::set_window(int blocks)
{
    std::lock_guard g(mu_);
    // The upper bound keeps 16-bit acknowledgements unambiguous. A repeated acknowledgement of
    // block acked unwraps to acked + 65536, and with at most 65535 blocks outstanding that is
    // never below next, so acknowledge() ignores it.
    window_ = qBound(1, blocks, 65535);
}

void SimFiles::add_virtual_file(const QByteArray &path, qint64 size)
{
    std::lock_guard g(mu_);
    virtual_files_.append({canonical(path), size});
}

void SimFiles::set_faults(const SimFileFaults &faults)
{
    std::lock_guard g(mu_);
    // The counters for whole requests start again with the new faults. The hit counts of a running
    // download or upload belong to that transfer and carry on.
    faults_ = faults;
    unsolicited_sent_ = false;
    fetch_delays_ = 0;
    lists_ = 0;
    dels_ = 0;
}

int SimFiles::reply_delay_ms(int type, const QByteArray &value)
{
    std::lock_guard g(mu_);
    // Under put_once a copy gets no reply, so it gets no delay either. Asked after request(), a
    // new block would already look like a copy.
    if (type == PUT_DATA)
        return faults_.put_once && is_copy(value) ? 0 : std::max(faults_.put_slow_ms, 0);
    if (type == PUT)
        return faults_.put_announce_lost ? 0 : std::max(faults_.put_announce_delay_ms, 0);
    // request() counts this listing next.
    if (type == LS)
        return faults_.lists_delayed.contains(lists_ + 1) ? std::max(faults_.list_delay_ms, 0) : 0;
    if (type != FETCH || faults_.fetch_delay_ms <= 0
        || (faults_.fetch_delay_times != SimBlockFault::EVERY && fetch_delays_ >= faults_.fetch_delay_times))
        return 0;
    // Asking for the delay is what uses it up, so call this once per fetch request.
    ++fetch_delays_;
    return faults_.fetch_delay_ms;
}

void SimFiles::set_clock(std::function<qint64()> now_ms)
{
    std::lock_guard g(mu_);
    clock_ = std::move(now_ms);
}

// Caller holds mu_. When the device's own timer next sends a block again; -1: never.
qint64 SimFiles::repeat_at() const
{
    if (faults_.fetch_repeat_ms <= 0 || !download_)
        return -1;
    const Download &d = *download_;
    // With acked + 1 at next, no sent block is waiting, so there is nothing to repeat.
    return d.quiet || d.ended || d.acked + 1 >= d.next ? -1 : d.repeat_at;
}

int SimFiles::due_in_ms() const
{
    std::lock_guard g(mu_);
    const qint64 at = repeat_at();
    // An overdue repeat gives 0, which keeps -1 free to mean that none is due.
    return at < 0 ? -1 : static_cast<int>(qBound<qint64>(0, at - clock_(), qint64(INT_MAX)));
}

QList<QPair<int, QByteArray>> SimFiles::due_replies()
{
    std::lock_guard g(mu_);
    const qint64 at = repeat_at(), now = clock_();
    if (at < 0 || at > now)
        return {};
    // The next repeat counts from now, not from the missed due time, so a late call brings one
    // block rather than a burst. The repeat bypasses transmit(), leaving the window, the flight
    // list and the fault counts as they were.
    download_->repeat_at = now + faults_.fetch_repeat_ms;
    return {{FETCH, block_reply(download_->acked + 1, true)}};
}

SimFileFaults SimFiles::faults() const
{
    std::lock_guard g(mu_);
    return faults_;
}

QByteArray SimFiles::virtual_bytes(qint64 offset, qint64 n)
{
    QByteArray out(n, '\0');
    for (qint64 k = 0; k < n; ++k) {
        // Byte 0 is 0, byte 256 is 7 (256 * 31 ends in a zero byte, plus 1 * 7) and byte 65536 is
        // 3, so equal positions in different pages or banks differ.
        const quint64 i = static_cast<quint64>(offset + k);
        // Changes with the byte, its 256-byte page and its 64 KiB bank, so a block
        // in the wrong place shows.
        out[k] = static_cast<char>(i * 31 + (i >> 8) * 7 + (i >> 16) * 3);
    }
    return out;
}

quint32 SimFiles::crc32(QByteArrayView data)
{
    // The table of the common reflected CRC-32, as zlib computes it, built on first use. With the
    // inversions before and after the loop, "123456789" gives 0xCBF43926.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ static_cast<uchar>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QList<QPair<int, QByteArray>> SimFiles::request(int type, const QByteArray &value)
{
    std::lock_guard g(mu_);
    QList<QPair<int, QByteArray>> out;
    // The silent fault covers these four types only; uploads are still answered.
    if (type == LS || type == FETCH || type == FETCH_ACK || type == DEL) {
        if (faults_.silent)
            return out;
        if (type == LS) {
            ++lists_;
            if ((faults_.lists_answered >= 0 && lists_ > faults_.lists_answered) || faults_.lists_lost.contains(lists_))
                return out;
        }
        // Deletes are counted only while dels_answered is 0 or more, because the increment comes
        // last in the condition.
        if (type == DEL && faults_.dels_answered >= 0 && ++dels_ > faults_.dels_answered)
            return out;
        // The stray upload status goes out once, ahead of the real reply, and only while no upload
        // is under way, where it would pass for the status of a block.
        if (type != FETCH_ACK && faults_.unsolicited_put_status >= 0 && !unsolicited_sent_
            && (!upload_ || upload_->done)) {
            out.append({PUT_DATA, status(faults_.unsolicited_put_status)});
            unsolicited_sent_ = true;
        }
    }
    switch (type) {
    case LS:
        return out + list(value);
    case FETCH:
        return out + fetch(value);
    case FETCH_ACK:
        return acknowledge(value);
    case DEL:
        return out + remove(value);
    case PUT:
        return put(value);
    case PUT_DATA:
        return put_data(value);
    default:
        return out;
    }
}

// Three outcomes: no value for a name the device refuses, an empty string for an acceptable name
// when no root is set, and otherwise the path below the root. Callers have to tell the first two
// apart, since remove() answers them differently.
std::optional<QString> SimFiles::local_path(const QByteArray &device_path) const
{
    if (!device_path.startsWith('/'))
        return std::nullopt;
    QString out = root_;
    for (const QByteArray &part : device_path.split('/')) {
        if (part.isEmpty())
            continue;
        if (part == "." || part == ".." || part.contains('\0') || part.contains('\\'))
            return std::nullopt;
        // Latin-1 maps each byte to one character, the reverse of the toLatin1() in list().
        out += QLatin1Char('/') + QString::fromLatin1(part);
    }
    return root_.isEmpty() ? QString() : out;
}

bool SimFiles::odd_name_of(const QByteArray &device_path) const
{
    for (const QByteArray &name : faults_.odd_names)
        if (device_path.endsWith('/' + name))
            return true;
    return false;
}

bool SimFiles::missing_name_of(const QByteArray &device_path) const
{
    for (const QByteArray &name : faults_.missing_names)
        if (device_path.endsWith('/' + name))
            return true;
    return false;
}

QList<QPair<int, QByteArray>> SimFiles::list(const QByteArray &path)
{
    QList<Entry> entries;
    if (!faults_.odd_names_only) {
        const std::optional<QString> dir = local_path(path);
        if (dir && !dir->isEmpty() && QFileInfo(*dir).isDir()) {
            const QFileInfoList infos = QDir(*dir).entryInfoList(
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
            // Names that Latin-1 cannot hold come out with "?" in them, as the
            // device cannot serve them either.
            for (const QFileInfo &fi : infos)
                entries.append({fi.fileName().toLatin1(), fi.isDir() ? 0 : fi.size(), fi.isDir(), fi.lastModified()});
        }
    }
    const QByteArray here = canonical(path);
    for (const auto &[vpath, size] : std::as_const(virtual_files_))
        if (parent_of(vpath) == here)
            entries.append({vpath.mid(vpath.lastIndexOf('/') + 1), size, false, FIXED_TIME});
    for (const QByteArray &name : std::as_const(faults_.odd_names))
        entries.append({name, ODD_CONTENT.size(), false, FIXED_TIME});
    // Listed with a size but held nowhere: unless a real or virtual file has the name, a fetch
    // gets a bare end and a delete gets NO_FILE.
    for (const QByteArray &name : std::as_const(faults_.missing_names))
        entries.append({name, 100, false, FIXED_TIME});

    QList<QPair<int, QByteArray>> out;
    for (const Entry &e : std::as_const(entries)) {
        const QDateTime t = fat_time(e.time);
        const QDate d = t.date();
        const QTime tm = t.time();
        // An entry is 19 fixed bytes and then the name: marker 1, size in 4 bytes, then
        // attributes, year, month, day, hour, minute and second in 2 bytes each. A size beyond 32
        // bits is held at the maximum.
        out.append({LS, '\x01' + SimDevice::be(static_cast<quint64>(qMin<qint64>(e.size, 0xFFFFFFFF)), 4)
                            + SimDevice::be(e.dir ? 0x10 : 0x20, 2) + SimDevice::be(d.year(), 2) + SimDevice::be(d.month(), 2) + SimDevice::be(d.day(), 2)
                            + SimDevice::be(tm.hour(), 2) + SimDevice::be(tm.minute(), 2) + SimDevice::be(tm.second(), 2) + e.name});
    }
    // The end marker is sent even for an empty or unknown folder, so such a listing is this one
    // record.
    out.append({LS, QByteArray(1, '\x02')});
    return out;
}

QByteArray SimFiles::block_reply(qint64 block, bool good_crc) const
{
    const Download &d = *download_;
    const qint64 offset = (block - 1) * d.block_size;
    // The last block carries only what is left: a size of 1000 with blocks of 400 gives 400, 400
    // and 200.
    const qint64 n = qMax<qint64>(0, qMin<qint64>(d.block_size, d.size - offset));
    QByteArray data;
    if (d.file) {
        d.file->seek(offset);
        data = d.file->read(n);
    } else if (d.generated) {
        data = virtual_bytes(offset, n);
    } else {
        data = d.data.mid(offset, n);
    }
    // The CRC covers the data alone, not the marker or the block number.
    quint32 crc = crc32(data);
    if (!good_crc)
        crc ^= 0x5A5A5A5A;
    // Block numbers are 16 bits on the wire: past 65535 they start again at 0.
    return '\x01' + SimDevice::be(static_cast<quint64>(block) & 0xFFFF, 2) + data + SimDevice::be(crc, 4);
}

void SimFiles::transmit(qint64 block, QList<QPair<int, QByteArray>> &out)
{
    Download &d = *download_;
    const bool last = block == d.blocks;
    // A dropped block still counts as sent, since pump() has moved next past it, but it stays out
    // of flight because the program cannot react to it. It does not use up a bad_crc hit either.
    if (!hits(faults_.drop, block, last, d.drop_hits)) {
        out.append({FETCH, block_reply(block, !hits(faults_.bad_crc, block, last, d.crc_hits))});
        d.flight.append(block);
    }
    // The timer restarts for a dropped block too, so the device's own repeat can fill the gap.
    d.repeat_at = clock_() + faults_.fetch_repeat_ms;
    if (block == faults_.quiet_after_block)
        d.quiet = true;
}

// Sends what the window allows, and the end once every block is acknowledged.
void SimFiles::pump(QList<QPair<int, QByteArray>> &out)
{
    Download &d = *download_;
    // With acked 4, a window of 3 and next at 6, this sends blocks 6 and 7. The quiet flag is
    // tested each time because transmit() may set it midway.
    while (!d.quiet && d.next <= d.blocks && d.next <= d.acked + window_)
        transmit(d.next++, out);
    if (!d.quiet && !d.ended && d.acked == d.blocks) {
        out.append({FETCH, QByteArray(1, '\x02')});
        d.ended = true;
    }
}

QList<QPair<int, QByteArray>> SimFiles::fetch(const QByteArray &path)
{
    QList<QPair<int, QByteArray>> out;
    // A device that serves one download at a time.
    if (faults_.fetch_busy && download_ && !download_->ended)
        return out;
    // The device never heard that the program gave the last download up.
    if (faults_.late_block && download_ && !download_->quiet && !download_->ended
        && download_->acked < download_->blocks)
        out.append({FETCH, block_reply(download_->acked + 1, true)});
    // From here the old download is gone, even if the new path turns out not to exist.
    download_.reset();

    auto d = std::make_unique<Download>();
    d->block_size = block_size_;
    QDateTime time = FIXED_TIME;
    const std::optional<QString> local = local_path(path);
    const QByteArray wanted = canonical(path);
    auto virt = std::find_if(virtual_files_.cbegin(), virtual_files_.cend(),
                             [&](const QPair<QByteArray, qint64> &f) { return f.first == wanted; });
    if (local && !local->isEmpty() && QFileInfo(*local).isFile()) {
        d->file = std::make_unique<QFile>(*local);
        if (!d->file->open(QIODevice::ReadOnly)) {
            out.append({FETCH, QByteArray(1, '\x02')});
            return out;
        }
        d->size = d->file->size();
        time = QFileInfo(*local).lastModified();
    } else if (virt != virtual_files_.cend()) {
        d->generated = true;
        d->size = virt->second;
    } else if (odd_name_of(path)) {
        d->data = ODD_CONTENT.toByteArray();
        d->size = d->data.size();
    } else {
        // A file the device does not hold: an end with no header.
        out.append({FETCH, QByteArray(1, '\x02')});
        return out;
    }
    // Rounds up, so 1025 bytes in blocks of 512 make 3. An empty file has 0 blocks, and pump()
    // then sends the end straight after the header.
    d->blocks = (d->size + d->block_size - 1) / d->block_size;

    const QDateTime t = fat_time(time);
    const QDate day = t.date();
    const QTime tm = t.time();
    // Packed FAT fields: 13:47:58 gives 13 * 2048 + 47 * 32 + 29 = 28157, and 2024-05-17 gives 44
    // * 512 + 5 * 32 + 17 = 22705.
    const quint64 dos_time = (tm.hour() << 11) | (tm.minute() << 5) | (tm.second() / 2);
    const quint64 dos_date = ((day.year() - 1980) << 9) | (day.month() << 5) | day.day();
    const qint64 announced = qBound<qint64>(0, d->size + faults_.size_skew, 0xFFFFFFFF);
    QByteArray header = '\0' + SimDevice::be(static_cast<quint64>(announced), 4) + SimDevice::be(dos_time, 2) + SimDevice::be(dos_date, 2);
    // The size, time and date take 8 bytes after the marker. A smaller header_size cuts them short
    // and a larger one pads with zeros.
    header.resize(1 + qMax(0, faults_.header_size), '\0');
    out.append({FETCH, header});

    download_ = std::move(d);
    // Has to be set before pump(), so that a quiet point of 0 lets out the header and nothing
    // else.
    download_->quiet = faults_.quiet_after_block == 0;
    pump(out);
    return out;
}

QList<QPair<int, QByteArray>> SimFiles::acknowledge(const QByteArray &value)
{
    QList<QPair<int, QByteArray>> out;
    if (!download_ || download_->quiet || download_->ended || value.size() != 3)
        return out;
    Download &d = *download_;
    const int kind = static_cast<uchar>(value[0]);
    const qint64 number = static_cast<qint64>(SimDevice::read_be(value, 1, 2));
    const qint64 expected = d.acked + 1;
    if (kind == 1) {
        // Unwraps the 16-bit number to the first block at or after the expected one. With acked
        // 65534, expected is 65535; a received 0 differs by 1 modulo 65536 and so means block
        // 65536. One acknowledgement may cover several blocks.
        const qint64 block = expected + ((number - expected) & 0xFFFF);
        if (block >= d.next)
            return out; // never sent
        d.acked = block;
        d.flight.removeIf([block](qint64 b) { return b <= block; });
        d.repeat_at = clock_() + faults_.fetch_repeat_ms;
        pump(out);
    } else if (kind == 2) {
        if ((expected & 0xFFFF) != number)
            return out; // names no block this download waits for
        if (d.ignore_resends > 0) {
            --d.ignore_resends;
            return out;
        }
        // Blocks already on the way past the requested one bring a resend request
        // each; the one that came is the missing block's own, or that of the
        // block after it when it was never sent.
        const qint64 past = std::count_if(d.flight.cbegin(), d.flight.cend(), [&](qint64 b) { return b > expected; });
        // If 5 to 8 were sent and 5 arrived damaged, 6, 7 and 8 each bring one more request, so 3
        // are ignored. If 5 was dropped, the request at hand came from 6, leaving 2.
        d.ignore_resends = static_cast<int>(qMax<qint64>(0, past - (d.flight.contains(expected) ? 0 : 1)));
        d.flight.clear();
        // Going back to the missing block makes pump() send it and everything after it again, as
        // far as the window reaches.
        d.next = expected;
        pump(out);
    }
    return out;
}

QList<QPair<int, QByteArray>> SimFiles::remove(const QByteArray &path)
{
    const QByteArray wanted = canonical(path);
    // Virtual files go first, so one that shares its path with a local file is removed and the
    // local file stays.
    if (path.startsWith('/')) {
        const qsizetype n = virtual_files_.removeIf(
            [&](const QPair<QByteArray, qint64> &f) { return f.first == wanted; });
        if (n > 0)
            return {{DEL, status(OK)}};
    }
    const std::optional<QString> local = local_path(path);
    int result = NO_FILE;
    if (local && !local->isEmpty() && QFileInfo::exists(*local)) {
        const QFileInfo fi(*local);
        if (*local == root_)
            result = DENIED;
        else if (fi.isDir())
            result = QDir().rmdir(*local) ? OK : DENIED;
        else
            result = QFile::remove(*local) ? OK : DENIED;
    } else if (odd_name_of(path)) {
        result = OK;
    } else if (!local && !missing_name_of(path)) {
        result = BAD_NAME;
    }
    return {{DEL, status(result)}};
}

QList<QPair<int, QByteArray>> SimFiles::put(const QByteArray &value)
{
    // A lost announcement returns before the reset, so an upload already open stays open.
    if (faults_.put_announce_lost)
        return {};
    upload_.reset();
    if (value.size() < 4)
        return {{PUT_DATA, status(MALFORMED)}};
    // The first 4 bytes are the announced size and the rest is the destination, whose leading
    // slash is optional. Its folder has to exist already.
    const QByteArray dest = value.mid(4);
    const std::optional<QString> local = local_path(dest.startsWith('/') ? dest : '/' + dest);
    if (!local || local->isEmpty() || QFileInfo(*local).isDir() || !QFileInfo(*local).dir().exists())
        return {{PUT_DATA, status(BAD_NAME)}};
    auto u = std::make_unique<Upload>(*local);
    u->size = static_cast<qint64>(SimDevice::read_be(value, 0, 4));
    if (!u->out.open(QIODevice::WriteOnly))
        return {{PUT_DATA, status(DISK_ERROR)}};
    // No data block follows an empty file, so it is committed here.
    if (u->size == 0) {
        if (!u->out.commit())
            return {{PUT_DATA, status(DISK_ERROR)}};
        u->done = true;
    }
    upload_ = std::move(u);
    return {{PUT_DATA, status(OK)}};
}

// Caller holds mu_. An upload block with a good CRC that is the one applied last.
bool SimFiles::is_copy(const QByteArray &value) const
{
    if (!upload_ || value.size() < 8
        || crc32(QByteArrayView(value).first(value.size() - 4)) != SimDevice::read_be(value, value.size() - 4, 4))
        return false;
    const qint64 start = static_cast<qint64>(SimDevice::read_be(value, 0, 4));
    const qint64 length = value.size() - 8;
    return start == upload_->last_start && length == upload_->last_length && start + length == upload_->received;
}

QList<QPair<int, QByteArray>> SimFiles::put_data(const QByteArray &value)
{
    // A failure drops the upload and its temporary data, so the program has to announce the file
    // again. An AGAIN status is returned directly instead and keeps the upload open.
    auto fail = [this](int s) {
        upload_.reset();
        return QList<QPair<int, QByteArray>>{{PUT_DATA, status(s)}};
    };
    // The start offset and the CRC take 4 bytes each, with the data between them.
    if (value.size() < 8)
        return fail(MALFORMED);
    if (crc32(QByteArrayView(value).first(value.size() - 4)) != SimDevice::read_be(value, value.size() - 4, 4))
        return {{PUT_DATA, status(AGAIN)}};
    if (!upload_)
        return fail(faults_.put_close_status >= 0 ? faults_.put_close_status : NO_UPLOAD);
    Upload &u = *upload_;
    const qint64 start = static_cast<qint64>(SimDevice::read_be(value, 0, 4));
    const QByteArray data = value.mid(4, value.size() - 8);
    // The program resends a block whose status it missed; the device keeps it once.
    const bool duplicate = is_copy(value);
    if (duplicate && faults_.put_once)
        return {};
    if (!duplicate) {
        if (start != u.received)
            return fail(OUT_OF_ORDER);
        if (data.isEmpty())
            return fail(MALFORMED);
        if (start + data.size() > u.size)
            return fail(TOO_LONG);
    }
    // After two stored blocks a third gets index 3, and its resend, with accepted now 3, gets 3 as
    // well, so a fault set for block 3 hits both.
    const qint64 index = duplicate ? u.accepted : u.accepted + 1;
    const bool last = start + data.size() == u.size;
    if (hits(faults_.put_error, index, last, u.error_hits))
        return fail(faults_.put_error_status);
    // Tested before the write, so the block is not stored and its resend counts as new, not as a
    // copy.
    if (hits(faults_.put_again, index, last, u.again_hits))
        return {{PUT_DATA, status(AGAIN)}};
    if (!duplicate) {
        if (u.out.write(data) != data.size())
            return fail(DISK_ERROR);
        u.received += data.size();
        u.last_start = start;
        u.last_length = data.size();
        ++u.accepted;
        if (u.received == u.size) {
            // The device reports success as usual, but the target file is never replaced.
            if (faults_.put_discard)
                u.out.cancelWriting();
            else if (!u.out.commit())
                return fail(DISK_ERROR);
            u.done = true;
        }
    }
    // Tested after the write: the block is kept without a status, so its resend is a copy. It also
    // has to come before the reset below, which destroys the upload that u refers to.
    const bool quiet = hits(faults_.put_quiet, index, last, u.quiet_hits);
    // With the finished upload gone, a further intact block finds none and gets put_close_status.
    if (u.done && faults_.put_close_status >= 0)
        upload_.reset();
    if (quiet)
        return {};
    return {{PUT_DATA, status(OK)}};
}
