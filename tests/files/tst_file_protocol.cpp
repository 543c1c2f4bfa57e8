// The file protocol's values and replies: the worked frames, CRC-32 against
// zlib and the published check values, MS-DOS times, reply shapes, and the
// checks that keep device names inside the download folder.
#include <QRandomGenerator>
#include <QtTest>
#include <zlib.h>

#include "files/file_protocol.h"
#include "link/tlv.h"

using namespace files;

namespace {

// Turns spaced hex digits, two to a byte, into raw bytes, so expected frames can be written the
// way they look on the wire.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// Builds a directory entry as the device sends it, without the leading subtype byte: four bytes of
// size, two of attributes, two for each date number, then the name with no length or terminator.
// With six date numbers the fixed part is 4 + 2 + 12 = 18 bytes.
QByteArray entry_bytes(quint32 size, quint16 attr, QList<quint16> date, QByteArray name)
{
    QByteArray v;
    // High byte first, like the size below; the parser reads these numbers as big-endian.
    auto be16 = [&v](quint16 n) { v.append(char(n >> 8)).append(char(n & 0xFF)); };
    v.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    be16(attr);
    for (quint16 d : date)
        be16(d);
    return v + name;
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, the
// partner runs first to fill a table, and the test then runs once per row, pulling its values out
// by column name. A row's values must follow the order and types of its addColumn calls. Enum
// values go in as int, which needs no metatype declaration.
class TstFileProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void worked_frames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        // The result of latin1_bytes is dereferenced unchecked, so paths in this table must be
        // plain Latin-1 text.
        auto path = [](const char *p) { return *latin1_bytes(QString::fromLatin1(p)); };
        // Read from the end: 2F is the one-byte value "/", 01 its length, 9B 74 the two-byte tag,
        // and 04 the length of all that follows it, 2 + 1 + 1.
        QTest::newRow("list /") << int(API2_LS) << make_frame({{API2_LS, path("/")}}) << hex("41 4C 32 32 62 04 9B 74 01 2F");
        QTest::newRow("delete /a.txt") << int(API2_DEL) << make_frame({{API2_DEL, path("/a.txt")}})
                                       << hex("41 4C 32 32 62 09 9B 76 06 2F 61 2E 74 78 74");
        QTest::newRow("accept 1") << int(API2_FETCH_ACK) << make_frame({{API2_FETCH_ACK, *ack_accept(1)}})
                                  << hex("41 4C 32 32 62 06 9B 78 03 01 00 01");
        // 300 is 0x012C, so the value is 01 for accept followed by 01 2C, high byte first. A
        // single-byte block number would pass the row above and fail here.
        QTest::newRow("accept 300") << int(API2_FETCH_ACK) << make_frame({{API2_FETCH_ACK, *ack_accept(300)}})
                                    << hex("41 4C 32 32 62 06 9B 78 03 01 01 2C");
        // Differs from accepting the same block only in the first value byte, 02 instead of 01.
        QTest::newRow("resend 1") << int(API2_FETCH_ACK) << make_frame({{API2_FETCH_ACK, *ack_resend(1)}})
                                  << hex("41 4C 32 32 62 06 9B 78 03 02 00 01");
        QTest::newRow("accept 65535") << int(API2_FETCH_ACK) << make_frame({{API2_FETCH_ACK, *ack_accept(65535)}})
                                      << hex("41 4C 32 32 62 06 9B 78 03 01 FF FF");
        // The value is the size in four bytes, 5000 = 0x1388, then the six bytes of the name: 10
        // in all, hence 0A. The outer length adds the tag and the inner length byte, 2 + 1 + 10 =
        // 13, hence 0D.
        QTest::newRow("put 5000 fw.gpg") << int(API2_PUT) << make_frame({{API2_PUT, *put_value(5000, "fw.gpg")}})
                                         << hex("41 4C 32 32 62 0D 9B 77 0A 00 00 13 88 66 77 2E 67 70 67");
        QTest::newRow("fetch /logs/a.txt") << int(API2_FETCH) << make_frame({{API2_FETCH, path("/logs/a.txt")}})
                                           << hex("41 4C 32 32 62 0E 9B 75 0B 2F 6C 6F 67 73 2F 61 2E 74 78 74");
    }
    void worked_frames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    // Block numbers start at 1 and travel in two bytes, so 0 and 65536 are just outside the range
    // at either end. Both acknowledgement builders must return nothing for them.
    void block_numbers_outside_the_protocol_cannot_be_named_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<bool>("nameable");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("65535") << 65535 << true;
        QTest::newRow("65536") << 65536 << false;
    }
    void block_numbers_outside_the_protocol_cannot_be_named()
    {
        QFETCH(int, block);
        QFETCH(bool, nameable);
        QCOMPARE(ack_accept(block).has_value(), nameable);
        QCOMPARE(ack_resend(block).has_value(), nameable);
        // The acknowledgement is one integer with the kind above the low 16 bits and the block
        // number in them: resending block 300 gives 0x02012C, and shifting by 16 leaves 2. The
        // shift is tried only for valid blocks because an empty optional must not be dereferenced.
        if (nameable)
            QCOMPARE(*ack_resend(block) >> 16, 2u);
    }

    void put_data_block()
    {
        const QByteArray data(4096, 'x');
        const QByteArray v = put_data_value(4096, data);
        // Four bytes of leading number, 4096 of data and four of CRC.
        QCOMPARE(v.size(), 4104);
        QCOMPARE(v.left(4), hex("00 00 10 00"));
        QCOMPARE(v.mid(4, 4096), data);
        // The checksum covers the leading number as well as the data, 4 + 4096 = 4100 bytes, so
        // damage to either shows. zlib computes it here, independently of the project's own crc32.
        const quint32 crc = static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef *>(v.constData()), 4100));
        QCOMPARE(qFromBigEndian<quint32>(v.constData() + 4100), crc);
        // Covers lengths too big for one byte. The value's 4104 bytes are 0x1008, written as 90
        // 08: the high byte with its top bit set, then the low byte. The outer length is 2 for the
        // tag, 2 for that length and 4104, so 4108 = 0x100C, written as 90 0C.
        QCOMPARE(make_frame({{API2_PUT_DATA, put_data_value(0, data)}}).left(15),
                 hex("41 4C 32 32 62 90 0C 9B 79 90 08 00 00 00 00"));
        // One more than the largest size that fits in the four-byte field; it has to be refused,
        // since cutting it down would announce a size of 0.
        QVERIFY(!put_value(0x100000000LL, "big").has_value());
        // The euro sign has no Latin-1 code, so the name cannot be put into the frame.
        QVERIFY(!put_value(1, QStringLiteral("\u20ac.bin")).has_value());
    }

    void crc_vectors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("crc");
        QTest::newRow("empty") << QByteArray() << 0x00000000u;
        QTest::newRow("check") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("abc") << QByteArray("abc") << 0x352441C2u;
    }
    void crc_vectors()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint32, crc);
        // The qualifier picks the project's function, as zlib declares a global crc32 too.
        QCOMPARE(files::crc32(data), crc);
    }

    void crc_matches_zlib()
    {
        auto *rng = QRandomGenerator::global();
        // From a single byte through a full 4096-byte block to a length beyond 16 bits. The bytes
        // are random and differ between runs.
        for (int n : {1, 7, 4096, 5000, 70000}) {
            QByteArray b(n, Qt::Uninitialized);
            for (char &c : b)
                c = char(rng->bounded(256));
            QCOMPARE(files::crc32(b),
                     quint32(::crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size()))));
        }
    }

    // The time word holds hours from bit 11, minutes from bit 5 and seconds halved in the low five
    // bits; the date word holds years since 1980 from bit 9, the month from bit 5 and the day
    // below.
    void dos_date_and_time_data()
    {
        QTest::addColumn<quint16>("time");
        QTest::addColumn<quint16>("date");
        QTest::addColumn<QString>("utc"); // empty: no valid time
        // 0x6DFD splits into 13, 47 and 29, and 29 doubled is 58 seconds; 0x58B1 splits into 44, 5
        // and 17, and 1980 + 44 is 2024.
        QTest::newRow("worked example") << quint16(0x6DFD) << quint16(0x58B1) << "2024-05-17T13:47:58Z";
        QTest::newRow("epoch of the format") << quint16(0) << quint16(0x0021) << "1980-01-01T00:00:00Z";
        // 0x5801 is 2024 with month 0 and day 1. The fields have room for values no calendar or
        // clock has, so these must give an invalid time and not roll over into a neighbouring one.
        QTest::newRow("month 0") << quint16(0) << quint16(0x5801) << "";
        QTest::newRow("hour 24") << quint16(24 << 11) << quint16(0x58B1) << "";
        QTest::newRow("minute 60") << quint16(60 << 5) << quint16(0x58B1) << "";
    }
    void dos_date_and_time()
    {
        QFETCH(quint16, time);
        QFETCH(quint16, date);
        QFETCH(QString, utc);
        const QDateTime t = dos_datetime(time, date);
        if (utc.isEmpty()) {
            QVERIFY(!t.isValid());
        } else {
            // The words carry no time zone. Reading them as UTC keeps the result the same on any
            // machine, and gives the text its final Z.
            QCOMPARE(t.timeSpec(), Qt::UTC);
            QCOMPARE(t.toString(Qt::ISODate), utc);
        }
    }

    void fetch_replies_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("block");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("crc_ok");
        QTest::newRow("empty") << QByteArray() << int(FetchReply::Empty) << 0 << QByteArray() << false;
        // After the subtype 00 come exactly eight bytes: size 3 in four, then the time word, then
        // the date word. The next two rows are one byte short and one byte long, and both count as
        // bad headers.
        QTest::newRow("header 8") << hex("00 00 00 00 03 6D FD 58 B1") << int(FetchReply::Header) << 0 << QByteArray() << false;
        QTest::newRow("header 7") << hex("00 00 00 00 03 6D FD 58") << int(FetchReply::BadHeader) << 0 << QByteArray() << false;
        QTest::newRow("header 9") << hex("00 00 00 00 03 6D FD 58 B1 00") << int(FetchReply::BadHeader) << 0 << QByteArray() << false;
        // Subtype 01, block number 00 01, the data, then its CRC. This CRC covers the data alone,
        // as its equality with the "abc" check value shows, unlike the one in an upload block.
        QTest::newRow("block abc") << hex("01 00 01 61 62 63 35 24 41 C2") << int(FetchReply::Block) << 1 << QByteArray("abc") << true;
        // The shortest valid block: number and CRC with nothing between. The CRC of no bytes is 0,
        // so it passes.
        QTest::newRow("empty block") << hex("01 00 02 00 00 00 00") << int(FetchReply::Block) << 2 << QByteArray() << true;
        // A wrong CRC does not change the kind. The reply is still a block with its number
        // readable, and crc_ok reports the damage separately.
        QTest::newRow("block bad crc") << hex("01 01 2C 61 00 00 00 00") << int(FetchReply::Block) << 300 << QByteArray("a") << false;
        // Five bytes after the subtype cannot hold the two of the number and the four of the CRC.
        QTest::newRow("block 5 bytes") << hex("01 00 01 00 00 00") << int(FetchReply::BadBlock) << 0 << QByteArray() << false;
        // Bytes after the end subtype are tolerated, unlike those after a header.
        QTest::newRow("end with extra") << hex("02 FF") << int(FetchReply::End) << 0 << QByteArray() << false;
        QTest::newRow("other subtype") << hex("07 00") << int(FetchReply::Other) << 0 << QByteArray() << false;
    }
    void fetch_replies()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(int, block);
        QFETCH(QByteArray, data);
        QFETCH(bool, crc_ok);
        const FetchReply r = parse_fetch_reply(value);
        QCOMPARE(int(r.kind), kind);
        // Only fields that belong to the parsed kind are compared; in other rows the block, data
        // and crc_ok columns are filler. All header rows that parse share the same size and times,
        // so those are written here.
        if (r.kind == FetchReply::Header) {
            QCOMPARE(r.size, 3u);
            QCOMPARE(r.dos_time, quint16(0x6DFD));
            QCOMPARE(r.dos_date, quint16(0x58B1));
        }
        if (r.kind == FetchReply::Block) {
            QCOMPARE(r.block_num, block);
            QCOMPARE(r.data.toByteArray(), data);
            QCOMPARE(r.crc_ok(), crc_ok);
        }
    }

    void list_replies_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("is_dir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("date");
        // Listings carry the date as six plain numbers from year down to second, not as packed
        // MS-DOS words.
        const QList<quint16> d{2024, 5, 7, 9, 3, 0};
        QTest::newRow("file") << "\x01" + entry_bytes(1048576, 0x20, d, "a.txt") << int(ListReply::Entry) << false << "a.txt"
                              << "2024-05-07 09:03:00";
        // Attributes 0x30 differ from the file row's 0x20 by the bit 0x10, which is what marks a
        // directory.
        QTest::newRow("directory") << "\x01" + entry_bytes(0, 0x30, {2024, 12, 31, 23, 59, 58}, "logs")
                                   << int(ListReply::Entry) << true << "logs" << "2024-12-31 23:59:58";
        QTest::newRow("latin-1 name") << "\x01" + entry_bytes(0, 0, d, "\xE9t\xE9") << int(ListReply::Entry) << false
                                      << QString::fromLatin1("\xE9t\xE9") << "2024-05-07 09:03:00";
        QTest::newRow("no name") << "\x01" + entry_bytes(0, 0, d, "") << int(ListReply::Entry) << false << "" << "2024-05-07 09:03:00";
        // The cut applies to the entry before the subtype is put in front, leaving 17 of the 18
        // fixed bytes. The row above has all 18 and an empty name, and is still an entry.
        QTest::newRow("17 bytes") << "\x01" + entry_bytes(0, 0, d, "").left(17) << int(ListReply::TooShort) << false << "" << "";
        QTest::newRow("end") << hex("02 00 00") << int(ListReply::End) << false << "" << "";
        QTest::newRow("other") << hex("03") << int(ListReply::Other) << false << "" << "";
        QTest::newRow("empty") << QByteArray() << int(ListReply::Empty) << false << "" << "";
    }
    void list_replies()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(bool, is_dir);
        QFETCH(QString, name);
        QFETCH(QString, date);
        const ListReply r = parse_list_reply(value);
        QCOMPARE(int(r.kind), kind);
        if (r.kind == ListReply::Entry) {
            QCOMPARE(r.entry.is_dir(), is_dir);
            QCOMPARE(r.entry.name, name);
            QCOMPARE(r.entry.date_text(), date);
        }
    }

    void device_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "a.txt" << true;
        QTest::newRow("latin-1") << QString::fromLatin1("caf\xE9") << true;
        // Two dots are refused only as the whole name; inside a longer one they do not lead to a
        // parent folder.
        QTest::newRow("dots inside") << "a..b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/../../x" << false;
        QTest::newRow("backslash") << "..\\x" << false;
        // The length is given because the conversion would otherwise stop at the NUL and test just
        // "a".
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false;
        QTest::newRow("line feed") << "a\nb" << false;
        QTest::newRow("DEL") << "a\x7F" << false;
        // Converted explicitly because a bare literal is read as UTF-8, where a lone 0x85 is not a
        // valid character.
        QTest::newRow("C1 control") << QString::fromLatin1("a\x85") << false;
    }
    void device_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // name_problem returns a description of what is wrong, so an empty text means the name is
        // accepted.
        QCOMPARE(name_problem(name).isEmpty(), accepted);
    }

    void local_paths_stay_under_the_base_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("device_path");
        QTest::addColumn<QString>("local"); // empty: refused
        QTest::newRow("root file") << "/d/Quorl" << "/a.txt" << "/d/Quorl/a.txt";
        QTest::newRow("mirrors folders") << "/d/Quorl/1000" << "/measure/a.csv" << "/d/Quorl/1000/measure/a.csv";
        QTest::newRow("base with slash") << "/d/Quorl/" << "/a.txt" << "/d/Quorl/a.txt";
        // Empty parts between slashes are dropped, so the path does not restart at the root.
        QTest::newRow("doubled slashes") << "/d/Quorl" << "//logs//a.txt" << "/d/Quorl/logs/a.txt";
        QTest::newRow("parent") << "/d/Quorl" << "/../x" << "";
        // Stepping into a folder first does not help: one ".." would undo "a" and the second would
        // leave the base.
        QTest::newRow("deep parent") << "/d/Quorl" << "/a/../../x" << "";
        QTest::newRow("backslash") << "/d/Quorl" << "/..\\x" << "";
        QTest::newRow("NUL") << "/d/Quorl" << QString::fromLatin1("/a\0b", 4) << "";
        QTest::newRow("no file") << "/d/Quorl" << "/" << "";
        QTest::newRow("no base") << "" << "/a.txt" << "";
        // Three dots are an ordinary relative name. Relative bases are refused, since where they
        // lead depends on the working directory.
        QTest::newRow("relative base") << "..." << "/a.txt" << "";
        QTest::newRow("relative base with ./") << "./Quorl" << "/a.txt" << "";
    }
    void local_paths_stay_under_the_base()
    {
        QFETCH(QString, base);
        QFETCH(QString, device_path);
        QFETCH(QString, local);
        const auto got = local_path_under(base, device_path);
        // A refusal is an empty optional, turned here into an empty string to match the table's
        // empty column.
        QCOMPARE(got.value_or(QString()), local);
    }
};

// Runs the tests on a core application without a GUI, so no display is needed. The moc include
// that follows belongs here because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstFileProtocol)
#include "tst_file_protocol.moc"
