// Message-log files: frame form, byte-identical round trip, damaged files,
// progress and cancel, and saves that fail without harming the old file.
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

#include "fixtures.h"
#include "monitor/envelope.h"

using namespace fx;

namespace {

QByteArray frame(const QByteArray &record)
{
    return make_log_frame(record);
}

QByteArray envelope_record(const QByteArray &value)
{
    return make_envelope_record(API2_ALERT2_DATA_ENV, value);
}

QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // An empty path comes back when the file cannot be written, and the load that follows then
    // fails to open it.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which matters where a
    // test expects the old contents.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A value of exactly n bytes that lists one PDU (n >= 23).
QByteArray sized_value(int n)
{
    QByteArray v = time_tlv(R_MS) + mant_env(pdu(7, 3));
    // Padding goes into one TLV of type 22, which lists nothing. Its head takes 2 or 3 bytes, so a
    // rest of 1 or 130 cannot be filled exactly.
    const int rest = n - static_cast<int>(v.size());
    if (rest > 0)
        v += tlv(22, QByteArray(rest <= 129 ? rest - 2 : rest - 3, 'z'));
    return v;
}

LogReadResult load(Bench &b, const QString &path, const std::function<bool(qint64, qint64)> &progress = {})
{
    QString err;
    auto f = open_message_log(path, &err);
    // A file that cannot be opened is turned into a ReadError result, so callers have one kind of
    // outcome to compare.
    if (!f)
        return LogReadResult{LogReadResult::End::ReadError, err};
    return b.monitor.load_log(*f, progress);
}

QList<QByteArray> records(const Bench &b)
{
    QList<QByteArray> out;
    // The copies stay valid when the monitor's log changes later.
    for (qsizetype i = 0; i < b.monitor.store().msg_log().size(); ++i)
        out << b.monitor.store().msg_log().record(i).toByteArray();
    return out;
}

} // namespace

// Most tests write a file from frames built by hand, load it into a fresh Bench and compare the
// stored records with what went in. Records are compared as bytes and not as decoded messages,
// because a log must keep envelopes that cannot be decoded and give them back unchanged on saving.
class TstMessageLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void frame_form_data();
    void frame_form();
    void round_trip_is_byte_identical();
    void damaged_files_data();
    void damaged_files();
    void frames_across_block_boundaries_data();
    void frames_across_block_boundaries();
    void progress_and_cancel();
    void unreadable_file_data();
    void unreadable_file();
    void failed_save_keeps_old_file();
    void save_of_empty_log();
};

void TstMessageLog::frame_form_data()
{
    QTest::addColumn<int>("value_size");
    QTest::addColumn<QByteArray>("head"); // prefix, frame size, record head
    // A frame is the prefix AL22b, the record's size and the record. Here 20 value bytes and a
    // 2-byte head make a record of 22, which is 0x16.
    QTest::newRow("20") << 20 << hex("41 4C 32 32 62 16 10 14");
    QTest::newRow("125 (record 127)") << 125 << hex("41 4C 32 32 62 7F 10 7D");
    // The two sizes grow to two bytes at different points: 126 value bytes make a record of 128,
    // so the frame size is 80 80 while the value length is still the single byte 7E.
    QTest::newRow("126 (record 128)") << 126 << hex("41 4C 32 32 62 80 80 10 7E");
    QTest::newRow("200") << 200 << hex("41 4C 32 32 62 80 CB 10 80 C8");
    // The value's length now takes two bytes too, 297 being 0x129. The record is 297 + 3 = 300, or
    // 0x12C, written 81 2C.
    QTest::newRow("297 (record 300)") << 297 << hex("41 4C 32 32 62 81 2C 10 81 29");
}

void TstMessageLog::frame_form()
{
    QFETCH(int, value_size);
    QFETCH(QByteArray, head);
    const QByteArray value(value_size, '\x16');
    QCOMPARE(frame(envelope_record(value)), head + value);
}

void TstMessageLog::round_trip_is_byte_identical()
{
    QTemporaryDir dir;
    QByteArray file;
    // The sizes lie around the steps where length fields grow, joined by an empty envelope and one
    // that cannot be decoded.
    const QList<QByteArray> recs = {e1_record(), e2_record(), envelope_record(sized_value(125)),
                                    envelope_record(sized_value(126)), envelope_record(sized_value(297)),
                                    envelope_record(QByteArray()), envelope_record(mant_bad())};
    for (const QByteArray &r : recs)
        file += frame(r);
    const QString in = write_file(dir, "in.a2b", file);

    Bench b;
    const LogReadResult r = load(b, in);
    QCOMPARE(r.end, LogReadResult::End::Complete);
    QCOMPARE(r.envelopes, recs.size());
    // The undecodable envelope counts as failed, but the file still counts as whole, since nothing
    // in it was lost.
    QCOMPARE(r.failed, 1);
    QVERIFY(r.whole());
    QCOMPARE(records(b), recs);
    // Seven records give five rows: the empty envelope and the undecodable one list nothing.
    QCOMPARE(b.monitor.model()->rowCount(), 5);

    const QString out = dir.filePath("out.a2b");
    QCOMPARE(b.monitor.save_log(out), std::nullopt);
    QCOMPARE(read_file(out), file);
}

void TstMessageLog::damaged_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("loaded"); // records in msg_log afterwards
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("whole");

    const QByteArray a = envelope_record(sized_value(30)), b = e2_record();
    const QByteArray fa = frame(a), fb = frame(b);
    const QString incomplete = QStringLiteral("Incomplete message found in message log!");
    const int complete = int(LogReadResult::End::Complete), cut = int(LogReadResult::End::Incomplete);

    QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{} << QStringList{} << complete << true;
    // Both broken prefixes test the restart of the search. In the second, AL22 is followed
    // directly by the A of a real prefix, and that A must count as a new start, not just as the
    // byte that failed to match.
    QTest::newRow("bytes before and between frames")
        << hex("00 41 4C 32 99") + fa + "garbage AL22" + fb << QList<QByteArray>{a, b} << QStringList{} << complete << true;
    QTest::newRow("extra A before the prefix") << "A" + fa + "AA" + fb << QList<QByteArray>{a, b} << QStringList{} << complete << true;
    // A well-formed record of a type other than 10 is passed over without a line, and the file
    // still counts as whole.
    QTest::newRow("record of another type")
        << frame(hex("11 02 01 02")) + fa << QList<QByteArray>{a} << QStringList{} << complete << true;
    QTest::newRow("frame of size 0") << hex("41 4C 32 32 62 00") + fb << QList<QByteArray>{b} << QStringList{} << complete << true;
    // The first record has no size. In the second, 80 announces a second size byte that is not
    // there.
    QTest::newRow("data record too short for its size")
        << frame(hex("10")) + frame(hex("10 80")) + fb << QList<QByteArray>{b} << QStringList{} << complete << true;
    // 1E promises 30 bytes and the frame holds 28. This record is dropped with a line, and the
    // result is not whole although the reading reached the end.
    QByteArray short_inner = hex("10 1E") + QByteArray(28, '\x16');
    QTest::newRow("inner size 30, 28 bytes")
        << frame(short_inner) + fa << QList<QByteArray>{a}
        << QStringList{"Message log parse error: expected 30 byte message but found 28."} << complete << false;
    QTest::newRow("cut inside a record") << fa + fb.left(fb.size() - 3) << QList<QByteArray>{a} << QStringList{incomplete}
                                         << cut << false;
    QTest::newRow("cut after the prefix") << fa + "AL22b" << QList<QByteArray>{a} << QStringList{incomplete} << cut << false;
    // The top bit of 80 calls for one more size byte, so the frame size itself is unfinished.
    QTest::newRow("cut inside a two-byte size")
        << fa + hex("41 4C 32 32 62 80") << QList<QByteArray>{a} << QStringList{incomplete} << cut << false;
    QTest::newRow("ends with three prefix bytes") << fa + hex("41 4C 32") << QList<QByteArray>{a} << QStringList{incomplete}
                                                  << cut << false;
    // Even a single A at the end may be the start of a frame, so it is reported as incomplete.
    QTest::newRow("ends with A") << fa + "xA" << QList<QByteArray>{a} << QStringList{incomplete} << cut << false;
    const QByteArray bad = envelope_record(mant_bad());
    QTest::newRow("undecodable envelope kept, load goes on")
        << fa + frame(bad) + fb << QList<QByteArray>{a, bad, b}
        << QStringList{"Invalid MANT message: expected payload of 5 bytes, but got 4"} << complete << true;
}

void TstMessageLog::damaged_files()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, loaded);
    QFETCH(QStringList, lines);
    QFETCH(int, end);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    Bench b;
    const LogReadResult r = load(b, write_file(dir, "f.a2b", file));
    QCOMPARE(int(r.end), end);
    QCOMPARE(records(b), loaded);
    QCOMPARE(b.lines, lines);
    QCOMPARE(r.whole(), whole);
}

void TstMessageLog::frames_across_block_boundaries_data()
{
    QTest::addColumn<int>("filler");
    const int block = 4 << 20;
    // Offsets are counted from 4 MiB. Two prefix bytes lie before that mark and three behind it.
    QTest::newRow("prefix split") << block - 2;
    // The prefix and the first byte of the two-byte size come to 6 bytes; the second size byte
    // lies behind the mark.
    QTest::newRow("size split") << block - 6;
    // Prefix and size take 7 bytes, so 13 bytes of the record lie before the mark.
    QTest::newRow("record split") << block - 20;
    QTest::newRow("frame ends at boundary") << block - 7 - 30;
}

void TstMessageLog::frames_across_block_boundaries()
{
    QFETCH(int, filler);
    const QByteArray a = envelope_record(sized_value(200)), b = e2_record();
    // The zero bytes hold no A, so the search runs through them without a partial match. Using two
    // different records shows that their order is kept.
    const QByteArray file = QByteArray(filler, '\x00') + frame(a) + frame(b) + frame(a);
    QTemporaryDir dir;
    Bench bench;
    const LogReadResult r = load(bench, write_file(dir, "f.a2b", file));
    QCOMPARE(r.end, LogReadResult::End::Complete);
    QCOMPARE(records(bench), (QList<QByteArray>{a, b, a}));
    QVERIFY(bench.lines.isEmpty());
}

void TstMessageLog::progress_and_cancel()
{
    QTemporaryDir dir;
    QByteArray file;
    for (int i = 0; i < 1000; ++i)
        file += frame(envelope_record(sized_value(40 + i % 50)));
    const QString path = write_file(dir, "f.a2b", file);

    Bench b;
    QList<qint64> seen;
    // Returning false cancels the load, so a wrong size or rows still waiting show up below as a
    // result other than Complete.
    const LogReadResult r = load(b, path, [&](qint64 pos, qint64 size) {
        // Rows of the frames read so far are in the list at each step.
        if (size != file.size() || b.monitor.model()->pending_count() != 0)
            return false;
        seen << pos;
        return true;
    });
    QCOMPARE(r.end, LogReadResult::End::Complete);
    QCOMPARE(b.monitor.model()->rowCount(), 1000);
    // The file is 72,500 bytes in 1000 frames, so about 50 calls means one for every 20 frames or
    // so.
    QVERIFY2(seen.size() >= 45 && seen.size() <= 52, qPrintable(QString::number(seen.size())));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));

    Bench c;
    int calls = 0;
    // The tenth call returns false. At about 20 frames per call, some 200 rows are in by then,
    // which the bounds below allow for.
    const LogReadResult cancelled = load(c, path, [&](qint64, qint64) { return ++calls < 10; });
    QCOMPARE(cancelled.end, LogReadResult::End::Cancelled);
    QVERIFY(!cancelled.whole());
    QVERIFY(c.lines.isEmpty());
    QVERIFY(c.monitor.model()->rowCount() > 100 && c.monitor.model()->rowCount() < 300);
    // What was read before the cancel stays. Each frame here lists one PDU, so rows and records
    // must match.
    QCOMPARE(c.monitor.model()->rowCount(), c.monitor.store().msg_log().size());
    QVERIFY(load_report_text(cancelled).contains(QStringLiteral("cancelled")));
}

void TstMessageLog::unreadable_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.a2b";
    QTest::newRow("folder") << "sub";
}

void TstMessageLog::unreadable_file()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    // A folder has a valid path but is not a log, so opening it must fail with a message as well.
    QDir(dir.path()).mkdir("sub");
    QString err;
    QVERIFY(!open_message_log(dir.filePath(name), &err));
    QVERIFY(!err.isEmpty());
}

void TstMessageLog::failed_save_keeps_old_file()
{
    QTemporaryDir dir;
    const QByteArray old = "old contents";
    const QString path = write_file(dir, "log.a2b", old);
    Bench b;
    // Each frame takes 108 bytes, so the log comes to about 2.1 MB, far beyond the limit of 64 KiB
    // set below.
    for (int i = 0; i < 20000; ++i)
        b.monitor.handle_a2_data_env(API2_ALERT2_DATA_ENV, sized_value(100));

    // A file-size limit makes the write fail part way.
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Lowering just the soft limit lets the process raise it again without special rights.
    small.rlim_cur = 64 * 1024;
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
    // save_log() can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<QString> err = b.monitor.save_log(path);
    // The limit and the handler go back before anything is checked, because a failing check leaves
    // the function at once and later tests would run under the limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(err.has_value());
    QVERIFY(!err->isEmpty());
    QCOMPARE(read_file(path), old);
    // No half-written or temporary file may be left beside the old one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.a2b"});

    // A folder that does not exist.
    QVERIFY(b.monitor.save_log(dir.filePath("none/log.a2b")).has_value());
}

void TstMessageLog::save_of_empty_log()
{
    QTemporaryDir dir;
    const QString path = write_file(dir, "log.a2b", "something");
    Bench b;
    QCOMPARE(b.monitor.save_log(path), std::nullopt);
    // Saving an empty log replaces the old contents with nothing, and such a file loads as
    // complete, with no line and an empty report.
    QCOMPARE(QFileInfo(path).size(), 0);
    const LogReadResult r = load(b, path);
    QCOMPARE(r.end, LogReadResult::End::Complete);
    QCOMPARE(r.envelopes, 0);
    QVERIFY(b.lines.isEmpty());
    QVERIFY(load_report_text(r).isEmpty());
}

QTEST_GUILESS_MAIN(TstMessageLog)
#include "tst_message_log.moc"
