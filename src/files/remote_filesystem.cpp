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
#include "files/file_protocol.h"
#include "link/sys_error.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");

// A header tells of the file a listing entry tells of: the same size, and the
// DOS time the device makes of the time it lists (DOS keeps seconds halved).
bool header_fits(const RemoteFileSystemManager::EntryFacts &e, const files::FetchReply &h)
{
    const int dos_time = (e.hour << 11) | (e.minute << 5) | (e.second / 2);
    const int dos_date = ((e.year - 1980) << 9) | (e.month << 5) | e.day;
    return h.size == e.size && h.dos_time == dos_time && h.dos_date == dos_date;
}

} // namespace

// The download in progress. Its counters start afresh with every request, and
// blocks and the end count only once this download's header has come, so a
// late reply of an earlier download never lands here.
struct RemoteFileSystemManager::Download {
    QString path;
    std::optional<QString> dest;
    std::unique_ptr<QSaveFile> file; // none for a preview; uncommitted, it removes its temporary file
    QByteArray buffer;               // a preview's bytes, up to the cap
    bool buffer_truncated = false;
    bool header_seen = false;
    qint64 expected = 0;
    qint64 total = 0;
    int last_block = 0;
    int naks = 0; // resend requests since the header or the last accepted block
    // Its request went after a listing of its folder: only a header that fits the
    // file's entry there (none: no header fits) is its own.
    bool marked = false;
    std::optional<EntryFacts> listed;
    // Its request went or it last took a reply: replies it does not take (an
    // abandoned download's) are no sign that the device serves it.
    qint64 heard_ms = 0;
    qint64 start_ms = 0;
    QDateTime file_datetime;
};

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

QString RemoteFileSystemManager::lost_link_text(const QString &path) const
{
    return QStringLiteral("The connection to the Quorl was lost while downloading '%1'. The file was not downloaded.").arg(path);
}

QString RemoteFileSystemManager::active_download() const
{
    return dl_ ? dl_->path : QString();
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
    if (!held && dl_ && now() - dl_->heard_ms > timings_.silence_timeout_ms) {
        abandon_download(QStringLiteral("Timeout while downloading file. The requested file may be incomplete. Please "
                                        "check file sizes and retry if needed."));
    } else if (!held && dl_ && now() - dl_->heard_ms > timings_.retry_silence_ms) {
        retry_download_last_block();
    }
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

void RemoteFileSystemManager::start_mark()
{
    const int serial = mark_ = ++marks_made_;
    ls_queue_.prepend({files::folder_of(download_queue_.first().path), [this, serial](const Listing &l) { mark_done(serial, l); }});
    start_listing();
}

void RemoteFileSystemManager::mark_done(int serial, const Listing &listing)
{
    // Cancelled, or the link ended, meanwhile.
    if (serial != mark_ || download_queue_.isEmpty())
        return;
    mark_ = 0;
    if (listing.complete) {
        start_download(&listing);
        return;
    }
    // The next download lists again.
    const QString path = download_queue_.takeFirst().path;
    ++download_done_;
    view_.warning(FSO, QStringLiteral("An error occured while downloading '%1': the Quorl did not list its folder. The "
                                      "file will not be downloaded.")
                           .arg(path));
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
    const QString lost = dl_ ? dl_->path : QString();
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

// False when the local destination could not be prepared (the tick ends there).
bool RemoteFileSystemManager::start_download(const Listing *fresh)
{
    const Request req = download_queue_.takeFirst();
    ++download_done_;
    auto d = std::make_unique<Download>();
    d->path = req.path;
    d->dest = req.dest;
    if (fresh) {
        d->marked = true;
        for (const EntryFacts &e : fresh->entries)
            if (e.full_path == req.path && !e.is_dir)
                d->listed = e;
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
            const QString why = d->file->errorString();
            d.reset();
            view_.warning(QStringLiteral("Invalid File Name"), QStringLiteral("Unable to open file ") + *req.dest +
                                                                   QStringLiteral(" for writing: ") + why + u'\n');
            return false;
        }
    } else {
        view_.set_pane_text(QString());
    }
    timeout_ms_ = now();
    d->heard_ms = timeout_ms_;
    dl_ = std::move(d);
    if (!send_path(API2_FETCH, req.path)) {
        // Never sent, so never answered: nothing to mark.
        dl_.reset();
        view_.warning(FSO, lost_link_text(req.path));
        return true;
    }
    if (req.dest) {
        view_.append_pane_line(req.path + QStringLiteral(" => ") + *req.dest);
    } else {
        view_.append_pane_line(req.path);
        view_.append_pane_line(QString(req.path.size(), u'='));
        view_.append_pane_line(QString());
    }
    return true;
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

void RemoteFileSystemManager::handle_fetch(QByteArrayView value)
{
    if (!dl_) {
        diag_(QStringLiteral("file browser: download reply with no download in progress ignored"));
        return;
    }
    const files::FetchReply r = files::parse_fetch_reply(value);
    Download &d = *dl_;
    switch (r.kind) {
    case files::FetchReply::Header:
    case files::FetchReply::BadHeader:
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
        return;
    case files::FetchReply::BadBlock:
        if (!d.header_seen)
            break;
        abandon_download(QStringLiteral("An error occured while downloading '%1'(invalid block from Quorl). The file "
                                        "will not be downloaded.")
                             .arg(d.path));
        return;
    case files::FetchReply::Block: {
        if (!d.header_seen)
            break;
        d.heard_ms = now();
        if (r.crc_ok() && r.block_num == d.last_block + 1) {
            d.naks = 0;
            if (!send(API2_FETCH_ACK, *files::ack_accept(r.block_num))) {
                abandon_download(lost_link_text(d.path));
                return;
            }
            ++d.last_block;
            d.total += r.data.size();
            if (file_max_ < d.total)
                file_max_ *= 2;
            file_value_ = d.total;
            show_file_progress();
            if (d.file) {
                if (d.file->write(r.data.data(), r.data.size()) != r.data.size()) {
                    abandon_download(QStringLiteral("Unable to write file %1: %2").arg(*d.dest, d.file->errorString()));
                    return;
                }
            } else if (!d.buffer_truncated) {
                const qsizetype room = preview_cap_ - d.buffer.size();
                d.buffer.append(r.data.first(std::min(room, r.data.size())));
                d.buffer_truncated = r.data.size() > room;
            }
            return;
        }
        if (d.last_block == files::MAX_BLOCK) {
            abandon_download(QStringLiteral("'%1' has more blocks than the Quorl's file protocol can number (%2). The "
                                            "file will not be downloaded.")
                                 .arg(d.path)
                                 .arg(files::MAX_BLOCK));
            return;
        }
        if (d.naks > 3) {
            abandon_download(
                QStringLiteral("An error occured while downloading '%1': too many retries. The file will not be downloaded.")
                    .arg(d.path));
            return;
        }
        ++d.naks;
        if (!send(API2_FETCH_ACK, *files::ack_resend(d.last_block + 1)))
            abandon_download(lost_link_text(d.path));
        return;
    }
    case files::FetchReply::End: {
        if (!d.header_seen)
            break;
        const qint64 elapsed = now() - d.start_ms;
        const double rate = elapsed > 0 ? d.total / (elapsed / 1000.0) / 1024.0 : 1200.0;
        file_format_ = d.path + QStringLiteral(": %v of %m (") + QString::number(rate, 'f', 1) + QStringLiteral("kB/sec)");
        show_file_progress();
        if (!d.file && !d.buffer.isEmpty()) {
            view_.set_pane_text(files::preview_text(d.path, d.buffer, d.buffer_truncated, preview_cap_));
            d.buffer.clear();
        }
        const bool incomplete = d.total < d.expected;
        QString failure;
        if (d.file) {
            if (incomplete) {
                d.file->cancelWriting();
            } else if (!d.file->commit()) {
                failure = QStringLiteral("Unable to write file %1: %2").arg(*d.dest, d.file->errorString());
            } else if (d.file_datetime.isValid()) {
                QFile done(*d.dest);
                if (!done.open(QIODevice::ReadOnly) ||
                    !done.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileAccessTime) ||
                    !done.setFileTime(d.file_datetime, QFileDevice::FileModificationTime))
                    diag_(QStringLiteral("file browser: times of %1 not set: %2").arg(*d.dest, done.errorString()));
            }
        }
        if (active_sync_ != 0 && --active_sync_ == 0) {
            view_.append_pane_line(QStringLiteral("Finished downloading all files!"));
            file_format_ = QStringLiteral("All files downloaded");
            show_file_progress();
        }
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
        tick();
        return;
    }
    default:
        return;
    }
    diag_(QStringLiteral("file browser: download reply before the header of %1 ignored").arg(d.path));
}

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
    dl_.reset();
    fetch_outstanding_ = true;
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
