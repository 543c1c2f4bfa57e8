// Received-message table model: order of insertion and sorting, batches,
// persistent indexes, and the model contract.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>

#include "link/tlv.h"
#include "monitor/msg_tablemodel.h"

namespace {

// An absent addr or length is different from 0: it shows as an empty cell. In sorting, an absent
// addr ties with 0, while an absent length comes below every number.
struct Input {
    qint64 id;
    int pdu;
    std::optional<int> addr;
    double time;
    std::optional<quint64> length;
};

// The list as the rules describe it, kept naively: a key list rebuilt per
// insertion, the Time key as its text.
class RefList {
public:
    // Time, newest first. The model has to start in the same order, since the random test compares
    // the two before any sort has been made.
    int col = 3;
    bool reverse = true;
    std::vector<Input> rows;

    using Key = std::variant<qint64, QString, std::pair<bool, quint64>>;
    // For a given column every row yields the same variant alternative, so comparing keys compares
    // plain values. The pair for Length puts absent, (false, 0), below a real zero, (true, 0).
    // Time compares as text, so two times that show alike are equal.
    Key key(const Input &r) const
    {
        switch (col) {
        case 0:
            return r.id;
        case 1:
            return static_cast<qint64>(r.pdu);
        case 2:
            return static_cast<qint64>(r.addr.value_or(0));
        case 3:
            return format_timestamp(r.time);
        default:
            return std::pair<bool, quint64>(r.length.has_value(), r.length.value_or(0));
        }
    }
    // Puts the new row ahead of all rows with an equal key, in both directions, and returns its
    // index.
    int add(const Input &r)
    {
        std::vector<Key> keys;
        for (const Input &e : rows)
            keys.push_back(key(e));
        const Key k = key(r);
        int at;
        // Descending rows are flipped to suit the binary search, and the result is counted from
        // the other end. Adding 2 to 3, 2, 2, 1: flipped 1, 2, 2, 3, upper_bound gives 3, and 4 -
        // 3 = 1, just before the first 2. Ascending, lower_bound finds the place before equal keys
        // directly.
        if (reverse) {
            std::reverse(keys.begin(), keys.end());
            at = static_cast<int>(rows.size()) - static_cast<int>(std::upper_bound(keys.begin(), keys.end(), k) - keys.begin());
        } else {
            at = static_cast<int>(std::lower_bound(keys.begin(), keys.end(), k) - keys.begin());
        }
        rows.insert(rows.begin() + at, r);
        return at;
    }
    void sort(int c, bool rev)
    {
        col = c;
        reverse = rev;
        // Descending swaps the operands instead of reversing the result, so rows with equal keys
        // keep their present order in both directions.
        std::stable_sort(rows.begin(), rows.end(), [&](const Input &a, const Input &b) {
            return rev ? key(b) < key(a) : key(a) < key(b);
        });
    }
    QList<qint64> ids() const
    {
        QList<qint64> out;
        for (const Input &r : rows)
            out << r.id;
        return out;
    }
};

QList<qint64> ids_of(const MsgTableModel &m)
{
    QList<qint64> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.row_data(r).id;
    return out;
}

Input random_input(QRandomGenerator &g, qint64 id)
{
    // One time appears twice and the other ranges are tiny, so ties are frequent; they are where
    // the ordering rules are easiest to break. About one row in five has no address, and likewise
    // for length. The id comes from the caller, who keeps it unique.
    static const double times[] = {1700000000.25, 1700000000.25, 1700000001.0, 1078625331.860, 1699999999.999, 86400.5};
    Input in;
    in.id = id;
    in.pdu = g.bounded(4);
    if (g.bounded(5) != 0)
        in.addr = g.bounded(4);
    in.time = times[g.bounded(6)];
    if (g.bounded(5) != 0)
        in.length = g.bounded(3) * 10;
    return in;
}

} // namespace

class TstMsgTableModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void insertion_index_data();
    void insertion_index();
    void follows_the_rules_data();
    void follows_the_rules();
    void selection_follows_its_message_data();
    void selection_follows_its_message();
    void header_and_cells();
    void clear_keeps_the_order();
    void time_text_data();
    void time_text();
};

void TstMsgTableModel::insertion_index_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("existing"); // values of that column, in the order added
    QTest::addColumn<QString>("added");
    QTest::addColumn<int>("index");

    QTest::newRow("empty") << 3 << true << QStringList{} << "1700000000" << 0;
    QTest::newRow("time desc, newer") << 3 << true << QStringList{"1", "2", "3"} << "4" << 0;
    // The list stands as 3, 2, 2, 1, and the new 2 goes before the other two, at index 1.
    QTest::newRow("time desc, equal goes first") << 3 << true << QStringList{"1", "2", "2", "3"} << "2" << 1;
    QTest::newRow("time desc, oldest") << 3 << true << QStringList{"5", "6"} << "1" << 2;
    QTest::newRow("addr asc, equal goes first") << 2 << false << QStringList{"1", "5", "5", "9"} << "5" << 1;
    QTest::newRow("addr desc, equal goes first") << 2 << true << QStringList{"1", "5", "5", "9"} << "5" << 1;
    // An empty address sorts as 0, so this and the next row are ties, and in a tie the newcomer
    // goes first whichever of the two it is.
    QTest::newRow("addr asc, empty before zeros") << 2 << false << QStringList{"0", "0", "3"} << "" << 0;
    QTest::newRow("addr asc, zero before empty") << 2 << false << QStringList{"", "3"} << "0" << 0;
    QTest::newRow("length asc, empty first") << 4 << false << QStringList{"5", "7"} << "" << 0;
    // For Length, empty is a key of its own below all numbers: empty, 5, then 6 at index 2, then
    // 7.
    QTest::newRow("length asc, number after empty") << 4 << false << QStringList{"", "5", "7"} << "6" << 2;
    QTest::newRow("length desc, empty last") << 4 << true << QStringList{"5", ""} << "" << 1;
    QTest::newRow("pdu asc") << 1 << false << QStringList{"0", "1", "2"} << "1" << 1;
    QTest::newRow("id desc") << 0 << true << QStringList{"0", "1"} << "2" << 0;
}

void TstMsgTableModel::insertion_index()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, existing);
    QFETCH(QString, added);
    QFETCH(int, index);
    MsgTableModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Sorting the empty model first sets the column and direction that the insertions below must
    // follow.
    m.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    qint64 id = column == 0 ? 0 : 100;
    // Only the column under test varies; the others get constants, so they cannot decide the
    // index. An empty string becomes an absent address or length. In the Id column the value is
    // itself the id, elsewhere ids count up from 100.
    const auto add = [&](const QString &v) {
        const std::optional<int> addr = v.isEmpty() ? std::nullopt : std::optional<int>(v.toInt());
        const std::optional<quint64> len = v.isEmpty() ? std::nullopt : std::optional<quint64>(v.toULongLong());
        const qint64 rid = column == 0 ? v.toLongLong() : id++;
        return m.add_msg(rid, column == 1 ? v.toInt() : 1, column == 2 ? addr : std::optional<int>(5),
                         column == 3 ? v.toDouble() : 0.0, column == 4 ? len : std::optional<quint64>(9));
    };
    for (const QString &v : existing)
        add(v);
    // Read before the add, which moves id on. With three existing rows they have 100 to 102 and
    // the new one gets 103.
    const qint64 new_id = column == 0 ? added.toLongLong() : id;
    QCOMPARE(add(added), index);
    QCOMPARE(m.rowCount(), existing.size() + 1);
    QCOMPARE(m.row_data(index).id, new_id);
}

void TstMsgTableModel::follows_the_rules_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("one by one") << false;
    QTest::newRow("batched") << true;
}

void TstMsgTableModel::follows_the_rules()
{
    // Random adds, batches and sorts on a model under the model tester, each
    // step compared with the naive list.
    QFETCH(bool, batched);
    // Fixed seeds make a failing run repeatable, and the two modes get different sequences.
    QRandomGenerator g(batched ? 7 : 11);
    MsgTableModel m;
    // The tester checks the model's signals and indexes through every change below, and the
    // selection model keeps persistent indexes alive that inserts and sorts have to carry along.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QItemSelectionModel sel(&m);
    RefList ref;
    qint64 id = 0;
    for (int step = 0; step < 120; ++step) {
        // About one step in ten sorts. When batched, four in ten queue a batch and the rest add
        // one row; otherwise all the others add one row.
        const int op = g.bounded(10);
        if (op == 0) {
            const int col = g.bounded(5);
            const bool rev = g.bounded(2) == 1;
            m.sort(col, rev ? Qt::DescendingOrder : Qt::AscendingOrder);
            ref.sort(col, rev);
        } else if (batched && op < 5) {
            const int n = 1 + g.bounded(20);
            for (int i = 0; i < n; ++i) {
                const Input in = random_input(g, id++);
                m.queue_msg(in.id, in.pdu, in.addr, in.time, in.length);
                // The naive list takes the rows one at a time in queue order, so a flush must end
                // up as if each had been added singly. Of two equal rows in a batch, the later one
                // comes first.
                ref.add(in);
            }
            // Selecting a row between queueing and flushing makes the flush insert around a live
            // selection.
            if (m.rowCount() > 0 && !sel.hasSelection())
                sel.setCurrentIndex(m.index(0, 1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m.flush_pending();
        } else {
            const Input in = random_input(g, id++);
            // QCOMPARE evaluates each argument once, so both lists receive the row exactly once,
            // and the returned index is compared as well.
            QCOMPARE(m.add_msg(in.id, in.pdu, in.addr, in.time, in.length), ref.add(in));
        }
        QCOMPARE(ids_of(m), ref.ids());
        // Only the rows of the naive list are dropped; its column and direction stay. The 39 steps
        // left then check that the model goes on in the same order, and the final count shows that
        // enough rows were added after the clear.
        if (step == 80) {
            m.clear();
            ref.rows.clear();
        }
    }
    QVERIFY(m.rowCount() > 20);
}

void TstMsgTableModel::selection_follows_its_message_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    for (int c = 0; c < 5; ++c) {
        QTest::addRow("col %d asc", c) << c << false;
        QTest::addRow("col %d desc", c) << c << true;
    }
}

void TstMsgTableModel::selection_follows_its_message()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    // Each column and direction gets its own seed from 0 to 9, for example 3 * 2 + 1 = 7 for Time
    // descending.
    QRandomGenerator g(static_cast<quint32>(column * 2 + descending));
    MsgTableModel m;
    QItemSelectionModel sel(&m);
    for (qint64 id = 0; id < 60; ++id) {
        const Input in = random_input(g, id);
        m.add_msg(in.id, in.pdu, in.addr, in.time, in.length);
    }
    const int row = 17;
    const qint64 id = m.row_data(row).id;
    // Selects the whole row but makes column 2 current, so the check can tell whether both the row
    // and the current column are kept.
    sel.setCurrentIndex(m.index(row, 2), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // selectedRows() lists only rows selected in all columns, so a partly lost selection fails
    // too. The size comes first because a failed QCOMPARE returns from the lambda before rows[0]
    // is read.
    const auto check = [&] {
        const QModelIndexList rows = sel.selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(m.row_data(rows[0].row()).id, id);
        QVERIFY(sel.currentIndex().isValid());
        QCOMPARE(m.row_data(sel.currentIndex().row()).id, id);
        QCOMPARE(sel.currentIndex().column(), 2);
    };
    m.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    check();
    // A batch that lands in many places moves the selection along too.
    for (qint64 k = 100; k < 140; ++k) {
        const Input in = random_input(g, k);
        m.queue_msg(in.id, in.pdu, in.addr, in.time, in.length);
    }
    m.flush_pending();
    check();
    QCOMPARE(m.rowCount(), 100);
}

void TstMsgTableModel::header_and_cells()
{
    MsgTableModel m;
    QCOMPARE(m.columnCount(), 5);
    QCOMPARE(m.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Addr"));
    QStringList titles;
    for (int c = 0; c < 5; ++c)
        titles << m.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Id", "PDU #", "Addr", "Time", "Length"}));
    QVERIFY(!m.headerData(2, Qt::Vertical).isValid());
    QVERIFY(!m.headerData(2, Qt::Horizontal, Qt::ToolTipRole).isValid());

    QCOMPARE(m.add_msg(7, 0, std::nullopt, 1700000000.25, std::nullopt), 0);
    QCOMPARE(m.rowCount(), 1);
    QStringList cells;
    for (int c = 0; c < 5; ++c)
        cells << m.data(m.index(0, c)).toString();
    // PDU 0 shows as "0", while an absent address and length show as empty text.
    QCOMPARE(cells, (QStringList{"7", "0", "", "2023-11-14 22:13:20.250", ""}));
    QVERIFY(!m.data(m.index(0, 1), Qt::TextAlignmentRole).isValid());
    QVERIFY(!m.data(m.index(0, 1), Qt::ToolTipRole).isValid());
    // One second later than the first message, so it lands in row 0 under the starting order. The
    // length is the largest unsigned 64-bit number; going through a signed type would show -1.
    m.add_msg(8, 2, 65535, 1700000001, 18446744073709551615ULL);
    QCOMPARE(m.data(m.index(0, 2)).toString(), QStringLiteral("65535"));
    QCOMPARE(m.data(m.index(0, 4)).toString(), QStringLiteral("18446744073709551615"));
}

void TstMsgTableModel::clear_keeps_the_order()
{
    MsgTableModel m;
    m.sort(2, Qt::AscendingOrder);
    m.add_msg(0, 1, 5, 1, 1);
    m.add_msg(1, 1, 3, 1, 1);
    m.clear();
    QCOMPARE(m.rowCount(), 0);
    // Addresses 9, 4 and 6 must end as 4, 6, 9, so the last one goes in at index 1. Had clear()
    // gone back to newest first, the equal times would have put it at 0.
    QCOMPARE(m.add_msg(2, 1, 9, 1, 1), 0);
    QCOMPARE(m.add_msg(3, 1, 4, 1, 1), 0);
    QCOMPARE(m.add_msg(4, 1, 6, 1, 1), 1);
    QCOMPARE(ids_of(m), (QList<qint64>{3, 4, 2}));
    // Sorting twice the same way changes nothing.
    m.sort(3, Qt::DescendingOrder);
    const QList<qint64> once = ids_of(m);
    m.sort(3, Qt::DescendingOrder);
    QCOMPARE(ids_of(m), once);
    QCOMPARE(once, (QList<qint64>{3, 4, 2})); // equal times keep their order
}

void TstMsgTableModel::time_text_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("R") << 1700000000.25;
    // The nearest double lies slightly below .860, so cutting to milliseconds gives .859 where
    // rounding gives .860.
    QTest::newRow("ms truncated") << 1078625331.860;
    QTest::newRow("epoch") << 0.0;
    // Negative with a fraction: the whole seconds are 0 when cut towards zero but -1 when rounded
    // down.
    QTest::newRow("before epoch") << -0.5;
    QTest::newRow("last showable") << 253402300799.999;
    // Too large even for a 64-bit count of seconds. The next row, NaN, compares false with every
    // limit, so a range test written the wrong way round lets it through.
    QTest::newRow("beyond year 9999") << 1e20;
    QTest::newRow("not a number") << std::nan("");
}

// Checks agreement, not fixed texts: the cell, and the text rebuilt from the time key, must both
// equal format_timestamp(). Since the naive list sorts by that text, a key that lost part of it
// could order rows differently.
void TstMsgTableModel::time_text()
{
    QFETCH(double, t);
    MsgTableModel m;
    m.add_msg(0, 1, 1, t, 1);
    QCOMPARE(m.data(m.index(0, 3)).toString(), format_timestamp(t));
    QCOMPARE(time_key_text(time_key_of(t)), format_timestamp(t));
}

QTEST_GUILESS_MAIN(TstMsgTableModel)
#include "tst_msg_tablemodel.moc"
