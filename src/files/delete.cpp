// The delete side of RemoteFileSystemManager: one device file at a time, each
// ended by its status. A delete given up stays owed until a later final answer
// shows its status will not come: meanwhile its late status would pass for the
// next one's, so the next one goes only at the end of a listing of its folder
// sent after it.
#include "files/file_protocol.h"
#include "files/remote_filesystem.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");

} // namespace

void RemoteFileSystemManager::judge_delete_silence()
{
    if (active_rm_.isEmpty() || now() - owed_.silent_since(rm_id_, rm_sent_ms_) <= timings_.silence_timeout_ms)
        return;
    owed_.give_up(rm_id_, now());
    active_rm_.clear();
    view_.warning(FSO, QStringLiteral("Timeout while deleting  file. The requested file delete may be incomplete. "
                                      "Please check file and retry if needed."));
}

void RemoteFileSystemManager::start_delete_if_free()
{
    if (rm_queue_.isEmpty() || !active_rm_.isEmpty() || rm_mark_ != 0)
        return;
    if (owed_.holds(OwedReplies::Kind::Delete)) {
        // The listing goes only once listings may: one given up may still be answered.
        if (active_ls_.isEmpty() && !owed_.holds(OwedReplies::Kind::Listing))
            start_mark(Marked::Delete);
        return;
    }
    active_rm_ = rm_queue_.takeFirst();
    ++rm_done_;
    if (send_path(API2_DEL, active_rm_)) {
        rm_sent_ms_ = now();
        rm_id_ = owed_.sent(OwedReplies::Kind::Delete, rm_sent_ms_, timings_.silence_timeout_ms);
    } else {
        active_rm_.clear();
    }
}

void RemoteFileSystemManager::handle_del(QByteArrayView value)
{
    const int status = *files::status_of(value);
    const auto owner = status_owner(OwedReplies::Kind::Delete);
    if (owner && (active_rm_.isEmpty() || *owner != rm_id_)) {
        diag_(QStringLiteral("file browser: the late status %1 of a delete given up ignored").arg(status));
        return;
    }
    if (status == 0) {
        if (active_rm_.isEmpty()) {
            diag_(QStringLiteral("file browser: delete reply with no delete in progress ignored"));
            return;
        }
        ldim_.remove_file(active_rm_);
        active_rm_.clear();
        return;
    }
    // The warning shows either way; the tree is reset only for a delete that ran.
    const bool ran = !active_rm_.isEmpty();
    active_rm_.clear();
    view_.warning(FSO, QStringLiteral("An error occured while deleting file (0x%1). The requested file delete may be "
                                      "incomplete. Please check file and retry if needed.")
                           .arg(status, 2, 16, QChar('0')));
    if (ran)
        clear_file_view();
}
