// The simulated device's file system, driven frame by frame with a codec of the
// test's own: what the device answers to listings, downloads, deletes and uploads,
// and what each fault switch changes.
#include <QCommandLineParser>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <variant>
#include <zlib.h>

#include "sim_device.h"
#include "sim_files_wire.h"

using namespace simwire;

namespace {
// Keeps what the device sends, and its pauses.
class Capture : public SimSink {
public:
    // Bytes and pauses are kept apart, so their order relative to each other is lost: a pause
    // between two replies looks the same as one before both.
    QByteArray bytes;
    QList<int> pauses;
    void send(const QByteArray &b) override { bytes += b; }
    void pause(int ms) override { pauses << ms; }
    void hang_up() override {}
};

// Ties a temporary folder, a device and a sink together and turns the text steps of the tests into
// frames and the replies back into text. The clock callback holds this, so the object has to stay
// where it was built. Members are destroyed in reverse order, so the device goes before the folder
// it serves is removed.
class Rig {
public:
    // An invalid temporary folder stops make_files from running and leaves ok false, so a test has
    // to check ok before it relies on the files.
    explicit Rig(const QStringList &files)
    {
        dev.set_baud(115200);
        // Time moves only in a "wait" step. The tests never sleep, and 249 ms against 250 ms can
        // be told apart exactly.
        dev.files().set_clock([this] { return now_ms; });
        ok = dir.isValid() && make_files(dir.path(), files);
    }

    // Passes args through the same option list and parser class that bad_options uses. The first
    // string stands for the program name, which the parser skips. Returns false with the text in
    // *error, either from the parser (unknown option, missing value) or from SimFiles (a value it
    // refuses).
    bool configure(const QStringList &args, QString *error)
    {
        QCommandLineParser parser;
        parser.addOptions(SimFiles::options());
        if (!parser.parse(QStringList{QStringLiteral("quorl-sim"), QStringLiteral("--files"), dir.path()} + args)) {
            *error = parser.errorText();
            return false;
        }
        return dev.files().configure(parser, error);
    }

    // Sends the bytes as one read and returns the decoded replies. Every reply also passes through
    // take, so got follows the download without the steps having to collect it. The sink is
    // cleared first; otherwise the replies of earlier steps would be reported again.
    QList<Tlv> exchange(const QByteArray &frame)
    {
        sink.bytes.clear();
        sink.pauses.clear();
        dev.feed(frame, 0, sink);
        const QList<Tlv> replies = parse(sink.bytes);
        for (const Tlv &t : replies)
            take(t);
        return replies;
    }

    // One request, or several joined by " + " that the device reads at once.
    QString step(const QString &line)
    {
        // Nothing is fed here, and take is not called: blocks the device sends on its own are
        // described but not added to got. In the row with --fetch-repeat 250, block 2 first
        // arrives intact in a wait, and it is the later "resend 2" that brings it into got.
        if (line.startsWith(QLatin1String("wait "))) {
            // The device's own replies due once this much more time has passed.
            now_ms += line.mid(5).toLongLong();
            sink.bytes.clear();
            sink.pauses.clear();
            dev.push_due(sink);
            return described(parse(sink.bytes));
        }
        QByteArray frames;
        // The frames are joined before anything is sent, so the device sees them in one feed. A
        // part that yields text, such as "got" or "disk", ends the step at once with that text,
        // and the frames gathered before it are not sent; such verbs belong in steps of their own.
        for (const QString &one : line.split(QStringLiteral(" + "))) {
            const std::variant<QByteArray, QString> f = request(one);
            if (const QString *text = std::get_if<QString>(&f))
                return *text;
            frames += std::get<QByteArray>(f);
        }
        return described(exchange(frames));
    }

    QTemporaryDir dir;
    SimDevice dev;
    Capture sink;
    bool ok = false;
    QByteArray got;         // the data of the last download, as the program takes it
    qint64 got_blocks = -1; // blocks taken; -1 before a header
    qint64 now_ms = 0;      // the device's clock for its own replies

private:
    // Pauses come first whatever their place among the replies, then the replies in the order
    // sent. It reads sink.pauses, so it has to run before the next exchange clears them. No pause
    // and no reply give an empty string, which is how the tables write "no answer".
    QString described(const QList<Tlv> &r) const
    {
        QStringList out;
        for (int ms : std::as_const(sink.pauses))
            out << QStringLiteral("pause %1").arg(ms);
        for (const Tlv &t : r)
            out << describe(t);
        return out.join(QStringLiteral("; "));
    }

    // The frame of one request, or the answer of a step that sends none.
    std::variant<QByteArray, QString> request(const QString &line)
    {
        // A missing argument reads as an empty string through value(), while w[0] exists even for
        // an empty line because split returns at least one part.
        const QStringList w = line.split(QLatin1Char(' '));
        const QString verb = w[0];
        const QString arg = w.value(1);
        if (verb == QLatin1String("ls") || verb == QLatin1String("fetch") || verb == QLatin1String("del")) {
            const int type = verb == QLatin1String("ls") ? SimFiles::LS
                             : verb == QLatin1String("fetch") ? SimFiles::FETCH
                                                              : SimFiles::DEL;
            // The path is percent-decoded so that a step can carry bytes that cannot be typed:
            // "/n%00ul" goes out with a zero byte between n and ul.
            return frame_of(type, QByteArray::fromPercentEncoding(arg.toLatin1()));
        } else if (verb == QLatin1String("ack") || verb == QLatin1String("resend")) {
            // One byte for the kind, 1 to accept and 2 to ask again, then the block number in two
            // bytes. "ack 1" gives 01 00 01, the value in the second request of the fetch row in
            // frames_data.
            return frame_of(SimFiles::FETCH_ACK, SimDevice::be((verb == QLatin1String("ack") ? 1 : 2), 1) + SimDevice::be(arg.toUInt(), 2));
        } else if (verb == QLatin1String("put")) {
            // Four bytes of size, high byte first, then the name as it stands; unlike the paths
            // above it is not percent-decoded. "put 5000 fw.gpg" starts with 00 00 13 88.
            return frame_of(SimFiles::PUT, SimDevice::be(arg.toUInt(), 4) + w.value(2).toLatin1());
        } else if (verb == QLatin1String("data") || verb == QLatin1String("bad-data")) {
            // "data 4096 904" means offset 4096, length 904. The content is made from the offset,
            // so the blocks of one upload fit together into upload_bytes(0, size), which disk_text
            // checks for. The CRC covers the four offset bytes as well as the data, unlike a
            // download block, whose CRC covers the data alone.
            QByteArray block = SimDevice::be(arg.toUInt(), 4) + upload_bytes(arg.toLongLong(), w.value(2).toLongLong());
            quint32 crc = ::crc32(0, reinterpret_cast<const Bytef *>(block.constData()), block.size());
            // Inverting all bits cannot give the right value by chance, so the block is wrong in
            // its CRC alone.
            if (verb == QLatin1String("bad-data"))
                crc = ~crc;
            return frame_of(SimFiles::PUT_DATA, block + SimDevice::be(crc, 4));
        } else if (verb == QLatin1String("rate")) {
            return frame_of(SimDevice::HIGHSPEED, SimDevice::be(arg.toUInt(), 1));
        } else if (verb == QLatin1String("baud")) {
            // This verb and the two below ask the rig, not the device, so no frame goes out and
            // the device's state stays as it was.
            return QString::number(dev.baud());
        } else if (verb == QLatin1String("got")) {
            return got_text();
        } else if (verb == QLatin1String("disk")) {
            return disk_text(arg);
        }
        // No row expects this text, so a misspelt verb fails the comparison instead of passing as
        // a request without an answer.
        return QStringLiteral("unknown step");
    }

    // A block counts only after its download's header, in order, with its CRC.
    void take(const Tlv &t)
    {
        // Replies to listings, deletes and uploads may come in between, and they leave the
        // download untouched.
        if (t.type != SimFiles::FETCH || t.value.isEmpty())
            return;
        const QByteArray &v = t.value;
        // The first byte tells the parts of a download apart: 0 header, 1 block, 2 end. A header
        // of any length starts afresh, so a download abandoned halfway leaves nothing behind in
        // got.
        if (v[0] == 0) {
            got.clear();
            got_blocks = 0;
        } else if (v[0] == 1 && v.size() >= 7 && got_blocks >= 0) {
            // A block is 1 byte of kind, 2 of number, the data and 4 of CRC, so 7 bytes is the
            // least that can be read and means no data. For "abc" the value has 10 bytes and
            // mid(3, 3) is the text.
            const QByteArray data = v.mid(3, v.size() - 7);
            // The number expected next is kept to 16 bits like the one on the wire: after 65535
            // blocks it is 65536 & 0xFFFF, which is 0, and then 1. A block sent twice carries a
            // number already passed and is ignored, and so is a block after a gap.
            if (SimDevice::read_be(v, 1, 2) == static_cast<quint64>((got_blocks + 1) & 0xFFFF)
                && ::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), data.size())
                       == SimDevice::read_be(v, v.size() - 4, 4)) {
                got += data;
                ++got_blocks;
            }
        } else if (v[0] == 2) {
            // Blocks after the end are ignored until the next header. The data stays in got, so a
            // "got" step still works after the download is over.
            got_blocks = -1;
        }
    }

    QString got_text() const
    {
        // The order of the checks decides ties. An empty download matches zero.bin on the disk
        // before it can match the zero generated bytes, which is why that row expects "as on
        // disk". A match means that some file in the folder has this content, not that the
        // requested one does.
        const auto label = [this] {
            QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (QFile f(it.next()); f.open(QIODevice::ReadOnly) && f.readAll() == got)
                    return "as on disk";
            if (got == SimFiles::ODD_CONTENT)
                return "odd content";
            if (got == SimFiles::virtual_bytes(0, got.size()))
                return "generated";
            return "other";
        };
        return QStringLiteral("%1 bytes, %2").arg(got.size()).arg(QLatin1String(label()));
    }

    // The name is relative to the folder and has no leading slash, unlike the paths sent to the
    // device: filePath does not accept an absolute one.
    QString disk_text(const QString &name) const
    {
        const QFileInfo fi(dir.filePath(name));
        if (!fi.exists())
            return QStringLiteral("absent");
        if (fi.isDir())
            return QStringLiteral("folder");
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable");
        const QByteArray all = f.readAll();
        // ", as sent" needs the whole content to match the upload pattern from offset 0. A block
        // that was lost, kept twice or written at the wrong place loses the suffix even if the
        // size is right.
        return QStringLiteral("%1 bytes%2").arg(all.size()).arg(all == upload_bytes(0, all.size()) ? ", as sent" : "");
    }
};

// Each entry is name, content and time; "#10000" asks for that many bytes and a trailing slash for
// a folder. The line for logs/ stands after the one for logs/b.log because creating a file changes
// the time of the folder around it, and the root listing expects 03:04:06.
const QStringList FOLDER = {
    QStringLiteral("a.txt|abc|2024-05-17T13:47:58"),
    QStringLiteral("logs/b.log|#10000|2024-12-31T23:59:59"),
    QStringLiteral("logs/|-|2023-01-02T03:04:06"),
    QStringLiteral("empty/|-|2023-01-02T03:04:06"),
    QStringLiteral("zero.bin||2024-05-17T13:47:58"),
};

// The file's time is 23:59:59, but the device reports 23:59:58, as it counts in steps of two
// seconds. The 10000 bytes go out as 4096, 4096 and 1808 with the default block size.
const QString B_LOG = QStringLiteral("header 10000 2024-12-31 23:59:58; block 1 4096 ok");
} // namespace

// Checks the device's CRC, its exact bytes, its behaviour step by step, the wrap of block numbers
// and its refusal of bad option values. Qt Test runs the private slots as tests and calls a slot
// ending in _data first, to fill the table for the slot of the same name. Each table row builds
// its own device, so no row depends on what another left behind.
class TstSimFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crc_is_zlibs_data();
    void crc_is_zlibs();
    void frames_data();
    void frames();
    void exchanges_data();
    void exchanges();
    void block_numbers_wrap_past_65535();
    void bad_options_data();
    void bad_options();
};

void TstSimFiles::crc_is_zlibs_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc"); // 0: zlib's alone
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
    QTest::newRow("abc") << QByteArray("abc") << 0x352441C2u;
    QByteArray random(5000, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator gen(42);
    for (char &c : random)
        c = static_cast<char>(gen.bounded(256));
    QTest::newRow("random") << random << 0u;
}

// The other tests build and check frames with zlib's function, so the device's own has to agree
// with it before their results mean anything.
void TstSimFiles::crc_is_zlibs()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    const quint32 zlib = ::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), data.size());
    QCOMPARE(SimFiles::crc32(data), zlib);
    // Comparing zlib with a known value catches a wrong call to zlib, which the comparison above
    // would not if both sides were wrong alike. The CRC of empty data really is 0, so its row
    // loses nothing by being skipped here.
    if (crc)
        QCOMPARE(zlib, crc);
}

// Whole frames against bytes worked out by hand from the protocol.
void TstSimFiles::frames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("list /") << QStringList{QStringLiteral("a.txt|#1048576|2024-12-31T23:59:58")}
                            << QStringList{QStringLiteral("41 4C 32 32 62 04 9B 74 01 2F")}
                            << QStringList{QStringLiteral("41 4C 32 32 62 1B 9B 74 18 01 00 10 00 00 00 20 07 E8 00 0C "
                                                          "00 1F 00 17 00 3B 00 3A 61 2E 74 78 74"
                                                          " 41 4C 32 32 62 04 9B 74 01 02")};
    // One request may draw several frames: the header and block 1 arrive together, and the
    // acknowledgement of block 1 brings the end. The block closes with 35 24 41 C2, the CRC of
    // "abc" that crc_is_zlibs_data also lists.
    QTest::newRow("fetch, accept block 1")
        << QStringList{QStringLiteral("logs/a.txt|abc|2024-05-17T13:47:58")}
        << QStringList{QStringLiteral("41 4C 32 32 62 0E 9B 75 0B 2F 6C 6F 67 73 2F 61 2E 74 78 74"),
                       QStringLiteral("41 4C 32 32 62 06 9B 78 03 01 00 01")}
        << QStringList{QStringLiteral("41 4C 32 32 62 0C 9B 75 09 00 00 00 00 03 6D FD 58 B1"
                                      " 41 4C 32 32 62 0D 9B 75 0A 01 00 01 61 62 63 35 24 41 C2"),
                       QStringLiteral("41 4C 32 32 62 04 9B 75 01 02")};
    QTest::newRow("delete /a.txt") << QStringList{QStringLiteral("a.txt|abc|2024-05-17T13:47:58")}
                                   << QStringList{QStringLiteral("41 4C 32 32 62 09 9B 76 06 2F 61 2E 74 78 74")}
                                   << QStringList{QStringLiteral("41 4C 32 32 62 04 9B 76 01 00")};
    // The folder starts empty and no data follows, so the answer is to the announcement alone.
    QTest::newRow("announce an upload of 5000 bytes")
        << QStringList{} << QStringList{QStringLiteral("41 4C 32 32 62 0D 9B 77 0A 00 00 13 88 66 77 2E 67 70 67")}
        << QStringList{QStringLiteral("41 4C 32 32 62 04 9B 79 01 00")};
}

// Feeds literal bytes and compares literal bytes, without frame_of or parse. The exchanges below
// go through that codec in both directions, so a mistake it shared with the device would pass
// there but not here.
void TstSimFiles::frames()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, replies);
    Rig rig(files);
    QVERIFY(rig.ok);
    // The root is set directly rather than through configure, so no fault switch is involved.
    rig.dev.files().set_root(rig.dir.path());
    Capture sink;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        sink.bytes.clear();
        rig.dev.feed(hex(requests[i]), 0, sink);
        // Comparing spaced hex makes a failure print readable bytes.
        QCOMPARE(sink.bytes.toHex(' '), hex(replies[i]).toHex(' '));
    }
}

// Each row gives the switches, the steps and one expected text per step, where "" means that the
// device stays silent. A row starts from a fresh copy of FOLDER, and the state carries over from
// step to step within it, so the order of the steps matters.
void TstSimFiles::exchanges_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected"); // the replies to each step

    // Starts with "; " so that entries can be chained; the first one in a reply drops those two
    // characters with mid(2).
    const QString odd = QStringLiteral("; entry \"%1\" 31 file ") + T;
    // Takes plain literals only, so rows that join texts with + build their QStringList directly.
    auto S = [](std::initializer_list<const char *> l) {
        QStringList out;
        for (const char *s : l)
            out << QString::fromUtf8(s);
        return out;
    };

    // Listing.
    QTest::newRow("list the root")
        << QStringList() << S({"ls /"})
        << QStringList{QStringLiteral("entry \"a.txt\" 3 file %1; entry \"empty\" 0 dir 2023-01-02 03:04:06; "
                                      "entry \"logs\" 0 dir 2023-01-02 03:04:06; entry \"zero.bin\" 0 file %1; listed")
                           .arg(T)};
    // Doubled and trailing slashes make no difference to the folder listed.
    QTest::newRow("list a sub-folder, times to two seconds")
        << QStringList() << S({"ls /logs", "ls //logs/"})
        << QStringList(2, QStringLiteral("entry \"b.log\" 10000 file 2024-12-31 23:59:58; listed"));
    // A failed listing cannot be told from an empty folder: all five answer with the closing reply
    // alone, including the paths that climb out of the root.
    QTest::newRow("list nothing: empty, missing, outside, a file")
        << QStringList() << S({"ls /empty", "ls /nothing", "ls /../", "ls /logs/../..", "ls /a.txt"})
        << QStringList(5, QStringLiteral("listed"));
    // The last name is empty and needs the = form, since nothing follows it that the parser could
    // take as its value. Names are expected percent-encoded, so control bytes show up in a failure
    // message.
    QTest::newRow("odd names beside the folder's entries")
        << S({"--list-name", "..", "--list-name", "a/../../x", "--list-name", "..\\x", "--list-name", "a/b",
              "--list-name", "n%00ul", "--list-name", "c%01t%1Fl", "--list-name="})
        << S({"ls /empty"})
        << QStringList{odd.arg("..").mid(2) + odd.arg("a/../../x") + odd.arg("..\\x") + odd.arg("a/b")
                       + odd.arg("n%00ul") + odd.arg("c%01t%1Fl") + odd.arg("") + "; listed"};
    QTest::newRow("odd names in place of the folder's")
        << S({"--list-name", "..", "--list-names-only"}) << S({"ls /"})
        << QStringList{odd.arg("..").mid(2) + "; listed"};
    // A name given by the switch is looked up as it stands, ".." included, and serves the 31 bytes
    // of ODD_CONTENT. An ordinary path with ".." that leaves the root gets 6 for a delete; here it
    // gets 0.
    QTest::newRow("odd names are served")
        << S({"--list-name", "a/../../x", "--list-name", "n%00ul"})
        << S({"fetch /a/../../x", "ack 1", "got", "fetch //n%00ul", "del /a/../../x"})
        << QStringList{"header 31 " + T + "; block 1 31 ok", "end", "31 bytes, odd content",
                       "header 31 " + T + "; block 1 31 ok", "del 0"};
    // The listing announces 100 bytes, but a download ends at once and a delete gets 4, the same
    // as for a path that never existed.
    QTest::newRow("a listed file that is missing")
        << S({"--missing-name", "gone.txt"}) << S({"ls /empty", "fetch /empty/gone.txt", "del /empty/gone.txt"})
        << QStringList{"entry \"gone.txt\" 100 file " + T + "; listed", "end", "del 4"};
    // The content is generated rather than read from the folder: after two blocks got holds 2 *
    // 4096 = 8192 bytes and matches virtual_bytes. A delete takes the entry out of later listings.
    QTest::newRow("a virtual file")
        << S({"--virtual-file", "/logs/big.bin:300000000"})
        << S({"ls /logs", "fetch /logs/big.bin", "ack 1", "got", "del /logs/big.bin", "ls /logs"})
        << QStringList{"entry \"b.log\" 10000 file 2024-12-31 23:59:58; entry \"big.bin\" 300000000 file " + T
                           + "; listed",
                       "header 300000000 " + T + "; block 1 4096 ok", "block 2 4096 ok", "8192 bytes, generated",
                       "del 0", "entry \"b.log\" 10000 file 2024-12-31 23:59:58; listed"};

    // Downloads.
    QTest::newRow("stop-and-wait")
        << QStringList() << S({"fetch /logs/b.log", "ack 1", "ack 2", "ack 3", "got", "ack 3", "resend 4"})
        << QStringList{B_LOG, "block 2 4096 ok", "block 3 1808 ok", "end", "10000 bytes, as on disk", "", ""};
    // With nothing to send, the end follows the header directly and waits for no acknowledgement.
    QTest::newRow("empty file") << QStringList() << S({"fetch /zero.bin", "got"})
                                << QStringList{"header 0 " + T + "; end", "0 bytes, as on disk"};
    QTest::newRow("block size")
        << S({"--block-size", "3000"}) << S({"fetch /logs/b.log", "ack 1", "ack 2", "ack 3", "ack 4", "got"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 3000 ok", "block 2 3000 ok", "block 3 3000 ok",
                       "block 4 1000 ok", "end", "10000 bytes, as on disk"};
    // The value of such a block is 1 + 2 + 32756 + 4 = 32763 bytes. One more byte of data is
    // refused, as bad_options_data checks. The rest is 40000 - 32756 = 7244.
    QTest::newRow("the largest block fills a frame")
        << S({"--block-size", "32756", "--virtual-file", "/v.bin:40000"})
        << S({"fetch /v.bin", "ack 1", "ack 2", "got"})
        << QStringList{"header 40000 " + T + "; block 1 32756 ok", "block 2 7244 ok", "end", "40000 bytes, generated"};
    // Four blocks may be unacknowledged by default. "ack 1" makes room for block 5; the next three
    // have no block left to release, and the end waits for the acknowledgement of the last one.
    QTest::newRow("streaming")
        << S({"--streaming", "--block-size", "2000"})
        << S({"fetch /logs/b.log", "ack 1", "ack 2", "ack 3", "ack 4", "ack 5", "got"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 2000 ok; block 2 2000 ok; block 3 2000 ok; "
                       "block 4 2000 ok",
                       "block 5 2000 ok", "", "", "", "end", "10000 bytes, as on disk"};
    // Blocks 2, 3 and 4 are out when block 2 turns out bad, so a receiver asks for block 2 once
    // for each of them. The first request sends all three again; the other two get nothing, or the
    // window would be repeated three times.
    QTest::newRow("streaming goes back to a block asked for again")
        << S({"--window", "3", "--block-size", "2000", "--bad-crc", "2"})
        << S({"fetch /logs/b.log", "ack 1", "resend 2", "resend 2", "resend 2", "ack 2", "ack 3", "ack 4", "ack 5",
              "got"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 2000 ok; block 2 2000 bad; block 3 2000 ok",
                       "block 4 2000 ok",
                       "block 2 2000 ok; block 3 2000 ok; block 4 2000 ok",
                       "",
                       "",
                       "block 5 2000 ok",
                       "",
                       "",
                       "end",
                       "10000 bytes, as on disk"};
    // Block 2 never went out, so only 3 and 4 can each cause a request. The first is answered, the
    // second ignored, and the third counts as a new one and sends the window again.
    QTest::newRow("streaming past a dropped block")
        << S({"--window", "3", "--block-size", "2000", "--drop-block", "2"})
        << S({"fetch /logs/b.log", "ack 1", "resend 2", "resend 2", "resend 2"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 2000 ok; block 3 2000 ok", "block 4 2000 ok",
                       "block 2 2000 ok; block 3 2000 ok; block 4 2000 ok", "", "block 2 2000 ok; block 3 2000 ok; "
                                                                               "block 4 2000 ok"};
    // With block 1 outstanding, "resend 3" is ignored and "resend 1" answered. Once block 1 is
    // accepted it cannot be had again, and "ack 3" does nothing while block 2 is still waiting.
    QTest::newRow("a resend request names the next block or nothing")
        << QStringList() << S({"fetch /logs/b.log", "resend 3", "resend 1", "ack 1", "resend 1", "ack 3"})
        << QStringList{B_LOG, "", "block 1 4096 ok", "block 2 4096 ok", "", ""};
    QTest::newRow("bad CRC once")
        << S({"--bad-crc", "2"}) << S({"fetch /logs/b.log", "ack 1", "resend 2", "ack 2", "ack 3", "got"})
        << QStringList{B_LOG, "block 2 4096 bad", "block 2 4096 ok", "block 3 1808 ok", "end",
                       "10000 bytes, as on disk"};
    // The number after the colon counts the sends that go wrong: two bad ones, then a good one.
    // Without it the fault strikes once.
    QTest::newRow("bad CRC twice")
        << S({"--bad-crc", "1:2"}) << S({"fetch /logs/b.log", "resend 1", "resend 1"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 4096 bad", "block 1 4096 bad", "block 1 4096 ok"};
    // "last" is worked out from the file, here block 3 of 10000 bytes, and "all" has no limit: the
    // first send and all five repeats are bad.
    QTest::newRow("bad CRC on every send of the last block")
        << S({"--bad-crc", "last:all"})
        << S({"fetch /logs/b.log", "ack 1", "ack 2", "resend 3", "resend 3", "resend 3", "resend 3", "resend 3"})
        << QStringList{B_LOG, "block 2 4096 ok", "block 3 1808 bad", "block 3 1808 bad", "block 3 1808 bad",
                       "block 3 1808 bad", "block 3 1808 bad", "block 3 1808 bad"};
    // The count starts again with each download, so both see the fault.
    QTest::newRow("bad CRC in each download")
        << S({"--bad-crc", "1"}) << S({"fetch /a.txt", "fetch /a.txt"})
        << QStringList(2, "header 3 " + T + "; block 1 3 bad");
    QTest::newRow("dropped block")
        << S({"--drop-block", "2"}) << S({"fetch /logs/b.log", "ack 1", "resend 2", "ack 2"})
        << QStringList{B_LOG, "", "block 2 4096 ok", "block 3 1808 ok"};
    QTest::newRow("dropped last block, every time")
        << S({"--drop-block", "last:all"}) << S({"fetch /a.txt", "resend 1", "resend 1"})
        << QStringList{"header 3 " + T, "", ""};
    // The silence belongs to one download: a new request is answered up to its own block 1.
    QTest::newRow("quiet after block 1")
        << S({"--quiet-after", "1"}) << S({"fetch /logs/b.log", "ack 1", "resend 2", "fetch /a.txt"})
        << QStringList{B_LOG, "", "", "header 3 " + T + "; block 1 3 ok"};
    QTest::newRow("quiet after the header")
        << S({"--quiet-after", "0"}) << S({"fetch /logs/b.log", "resend 1"})
        << QStringList{"header 10000 2024-12-31 23:59:58", ""};
    // The delete is not merely unanswered but not carried out, as a.txt still has its 3 bytes.
    // Uploads are still answered.
    QTest::newRow("silent")
        << S({"--files-silent"}) << S({"ls /", "fetch /a.txt", "ack 1", "del /a.txt", "disk a.txt", "put 3 u"})
        << QStringList{"", "", "", "", "3 bytes", "put 0"};
    // The count covers listings of any folder, and the downloads and deletes in between do not use
    // it up.
    QTest::newRow("listings after the first two get no reply; nothing else changes")
        << S({"--lists-answered", "2"}) << S({"ls /empty", "ls /empty", "ls /empty", "fetch /a.txt", "del /zero.bin", "ls /"})
        << QStringList{"listed", "listed", "", "header 3 " + T + "; block 1 3 ok", "del 0", ""};
    QTest::newRow("no listing answered") << S({"--lists-answered", "0"}) << S({"ls /empty"}) << QStringList{""};
    // A header of an unusual length is described by that length alone, and block 1 follows it all
    // the same.
    QTest::newRow("header of 7 bytes") << S({"--header-size", "7"}) << S({"fetch /a.txt"})
                                       << QStringList{"header of 7 bytes; block 1 3 ok"};
    QTest::newRow("header of 9 bytes") << S({"--header-size", "9"}) << S({"fetch /a.txt"})
                                       << QStringList{"header of 9 bytes; block 1 3 ok"};
    // Only the announced size changes, 3 + 100 = 103; the end comes after the 3 real bytes. In the
    // next row 3 - 2 = 1 is announced and all 3 bytes still go out.
    QTest::newRow("end before the announced size")
        << S({"--size-skew", "100"}) << S({"fetch /a.txt", "ack 1"})
        << QStringList{"header 103 " + T + "; block 1 3 ok", "end"};
    QTest::newRow("end after the announced size")
        << S({"--size-skew=-2"}) << S({"fetch /a.txt", "ack 1"})
        << QStringList{"header 1 " + T + "; block 1 3 ok", "end"};
    // Block 2 of the old download comes once more, before the new header. The last request shows
    // that a finished download leaves no such block behind. In take the stray block has a number
    // already passed, and the header then clears got.
    QTest::newRow("late block of an abandoned download")
        << S({"--late-block"}) << S({"fetch /logs/b.log", "ack 1", "fetch /a.txt", "ack 1", "fetch /a.txt"})
        << QStringList{B_LOG, "block 2 4096 ok", "block 2 4096 ok; header 3 " + T + "; block 1 3 ok", "end",
                       "header 3 " + T + "; block 1 3 ok"};
    // The pause is only recorded by the sink, so no time is spent. It applies to the first
    // download request alone; the resend and the second download come without it.
    QTest::newRow("a busy device answers the first download request late")
        << S({"--fetch-delay", "4000"}) << S({"fetch /a.txt", "resend 1", "fetch /a.txt"})
        << QStringList{"pause 4000; header 3 " + T + "; block 1 3 ok", "block 1 3 ok", "header 3 " + T + "; block 1 3 ok"};
    QTest::newRow("a busy device answers every download request late")
        << S({"--fetch-delay", "50:all"}) << S({"fetch /a.txt", "ls /empty", "fetch /a.txt"})
        << QStringList{"pause 50; header 3 " + T + "; block 1 3 ok", "listed", "pause 50; header 3 " + T + "; block 1 3 ok"};
    QTest::newRow("no late block without the switch")
        << QStringList() << S({"fetch /logs/b.log", "ack 1", "fetch /a.txt"})
        << QStringList{B_LOG, "block 2 4096 ok", "header 3 " + T + "; block 1 3 ok"};
    // An ignored request gets nothing at all, not even the end that a missing file would bring.
    // The running download goes on unharmed, and its end makes the device ready for the next
    // request.
    QTest::newRow("a device serving one download at a time ignores a new request until the end")
        << S({"--fetch-busy"})
        << S({"fetch /logs/b.log", "fetch /a.txt", "ack 1", "fetch /nothing", "resend 2", "ack 2", "ack 3", "got",
              "fetch /a.txt", "ack 1", "fetch /logs/b.log"})
        << QStringList{B_LOG, "", "block 2 4096 ok", "", "block 2 4096 ok", "block 3 1808 ok", "end",
                       "10000 bytes, as on disk", "header 3 " + T + "; block 1 3 ok", "end", B_LOG};
    // Sending a block starts the 250 ms anew: after "ack 1" and after "resend 2", 249 ms bring
    // nothing. The device's own repeat counts as a second send, so block 2 is bad once and then
    // good. After the end nothing is repeated.
    QTest::newRow("the device sends an unacknowledged block again on its own")
        << S({"--fetch-repeat", "250", "--bad-crc", "2"})
        << S({"fetch /logs/b.log", "wait 249", "wait 1", "wait 250", "ack 1", "wait 249", "wait 1", "resend 2",
              "wait 249", "ack 2", "wait 249", "ack 3", "wait 1000", "got"})
        << QStringList{B_LOG, "", "block 1 4096 ok", "block 1 4096 ok", "block 2 4096 bad", "", "block 2 4096 ok",
                       "block 2 4096 ok", "", "block 3 1808 ok", "", "end", "", "10000 bytes, as on disk"};
    // The new request replaces the old download, so the repeat is the 3-byte block of a.txt and no
    // longer one of b.log.
    QTest::newRow("the device's own resends serve the newest download")
        << S({"--fetch-repeat", "100"})
        << S({"fetch /logs/b.log", "wait 100", "fetch /a.txt", "wait 100", "ack 1", "wait 1000"})
        << QStringList{B_LOG, "block 1 4096 ok", "header 3 " + T + "; block 1 3 ok", "block 1 3 ok", "end", ""};
    QTest::newRow("the device's own resends go on while it ignores a new request")
        << S({"--fetch-repeat", "100", "--fetch-busy"})
        << S({"fetch /logs/b.log", "fetch /a.txt", "wait 100", "wait 100"})
        << QStringList{B_LOG, "", "block 1 4096 ok", "block 1 4096 ok"};
    // 10000 bytes make blocks of 4000, 4000 and 2000. With 2 and 3 outstanding it is 2 that is
    // repeated. "ack 3" then accepts both at once and brings the end, though block 2 was never
    // acknowledged by itself.
    QTest::newRow("a streaming device sends the oldest unacknowledged block again")
        << S({"--fetch-repeat", "100", "--window", "2", "--block-size", "4000"})
        << S({"fetch /logs/b.log", "wait 100", "ack 1", "wait 100", "ack 3", "wait 100"})
        << QStringList{"header 10000 2024-12-31 23:59:58; block 1 4000 ok; block 2 4000 ok", "block 1 4000 ok",
                       "block 3 2000 ok", "block 2 4000 ok", "end", ""};
    QTest::newRow("no own resends once a download has gone quiet")
        << S({"--fetch-repeat", "100", "--quiet-after", "1"}) << S({"fetch /logs/b.log", "wait 1000"})
        << QStringList{B_LOG, ""};
    // Several frames in one read are handled one after another, and their replies keep that order,
    // even with a download running in between.
    QTest::newRow("requests during a download are answered in order")
        << S({"--fetch-delay", "50"})
        << S({"fetch /logs/b.log + ls /empty + ack 1 + del /zero.bin", "ls /empty + resend 2 + ls /empty"})
        << QStringList{"pause 50; " + B_LOG + "; listed; block 2 4096 ok; del 0",
                       "listed; block 2 4096 ok; listed"};
    // A missing file, a folder, a path outside the root and a path without its leading slash all
    // look alike. No download is started, so the resend request at the end has nothing to repeat.
    QTest::newRow("missing files: an end alone")
        << QStringList() << S({"fetch /nothing.txt", "fetch /logs", "fetch /../a.txt", "fetch a.txt", "resend 1"})
        << QStringList(4, QStringLiteral("end")) + QStringList{QString()};

    // Deletes.
    QTest::newRow("delete")
        << QStringList()
        << S({"del /a.txt", "disk a.txt", "del /empty", "disk empty", "del /logs", "disk logs", "del /nothing",
              "del /", "del /../x", "del a.txt"})
        << S({"del 0", "absent", "del 0", "absent", "del 7", "folder", "del 4", "del 7", "del 6", "del 6"});

    // Uploads.
    QTest::newRow("upload in two blocks")
        << QStringList() << S({"put 5000 fw.gpg", "disk fw.gpg", "data 0 4096", "data 4096 904", "disk fw.gpg"})
        << S({"put 0", "absent", "put 0", "put 0", "5000 bytes, as sent"});
    // The new file is shorter than the 10000 bytes it replaces, so leftovers of the old one would
    // show in the size.
    QTest::newRow("upload into a sub-folder, over a file")
        << QStringList() << S({"put 10 /logs/b.log", "data 0 10", "disk logs/b.log"})
        << S({"put 0", "put 0", "10 bytes, as sent"});
    QTest::newRow("an upload replaces a file only once whole")
        << QStringList() << S({"put 5000 a.txt", "data 0 4096", "disk a.txt", "data 4096 904", "disk a.txt"})
        << S({"put 0", "put 0", "3 bytes", "put 0", "5000 bytes, as sent"});
    // The announcement alone completes an upload of no bytes and creates the file. Any data after
    // it lies past the announced size and gets 17.
    QTest::newRow("empty upload") << QStringList() << S({"put 0 e.bin", "disk e.bin", "data 0 1"})
                                  << S({"put 0", "0 bytes, as sent", "put 17"});
    QTest::newRow("upload block with a bad CRC")
        << QStringList() << S({"put 5000 f", "bad-data 0 4096", "data 0 4096"}) << S({"put 0", "put 2", "put 0"});
    // The copy gets the same 0 as the first, so a sender that missed a status can just repeat the
    // block. This holds for the last block too, after the file is complete.
    QTest::newRow("an upload block sent again is kept once")
        << QStringList() << S({"put 5000 f", "data 0 4096", "data 0 4096", "data 4096 904", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "put 0", "put 0", "put 0", "5000 bytes, as sent"});
    // Data from 4096 while 0 is expected gets 16 and ends the upload, so even the right first
    // block is then refused with 18, as if nothing had been announced.
    QTest::newRow("upload with a gap")
        << QStringList() << S({"put 5000 f", "data 4096 904", "data 0 4096", "disk f"})
        << S({"put 0", "put 16", "put 18", "absent"});
    // Offset 100 is neither the next byte, 4096, nor a repeat of the last block, so it is treated
    // like a gap.
    QTest::newRow("upload blocks that overlap")
        << QStringList() << S({"put 5000 f", "data 0 4096", "data 100 904", "disk f"})
        << S({"put 0", "put 0", "put 16", "absent"});
    // The first upload breaks off at 200 bytes against 100 announced. The second is already
    // complete when the extra block comes, and the refusal leaves the stored file alone.
    QTest::newRow("upload past its announced size")
        << QStringList() << S({"put 100 f", "data 0 200", "put 10 f", "data 0 10", "data 10 10", "disk f"})
        << S({"put 0", "put 17", "put 0", "put 0", "put 17", "10 bytes, as sent"});
    QTest::newRow("upload block with no upload") << QStringList() << S({"data 0 10"}) << S({"put 18"});
    // Refused at the announcement: paths out of the root, a folder that does not exist, an
    // existing folder and the root itself.
    QTest::newRow("upload names the device refuses")
        << QStringList() << S({"put 10 ../x", "put 10 /a/../../x", "put 10 /nodir/x", "put 10 /logs", "put 10 /"})
        << QStringList(5, QStringLiteral("put 6"));
    // The late block of f gets 16 rather than 18 because an upload is running, that of g, which
    // expects offset 0.
    QTest::newRow("a new upload drops an unfinished one")
        << QStringList() << S({"put 5000 f", "data 0 4096", "put 3 g", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "put 0", "put 16", "absent"});
    // The block is stored though its status is missing, so the repeated one counts as a copy and
    // is answered with 0.
    QTest::newRow("no status for upload block 2, which is kept")
        << S({"--put-quiet", "2"}) << S({"put 5000 f", "data 0 4096", "data 4096 904", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "", "put 0", "5000 bytes, as sent"});
    QTest::newRow("no status for the last upload block, ever")
        << S({"--put-quiet", "last:all"}) << S({"put 5000 f", "data 0 4096", "data 4096 904", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "", "", "5000 bytes, as sent"});
    QTest::newRow("status 2 for upload block 1")
        << S({"--put-again", "1"}) << S({"put 5000 f", "data 0 4096", "data 0 4096", "data 4096 904", "disk f"})
        << S({"put 0", "put 2", "put 0", "put 0", "5000 bytes, as sent"});
    // A block answered with 2 is not kept although its CRC is right: the file is still absent
    // after it and appears once the third send is accepted.
    QTest::newRow("status 2 twice for the last upload block")
        << S({"--put-again", "last:2"})
        << S({"put 5000 f", "data 0 4096", "data 4096 904", "disk f", "data 4096 904", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "put 2", "absent", "put 2", "put 0", "5000 bytes, as sent"});
    // Here the number after the colon is the status, not a count. The error ends the upload, so
    // the same block again gets 18. Without a number the status is 5, as the next row shows.
    QTest::newRow("error status for upload block 2")
        << S({"--put-error", "2:42"}) << S({"put 5000 f", "data 0 4096", "data 4096 904", "data 4096 904", "disk f"})
        << S({"put 0", "put 0", "put 42", "put 18", "absent"});
    QTest::newRow("error status 5 for the first upload block")
        << S({"--put-error", "1"}) << S({"put 5000 f", "data 0 4096"}) << S({"put 0", "put 5"});
    QTest::newRow("every upload block and copy answered late")
        << S({"--put-slow", "1000"}) << S({"put 5000 f", "data 0 4096", "data 0 4096", "data 4096 904", "disk f"})
        << S({"put 0", "pause 1000; put 0", "pause 1000; put 0", "pause 1000; put 0", "5000 bytes, as sent"});
    // A good copy is taken silently, but one with a bad CRC still gets its 2.
    QTest::newRow("one status for two copies of an upload block")
        << S({"--put-once"})
        << S({"put 5000 f", "data 0 4096", "data 0 4096", "bad-data 0 4096", "data 4096 904", "data 4096 904",
              "disk f"})
        << S({"put 0", "put 0", "", "put 2", "put 0", "", "5000 bytes, as sent"});
    QTest::newRow("one late status for two copies of an upload block")
        << S({"--put-once", "--put-slow", "1000"})
        << S({"put 5000 f", "data 0 4096 + data 0 4096", "data 4096 904", "disk f"})
        << S({"put 0", "pause 1000; put 0", "pause 1000; put 0", "5000 bytes, as sent"});
    // The file is already stored when the upload closes, so status 1 for a copy of the last block
    // does not mean that anything was lost.
    QTest::newRow("the upload closed at its last block: a copy of it gets the closing status")
        << S({"--put-close", "1"})
        << S({"put 5000 f", "data 0 4096", "data 4096 904", "disk f", "data 4096 904", "data 4096 904"})
        << S({"put 0", "put 0", "put 0", "5000 bytes, as sent", "put 1", "put 1"});
    // The listing is read together with the announcement and waits behind the late answer. Later
    // steps have no pause, as the delay belongs to the announcement.
    QTest::newRow("an upload announcement answered late, and what came after it only then")
        << S({"--put-announce-delay", "2000"})
        << S({"put 5000 f + ls /empty", "data 0 4096 + ls /empty", "data 4096 904", "disk f"})
        << S({"pause 2000; put 0; listed", "put 0; listed", "put 0", "5000 bytes, as sent"});
    // The device acts as if it never saw the announcement, so the first block gets 18.
    QTest::newRow("an upload announcement lost: no reply, no upload")
        << S({"--put-announce-lost"}) << S({"put 5000 f + ls /empty", "data 0 4096", "disk f"})
        << S({"listed", "put 18", "absent"});
    QTest::newRow("every upload block accepted, the file never stored")
        << S({"--put-discard"}) << S({"put 5000 a.txt", "data 0 4096", "data 4096 904", "disk a.txt"})
        << S({"put 0", "put 0", "put 0", "3 bytes"});
    // The pause and status 2 for f come out before the 0 for g, so a sender cannot take the first
    // status after a new announcement for its answer.
    QTest::newRow("a cancelled upload's late status comes before a new upload's")
        << S({"--put-slow", "1000", "--put-again", "1"}) << S({"put 5000 f", "data 0 4096 + put 3 g"})
        << S({"put 0", "pause 1000; put 2; put 0"});
    // The file shows under its name only once whole; an unfinished upload leaves
    // what was there before.
    QTest::newRow("a listing during an upload")
        << S({"--put-slow", "10"})
        << S({"put 5000 a.txt + ls /", "data 0 4096 + ls /", "put 5000 /empty/n + data 0 4096 + ls /empty",
              "data 4096 904 + ls /logs", "disk empty/n", "disk a.txt"})
        << QStringList{"put 0; entry \"a.txt\" 3 file " + T + "; entry \"empty\" 0 dir 2023-01-02 03:04:06; "
                       "entry \"logs\" 0 dir 2023-01-02 03:04:06; entry \"zero.bin\" 0 file " + T + "; listed",
                       "pause 10; put 0; entry \"a.txt\" 3 file " + T + "; entry \"empty\" 0 dir 2023-01-02 03:04:06; "
                       "entry \"logs\" 0 dir 2023-01-02 03:04:06; entry \"zero.bin\" 0 file " + T + "; listed",
                       "pause 10; put 0; put 0; listed",
                       "pause 10; put 0; entry \"b.log\" 10000 file 2024-12-31 23:59:58; listed",
                       "5000 bytes, as sent", "3 bytes"};
    QTest::newRow("unsolicited upload status, once")
        << S({"--unsolicited-put-status", "9"}) << S({"ls /empty", "ls /empty"}) << S({"put 9; listed", "listed"});
    // The status is held back as long as the upload runs, even while a download is served, and
    // comes before the reply to the first request after the last block.
    QTest::newRow("unsolicited upload status only while no upload runs")
        << S({"--unsolicited-put-status", "9"})
        << S({"put 5000 f", "fetch /a.txt", "data 0 4096", "ack 1", "data 4096 904", "del /a.txt"})
        << QStringList{"put 0", "header 3 " + T + "; block 1 3 ok", "put 0", "end", "put 0", "put 9; del 0"};

    // The line rate.
    QTest::newRow("rate switch") << QStringList() << S({"rate 1", "baud", "rate 0", "baud"})
                                 << S({"rate 1", "1500000", "rate 0", "115200"});
    // Without the reply the switch does not happen either, and the rate stays at the one the rig
    // sets.
    QTest::newRow("rate switch unanswered") << S({"--no-rate-reply"}) << S({"rate 1", "baud"}) << S({"", "115200"});
}

void TstSimFiles::exchanges()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    // A row with a forgotten answer fails here, before the loop would read past the shorter list.
    QCOMPARE(steps.size(), expected.size());
    Rig rig(FOLDER);
    QVERIFY(rig.ok);
    QString error;
    QVERIFY2(rig.configure(args, &error), qPrintable(error));
    // The step is put on both sides so that a failure names the step it belongs to.
    for (qsizetype i = 0; i < steps.size(); ++i)
        QCOMPARE(steps[i] + QStringLiteral(" -> ") + rig.step(steps[i]), steps[i] + QStringLiteral(" -> ") + expected[i]);
}

// Numbers are 16 bits: block 65536 goes out as 0, and only the end follows the last.
void TstSimFiles::block_numbers_wrap_past_65535()
{
    Rig rig({});
    QString error;
    // One byte per block makes 65537 blocks from a small file, enough to pass the wrap by one.
    QVERIFY2(rig.configure({QStringLiteral("--block-size"), QStringLiteral("1"), QStringLiteral("--virtual-file"),
                            QStringLiteral("/big.bin:65537")},
                           &error),
             qPrintable(error));
    QCOMPARE(rig.step(QStringLiteral("fetch /big.bin")), "header 65537 " + T + "; block 1 1 ok");
    // Acknowledging 1 to 65534 brings blocks 2 to 65535. A mismatch stops the test at once and
    // names the acknowledgement it happened at.
    for (int n = 1; n < 65535; ++n)
        if (rig.step(QStringLiteral("ack %1").arg(n)) != QStringLiteral("block %1 1 ok").arg(n + 1))
            QFAIL(qPrintable(QStringLiteral("after ack %1").arg(n)));
    QCOMPARE(rig.step(QStringLiteral("ack 65535")), QStringLiteral("block 0 1 ok"));
    // Block 0 stands for number 65536 and can be asked for again like any other. take ignores the
    // copy, since it expects 1 next.
    QCOMPARE(rig.step(QStringLiteral("resend 0")), QStringLiteral("block 0 1 ok"));
    QCOMPARE(rig.step(QStringLiteral("ack 0")), QStringLiteral("block 1 1 ok"));
    // The last block, 65537, also goes by number 1. Its acknowledgement has to bring the end and
    // not be mistaken for one of the first block.
    QCOMPARE(rig.step(QStringLiteral("ack 1")), QStringLiteral("end"));
    // Holds only if take followed the wrap as well and counted the repeated block once.
    QCOMPARE(rig.got, SimFiles::virtual_bytes(0, 65537));
}

void TstSimFiles::bad_options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // Many values lie just outside what is allowed: 32757 where 32756 is the largest block, 256
    // where a status is one byte, 0 where counting starts at 1. Others have a part missing on one
    // side of the colon, or a virtual path without its slash or size.
    const struct {
        const char *option, *value;
    } rows[] = {
        {"--block-size", "0"},     {"--block-size", "32757"}, {"--window", "0"},       {"--bad-crc", "0"},
        {"--bad-crc", "x"},        {"--bad-crc", "2:0"},      {"--drop-block", "2:"},  {"--put-quiet", "last:none"},
        {"--put-again", ":2"},     {"--put-error", "2:256"},  {"--quiet-after", "-1"}, {"--header-size", "x"},
        {"--size-skew", "1e3"},    {"--virtual-file", "big.bin:10"},                   {"--virtual-file", "/big.bin"},
        {"--unsolicited-put-status", "256"}, {"--fetch-delay", "0"},      {"--fetch-delay", "x"},
        {"--fetch-delay", "5:0"},  {"--put-slow", "-1"},      {"--fetch-repeat", "0"}, {"--fetch-repeat", "x"},
        {"--put-close", "0"},      {"--lists-answered", "-1"}, {"--lists-answered", "x"},
        {"--put-announce-delay", "0"}, {"--put-announce-delay", "x"},
    };
    // The message repeats the option and the value as given, so the expected text can be built
    // from the row.
    for (const auto &r : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(r.option, r.value)))
            << QStringList{r.option, r.value} << QStringLiteral("bad %1: %2").arg(r.option, r.value);
    QTest::newRow("not a folder") << QStringList{QStringLiteral("--files"), QStringLiteral("no-such-folder")}
                                  << QStringLiteral("not a folder: no-such-folder");
}

void TstSimFiles::bad_options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QCommandLineParser parser;
    parser.addOptions(SimFiles::options());
    // Parsing has to succeed: the options exist and have values, and it is configure that judges
    // the values. Most rows give no --files, so the refusal does not depend on a folder.
    QVERIFY(parser.parse(QStringList{QStringLiteral("quorl-sim")} + args));
    SimFiles files;
    QString got;
    QVERIFY(!files.configure(parser, &got));
    QCOMPARE(got, error);
}
// Runs the tests with a core application and no display. The class is declared in a source file,
// so the moc output has to be included here for its slots to be found.
QTEST_GUILESS_MAIN(TstSimFiles)
#include "tst_sim_files.moc"
