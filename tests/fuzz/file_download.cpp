// The download state machine driven from outside as the page and the device
// drive it: downloads, previews, Download All, cancel, the link going and
// coming, failing sends, and any sequence of device replies between steps of a
// test clock and timer ticks. For every run:
// - a committed file holds exactly the blocks the program acknowledged since
//   the last header, and at least the size that header announced; a download
//   that is not committed leaves the earlier copy as it was, byte for byte;
// - every download ends in exactly one outcome, counted for that download: a
//   file committed without a message, or not committed with one message (an
//   end reply of a whole file commits it); a preview ended by its end reply
//   with a message only when it fell short of its header, any other way with
//   one message;
// - accept and resend requests name the block after the last accepted one;
// - after a download ended without its end reply, the next request goes as a
//   listing of its folder ends, and that download takes a header only when it
//   is the one the device makes of its file's entry there (size, DOS time and
//   date); any other download takes every header;
// - nothing is written outside the download folder, and once the run is over
//   only committed files remain in it;
// - once the device falls silent after the steps, every download and delete
//   asked for ends with its result or a message, and nothing waits any more.
//
// Input: a sequence of steps, each an op byte and its arguments (see the switch).
// Previews ask for paths holding "//", which no listing can give, so that the
// two kinds of download are told apart by their request alone (and a preview
// fenced by a listing takes no header).
#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "file_waits.h"

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

struct FileState {
    bool exists = false;
    ino_t ino = 0;
    QByteArray content;
    bool operator==(const FileState &) const = default;
};

FileState file_state(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, st.st_ino, read_file(path)};
}

// The prefix of each run's folder (see fuzz::remove_leftovers).
const QString RUN_PREFIX = QStringLiteral("varnolt-fuzz-dl-");

const char *const FILES[] = {"/a.txt", "/logs/b.gz", "/logs/c.bin", "/d"};
const char *const PREVIEWS[] = {"//a.txt", "/logs//b.gz", "//e.txt"};
// Names listed with a time of choice: the files', near misses, a folder's.
const char *const NAMES[] = {"a.txt", "b.gz", "c.bin", "d", "logs", "e.txt", "A.txt", "b.g"};

QString folder_of(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A listing entry as sent; path is empty for a name no file of a folder can have.
struct Listed {
    QString path;
    bool dir = false;
    quint32 size = 0;
    int year = 2024, month = 5, day = 7, hour = 9, minute = 3, second = 0;
};

// The DOS time and date the device makes of a listed time: seconds halved, an
// odd second rounded down.
quint16 dos_time(const Listed &e, int halved_second)
{
    return quint16((e.hour << 11) | (e.minute << 5) | halved_second);
}
quint16 dos_date(const Listed &e)
{
    return quint16(((e.year - 1980) << 9) | (e.month << 5) | e.day);
}

// The header the device sends for a listed file.
QByteArray fitting_header(const Listed &e)
{
    return reply::header(e.size, dos_time(e, e.second / 2), dos_date(e));
}

// That header, or one off it by a little: what an earlier request's late
// header, or a file changed since it was listed, looks like.
QByteArray near_header(const Listed &e, int how)
{
    const quint32 size = e.size;
    const quint16 t = dos_time(e, e.second / 2), d = dos_date(e);
    switch (how) {
    case 1: return reply::header(size, dos_time(e, (e.second + 1) / 2), d); // odd second rounded up
    case 2: return reply::header(size, dos_time(e, e.second), d);           // second not halved
    case 3: return reply::header(size + 1, t, d);
    case 4: return reply::header(size - 1, t, d);
    case 5: return reply::header(size + 0x10000, t, d);
    case 6: return reply::header(size, quint16(t + (1 << 5)), d);  // a minute on
    case 7: return reply::header(size, quint16(t + (1 << 11)), d); // an hour on
    case 8: return reply::header(size, t, quint16(d + 1));         // a day on
    case 9: return reply::header(size, t, quint16(d + (1 << 5)));  // a month on
    case 10: return reply::header(size, t, quint16(d + (1 << 9))); // a year on
    case 11: return reply::header(size, d, t);
    default: return fitting_header(e);
    }
}

struct Download {
    int serial = 0;
    QString path;
    bool preview = false;
    QString dest;
    FileState before;
    qint64 announced = -1; // size of the last header taken, none yet
    QByteArray acked;      // data of the blocks acknowledged since that header
    int accepted = 0;
    bool ended_by_end_reply = false;
    bool went = false; // its request was sent
    // Its request went as a listing of its folder ended; the file's entries there.
    bool fenced = false;
    std::vector<Listed> listed;

    // Whether a header must be taken: always without a fence; with one, only
    // the header made of the file's entry. None when duplicate entries disagree.
    std::optional<bool> must_take(const QByteArray &header) const
    {
        if (!fenced)
            return true;
        const auto fits = std::count_if(listed.begin(), listed.end(),
                                        [&](const Listed &e) { return fitting_header(e) == header; });
        if (fits == 0)
            return false;
        if (fits == qsizetype(listed.size()))
            return true;
        return std::nullopt;
    }
};

struct Run {
    Run()
    {
        FUZZ_CHECK(root.isValid());
        folder = root.filePath(QStringLiteral("dl"));
        outside = root.filePath(QStringLiteral("outside.txt"));
        QFile f(outside);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
        f.close();

        RemoteFileSystemManager::Env env;
        env.tx_one = [this](int type, const TlvValue &v) { sent(type, sent_value(type, v)); };
        env.monotonic_ms = [this] { return clock_ms; };
        auto t = std::make_unique<FakeTimer>();
        timer = t.get();
        timer->clock = &clock_ms;
        env.timer = std::move(t);
        auto pt = std::make_unique<FakeTimer>();
        put_timer = pt.get();
        put_timer->clock = &clock_ms;
        env.put_timer = std::move(pt);
        env.diag = [](const QString &) {};
        env.preview_cap = 64;
        fs = std::make_unique<RemoteFileSystemManager>(view, std::move(env));
        view.model = fs->model();
        asks.watch(view);
        FUZZ_CHECK(!fs->set_local_path(folder).has_value());
        fs->set_connected(true);
    }

    // Every request the program makes.
    void sent(int type, const QByteArray &value)
    {
        if (type == API2_FETCH) {
            // A download starts: the one before has ended.
            if (cur)
                finish();
            Download d;
            d.serial = ++downloads;
            d.path = QString::fromLatin1(value);
            d.preview = d.path.contains(QLatin1String("//"));
            d.went = !fail_sends;
            if (outstanding) {
                // An earlier request may still be answered: this one waits for
                // the end of a listing of its folder, and takes its measure there.
                FUZZ_CHECK(in_list_end && last_ls == folder_of(d.path));
                d.fenced = true;
                for (const Listed &e : ls_seen)
                    if (!e.dir && e.path == d.path)
                        d.listed.push_back(e);
            }
            if (!d.preview) {
                const auto dest = fs->local_destination(d.path);
                FUZZ_CHECK(dest.has_value());
                d.dest = *dest;
                d.before = file_state(d.dest);
            }
            cur = d;
        } else if (type == API2_LS) {
            last_ls = QString::fromLatin1(value);
            ls_seen.clear();
        } else if (type == API2_FETCH_ACK) {
            FUZZ_CHECK(cur.has_value() && value.size() == 3);
            const int n = quint8(value[1]) << 8 | quint8(value[2]);
            FUZZ_CHECK(n == cur->accepted + 1);
            if (value[0] == 1) {
                // Only a good block of this download's header, next in line.
                FUZZ_CHECK(block && block->good && block->n == n && cur->announced >= 0);
                cur->acked += block->data;
                ++cur->accepted;
            } else {
                FUZZ_CHECK(value[0] == 2);
            }
        }
        if (fail_sends) {
            // A frame that cannot be written closes the link, which the window
            // shows: that tells of every request waiting then.
            asks.link_ended();
            throw LinkError(QStringLiteral("Not connected"));
        }
    }

    void finish()
    {
        const Download d = *cur;
        cur.reset();
        if (d.ended_by_end_reply)
            outstanding = false;
        else if (d.went)
            outstanding = true;
        // The messages shown since the download before this one ended are this one's.
        const int messages = download_messages() - messages_counted;
        messages_counted += messages;
        const bool whole = d.ended_by_end_reply && d.acked.size() >= d.announced;
        if (d.preview) {
            FUZZ_CHECK(messages == (whole ? 0 : 1));
            if (whole)
                asks.done(d.path);
            return;
        }
        const FileState after = file_state(d.dest);
        if (after.exists && (!d.before.exists || after.ino != d.before.ino)) {
            FUZZ_CHECK(messages == 0);
            FUZZ_CHECK(d.announced >= 0 && after.content.size() >= d.announced);
            FUZZ_CHECK(after.content == d.acked);
            committed[d.dest] = after.content;
            asks.done(d.path);
        } else {
            FUZZ_CHECK(messages == 1);
            FUZZ_CHECK(!whole);
            FUZZ_CHECK(after == d.before);
        }
    }

    // Messages that end a download: the browser's warnings but those of
    // listings (a late one's too), deletes and uploads, and of downloads whose
    // request never went (their folder, listed first after an abandoned
    // download, was not).
    int download_messages() const
    {
        int n = cancel_messages;
        for (const QString &w : view.warnings)
            if (w.startsWith(QLatin1String("File System Operation | ")) && !w.contains(QLatin1String("while listing")) &&
                !w.contains(QLatin1String("while deleting")) && !w.contains(QLatin1String("sending the file")) &&
                !w.contains(QLatin1String("did not list its folder")) &&
                !w.contains(QLatin1String("answered a listing late")))
                ++n;
        return n;
    }

    void settle()
    {
        QCoreApplication::processEvents();
        if (cur && fs->active_download().isEmpty())
            finish();
        // Between downloads no message of one shows.
        if (!cur)
            FUZZ_CHECK(download_messages() == messages_counted);
    }

    void reply(int type, const QByteArray &value) { fs->handle(type, value); }

    // An entry of the listing in progress, kept with the folder it was asked for.
    void list_entry(const QByteArray &name, Listed e)
    {
        asks.may_start(); // during Sync, a download or a listing of the entry
        if (!name.contains('/')) {
            e.path = last_ls + u'/' + QString::fromLatin1(name);
            e.path.replace(QStringLiteral("//"), QStringLiteral("/"));
        }
        ls_seen.push_back(e);
        last_listed = e;
        reply(API2_LS, reply::entry(name, e.dir, e.size,
                                    {quint16(e.year), quint16(e.month), quint16(e.day), quint16(e.hour),
                                     quint16(e.minute), quint16(e.second)}));
    }

    void list_end()
    {
        in_list_end = true;
        reply(API2_LS, reply::list_end());
        in_list_end = false;
    }

    // What a header of choice is made of: the running download's entry, else the last one listed.
    const Listed *header_base(bool any) const
    {
        if (!any && cur && !cur->listed.empty())
            return &cur->listed.back();
        return last_listed ? &*last_listed : nullptr;
    }

    // A header taken by the running download starts its data afresh.
    void header_sent(const QByteArray &value)
    {
        if (cur && !fs->active_download().isEmpty() && value.size() == 9 && value[0] == 0) {
            cur->announced = qint64(quint8(value[1])) << 24 | quint8(value[2]) << 16 | quint8(value[3]) << 8 | quint8(value[4]);
            cur->acked.clear();
            cur->accepted = 0;
        }
    }

    void fetch_reply(const QByteArray &value)
    {
        const bool was_running = !fs->active_download().isEmpty();
        // An end reply ends the running download when it is taken; it is not
        // when the download still runs after it.
        const int serial = cur ? cur->serial : 0;
        if (cur && was_running && !value.isEmpty() && value[0] == 2)
            cur->ended_by_end_reply = true;
        // Every header the download takes shows its bar afresh.
        view.file_format.clear();
        std::optional<bool> must_take;
        if (cur && was_running && value.size() == 9 && value[0] == 0)
            must_take = cur->must_take(value);
        if (value.size() >= 7 && value[0] == 1) {
            const QByteArray data = value.mid(3, value.size() - 7);
            const QByteArray crc = value.right(4);
            const uLong ref = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
            block = Block{quint8(value[1]) << 8 | quint8(value[2]), data, crc == reply::be32(quint32(ref))};
        }
        reply(API2_FETCH, value);
        block.reset();
        if (cur && cur->serial == serial && !fs->active_download().isEmpty())
            cur->ended_by_end_reply = false;
        // A header is taken when the download it came to still runs and shows it.
        // One that must not be taken counts for nothing here either: a block
        // accepted or a file committed after it tells that it was.
        const bool shown = was_running && !fs->active_download().isEmpty() && !view.file_format.isEmpty();
        if (must_take)
            FUZZ_CHECK(shown == *must_take);
        if (must_take.value_or(shown))
            header_sent(value);
    }

    struct Block {
        int n;
        QByteArray data;
        bool good;
    };

    // In memory where there is a tmpfs: every commit syncs the file to disk.
    QTemporaryDir root{fuzz::scratch_parent() + u'/' + RUN_PREFIX + QString::number(::getpid()) + QStringLiteral("-XXXXXX")};
    QString folder, outside;
    FakeView view;
    FakeTimer *timer = nullptr;
    FakeTimer *put_timer = nullptr;
    qint64 clock_ms = 1000;
    bool fail_sends = false;
    fuzz::Asks asks; // before the browser, whose callbacks may reach it
    std::unique_ptr<RemoteFileSystemManager> fs;

    std::optional<Download> cur;
    std::optional<Block> block;
    int downloads = 0, messages_counted = 0, cancel_messages = 0;
    // A download whose request went ended without its end reply since the last
    // one that ended with it.
    bool outstanding = false;
    QString last_ls;                  // the folder of the last listing asked for
    std::vector<Listed> ls_seen;      // ... and the entries sent since
    std::optional<Listed> last_listed;
    bool in_list_end = false;         // a listing's end is being handled
    std::map<QString, QByteArray> committed;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_file_download";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool cleaned = (fuzz::remove_leftovers(RUN_PREFIX), true);
    (void)cleaned;
    if (size > 1 << 13)
        return 0;
    fuzz::Bytes in(data, size);
    Run run;
    int steps = 0;
    while (!in.empty() && ++steps < 400) {
        const int op = in.u8() % 20;
        switch (op) {
        case 0: {
            const QString p = QString::fromLatin1(FILES[in.u8() % std::size(FILES)]);
            run.asks.ask(p, run.view.connected);
            run.fs->download(p, run.fs->local_destination(p));
            break;
        }
        case 1: {
            const QString p = QString::fromLatin1(PREVIEWS[in.u8() % std::size(PREVIEWS)]);
            run.asks.ask(p, run.view.connected);
            run.fs->display(p);
            break;
        }
        case 2: {
            const quint32 announced = in.u16() & 0x3FF;
            const quint16 t = in.u16(), d = in.u16();
            run.fetch_reply(reply::header(announced, t, d));
            break;
        }
        case 3: {
            const uint8_t how = in.u8();
            const int next = run.cur ? run.cur->accepted + 1 : 1;
            const int n = (how & 0x7F) < 100 ? next : (how & 0x7F) - 100;
            run.fetch_reply(reply::block(n, in.take(in.u8() % 48), !(how & 0x80)));
            break;
        }
        case 4:
            run.fetch_reply(reply::fetch_end());
            break;
        case 5:
            run.fetch_reply(in.take(in.u8() % 16));
            break;
        case 6: {
            const uint8_t how = in.u8();
            const QByteArray name = in.take(how % 8);
            Listed e;
            e.dir = how & 0x80;
            e.size = in.u8() & 0x7F;
            run.list_entry(name, e);
            break;
        }
        case 7:
            run.list_end();
            break;
        case 8:
            run.clock_ms += in.u8() * 40;
            if (run.timer->running)
                run.fs->_next();
            break;
        case 9:
            if (!run.fs->active_download().isEmpty())
                ++run.cancel_messages;
            run.fs->cancel();
            break;
        case 10:
            run.asks.link_ended();
            run.view.connected = false;
            run.fs->set_connected(false);
            break;
        case 11:
            run.view.connected = true;
            run.fs->set_connected(true);
            break;
        case 12:
            run.asks.may_start();
            run.fs->sync();
            break;
        case 13:
            run.fail_sends = !run.fail_sends;
            break;
        case 14:
            run.asks.may_start();
            run.fs->ls(in.u8() & 1 ? QStringLiteral("/logs") : QStringLiteral("/"));
            break;
        case 15: {
            const QString p = QString::fromLatin1(FILES[in.u8() % std::size(FILES)]);
            run.asks.ask(QStringLiteral("rm ") + p, run.view.connected);
            run.fs->rm(p);
            break;
        }
        case 16: {
            const QString deleting = run.fs->active_rm();
            const QByteArray status = in.take(in.u8() % 3);
            run.reply(API2_DEL, status);
            if (!deleting.isEmpty() && status.startsWith('\0') && run.fs->active_rm().isEmpty())
                run.asks.done(QStringLiteral("rm ") + deleting);
            break;
        }
        case 17:
            run.reply(API2_PUT_DATA, in.take(in.u8() % 3));
            break;
        case 18: {
            // An entry of a name of choice, its size and time chosen too.
            const uint8_t how = in.u8();
            Listed e;
            e.dir = how & 0x08;
            e.size = in.u16() & 0x3FF;
            e.year = 1980 + in.u8() % 128;
            e.month = 1 + in.u8() % 12;
            e.day = 1 + in.u8() % 31;
            e.hour = in.u8() % 24;
            e.minute = in.u8() % 60;
            e.second = in.u8() % 60;
            run.list_entry(NAMES[how % std::size(NAMES)], e);
            break;
        }
        case 19: {
            // A header made of a listed entry, fitting it or near it.
            const uint8_t how = in.u8();
            if (const Listed *e = run.header_base(how & 0x80))
                run.fetch_reply(near_header(*e, how & 0x0F));
            break;
        }
        }
        run.settle();
    }

    // The device says nothing more: whatever waits must end.
    fuzz::SilentDevice silent(run.clock_ms, *run.timer, run.put_timer, [&run] { return run.view.connected; });
    silent.wait_out(run.asks.requests());
    run.settle();
    run.asks.check_ended(*run.fs, *run.timer, run.view.connected);

    // The run ends as the link goes: whatever runs is given up.
    run.view.connected = false;
    run.fs->set_connected(false);
    run.fs->_next();
    run.settle();
    FUZZ_CHECK(!run.cur && run.fs->active_download().isEmpty());

    // Nothing beside the folder; in it, only the committed files as committed.
    const QFileInfoList top = QDir(run.root.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                  QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : top)
        FUZZ_CHECK(fi.fileName() == QLatin1String("dl") || fi.fileName() == QLatin1String("outside.txt"));
    FUZZ_CHECK(read_file(run.outside) == "keep");
    QDirIterator it(run.folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        const auto c = run.committed.find(path);
        FUZZ_CHECK(c != run.committed.end());
        FUZZ_CHECK(read_file(path) == c->second);
    }
    FUZZ_CHECK(files == int(run.committed.size()));
    return 0;
}
