// The upload side of RemoteFileSystemManager: one local file to the device in
// blocks of PUT_BLOCK bytes, each sent only after the device accepted the
// one before (stop-and-wait), each resent on the device's request or on its
// silence, a few times at most. A status names no block: where one may be lost,
// late or shared by two copies, a listing's end (the device answers in order)
// shows that every status owed before it has come, and the upload decides then.
// A listing before the announcement tells what the device held under the name,
// and one after the last block must show this upload's file in its place.
#include <QFile>

#include "files/contained.h"
#include "files/file_protocol.h"
#include "files/remote_filesystem.h"
#include "files/upload_state.h"
#include "link/sys_error.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");
const QString SEND_ERROR = QStringLiteral("An error occured while sending the file to the Quorl.");
constexpr int PUT_TRIES = 3; // sends of one block, the first included
constexpr qint64 PUT_BLOCK = 4096; // file bytes per block
constexpr qint64 PUT_MAX_SIZE = 0xFFFFFFFFLL; // sizes and offsets travel as u32

} // namespace

std::optional<qint64> RemoteFileSystemManager::start_put(const QString &local, const QString &dest,
                                                         PutCallback callback)
{
    std::optional<qint64> result;
    files::contained(diag_, "start_put", [&] {
        stop_put();
        auto file = std::make_unique<QFile>(local);
        // Unbuffered: every block is read from the file as it is then.
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            view_.warning(FSO, QStringLiteral("Unable to open load file for reading: %1").arg(local));
            return;
        }
        const qint64 size = file->size();
        if (size > PUT_MAX_SIZE) {
            view_.warning(FSO, QStringLiteral("%1 is too large to send to the Quorl: files must be smaller than 4 GiB.")
                                   .arg(local));
            return;
        }
        if (!files::latin1_bytes(dest)) {
            view_.warning(FSO, QStringLiteral("The Quorl cannot store a file named %1: the name may only hold "
                                              "ISO-8859-1 characters.")
                                   .arg(dest));
            return;
        }
        if (!tx_one_ || !view_.link_up()) {
            view_.warning(FSO, QStringLiteral("Unable to send the file to the Quorl: Not connected"));
            return;
        }
        up_ = std::make_unique<Upload>();
        up_->run = ++put_runs_;
        up_->file = std::move(file);
        up_->dest = dest;
        up_->size = size;
        // The announcement goes at this listing's end: what the device held under
        // the name is known then, and every status an upload that ended unfinished
        // was still owed has come before it.
        send_error_.clear();
        up_->starting = true;
        put_mark([this](const Listing &l) {
            if (!l.complete && up_->starting) {
                up_->start_refused = true; // the listing could not be sent
                return;
            }
            if (!l.complete) {
                fail_put(put_unanswered_text());
                return;
            }
            up_->before = l.file(put_path());
            up_->phase = Upload::Phase::Announced;
            if (const auto problem = send_put())
                fail_put(*problem);
        });
        up_->starting = false;
        if (!up_ || std::exchange(up_->start_refused, false)) {
            stop_put();
            view_.warning(FSO, QStringLiteral("Unable to send the file to the Quorl: %1")
                                   .arg(send_error_.isEmpty() ? QStringLiteral("Not connected") : send_error_));
            return;
        }
        up_->callback = std::move(callback);
        result = size;
    });
    return result;
}

std::optional<QString> RemoteFileSystemManager::send_put()
{
    try {
        if (!tx_one_)
            throw LinkError(QStringLiteral("Not connected"));
        tx_one_(API2_PUT, *files::put_value(up_->size, up_->dest));
        // Given up (the upload cancelled), its late status stays this upload's
        // for as long as the device may take over it.
        up_->announce_id = owed_.sent(OwedReplies::Kind::Upload, now(), timings_.put_announce_timeout_ms);
        // A device may erase its flash before it answers, but not for ever.
        put_timer_->start(timings_.put_announce_timeout_ms);
    } catch (const LinkError &e) {
        return QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text());
    }
    return std::nullopt;
}

QString RemoteFileSystemManager::put_path() const
{
    // The device stores a name without a folder under its root.
    return up_->dest.startsWith(u'/') ? up_->dest : u'/' + up_->dest;
}

QString RemoteFileSystemManager::put_folder() const
{
    return files::folder_of(put_path());
}

void RemoteFileSystemManager::stop_put()
{
    put_timer_->stop();
    if (!up_)
        return;
    up_.reset();
    // What this upload sent may still be answered, and is no one's business
    // now; given up, it is written off after a silence of upload statuses.
    owed_.give_up_all(OwedReplies::Kind::Upload, now());
}

void RemoteFileSystemManager::report_put(PutEvent event)
{
    if (!up_ || !up_->callback)
        return;
    // The callback may start another upload or end this one: it gets its own copy.
    const PutCallback cb = up_->callback;
    cb(event);
}

void RemoteFileSystemManager::handle_put_data(QByteArrayView value)
{
    const int status = *files::status_of(value);
    const auto owner = status_owner(OwedReplies::Kind::Upload);
    if (!up_ && owner) {
        diag_(QStringLiteral("file browser: upload status %1 of an upload that ended ignored").arg(status));
        return;
    }
    if (!up_) {
        // No upload runs: nothing to send, and nothing else of the browser's ends.
        if (status == 0 || status == 2) {
            diag_(QStringLiteral("file browser: upload status %1 with no upload in progress ignored").arg(status));
            return;
        }
        view_.warning(FSO, QStringLiteral("An error occured while sending the file to the Quorl. (%1)").arg(status));
        return;
    }
    handle_put_status(status);
}

void RemoteFileSystemManager::handle_put_status(int status)
{
    switch (up_->phase) {
    case Upload::Phase::Settling:
        diag_(QStringLiteral("file browser: upload status %1 of an earlier upload ignored").arg(status));
        return;
    case Upload::Phase::Verifying:
        diag_(QStringLiteral("file browser: upload status %1 for an earlier copy of a block ignored").arg(status));
        return;
    case Upload::Phase::Marked:
        // The copies were answered in the order they went, so the first status
        // that is not a resend request tells of the block; any later one only of
        // a later copy (a device that closed the upload at its last block
        // refuses the copy). The mark's end settles it.
        if (up_->saw_ok || up_->saw_error >= 0)
            diag_(QStringLiteral("file browser: upload status %1 for a later copy of a block ignored").arg(status));
        else if (status == 0)
            up_->saw_ok = true;
        else if (status != 2)
            up_->saw_error = status;
        return;
    case Upload::Phase::Announced:
    case Upload::Phase::Block:
        break;
    }
    switch (status) {
    case 0:
        up_->retry_count = 0;
        put_next_block();
        return;
    case 2:
        if (up_->phase == Upload::Phase::Announced) {
            diag_(QStringLiteral("file browser: resend request before the first block ignored"));
            return;
        }
        resend_put_block();
        return;
    default:
        fail_put(SEND_ERROR + QStringLiteral(" (%1)").arg(status));
    }
}

void RemoteFileSystemManager::put_next_block()
{
    put_timer_->stop();
    if (!up_)
        return;
    const qint64 start = up_->file->pos();
    up_->last_block_start = start;
    if (start >= up_->size) {
        // The device accepted the last block. The file is the device's once a
        // listing, answered after every status it still owes, shows it whole.
        if (const qint64 now = up_->file->size(); now != up_->size) {
            fail_put_changed(now);
            return;
        }
        up_->phase = Upload::Phase::Verifying;
        put_mark([this](const Listing &l) { put_verified(l); });
        return;
    }
    const qint64 want = std::min(PUT_BLOCK, up_->size - start);
    const QByteArray data = up_->file->read(want);
    if (data.size() != want) {
        if (up_->file->error() != QFileDevice::NoError)
            fail_put(QStringLiteral("Unable to read load file %1: %2").arg(up_->file->fileName(), up_->file->errorString()));
        else
            fail_put_changed(up_->file->size());
        return;
    }
    const qint64 position = start + want;
    try {
        if (!tx_one_)
            throw LinkError(QStringLiteral("Not connected"));
        tx_one_(API2_PUT_DATA, files::put_data_value(static_cast<quint32>(start), data));
        up_->block_id = owed_.sent(OwedReplies::Kind::Upload, now(), timings_.put_block_timeout_ms);
    } catch (const LinkError &e) {
        fail_put(QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text()));
        return;
    }
    up_->phase = Upload::Phase::Block;
    put_timer_->start(timings_.put_block_timeout_ms);
    report_put({PutEvent::Progress, position});
}

bool RemoteFileSystemManager::resend_put_block()
{
    bool sent = false;
    files::contained(diag_, "resend_put_block", [&] {
        if (!up_)
            return;
        if (!up_->file->seek(up_->last_block_start)) {
            fail_put(QStringLiteral("Unable to read load file %1: %2").arg(up_->file->fileName(), up_->file->errorString()));
            return;
        }
        if (++up_->retry_count >= PUT_TRIES) {
            fail_put(SEND_ERROR + QStringLiteral(" Number of retries exceeded."));
            return;
        }
        put_next_block();
        sent = up_ != nullptr;
    });
    return sent;
}

void RemoteFileSystemManager::put_timed_out()
{
    if (!up_ || (up_->phase != Upload::Phase::Announced && up_->phase != Upload::Phase::Block))
        return;
    const bool announced = up_->phase == Upload::Phase::Announced;
    // A status waiting to be handed over is no silence of the device's.
    if (replies_held()) {
        put_timer_->start(announced ? timings_.tick_ms : timings_.put_block_timeout_ms);
        return;
    }
    // The device may still be busy with what went before: the wait runs from
    // when it could start on this request.
    const qint64 due = owed_.silent_since(announced ? up_->announce_id : up_->block_id, 0) +
                       (announced ? timings_.put_announce_timeout_ms : timings_.put_block_timeout_ms);
    if (now() < due) {
        put_timer_->start(int(due - now()));
        return;
    }
    if (announced) {
        fail_put(announcement_unanswered_text());
        return;
    }
    // The status may be lost or only late: the copy sent now may be answered
    // too, or not at all. The mark's end settles what the device said.
    resend_marked();
}

void RemoteFileSystemManager::resend_marked()
{
    if (!resend_put_block())
        return;
    put_timer_->stop();
    up_->phase = Upload::Phase::Marked;
    up_->saw_ok = false;
    up_->saw_error = -1;
    put_mark([this](const Listing &l) { put_marked(l); });
}

void RemoteFileSystemManager::put_mark(std::function<void(const Listing &)> then)
{
    const int run = up_->run;
    auto current = [this, run] { return up_ && up_->run == run; };
    ls_then(
        put_folder(),
        [current, then = std::move(then)](const Listing &l) {
            if (current())
                then(l);
        },
        current);
}

void RemoteFileSystemManager::check_announcement()
{
    if (up_ && up_->phase == Upload::Phase::Announced && !owed_.owes(up_->announce_id))
        fail_put(announcement_unanswered_text());
}

QString RemoteFileSystemManager::announcement_unanswered_text() const
{
    return SEND_ERROR + QStringLiteral(" The Quorl did not answer the request to store %1.").arg(put_path());
}

QString RemoteFileSystemManager::put_unanswered_text() const
{
    return SEND_ERROR + QStringLiteral(" The Quorl did not answer a listing of %1.").arg(put_folder());
}

void RemoteFileSystemManager::put_marked(const Listing &l)
{
    if (!l.complete) {
        fail_put(put_unanswered_text());
        return;
    }
    if (up_->saw_error >= 0) {
        fail_put(SEND_ERROR + QStringLiteral(" (%1)").arg(up_->saw_error));
        return;
    }
    if (up_->saw_ok) {
        up_->retry_count = 0;
        put_next_block();
        return;
    }
    // Only resend requests, or nothing: the block goes again, with a new mark.
    resend_marked();
}

void RemoteFileSystemManager::put_verified(const Listing &l)
{
    if (!l.complete) {
        fail_put(put_unanswered_text());
        return;
    }
    const QString path = put_path();
    const std::optional<EntryFacts> found = l.file(path);
    if (!found) {
        fail_put(SEND_ERROR + QStringLiteral(" The Quorl does not list %1 after the upload.").arg(path));
        return;
    }
    if (found->size != up_->size) {
        fail_put(SEND_ERROR + QStringLiteral(" The Quorl lists %1 with %2 bytes, not the %3 bytes sent.")
                                  .arg(path)
                                  .arg(found->size)
                                  .arg(up_->size));
        return;
    }
    // A device that kept no file may still list an earlier one of the same size:
    // the same entry as before the announcement means nothing listed changed.
    if (up_->before == found) {
        fail_put(SEND_ERROR + QStringLiteral(" The Quorl still lists the earlier %1 after the upload.").arg(path));
        return;
    }
    const PutCallback cb = std::move(up_->callback);
    const qint64 size = up_->size;
    stop_put();
    refresh_ls();
    if (cb)
        cb({PutEvent::Completed, size});
}

void RemoteFileSystemManager::fail_put(const QString &text)
{
    const PutCallback cb = up_ ? std::move(up_->callback) : PutCallback{};
    stop_put();
    view_.warning(FSO, text);
    cancel(true);
    if (cb)
        cb({PutEvent::Failed, -2});
}

void RemoteFileSystemManager::fail_put_changed(qint64 now)
{
    fail_put(QStringLiteral("%1 changed size while it was being sent to the Quorl (%2 bytes announced, %3 bytes "
                            "now). The upload was stopped.")
                 .arg(up_->file->fileName())
                 .arg(up_->size)
                 .arg(now));
}

void RemoteFileSystemManager::abort_put()
{
    if (!up_)
        return;
    const PutCallback cb = std::move(up_->callback);
    stop_put();
    if (cb)
        cb({PutEvent::Failed, -2});
}
