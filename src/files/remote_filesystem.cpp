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

void RemoteFileSystemManager::ls(const QString &path)
{
    ls_queue_.append({path, {}, 0, {}});
    _next();
}

void RemoteFileSystemManager::ls_then(const QString &path, ListingDone done, std::function<bool()> wanted)
{
    queue_callers_listing({path, std::move(done), 0, std::move(wanted)});
    _next();
}

void RemoteFileSystemManager::queue_callers_listing(LsRequest r)
{
    // After the other listings asked for this way, before those for the tree.
    qsizetype at = 0;
    while (at < ls_queue_.size() && ls_queue_[at].done)
        ++at;
    ls_queue_.insert(at, std::move(r));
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
    // which the device may send again for ever, keep nothing else alive.
    const bool held = replies_held();
    if (!held && !active_ls_.isEmpty() && now() - ls_reply_ms_ > timings_.silence_timeout_ms)
        give_up_listing();
    if (!held)
        judge_download_silence();
    if (!held && !active_rm_.isEmpty() && now() - rm_sent_ms_ > timings_.silence_timeout_ms) {
        owed_.give_up(rm_id_, now());
        active_rm_.clear();
        view_.warning(FSO, QStringLiteral("Timeout while deleting  file. The requested file delete may be incomplete. "
                                          "Please check file and retry if needed."));
    }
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
        start_mark();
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
    if (!rm_queue_.isEmpty() && active_rm_.isEmpty() && rm_mark_ == 0 && owed_.holds(OwedReplies::Kind::Delete) &&
        active_ls_.isEmpty() && !owed_.holds(OwedReplies::Kind::Listing))
        start_rm_mark();
    if (!rm_queue_.isEmpty() && active_rm_.isEmpty() && rm_mark_ == 0 && !owed_.holds(OwedReplies::Kind::Delete)) {
        active_rm_ = rm_queue_.takeFirst();
        ++rm_done_;
        if (send_path(API2_DEL, active_rm_)) {
            rm_sent_ms_ = now();
            rm_id_ = owed_.sent(OwedReplies::Kind::Delete, rm_sent_ms_);
        } else {
            active_rm_.clear();
        }
    }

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

void RemoteFileSystemManager::start_listing_if_free()
{
    if (!active_ls_.isEmpty() || owed_.holds(OwedReplies::Kind::Listing))
        return;
    // A listing whose caller has gone (a cancelled download, an upload that
    // ended) is not sent: unanswered, it would only hold the next ones back.
    while (!ls_queue_.isEmpty() && ls_queue_.first().wanted && !ls_queue_.first().wanted())
        ls_queue_.removeFirst();
    if (ls_queue_.isEmpty())
        return;
    ls_reply_ms_ = now();
    LsRequest r = ls_queue_.takeFirst();
    if (r.done && r.doubt_covered < owed_.in_doubt()) {
        // Each listing written off that may still be answered could end this one
        // early: one more listing of the folder goes first for each, so this
        // one ends only after the device answered everything sent before them.
        // That listing is part of the caller's wait: answered, the caller's
        // turn comes again; given up or lost with the link, the caller hears
        // that its listing went unanswered.
        ++r.doubt_covered;
        auto caller = std::make_shared<LsRequest>(std::move(r));
        r = {caller->path, [this, caller](const Listing &l) {
                 if (l.complete)
                     ls_queue_.prepend(std::move(*caller));
                 else
                     caller->done(Listing{});
             }, 0, {}};
    }
    active_ls_ = r.path;
    ls_done_ = std::move(r.done);
    ls_found_.clear();
    if (!send_path(API2_LS, active_ls_)) {
        end_listing(false);
        return;
    }
    ls_id_ = owed_.sent(OwedReplies::Kind::Listing, ls_reply_ms_);
}

void RemoteFileSystemManager::give_up_listing()
{
    owed_.give_up(ls_id_, now());
    if (ls_done_) {
        end_listing(false);
        return;
    }
    active_ls_.clear();
    active_sync_ = 0;
    view_.warning(FSO, QStringLiteral("Timeout while listing files. The list of files may not be correct. Please retry."));
}

void RemoteFileSystemManager::end_listing(bool complete)
{
    active_ls_.clear();
    const ListingDone done = std::exchange(ls_done_, {});
    const Listing found{complete, std::exchange(ls_found_, {})};
    if (done)
        done(found);
}

void RemoteFileSystemManager::stray_listing_end()
{
    // A listing written off was answered after all, so a listing after it took
    // its answer; or nothing may still be answered.
    if (!owed_.listing_end(std::nullopt)) {
        diag_(QStringLiteral("file browser: listing end with no listing in progress ignored"));
        return;
    }
    if (!std::exchange(ls_suspect_, false)) {
        diag_(QStringLiteral("file browser: a listing written off was answered late; no listing shown took its answer"));
        return;
    }
    view_.warning(FSO, QStringLiteral("The Quorl answered a listing late, after it was given up. The list of files "
                                      "may not be correct. Please retry."));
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

void RemoteFileSystemManager::handle_list(QByteArrayView value)
{
    const quint8 subtype = static_cast<quint8>(value[0]);
    if (subtype != 1 && subtype != 2)
        return;
    // The device answers in order: this reply is the oldest owed listing's.
    const std::optional<OwedReplies::Id> owner = owed_.oldest(OwedReplies::Kind::Listing);
    if (!owner) {
        if (subtype == 2)
            stray_listing_end();
        return;
    }
    if (active_ls_.isEmpty() || *owner != ls_id_) {
        // A listing given up: what it lists is no answer to anything now.
        if (subtype == 2) {
            owed_.listing_end(owner);
            diag_(QStringLiteral("file browser: the late answer of a listing given up ignored"));
            tick();
        }
        return;
    }
    switch (subtype) {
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
        owed_.listing_end(ls_id_);
        // A tree listing that ran while a listing written off may still be
        // answered could have taken that answer. No listing is written off or
        // answered stray while one runs, and an end leaves as many in doubt as
        // it found, so the count is as it was when this one went.
        ls_suspect_ = ls_suspect_ || (owed_.in_doubt() > 0 && !ls_done_);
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

std::optional<OwedReplies::Id> RemoteFileSystemManager::status_owner(OwedReplies::Kind kind)
{
    const std::optional<OwedReplies::Id> owner = owed_.oldest(kind);
    if (!owner)
        return std::nullopt;
    // The device is still answering what it owed before the listing in
    // progress: a sign of life for it, bounded by the requests sent before.
    if (!active_ls_.isEmpty() && *owner < ls_id_)
        ls_reply_ms_ = now();
    owed_.answered(*owner);
    return owner;
}

void RemoteFileSystemManager::queue_mark(int &mark, const QString &folder, std::function<bool()> waits,
                                         std::function<void(const Listing &)> then)
{
    const int serial = mark = ++marks_made_;
    // Cancelled, or the link ended, meanwhile: the listing is dropped unsent, or its end goes unheard.
    auto wanted = [&mark, serial, waits = std::move(waits)] { return serial == mark && waits(); };
    queue_callers_listing({folder,
                           [&mark, wanted, then = std::move(then)](const Listing &l) {
                               if (!wanted())
                                   return;
                               mark = 0;
                               then(l);
                           },
                           0, wanted});
}

void RemoteFileSystemManager::start_rm_mark()
{
    queue_mark(rm_mark_, files::folder_of(rm_queue_.first()), [this] { return !rm_queue_.isEmpty(); },
               [this](const Listing &l) { rm_mark_done(l); });
    start_listing_if_free();
}

void RemoteFileSystemManager::rm_mark_done(const Listing &listing)
{
    // Answered: the delete given up has been answered or never will be, and
    // the next tick sends the next one.
    if (listing.complete)
        return;
    const QString path = rm_queue_.takeFirst();
    ++rm_done_;
    view_.warning(FSO, QStringLiteral("An error occured while deleting '%1': the Quorl did not list its folder. The "
                                      "file was not deleted.")
                           .arg(path));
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
