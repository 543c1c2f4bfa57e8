// The download side of RemoteFileSystemManager: one device file at a time,
// block by block, each accepted block acknowledged before it is stored, into a
// temporary file beside the destination (or a preview buffer). After a download
// ends without its end reply, the next one's request goes only at the end of a
// listing of its folder, and takes only a header that fits that listing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "files/download.h"
#include "files/file_protocol.h"
#include "files/remote_filesystem.h"
#include "link/sys_error.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");

// A header tells of the file a listing entry tells of: the same size, and the
// DOS time the device makes of the time it lists (DOS keeps seconds halved).
bool header_fits(const RemoteFileSystemManager::EntryFacts &e, const files::FetchReply &h)
{
    // An entry at 13:45:31 gives (13 << 11) | (45 << 5) | 15 = 0x6DAF, the same value as 13:45:30,
    // so an odd second does not spoil the match.
    const int dos_time = (e.hour << 11) | (e.minute << 5) | (e.second / 2);
    // 2024-03-09 gives (44 << 9) | (3 << 5) | 9 = 0x5869. A year outside 1980 to 2107 gives a
    // number that the header's 16-bit field cannot equal, so such an entry fits no header.
    const int dos_date = ((e.year - 1980) << 9) | (e.month << 5) | e.day;
    return h.size == e.size && h.dos_time == dos_time && h.dos_date == dos_date;
}

} // namespace

QString RemoteFileSystemManager::lost_link_text(const QString &path) const
{
    return QStringLiteral("The connection to the Quorl was lost while downloading '%1'. The file was not downloaded.").arg(path);
}

QString RemoteFileSystemManager::active_download() const
{
    return dl_ ? dl_->path : QString();
}

// False when the local destination could not be prepared (the tick ends there).
bool RemoteFileSystemManager::start_download(const Listing *fresh)
{
    // The queue must not be empty here. The request is taken and counted before it is tried, and a
    // failure below does not put it back.
    const Request req = download_queue_.takeFirst();
    ++download_done_;
    auto d = std::make_unique<Download>();
    d->path = req.path;
    d->dest = req.dest;
    if (fresh) {
        d->marked = true;
        d->listed = fresh->file(req.path);
        if (!d->listed)
            diag_(QStringLiteral("file browser: %1 is not in its folder's listing: no header is taken for it").arg(req.path));
    }
    if (req.dest) {
        const QString folder = QFileInfo(*req.dest).absolutePath();
        if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
            const int err = errno;
            view_.warning(QStringLiteral("Invalid Directory Name"),
                          QStringLiteral("Unable to create directory ") + folder + QStringLiteral(" for writing: ") +
                              errno_text(err) + u'\n');
            return false;
        }
        // Written beside the destination; an earlier copy stays until a
        // complete download replaces it.
        d->file = std::make_unique<QSaveFile>(*req.dest);
        if (!d->file->open(QIODevice::WriteOnly)) {
            // The text is taken before the reset, which destroys the file it comes from.
            const QString why = d->file->errorString();
            d.reset();
            view_.warning(QStringLiteral("Invalid File Name"), QStringLiteral("Unable to open file ") + *req.dest +
                                                                   QStringLiteral(" for writing: ") + why + u'\n');
            return false;
        }
    } else {
        view_.set_pane_text(QString());
    }
    d->heard_ms = now();
    // Set only once the destination is open, so both early returns leave no download in progress
    // and no reply owed.
    dl_ = std::move(d);
    if (!send_path(API2_FETCH, req.path)) {
        // Never sent, so never answered: nothing to mark.
        dl_.reset();
        view_.warning(FSO, lost_link_text(req.path));
        return true;
    }
    // The id ties the request to its reply: the header answers it, silence is measured through it,
    // and drop_download gives it up.
    dl_->fetch_id = owed_.sent(OwedReplies::Kind::Download, dl_->heard_ms, timings_.silence_timeout_ms);
    if (req.dest) {
        view_.append_pane_line(req.path + QStringLiteral(" => ") + *req.dest);
    } else {
        view_.append_pane_line(req.path);
        view_.append_pane_line(QString(req.path.size(), u'='));
        view_.append_pane_line(QString());
    }
    return true;
}

// Sorts a reply by its kind and by whether the header has come. A block or an end before the
// header leaves the switch for the diagnostic at the bottom and changes nothing, heard_ms
// included. r.data points into value, so value must stay alive until the handlers return.
void RemoteFileSystemManager::handle_fetch(QByteArrayView value)
{
    const files::FetchReply r = files::parse_fetch_reply(value);
    const bool header = r.kind == files::FetchReply::Header || r.kind == files::FetchReply::BadHeader;
    if (!dl_) {
        // A download given up before its header: the device has come to its request.
        if (const auto owner = owed_.oldest(OwedReplies::Kind::Download); owner && header)
            owed_.answered(*owner, now());
        diag_(QStringLiteral("file browser: download reply with no download in progress ignored"));
        return;
    }
    const bool before_header = !dl_->header_seen;
    switch (r.kind) {
    case files::FetchReply::Header:
    case files::FetchReply::BadHeader:
        on_fetch_header(r);
        return;
    case files::FetchReply::BadBlock:
        if (before_header)
            break;
        abandon_download(QStringLiteral("An error occured while downloading '%1'(invalid block from Quorl). The file "
                                        "will not be downloaded.")
                             .arg(dl_->path));
        return;
    case files::FetchReply::Block:
        if (before_header)
            break;
        on_fetch_block(r);
        return;
    case files::FetchReply::End:
        if (before_header)
            break;
        on_fetch_end();
        return;
    default:
        return;
    }
    diag_(QStringLiteral("file browser: download reply before the header of %1 ignored").arg(dl_->path));
}

void RemoteFileSystemManager::on_fetch_header(const files::FetchReply &r)
{
    Download &d = *dl_;
    // A malformed header has no size or time to compare, so it passes this check and ends the
    // download further down. A header that does not fit returns before heard_ms is touched, so the
    // silence goes on counting.
    if (r.kind == files::FetchReply::Header && d.marked && !(d.listed && header_fits(*d.listed, r))) {
        diag_(QStringLiteral("file browser: header of %1 bytes, time %2 date %3 does not fit the listing of %4: "
                             "ignored")
                  .arg(r.size)
                  .arg(r.dos_time, 4, 16, QChar('0'))
                  .arg(r.dos_date, 4, 16, QChar('0'))
                  .arg(d.path));
        return;
    }
    d.heard_ms = now();
    d.naks = 0;
    owed_.answered(d.fetch_id, d.heard_ms);
    if (!d.file) {
        d.buffer.clear();
        d.buffer_truncated = false;
        view_.set_pane_text(QStringLiteral("File will display when download is complete."));
    }
    if (r.kind == files::FetchReply::BadHeader) {
        abandon_download(QStringLiteral("An error occured while downloading file (invalid header from Quorl). The "
                                        "file will not be downloaded."));
        return;
    }
    if (d.file && d.header_seen) {
        // A header again: the bytes before it count for no file, so the file starts over.
        d.file = std::make_unique<QSaveFile>(*d.dest);
        if (!d.file->open(QIODevice::WriteOnly)) {
            // abandon_download destroys the object d refers to, so d must not be used after such a
            // call.
            abandon_download(QStringLiteral("Unable to write file %1: %2").arg(*d.dest, d.file->errorString()));
            return;
        }
    }
    d.file_datetime = files::dos_datetime(r.dos_time, r.dos_date);
    d.start_ms = now();
    d.expected = r.size;
    d.last_block = 0;
    d.total = 0;
    d.header_seen = true;
    file_max_ = r.size;
    file_value_ = 0;
    file_format_ = d.path + QStringLiteral(": %v of %m");
    show_file_progress();
}

void RemoteFileSystemManager::on_fetch_block(const files::FetchReply &r)
{
    Download &d = *dl_;
    d.heard_ms = now();
    // Only the next block in order, with a matching checksum, is taken. With last_block at 4,
    // block 5 is accepted, while a repeated 4 or an early 6 falls through to the resend path,
    // which asks for 5.
    if (r.crc_ok() && r.block_num == d.last_block + 1) {
        d.naks = 0;
        // The result can be dereferenced: block_num equals last_block + 1, so it is at least 1,
        // and it was read from 16 bits, so it is at most 65535.
        if (!send(API2_FETCH_ACK, *files::ack_accept(r.block_num))) {
            abandon_download(lost_link_text(d.path));
            return;
        }
        ++d.last_block;
        d.total += r.data.size();
        // Keeps the bar's maximum ahead when more comes than announced: 1000 announced and 1024
        // received makes it 2000. d.expected keeps the header's size for the check at the end.
        if (file_max_ < d.total)
            file_max_ *= 2;
        file_value_ = d.total;
        show_file_progress();
        if (d.file) {
            if (d.file->write(r.data.data(), r.data.size()) != r.data.size())
                abandon_download(QStringLiteral("Unable to write file %1: %2").arg(*d.dest, d.file->errorString()));
        } else if (!d.buffer_truncated) {
            // With a cap of 1000 and 900 bytes held, a block of 256 adds 100 and marks the preview
            // truncated. A block that exactly fills the room does not; the next one with data
            // does. Later blocks are still acknowledged and counted, but not kept.
            const qsizetype room = preview_cap_ - d.buffer.size();
            d.buffer.append(r.data.first(std::min(room, r.data.size())));
            d.buffer_truncated = r.data.size() > room;
        }
        return;
    }
    // The next block would be 65536, for which ack_resend gives no value to dereference below.
    if (d.last_block == files::MAX_BLOCK) {
        abandon_download(QStringLiteral("'%1' has more blocks than the Quorl's file protocol can number (%2). The "
                                        "file will not be downloaded.")
                             .arg(d.path)
                             .arg(files::MAX_BLOCK));
        return;
    }
    // Requests go out with naks at 0, 1, 2 and 3; the next failure finds 4 and ends the download.
    // An accepted block sets the count back to 0.
    if (d.naks > 3) {
        abandon_download(
            QStringLiteral("An error occured while downloading '%1': too many retries. The file will not be downloaded.")
                .arg(d.path));
        return;
    }
    ++d.naks;
    if (!send(API2_FETCH_ACK, *files::ack_resend(d.last_block + 1)))
        abandon_download(lost_link_text(d.path));
}

void RemoteFileSystemManager::on_fetch_end()
{
    Download &d = *dl_;
    const qint64 elapsed = now() - d.start_ms;
    // 51200 bytes in 2000 ms show as 25.0. When no time has measurably passed, a fixed rate stands
    // in for a division by zero.
    const double rate = elapsed > 0 ? d.total / (elapsed / 1000.0) / 1024.0 : 1200.0;
    file_format_ = d.path + QStringLiteral(": %v of %m (") + QString::number(rate, 'f', 1) + QStringLiteral("kB/sec)");
    show_file_progress();
    if (!d.file && !d.buffer.isEmpty()) {
        view_.set_pane_text(files::preview_text(d.path, d.buffer, d.buffer_truncated, preview_cap_));
        d.buffer.clear();
    }
    // Only too few bytes count as incomplete; a file longer than its header announced is still
    // committed.
    const bool incomplete = d.total < d.expected;
    const QString failure = d.file ? finish_file(d, incomplete) : QString();
    if (active_sync_ != 0 && --active_sync_ == 0) {
        view_.append_pane_line(QStringLiteral("Finished downloading all files!"));
        file_format_ = QStringLiteral("All files downloaded");
        show_file_progress();
    }
    // Copied because the reset destroys d, while the warnings below still need these values.
    const QString path = d.path;
    const qint64 total = d.total, expected = d.expected;
    dl_.reset();
    // The device has answered a request whole: nothing earlier is still to come.
    fetch_outstanding_ = false;
    if (incomplete)
        view_.warning(FSO, QStringLiteral("An error occured while downloading '") + path +
                               QStringLiteral("'. The file may be incomplete. Received ") + QString::number(total) +
                               QStringLiteral(" of ") + QString::number(expected) + QStringLiteral(" bytes."));
    if (!failure.isEmpty())
        view_.warning(FSO, failure);
    // Comes last, when dl_ is clear and the warnings have been raised, so the tick finds no
    // download in progress.
    tick();
}

// Returns the error text, or an empty one when there is nothing to report. An incomplete file also
// gives an empty text, because on_fetch_end words that warning itself.
QString RemoteFileSystemManager::finish_file(Download &d, bool incomplete)
{
    if (incomplete) {
        d.file->cancelWriting();
        return {};
    }
    if (!d.file->commit())
        return QStringLiteral("Unable to write file %1: %2").arg(*d.dest, d.file->errorString());
    // Times are set only after the commit, on the file reopened under its final name. By then the
    // contents are stored, so a failure here is only logged and the download still counts as done.
    if (d.file_datetime.isValid()) {
        QFile done(*d.dest);
        if (!done.open(QIODevice::ReadOnly) ||
            !done.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileAccessTime) ||
            !done.setFileTime(d.file_datetime, QFileDevice::FileModificationTime))
            diag_(QStringLiteral("file browser: times of %1 not set: %2").arg(*d.dest, done.errorString()));
    }
    return {};
}

void RemoteFileSystemManager::judge_download_silence()
{
    if (!dl_)
        return;
    // Before its header, the download waits only from when the device could start on its request.
    const qint64 heard = owed_.silent_since(dl_->fetch_id, dl_->heard_ms);
    // The timeout is tested first, so a silence past both limits ends the download instead of
    // asking again. With limits of, say, 10 s and 2 s, a silence of 5 s asks again and one of 11 s
    // gives up. Asking again does not move heard_ms, so retries do not put off the timeout.
    if (now() - heard > timings_.silence_timeout_ms)
        abandon_download(QStringLiteral("Timeout while downloading file. The requested file may be incomplete. Please "
                                        "check file sizes and retry if needed."));
    else if (now() - heard > timings_.retry_silence_ms)
        retry_download_last_block();
}
// Asks for the block after the last accepted one, which is block 1 while none has come. It shares
// naks with on_fetch_block, so silences and bad blocks use up the same allowance.
void RemoteFileSystemManager::retry_download_last_block()
{
    if (!dl_)
        return;
    Download &d = *dl_;
    // After the last block the protocol can number, only the end may come.
    if (d.last_block == files::MAX_BLOCK)
        return;
    if (d.naks > 3) {
        abandon_download(
            QStringLiteral("An error occured while downloading '%1': no response after 3 retries. The file will not be "
                           "downloaded.")
                .arg(d.path));
        return;
    }
    ++d.naks;
    if (!send(API2_FETCH_ACK, *files::ack_resend(d.last_block + 1)))
        abandon_download(lost_link_text(d.path));
}

// The download is dropped before the box is shown, so none is in progress while it is open. For
// the same reason text must not refer to a string held inside dl_. An empty text drops the
// download without a word.
void RemoteFileSystemManager::abandon_download(const QString &text)
{
    drop_download();
    if (!text.isEmpty())
        view_.warning(FSO, text);
}

void RemoteFileSystemManager::drop_download()
{
    if (!dl_)
        return;
    owed_.give_up(dl_->fetch_id, now());
    dl_.reset();
    // Replies to the dropped request may still arrive. The flag stays set until on_fetch_end sees
    // a later download through to its end.
    fetch_outstanding_ = true;
}
