// The upload side of RemoteFileSystemManager: one local file to the device in
// blocks of put_block_size_ bytes, each sent only after the device accepted the
// one before (stop-and-wait), each resent on the device's request or on its
// silence, a few times at most.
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
        try {
            if (!tx_one_)
                throw LinkError(QStringLiteral("Not connected"));
            tx_one_(API2_PUT, *files::put_value(size, dest));
        } catch (const LinkError &e) {
            view_.warning(FSO, QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text()));
            return;
        }
        put_file_ = std::move(file);
        put_callback_ = std::move(callback);
        put_retry_count_ = 0;
        put_last_block_start_ = 0;
        put_size_ = size;
        put_block_sent_ = false;
        put_copies_ = 0;
        put_stale_ = 0;
        result = size;
    });
    return result;
}

void RemoteFileSystemManager::stop_put()
{
    put_timer_->stop();
    put_file_.reset();
    put_callback_ = nullptr;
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
    if (status == 0 || status == 2) {
        if (put_stale_ > 0) {
            --put_stale_;
            diag_(QStringLiteral("file browser: upload status %1 for an earlier copy of a block ignored").arg(status));
            return;
        }
        if (put_block_sent_) {
            if (put_copies_ == 0) {
                diag_(QStringLiteral("file browser: upload status %1 with no block waiting ignored").arg(status));
                return;
            }
            --put_copies_;
        }
    }
    switch (status) {
    case 0:
        // The block is accepted; its other copies' statuses are still to come.
        put_stale_ += put_copies_;
        put_copies_ = 0;
        put_retry_count_ = 0;
        put_next_block();
        return;
    case 2:
        if (!put_block_sent_) {
            diag_(QStringLiteral("file browser: resend request before the first block ignored"));
            return;
        }
        retry_put();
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
        // The device accepted the last block: the upload is done, unless the
        // file is no longer what was announced.
        if (const qint64 now = put_file_->size(); now != put_size_) {
            fail_put_changed(now);
            return;
        }
        const PutCallback cb = std::move(put_callback_);
        stop_put();
        refresh_ls();
        if (cb)
            cb({PutEvent::Completed, start});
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
    } catch (const LinkError &e) {
        fail_put(QStringLiteral("Unable to send the file to the Quorl: %1").arg(e.text()));
        return;
    }
    put_block_sent_ = true;
    ++put_copies_;
    put_timer_->start(timings_.put_block_timeout_ms);
    report_put({PutEvent::Progress, position});
}

void RemoteFileSystemManager::retry_put()
{
    files::contained(diag_, "retry_put", [&] {
        if (!put_file_)
            return;
        if (!put_file_->seek(put_last_block_start_)) {
            fail_put(QStringLiteral("Unable to read load file %1: %2").arg(put_file_->fileName(), put_file_->errorString()));
            return;
        }
        if (++put_retry_count_ < PUT_TRIES) {
            put_next_block();
            return;
        }
        fail_put(SEND_ERROR + QStringLiteral(" Number of retries exceeded."));
    });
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
