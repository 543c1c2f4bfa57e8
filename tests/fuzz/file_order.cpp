// The file browser against a device that answers every request in the order it
// came (order_device.h), with real files and folders: quorl-sim's file device on
// a folder of this machine, with small download blocks. The input chooses the
// user's steps (expanding folders, downloads, previews, Download All, deletes,
// one upload at a time, Cancel, the link ending and coming back) and the delay
// of each answer, past every time limit too. After each input, once the device
// has answered all it still owed and the clock has run on:
// 1. Nothing is claimed that the device does not hold: an upload reported
//    complete is whole on the device; a committed download holds the bytes the
//    device had when it read the request; a delete reported done (its row gone,
//    no message) left no file behind on the device; every row stands under its
//    own folder (a folder the device has, a file with a name and size that a
//    listing of that folder gave), unless "The list of files may not be
//    correct" was shown since.
// 2. A device that answered each request within its own time gets everything
//    done with no warning, but those that tell its own error statuses or of a
//    file it no longer held as listed.
// 3. No message says that the device did not answer a listing, a delete or an
//    upload announcement that it answered within its own time; no reply to what
//    the user cancelled shows a message of its kind.
// 4. Every wait ends.
// A request's own time starts when the device could start on it, by its one
// queue (order_queue.h): once the request sent before it was answered, or had
// all the time it may take. Its own limits are those of FileTimings: the
// silence limit for listings and deletes, the retry silence for download
// requests, the block limit for upload blocks, the announcement's own limit.
// Download acknowledgements stand outside that queue, timed from their sending.
//
// Input: byte 0 is the device's kind (bit 0: it closes an upload at its last
// block and answers a copy of that block with status 18; bits 1-2: the blocks
// it sends ahead, 1 to 3); then steps of two bytes, an op and its argument (see Op).
// FILE_ORDER_TRACE=1 in the environment prints the run's steps, requests,
// answers and messages on the clock, for reading a finding.
#include <map>
#include <optional>
#include <set>

#include "file_waits.h"
#include "order_device.h"
#include "order_files.h"
#include "order_queue.h"

namespace {

using namespace order;

const FileTimings TIMINGS;

// Answer delays (ms): at and around every limit, twice the silence limit, past the announcement's.
const int DELAYS[] = {0,    0,    0,    100,  400,  499,   501,   600,   749,   751,   1000,  2600,
                      4900, 5000, 5001, 5600, 7000, 9999,  10001, 11000, 16000, 29999, 30001, 45000};

enum Op { Expand, Download, Preview, DownloadAll, Delete, Upload, Cancel, Relink, DelayNext, DelayAll, Clock, ClockLong, OPS };

// Kinds of request whose replies the browser tells apart.
enum Group { Listing, Removal, Fetch, Storing, GROUPS };

Group group_of(int type)
{
    switch (type) {
    case API2_LS: return Listing;
    case API2_DEL: return Removal;
    case API2_FETCH:
    case API2_FETCH_ACK: return Fetch;
    default: return Storing;
    }
}

qint64 limit_of(int type)
{
    switch (type) {
    case API2_LS:
    case API2_DEL: return TIMINGS.silence_timeout_ms;
    case API2_FETCH:
    case API2_FETCH_ACK: return TIMINGS.retry_silence_ms;
    case API2_PUT: return TIMINGS.put_announce_timeout_ms;
    default: return TIMINGS.put_block_timeout_ms;
    }
}

// How long the device may take over a request before the next one's time starts.
qint64 allowed(int type)
{
    switch (type) {
    case API2_PUT: return TIMINGS.put_announce_timeout_ms;
    case API2_PUT_DATA: return TIMINGS.put_block_timeout_ms;
    default: return TIMINGS.silence_timeout_ms;
    }
}

QString canonical(const QString &path)
{
    return u'/' + path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

bool tracing()
{
    static const bool on = qEnvironmentVariableIntValue("FILE_ORDER_TRACE") != 0;
    return on;
}

void trace(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

QString request_text(int type, const QByteArray &value)
{
    const bool path = type == API2_LS || type == API2_DEL || type == API2_FETCH;
    return QString::number(type) + u' ' + (path ? QString::fromLatin1(value) : QString::fromLatin1(value.left(12).toHex()));
}

class OrderView : public FakeView {
public:
    void warning(const QString &title, const QString &text) override
    {
        FakeView::warning(title, text);
        said(text, true);
    }
    void information(const QString &title, const QString &text) override
    {
        FakeView::information(title, text);
        said(text, false);
    }
    std::function<void(const QString &, bool)> said;
};

// What the run keeps of each request beside the device's own record.
struct Meta {
    int upload = 0;   // PUT, PUT_DATA: the upload it went for
    int download = 0; // FETCH, FETCH_ACK: the download it went for
    QString removing; // DEL: the file
    qint64 given_up_ms = -1; // the browser stopped waiting for it then
    bool taken = false;      // ... as it took a reply of its kind for its answer
    bool written_off = false; // given up, then silent long enough (see released)
    // FETCH: what the device held when it read it, and whether its header fits the
    // device's last listing of the file.
    bool read = false, held = false, stale = false;
    QByteArray bytes;
};

struct Message {
    QString text;
    bool warning = true;
    long claim = -1;      // the request it says went unanswered
    bool excused = false; // tells the device's own status, or of a file it no longer held as listed
};

struct Run {
    explicit Run(uint8_t kind)
    {
        scratch().reset();
        sim.set_root(scratch().device());
        sim.set_block_size(BLOCK);
        sim.set_window(1 + (kind >> 1) % 3);
        SimFileFaults faults;
        if (kind & 1)
            faults.put_close_status = SimFiles::NO_UPLOAD;
        sim.set_faults(faults);
        sim.set_clock([this] { return clock; });

        RemoteFileSystemManager::Env env;
        env.tx_one = [this](int type, const TlvValue &v) { sent(type, sent_value(type, v)); };
        env.monotonic_ms = [this] { return clock; };
        auto t = std::make_unique<FakeTimer>();
        tick = t.get();
        tick->clock = &clock;
        env.timer = std::move(t);
        auto pt = std::make_unique<FakeTimer>();
        put = pt.get();
        put->clock = &clock;
        env.put_timer = std::move(pt);
        env.diag = [](const QString &) {};
        fs = std::make_unique<RemoteFileSystemManager>(view, std::move(env));
        view.model = fs->model();
        view.said = [this](const QString &text, bool warning) { said(text, warning); };
        dev = std::make_unique<fuzz::OrderDevice>(sim, clock, *tick, *put);
        dev->reading = [this](size_t n) { reading(n); };
        dev->answered = [this](size_t n) { answered(n); };
        dev->deliver = [this](size_t, int type, const QByteArray &value) { deliver(type, value); };
        dev->after_event = [this] { watch(); };
        asks.watch(view);
        FUZZ_CHECK(!fs->set_local_path(scratch().local()).has_value());
        fs->set_connected(true);
    }

    static QString on_device(const QString &path) { return scratch().device() + canonical(path); }

    // --- requests ---

    void sent(int type, const QByteArray &value)
    {
        const Group g = group_of(type);
        int delay = default_delay;
        if (next_delay[g] >= 0)
            delay = std::exchange(next_delay[g], -1);
        else if (next_any >= 0)
            delay = std::exchange(next_any, -1);
        // One listing and one delete run at a time: the one before has ended.
        if (type == API2_LS && ls_req)
            stopped(*std::exchange(ls_req, std::nullopt));
        if (type == API2_DEL && rm_req)
            stopped(*std::exchange(rm_req, std::nullopt));
        const size_t n = dev->sent(type, value, delay);
        if (tracing())
            trace(QStringLiteral("%1 sent #%2 %3 delay %4").arg(clock).arg(n).arg(request_text(type, value)).arg(delay));
        meta.push_back({});
        // Download acknowledgements go in a stream and may have no reply of their own.
        queue.sent(n, clock, allowed(type), type != API2_FETCH_ACK);
        switch (type) {
        case API2_LS:
            ls_req = n;
            break;
        case API2_DEL:
            rm_req = n;
            meta[n].removing = QString::fromLatin1(value);
            break;
        case API2_FETCH:
            if (fetching)
                finish();
            meta[n].download = ++downloads;
            fetching = Fetching{n, QString::fromLatin1(value), {}, {}, messages.size()};
            fetching->dest = fs->local_destination(fetching->path).value_or(QString());
            fetching->before = file_state(fetching->dest);
            break;
        case API2_FETCH_ACK:
            meta[n].download = downloads;
            break;
        case API2_PUT:
            put_req = n;
            [[fallthrough]];
        default:
            meta[n].upload = upload;
        }
        owed.push_back(n);
    }

    // The browser no longer waits for request n: it took a reply of its kind
    // for its answer, right or not, or it gave it up.
    void stopped(size_t n)
    {
        const long a = dev->answering();
        if (a >= 0 && dev->request(size_t(a)).type == dev->request(n).type)
            meta[n].taken = true;
        else
            give_up(n);
    }

    void give_up(size_t n)
    {
        if (dev->request(n).answered_ms < 0 && meta[n].given_up_ms < 0)
            meta[n].given_up_ms = clock;
    }

    // The browser's record no longer holds request n against the next of its
    // kind: it took a reply for n's answer, or gave n up and then heard
    // nothing of its kind for a whole silence limit (the announcement's own
    // limit, if longer) since n's own time started. A delete is not written
    // off by silence: only a later answer shows that its status will not come.
    // Once written off, n stays so, whatever replies of its kind come after.
    bool released(size_t n) const { return meta[n].taken || meta[n].written_off; }

    bool silent_since(size_t n)
    {
        const Meta &m = meta[n];
        const int type = dev->request(n).type;
        if (m.given_up_ms < 0 || type == API2_DEL)
            return false;
        // Downloads are not in that record: the next one's header is told apart by a listing.
        if (group_of(type) == Fetch)
            return true;
        const std::optional<qint64> start = queue.start(n, clock);
        const qint64 limit = std::max<qint64>(TIMINGS.silence_timeout_ms, type == API2_PUT ? TIMINGS.put_announce_timeout_ms : 0);
        return start && clock - std::max({m.given_up_ms, last_reply[group_of(type)], *start}) > limit;
    }

    // At every event, and before each reply is handed over (the browser writes
    // off before it matches a reply): what a silence has written off by now.
    void write_off()
    {
        for (size_t q : owed)
            if (!released(q) && silent_since(q)) {
                meta[q].written_off = true;
                if (tracing())
                    trace(QStringLiteral("%1 written off #%2").arg(clock).arg(q));
            }
        std::erase_if(owed, [this](size_t q) {
            return released(q) || (dev->request(q).answered_ms >= 0 && dev->answering() != long(q));
        });
    }

    // The late status of an upload request written off passes for the next
    // one's that the browser still keeps owed, whose own status then has none.
    void pass_on(int type)
    {
        const long a = dev->answering();
        if (group_of(type) != Storing || a < 0 || !released(size_t(a)))
            return;
        for (size_t q : owed)
            if (long(q) > a && group_of(dev->request(q).type) == Storing && !released(q)) {
                meta[q].taken = true;
                if (tracing())
                    trace(QStringLiteral("%1 #%2's status passes for #%3's").arg(clock).arg(a).arg(q));
                return;
            }
    }

    bool in_time(size_t n)
    {
        const fuzz::OrderDevice::Request &r = dev->request(n);
        const std::optional<qint64> start = queue.start(n, clock);
        return r.answered_ms >= 0 && start && r.answered_ms - *start <= limit_of(r.type);
    }

    void reading(size_t n)
    {
        const fuzz::OrderDevice::Request &r = dev->request(n);
        if (r.type != API2_FETCH)
            return;
        const QString path = on_device(QString::fromLatin1(r.value));
        meta[n].read = true;
        meta[n].held = QFileInfo(path).isFile();
        meta[n].bytes = read_file(path);
    }

    void answered(size_t n)
    {
        const fuzz::OrderDevice::Request &r = dev->request(n);
        if (tracing())
            trace(QStringLiteral("%1 answers #%2 with %3 replies").arg(clock).arg(n).arg(r.replies.size()));
        queue.answered(n, clock);
        if (r.type == API2_LS) {
            const QString folder = canonical(QString::fromLatin1(r.value));
            for (const auto &[type, v] : r.replies) {
                const auto e = files::parse_list_reply(v);
                if (e.kind != files::ListReply::Entry)
                    continue;
                const QString path = canonical(folder + u'/' + e.entry.name);
                if (!e.entry.is_dir())
                    listings[folder].insert(e.entry.name + u'|' + QString::number(e.entry.size));
                const int t = (e.entry.hour << 11) | (e.entry.minute << 5) | (e.entry.second / 2);
                const int d = ((e.entry.year - 1980) << 9) | (e.entry.month << 5) | e.entry.day;
                listed[path] = {e.entry.size, t, d};
            }
        } else if (r.type == API2_FETCH && !r.replies.isEmpty()) {
            const auto h = files::parse_fetch_reply(r.replies.first().second);
            const auto it = listed.find(canonical(QString::fromLatin1(r.value)));
            meta[n].stale = h.kind != files::FetchReply::Header ||
                            (it != listed.end() && it->second != std::array<qint64, 3>{h.size, h.dos_time, h.dos_date});
        }
    }

    void deliver(int type, const QByteArray &value)
    {
        const QString removing = fs->active_rm();
        const size_t before = messages.size();
        reply = value;
        write_off();
        pass_on(type);
        fs->handle(type, value);
        reply.clear();
        if (type == API2_DEL && !removing.isEmpty() && fs->active_rm() != removing && messages.size() == before) {
            FUZZ_CHECK(!QFileInfo::exists(on_device(removing)) && "a delete reported done left the file on the device");
            asks.done(QStringLiteral("rm ") + removing);
        }
        last_reply[group_of(type)] = clock;
    }

    // --- what the browser shows ---

    void said(const QString &text, bool warning)
    {
        Message m{text, warning};
        if (text.contains(QLatin1String("Timeout while listing files")) ||
            text.contains(QLatin1String("did not list its folder")) ||
            text.contains(QLatin1String("did not answer a listing of")))
            m.claim = ls_req ? long(*ls_req) : -1;
        else if (text.contains(QLatin1String("Timeout while deleting")))
            m.claim = rm_req ? long(*rm_req) : -1;
        else if (text.contains(QLatin1String("did not answer the request to store")))
            m.claim = put_req ? long(*put_req) : -1;
        if (tracing())
            trace(QStringLiteral("%1 says (of #%2): %3").arg(clock).arg(m.claim).arg(text));
        if (text.contains(QLatin1String("The list of files may not be correct")))
            rows(fs->model()->root_index(), [this](const QString &key, const QModelIndex &) { excused_rows.insert(key); });
        const long n = dev ? dev->answering() : -1;
        if (n >= 0) {
            const fuzz::OrderDevice::Request &r = dev->request(size_t(n));
            const int status = reply.isEmpty() ? -1 : quint8(reply[0]);
            if (r.type == API2_DEL && status > 0)
                m.excused = text.contains(QStringLiteral("deleting file (0x%1)").arg(status, 2, 16, QChar('0')));
            else if ((r.type == API2_PUT || r.type == API2_PUT_DATA) && status != 0 && status != 2)
                m.excused = text.contains(QStringLiteral("Quorl. (%1)").arg(status));
            // What the user cancelled hears nothing more, unless its reply came
            // so late that the record had written it off (a status that no
            // request owes is warned of).
            const Meta &q = meta[size_t(n)];
            const bool cancelled = (r.type == API2_DEL && cancelled_rms.count(size_t(n))) ||
                                   (q.upload && cancelled_uploads.count(q.upload)) ||
                                   (q.download && cancelled_downloads.count(q.download));
            const char *kind = r.type == API2_DEL ? "delet" : q.upload ? "sending the file" : "download";
            FUZZ_CHECK(!(cancelled && !released(size_t(n)) && text.contains(QLatin1String(kind))) &&
                       "a reply to what the user cancelled showed a message");
        }
        if (m.claim < 0 && text.contains(QLatin1String("download")) && fetching) {
            const Meta &f = meta[fetching->req];
            m.excused = m.excused || (f.read && (!f.held || f.stale));
        }
        messages.push_back(m);
    }

    // Every row below parent with its key: path, and size for a file.
    template <typename F>
    void rows(const QModelIndex &parent, F &&each) const
    {
        const LazyDirectoryItemModel &model = *fs->model();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            const bool dir = i.data(LazyDirectoryItemModel::ExpandableRole).toBool();
            each(model.path_of(i) + (dir ? QStringLiteral("/") : u'|' + model.index(r, 2, parent).data().toString()), i);
            rows(i, each);
        }
    }

    // --- the browser's waits ---

    // After every step and event: what the browser stopped waiting for, and
    // the download that ended.
    void watch()
    {
        if (ls_req && fs->active_ls().isEmpty())
            stopped(*std::exchange(ls_req, std::nullopt));
        if (rm_req && fs->active_rm() != meta[*rm_req].removing)
            stopped(*std::exchange(rm_req, std::nullopt));
        if (upload && !fs->put_active()) {
            for (size_t q : owed)
                if (group_of(dev->request(q).type) == Storing)
                    give_up(q);
            upload = 0;
        }
        if (fetching && fs->active_download().isEmpty())
            finish();
        write_off();
    }

    void finish()
    {
        const Fetching d = *std::exchange(fetching, std::nullopt);
        for (size_t q : owed)
            if (group_of(dev->request(q).type) == Fetch)
                give_up(q);
        const FileState after = file_state(d.dest);
        if (after.exists && (!d.before.exists || after.ino != d.before.ino)) {
            const Meta &m = meta[d.req];
            FUZZ_CHECK(m.read && m.held && "a download was committed that the device did not send");
            FUZZ_CHECK(read_file(d.dest) == m.bytes && "a download committed other bytes than the device's");
            asks.done(d.path);
        } else if (messages.size() == d.messages) {
            asks.done(d.path);
        }
    }

    // --- steps ---

    QStringList paths(bool dirs) const
    {
        QStringList out;
        if (dirs)
            out.append(QStringLiteral("/"));
        rows(fs->model()->root_index(), [&](const QString &key, const QModelIndex &i) {
            if (i.data(LazyDirectoryItemModel::ExpandableRole).toBool() == dirs)
                out.append(fs->model()->path_of(i));
            (void)key;
        });
        return out;
    }

    // A file row, else a file the device started with; deletes leave upload destinations alone.
    QString file_to(uint8_t arg, bool for_delete) const
    {
        const auto pick = [&](QStringList files) {
            if (for_delete)
                files.removeIf([](const QString &p) {
                    return std::find(std::begin(DESTS), std::end(DESTS), p.toLatin1()) != std::end(DESTS);
                });
            return files;
        };
        QStringList files = pick(paths(false));
        if (files.isEmpty()) {
            for (const DeviceFile &f : DEVICE_FILES)
                files.append(QLatin1String(f.path));
            files = pick(files);
        }
        return files[arg % files.size()];
    }

    void step(Op op, uint8_t arg)
    {
        if (tracing())
            trace(QStringLiteral("%1 step %2 %3").arg(clock).arg(int(op)).arg(arg));
        switch (op) {
        case Expand: {
            const QStringList dirs = paths(true);
            const QString path = dirs[arg % dirs.size()];
            view.expanded.insert(path);
            fs->update_directory_listing(index_at(*fs->model(), path));
            break;
        }
        case Download:
        case Preview: {
            const QString path = file_to(arg, false);
            asks.ask(path, true);
            if (op == Download)
                fs->download(path, fs->local_destination(path));
            else
                fs->display(path);
            break;
        }
        case DownloadAll:
            fs->sync();
            break;
        case Delete: {
            const QString path = file_to(arg, true);
            asks.ask(QStringLiteral("rm ") + path, true);
            fs->rm(path);
            break;
        }
        case Upload: {
            if (fs->put_active())
                break;
            const size_t source = arg % std::size(SOURCE_SIZES);
            const QString dest = QLatin1String(DESTS[arg / std::size(SOURCE_SIZES) % std::size(DESTS)]);
            // A file rewritten at the same size within the device's two-second
            // time lists as before: the browser cannot tell it was stored.
            const QFileInfo held(on_device(dest));
            if (held.isFile() && held.size() == SOURCE_SIZES[source])
                break;
            const QByteArray bytes = read_file(scratch().source(source));
            upload = ++uploads;
            PutCallback recorded = asks.upload();
            asks.upload_started(fs->start_put(scratch().source(source), dest, [recorded, dest, bytes](const PutEvent &e) {
                recorded(e);
                if (e.kind == PutEvent::Completed)
                    FUZZ_CHECK(read_file(on_device(dest)) == bytes && "an upload reported complete is not whole on the device");
            }));
            break;
        }
        case Cancel:
            if (fs->put_active()) {
                cancelled_uploads.insert(upload);
                asks.upload_dropped();
            }
            if (rm_req && !fs->active_rm().isEmpty())
                cancelled_rms.insert(*rm_req);
            if (fetching)
                cancelled_downloads.insert(meta[fetching->req].download);
            fs->cancel();
            break;
        case Relink:
            relinked = true;
            asks.link_ended();
            view.connected = false;
            fs->set_connected(false);
            dev->forget();
            queue.cut();
            owed.clear();
            view.connected = true;
            fs->set_connected(true);
            view.expanded.clear();
            break;
        case DelayNext: {
            const int delay = DELAYS[arg / (GROUPS + 1) % std::size(DELAYS)];
            (arg % (GROUPS + 1) == GROUPS ? next_any : next_delay[arg % (GROUPS + 1)]) = delay;
            break;
        }
        case DelayAll:
            default_delay = DELAYS[arg % std::size(DELAYS)];
            break;
        case Clock:
            dev->run_until(clock + arg * 50);
            break;
        case ClockLong:
            dev->run_until(clock + arg * 500);
            break;
        case OPS:
            break;
        }
        watch();
    }

    // --- after the input ---

    void check()
    {
        // The device answers all it owes, and the clock runs on: every wait ends.
        // A wait that never ends outlasts a patience for every request made.
        for (size_t round = 0; round < 2 + dev->requests().size() && (dev->owes() || dev->timers_running()); ++round)
            dev->run_out(clock + fuzz::SilentDevice::patience());
        watch();
        FUZZ_CHECK(!dev->owes() && "the device still owes answers");
        asks.check_ended(*fs, *tick, true);

        rows(fs->model()->root_index(), [this](const QString &key, const QModelIndex &i) {
            if (excused_rows.count(key))
                return;
            const QString path = fs->model()->path_of(i);
            if (key.endsWith(u'/')) {
                FUZZ_CHECK(std::find(std::begin(DEVICE_DIRS), std::end(DEVICE_DIRS), path.toLatin1()) != std::end(DEVICE_DIRS) &&
                           "a folder row where the device has no folder");
                return;
            }
            const auto it = listings.find(files::folder_of(path));
            FUZZ_CHECK(it != listings.end() && it->second.count(i.data().toString() + key.mid(key.lastIndexOf(u'|'))) &&
                       "a file row that no listing of its folder gave");
        });

        bool all_in_time = !relinked;
        for (size_t n = 0; n < dev->requests().size(); ++n)
            all_in_time = all_in_time && in_time(n);
        for (const Message &m : messages) {
            if (tracing() && m.claim >= 0)
                trace(QStringLiteral("claim of #%1 (sent %2, started %3, answered %4): %5")
                          .arg(m.claim)
                          .arg(dev->request(size_t(m.claim)).sent_ms)
                          .arg(queue.start(size_t(m.claim), clock).value_or(-1))
                          .arg(dev->request(size_t(m.claim)).answered_ms)
                          .arg(in_time(size_t(m.claim)) ? "in time" : "late"));
            FUZZ_CHECK(!(m.claim >= 0 && in_time(size_t(m.claim))) &&
                       "a message says the device did not answer what it answered in time");
            FUZZ_CHECK(!(all_in_time && m.warning && !m.excused) && "a device that answered in time saw a warning");
        }
    }

    struct Fetching {
        size_t req;
        QString path, dest;
        FileState before;
        size_t messages;
    };

    SimFiles sim;
    qint64 clock = 1000;
    OrderView view;
    FakeTimer *tick = nullptr;
    FakeTimer *put = nullptr;
    fuzz::Asks asks; // before the browser, whose callbacks reach it
    std::unique_ptr<RemoteFileSystemManager> fs;
    std::unique_ptr<fuzz::OrderDevice> dev;

    std::vector<Meta> meta;
    QueueTimes queue;
    std::vector<size_t> owed; // requests neither answered nor written off (and the one being answered)
    qint64 last_reply[GROUPS] = {};
    int default_delay = 0, next_any = -1;
    int next_delay[GROUPS] = {-1, -1, -1, -1};
    std::optional<size_t> ls_req, rm_req; // the last of each kind, while the browser waits for it
    std::optional<size_t> put_req;        // the last announcement
    std::optional<Fetching> fetching;
    int upload = 0, uploads = 0, downloads = 0;
    std::set<int> cancelled_uploads, cancelled_downloads;
    std::set<size_t> cancelled_rms;
    bool relinked = false;
    QByteArray reply; // the reply being handed over
    std::vector<Message> messages;
    std::set<QString> excused_rows;
    std::map<QString, std::set<QString>> listings;          // folder: "name|size" of every file a listing gave
    std::map<QString, std::array<qint64, 3>> listed;        // path: size, DOS time and date of its last listing
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every time here is UTC; without a zone named, the C library reads
    // /etc/localtime again on each of the device's many file times.
    static const bool utc = qputenv("TZ", "UTC0");
    (void)utc;
    if (size > 1 << 12)
        return 0;
    fuzz::Bytes in(data, size);
    Run run(in.u8());
    while (!in.empty()) {
        const Op op = Op(in.u8() % OPS);
        run.step(op, in.u8());
    }
    run.check();
    return 0;
}
