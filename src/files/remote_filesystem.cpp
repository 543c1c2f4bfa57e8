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
        diag_(QStringLiteral("file browser: sending type %1 failed: %2").arg(type).arg(e.text()));
    } catch (const std::exception &e) {
        diag_(QStringLiteral("file browser: sending type %1 failed: %2").arg(type).arg(QString::fromLocal8Bit(e.what())));
    }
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

void RemoteFileSystemManager::ls(const QString &path)
{
    ls_queue_.append({path, {}});
    _next();
}

void RemoteFileSystemManager::ls_then(const QString &path, ListingDone done)
{
    // After the other listings asked for this way, before those for the tree.
    qsizetype at = 0;
    while (at < ls_queue_.size() && ls_queue_[at].done)
        ++at;
    ls_queue_.insert(at, {path, std::move(done)});
    _next();
}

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
        drop_download();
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
    const bool held = replies_held();
    if (!held && !active_ls_.isEmpty() && ls_done_) {
        // A listing asked for by ls_then is judged on its own replies: an
        // abandoned download's replies coming meanwhile are no answer to it.
        if (now() - ls_reply_ms_ > timings_.silence_timeout_ms)
            end_listing(false);
    } else if (!held && !active_ls_.isEmpty() && now() - timeout_ms_ > timings_.silence_timeout_ms) {
        active_ls_.clear();
        active_sync_ = 0;
        view_.warning(FSO, QStringLiteral("Timeout while listing files. The list of files may not be correct. Please retry."));
    }
    if (!held)
        judge_download_silence();
    if (!held && !active_rm_.isEmpty() && now() - timeout_ms_ > timings_.silence_timeout_ms) {
        active_rm_.clear();
        view_.warning(FSO, QStringLiteral("Timeout while deleting  file. The requested file delete may be incomplete. "
                                          "Please check file and retry if needed."));
    }

    // 5. A listing.
    if (!ls_queue_.isEmpty() && active_ls_.isEmpty())
        start_listing();

    // 6. A download, never beside a listing. After one ended without its end
    // reply, the device may still answer that request: the next request goes
    // only at the end of a listing sent after it, when the device has answered
    // everything it owed.
    if (!download_queue_.isEmpty() && !dl_ && active_ls_.isEmpty() && mark_ == 0) {
        if (fetch_outstanding_) {
            start_mark();
        } else if (!start_download()) {
            update_progress();
            return;
        }
    }

    // 7. A delete.
    if (!rm_queue_.isEmpty() && active_rm_.isEmpty()) {
        active_rm_ = rm_queue_.takeFirst();
        ++rm_done_;
        if (!send_path(API2_DEL, active_rm_))
            active_rm_.clear();
        timeout_ms_ = now();
    }

    // 8. The timer runs while anything is in progress or waits.
    if (active_ls_.isEmpty() && !dl_ && active_rm_.isEmpty() && download_queue_.isEmpty()) {
        active_sync_ = 0;
        timer_->stop();
    } else {
        timer_->start(timings_.tick_ms);
    }

    update_progress();
}

void RemoteFileSystemManager::start_listing()
{
    timeout_ms_ = now();
    ls_reply_ms_ = timeout_ms_;
    LsRequest r = ls_queue_.takeFirst();
    active_ls_ = r.path;
    ls_done_ = std::move(r.done);
    ls_found_.clear();
    if (!send_path(API2_LS, active_ls_))
        end_listing(false);
}

void RemoteFileSystemManager::end_listing(bool complete)
{
    active_ls_.clear();
    const ListingDone done = std::exchange(ls_done_, {});
    const Listing found{complete, std::exchange(ls_found_, {})};
    if (done)
        done(found);
}

void RemoteFileSystemManager::end_link_work()
{
    download_queue_.clear();
    mark_ = 0;
    rm_queue_.clear();
    rm_done_ = 0;
    download_done_ = 0;
    active_sync_ = 0;
    const QList<LsRequest> queued = std::exchange(ls_queue_, {});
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
        timeout_ms_ = now();
        if (type == API2_LS)
            ls_reply_ms_ = timeout_ms_;
        if (value.isEmpty())
            return;
        switch (type) {
        case API2_LS:
            handle_list(value);
            break;
        case API2_FETCH:
            handle_fetch(value);
            break;
        case API2_DEL:
            handle_del(value);
            break;
        case API2_PUT_DATA:
            handle_put_data(value);
            break;
        default:
            diag_(QStringLiteral("file browser: reply of type %1 not handled").arg(type));
        }
    });
}

void RemoteFileSystemManager::handle_list(QByteArrayView value)
{
    switch (static_cast<quint8>(value[0])) {
    case 1: {
        const auto e = handle_file_entry(value.sliced(1));
        if (e && ls_done_) {
            ls_found_.append(*e);
            return;
        }
        if (!e || active_sync_ == 0)
            return;
        if (e->is_dir) {
            ++active_sync_;
            ls(e->full_path);
            return;
        }
        const auto local = local_destination(e->full_path);
        if (!local) {
            diag_(QStringLiteral("file browser: no local path for %1").arg(e->full_path));
            return;
        }
        const QFileInfo there(*local);
        if (!there.exists() || there.size() != e->size) {
            download(e->full_path, *local);
            ++active_sync_;
        } else {
            view_.append_pane_line(QStringLiteral("   ... skipping ") + e->full_path +
                                   QStringLiteral(" (already exists with same size)"));
        }
        return;
    }
    case 2:
        if (active_ls_.isEmpty()) {
            diag_(QStringLiteral("file browser: listing end with no listing in progress ignored"));
            return;
        }
        if (!ls_done_ && active_sync_ != 0 && --active_sync_ == 0)
            view_.append_pane_line(QStringLiteral("sync complete!"));
        end_listing(true);
        tick();
        return;
    default:
        return;
    }
}

std::optional<RemoteFileSystemManager::EntryFacts> RemoteFileSystemManager::handle_file_entry(QByteArrayView entry)
{
    const auto e = files::parse_list_entry(entry);
    if (!e)
        return std::nullopt;
    if (e->name == QLatin1String(".") || e->name == QLatin1String(".."))
        return std::nullopt;
    if (active_ls_.isEmpty())
        return std::nullopt;
    if (const QString why = files::name_problem(e->name); !why.isEmpty()) {
        diag_(QStringLiteral("file browser: listing entry of %1 refused: %2").arg(active_ls_, why));
        return std::nullopt;
    }
    EntryFacts f;
    f.full_path = QString(active_ls_ + u'/' + e->name).replace(QStringLiteral("//"), QStringLiteral("/"));
    f.is_dir = e->is_dir();
    f.size = e->size;
    f.year = e->year;
    f.month = e->month;
    f.day = e->day;
    f.hour = e->hour;
    f.minute = e->minute;
    f.second = e->second;
    if (!ls_done_)
        ldim_.add_entry(f.full_path, f.is_dir, e->date_text(), QString::number(e->size));
    return f;
}

void RemoteFileSystemManager::handle_del(QByteArrayView value)
{
    const int status = *files::status_of(value);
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

void RemoteFileSystemManager::handle_put_data(QByteArrayView value)
{
    const int status = *files::status_of(value);
    if (!put_file_) {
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
