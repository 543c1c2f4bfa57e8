// Address-range lists: range text and table rows to canonical ranges, the flat
// list and the 16-bit wire form.
#include <QtTest>

#include "config/addr_ranges.h"

// Feeds range text, table rows and wire bytes to the range functions and compares the outcome with
// expected numbers or error texts. Parsed results are flattened to alternating low and high
// numbers, so a whole list fits one test column. A slot whose name ends in _data fills the table
// for the slot of the same name, which then runs once per row; the slots share no state. The
// metatype declaration lets a column hold a list of RangeRow.
Q_DECLARE_METATYPE(RangeRow)

namespace {

// Spaces only group the digits: "00 01" gives two bytes. Going through digits also lets zero bytes
// be written, where a raw NUL would end the C string.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// Stored as int in the test columns, which spares the enum a metatype declaration; limits_of turns
// the number back into address limits.
enum Limits { Wire, Cell };

AddressLimits limits_of(int l)
{
    return l == Cell ? CELL_ADDRESS_LIMITS : WIRE_ADDRESS_LIMITS;
}

} // namespace

class TstAddrRanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void text_to_ranges_data();
    void text_to_ranges();
    void rows_to_ranges_data();
    void rows_to_ranges();
    void rows_text();
    void flat_lists();
    void wire_in_data();
    void wire_in();
    void write_pairs();
    void write_pairs_refuse_bad_bounds();
};

// Each row gives either a flat list or an error text; with an error the list stays empty and is
// not compared.
void TstAddrRanges::text_to_ranges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limits");
    QTest::addColumn<QList<qint64>>("flat");
    QTest::addColumn<QString>("error"); // empty: no error

    const QList<qint64> none;
    QTest::newRow("empty") << "" << int(Wire) << none << "";
    QTest::newRow("only separators") << " ,, \n ,\t" << int(Wire) << none << "";
    QTest::newRow("overlap") << "1-10,2-3" << int(Wire) << QList<qint64>{1, 10} << "";
    // A lone number n counts as n-n, so this sorts to 1-1, 2-2, 3-3 and joins into 1-3.
    QTest::newRow("singles merge") << "3,1,2" << int(Wire) << QList<qint64>{1, 3} << "";
    // Ranges join when the next low is at most the previous high plus one: 6 follows 5 directly,
    // while 7 in the next row leaves 6 uncovered and stays apart.
    QTest::newRow("touching merge") << "1-5,6-9" << int(Wire) << QList<qint64>{1, 9} << "";
    QTest::newRow("gap stays") << "1-5,7-9" << int(Wire) << QList<qint64>{1, 5, 7, 9} << "";
    QTest::newRow("blanks around") << " 1 - 5 " << int(Wire) << QList<qint64>{1, 5} << "";
    QTest::newRow("reversed") << "9-3" << int(Wire) << QList<qint64>{3, 9} << "";
    QTest::newRow("leading zeros") << "007" << int(Wire) << QList<qint64>{7, 7} << "";
    QTest::newRow("duplicates") << "4-4,5-5,4-4" << int(Wire) << QList<qint64>{4, 5} << "";
    QTest::newRow("line breaks") << "1 - 5,\n7 - 9" << int(Wire) << QList<qint64>{1, 5, 7, 9} << "";
    QTest::newRow("double comma") << "1,,2" << int(Wire) << QList<qint64>{1, 2} << "";
    // 12-15 lies inside 10-20, so merging has to keep the larger high end, 20, and not take the
    // later 15.
    QTest::newRow("nested") << "10-20,12-15,1-2" << int(Wire) << QList<qint64>{1, 2, 10, 20} << "";
    // Every white-space character the text dialog accepts is ignored, so an
    // accepted text never loses part of a range.
    QTest::newRow("tab before dash") << "1\t-5" << int(Wire) << QList<qint64>{1, 5} << "";
    QTest::newRow("cr lf and tab") << "\t1-5,\r\n7" << int(Wire) << QList<qint64>{1, 5, 7, 7} << "";
    QTest::newRow("vertical tab, form feed") << "1\v-\f5" << int(Wire) << QList<qint64>{1, 5} << "";
    // The whole item must be one number or two numbers joined by a dash.
    QTest::newRow("three numbers") << "1-2-3" << int(Wire) << none << "Invalid range string: 1-2-3";
    QTest::newRow("trailing letter") << "12x" << int(Wire) << none << "Invalid range string: 12x";
    QTest::newRow("dangling dash") << "12-" << int(Wire) << none << "Invalid range string: 12-";
    QTest::newRow("leading letter") << "x1" << int(Wire) << none << "Invalid range string: x1";
    QTest::newRow("no low") << "-5" << int(Wire) << none << "Invalid range string: -5";
    // Unicode classes these two characters as decimal digits, but an address may only use 0 to 9.
    QTest::newRow("non-ASCII digits") << "\u0661\u0662" << int(Wire) << none << "Invalid range string: \u0661\u0662";
    // One bad item refuses the whole text, the good range included, and the message names just
    // that item.
    QTest::newRow("bad item after good") << "1-5,x" << int(Wire) << none << "Invalid range string: x";
    // Bounds outside the allowed addresses are refused, never wrapped.
    QTest::newRow("above 16 bits") << "70000-80000" << int(Wire) << none
                                   << "Invalid range string: 70000-80000 (addresses are 0 to 65535)";
    // Too long even for a 64-bit integer, so a failed number conversion must still end in the
    // out-of-range message.
    QTest::newRow("huge number") << "99999999999999999999999" << int(Wire) << none
                                 << "Invalid range string: 99999999999999999999999 (addresses are 0 to 65535)";
    QTest::newRow("wire ends") << "0-65535" << int(Wire) << QList<qint64>{0, 65535} << "";
    QTest::newRow("cell ends") << "1-65534" << int(Cell) << QList<qint64>{1, 65534} << "";
    // The message quotes the limits in force, so the same parser reports 1 to 65534 here and 0 to
    // 65535 above.
    QTest::newRow("cell refuses 0") << "0-5" << int(Cell) << none << "Invalid range string: 0-5 (addresses are 1 to 65534)";
    QTest::newRow("cell refuses 65535") << "65535" << int(Cell) << none
                                        << "Invalid range string: 65535 (addresses are 1 to 65534)";
}

void TstAddrRanges::text_to_ranges()
{
    QFETCH(QString, text);
    QFETCH(int, limits);
    QFETCH(QList<qint64>, flat);
    QFETCH(QString, error);
    // Both outcomes are checked: a result where an error was expected fails at QVERIFY2, and an
    // unexpected error fails because its text differs from the empty one.
    try {
        const RangeList r = canonicalize_ranges(text, limits_of(limits));
        QVERIFY2(error.isEmpty(), "expected an error");
        QCOMPARE(flatten_ranges(r), flat);
    } catch (const RangeError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TstAddrRanges::rows_to_ranges_data()
{
    QTest::addColumn<QList<RangeRow>>("rows");
    QTest::addColumn<QList<qint64>>("flat");
    QTest::addColumn<QString>("error");
    // A null pointer makes a cell that does not exist, while "" makes a cell that exists but is
    // empty. The two are treated differently: the first skips its row, the second is an error.
    auto row = [](const char *lo, const char *hi) {
        return RangeRow{lo ? std::optional<QString>(QString::fromUtf8(lo)) : std::nullopt,
                        hi ? std::optional<QString>(QString::fromUtf8(hi)) : std::nullopt};
    };
    const QList<qint64> none;
    QTest::newRow("no rows") << QList<RangeRow>{} << none << "";
    QTest::newRow("reversed row") << QList<RangeRow>{row("10", "5")} << QList<qint64>{5, 10} << "";
    QTest::newRow("adjacent rows") << QList<RangeRow>{row("4", "4"), row("5", "5")} << QList<qint64>{4, 5} << "";
    QTest::newRow("duplicate row") << QList<RangeRow>{row("7", "9"), row("7", "9")} << QList<qint64>{7, 9} << "";
    // Only the row with both cells counts; 8 and 9 come from different rows and must not be paired
    // with each other.
    QTest::newRow("missing cell skipped") << QList<RangeRow>{row("1", "2"), row("8", nullptr), row(nullptr, "9")}
                                          << QList<qint64>{1, 2} << "";
    QTest::newRow("device bounds") << QList<RangeRow>{row("0", "65535")} << QList<qint64>{0, 65535} << "";
    QTest::newRow("unsorted overlapping") << QList<RangeRow>{row("20", "30"), row("1", "5"), row("25", "40")}
                                          << QList<qint64>{1, 5, 20, 40} << "";
    // The message shows the row as low, dash, high, so an empty low cell reads "-5".
    QTest::newRow("empty low") << QList<RangeRow>{row("", "5")} << none << "Invalid range string: -5";
    // A cell holding a comma must not split into two ranges.
    QTest::newRow("comma in cell") << QList<RangeRow>{row("1,000", "5")} << none << "Invalid range string: 1,000-5";
    QTest::newRow("dash in cell") << QList<RangeRow>{row("1-3", "5")} << none << "Invalid range string: 1-3-5";
    QTest::newRow("file row above 16 bits") << QList<RangeRow>{row("1", "70000")} << none
                                            << "Invalid range string: 1-70000 (addresses are 0 to 65535)";
}

void TstAddrRanges::rows_to_ranges()
{
    QFETCH(QList<RangeRow>, rows);
    QFETCH(QList<qint64>, flat);
    QFETCH(QString, error);
    try {
        // No limits are passed; the rows above expect the full 0 to 65535 to be accepted.
        const RangeList r = canonicalize_range_rows(rows);
        QVERIFY2(error.isEmpty(), "expected an error");
        QCOMPARE(flatten_ranges(r), flat);
    } catch (const RangeError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TstAddrRanges::rows_text()
{
    const QList<RangeRow> rows{{QStringLiteral("10"), QStringLiteral("20")},
                               {QStringLiteral("1"), std::nullopt},
                               {QStringLiteral("1"), QStringLiteral("5")}};
    // Rows keep their table order without sorting, and the half-filled row leaves neither text nor
    // a stray separator.
    QCOMPARE(range_rows_text(rows, QStringLiteral(",\n")), QStringLiteral("10 - 20,\n1 - 5"));
    QCOMPARE(range_rows_text(rows, QStringLiteral(",")), QStringLiteral("10 - 20,1 - 5"));
    QCOMPARE(range_rows_text({}, QStringLiteral(",")), QString());
    // The editor's text goes back through the text parser unchanged.
    QCOMPARE(flatten_ranges(canonicalize_ranges(range_rows_text(rows, QStringLiteral(",\n")))),
             (QList<qint64>{1, 5, 10, 20}));
}

void TstAddrRanges::flat_lists()
{
    QCOMPARE(flatten_ranges({{1, 5}, {7, 9}}), (QList<qint64>{1, 5, 7, 9}));
    QCOMPARE(flatten_ranges({}), QList<qint64>{});
    // File rows are taken as they stand; a fifth number is dropped.
    QCOMPARE(pair_flat_list({9, 3, 1, 2, 5}), (RangeList{{9, 3}, {1, 2}}));
    QCOMPARE(pair_flat_list({}), RangeList{});
}

void TstAddrRanges::wire_in_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<qint64>>("flat");
    // Each range takes four bytes, low then high, both big-endian: 03 E8 is 3 * 256 + 232 = 1000.
    QTest::newRow("two ranges") << hex("00 01 00 05 03 E8 FF FF") << true << QList<qint64>{1, 5, 1000, 65535};
    // An empty value is a valid empty list, unlike a malformed value, which yields no list at all.
    QTest::newRow("empty") << QByteArray() << true << QList<qint64>{};
    // Six bytes are one and a half ranges; the value is refused whole and the complete first range
    // is not kept.
    QTest::newRow("6 bytes") << hex("00 01 00 05 00 07") << false << QList<qint64>{};
}

void TstAddrRanges::wire_in()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(QList<qint64>, flat);
    const auto got = flat_list_from_wire(value);
    // Comes before the dereference below: if a valid value was refused, the test ends here and the
    // empty optional is never read.
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(*got, flat);
}

void TstAddrRanges::write_pairs()
{
    // The expected bytes are type, length, value: 31 selects the list, 38 with 0 to 65535 empties
    // it, and each 36 carries one range. Emptying must precede the ranges, or it would remove them
    // again.
    QCOMPARE(make_set_value(address_list_set_pairs(1, {{1, 5}, {1000, 65535}})).toHex(' '),
             hex("31 01 01 38 04 00 00 FF FF 36 04 00 01 00 05 36 04 03 E8 FF FF").toHex(' '));
    // An empty list still selects the list and empties it.
    QCOMPARE(make_set_value(address_list_set_pairs(0, {})).toHex(' '), hex("31 01 00 38 04 00 00 FF FF").toHex(' '));
    // 1200 is 4 * 256 + 176, hence 04 B0.
    QCOMPARE(range_wire_value({1, 1200}).toHex(' '), hex("00 01 04 B0").toHex(' '));
}

void TstAddrRanges::write_pairs_refuse_bad_bounds()
{
    try {
        // The valid first pair does not help: one bad bound refuses the whole list. Cut to 16
        // bits, 70000 would become 4464 and address the wrong devices.
        address_list_set_pairs(0, {{1, 5}, {10, 70000}});
        QFAIL("no error");
    } catch (const RangeError &e) {
        QCOMPARE(e.text(), QStringLiteral("Invalid range string: 10-70000 (addresses are 0 to 65535)"));
    }
    // The lower end is checked as well; -1 cut to 16 bits would turn into 65535.
    QVERIFY_THROWS_EXCEPTION(RangeError, range_wire_value({-1, 5}));
}

// These functions work on plain values, so no application object is created.
QTEST_APPLESS_MAIN(TstAddrRanges)
#include "tst_addr_ranges.moc"
