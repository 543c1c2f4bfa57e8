// RemoteFileSystemManager: the file browser below its page. It queues
// listings, downloads and deletes, runs at most one of each kind at a time from
// a 500 ms tick, judges each request's silence on a monotonic clock by the
// replies that can be its own, from when the device could start on it (it
// works on one request at a time, whatever its kind), keeps what the device
// still owes in the order asked (owed_replies.h) so that no late answer passes
// for another, handles the device's file replies (listing entries into the
// tree, downloads block by block into a temporary file beside the destination,
// deletes), and keeps the local download folder. It is given its sender, clock
// and timers, so every step runs in tests without waiting. Nothing it does
// throws out to its caller.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "files/file_browser_view.h"
#include "files/file_timer.h"
#include "files/lazy_directory_model.h"
#include "files/owed_replies.h"
#include "files/preview.h"
#include "files/upload.h"
#include "link/timings.h"
#include "link/tlv.h"

class QFile;
class QSaveFile;
namespace files {
struct FetchReply;
}

class RemoteFileSystemManager {
public:
    // Sends one TLV in a frame of its own; throws (LinkError) when it cannot.
    using TxOne = std::function<void(int type, const TlvValue &value)>;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;
    using Diag = std::function<void(const QString &line)>;

    struct Env {
        TxOne tx_one;
        Clock monotonic_ms;                   // none: a QElapsedTimer started now
        std::unique_ptr<FileTimer> timer;     // the scheduler tick; none: a repeating QTimer
        std::unique_ptr<FileTimer> put_timer; // the upload block timer; none: a single-shot QTimer
        FileTimings timings;
        Diag diag;                            // none: standard output
        // Received replies wait to be handed over (a handler, a box it left open,
        // still runs); none: never.
        std::function<bool()> replies_waiting;
        qsizetype preview_cap = files::PREVIEW_CAP;
    };

    // What a listing entry of the listing in progress told, for Download All.
    struct EntryFacts {
        QString full_path;
        bool is_dir = false;
        quint32 size = 0;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        bool operator==(const EntryFacts &) const = default;
    };

    // What a listing asked for with ls_then found.
    struct Listing {
        bool complete = false; // its end reply came; otherwise it was given up
        QList<EntryFacts> entries;
        // The entry of the file at path (a device path in the listed folder), if listed.
        std::optional<EntryFacts> file(const QString &path) const
        {
            for (const EntryFacts &e : entries)
                if (!e.is_dir && e.full_path == path)
                    return e;
            return std::nullopt;
        }
    };
    using ListingDone = std::function<void(const Listing &)>;

    RemoteFileSystemManager(FileBrowserView &view, Env env);
    ~RemoteFileSystemManager();
    RemoteFileSystemManager(const RemoteFileSystemManager &) = delete;
    RemoteFileSystemManager &operator=(const RemoteFileSystemManager &) = delete;

    LazyDirectoryItemModel *model() { return &ldim_; }

    // --- called by the shell ---
    // False: the link has ended, so every listing, download and delete of it ends
    // now (a new link must neither send nor judge them), and the upload fails.
    void set_connected(bool v);
    // One reply of type API2_LS, API2_FETCH, API2_DEL or API2_PUT_DATA.
    void handle(int type, QByteArrayView value);
    // The device's source address; the folder in use follows it. The error text
    // when its folder cannot be made (the folder in use then stays).
    std::optional<QString> set_local_path_site_id(qint64 site_id);

    // --- the local download folder ---
    // folder none: keep the base folder. The folder in use is the base, or its
    // site-id sub-folder while "Append Site ID" is ticked and a site id other
    // than 0 is known; it is made when nothing stands under its name. Returns the
    // error text when it cannot be made (nothing changes then).
    std::optional<QString> set_local_path(const std::optional<QString> &folder = std::nullopt);
    QString local_path() const { return local_path_; }
    QString local_folder() const { return folder_in_use_; }
    // Where a device file goes under the folder in use; none for a path whose
    // names could leave it, or while no absolute folder is in use.
    std::optional<QString> local_destination(const QString &device_path) const;
    // False, after a warning naming the problem, while no absolute folder is in
    // use to download into.
    bool check_download_folder();

    // --- queueing ---
    void ls(const QString &path);
    // Lists path for the caller, not for the tree or Download All: done hears of
    // the entries once the listing's end has come. The device answers requests in
    // the order it gets them, so by then it has answered everything sent before
    // this listing was asked for (listings in doubt included: one more listing
    // goes first for each). done hears complete false when the listing is given up: 5 s
    // without a listing reply (other replies do not count), or the link's end.
    // A listing sent first on its behalf (after listings written off) is part of
    // its wait: given up, done hears complete false as well.
    // Goes out before the plain listings still queued. wanted, when given, is
    // asked as its turn comes: false drops it unsent, and done hears nothing.
    void ls_then(const QString &path, ListingDone done, std::function<bool()> wanted = {});
    void display(const QString &path);
    void download(const QString &path, const std::optional<QString> &dest);
    void rm(const QString &path);
    // False (nothing sent) when there is no folder to download into.
    bool sync();
    void refresh_ls();
    void cancel(bool quiet = false);
    // The program ends: the download in progress stops without a word and its
    // temporary file goes.
    void about_to_quit();
    // The scheduler tick.
    void _next();

    // --- the tree ---
    void clear_file_view();
    void update_directory_listing(const QModelIndex &index);
    void tdb_current_changed(const QModelIndex &current);
    void entry_double_clicked(const QModelIndex &index);
    // One listing entry (the reply without its subtype byte) into the tree.
    std::optional<EntryFacts> handle_file_entry(QByteArrayView entry);

    // --- state, for the page ---
    QString active_ls() const { return active_ls_; }
    QString active_download() const;
    QString active_rm() const { return active_rm_; }
    int active_sync() const { return active_sync_; }
    bool timer_active() const { return timer_->active(); }

    // --- upload (upload.cpp) ---
    // Lists dest's folder, then announces local to the device as dest and waits
    // for its first status; the blocks follow one by one as the device accepts
    // them, and the upload is completed once a listing of dest's folder, asked
    // for after the last block was accepted, shows dest at the announced size
    // and not as the first listing showed it. Returns the file size, or none
    // (after a warning; no callback follows) when the file cannot be read, is
    // 4 GiB or more, dest has no ISO-8859-1 form, or no link is up. An upload
    // already running is dropped without a word to its callback; the statuses
    // it is still owed come before the first listing's end.
    std::optional<qint64> start_put(const QString &local, const QString &dest, PutCallback callback = {});
    // Ends the upload, if any, without a message and without a callback.
    void stop_put();
    bool put_active() const { return up_ != nullptr; }

private:
    struct Download;
    struct Upload;
    struct LsRequest {
        QString path;
        ListingDone done; // none: a listing for the tree
        int doubt_covered = 0; // listings of the folder sent before it for those written off
        std::function<bool()> wanted; // none: always
    };
    struct Request {
        QString path;
        std::optional<QString> dest;
        bool operator==(const Request &) const = default;
    };

    qint64 now() const { return clock_(); }
    // Sends; false (with a diagnostic) when the link could not.
    bool send(int type, const TlvValue &value);
    bool send_path(int type, const QString &path);

    void tick();
    // Queues a listing asked for by a caller: after those of the callers already
    // waiting, before those for the tree.
    void queue_callers_listing(LsRequest r);
    // Sends the first queued listing, unless one runs or one given up may still
    // be answered.
    void start_listing_if_free();
    // Writes off what was given up and met a whole silence of its kind since
    // (not while a reply waits to be handed over).
    void write_off_silent();
    // The listing in progress had no reply for the silence limit: it stays owed.
    void give_up_listing();
    // Ends the listing in progress; one asked for by ls_then hears how.
    void end_listing(bool complete);
    // A listing end that no listing owed can take.
    void stray_listing_end();
    // The owed request of this kind a status answers (now answered), if any.
    std::optional<OwedReplies::Id> status_owner(OwedReplies::Kind kind);
    // The link has ended: its queued and running listings, downloads and deletes go.
    void end_link_work();
    // fresh: the listing of the file's folder its request waited for.
    bool start_download(const Listing *fresh = nullptr);
    // A listing sent first, for a caller's listing r, while listings written
    // off may still be answered (one for each); r goes again once it is answered.
    LsRequest listing_before(LsRequest r);
    // What waits in its queue for a listing of its folder: the first download
    // after one ended without its end reply, or the first delete while one given
    // up is owed.
    enum class Marked { Download, Delete };
    // Queues a caller's listing of the folder of the first waiting item, whose
    // end shows that the device has answered what went before it; the item's
    // request goes then. Its number is in mark_ or rm_mark_ until then (0 after).
    void start_mark(Marked what);
    void mark_done(Marked what, const Listing &listing);
    void update_progress();
    void show_file_progress();
    // --- the listing (listing.cpp) ---
    void handle_list(QByteArrayView value);
    // --- the download (download.cpp) ---
    void handle_fetch(QByteArrayView value);
    void on_fetch_header(const files::FetchReply &r);
    void on_fetch_block(const files::FetchReply &r);
    void on_fetch_end();
    // Commits the finished file with the device's time, or drops an incomplete
    // one; the warning text when the file could not be written.
    QString finish_file(Download &d, bool incomplete);
    // The scheduler tick's look at the download: given up after the silence
    // limit, its next block asked for again after a shorter silence.
    void judge_download_silence();
    void retry_download_last_block();
    // Ends the download in progress: its temporary file goes, any earlier copy
    // stays; then text, when given, is shown.
    void abandon_download(const QString &text);
    // Ends the download in progress without its end reply: its request may still
    // be answered, so the next one goes only after a listing marks where its
    // replies end.
    void drop_download();
    // --- the delete (delete.cpp) ---
    // The scheduler tick's look at the delete in progress: given up after the silence limit.
    void judge_delete_silence();
    // Sends the first queued delete, unless one runs or one given up is owed
    // (then its folder's listing is queued first).
    void start_delete_if_free();
    void handle_del(QByteArrayView value);
    // A reply is waiting to be handed over: silence cannot be judged now.
    bool replies_held() const { return replies_waiting_ && replies_waiting_(); }
    QString lost_link_text(const QString &path) const;

    // --- the upload (upload.cpp) ---
    void handle_put_data(QByteArrayView value);
    void handle_put_status(int status);
    void put_next_block();
    // The block in hand goes again, counting a try; false once the tries are spent (the upload failed).
    bool resend_put_block();
    void put_timed_out();
    // The block goes again and its statuses are gathered until a new mark's end.
    void resend_marked();
    // Queues a listing of the destination's folder; then runs with it unless the upload has ended.
    void put_mark(std::function<void(const Listing &)> then);
    void put_marked(const Listing &l);
    void put_verified(const Listing &l);
    // Sends the announcement and starts its time limit; the link's complaint when it cannot.
    std::optional<QString> send_put();
    // A later request's final answer came while the announcement's status has
    // not: by the device's order it will not come, and the upload fails.
    void check_announcement();
    QString put_path() const;   // the destination as a device path
    QString put_folder() const; // ... and its folder
    QString put_unanswered_text() const;
    QString announcement_unanswered_text() const;
    // The upload ends as failed: warning text, then callback, then the quiet cancel.
    void fail_put(const QString &text);
    void fail_put_changed(qint64 now);
    void report_put(PutEvent event);
    // The link goes: the upload ends before it, failed, without a warning.
    void abort_put();

    FileBrowserView &view_;
    TxOne tx_one_;
    Clock clock_;
    std::unique_ptr<FileTimer> timer_;
    std::unique_ptr<FileTimer> put_timer_;
    FileTimings timings_;
    Diag diag_;
    QString send_error_; // why the last send failed
    std::function<bool()> replies_waiting_;
    qsizetype preview_cap_;
    LazyDirectoryItemModel ldim_;

    QList<LsRequest> ls_queue_;
    OwedReplies owed_;
    QString active_ls_;
    OwedReplies::Id ls_id_ = 0;   // the listing in progress, or the last one
    ListingDone ls_done_;         // the listing in progress was asked for by ls_then
    QList<EntryFacts> ls_found_;  // ... and has found these so far
    qint64 ls_reply_ms_ = 0;      // its start, its last listing reply, or a status owed before it
    bool ls_suspect_ = false;     // a tree listing ended while a listing was in doubt: a late answer shows it was another's
    QString active_rm_;
    OwedReplies::Id rm_id_ = 0;   // the delete in progress, or the last one
    qint64 rm_sent_ms_ = 0;
    QList<Request> download_queue_;
    std::unique_ptr<Download> dl_; // the download in progress (download.h)
    bool fetch_outstanding_ = false; // a download ended without its end reply since the last complete one
    int mark_ = 0;                   // the listing the first queued download waits for; 0: none
    int rm_mark_ = 0;                // ... the first queued delete
    int marks_made_ = 0;
    int active_sync_ = 0;
    int download_done_ = 0;
    QStringList rm_queue_;
    int rm_done_ = 0;
    std::unique_ptr<Upload> up_; // the upload in progress (upload_state.h)
    int put_runs_ = 0;           // uploads started so far

    QString file_format_;
    qint64 file_max_ = 0, file_value_ = 0;

    QString local_path_;
    QString folder_in_use_;
    QString folder_problem_; // why no folder is in use
    std::optional<qint64> site_id_;
};
