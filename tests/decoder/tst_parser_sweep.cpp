// Truncated, changed, deeply nested and random inputs on the Parser page: the
// rendering must always return (no exception, no read outside the input under
// the sanitizer build), keep its tables balanced and stay within its size bound.
#include <QtTest>

#include "decoder/parser.h"
#include "mant_cases.h"

#include <QRandomGenerator>

using namespace cases;

namespace {

// Generates damaged and extreme parser inputs and holds the rendering to a few general properties
// instead of exact output. Byte inputs go through check_bytes, which renders their hex text with
// check and then calls the item renderer directly; text inputs go to check alone. A failed check
// returns only from the helper, so the long loops ask currentTestFailed and stop there. The random
// cases use fixed seeds, so a failing input comes up again on the next run.
const QByteArray TS_R = hex("7D 06 01 8B CF E5 68 FA");

QByteArray tlv(int type, const QByteArray &value)
{
    QByteArray out;
    append_tlv(out, type, value);
    return out;
}

// A frame is the five marker bytes, the payload length as append_ext writes it, then the payload.
QByteArray frame(const QByteArray &payload)
{
    QByteArray out("AL22b");
    append_ext(out, payload.size());
    return out + payload;
}

QString text_of(const QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}

// Running total over all test functions in the process, not reset between them.
int checked = 0;

void check(const QString &in)
{
    ++checked;
    QStringList diagnostics;
    QString out;
    try {
        out = str_to_html(in, &diagnostics);
    } catch (...) {
        QFAIL(qPrintable(QStringLiteral("exception for input ") + in.left(200)));
    }
    QVERIFY2(out.size() <= PARSER_MAX_OUTPUT + 2'000'000, qPrintable(in.left(200)));
    // Ties the output to the input size, so a short input cannot produce a huge page: 10
    // characters may give at most 50000. The constant 10000 leaves room for the message that an
    // empty input gets.
    QVERIFY2(out.size() <= 4000 * in.size() + 10000, qPrintable(in.left(200)));
    // The opening tag is matched without its closing bracket so that tables with attributes are
    // counted too.
    QVERIFY2(out.count(QLatin1String("<table")) == out.count(QLatin1String("</table>")), qPrintable(in.left(200)));
}

void check_bytes(const QByteArray &bytes)
{
    check(text_of(bytes));
    // The item renderer on its own always moves on and never past its buffer.
    QStringList diagnostics;
    const ParserItem item = tlv_to_html(bytes, 0, nullptr, false, std::nullopt, &diagnostics);
    // Consuming nothing from a non-empty buffer would keep a loop over items at the same place
    // forever; consuming more than its size would take the loop past the end.
    QVERIFY(bytes.isEmpty() ? item.consumed == 0 : item.consumed >= 1 && item.consumed <= bytes.size());
}

// Data envelopes built around the example PDUs, as the device would send them.
QList<QByteArray> records()
{
    QList<QByteArray> out;
    // Five items, each with a two-byte type and a one-byte length; the third, 84 50 02 01 01, is
    // the one with two value bytes.
    const QByteArray airlink = tlv(API2_AIRLINK_ENV, hex("84 4E 01 01 84 4F 01 02 84 50 02 01 01 84 51 01 1A 84 53 01 01"));
    for (const Case &c : CASES)
        out << tlv(API2_ALERT2_DATA_ENV, TS_R + hex("77 04 44 45 4D 4F") + airlink + tlv(API2_MANT_ENV, envelope(pdu_bytes(c.pdu))));
    return out;
}

} // namespace

class TstParserSweep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prefixes_and_changes();
    void nesting();
    void random_bytes();
    void p_strings();
    void random_text();
};

void TstParserSweep::prefixes_and_changes()
{
    const uchar specials[] = {0x00, 0x06, 0x10, 0x15, 0x7F, 0x80, 0x84, 0xFF};
    for (const QByteArray &rec : records()) {
        // Both ends are included: n = 0 is the empty input and n = rec.size() the unchanged
        // record.
        for (qsizetype n = 0; n <= rec.size(); ++n)
            check_bytes(rec.left(n));
        const QByteArray framed = frame(rec);
        // Eight bytes cover the five marker bytes, a length of one or two bytes and the start of
        // the payload.
        for (qsizetype n = 0; n <= 8 && n <= framed.size(); ++n)
            check_bytes(framed.left(n));
        for (qsizetype i = 0; i < rec.size(); ++i) {
            const uchar b = static_cast<uchar>(rec[i]);
            QList<uchar> values(std::begin(specials), std::end(specials));
            // Flipping the lowest bit adds a near miss, such as a length wrong by one.
            values << uchar(b ^ 0x01);
            for (uchar v : values) {
                // The unchanged record was already checked as the longest prefix.
                if (v == b)
                    continue;
                QByteArray changed = rec;
                changed[i] = char(v);
                check(text_of(changed));
            }
        }
        if (QTest::currentTestFailed())
            return;
    }
    qDebug("%d inputs", checked);
}

void TstParserSweep::nesting()
{
    // Containers inside containers, far beyond the depth limit, with correct
    // lengths, and with frames between the levels.
    const int kinds[] = {API2_ALERT2_DATA_ENV, API2_SET, API2_AIRLINK_ENV, API2_MANT_ENV};
    QByteArray in = tlv(API2_MANT_HEADER, hex("40 00 00 01 00 01")) + tlv(API2_MANT_PAYLOAD, hex("00"));
    QByteArray framed = in;
    // The size limit keeps the lengths within the 15 bits of the two-byte form, at most 32767,
    // even after the last wrap.
    for (int level = 0; level < 4000 && framed.size() < 32000; ++level) {
        in = tlv(kinds[level % 4], in);
        // Levels 0, 3, 6 and so on add a frame, the levels between them a container.
        framed = level % 3 ? tlv(kinds[level % 4], framed) : frame(framed);
        // Rendering every level would repeat nearly the same work, so samples are taken at 0, 97,
        // 194 and so on; the deepest inputs are checked after the loop.
        if (level % 97 == 0) {
            check_bytes(in);
            check_bytes(framed);
        }
    }
    check_bytes(in);
    check_bytes(framed);

    // Container headers whose lengths lie: every one claims more than there is.
    QByteArray lying;
    // The first header claims 127 bytes, which the following ones supply. The header at the start
    // of that value claims 127 again with only 125 left.
    for (int i = 0; i < 10000; ++i)
        lying += hex("10 7F");
    check_bytes(lying);
    QByteArray frames;
    // 80 FF is a length of 255, while each frame is only 7 bytes long, so a frame's claimed
    // payload consists of further frames.
    for (int i = 0; i < 10000; ++i)
        frames += QByteArray("AL22b") + hex("80 FF");
    check_bytes(frames);
}

void TstParserSweep::random_bytes()
{
    QRandomGenerator rng(20240611);
    const uchar alphabet[] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x10, 0x14, 0x15, 0x41, 0x4C, 0x32, 0x62,
                              0x77, 0x7D, 0x80, 0x84, 0x00, 0x01, 0x04, 0x05, 0x40, 0xFF};
    for (int round = 0; round < 4000; ++round) {
        const int n = rng.bounded(300);
        QByteArray b(n, Qt::Uninitialized);
        // Two bytes in three come from the alphabet, where 0x00 and 0x01 stand twice and so are
        // drawn twice as often; the rest may be any value.
        for (int i = 0; i < n; ++i)
            b[i] = char(rng.bounded(3) ? alphabet[rng.bounded(int(sizeof alphabet))] : rng.bounded(256));
        check_bytes(b);
        if (QTest::currentTestFailed())
            return;
    }
}

void TstParserSweep::p_strings()
{
    const QString base = QStringLiteral("P,0,2023,11,14,22,13,20.25,26,28,00,1A,40,00,00,14,03,E8,04,8C,A0,01,0F,01,32,"
                                        "20,7D,00,12,00,64,FF,D1,3C,07,32,44,D2,0");
    const QStringList fields = base.split(QLatin1Char(','));
    const QStringList values{QString(), QStringLiteral("x"), QStringLiteral("-1"), QStringLiteral("-2"),
                             QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("255"), QStringLiteral("256"),
                             QStringLiteral("100"), QStringLiteral("FF"), QStringLiteral("43"),
                             QStringLiteral("99999999999999999999"), QStringLiteral(" 7 "),
                             QStringLiteral("-9223372036854775808"), QStringLiteral("9223372036854775807"),
                             QStringLiteral("<b>&amp;</b>")};
    // Starts at 1 to keep the leading P. Each round checks the string cut off before field i, then
    // the full string with field i replaced by each value.
    for (qsizetype i = 1; i < fields.size(); ++i) {
        check(fields.mid(0, i).join(QLatin1Char(',')));
        for (const QString &v : values) {
            QStringList f = fields;
            f[i] = v;
            check(f.join(QLatin1Char(',')));
        }
    }
    QRandomGenerator rng(7);
    for (int round = 0; round < 3000; ++round) {
        QStringList f{QStringLiteral("P"), QStringLiteral("0")};
        const int n = rng.bounded(60);
        // Three fields in four are numbers from -3 to 299 in decimal or hex, so 255 appears as 255
        // or ff; the others come from the list above.
        for (int i = 0; i < n; ++i)
            f << (rng.bounded(4) ? QString::number(rng.bounded(-3, 300), rng.bounded(2) ? 10 : 16) : values[rng.bounded(values.size())]);
        check(f.join(QLatin1Char(',')));
        if (QTest::currentTestFailed())
            return;
    }
}

void TstParserSweep::random_text()
{
    QRandomGenerator rng(99);
    // The single 0 can leave an odd number of hex digits, g is no hex digit, and the emoji takes
    // two UTF-16 units.
    const QString fragments[] = {QStringLiteral("P,"), QStringLiteral("N,"), QStringLiteral("10"), QStringLiteral("AL22b"),
                              QStringLiteral(" "), QStringLiteral(":"), QStringLiteral(","), QStringLiteral("\n"),
                              QStringLiteral("\u00A0"), QStringLiteral("\u2029"), QStringLiteral("7D"), QStringLiteral("g"),
                              QStringLiteral("\U0001F600"), QString(QChar(0)), QStringLiteral("84"), QStringLiteral("0")};
    for (int round = 0; round < 3000; ++round) {
        QString s;
        const int n = rng.bounded(40);
        for (int i = 0; i < n; ++i)
            s += fragments[rng.bounded(int(std::size(fragments)))];
        check(s);
        if (QTest::currentTestFailed())
            return;
    }
}

// Runs without an application object, so code called from these tests must not create widgets.
QTEST_APPLESS_MAIN(TstParserSweep)
#include "tst_parser_sweep.moc"
