// The listing side of RemoteFileSystemManager: one listing at a time, for the
// tree, Download All or a caller. A listing given up stays owed, and while one
// written off may still be answered, a caller's listing goes after one more
// listing of its folder for each, so that its end shows the device has answered
// everything sent before it. A download or a delete that waits for the device
// to answer what went before it goes at the end of such a listing (a mark).
#include <QFileInfo>

#include "files/file_protocol.h"
#include "files/remote_filesystem.h"

namespace {

const QString FSO = QStringLiteral("File System Operation");

} // namespace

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
    if (r.done && r.doubt_covered < owed_.in_doubt())
        r = listing_before(std::move(r));
    active_ls_ = r.path;
    ls_done_ = std::move(r.done);
    ls_found_.clear();
    if (!send_path(API2_LS, active_ls_)) {
        end_listing(false);
        return;
    }
    ls_id_ = owed_.sent(OwedReplies::Kind::Listing, ls_reply_ms_, timings_.silence_timeout_ms);
}

RemoteFileSystemManager::LsRequest RemoteFileSystemManager::listing_before(LsRequest r)
{
    // Each listing written off that may still be answered could end the
    // caller's early: one more listing of the folder goes first for each, so
    // the caller's ends only after the device answered everything sent before
    // them. That listing is part of the caller's wait: answered, the caller's
    // turn comes again; given up or lost with the link, the caller hears that
    // its listing went unanswered.
    ++r.doubt_covered;
    auto caller = std::make_shared<LsRequest>(std::move(r));
    return {caller->path, [this, caller](const Listing &l) {
                if (l.complete)
                    ls_queue_.prepend(std::move(*caller));
                else
                    caller->done(Listing{});
            }, 0, {}};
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
    if (!owed_.listing_end(std::nullopt, now())) {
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
            owed_.listing_end(owner, now());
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
        owed_.listing_end(ls_id_, now());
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

void RemoteFileSystemManager::start_mark(Marked what)
{
    const bool dl = what == Marked::Download;
    int &mark = dl ? mark_ : rm_mark_;
    const QString folder = files::folder_of(dl ? download_queue_.first().path : rm_queue_.first());
    const int serial = mark = ++marks_made_;
    // Cancelled, or the link ended, meanwhile: the listing is dropped unsent, or its end goes unheard.
    auto wanted = [this, &mark, serial, dl] { return serial == mark && !(dl ? download_queue_.isEmpty() : rm_queue_.isEmpty()); };
    queue_callers_listing({folder,
                           [this, &mark, wanted, what](const Listing &l) {
                               if (!wanted())
                                   return;
                               mark = 0;
                               mark_done(what, l);
                           },
                           0, wanted});
    start_listing_if_free();
}

void RemoteFileSystemManager::mark_done(Marked what, const Listing &listing)
{
    const bool dl = what == Marked::Download;
    // Answered: the device has answered what went before, or never will; a
    // download goes with what the listing told of its file, a delete on the next tick.
    if (listing.complete) {
        if (dl)
            start_download(&listing);
        return;
    }
    // Unanswered: the first waiting ends unsent; the next one lists again.
    const QString path = dl ? download_queue_.takeFirst().path : rm_queue_.takeFirst();
    ++(dl ? download_done_ : rm_done_);
    view_.warning(FSO, dl ? QStringLiteral("An error occured while downloading '%1': the Quorl did not list its folder. "
                                           "The file will not be downloaded.")
                                .arg(path)
                          : QStringLiteral("An error occured while deleting '%1': the Quorl did not list its folder. "
                                           "The file was not deleted.")
                                .arg(path));
}
