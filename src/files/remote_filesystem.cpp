#include "files/remote_filesystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/contained.h"
#include "files/download.h"
#include "files/file_protocol.h"
#include "files/upload_state.h"
#include "link/sys_error.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");

} // namespace

RemoteFileSystemManager::RemoteFileSystemManager(FileBrowserView &view, Env env)
    : view_(view),
      tx_one_(std::move(env.tx_one)),
      clock_(std::move(env.monotonic_ms)),
      timer_(std::move(env.timer)),
      put_timer_(std::move(env.put_timer)),
      timings_(env.timings),
      diag_(std::move(env.diag)),
      replies_waiting_(std::move(env.replies_waiting)),
      preview_cap_(env.preview_cap)
{
    if (!clock_) {
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        clock_ = [since] { return since->elapsed(); };
    }
    if (!timer_)
        timer_ = std::make_unique<QtFileTimer>(false);
    if (!put_timer_)
        put_timer_ = std::make_unique<QtFileTimer>(true);
    if (!diag_)
        diag_ = [](const QString &line) {
            std::fputs(qPrintable(line + u'\n'), stdout);
            std::fflush(stdout);
        };
    timer_->on_timeout = [this] { _next(); };
    put_timer_->on_timeout = [this] { put_timed_out(); };
}

RemoteFileSystemManager::~RemoteFileSystemManager() = default;

bool RemoteFileSystemManager::send(int type, const TlvValue &value)
{
    if (!tx_one_) {
        diag_(QStringLiteral("file browser: no link to send type %1").arg(type));
        return false;
    }
    try {
        tx_one_(type, value);
        return true;
    } catch (const LinkError &e) {
        send_error_ = e.text();
    } catch (const std::exception &e) {
        send_error_ = QString::fromLocal8Bit(e.what());
    }
    diag_(QStringLiteral("file browser: sending type %1 failed: %2").arg(type).arg(send_error_));
    return false;
}

bool RemoteFileSystemManager::send_path(int type, const QString &path)
{
    const auto bytes = files::latin1_bytes(path);
    if (!bytes) {
        diag_(QStringLiteral("file browser: path has no ISO-8859-1 form: %1").arg(path));
        return false;
    }
    return send(type, *bytes);
}

// --- connection and the local folder ---

void RemoteFileSystemManager::set_connected(bool v)
{
    files::contained(diag_, "set_connected", [&] {
        view_.set_enabled(FileButton::Sync, v);
        if (v) {
            clear_file_view();
        } else {
            abort_put();
            end_link_work();
            view_.set_enabled(FileButton::Delete, false);
            view_.set_enabled(FileButton::Download, false);
            view_.set_enabled(FileButton::Preview, false);
            view_.set_enabled(FileButton::Cancel, false);
        }
    });
}

std::optional<QString> RemoteFileSystemManager::set_local_path(const std::optional<QString> &folder)
{
    const QString base = folder.value_or(local_path_);
    QString in_use = base;
    if (site_id_ && *site_id_ != 0 && view_.append_site_id())
        in_use = QDir(base).filePath(QString::number(*site_id_));
    std::optional<QString> err;
    // A relative folder would put downloads wherever the program was started from.
    if (!QDir::isAbsolutePath(in_use)) {
        err = QStringLiteral("The folder '%1' is not an absolute path").arg(in_use);
    } else if (!QFileInfo::exists(in_use) && !QDir().mkpath(in_use)) {
        const int e = errno;
        err = QStringLiteral("Unable to create directory %1: %2").arg(in_use, errno_text(e));
    }
    if (err) {
        // Without a folder in use, the problem to tell is the first one, or that
        // of a folder asked for by name (not of a site id under no base).
        if (folder_in_use_.isEmpty() && (folder || folder_problem_.isEmpty()))
            folder_problem_ = *err;
        return err;
    }
    folder_in_use_ = in_use;
    folder_problem_.clear();
    view_.show_local_folder(in_use);
    local_path_ = base;
    return std::nullopt;
}

std::optional<QString> RemoteFileSystemManager::set_local_path_site_id(qint64 site_id)
{
    site_id_ = site_id;
    auto err = set_local_path();
    if (err)
        diag_(QStringLiteral("file browser: %1").arg(*err));
    return err;
}

std::optional<QString> RemoteFileSystemManager::local_destination(const QString &device_path) const
{
    return files::local_path_under(folder_in_use_, device_path);
}

bool RemoteFileSystemManager::check_download_folder()
{
    if (QDir::isAbsolutePath(folder_in_use_))
        return true;
    const QString why = folder_problem_.isEmpty() ? QStringLiteral("No folder has been chosen") : folder_problem_;
    view_.warning(QStringLiteral("Invalid Directory Name"), QStringLiteral("No local folder to download into. ") + why +
                                                                QStringLiteral(". Please choose a folder with \"...\"."));
    return false;
}

// --- queueing ---

void RemoteFileSystemManager::display(const QString &path)
{
    download(path, std::nullopt);
}

void RemoteFileSystemManager::download(const QString &path, const std::optional<QString> &dest)
{
    const Request r{path, dest};
    if (!download_queue_.contains(r))
        download_queue_.append(r);
    files::contained(diag_, "update_progress", [&] { update_progress(); });
    _next();
}

void RemoteFileSystemManager::rm(const QString &path)
{
    if (!rm_queue_.contains(path))
        rm_queue_.append(path);
    files::contained(diag_, "update_progress", [&] { update_progress(); });
    _next();
}

bool RemoteFileSystemManager::sync()
{
    if (!check_download_folder())
        return false;
    active_sync_ = 1;
    ls(QStringLiteral("/"));
    return true;
}

void RemoteFileSystemManager::refresh_ls()
{
    files::contained(diag_, "refresh_ls", [&] {
        // Paths first: each ls runs a tick, which may change the tree.
        QStringList expanded;
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &at) {
            if (view_.is_expanded(at))
                expanded.append(ldim_.path_of(at));
            for (int r = 0; r < ldim_.rowCount(at); ++r)
                walk(ldim_.index(r, 0, at));
        };
        const QModelIndex root = ldim_.root_index();
        if (root.isValid())
            walk(root);
        for (const QString &p : expanded)
            ls(p);
    });
}

void RemoteFileSystemManager::cancel(bool quiet)
{
    files::contained(diag_, "cancel", [&] {
        download_queue_.clear();
        mark_ = 0;
        rm_queue_.clear();
        rm_mark_ = 0;
        drop_download();
        // Its status may still come, and must not end the next delete.
        if (!active_rm_.isEmpty())
            owed_.give_up(rm_id_, now());
        active_rm_.clear();
        active_sync_ = 0;
        stop_put();
        if (!quiet)
            view_.information(FSO, QStringLiteral("File operations cancelled"));
        view_.set_enabled(FileButton::Cancel, false);
    });
}

void RemoteFileSystemManager::about_to_quit()
{
    files::contained(diag_, "about_to_quit", [&] {
        download_queue_.clear();
        mark_ = 0;
        dl_.reset();
    });
}

// --- the tick ---

void RemoteFileSystemManager::_next()
{
    files::contained(diag_, "tick", [&] { tick(); });
}

void RemoteFileSystemManager::tick()
{
    // 1. Not connected: nothing of a link that has gone is sent or judged.
    if (!view_.link_up()) {
        end_link_work();
        return;
    }

    // 2.-4. Silences. While a reply waits to be handed over (a handler, or a box
    // it left open, still runs) the device has not been silent, however long
    // ago the last reply was handled.
    // Each request is judged on the replies that can be its own (a listing on
    // listing replies, a delete on its status): an abandoned download's blocks,
    // which the device may send again for ever, keep nothing else alive. Each
    // silence runs only from when the device could start on the request: the
    // answer, or the end of the allowed time, of the one sent before it.
    const bool held = replies_held();
    if (!held && !active_ls_.isEmpty() && now() - owed_.silent_since(ls_id_, ls_reply_ms_) > timings_.silence_timeout_ms)
        give_up_listing();
    if (!held)
        judge_download_silence();
    if (!held)
        judge_delete_silence();
    // A request given up whose kind has stayed silent a whole limit more will
    // not be answered: the next of its kind may go. A listing written off so
    // might still be answered after all, which the next listings allow for.
    write_off_silent();

    // 5. A listing, unless one given up may still be answered: its answer
    // would pass for this one's. After a download ended without its end reply,
    // the device may still answer that request: the next request goes only at
    // the end of a listing of its folder sent after it, when the device has
    // answered everything it owed. That listing is queued only once listings
    // may go, so that a caller who asked meanwhile is not held behind it.
    if (!download_queue_.isEmpty() && !dl_ && active_ls_.isEmpty() && mark_ == 0 && fetch_outstanding_ &&
        !owed_.holds(OwedReplies::Kind::Listing))
        start_mark(Marked::Download);
    start_listing_if_free();

    // 6. A download, never beside a listing.
    if (!download_queue_.isEmpty() && !dl_ && active_ls_.isEmpty() && mark_ == 0 && !fetch_outstanding_ &&
        !start_download()) {
        update_progress();
        return;
    }

    // 7. A delete. While one given up may still be answered, its status would
    // pass for the next one's: the next goes only once a listing's end shows
    // that the device has answered it (a listing of its folder, sent after it,
    // when no other listing ends first).
    start_delete_if_free();

    // 8. The timer runs while anything is in progress or waits.
    if (active_ls_.isEmpty() && !dl_ && active_rm_.isEmpty() && download_queue_.isEmpty() && ls_queue_.isEmpty() &&
        rm_queue_.isEmpty()) {
        active_sync_ = 0;
        timer_->stop();
    } else {
        timer_->start(timings_.tick_ms);
    }

    update_progress();
}

void RemoteFileSystemManager::write_off_silent()
{
    if (!replies_held())
        owed_.write_off(now(), timings_.silence_timeout_ms);
}

void RemoteFileSystemManager::end_link_work()
{
    download_queue_.clear();
    mark_ = 0;
    rm_queue_.clear();
    rm_mark_ = 0;
    rm_done_ = 0;
    download_done_ = 0;
    active_sync_ = 0;
    const QList<LsRequest> queued = std::exchange(ls_queue_, {});
    owed_.clear();
    ls_suspect_ = false;
    const QString lost = active_download();
    drop_download();
    const QString deleting = std::exchange(active_rm_, {});
    // Everyone is told after the state is settled: a caller may queue again.
    if (!active_ls_.isEmpty())
        end_listing(false);
    for (const LsRequest &r : queued)
        if (r.done)
            r.done({});
    update_progress();
    if (!lost.isEmpty())
        view_.warning(FSO, lost_link_text(lost));
    if (!deleting.isEmpty())
        view_.warning(FSO, QStringLiteral("The connection to the Quorl was lost while deleting '%1'. The file may not "
                                          "have been deleted.")
                               .arg(deleting));
}

void RemoteFileSystemManager::update_progress()
{
    if (dl_ || !download_queue_.isEmpty()) {
        view_.set_enabled(FileButton::Cancel, true);
        view_.show_batch_progress(QStringLiteral("Downloading files: %v of %m"), download_done_ + download_queue_.size(),
                                  download_done_);
    } else if (!active_rm_.isEmpty() || !rm_queue_.isEmpty()) {
        view_.set_enabled(FileButton::Cancel, true);
        view_.show_batch_progress(QStringLiteral("Removing files: %v of %m"), rm_done_ + rm_queue_.size(), rm_done_);
    } else {
        download_done_ = 0;
        rm_done_ = 0;
        view_.set_enabled(FileButton::Cancel, false);
    }
}

void RemoteFileSystemManager::show_file_progress()
{
    view_.show_file_progress(file_format_, file_max_, file_value_);
}

// --- replies ---

void RemoteFileSystemManager::handle(int type, QByteArrayView value)
{
    files::contained(diag_, "handle", [&] {
        // What was given up and then met a whole silence of its kind is written
        // off before this reply is matched, as the next tick would have.
        // Downloads are not in the record: their blocks, most of all replies,
        // skip this.
        if (type != API2_FETCH)
            write_off_silent();
        if (type == API2_LS) {
            ls_reply_ms_ = now();
            owed_.heard(OwedReplies::Kind::Listing, ls_reply_ms_);
            if (!active_ls_.isEmpty())
                owed_.busy(ls_id_, ls_reply_ms_);
        } else if (type == API2_PUT_DATA) {
            owed_.heard(OwedReplies::Kind::Upload, now());
        }
        if (value.isEmpty())
            return;
        switch (type) {
        case API2_LS:
            handle_list(value);
            check_announcement();
            break;
        case API2_FETCH:
            handle_fetch(value);
            break;
        case API2_DEL:
            handle_del(value);
            check_announcement();
            break;
        case API2_PUT_DATA:
            handle_put_data(value);
            break;
        default:
            diag_(QStringLiteral("file browser: reply of type %1 not handled").arg(type));
        }
    });
}

std::optional<OwedReplies::Id> RemoteFileSystemManager::status_owner(OwedReplies::Kind kind)
{
    const std::optional<OwedReplies::Id> owner = owed_.oldest(kind);
    if (!owner)
        return std::nullopt;
    // The device is still answering what it owed before the listing in
    // progress: a sign of life for it, bounded by the requests sent before.
    if (!active_ls_.isEmpty() && *owner < ls_id_)
        ls_reply_ms_ = now();
    owed_.answered(*owner, now());
    return owner;
}

// --- the tree ---

void RemoteFileSystemManager::clear_file_view()
{
    ldim_.reset_to_root();
    view_.set_pane_text(QString());
}

void RemoteFileSystemManager::update_directory_listing(const QModelIndex &index)
{
    files::contained(diag_, "update_directory_listing", [&] {
        ldim_.remove_children(index);
        ls(ldim_.path_of(index));
    });
}

void RemoteFileSystemManager::tdb_current_changed(const QModelIndex &current)
{
    files::contained(diag_, "tdb_current_changed", [&] {
        const bool on = current.isValid() && current.model() == &ldim_ && !ldim_.marked(current) && view_.link_up();
        view_.set_enabled(FileButton::Delete, on);
        view_.set_enabled(FileButton::Download, on);
        view_.set_enabled(FileButton::Preview, on);
    });
}

void RemoteFileSystemManager::entry_double_clicked(const QModelIndex &index)
{
    const QString path = ldim_.filename_from_index(index);
    if (!path.isEmpty())
        display(path);
}
