// Downloads: header, blocks with accept and resend requests, the end with the
// device's time, files committed only when complete, late replies of an earlier
// download, the block-number limit, the transfer rate, previews (text, gzip,
// capped) and Download All.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <zlib.h>

#include "file_fixture.h"

namespace {

const QString FSO = QStringLiteral("File System Operation | ");
// A listing entry's time that reply::header's default DOS time and date tell.
const QList<quint16> HEADER_TIME{2024, 5, 17, 13, 47, 58};

// A connected rig with a temporary folder of its own for the downloaded files. The cap is handed
// on to the browser's previews, so a test can reach the limit with a few bytes.
struct DlRig : Rig {
    explicit DlRig(qsizetype cap = files::PREVIEW_CAP) : Rig(cap)
    {
        fs->set_connected(true);
        QVERIFY(tmp.isValid());
    }
    QString dest(const QString &name = "f.bin") const { return tmp.filePath(name); }
    // Starts a download of path into dest (none: a preview), clearing the requests sent so far.
    void start(const QString &path, const std::optional<QString> &to)
    {
        // The request itself is thrown away with whatever was sent before it, so a later take_sent
        // shows only what the replies brought about. Tests that check the request call download
        // directly.
        fs->download(path, to);
        take_sent();
    }
    // Numbers the parts consecutively from first. The blocks have a valid CRC; tests that need a
    // bad one build it with reply::block and false.
    void blocks(const QList<QByteArray> &parts, int first = 1)
    {
        for (int i = 0; i < parts.size(); ++i)
            reply(API2_FETCH, reply::block(first + i, parts[i]));
    }
    // Names in the folder, hidden ones included.
    QStringList folder() const
    {
        // Hidden names are included so that a temporary file left behind by a failed download
        // would show up.
        return QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir tmp;
};

QByteArray read_all(const QString &path)
{
    // A missing file gives a text of its own, so it cannot be mistaken for one that exists and is
    // empty.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is flushed and closed when f goes out of scope, so the bytes can be read as soon as
// this returns.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One gzip member of data, made by zlib's deflate.
QByteArray gzip_member(const QByteArray &data)
{
    // Zero in the allocator fields makes zlib use its own memory functions.
    z_stream z{};
    // Adding 16 to the window bits makes deflate write a gzip header and trailer instead of the
    // zlib ones.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most that the compressed data can take, so the single call with
    // Z_FINISH below can complete without needing more output space.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Cuts off the unused rest of the buffer. Left in place, its zero bytes would follow the
    // member as trailing garbage.
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// The last part may be shorter: 40 bytes in blocks of 7 give five full parts and one of 5. Empty
// data gives no parts at all, so an empty file is sent as a header and an end only.
QList<QByteArray> split(const QByteArray &data, int block)
{
    QList<QByteArray> out;
    for (int i = 0; i < data.size(); i += block)
        out.append(data.mid(i, block));
    return out;
}

} // namespace

class TstFileDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void blocks_arrive_byte_identical_with_the_device_time()
    {
        DlRig rig;
        rig.start("/logs/a.txt", rig.dest("a.txt"));
        // The DOS time 0x6DFD holds hour 13, minute 47 and 29 units of two seconds, which is 58.
        // The date 0x58B1 holds 44 years after 1980, month 5 and day 17. Together they make the
        // modification time checked below, read as UTC.
        rig.reply(API2_FETCH, reply::header(9, 0x6DFD, 0x58B1));
        rig.blocks({"abc", "def", "ghi"});
        QCOMPARE(rig.take_sent(), (QStringList{Rig::ack(1), Rig::ack(2), Rig::ack(3)}));
        // The bar counts bytes, not blocks: three blocks of 3 bytes make 9.
        QCOMPARE(rig.view.file_value, 9);
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(read_all(rig.dest("a.txt")), QByteArray("abcdefghi"));
        QCOMPARE(QFileInfo(rig.dest("a.txt")).lastModified().toUTC(),
                 QDateTime(QDate(2024, 5, 17), QTime(13, 47, 58), Qt::UTC));
        // The folder holds the finished file alone, so nothing temporary is left beside it.
        QCOMPARE(rig.folder(), QStringList{"a.txt"});
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.view.pane, "/logs/a.txt => " + rig.dest("a.txt"));
        QCOMPARE(rig.fs->active_download(), QString());
        // With no download left to watch, the tick has to stop.
        QVERIFY(!rig.timer->running);
    }

    // A header's date and time the file can take set its modification time; others leave the time of writing.
    void the_device_time_is_set_only_when_valid_data()
    {
        QTest::addColumn<quint16>("dos_time");
        QTest::addColumn<quint16>("dos_date");
        QTest::addColumn<QDateTime>("modified"); // invalid: about now
        QTest::newRow("valid") << quint16(0x6DFD) << quint16(0x58B1)
                               << QDateTime(QDate(2024, 5, 17), QTime(13, 47, 58), Qt::UTC);
        // 0x5811 differs from the valid date only in its month bits, which are 0; the day is still
        // 17.
        QTest::newRow("month 0") << quint16(0x6DFD) << quint16(0x5811) << QDateTime();
        // 0x58A0 keeps year 2024 and month 5 but has 0 in the five day bits.
        QTest::newRow("day 0") << quint16(0x6DFD) << quint16(0x58A0) << QDateTime();
        // The top five bits of 0xC000 are 24, one past the last hour of a day. The field has room
        // for values up to 31, so the range has to be checked.
        QTest::newRow("hour 24") << quint16(0xC000) << quint16(0x58B1) << QDateTime();
        // The six minute bits of 0x0780 are 60, again a value that fits the field but is no valid
        // time.
        QTest::newRow("minute 60") << quint16(0x0780) << quint16(0x58B1) << QDateTime();
    }
    void the_device_time_is_set_only_when_valid()
    {
        QFETCH(quint16, dos_time);
        QFETCH(quint16, dos_date);
        QFETCH(QDateTime, modified);
        DlRig rig;
        // Two seconds of slack on either side allow for a file system that stores times more
        // coarsely than the clock gives them.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(2, dos_time, dos_date));
        rig.blocks({"ok"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(read_all(rig.dest()), QByteArray("ok"));
        QCOMPARE(rig.view.warnings, QStringList{});
        const QDateTime got = QFileInfo(rig.dest()).lastModified().toUTC();
        // An invalid expected time stands for a file stamped when it was written. A bad device
        // time is no reason to refuse the download: the content is complete and no warning is
        // shown.
        if (modified.isValid())
            QCOMPARE(got, modified);
        else
            QVERIFY2(got >= before && got <= QDateTime::currentDateTimeUtc().addSecs(2), qPrintable(got.toString(Qt::ISODate)));
    }

    // Each block gets exactly one answer. The expected one is acknowledged under its own number,
    // and others bring a request for the number still wanted, whatever number they carried
    // themselves.
    void rejected_blocks_ask_for_the_next_one_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("block 1 after the header") << QList<QByteArray>{reply::block(1, "a")} << QStringList{Rig::ack(1)};
        // Block 1 is missing, so it is asked for; block 2 is not kept for later and has to come
        // again.
        QTest::newRow("block 2 after the header") << QList<QByteArray>{reply::block(2, "a")} << QStringList{Rig::resend(1)};
        QTest::newRow("bad CRC") << QList<QByteArray>{reply::block(1, "a"), reply::block(2, "b", false)}
                                 << QStringList{Rig::ack(1), Rig::resend(2)};
        // The second copy of block 2 must not be written, or the file would hold its bytes twice.
        // It is answered with a request for 3, the next block wanted, rather than with another
        // acknowledgement.
        QTest::newRow("block again") << QList<QByteArray>{reply::block(1, "a"), reply::block(2, "b"), reply::block(2, "b")}
                                     << QStringList{Rig::ack(1), Rig::ack(2), Rig::resend(3)};
        // A block without data still counts as block 1 and is acknowledged.
        QTest::newRow("empty block") << QList<QByteArray>{reply::block(1, "")} << QStringList{Rig::ack(1)};
    }
    void rejected_blocks_ask_for_the_next_one()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QStringList, sent);
        DlRig rig;
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(10));
        for (const QByteArray &r : replies)
            rig.reply(API2_FETCH, r);
        QCOMPARE(rig.take_sent(), sent);
    }

    void a_download_ends_only_one_way_with_a_file_data()
    {
        // How the download ends after its header and first block; the warning
        // shown, and the requests sent meanwhile.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("sent_after_block_1");
        const QString retries = "An error occured while downloading '/f': too many retries. The file will not be downloaded.";
        const QString silent = "An error occured while downloading '/f': no response after 3 retries. The file will not be downloaded.";
        // Four bad blocks are each answered with a request for block 2; the fifth ends the
        // download and sends nothing more.
        QTest::newRow("five bad blocks") << "bad" << FSO + retries
                                         << QStringList{Rig::resend(2), Rig::resend(2), Rig::resend(2), Rig::resend(2)};
        // Silence uses up the same number of tries as bad blocks but ends with a message of its
        // own.
        QTest::newRow("silence") << "silent" << FSO + silent
                                 << QStringList{Rig::resend(2), Rig::resend(2), Rig::resend(2), Rig::resend(2)};
        QTest::newRow("time-out") << "timeout"
                                  << FSO + "Timeout while downloading file. The requested file may be incomplete. Please "
                                           "check file sizes and retry if needed."
                                  << QStringList{};
        QTest::newRow("short file") << "short"
                                    << FSO + "An error occured while downloading '/f'. The file may be incomplete. Received "
                                             "4 of 1000 bytes."
                                    << QStringList{};
        QTest::newRow("cancel") << "cancel" << QString() << QStringList{};
        QTest::newRow("lost link") << "lost"
                                   << FSO + "The connection to the Quorl was lost while downloading '/f'. The file was not "
                                            "downloaded."
                                   << QStringList{};
        QTest::newRow("failed send") << "send"
                                     << FSO + "The connection to the Quorl was lost while downloading '/f'. The file was not "
                                              "downloaded."
                                     << QStringList{};
        QTest::newRow("short block") << "badblock"
                                     << FSO + "An error occured while downloading '/f'(invalid block from Quorl). The file "
                                              "will not be downloaded."
                                     << QStringList{};
    }
    void a_download_ends_only_one_way_with_a_file()
    {
        QFETCH(QString, how);
        QFETCH(QString, warning);
        QFETCH(QStringList, sent_after_block_1);
        DlRig rig;
        // An earlier file under the same name shows whether a failed download touches it. None of
        // the ways to end below may replace or truncate it.
        write_file(rig.dest(), "earlier copy");
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(1000));
        rig.blocks({"new1"});
        // Drops the acknowledgement of block 1, so the check after the ending sees only what the
        // ending caused.
        rig.take_sent();
        // The destination keeps the earlier copy meanwhile.
        QCOMPARE(read_all(rig.dest()), QByteArray("earlier copy"));

        if (how == "bad") {
            for (int i = 0; i < 5; ++i)
                rig.reply(API2_FETCH, reply::block(2, "x", false));
        } else if (how == "silent") {
            // Each tick comes 501 ms after the last, long enough to count as a silent try. The
            // first four ask for block 2 again and the fifth gives up, 2505 ms after the last
            // reply.
            for (int i = 0; i < 5; ++i)
                rig.tick_after(501);
        } else if (how == "timeout") {
            // The clock jumps past the whole silence limit before a single tick. The time-out is
            // then reported at once and no block is asked for again, unlike the gradual silence
            // above.
            rig.clock_ms += 5001;
            rig.fs->_next();
        } else if (how == "short") {
            rig.reply(API2_FETCH, reply::fetch_end());
        } else if (how == "cancel") {
            rig.fs->cancel(true);
        } else if (how == "lost") {
            // Nothing tells the browser that the link is gone; it finds out on its next tick by
            // asking the view.
            rig.view.connected = false;
            rig.tick_after(100);
        } else if (how == "send") {
            // Block 2 itself is good, but its acknowledgement cannot be sent. That ends the
            // download in the same way as a lost link.
            rig.fail_sends = true;
            rig.blocks({"new2"}, 2);
        } else if (how == "badblock") {
            // Five bytes are too few for a block. This ends the download at once, whereas a whole
            // block with a bad CRC is asked for again.
            rig.reply(API2_FETCH, QByteArray::fromHex("0100020000"));
        }
        QCOMPARE(rig.take_sent(), sent_after_block_1);
        QCOMPARE(rig.view.warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
        QCOMPARE(rig.fs->active_download(), QString());
        // The partial data must not stay behind under any name, so the earlier copy is the only
        // file.
        QCOMPARE(rig.folder(), QStringList{"f.bin"});
        QCOMPARE(read_all(rig.dest()), QByteArray("earlier copy"));
    }

    // The first download leaves the bar at 1000 of 1000. The header of the second has to set the
    // text, the maximum and the value, or the small file would begin with a full bar.
    void a_header_starts_the_file_bar_afresh()
    {
        DlRig rig;
        rig.start("/big", rig.dest("big"));
        rig.reply(API2_FETCH, reply::header(1000));
        rig.blocks({QByteArray(1000, 'x')});
        rig.reply(API2_FETCH, reply::fetch_end());
        rig.start("/small", rig.dest("small"));
        rig.reply(API2_FETCH, reply::header(100));
        QCOMPARE(rig.view.file_format, QStringLiteral("/small: %v of %m"));
        QCOMPARE(rig.view.file_max, 100);
        QCOMPARE(rig.view.file_value, 0);
    }

    // The size in the header is a lower limit for success, not an exact one: 150 bytes for 100
    // announced are kept without a warning, while the "short" case above, with 4 of 1000, fails.
    void more_bytes_than_announced_complete_the_file()
    {
        DlRig rig;
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(100));
        QCOMPARE(rig.view.file_format, QStringLiteral("/f: %v of %m"));
        QCOMPARE(rig.view.file_max, 100);
        rig.blocks(split(QByteArray(150, 'z'), 50));
        // The third block takes the count from 100 to 150, past the announced maximum, so the
        // maximum has moved up to 200 and the bar can still show the value.
        QCOMPARE(rig.view.file_max, 200);
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(read_all(rig.dest()), QByteArray(150, 'z'));
    }

    void a_failed_local_write_leaves_no_file()
    {
        DlRig rig;
        write_file(rig.dest(), "earlier copy");
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(300000));
        // Files may grow no further than 64 KiB while the blocks come.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered, so the process may raise it again afterwards. 65536
        // bytes hold two blocks of 30000 but not the third. With the signal ignored, the write
        // fails with an error instead of ending the process.
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        rig.blocks(split(QByteArray(300000, 'q'), 30000));
        rig.reply(API2_FETCH, reply::fetch_end());
        // Restored before the checks: a failing QCOMPARE returns from the function at once and
        // would leave the limit in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        // Blocks and the end go on arriving after the write has failed, yet only one box is shown
        // for the download.
        QCOMPARE(rig.view.warnings.size(), 1);
        QVERIFY2(rig.view.warnings[0].startsWith(FSO + "Unable to write file " + rig.dest() + ": "), qPrintable(rig.view.warnings[0]));
        QCOMPARE(rig.folder(), QStringList{"f.bin"});
        QCOMPARE(read_all(rig.dest()), QByteArray("earlier copy"));
    }

    void headers_of_the_wrong_length_abandon_the_download_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("accepted");
        // The reply has one byte in front of the header proper, so keeping 8 bytes leaves a header
        // of 7.
        QTest::newRow("7 bytes") << reply::header(3).left(8) << false;
        QTest::newRow("8 bytes") << reply::header(3) << true;
        QTest::newRow("9 bytes") << reply::header(3) + '\0' << false;
    }
    void headers_of_the_wrong_length_abandon_the_download()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, accepted);
        DlRig rig;
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, header);
        QCOMPARE(rig.fs->active_download().isEmpty(), !accepted);
        QCOMPARE(rig.view.warnings,
                 accepted ? QStringList{}
                          : QStringList{FSO + "An error occured while downloading file (invalid header from Quorl). The file "
                                              "will not be downloaded."});
        // This holds for the accepted header too: a header alone does not yet put a file in the
        // folder.
        QCOMPARE(rig.folder(), QStringList{});
    }

    // A download given up or cancelled still has its request at the device,
    // which answers requests in order: the next request goes only at the end of
    // a listing of its folder sent after it. Replies before that end, and any
    // header that does not fit the file's entry there, never land in the next
    // file; a download ended by its own end leaves nothing to wait for.
    void a_late_reply_of_an_abandoned_download_never_lands_in_the_next_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("late"); // what of a's comes late, and when
        QTest::addColumn<QStringList>("warnings");
        const QStringList silent{FSO + "An error occured while downloading '/a': no response after 3 retries. The "
                                       "file will not be downloaded."};
        // These late replies carry the same size and time as b's own header would, so nothing in
        // them tells the two files apart. Only their place before the end of the listing does.
        QTest::newRow("given up, replies of the same size before the listing's end") << "silence" << "listing" << silent;
        QTest::newRow("cancelled, replies of the same size before the listing's end") << "cancel" << "listing" << QStringList{};
        QTest::newRow("given up, a header of another size after the request") << "silence" << "size" << silent;
        QTest::newRow("cancelled, a header two seconds off after the request") << "cancel" << "time" << QStringList{};
        QTest::newRow("cancelled, a block and the end after the request") << "cancel" << "blocks" << QStringList{};
    }
    void a_late_reply_of_an_abandoned_download_never_lands_in_the_next()
    {
        QFETCH(QString, how);
        QFETCH(QString, late);
        QFETCH(QStringList, warnings);
        DlRig rig;
        rig.fs->download("/a", rig.dest("a"));
        rig.fs->download("/b", rig.dest("b"));
        // Downloads run one at a time, so the request for /b is held back while /a is running.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/a")});
        if (how == "silence") {
            for (int i = 0; i < 5; ++i) // A silent 2.5 s: given up
                rig.tick_after(501);
        } else {
            rig.fs->cancel(true);
            // Cancelling empties the queue as well, so /b has to be asked for again. After the
            // silence it is still queued and needs no second call.
            rig.fs->download("/b", rig.dest("b"));
        }
        const QStringList sent = rig.take_sent();
        // The last request is the listing of the folder and not yet the download of /b. With
        // nothing sent, value() gives an empty string, so the check fails cleanly instead of
        // reading outside the list.
        QCOMPARE(sent.value(sent.size() - 1), Rig::req(API2_LS, "/"));
        // Plays what the device may still send for /a: a header unless it is empty, one block and
        // the end. The block is a valid block 1, so its number and CRC alone would not give it
        // away.
        const auto late_a = [&](const QByteArray &header) {
            if (!header.isEmpty())
                rig.reply(API2_FETCH, header);
            rig.blocks({"AAAA"});
            rig.reply(API2_FETCH, reply::fetch_end());
        };
        if (late == "listing")
            late_a(reply::header(4)); // as b's would be
        // The size and time of this entry are what a header must match after the request for /b
        // has gone.
        rig.reply(API2_LS, reply::entry("b", false, 4, HEADER_TIME));
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/b")});
        // From here on /b has been requested, so order no longer helps and the header has to
        // differ. Size 5 does not fit the listed 4; the time 0x6DFC means 56 seconds where the
        // entry says 58; and a block without an accepted header belongs to nothing.
        if (late == "size")
            late_a(reply::header(5));
        else if (late == "time")
            late_a(reply::header(4, 0x6DFC));
        else if (late == "blocks")
            late_a({});
        // The stray replies are neither acknowledged nor answered with a request for another
        // block, which would confuse the device's own count for /b.
        QCOMPARE(rig.take_sent(), QStringList{});
        // A refused header does not end the download: /b goes on waiting and takes its own header
        // when that comes.
        rig.reply(API2_FETCH, reply::header(4));
        rig.blocks({"BBBB"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::ack(1)});
        QCOMPARE(read_all(rig.dest("b")), QByteArray("BBBB"));
        QCOMPARE(rig.folder(), QStringList{"b"});
        QCOMPARE(rig.view.warnings, warnings);
        // The download of /b ended with its own end, so no replies can be outstanding and /c is
        // requested without a listing first.
        rig.fs->download("/c", rig.dest("c"));
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/c")});
    }

    // After an abandoned download, a header is the file's own when it tells the
    // size and the DOS time the device makes of its fresh listing's entry.
    void only_a_header_that_fits_the_fresh_listing_is_taken_data()
    {
        QTest::addColumn<QByteArray>("entry"); // in the listing of "/" before b's request
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("taken");
        QTest::newRow("same size and time") << reply::entry("b", false, 4, HEADER_TIME) << reply::header(4) << true;
        // DOS times count in steps of two seconds, so the listed 59 becomes 29 steps, or 58, the
        // second the header holds.
        QTest::newRow("listed at the odd second after") << reply::entry("b", false, 4, {2024, 5, 17, 13, 47, 59})
                                                         << reply::header(4) << true;
        // The listed 57 becomes 28 steps, or 56. That is only one second from the header's 58, yet
        // it is another DOS time, so a mere tolerance of a second or two would be wrong here.
        QTest::newRow("listed a second before") << reply::entry("b", false, 4, {2024, 5, 17, 13, 47, 57})
                                                << reply::header(4) << false;
        QTest::newRow("another size") << reply::entry("b", false, 4, HEADER_TIME) << reply::header(5) << false;
        QTest::newRow("another minute") << reply::entry("b", false, 4, {2024, 5, 17, 13, 46, 58}) << reply::header(4)
                                        << false;
        QTest::newRow("another day") << reply::entry("b", false, 4, {2024, 5, 16, 13, 47, 58}) << reply::header(4)
                                     << false;
        // Without an entry for b in the listing there is nothing to compare with, and no header is
        // taken.
        QTest::newRow("not listed") << reply::entry("c", false, 4, HEADER_TIME) << reply::header(4) << false;
    }
    void only_a_header_that_fits_the_fresh_listing_is_taken()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, header);
        QFETCH(bool, taken);
        DlRig rig;
        rig.fs->download("/a", rig.dest("a"));
        rig.fs->cancel(true);
        rig.fs->download("/b", rig.dest("b"));
        rig.reply(API2_LS, entry);
        rig.reply(API2_LS, reply::list_end());
        // The sequence shows the wait: the listing goes after the abandoned request, and /b only
        // after the end of the listing. The device answers in order, so that end comes behind
        // whatever it still sends for /a.
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_FETCH, "/a"), Rig::req(API2_LS, "/"), Rig::req(API2_FETCH, "/b")}));
        rig.reply(API2_FETCH, header);
        rig.blocks({"BBBB"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.take_sent(), taken ? QStringList{Rig::ack(1)} : QStringList{});
        QCOMPARE(read_all(rig.dest("b")), taken ? QByteArray("BBBB") : QByteArray("<missing>"));
        // With the header refused, its block and end are ignored as well. The download is not
        // failed by them but stays active, still waiting for a header of its own.
        QCOMPARE(rig.fs->active_download(), taken ? QString() : QStringLiteral("/b"));
    }

    // A header may announce a size the tree's listing did not (a file that grew
    // meanwhile), also when an abandoned download's replies may still come.
    void a_file_that_grew_since_its_listing_still_downloads_data()
    {
        QTest::addColumn<bool>("after_abandoned");
        QTest::newRow("alone") << false;
        QTest::newRow("after an abandoned download") << true;
    }
    void a_file_that_grew_since_its_listing_still_downloads()
    {
        QFETCH(bool, after_abandoned);
        DlRig rig;
        QVERIFY(!rig.fs->set_local_path(rig.tmp.path()).has_value());
        rig.fs->ls("/");
        // The tree now knows the file with 3 bytes, while the header below announces 5.
        rig.reply(API2_LS, reply::entry("log", false, 3, HEADER_TIME));
        rig.reply(API2_LS, reply::list_end());
        if (after_abandoned) {
            rig.fs->download("/a", rig.dest("a"));
            rig.fs->cancel(true);
        }
        rig.fs->download("/log", rig.dest("log"));
        if (after_abandoned) {
            // The listing made for the download has the new size, and that is the one the header
            // is compared with, not the 3 from the tree. When the download runs alone there is no
            // listing and no comparison.
            rig.reply(API2_LS, reply::entry("log", false, 5, HEADER_TIME));
            rig.reply(API2_LS, reply::list_end());
        }
        const QStringList sent = rig.take_sent();
        QCOMPARE(sent.value(sent.size() - 1), Rig::req(API2_FETCH, "/log"));
        rig.reply(API2_FETCH, reply::header(5));
        rig.blocks({"12345"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(read_all(rig.dest("log")), QByteArray("12345"));
        QCOMPARE(rig.view.warnings, QStringList{});
    }

    // The first preview uses up all its tries. The second must begin its own count: after one
    // silent tick it asks for block 1 instead of being given up on the spot.
    void a_failed_download_leaves_the_next_its_own_retries()
    {
        DlRig rig;
        rig.fs->display("/a");
        rig.fs->display("/b");
        rig.reply(API2_FETCH, reply::header(6));
        for (int i = 0; i < 5; ++i)
            rig.tick_after(501);
        QCOMPARE(rig.view.warnings.size(), 1);
        // The first preview was given up, so the second waits for a listing. Its end lets the
        // request go, even though the file was not among the entries.
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.fs->active_download(), QStringLiteral("/b"));
        rig.take_sent();
        rig.tick_after(501);
        QCOMPARE(rig.take_sent(), QStringList{Rig::resend(1)});
        QCOMPARE(rig.view.warnings.size(), 1);
    }

    // The listing a download waits for is judged on its own replies: an
    // abandoned download's blocks coming all along keep it no longer than the
    // silence limit; its download fails and the next one lists again.
    // The listing a download waits for goes unanswered: that download fails
    // with a box. The listing stays owed: the next download's listing goes once
    // its answer came (late), or once the device stayed silent on listings a
    // whole limit more (lost); the written-off listing may yet be answered, so
    // then one more listing of the folder goes first, and the request waits for
    // the second end.
    void a_download_whose_folder_is_not_listed_fails_and_the_next_lists_again_data()
    {
        QTest::addColumn<bool>("late");
        QTest::newRow("its answer comes late") << true;
        QTest::newRow("its answer is lost") << false;
    }
    void a_download_whose_folder_is_not_listed_fails_and_the_next_lists_again()
    {
        QFETCH(bool, late);
        DlRig rig;
        rig.fs->download("/a", rig.dest("a"));
        rig.reply(API2_FETCH, reply::header(4));
        rig.fs->cancel(true);
        rig.fs->download("/b", rig.dest("b"));
        rig.fs->download("/c", rig.dest("c"));
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_FETCH, "/a"), Rig::req(API2_LS, "/")}));
        // Fifty ticks of 100 ms reach the limit of 5000 ms exactly, which is not yet too long; the
        // single tick after the loop passes it. The blocks sent along the way must not restart the
        // count.
        for (int i = 0; i < 50; ++i) { // 5 s
            rig.reply(API2_FETCH, reply::block(1, "AAAA"));
            rig.tick_after(100);
        }
        QCOMPARE(rig.view.warnings, QStringList{});
        rig.tick_after(100);
        QCOMPARE(rig.view.warnings, QStringList{FSO + "An error occured while downloading '/b': the Quorl did not list "
                                                      "its folder. The file will not be downloaded."});
        QCOMPARE(rig.take_sent(), QStringList{}); // the device still owes the first listing
        const QByteArray c_entry = reply::entry("c", false, 4, HEADER_TIME);
        if (late) {
            // The late answer has no entry for c and was asked for before /b failed. It only
            // settles the old debt; /c still gets a listing of its own.
            rig.reply(API2_LS, reply::entry("b", false, 4, HEADER_TIME));
            rig.reply(API2_LS, reply::list_end());
        } else {
            // The count starts afresh when /b fails, so nothing may be sent during these 5000 ms;
            // the tick after the loop writes the listing off.
            for (int i = 0; i < 50; ++i) { // 5 s more, and the abandoned download's blocks all the while
                rig.reply(API2_FETCH, reply::block(1, "AAAA"));
                rig.tick_after(100);
                QCOMPARE(rig.take_sent(), QStringList{});
            }
            rig.tick_after(100);
            // This is the extra listing. Should the lost answer still turn up, it would end this
            // one, and the listing sent after it would still end no earlier than the answer to
            // this one.
            QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")});
            rig.reply(API2_LS, c_entry);
            rig.reply(API2_LS, reply::list_end());
        }
        // Both cases meet here: the old listing is settled or covered by the extra one, and the
        // listing that /c really waits for goes out.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")});
        rig.reply(API2_LS, c_entry);
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/c")});
        // Only /b has failed. The wait for the second listing brought no further box.
        QCOMPARE(rig.view.warnings.size(), 1);
    }

    // A tree listing given up is answered late, after the user cancelled /a and
    // asked for /b and /c, three files of one size and time: the late listing's
    // end is no mark for /b, whose request goes only once /a's replies are in;
    // each file holds its own bytes.
    void a_late_listing_is_no_mark()
    {
        DlRig rig;
        rig.fs->ls("/");
        // Eleven ticks of 500 ms make 5500 ms, past the limit of 5000.
        for (int i = 0; i < 11; ++i)
            rig.tick_after(500);
        QCOMPARE(rig.view.warnings.size(), 1); // the listing's time-out
        rig.fs->download("/a", rig.dest("a"));
        rig.fs->cancel(true);
        rig.fs->download("/b", rig.dest("b"));
        rig.fs->download("/c", rig.dest("c"));
        // No listing has gone for /b yet: while the first one is unanswered, the end of it could
        // be taken for the end of a new one.
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_LS, "/"), Rig::req(API2_FETCH, "/a")}));
        // The device answers everything in order.
        const QList<QByteArray> root{reply::entry("a", false, 4, HEADER_TIME), reply::entry("b", false, 4, HEADER_TIME),
                                     reply::entry("c", false, 4, HEADER_TIME)};
        for (const QByteArray &e : root)
            rig.reply(API2_LS, e);
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/")}); // /b's mark
        rig.reply(API2_FETCH, reply::header(4));
        rig.blocks({"AAAA"});
        // /b is the active download by now but has not been requested, so a header and block 1
        // that would fit it must be ignored.
        QCOMPARE(rig.take_sent(), QStringList{}); // nothing of /a is taken
        for (const QByteArray &e : root)
            rig.reply(API2_LS, e);
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/b")});
        rig.reply(API2_FETCH, reply::header(4));
        rig.blocks({"BBBB"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.take_sent(), (QStringList{Rig::ack(1), Rig::req(API2_FETCH, "/c")}));
        rig.reply(API2_FETCH, reply::header(4));
        rig.blocks({"CCCC"});
        rig.reply(API2_FETCH, reply::fetch_end());
        // Size and time are the same for all three files, so only the bytes can show that no reply
        // went into the wrong one.
        QCOMPARE(read_all(rig.dest("b")), QByteArray("BBBB"));
        QCOMPARE(read_all(rig.dest("c")), QByteArray("CCCC"));
        QCOMPARE(rig.view.warnings.size(), 1);
    }

    // A device that goes on serving the abandoned download sends its blocks
    // on, never the next file's: the next download is given up within the
    // silence limit, as a silent one.
    void blocks_of_an_abandoned_download_keep_no_next_download_alive()
    {
        DlRig rig;
        rig.fs->download("/a", rig.dest("a"));
        rig.reply(API2_FETCH, reply::header(4));
        rig.fs->cancel(true);
        rig.fs->download("/b", rig.dest("b"));
        rig.reply(API2_FETCH, reply::block(1, "AAAA"));
        // The entry fits b, so the request for /b goes out normally; what fails afterwards is the
        // download, not the wait for its folder.
        rig.reply(API2_LS, reply::entry("b", false, 4, HEADER_TIME));
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_FETCH, "/a"), Rig::req(API2_LS, "/"), Rig::req(API2_FETCH, "/b")}));
        const qint64 asked = rig.clock_ms;
        // The bound on the clock ends the loop even if the warning never comes, so the test fails
        // at the check below instead of running forever.
        while (rig.view.warnings.isEmpty() && rig.clock_ms - asked <= 5000) {
            rig.reply(API2_FETCH, reply::block(1, "AAAA"));
            rig.tick_after(100);
        }
        QCOMPARE(rig.view.warnings, QStringList{FSO + "An error occured while downloading '/b': no response after 3 "
                                                      "retries. The file will not be downloaded."});
        // Four requests for block 1 went out before the download was given up, just as in plain
        // silence. Had the stray blocks counted as signs of life, there would be none.
        QCOMPARE(rig.take_sent(), QStringList(4, Rig::resend(1)));
        QCOMPARE(rig.folder(), QStringList{});
    }

    // Block numbers have 16 bits, so 65535 is the last one. No further block can be asked for
    // after it, and the download can only end or fail.
    void after_the_last_numbered_block_only_the_end_is_taken_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<bool>("complete");
        QTest::newRow("end") << "end" << QStringList{} << true;
        QTest::newRow("silence, then end") << "silence" << QStringList{} << true;
        QTest::newRow("one more block") << "block"
                                        << QStringList{FSO + "'/big' has more blocks than the Quorl's file protocol can number "
                                                             "(65535). The file will not be downloaded."}
                                        << false;
    }
    void after_the_last_numbered_block_only_the_end_is_taken()
    {
        QFETCH(QString, then);
        QFETCH(QStringList, warnings);
        QFETCH(bool, complete);
        DlRig rig;
        rig.start("/big", rig.dest());
        rig.reply(API2_FETCH, reply::header(65535));
        const QByteArray one("x");
        // One byte for each block reaches the last number with the smallest file, and makes the
        // file size equal to the number of blocks.
        for (int n = 1; n <= 65535; ++n)
            rig.reply(API2_FETCH, reply::block(n, one));
        QCOMPARE(rig.sent.size(), size_t(65535));
        QCOMPARE(rig.take_sent().last(), Rig::ack(65535));
        if (then == "block") {
            rig.reply(API2_FETCH, reply::block(0, one)); // the number wrapped
        } else {
            // 600 ms of silence would normally bring a request for the next block. There is no
            // number 65536 to ask for, so the tick must send nothing and the end is still
            // accepted.
            if (then == "silence")
                rig.tick_after(600);
            rig.reply(API2_FETCH, reply::fetch_end());
        }
        QCOMPARE(rig.take_sent(), QStringList{});
        QCOMPARE(rig.view.warnings, warnings);
        // QFileInfo gives size 0 for a file that does not exist, which is the case after the extra
        // block.
        QCOMPARE(QFileInfo(rig.dest()).size(), complete ? 65535 : 0);
    }

    void the_rate_comes_from_the_monotonic_clock_data()
    {
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<QString>("format");
        // 2048 bytes in 2000 ms are 1024 bytes a second, shown as 1.0kB.
        QTest::newRow("two seconds") << 2000 << "/f: %v of %m (1.0kB/sec)";
        // With the end at the same millisecond as the header, dividing by the time passed is
        // impossible; a finite rate has to appear all the same.
        QTest::newRow("no time") << 0 << "/f: %v of %m (1200.0kB/sec)";
    }
    void the_rate_comes_from_the_monotonic_clock()
    {
        QFETCH(int, elapsed_ms);
        QFETCH(QString, format);
        DlRig rig;
        rig.start("/f", rig.dest());
        rig.reply(API2_FETCH, reply::header(2048));
        rig.blocks({QByteArray(2048, 'r')});
        // The rig's clock moves only when told to, so this is all the time the download took. It
        // passes after the last block, which shows that the rate is worked out when the end
        // arrives.
        rig.clock_ms += elapsed_ms;
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.view.file_format, format);
    }

    void previews_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<QString>("pane");
        // The byte 0xE9 is no valid UTF-8 here. The pane has to read the file as Latin-1, where it
        // is a letter.
        const QByteArray text("line one\nline \xE9\n");
        const QString shown = QString::fromLatin1(text);
        QTest::newRow("text") << "/x.txt" << text << files::PREVIEW_CAP << shown;
        QTest::newRow("gzip") << "/x.gz" << gzip_member(text) << files::PREVIEW_CAP << shown;
        // The name decides whether a preview is inflated. Gzip bytes in a .txt file are shown as
        // they are.
        QTest::newRow("gzip bytes named txt") << "/x.txt" << gzip_member(text) << files::PREVIEW_CAP
                                              << QString::fromLatin1(gzip_member(text));
        // A gzip file may consist of several members in a row, and inflating must go on after the
        // first one ends.
        QTest::newRow("two gzip members") << "/x.gz" << gzip_member("first\n") + gzip_member("second\n") << files::PREVIEW_CAP
                                          << "first\nsecond\n";
        // A .gz name on content that is not gzip falls back to the bytes as received, without a
        // warning.
        QTest::newRow("not gzip") << "/x.gz" << QByteArray("plain") << files::PREVIEW_CAP << "plain";
        // There is nothing to show, so the text set by the header stays in the pane.
        QTest::newRow("empty file") << "/x.txt" << QByteArray() << files::PREVIEW_CAP
                                    << "File will display when download is complete.";
        // With blocks of 7 bytes the cap of 16 falls inside the third one, so that block has to be
        // cut and not dropped or kept whole.
        QTest::newRow("capped file") << "/x.txt" << QByteArray(40, 'a') << qsizetype(16)
                                     << QString(16, 'a') + "\n[Preview truncated: only the first 16 bytes are shown.]";
        // 100000 equal bytes compress to far fewer than 1024, so the file as received stays below
        // the cap. The limit must therefore apply to the inflated text too.
        QTest::newRow("capped inflation") << "/x.gz" << gzip_member(QByteArray(100000, 'b')) << qsizetype(1024)
                                          << QString(1024, 'b') + "\n[Preview truncated: only the first 1024 bytes are shown.]";
    }
    void previews()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, cap);
        QFETCH(QString, pane);
        DlRig rig(cap);
        rig.start(path, std::nullopt);
        rig.reply(API2_FETCH, reply::header(quint32(bytes.size())));
        QCOMPARE(rig.view.pane, QStringLiteral("File will display when download is complete."));
        // Blocks of 7 bytes are shorter than the 10 bytes of a gzip header, so even that is split
        // and the parts have to be joined before inflating.
        rig.blocks(split(bytes, 7));
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(rig.view.pane, pane);
        QCOMPARE(rig.view.warnings, QStringList{});
        QCOMPARE(rig.fs->active_download(), QString());
        QVERIFY(!rig.timer->running);
    }

    // Checks the inflation against files made by the gzip program itself, not by the zlib helper
    // above, with two members and bytes that are not text.
    void gzip_previews_match_the_gzip_tool()
    {
        const QString gzip = QStandardPaths::findExecutable("gzip");
        if (gzip.isEmpty())
            QSKIP("no gzip tool");
        QTemporaryDir tmp;
        auto run = [&](const QStringList &args, const QByteArray &in) {
            QProcess p;
            p.start(gzip, args);
            p.write(in);
            // gzip reads until the end of its input, so without closing the channel it would never
            // finish.
            p.closeWriteChannel();
            p.waitForFinished();
            return p.readAllStandardOutput();
        };
        QByteArray binary;
        // Gives a fixed sequence with many different byte values. The largest product, about 554
        // million, still fits an int.
        for (int i = 0; i < 70000; ++i)
            binary.append(char((i * 7919) >> 3));
        const QByteArray two = run({"-c"}, "first member\n") + run({"-c", "-9"}, binary);
        const QByteArray expected = run({"-dc"}, two);
        // "first member\n" has 13 bytes. This makes sure the tool did its work before its output
        // is used as the reference; two empty results would otherwise agree.
        QCOMPARE(expected.size(), 13 + binary.size());
        DlRig rig;
        rig.start("/logs/two.gz", std::nullopt);
        rig.reply(API2_FETCH, reply::header(quint32(two.size())));
        rig.blocks(split(two, 4096));
        rig.reply(API2_FETCH, reply::fetch_end());
        // Latin-1 has one character for each byte value, so comparing the texts compares the
        // bytes.
        QCOMPARE(rig.view.pane, QString::fromLatin1(expected));
    }

    // Download All lists the tree folder by folder and fetches the files that are not yet in the
    // local folder with the same size. Directories become folders below the local path, so
    // /logs/same.txt is compared with logs/same.txt there.
    void download_all_mirrors_the_device()
    {
        DlRig rig;
        QVERIFY(!rig.fs->set_local_path(rig.tmp.path()).has_value());
        QDir(rig.tmp.path()).mkpath("logs");
        // Five bytes, the size listed for the file below. The size is all that the skip message
        // speaks of.
        write_file(rig.dest("logs/same.txt"), "12345");
        rig.fs->sync();
        rig.reply(API2_LS, reply::entry("logs", true));
        rig.reply(API2_LS, reply::entry("top.txt", false, 2));
        rig.reply(API2_LS, reply::list_end());
        rig.reply(API2_LS, reply::entry("same.txt", false, 5));
        rig.reply(API2_LS, reply::list_end());
        // There is no request for /logs/same.txt; the only file fetched is the one missing
        // locally.
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_LS, "/"), Rig::req(API2_LS, "/logs"), Rig::req(API2_FETCH, "/top.txt")}));
        rig.reply(API2_FETCH, reply::header(2));
        rig.blocks({"hi"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(read_all(rig.dest("top.txt")), QByteArray("hi"));
        QCOMPARE(rig.view.pane, "   ... skipping /logs/same.txt (already exists with same size)\n/top.txt => " +
                                    rig.dest("top.txt") + "\nFinished downloading all files!");
        QCOMPARE(rig.view.file_format, QStringLiteral("All files downloaded"));
        // Nothing is left to count down once the last file is in, so the sync no longer counts as
        // running.
        QCOMPARE(rig.fs->active_sync(), 0);
    }

    // No download takes place, so no file's end can announce the completion. It has to come from
    // the end of the listing, with a text different from the one after real downloads.
    void download_all_of_files_already_there_completes_with_the_listing()
    {
        DlRig rig;
        QVERIFY(!rig.fs->set_local_path(rig.tmp.path()).has_value());
        write_file(rig.dest("a.txt"), "123");
        rig.fs->sync();
        rig.reply(API2_LS, reply::entry("a.txt", false, 3));
        rig.reply(API2_LS, reply::list_end());
        QCOMPARE(rig.view.pane, QStringLiteral("   ... skipping /a.txt (already exists with same size)\nsync complete!"));
    }

    // The listing an abandoned download's successor waits for counts for no
    // Download All: every file still counts down to the final message.
    void download_all_after_an_abandoned_download_still_finishes()
    {
        DlRig rig;
        QVERIFY(!rig.fs->set_local_path(rig.tmp.path()).has_value());
        rig.fs->display("/x");
        rig.fs->cancel(true);
        rig.fs->sync();
        rig.reply(API2_LS, reply::entry("t", false, 2, HEADER_TIME));
        rig.reply(API2_LS, reply::list_end());
        // The first listing of "/" belongs to Download All and finds t. The second is the one t's
        // download waits for, because the cancelled request for /x may still be answered.
        QCOMPARE(rig.take_sent(), (QStringList{Rig::req(API2_FETCH, "/x"), Rig::req(API2_LS, "/"), Rig::req(API2_LS, "/")}));
        rig.reply(API2_LS, reply::entry("t", false, 2, HEADER_TIME));
        rig.reply(API2_LS, reply::list_end());
        // The second listing reports t again, but the file is not queued twice: there is one
        // request for it.
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/t")});
        rig.reply(API2_FETCH, reply::header(2));
        rig.blocks({"hi"});
        rig.reply(API2_FETCH, reply::fetch_end());
        QCOMPARE(read_all(rig.dest("t")), QByteArray("hi"));
        QVERIFY2(rig.view.pane.endsWith("\nFinished downloading all files!"), qPrintable(rig.view.pane));
        // Had the second listing been counted as part of the sync, the count would not be back at
        // 0 and the final message would be missing.
        QCOMPARE(rig.fs->active_sync(), 0);
    }

    void download_replies_with_no_download_running_are_ignored()
    {
        DlRig rig;
        // Takes each kind of download reply, and one without any bytes, to a browser that asked
        // for none. An acknowledgement sent in return would reach a device that is not waiting for
        // it.
        for (const QByteArray &r : {reply::header(3), reply::block(1, "abc"), reply::fetch_end(), QByteArray()})
            rig.reply(API2_FETCH, r);
        QCOMPARE(rig.take_sent(), QStringList{});
        QCOMPARE(rig.view.warnings, QStringList{});
        // The header was not used either: it would have set the text of the file bar.
        QCOMPARE(rig.view.file_format, QString());
    }
};

QTEST_GUILESS_MAIN(TstFileDownload)
#include "tst_file_download.moc"
