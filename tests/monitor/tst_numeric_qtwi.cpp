// Numeric table cells: order by the number a cell begins with, a total order
// that table sorting can rely on.
#include <QTableWidget>
#include <QtTest>

#include "monitor/numeric_order.h"
#include "monitor/widgets/numeric_qtwi.h"

// QTest calls pairs once for each row of pairs_data. total_order and table_sort build their own
// data, so any of the tests can run alone.
class TstNumericQtwi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pairs_data();
    void pairs();
    void total_order();
    void table_sort();
};

void TstNumericQtwi::pairs_data()
{
    // Both directions are stated because two false values mean a tie, which a single a < b check
    // could not tell from "greater".
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("a_less");
    QTest::addColumn<bool>("b_less");
    QTest::newRow("9 < 10") << "9" << "10" << true << false;
    QTest::newRow("units") << "-5 dB" << "2 dB" << true << false;
    QTest::newRow("exponent") << "1e3" << "999" << false << true;
    QTest::newRow("unit ignored") << "12.5 ft" << "12.5" << false << false;
    QTest::newRow("no blank before unit: text") << "12.5ft" << "abc" << true << false;
    // Text goes by character code, so N (0x4E) comes before a (0x61). The last row follows from
    // this too: "x 2" sorts after "x 10" because 2 is greater than 1.
    QTest::newRow("texts by code") << "N/A" << "abc" << true << false;
    QTest::newRow("leading white space") << "  \t7\nx" << "8" << true << false;
    QTest::newRow("point forms") << ".5" << "5." << true << false;
    QTest::newRow("signs") << "+3" << "-3" << false << true;
    QTest::newRow("inf words") << "-Infinity" << "INF" << true << false;
    QTest::newRow("hex is text") << "0x10" << "2" << false << true;
    QTest::newRow("overflow is infinity") << "1e999" << "inf" << false << false;
    QTest::newRow("number before nan") << "1e300" << "nan" << true << false;
    QTest::newRow("nan with nan") << "NaN" << "nan dB" << false << false;
    QTest::newRow("nan before text") << "nan" << "abc" << true << false;
    QTest::newRow("number before empty") << "3" << "" << true << false;
    QTest::newRow("empty before text") << "" << " " << true << false;
    QTest::newRow("whole text compared") << "x 2" << "x 10" << false << true;
}

void TstNumericQtwi::pairs()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, a_less);
    QFETCH(bool, b_less);
    // Built from the same strings as the row, so x < y exercises the item's own operator, not
    // numeric_less directly.
    const NumericQTWI x(a), y(b);
    QCOMPARE(x < y, a_less);
    QCOMPARE(y < x, b_less);
    // Any other item is compared by its text.
    const QTableWidgetItem plain(b);
    QCOMPARE(x < plain, a_less);
}

void TstNumericQtwi::total_order()
{
    // A strict weak order: irreflexive, transitive, and incomparability transitive.
    const QStringList sample = {"9", "10", "-5 dB", "nan", "NaN x", "inf", "-inf", "", " ", "abc", "N/A", "12.5ft",
                                "12.5", "12.5 ft", "1e3", "999", "0x1", "-0", "0"};
    // The 19 samples give 6859 triples. They mix numbers, infinities, nan, empty text and ordinary
    // text, because an order usually breaks where two such kinds meet.
    const auto lt = [](const QString &a, const QString &b) { return numeric_less(a, b); };
    const auto eq = [&](const QString &a, const QString &b) { return !lt(a, b) && !lt(b, a); };
    for (const QString &a : sample) {
        QVERIFY(!lt(a, a));
        for (const QString &b : sample)
            for (const QString &c : sample) {
                if (lt(a, b) && lt(b, c))
                    QVERIFY2(lt(a, c), qPrintable(a + " < " + b + " < " + c));
                // This catches a plain floating-point comparison: nan would tie with both 9 and 10
                // although 9 < 10, and a sort could then give any order.
                if (eq(a, b) && eq(b, c))
                    QVERIFY2(eq(a, c), qPrintable(a + " ~ " + b + " ~ " + c));
            }
    }
}

void TstNumericQtwi::table_sort()
{
    QTableWidget t(6, 1);
    const QStringList cells = {"abc", "10", "nan", "9", "-5 dB", ""};
    // The table takes ownership of each item, so nothing is deleted here. Filling is finished
    // before the sort, so row r still means cells[r].
    for (int r = 0; r < cells.size(); ++r)
        t.setItem(r, 0, new NumericQTWI(cells[r]));
    t.sortItems(0, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < t.rowCount(); ++r)
        order << t.item(r, 0)->text();
    // The kinds come out in the order numbers, nan, empty, text.
    QCOMPARE(order, (QStringList{"-5 dB", "9", "10", "nan", "", "abc"}));
}

QTEST_MAIN(TstNumericQtwi)
#include "tst_numeric_qtwi.moc"
