// The two address-range tables on the real form: the device's reply shown, rows
// added, removed and sorted, and a list edited as text.
#include <QtTest>

#include <QToolButton>

#include "editor_fixture.h"

namespace {

// Drives the editor's two address tables through device replies, row actions and the text dialog,
// then compares the visible rows, the status text and the warnings. Every test row starts from a
// fresh fixture with a known status, so nothing carries over. Device replies go straight into the
// editor's handlers, without a connection. What the device last reported matters beyond the table,
// because an accepted text is compared with it to decide whether the list counts as modified.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// One received TLV as the link hands it over.
void receive(EditorFixture &f, int type, const QByteArray &value)
{
    // An integer form is computed only for values that fit 64 bits; longer ones are passed with 0.
    f.editor->on_config_value(type, value, value.size() <= 8 ? v_to_int(value) : 0);
}

} // namespace

class TstAddressTables : public QObject {
    Q_OBJECT
    APIMonitor api; // never connected
    // Declared after api, which it points to, so it also goes first on destruction.
    std::unique_ptr<EditorFixture> f;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<EditorFixture>(api);
        // Gives the status a known start, so a later "Modified" can only come from the action
        // under test.
        f->editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    }
    // Runs after a failed test too, so the next one never sees its window or tables.
    void cleanup() { f.reset(); }

    void address_list_reply_data();
    void address_list_reply();
    void table_rows_data();
    void table_rows();
    void edit_as_text_data();
    void edit_as_text();
};

void TstAddressTables::address_list_reply_data()
{
    QTest::addColumn<QByteArray>("selector"); // empty: never read
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("rows0");
    QTest::addColumn<QStringList>("rows1");
    // Without a selector the reply belongs to list 0. The test fills the tables with 3-3 and 9-9
    // beforehand, so an untouched table is easy to tell from an emptied one.
    QTest::newRow("list 0 by default") << QByteArray() << hex("00 01 00 05 00 07 00 07") << QStringList{"1-5", "7-7"}
                                       << QStringList{"9-9"};
    QTest::newRow("list 1") << hex("01") << hex("FF FE FF FF") << QStringList{"3-3"} << QStringList{"65534-65535"};
    QTest::newRow("empty value empties") << hex("01") << QByteArray() << QStringList{"3-3"} << QStringList{};
    QTest::newRow("6 bytes change nothing") << hex("01") << hex("00 01 00 05 00 07") << QStringList{"3-3"}
                                            << QStringList{"9-9"};
    // The value itself is well formed; it is the selected list that has no table, so neither table
    // may change.
    QTest::newRow("no table 2") << hex("02") << hex("00 01 00 05") << QStringList{"3-3"} << QStringList{"9-9"};
}

void TstAddressTables::address_list_reply()
{
    QFETCH(QByteArray, selector);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, rows0);
    QFETCH(QStringList, rows1);
    f->set_rows(0, {{"3", "3"}});
    f->set_rows(1, {{"9", "9"}});
    // The address reply carries no list number, so the selector has to arrive before it.
    if (!selector.isEmpty())
        receive(*f, 49, selector);
    f->editor->on_list_addresses(value);
    QCOMPARE(f->rows(0), rows0);
    QCOMPARE(f->rows(1), rows1);
    const int id = selector.isEmpty() ? 0 : selector[0];
    // Only accepted replies are checked against the stored device value. An empty value passes
    // this test, since 0 % 4 is 0, and must be stored as an empty list.
    if (id < 2 && value.size() % 4 == 0)
        QCOMPARE(f->device_config.value(QStringLiteral("addr_list_%1").arg(id)),
                 ConfigValue(*flat_list_from_wire(value)));
}

void TstAddressTables::table_rows_data()
{
    using Rows = QList<std::pair<QString, QString>>;
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("after");
    // A current row of -1 in this table means that no row is current. A new row starts as 1-1.
    QTest::newRow("add below the current row") << Rows{{"5", "6"}, {"9", "9"}} << 0 << "add"
                                               << QStringList{"5-6", "1-1", "9-9"};
    QTest::newRow("add at the top without one") << Rows{{"5", "6"}} << -1 << "add" << QStringList{"1-1", "5-6"};
    QTest::newRow("remove the current row") << Rows{{"5", "6"}, {"9", "9"}} << 1 << "remove" << QStringList{"5-6"};
    QTest::newRow("remove without one") << Rows{{"5", "6"}} << -1 << "remove" << QStringList{"5-6"};
    // 10-5 is swapped to 5-10; sorted, the rows are 1-2, 3-3, 4-4, 5-10, and each touches the
    // next, which leaves 1-10.
    QTest::newRow("sort merges and swaps") << Rows{{"10", "5"}, {"4", "4"}, {"1", "2"}, {"3", "3"}} << -1 << "sort"
                                           << QStringList{"1-10"};
    QTest::newRow("sort drops a row without its cell") << Rows{{"7", ""}, {"1", "1"}} << -1 << "sort"
                                                       << QStringList{"1-1"};
    // A refused sort changes nothing at all: even 9-1, which could be swapped, stays as typed.
    QTest::newRow("sort refuses an empty cell") << Rows{{"", "5"}, {"9", "1"}} << -1 << "sort"
                                                << QStringList{"-5", "9-1"};
    QTest::newRow("sort keeps the device's 0 and 65535") << Rows{{"65535", "0"}} << -1 << "sort"
                                                         << QStringList{"0-65535"};
}

void TstAddressTables::table_rows()
{
    using Rows = QList<std::pair<QString, QString>>;
    QFETCH(Rows, rows);
    QFETCH(int, current);
    QFETCH(QString, action);
    QFETCH(QStringList, after);
    f->set_rows(0, rows);
    // set_rows puts an item in every cell, so the missing one is made here. The match is by row
    // name, so renaming that data row means changing this string too.
    if (QTest::currentDataTag() == QByteArray("sort drops a row without its cell"))
        f->table(0)->takeItem(0, 1);
    f->table(0)->setCurrentCell(current, current < 0 ? -1 : 0);
    if (action == "add")
        f->editor->addr_list_tbl_add_row(0);
    else if (action == "remove")
        f->editor->addr_list_tbl_remove_row(0);
    else
        f->editor->address_tables().sort_range_table(f->table(0));
    QCOMPARE(f->rows(0), after);
    // Holds for the refused sort as well: it leaves the rows alone without a warning.
    QVERIFY(f->shown().isEmpty());
}

void TstAddressTables::edit_as_text_data()
{
    QTest::addColumn<QByteArray>("device"); // address-list reply, empty: none
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    // The table holds 10-20 before 1-5, but sorting the accepted text gives exactly the device's
    // list, so the status stays as it was.
    QTest::newRow("accepted unchanged sorts") << hex("00 01 00 05 00 0A 00 14") << "10 - 20,\n1 - 5" << true
                                              << QStringList{"1-5", "10-20"} << "Not connected" << "";
    // Same text and same rows as above, but with no device list to match, the result counts as
    // modified.
    QTest::newRow("never reported") << QByteArray() << "10 - 20,\n1 - 5" << true << QStringList{"1-5", "10-20"}
                                    << "Modified" << "";
    // 1-5 and 6-8 touch and become 1-8, and 20-10 is swapped; 1-8 differs from the device's 1-5.
    QTest::newRow("merged and swapped") << hex("00 01 00 05 00 0A 00 14") << "1-5, 6-8,\n 20-10" << true
                                        << QStringList{"1-8", "10-20"} << "Modified" << "";
    // Accepting an empty text is a real edit that clears the table, unlike cancelling.
    QTest::newRow("empty text") << QByteArray() << "" << true << QStringList{} << "Modified" << "";
    QTest::newRow("cancelled") << QByteArray() << "1-2" << false << QStringList{"10-20", "1-5"} << "Not connected"
                               << "";
    QTest::newRow("device's ends accepted unchanged") << hex("00 00 FF FF") << "0 - 65535" << true
                                                      << QStringList{"0-65535"} << "Not connected" << "";
    // 65536 is one past the last address; the warning appears, and table and status keep their
    // earlier state.
    QTest::newRow("accepted text beyond 16 bits")
        << QByteArray() << "0 - 65536" << true << QStringList{"10-20", "1-5"} << "Not connected"
        << "Invalid Address List: Invalid range string: 0-65536 (addresses are 0 to 65535)";
}

void TstAddressTables::edit_as_text()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    QFETCH(QString, box);
    // Null means that no reply came, which is not the same as a reply with an empty list.
    if (!device.isNull())
        f->editor->on_list_addresses(device);
    // Set after the reply, which fills this same table and would otherwise replace the unsorted
    // rows.
    f->set_rows(0, {{"10", "20"}, {"1", "5"}});
    f->dialog_answers = {{answer, ok}};
    f->find<QToolButton>("btn_addr_0_edit")->click();
    // Titles count from 1 while list ids count from 0, and the dialog gets the rows in table
    // order, not sorted.
    QCOMPARE(f->dialog_texts_shown, QStringList{"Address List 1|10 - 20,\n1 - 5"});
    QCOMPARE(f->rows(0), rows);
    QCOMPARE(f->status(), status);
    QCOMPARE(f->shown(), box.isEmpty() ? QStringList() : QStringList{box});
    // the second list's button opens its own list
    f->find<QToolButton>("btn_addr_1_edit")->click();
    // The scripted answer is used up, so this dialog is cancelled. value(1) gives an empty string
    // if no second dialog opened, which fails the comparison instead of reading past the end.
    QCOMPARE(f->dialog_texts_shown.value(1), QString("Address List 2|"));
}

// Real widgets need a QApplication, which this macro creates.
QTEST_MAIN(TstAddressTables)
#include "tst_address_tables.moc"
