// The frame receiver fed scripted reads: frames in any chunking, garbage, cut
// frames, gaps, the version replies and the speed-switch reply.
#include <QRegularExpression>
#include <QtTest>

#include "link/frame_receiver.h"
#include "link/tlv.h"

namespace {
QByteArray hex(const QString &h)
{
    return QByteArray::fromHex(h.toLatin1().replace(' ', ""));
}

// An empty value is written as "-", so a TLV without bytes still gives a readable line. Type 24
// with the one byte 07 becomes "rx 24 07 7", the last number being the integer in decimal.
QString rx_text(int type, const QByteArray &value, quint64 int_val)
{
    return QStringLiteral("rx %1 %2 %3")
        .arg(type)
        .arg(value.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(value.toHex(' ').toUpper()))
        .arg(int_val);
}

// Builds a whole frame as hex text with a blank between bytes, so byte n starts at character 3 *
// n. The 300-byte row relies on this to cut a frame at a byte boundary.
QString frame_hex(const QByteArray &payload)
{
    QByteArray f("AL22b");
    append_ext(f, static_cast<int>(payload.size()));
    return QString::fromLatin1((f + payload).toHex(' '));
}

// Turns the receiver's callbacks into lines of one list, so a single comparison checks the order
// between different callbacks as well as their contents.
class Recorder : public FrameReceiver::Sink {
public:
    bool serial = true;
    QStringList events;
    void on_tlv(int type, const QByteArray &value, quint64 int_val) override
    {
        events << rx_text(type, value, int_val);
    }
    void on_version() override { events << QStringLiteral("version"); }
    // Returning false tells the receiver that there is no line whose rate could change. It then
    // gives up the rest of the frame with a diagnostic, and no speed event is recorded.
    bool on_high_speed(bool high) override
    {
        if (!serial)
            return false;
        events << QStringLiteral("speed %1").arg(high ? 1 : 0);
        return true;
    }
    void diagnostic(const QString &text) override { events << QStringLiteral("diag ") + text; }
};

// ALERT2, one free byte, 80 96, another free byte, then the text. The blank before "build"
// matters: it ends the version, and without it nothing would match.
const QString LEGACY_147 = QStringLiteral("41 4C 45 52 54 32 18 80 96 15 ") + QString::fromLatin1(QByteArray("quorl-001-1.4.7 build").toHex(' '));
} // namespace

class TstReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scripts_data();
    void scripts();
    void raw_window_bounded();
    void legacy_pattern_data();
    void legacy_pattern();
};

// Each row: what the transport has ready at each read ("-" is a read time-out),
// the expected sink events, and (when given) the read sizes the reader asks for.
void TstReader::scripts_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<qsizetype>>("reads");
    QTest::addColumn<bool>("serial");

    // An empty list switches off the check of the read sizes in scripts().
    const QList<qsizetype> any;
    // The second 41 breaks the match of "AL" but is itself a possible start, so the matcher must
    // fall back to one matched byte, not to none. The frame's payload is 3 bytes: type 0x18 = 24,
    // length 1, value 07.
    QTest::newRow("second A restarts the match")
        << QStringList{"41 41 4C 32 32 62 03 18 01 07"} << QStringList{"rx 24 07 7"} << any << true;
    QTest::newRow("A L A L 2 2 b") << QStringList{"41 4C 41 4C 32 32 62 03 18 01 07"} << QStringList{"rx 24 07 7"}
                                   << any << true;
    QTest::newRow("garbage and a cut prefix before a frame")
        << QStringList{"00 FF 41 4C 32 00 80 41 4C 32 32 62 03 18 01 07"} << QStringList{"rx 24 07 7"} << any << true;
    // ALERT2 shares its first two bytes with the frame prefix and must not upset the search. The
    // last one even carries 80 96, but no version text follows, so it gives no event.
    QTest::newRow("legacy frames between frames are skipped")
        << QStringList{"41 4C 45 52 54 32 00 41 4C 32 32 62 03 18 01 07 41 4C 45 52 54 32 03 80 96 00"}
        << QStringList{"rx 24 07 7"} << any << true;

    // Lengths from 128 up take two bytes, the top bit of the first being a mark: 80 FD is 253, and
    // with 3 bytes of type and length the payload is 256, sent as 81 00. The reader asks for
    // single bytes through the prefix and length (5 + 2), then for the whole payload.
    const QByteArray v253(253, '\x11');
    QTest::newRow("length 81 00 is 256")
        << QStringList{frame_hex(hex("05 80 FD") + v253)} << QStringList{rx_text(5, v253, 0)}
        << QList<qsizetype>{1, 1, 1, 1, 1, 1, 1, 256} << true;
    // The two-byte form is also accepted for a number that would fit in one byte. The value 01 02
    // 03 is 65536 + 512 + 3 = 66051.
    QTest::newRow("length 80 05 is 5") << QStringList{"41 4C 32 32 62 80 05 05 03 01 02 03"}
                                       << QStringList{"rx 5 01 02 03 66051"} << QList<qsizetype>{1, 1, 1, 1, 1, 1, 1, 5}
                                       << true;
    // The largest length that fits in one byte: 2 + 125 = 127, so six single reads come before the
    // payload.
    const QByteArray v125(125, '\x22');
    QTest::newRow("length 7F is 127") << QStringList{frame_hex(hex("05 7D") + v125)} << QStringList{rx_text(5, v125, 0)}
                                      << QList<qsizetype>{1, 1, 1, 1, 1, 1, 127} << true;
    const QByteArray v297(297, '\x33');
    const QString f300 = frame_hex(hex("06 81 29") + v297);
    // The first arrival ends after byte 107, which is 7 bytes of header and 100 of payload. The
    // reader asked for 300, got 100, and must then ask for the remaining 200, not for 300 again.
    QTest::newRow("300-byte payload as 100 then 200")
        << QStringList{f300.left(3 * 107 - 1), f300.mid(3 * 107)} << QStringList{rx_text(6, v297, 0)}
        << QList<qsizetype>{1, 1, 1, 1, 1, 1, 1, 300, 200} << true;
    // Types use the same coding as lengths, so 80 96 is type 150. The version callback comes
    // before the TLV itself is delivered, and the TLV is still passed on.
    QTest::newRow("two TLVs, version among them")
        << QStringList{"41 4C 32 32 62 08 18 02 01 02 80 96 01 31"}
        << QStringList{"rx 24 01 02 258", "version", "rx 150 31 49"} << any << true;
    QTest::newRow("several frames in one read")
        << QStringList{"41 4C 32 32 62 03 18 01 07 41 4C 32 32 62 03 19 01 08"} << QStringList{"rx 24 07 7", "rx 25 08 8"}
        << any << true;
    // FF FF is the largest number two bytes can hold: 0x7F * 256 + 255 = 32767. An unknown type is
    // delivered like the others.
    QTest::newRow("type beyond the table") << QStringList{"41 4C 32 32 62 04 FF FF 01 09"}
                                           << QStringList{"rx 32767 09 9"} << any << true;

    // Integer values: up to 8 bytes big-endian (48-bit times included), 0 beyond.
    QTest::newRow("empty value") << QStringList{"41 4C 32 32 62 02 05 00"} << QStringList{"rx 5 - 0"} << any << true;
    QTest::newRow("4 bytes") << QStringList{"41 4C 32 32 62 06 05 04 00 01 00 00"}
                             << QStringList{"rx 5 00 01 00 00 65536"} << any << true;
    QTest::newRow("5 bytes") << QStringList{"41 4C 32 32 62 07 05 05 01 00 00 00 00"}
                             << QStringList{"rx 5 01 00 00 00 00 4294967296"} << any << true;
    QTest::newRow("48-bit time") << QStringList{"41 4C 32 32 62 08 7D 06 01 8B CF E5 68 7B"}
                                 << QStringList{"rx 125 01 8B CF E5 68 7B 1700000000123"} << any << true;
    QTest::newRow("8 bytes") << QStringList{"41 4C 32 32 62 0A 05 08 FF FF FF FF FF FF FF FF"}
                             << QStringList{"rx 5 FF FF FF FF FF FF FF FF 18446744073709551615"} << any << true;
    // Nine bytes do not fit in 64 bits, so the integer is 0 rather than a truncated number; the
    // bytes themselves arrive whole.
    QTest::newRow("9 bytes") << QStringList{"41 4C 32 32 62 0B 05 09 01 02 03 04 05 06 07 08 09"}
                             << QStringList{"rx 5 01 02 03 04 05 06 07 08 09 0"} << any << true;

    // The second TLV claims 10 bytes where 3 are left. TLVs are delivered as they are parsed, so
    // the first one stands, and the frame's own length still marks where the next frame begins.
    QTest::newRow("value cut short: first TLV kept, next frame fine")
        << QStringList{"41 4C 32 32 62 08 18 01 07 19 0A 01 02 03 41 4C 32 32 62 03 1A 01 09"}
        << QStringList{"rx 24 07 7", "diag T=25 msg=18:01:07:19:0A:01:02:03 actualL=3 expectedL=10",
                       "diag Exception processing message: Invalid Message", "rx 26 09 9"}
        << any << true;
    // 99 has its top bit set and so opens a two-byte number whose second byte is missing. No type
    // and length were read, hence no "T=" line, just the general diagnostic.
    QTest::newRow("length field past the end") << QStringList{"41 4C 32 32 62 04 18 01 07 99"}
                                               << QStringList{"rx 24 07 7", "diag Exception processing message: Invalid Message"}
                                               << any << true;

    // 9B 7A is 0x1B * 256 + 0x7A = 7034. With a one-byte value it goes to on_high_speed() instead
    // of on_tlv(), and parsing goes on with the TLV behind it.
    QTest::newRow("speed reply 1 switches, not emitted")
        << QStringList{"41 4C 32 32 62 07 9B 7A 01 01 18 01 07"} << QStringList{"speed 1", "rx 24 07 7"} << any << true;
    QTest::newRow("speed reply 0") << QStringList{"41 4C 32 32 62 04 9B 7A 01 00"} << QStringList{"speed 0"} << any
                                   << true;
    QTest::newRow("two-byte speed reply is emitted") << QStringList{"41 4C 32 32 62 05 9B 7A 02 00 01"}
                                                     << QStringList{"rx 7034 00 01 1"} << any << true;
    // The refusal ends the frame: the TLV of type 24 behind the reply is never delivered.
    QTest::newRow("speed reply without a serial line ends the frame")
        << QStringList{"41 4C 32 32 62 07 9B 7A 01 01 18 01 07"}
        << QStringList{"diag Exception processing message: No serial port to change the rate of"} << any << false;

    // The legacy text is delivered as type 10, up to but not including the blank. Its 15 bytes are
    // too long for an integer, hence the 0.
    QTest::newRow("legacy version reply") << QStringList{LEGACY_147}
                                          << QStringList{"version", rx_text(10, "quorl-001-1.4.7", 0)} << any << true;
    // Once a version TLV has been seen, a legacy reply is ignored.
    QTest::newRow("legacy reply after a version reply")
        << QStringList{"41 4C 32 32 62 04 80 96 01 31", LEGACY_147} << QStringList{"version", "rx 150 31 49"} << any
        << true;
    // The pattern accepts 0 to 4 as the middle number, so 1.5.0 gives no event at all.
    QTest::newRow("legacy reply of 1.5 firmware")
        << QStringList{QStringLiteral("41 4C 45 52 54 32 18 80 96 15 ")
                       + QString::fromLatin1(QByteArray("quorl-001-1.5.0 build").toHex(' '))}
        << QStringList{} << any << true;
    QTest::newRow("version text not UTF-8") << QStringList{"41 4C 32 32 62 05 80 96 02 FF FE"}
                                            << QStringList{"version", "rx 150 FF FE 65534"} << any << true;

    // A length of 0 must complete the frame without a payload read, since the next request would
    // otherwise be for 0 bytes. The twelve single reads are two headers of 6 bytes each.
    QTest::newRow("empty frame completes at once")
        << QStringList{"41 4C 32 32 62 00 41 4C 32 32 62 03 18 01 07"} << QStringList{"rx 24 07 7"}
        << QList<qsizetype>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3} << true;
    QTest::newRow("empty frame, two-byte length")
        << QStringList{"41 4C 32 32 62 80 00 41 4C 32 32 62 03 18 01 07"} << QStringList{"rx 24 07 7"} << any << true;
    // After the time-out the three late value bytes count as garbage, and the search for a prefix
    // starts afresh.
    QTest::newRow("time-out mid-frame drops it")
        << QStringList{"41 4C 32 32 62 05 18 03", "-", "01 02 03 41 4C 32 32 62 03 18 01 07"}
        << QStringList{"rx 24 07 7"} << any << true;
    QTest::newRow("time-out mid-prefix") << QStringList{"41 4C 32", "-", "32 62 03 18 01 07"} << QStringList{} << any
                                         << true;
}

void TstReader::scripts()
{
    QFETCH(QStringList, arrivals);
    QFETCH(QStringList, events);
    QFETCH(QList<qsizetype>, reads);
    QFETCH(bool, serial);

    // As the reader does: never more than the receiver asks for.
    {
        Recorder rec;
        rec.serial = serial;
        FrameReceiver fr(rec);
        QList<qsizetype> asked;
        qsizetype next = 1;
        for (const QString &a : arrivals) {
            if (a == QLatin1String("-")) {
                fr.reset();
                // A reset receiver is back at the prefix, which is read byte by byte.
                next = 1;
                continue;
            }
            QByteArray ready = hex(a);
            while (!ready.isEmpty()) {
                QVERIFY(next >= 1);
                asked << next;
                const QByteArray piece = ready.left(next);
                ready.remove(0, piece.size());
                // The return value is the size of the next read. A piece may be shorter than what
                // was asked for, in which case feed() asks for the rest.
                next = fr.feed(piece);
            }
        }
        QCOMPARE(rec.events, events);
        if (!reads.isEmpty())
            QCOMPARE(asked, reads);
    }
    // Whole arrivals at once, and one byte at a time: the same result.
    for (const int step : {0, 1}) {
        Recorder rec;
        rec.serial = serial;
        FrameReceiver fr(rec);
        for (const QString &a : arrivals) {
            if (a == QLatin1String("-")) {
                fr.reset();
                continue;
            }
            const QByteArray ready = hex(a);
            // Step 0 stands for the whole arrival, which may hold several frames and more bytes
            // than the receiver asked for; feed() must still return at least 1.
            const qsizetype n = step ? step : ready.size();
            for (qsizetype i = 0; i < ready.size(); i += n)
                QVERIFY(fr.feed(QByteArrayView(ready).sliced(i, qMin(n, ready.size() - i))) >= 1);
        }
        QCOMPARE(rec.events, events);
    }
}

// The raw window keeps recent bytes for the legacy search, so a stream without frames must not let
// it grow without end. An "x" starts neither kind of frame, so nothing but the limit trims it
// here.
void TstReader::raw_window_bounded()
{
    Recorder rec;
    FrameReceiver fr(rec);
    for (int i = 0; i < FrameReceiver::RAW_LIMIT; ++i)
        fr.feed("x");
    QCOMPARE(fr.raw_window_size(), 8192);
    fr.feed("x");
    // The byte that passes the limit cuts the window to 768 bytes in total, not by one byte, so
    // trimming is rare.
    QCOMPARE(fr.raw_window_size(), 768);
    // A frame start trims the window to the prefix; a reset empties it.
    for (char c : QByteArray("AL22b"))
        fr.feed(QByteArrayView(&c, 1));
    QCOMPARE(fr.raw_window_size(), 5);
    fr.reset();
    QCOMPARE(fr.raw_window_size(), 0);
    QVERIFY(rec.events.isEmpty());
}

// The hand-written matcher against the pattern as a regular expression over the
// bytes (Latin-1 keeps one character per byte; "." is "any byte but a line feed").
void TstReader::legacy_pattern_data()
{
    QTest::addColumn<QByteArray>("raw");
    // 18 and 15 sit where the pattern takes any byte but a line feed; 80 96 is fixed.
    const QByteArray head = hex("41 4C 45 52 54 32 18 80 96 15");
    QTest::newRow("1.4.7") << head + "quorl-001-1.4.7 build";
    // The first ALERT2 is followed by "AL" instead of a free byte and 80, so the search must go on
    // to the second.
    QTest::newRow("1.0.0 after noise") << QByteArray("xxALERT2") + head + "quorl-abc-1.0.0 ";
    QTest::newRow("1.5.0") << head + "quorl-001-1.5.0 build";
    QTest::newRow("no blank") << head + "quorl-001-1.4.7";
    QTest::newRow("line feed as length") << hex("41 4C 45 52 54 32 0A 80 96 15") + "quorl-001-1.4.7 x";
    QTest::newRow("line feed in the three bytes") << head + "quorl-0\n1-1.4.7 x";
    // Unlike the other free places, the tail stops at a blank and nothing else, so the line feed
    // and "rc" belong to the captured version.
    QTest::newRow("line feed in the tail") << head + "quorl-001-1.4.7\nrc x";
    QTest::newRow("empty tail") << head + "quorl-001-1.2. x";
    QTest::newRow("first candidate fails, second matches") << head + "quorl-001-1.9.1 " + head + "quorl-002-1.3.1 y";
    QTest::newRow("wrong type bytes") << hex("41 4C 45 52 54 32 18 80 97 15") + "quorl-001-1.4.7 build";
    QTest::newRow("cut short") << head + "quorl-001-1.4";
}

void TstReader::legacy_pattern()
{
    QFETCH(QByteArray, raw);
    static const QRegularExpression re(QStringLiteral("ALERT2[^\\n]\\x{80}\\x{96}[^\\n](quorl-[^\\n]{3}-1\\.[01234]\\.[^ ]*) "));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(raw));
    // The rows hold no expected result: the expression decides both whether there is a match and
    // what is captured, so a new row needs just its bytes.
    const std::optional<QByteArray> got = FrameReceiver::find_legacy_version(raw);
    QCOMPARE(got.has_value(), m.hasMatch());
    if (got)
        QCOMPARE(*got, m.captured(1).toLatin1());
}

QTEST_GUILESS_MAIN(TstReader)
#include "tst_reader.moc"
