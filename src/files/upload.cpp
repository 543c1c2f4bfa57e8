// The upload side of RemoteFileSystemManager: one local file to the device in
// blocks of put_block_size_ bytes, each sent only after the device accepted the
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
#include "link/sys_error.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");
const QString SEND_ERROR = QStringLiteral("An error occured while sending the file to the Quorl.");
constexpr int PUT_TRIES = 3; // sends of one block, the first included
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
        put_dest_ = dest;
        put_size_ = size;
        put_file_ = std::move(file);
        put_retry_count_ = 0;
        put_last_block_start_ = 0;
        put_phase_ = PutPhase::Settling;
        // The announcement goes at this listing's end: what the device held under
        // the name is known then, and every status an upload that ended unfinished
        // was still owed has come before it.
        send_error_.clear();
        put_starting_ = true;
        put_mark([this](const Listing &l) {
            if (!l.complete && put_starting_) {
                put_start_refused_ = true; // the listing could not be sent
                return;
            }
            if (!l.complete) {
                fail_put(put_unanswered_text());
                return;
            }
            put_before_ = l.file(put_path());
            put_phase_ = PutPhase::Announced;
            if (const auto problem = send_put())
                fail_put(*problem);
        });
        put_starting_ = false;
        if (std::exchange(put_start_refused_, false)) {
            stop_put();
            view_.warning(FSO, QStringLiteral("Unable to send the file to the Quorl: %1")
                                   .arg(send_error_.isEmpty() ? QStringLiteral("Not connected") : send_error_));
            return;
        }
        put_callback_ = std::move(callback);
        result = size;
    });
    return result;
}

std::optional<QString> RemoteFileSystemManager::send_put()
{
    try {
        if (!tx_one_)
            throw LinkError(QStringLiteral("Not connected"));
        tx_one_(API2_PUT, *files::put_value(put_size_, put_dest_));
        owed_.sent(OwedReplies::Kind::Upload, now());
    } catch (const LinkError &e) {
        return QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text());
    }
    return std::nullopt;
}

QString RemoteFileSystemManager::put_path() const
{
    // The device stores a name without a folder under its root.
    return put_dest_.startsWith(u'/') ? put_dest_ : u'/' + put_dest_;
}

QString RemoteFileSystemManager::put_folder() const
{
    return files::folder_of(put_path());
}

void RemoteFileSystemManager::stop_put()
{
    put_timer_->stop();
    put_file_.reset();
    put_callback_ = nullptr;
    ++put_run_;
}

void RemoteFileSystemManager::report_put(PutEvent event)
{
    if (!put_callback_)
        return;
    // The callback may start another upload or end this one: it gets its own copy.
    const PutCallback cb = put_callback_;
    cb(event);
}

void RemoteFileSystemManager::handle_put_status(int status)
{
    switch (put_phase_) {
    case PutPhase::Settling:
        diag_(QStringLiteral("file browser: upload status %1 of an earlier upload ignored").arg(status));
        return;
    case PutPhase::Verifying:
        diag_(QStringLiteral("file browser: upload status %1 for an earlier copy of a block ignored").arg(status));
        return;
    case PutPhase::Marked:
        // The copies were answered in the order they went, so the first status
        // that is not a resend request tells of the block; any later one only of
        // a later copy (a device that closed the upload at its last block
        // refuses the copy). The mark's end settles it.
        if (put_saw_ok_ || put_saw_error_ >= 0)
            diag_(QStringLiteral("file browser: upload status %1 for a later copy of a block ignored").arg(status));
        else if (status == 0)
            put_saw_ok_ = true;
        else if (status != 2)
            put_saw_error_ = status;
        return;
    case PutPhase::Announced:
    case PutPhase::Block:
        break;
    }
    switch (status) {
    case 0:
        put_retry_count_ = 0;
        put_next_block();
        return;
    case 2:
        if (put_phase_ == PutPhase::Announced) {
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
    if (!put_file_)
        return;
    const qint64 start = put_file_->pos();
    put_last_block_start_ = start;
    if (start >= put_size_) {
        // The device accepted the last block. The file is the device's once a
        // listing, answered after every status it still owes, shows it whole.
        if (const qint64 now = put_file_->size(); now != put_size_) {
            fail_put_changed(now);
            return;
        }
        put_phase_ = PutPhase::Verifying;
        put_mark([this](const Listing &l) { put_verified(l); });
        return;
    }
    const qint64 want = std::min(put_block_size_, put_size_ - start);
    const QByteArray data = put_file_->read(want);
    if (data.size() != want) {
        if (put_file_->error() != QFileDevice::NoError)
            fail_put(QStringLiteral("Unable to read load file %1: %2").arg(put_file_->fileName(), put_file_->errorString()));
        else
            fail_put_changed(put_file_->size());
        return;
    }
    const qint64 position = start + want;
    try {
        if (!tx_one_)
            throw LinkError(QStringLiteral("Not connected"));
        tx_one_(API2_PUT_DATA, files::put_data_value(static_cast<quint32>(start), data));
        owed_.sent(OwedReplies::Kind::Upload, now());
    } catch (const LinkError &e) {
        fail_put(QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text()));
        return;
    }
    put_phase_ = PutPhase::Block;
    put_timer_->start(timings_.put_block_timeout_ms);
    report_put({PutEvent::Progress, position});
}

bool RemoteFileSystemManager::resend_put_block()
{
    bool sent = false;
    files::contained(diag_, "resend_put_block", [&] {
        if (!put_file_)
            return;
        if (!put_file_->seek(put_last_block_start_)) {
            fail_put(QStringLiteral("Unable to read load file %1: %2").arg(put_file_->fileName(), put_file_->errorString()));
            return;
        }
        if (++put_retry_count_ >= PUT_TRIES) {
            fail_put(SEND_ERROR + QStringLiteral(" Number of retries exceeded."));
            return;
        }
        put_next_block();
        sent = put_file_ != nullptr;
    });
    return sent;
}

void RemoteFileSystemManager::put_timed_out()
{
    if (!put_file_ || put_phase_ != PutPhase::Block)
        return;
    // A status waiting to be handed over is no silence of the device's.
    if (replies_held()) {
        put_timer_->start(timings_.put_block_timeout_ms);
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
    put_phase_ = PutPhase::Marked;
    put_saw_ok_ = false;
    put_saw_error_ = -1;
    put_mark([this](const Listing &l) { put_marked(l); });
}

void RemoteFileSystemManager::put_mark(std::function<void(const Listing &)> then)
{
    const int run = put_run_;
    ls_then(put_folder(), [this, run, then = std::move(then)](const Listing &l) {
        if (run == put_run_ && put_file_)
            then(l);
    });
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
    if (put_saw_error_ >= 0) {
        fail_put(SEND_ERROR + QStringLiteral(" (%1)").arg(put_saw_error_));
        return;
    }
    if (put_saw_ok_) {
        put_retry_count_ = 0;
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
    if (found->size != put_size_) {
        fail_put(SEND_ERROR + QStringLiteral(" The Quorl lists %1 with %2 bytes, not the %3 bytes sent.")
                                  .arg(path)
                                  .arg(found->size)
                                  .arg(put_size_));
        return;
    }
    // A device that kept no file may still list an earlier one of the same size:
    // the same entry as before the announcement means nothing listed changed.
    if (put_before_ == found) {
        fail_put(SEND_ERROR + QStringLiteral(" The Quorl still lists the earlier %1 after the upload.").arg(path));
        return;
    }
    const PutCallback cb = std::move(put_callback_);
    const qint64 size = put_size_;
    stop_put();
    refresh_ls();
    if (cb)
        cb({PutEvent::Completed, size});
}

void RemoteFileSystemManager::fail_put(const QString &text)
{
    const PutCallback cb = std::move(put_callback_);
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
                 .arg(put_file_->fileName())
                 .arg(put_size_)
                 .arg(now));
}

void RemoteFileSystemManager::abort_put()
{
    if (!put_file_)
        return;
    const PutCallback cb = std::move(put_callback_);
    stop_put();
    if (cb)
        cb({PutEvent::Failed, -2});
}
