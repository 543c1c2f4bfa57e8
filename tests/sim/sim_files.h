// The simulated device's file system: a folder of this machine served as the
// device's "/", listed, downloaded, deleted and uploaded as the device does it, and
// fault switches that make it misbehave in one way each. Safe to use from several
// threads: the device asks it for replies on its front end's thread while a test
// turns switches.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCommandLineOption>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QCommandLineParser;

// The n-th block of every download or upload, and how many of its sends a fault hits.
struct SimBlockFault {
    static constexpr int LAST = -1;  // block: the transfer's last block
    static constexpr int EVERY = -1; // times: every send
    int block = 0;                   // 1 for the first block; 0: off
    int times = 1;
};

struct SimFileFaults {
    bool silent = false;             // no reply to any listing, download or delete request
    int lists_answered = -1;         // listings after the first this many get no reply (-1: all answered)
    int dels_answered = -1;          // deletes after the first this many get no reply (-1: all answered)
    QList<int> lists_lost;           // these listing requests (1: the first) get no reply
    QList<int> lists_delayed;        // these listing requests (1: the first) are answered only ...
    int list_delay_ms = 0;           // ... this long after they came, and what came after them only then
    SimBlockFault bad_crc;           // a download block goes out with a wrong CRC
    SimBlockFault drop;              // a download block is not sent
    int quiet_after_block = -1;      // a download sends nothing after block n (0: after its header)
    bool late_block = false;         // a FETCH while a download is unfinished is first answered with
                                     // that download's next block
    bool fetch_busy = false;         // a FETCH while a download is unfinished (header sent, end not yet)
                                     // gets no reply and changes nothing: acknowledgements and resend
                                     // requests go on serving the running download, which ends as
                                     // usual (off: the new FETCH replaces it). Over late_block. A
                                     // download gone quiet (quiet_after_block) stays unfinished.
    int fetch_repeat_ms = 0;         // a download's oldest sent and unacknowledged block is sent again,
                                     // whole and right, this long after the last block went out or the
                                     // last acknowledgement came, and then every this long, until it is
                                     // acknowledged or the download is replaced or ended (the device's
                                     // own resend timer; 0: off). Needs a front end that pushes
                                     // (SimDevice::push_due): the pty and the SSH channel do, while a
                                     // program is attached
    int header_size = 8;             // bytes after the download header's subtype
    qint64 size_skew = 0;            // the header announces this many bytes more than the file holds
    QList<QByteArray> odd_names;     // extra entries of every listing, fetched as ODD_CONTENT
    bool odd_names_only = false;     // ... in place of the folder's own entries
    QList<QByteArray> missing_names; // extra entries of every listing that are not there when fetched
    SimBlockFault put_quiet;         // an upload block is kept but gets no status
    bool put_once = false;           // a copy of the upload block applied last (same offset and length)
                                     // is dropped without a status and without put_slow_ms' wait: one
                                     // status for two copies
    bool put_discard = false;        // an upload's blocks are all accepted, but the file is never stored:
                                     // an earlier file of that name stays as it was
    int put_close_status = -1;       // the upload ends as the last block is stored: a later block, a copy of
                                     // the last one too, gets this status (-1: off; the upload stays open and
                                     // a copy of the last block gets status 0)
    SimBlockFault put_again;         // an upload block is dropped with status 2
    SimBlockFault put_error;         // an upload block ends the upload with put_error_status
    int put_error_status = 5;
    int put_slow_ms = 0;             // every upload block, each copy too, is answered this long after it is
                                     // read; the device reads on only then, so every reply it owes earlier
                                     // requests (a cancelled upload's late status) goes out before those
                                     // of later ones (a new PUT's first status)
    int unsolicited_put_status = -1; // sent unasked, once, ahead of the replies to a listing, download
                                     // or delete while no upload runs
    bool no_rate_reply = false;      // a rate switch request is neither answered nor made
    int fetch_delay_ms = 0;          // a download request is answered only this long after it came, and
                                     // nothing received meanwhile before it (a busy device) ...
    int fetch_delay_times = 1;       // ... for this many download requests (SimBlockFault::EVERY: all)
    int put_announce_delay_ms = 0;   // an upload announcement (PUT) is answered only this long after it came, and
                                     // what came after it only then, in order (a device that erases its flash
                                     // first)
    bool put_announce_lost = false;  // an upload announcement gets no reply and opens no upload: it never reached
                                     // the device, or the device hung over it (an unfinished upload stays as it was)
};

class SimFiles {
public:
    static constexpr int LS = 7028, FETCH = 7029, DEL = 7030, PUT = 7031, FETCH_ACK = 7032, PUT_DATA = 7033;
    // Most data bytes one block reply can carry in a frame.
    static constexpr int MAX_BLOCK = 32756;
    // Status bytes of delete and upload replies.
    static constexpr int OK = 0, AGAIN = 2, NO_FILE = 4, BAD_NAME = 6, DENIED = 7, DISK_ERROR = 1,
                         OUT_OF_ORDER = 16, TOO_LONG = 17, NO_UPLOAD = 18, MALFORMED = 19;
    // What a file listed through SimFileFaults::odd_names holds.
    static constexpr QByteArrayView ODD_CONTENT = "planted by an odd listing name\n";

    SimFiles();
    ~SimFiles();
    SimFiles(const SimFiles &) = delete;
    SimFiles &operator=(const SimFiles &) = delete;

    static bool handles(int type);

    // Folder served as "/"; none: an empty file system.
    void set_root(const QString &folder);
    // Data bytes per download block, 1 to MAX_BLOCK.
    void set_block_size(int bytes);
    // Blocks sent ahead of the last acknowledged one: 1 waits for each
    // acknowledgement, more streams.
    void set_window(int blocks);
    // A file of this many generated bytes (virtual_bytes) at this device path, held
    // nowhere.
    void add_virtual_file(const QByteArray &path, qint64 size);
    void set_faults(const SimFileFaults &faults);
    SimFileFaults faults() const;

    // The replies (type, value) to one request of a handled type, in order.
    QList<QPair<int, QByteArray>> request(int type, const QByteArray &value);
    // Milliseconds the device waits before it answers this request (0: none):
    // a slow upload block, or a delayed upload announcement, FETCH or listing;
    // called once per request, before request().
    int reply_delay_ms(int type, const QByteArray &value);

    // Replies the device sends on its own (SimFileFaults::fetch_repeat_ms): those due
    // now, and the milliseconds until the next one is (-1: none).
    QList<QPair<int, QByteArray>> due_replies();
    int due_in_ms() const;
    // The milliseconds clock of those replies; default: a monotonic one.
    void set_clock(std::function<qint64()> now_ms);

    // Bytes [offset, offset + n) of every virtual file.
    static QByteArray virtual_bytes(qint64 offset, qint64 n);
    // CRC-32 as zlib and gzip compute it, written apart from the program's.
    static quint32 crc32(QByteArrayView data);

    // quorl-sim's options for the file system, and their use.
    static QList<QCommandLineOption> options();
    bool configure(const QCommandLineParser &parser, QString *error);

private:
    struct Entry;
    struct Download;
    struct Upload;
    QList<QPair<int, QByteArray>> list(const QByteArray &path);
    QList<QPair<int, QByteArray>> fetch(const QByteArray &path);
    QList<QPair<int, QByteArray>> acknowledge(const QByteArray &value);
    QList<QPair<int, QByteArray>> remove(const QByteArray &path);
    QList<QPair<int, QByteArray>> put(const QByteArray &value);
    QList<QPair<int, QByteArray>> put_data(const QByteArray &value);
    void pump(QList<QPair<int, QByteArray>> &out);
    bool is_copy(const QByteArray &put_data_value) const;
    qint64 repeat_at() const;
    void transmit(qint64 block, QList<QPair<int, QByteArray>> &out);
    QByteArray block_reply(qint64 block, bool good_crc) const;
    // The local path of a device path (empty without a folder); none for a name
    // that would leave the folder.
    std::optional<QString> local_path(const QByteArray &device_path) const;
    bool odd_name_of(const QByteArray &device_path) const;
    bool missing_name_of(const QByteArray &device_path) const;

    mutable std::mutex mu_;
    QString root_;
    int block_size_ = 4096;
    int window_ = 1;
    QList<QPair<QByteArray, qint64>> virtual_files_;
    SimFileFaults faults_;
    bool unsolicited_sent_ = false;
    int fetch_delays_ = 0; // download requests delayed so far
    int lists_ = 0;        // listing requests so far
    int dels_ = 0;         // delete requests so far
    std::unique_ptr<Download> download_;
    std::unique_ptr<Upload> upload_;
    std::function<qint64()> clock_;
};
