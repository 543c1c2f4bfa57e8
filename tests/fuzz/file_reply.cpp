// The device's file-protocol replies: every reply reads without throwing into
// exactly the shape its bytes make; listing entries reach the tree only with
// names that stand as one path component; the tree keeps its order; and a
// local path made from a device path lies under its base, and only an absolute
// base gives one. Once the input is over the device falls silent: every
// listing, delete and upload then ends with its result or a message, and
// nothing waits any more.
//
// Input: a base folder choice, then records of [op][length][bytes]. op % 4:
// 0 a raw reply (read by every reader, and handed to the browser as a reply of
// the type op / 4 picks: listing, download, delete or upload), 1 a step of the
// page's or a caller's (op / 4 picks, see Step), 2 a device path to map
// under a base folder, 3 a well-formed listing entry carrying the bytes as its
// name.
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <zlib.h>

#include "file_waits.h"

using namespace files;

namespace {

quint16 be16(QByteArrayView v, qsizetype at)
{
    return quint16(quint8(v[at]) << 8 | quint8(v[at + 1]));
}

quint32 be32(QByteArrayView v, qsizetype at)
{
    return quint32(be16(v, at)) << 16 | be16(v, at + 2);
}

// A name may stand as one path component: not empty, "." or "..", and no
// separator, NUL or control character (C0, DEL and C1 in ISO-8859-1).
bool name_ok(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u == '/' || u == '\\' || u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return true;
}

void check_list_reply(QByteArrayView v)
{
    const ListReply r = parse_list_reply(v);
    if (v.isEmpty()) {
        FUZZ_CHECK(r.kind == ListReply::Empty);
        return;
    }
    const quint8 sub = quint8(v[0]);
    if (sub == 1 && v.size() >= 19) {
        FUZZ_CHECK(r.kind == ListReply::Entry);
        const ListEntry &e = r.entry;
        FUZZ_CHECK(e.size == be32(v, 1) && e.attr == be16(v, 5));
        FUZZ_CHECK(e.year == be16(v, 7) && e.month == be16(v, 9) && e.day == be16(v, 11));
        FUZZ_CHECK(e.hour == be16(v, 13) && e.minute == be16(v, 15) && e.second == be16(v, 17));
        FUZZ_CHECK(e.name == QString::fromLatin1(v.sliced(19)));
        FUZZ_CHECK(e.is_dir() == ((e.attr & 0x10) != 0));
        // Plain numbers, zero-padded, as sent.
        const QString expected = QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", e.year, e.month, e.day, e.hour,
                                                   e.minute, e.second);
        FUZZ_CHECK(e.date_text() == expected);
    } else if (sub == 1) {
        FUZZ_CHECK(r.kind == ListReply::TooShort);
    } else if (sub == 2) {
        FUZZ_CHECK(r.kind == ListReply::End);
    } else {
        FUZZ_CHECK(r.kind == ListReply::Other);
    }
}

void check_fetch_reply(QByteArrayView v)
{
    const FetchReply r = parse_fetch_reply(v);
    if (v.isEmpty()) {
        FUZZ_CHECK(r.kind == FetchReply::Empty);
        return;
    }
    const quint8 sub = quint8(v[0]);
    if (sub == 0) {
        FUZZ_CHECK(r.kind == (v.size() == 9 ? FetchReply::Header : FetchReply::BadHeader));
        if (r.kind == FetchReply::Header)
            FUZZ_CHECK(r.size == be32(v, 1) && r.dos_time == be16(v, 5) && r.dos_date == be16(v, 7));
    } else if (sub == 1) {
        FUZZ_CHECK(r.kind == (v.size() >= 7 ? FetchReply::Block : FetchReply::BadBlock));
        if (r.kind == FetchReply::Block) {
            FUZZ_CHECK(r.block_num == be16(v, 1));
            // The data lies between number and CRC, inside the value.
            FUZZ_CHECK(r.data.data() == v.data() + 3 && r.data.size() == v.size() - 7);
            FUZZ_CHECK(r.crc == be32(v, v.size() - 4));
            const uLong ref = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(r.data.data()),
                                      uInt(r.data.size()));
            FUZZ_CHECK(r.crc_ok() == (quint32(ref) == r.crc));
        }
    } else if (sub == 2) {
        FUZZ_CHECK(r.kind == FetchReply::End);
    } else {
        FUZZ_CHECK(r.kind == FetchReply::Other);
    }
}

void check_dos_time(quint16 t, quint16 d)
{
    const QDateTime dt = dos_datetime(t, d);
    const int h = t >> 11, m = (t >> 5) & 0x3F, s = (t & 0x1F) * 2;
    const int y = 1980 + (d >> 9), mo = (d >> 5) & 0x0F, da = d & 0x1F;
    const bool ok = QDate::isValid(y, mo, da) && h < 24 && m < 60 && s < 60;
    FUZZ_CHECK(dt.isValid() == ok);
    if (ok) {
        FUZZ_CHECK(dt.timeSpec() == Qt::UTC);
        FUZZ_CHECK(dt.date() == QDate(y, mo, da) && dt.time() == QTime(h, m, s));
    }
}

// The local path of a device path: exactly the base and the path's non-empty
// parts, all acceptable names; otherwise none. Only an absolute base gives
// one: a relative one would follow the working folder.
void check_local_path(const QString &base, const QString &device_path)
{
    const std::optional<QString> p = local_path_under(base, device_path);
    const QStringList parts = device_path.split(u'/', Qt::SkipEmptyParts);
    bool ok = base.startsWith(u'/') && !parts.isEmpty();
    for (const QString &part : parts)
        ok = ok && name_ok(part);
    FUZZ_CHECK(p.has_value() == ok);
    if (!p)
        return;
    const QString clean = QDir::cleanPath(base);
    const QString prefix = clean.endsWith(u'/') ? clean : clean + u'/';
    FUZZ_CHECK(p->startsWith(prefix) && p->size() > prefix.size());
    FUZZ_CHECK(*p == prefix + parts.join(u'/'));
    FUZZ_CHECK(QDir::cleanPath(*p) == *p);
}

// Every row below parent: names that can stand alone, none twice, directories
// first, each group in ascending order; every file row maps under base.
void check_tree(const LazyDirectoryItemModel &m, const QModelIndex &parent, const QString &base)
{
    QString last_dir, last_file;
    bool seen_file = false, any_dir = false;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        const QString name = i.data().toString();
        FUZZ_CHECK(name_ok(name));
        const bool dir = i.data(LazyDirectoryItemModel::ExpandableRole).toBool();
        if (dir) {
            FUZZ_CHECK(!seen_file);
            FUZZ_CHECK(!any_dir || last_dir < name);
            last_dir = name;
            any_dir = true;
            FUZZ_CHECK(m.filename_from_index(i).isEmpty());
            check_tree(m, i, base);
        } else {
            FUZZ_CHECK(!seen_file || last_file < name);
            last_file = name;
            seen_file = true;
            FUZZ_CHECK(m.rowCount(i) == 0);
            const QString path = m.filename_from_index(i);
            FUZZ_CHECK(path == m.path_of(i) && path.endsWith(u'/' + name));
            check_local_path(base, path);
        }
    }
}

const char *const BASES[] = {"/tmp/varnolt-fuzz", "/tmp/varnolt-fuzz/", "rel/dl", "/", "/tmp/a/../b/./c"};

// Local files to upload: empty, one block, three blocks, and one that is not there.
const qint64 SOURCE_SIZES[] = {0, 5, 2 * 4096 + 100, -1};
// Where uploads go: the root, a folder, a bare name (the root too), a name
// with no ISO-8859-1 form.
const char16_t *const DESTS[] = {u"/up.bin", u"/logs/up.bin", u"up.bin", u"/\u20ac"};

QString source_path(size_t k)
{
    static const QString prefix = QStringLiteral("varnolt-fuzz-put-");
    static QTemporaryDir dir{(fuzz::remove_leftovers(prefix), fuzz::scratch_parent()) + u'/' + prefix +
                             QString::number(::getpid()) + QStringLiteral("-XXXXXX")};
    static const bool made = [] {
        FUZZ_CHECK(dir.isValid());
        for (size_t i = 0; i < std::size(SOURCE_SIZES); ++i) {
            if (SOURCE_SIZES[i] < 0)
                continue;
            QFile f(dir.filePath(QString::number(i)));
            FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(QByteArray(SOURCE_SIZES[i], 'u')) == SOURCE_SIZES[i]);
        }
        return true;
    }();
    (void)made;
    return dir.filePath(QString::number(k));
}

// The steps of op 1, op / 4 % 8: a tree listing of a directory row (bytes[0]
// picks it), a caller's listing of one, a delete of a listed file (bytes[0]),
// an upload (bytes[0] the source, bytes[1] the destination), Cancel, the clock
// on by bytes[0] * 100 ms with the timers firing, the link going and coming
// back, the caller ending its upload.
enum Step { Ls, LsThen, Rm, Put, Cancel, Clock, Relink, StopPut };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    fuzz::Bytes in(data, size);
    const QString base = QString::fromLatin1(BASES[in.u8() % std::size(BASES)]);
    // Before the rig: every callback it hands out outlives the browser.
    fuzz::Asks asks;
    Rig rig;
    asks.watch(rig.view);
    rig.view.connected = true;
    rig.fs->set_connected(true);
    const auto link_up = [&rig] { return rig.view.connected; };
    fuzz::SilentDevice silent(rig.clock_ms, *rig.timer, rig.put_timer, link_up);
    QStringList dirs{QStringLiteral("/")};
    QStringList files{QStringLiteral("/a.txt")};
    bool uploads_ever = false;
    bool deletes_ever = false;
    try {
        while (!in.empty()) {
            const uint8_t op_byte = in.u8();
            const QByteArray bytes = in.take(in.u8());
            const uint8_t b0 = bytes.isEmpty() ? 0 : quint8(bytes[0]);
            const uint8_t b1 = bytes.size() < 2 ? 0 : quint8(bytes[1]);
            switch (op_byte % 4) {
            case 0: {
                check_list_reply(bytes);
                check_fetch_reply(bytes);
                FUZZ_CHECK(status_of(bytes) == (bytes.isEmpty() ? std::nullopt : std::optional<int>(quint8(bytes[0]))));
                if (bytes.size() >= 4)
                    check_dos_time(be16(bytes, 0), be16(bytes, 2));
                FUZZ_CHECK(name_problem(QString::fromLatin1(bytes)).isEmpty() == name_ok(QString::fromLatin1(bytes)));
                const int type = REPLY_TYPES[op_byte / 4 % std::size(REPLY_TYPES)];
                const QString deleting = rig.fs->active_rm();
                rig.reply(type, bytes);
                if (type == API2_DEL && !deleting.isEmpty() && b0 == 0 && rig.fs->active_rm().isEmpty())
                    asks.done(QStringLiteral("rm ") + deleting);
                break;
            }
            case 1:
                switch (op_byte / 4 % 8) {
                case Ls:
                    // Listings are asked for rows of the tree only, as the page does.
                    asks.may_start();
                    rig.fs->ls(dirs[b0 % dirs.size()]);
                    break;
                case LsThen:
                    rig.fs->ls_then(dirs[b0 % dirs.size()], asks.listing());
                    break;
                case Rm: {
                    const QString path = files[b0 % files.size()];
                    asks.ask(QStringLiteral("rm ") + path, rig.view.connected);
                    rig.fs->rm(path);
                    deletes_ever = true;
                    break;
                }
                case Put: {
                    // A new upload drops the one running without a word.
                    if (rig.fs->put_active())
                        asks.upload_dropped();
                    PutCallback cb = asks.upload();
                    asks.upload_started(rig.fs->start_put(source_path(b0 % std::size(SOURCE_SIZES)),
                                                          QString::fromUtf16(DESTS[b1 % std::size(DESTS)]),
                                                          std::move(cb)));
                    uploads_ever = true;
                    break;
                }
                case Cancel:
                    if (rig.fs->put_active())
                        asks.upload_dropped();
                    rig.fs->cancel();
                    break;
                case Clock:
                    silent.run(b0 * 100);
                    break;
                case Relink:
                    asks.link_ended();
                    rig.view.connected = false;
                    rig.fs->set_connected(false);
                    rig.view.connected = true;
                    rig.fs->set_connected(true);
                    break;
                case StopPut:
                    if (rig.fs->put_active())
                        asks.upload_dropped();
                    rig.fs->stop_put();
                    break;
                }
                break;
            case 2:
                check_local_path(base, QString::fromLatin1(bytes));
                break;
            case 3: {
                const bool dir = b0 & 1;
                const QString listing = rig.fs->active_ls();
                const QByteArray name = bytes.isEmpty() ? bytes : bytes.sliced(1);
                // A caller's listing (an upload's too, even one dropped since)
                // may be the one running: its entries stay out of the tree.
                // A delete asked while one given up is owed waits for a listing of
                // its own, a caller's too.
                const bool for_caller = asks.listing_waits() || rig.fs->put_active() ||
                                        ((uploads_ever || deletes_ever) && (rig.timer->running || !listing.isEmpty()));
                rig.reply(API2_LS, reply::entry(name, dir, quint32(name.size()) * 1000));
                const QString full = QString(listing + u'/' + QString::fromLatin1(name)).replace(QStringLiteral("//"), QStringLiteral("/"));
                // Taken whenever a listing runs and the name is acceptable (the
                // tree's check finds any other name that got in).
                const bool taken = !listing.isEmpty() && name_ok(QString::fromLatin1(name));
                const QModelIndex row = taken ? index_at(*rig.fs->model(), full) : QModelIndex();
                FUZZ_CHECK(row.isValid() == taken || (for_caller && !row.isValid()));
                if (row.isValid() && dir && !dirs.contains(full) &&
                    row.data(LazyDirectoryItemModel::ExpandableRole).toBool())
                    dirs.append(full);
                if (row.isValid() && !dir && !files.contains(full))
                    files.append(full);
                break;
            }
            }
        }
        // The device says nothing more: whatever waits must end.
        silent.wait_out(asks.requests());
        asks.check_ended(*rig.fs, *rig.timer, link_up());
    } catch (...) {
        FUZZ_CHECK(!"a reader threw");
    }
    for (const QString &line : rig.diags)
        FUZZ_CHECK(!line.contains(QLatin1String(" failed")));
    const LazyDirectoryItemModel &m = *rig.fs->model();
    const QModelIndex root = m.root_index();
    FUZZ_CHECK(root.isValid() && root.data().toString() == QLatin1String("/"));
    check_tree(m, root, base);
    return 0;
}
