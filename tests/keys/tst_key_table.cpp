// The key table without widgets: the device's replies, the user's queued
// changes, the write, and the save string. Each case is a list of steps on a
// fresh table; rows are shown as "Key Type|Address|EMID|Active Key|Pending
// Date/Time|Pending Key" and requests as the frames the link writes.
#include <QAbstractItemModelTester>
#include <QtTest>

#include "config/config_file.h"
#include "key_link_recorder.h"
#include "keys/key_table.h"

// Runs a KeyTableModel through scripted steps and checks its cells and the frames its link
// records. Fixture::step turns a line of text into a model call, so a data row reads as a story:
// replies fill rows, user changes alter rows and join a queue, and write sends the queue in order
// and then asks for the list. Steps share the fixture's table, queue and recorded frames, so their
// order matters, and clear sets apart the frames of the later steps. Other cases cover failed
// sends, dropped changes and save strings that are refused.
class TstKeyTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replies_data();
    void replies();
    void queued_changes_data();
    void queued_changes();
    void failed_send_keeps_the_queue();
    void save_string_data();
    void save_string();
    void load_data();
    void load();
    void dropped_changes_leave_the_device_view_data();
    void dropped_changes_leave_the_device_view();
    void load_refuses_data();
    void load_refuses();
    void load_from_a_configuration_line();
};

namespace {
const QString K1 = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
const QString K1_HEX = QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
const QString K2 = QStringLiteral("FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00");
const QString K2_HEX = QStringLiteral("FF EE DD CC BB AA 99 88 77 66 55 44 33 22 11 00");
const QString LIST_GET = QStringLiteral("41 4C 32 32 62 04 0B 02 80 88");
const QString PER_ADDR_GET = QStringLiteral("41 4C 32 32 62 08 0B 06 80 83 80 84 80 87");

// Puts the address in as one byte, so 10 gives 0A. It is good for addresses up to 255, since a
// larger one needs two bytes and other lengths in the frame. arg writes hexadecimal letters in
// lower case, hence toUpper.
QString select(int addr)
{
    return QStringLiteral("41 4C 32 32 62 06 0A 04 80 83 01 %1").arg(addr, 2, 16, QLatin1Char('0')).toUpper();
}

// link is declared before model, which is built with it, and both before tester, so each outlives
// what uses it.
struct Fixture {
    KeyLinkRecorder link;
    KeyTableModel model{link};
    // Watches the model while the steps run and fails the test when its row signals and its
    // contents disagree.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Steps name an address and not a row, because sorting moves rows as others come and go.
    int row(const QString &addr) { return model.find_row(addr.toUInt()); }

    // One step: "list <hex>", "addr n", "rot n", "emid n", "add <addr> <key>",
    // "rm <addr>", "edit <addr> <effective> <key>", "set_emid <addr> n",
    // "restore", "write", "write_fails" (its first send fails), "load <text>",
    // "clear" (forget frames so far).
    void step(const QString &s)
    {
        const QString verb = s.section(QLatin1Char(' '), 0, 0);
        // Everything after the first blank, later blanks included, so the JSON of a load step
        // arrives whole. For a list step with nothing behind it this is empty, a reply without
        // addresses.
        const QString rest = s.section(QLatin1Char(' '), 1);
        const QStringList a = rest.split(QLatin1Char(' '));
        if (verb == "list")
            model.on_list_addr(QByteArray::fromHex(rest.toLatin1()));
        else if (verb == "addr")
            model.on_set_addr(rest.toULongLong());
        else if (verb == "rot")
            model.on_rot_time(rest.toULongLong());
        else if (verb == "emid")
            model.on_emid(rest.toULongLong());
        else if (verb == "add")
            added.append(model.add_key(a[0].toUInt(), a[1]));
        else if (verb == "rm")
            model.remove_key(row(a[0]));
        else if (verb == "edit")
            model.edit_key(row(a[0]), a[0].toUInt(), a[2], a[1].toLongLong());
        else if (verb == "set_emid")
            model.set_emid(row(a[0]), a[1].toUInt());
        else if (verb == "restore")
            model.restore_defaults();
        else if (verb == "write")
            model.write();
        else if (verb == "write_fails") {
            // The number of sends made so far is the index of the next one, so the write fails
            // before any of its requests has gone out.
            link.fail_at = link.sends();
            QVERIFY_THROWS_EXCEPTION(LinkError, model.write());
            link.fail_at = -1;
        }
        else if (verb == "load")
            load_errors.append(model.load_save_string(rest).error);
        else if (verb == "clear")
            link.frames.clear();
        else
            QFAIL(qPrintable("unknown step " + s));
    }
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
                cells << model.cell(r, c);
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    QList<bool> added;
    QStringList load_errors;
};
} // namespace

void TstKeyTable::replies_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("frames");
    // Rows sort by address text, so 10 stands above 5, while the requests keep the reply's order:
    // 5, then 10, and no second pair for the repeated 5.
    QTest::newRow("an address listed twice counts once")
        << QStringList{"list 0005000A0005"} << QStringList{"Address|10||******||", "Address|5||******||"}
        << QStringList{select(5), PER_ADDR_GET, select(10), PER_ADDR_GET};
    QTest::newRow("general purpose key")
        << QStringList{"list 0000"} << QStringList{"General Purpose|0||******||"} << QStringList{select(0), PER_ADDR_GET};
    QTest::newRow("rows not listed go, the others keep their cells")
        << QStringList{"list 0003000C0007", "addr 7", "emid 9", "clear", "list 0007"} << QStringList{"Address|7|9|******||"}
        << QStringList{select(7), PER_ADDR_GET};
    QTest::newRow("an empty list empties the table")
        << QStringList{"list 0003", "clear", "list "} << QStringList{} << QStringList{};
    QTest::newRow("a last odd byte is no address")
        << QStringList{"list 00050A"} << QStringList{"Address|5||******||"} << QStringList{select(5), PER_ADDR_GET};
    // 4294967295 and 16777215 are the largest numbers of four and three bytes. The time reply
    // brings no key, so the pending key shows as masked.
    QTest::newRow("the largest rotation time")
        << QStringList{"list 0007", "clear", "addr 7", "rot 4294967295", "emid 16777215"}
        << QStringList{"Address|7|16777215|******|2106-02-07 06:28:15|******"} << QStringList{};
    // The 86400 before it must survive: 0 is not shown as 1970-01-01 and does not clear the
    // pending cells.
    QTest::newRow("rotation time 0 changes nothing")
        << QStringList{"list 0007", "clear", "addr 7", "rot 86400", "rot 0"}
        << QStringList{"Address|7||******|1970-01-02 00:00:00|******"} << QStringList{};
    // Time and EMID belong to the address of the last address reply. Without one they are dropped,
    // even when the table has a single row.
    QTest::newRow("replies before any address reply")
        << QStringList{"list 0007", "clear", "rot 86400", "emid 3"} << QStringList{"Address|7||******||"}
        << QStringList{};
    QTest::newRow("replies for an address without a row")
        << QStringList{"list 0007", "clear", "addr 8", "rot 86400", "emid 3"} << QStringList{"Address|7||******||"}
        << QStringList{};
    QTest::newRow("rows sort by the address text")
        << QStringList{"list 00090064000A", "clear"}
        << QStringList{"Address|10||******||", "Address|100||******||", "Address|9||******||"} << QStringList{};
    // K1 in the result shows that the list found the loaded row, as a new row for 7 would show a
    // masked key. The load names 9 as well, because a row the text leaves out is removed, and the
    // write comes before the list so that the key is not dropped as unsent.
    QTest::newRow("a row loaded as 007 is the listed address 7")
        << QStringList{"list 0009", R"(load {"007": {"active": ")" + K1 + R"("}, "9": {"active": "******"}})", "write",
                       "clear", "list 00070009", "addr 7", "emid 3"}
        << QStringList{"Address|7|3|" + K1 + "||", "Address|9||******||"}
        << QStringList{select(7), PER_ADDR_GET, select(9), PER_ADDR_GET};
}

void TstKeyTable::replies()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, frames);
    Fixture f;
    for (const QString &s : steps)
        f.step(s);
    QCOMPARE(f.rows(), rows);
    QCOMPARE(f.link.frames, frames);
    // In these cases a bare 0 stands in the address column alone, so the bars around it find the
    // general purpose row.
    QCOMPARE(f.model.has_gp_key(), rows.join(QString()).contains("|0|"));
    QVERIFY(f.model.pending_actions().isEmpty());
}

void TstKeyTable::queued_changes_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("frames");
    QTest::newRow("add")
        << QStringList{"add 5 " + K1, "write"} << QStringList{"Address|5||" + K1 + "||"}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K1_HEX, LIST_GET};
    QTest::newRow("add a general purpose key")
        << QStringList{"add 0 " + K1, "write"} << QStringList{"General Purpose|0||" + K1 + "||"}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 00 80 84 01 00 80 85 10 " + K1_HEX, LIST_GET};
    QTest::newRow("remove") << QStringList{"list 0005", "clear", "rm 5", "write"} << QStringList{}
                            << QStringList{"41 4C 32 32 62 06 0A 04 80 86 01 05", LIST_GET};
    // 16777215 takes three bytes, so the length before it is 03, and the two lengths at the front
    // are two more than for a one-byte EMID.
    QTest::newRow("set the EMID")
        << QStringList{"list 0005", "clear", "set_emid 5 16777215", "write"}
        << QStringList{"Address|5|16777215|******||"}
        << QStringList{"41 4C 32 32 62 0C 0A 0A 80 83 01 05 80 87 03 FF FF FF", LIST_GET};
    // One request carries both removals, four bytes for each address, where removing rows one at a
    // time sends a request for each.
    QTest::newRow("restore defaults")
        << QStringList{"list 00030007", "clear", "restore", "write"} << QStringList{}
        << QStringList{"41 4C 32 32 62 0A 0A 08 80 86 01 03 80 86 01 07", LIST_GET};
    QTest::newRow("restore defaults of an empty table") << QStringList{"restore", "write"} << QStringList{}
                                                        << QStringList{LIST_GET};
    // A key whose removal was queued is still on the device.
    QTest::newRow("restore defaults also removes keys whose removal was queued")
        << QStringList{"list 000300050007", "clear", "rm 5", "restore", "write"} << QStringList{}
        << QStringList{"41 4C 32 32 62 0E 0A 0C 80 86 01 03 80 86 01 07 80 86 01 05", LIST_GET};
    // The first restore removes 3 and 5. The second starts with row 5, added since, then takes 3
    // and 5 from the queue; 5 is already there, so the request holds 05 and 03, and the add itself
    // is dropped.
    QTest::newRow("restore defaults twice removes each key once")
        << QStringList{"list 00030005", "clear", "rm 5", "restore", "add 5 " + K1, "restore", "write"} << QStringList{}
        << QStringList{"41 4C 32 32 62 0A 0A 08 80 86 01 05 80 86 01 03", LIST_GET};
    // A key that takes effect at once starts the row afresh: the pending cells and EMID 4 are
    // emptied in the table, and the time goes out as a single 00.
    QTest::newRow("edit to take effect at once")
        << QStringList{"list 0005", "addr 5", "rot 86400", "emid 4", "clear", "edit 5 0 " + K1, "write"}
        << QStringList{"Address|5||" + K1 + "||"}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K1_HEX, LIST_GET};
    // A later key leaves the active key and EMID 4 in place and fills the pending cells. The time
    // takes four bytes instead of one, so the lengths are 20 and 1E, three more than for an
    // immediate key.
    QTest::newRow("edit to take effect later")
        << QStringList{"list 0005", "addr 5", "emid 4", "clear", "edit 5 4294967295 " + K1, "write"}
        << QStringList{"Address|5|4|******|2106-02-07 06:28:15|" + K1}
        << QStringList{"41 4C 32 32 62 20 0A 1E 80 83 01 05 80 84 04 FF FF FF FF 80 85 10 " + K1_HEX, LIST_GET};
    // The requests are not merged, though the last removes what the first two set, so the device
    // goes through the same steps as the table.
    QTest::newRow("requests go in the order made")
        << QStringList{"add 5 " + K1, "edit 5 0 " + K2, "rm 5", "write"} << QStringList{}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K1_HEX,
                       "41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K2_HEX,
                       "41 4C 32 32 62 06 0A 04 80 86 01 05", LIST_GET};
    QTest::newRow("a duplicate address adds nothing")
        << QStringList{"list 0000", "clear", "add 0 " + K1, "write"} << QStringList{"General Purpose|0||******||"}
        << QStringList{LIST_GET};
    QTest::newRow("a list reply drops the queue and the unlisted row")
        << QStringList{"list 0003", "clear", "add 5 " + K1, "list 0003", "clear", "write"}
        << QStringList{"Address|3||******||"} << QStringList{LIST_GET};
    QTest::newRow("write with an empty queue") << QStringList{"write"} << QStringList{} << QStringList{LIST_GET};
}

void TstKeyTable::queued_changes()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, frames);
    Fixture f;
    for (const QString &s : steps)
        f.step(s);
    QCOMPARE(f.rows(), rows);
    QCOMPARE(f.link.frames, frames);
    QVERIFY(f.model.pending_actions().isEmpty());
    QVERIFY(!f.added.contains(false) || QTest::currentDataTag() == QLatin1String("a duplicate address adds nothing"));
}

// Changes leave the queue together once the whole write has gone through, not one by one as they
// are sent. The first key is therefore sent a second time by the retry, which gives three frames:
// both keys and the list request.
void TstKeyTable::failed_send_keeps_the_queue()
{
    Fixture f;
    f.step("add 5 " + K1);
    f.step("add 6 " + K2);
    f.link.fail_at = 1;
    QVERIFY_THROWS_EXCEPTION(LinkError, f.model.write());
    QCOMPARE(f.link.frames.size(), 1); // the first request went, no list request
    QCOMPARE(f.model.pending_actions().size(), 2);
    f.link.fail_at = -1;
    f.link.frames.clear();
    f.model.write();
    QCOMPARE(f.link.frames.size(), 3);
}

void TstKeyTable::save_string_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty table") << QStringList{} << "{}";
    QTest::newRow("listed keys") << QStringList{"list 00000005"}
                                 << R"({"0": {"active": "******"}, "5": {"active": "******"}})";
    // Entries follow the rows, 10 before 5. The time reply went to address 5, which is why both
    // its keys are masked. pending_ts and pending are left out when the row has neither, as in the
    // case above.
    QTest::newRow("known and pending keys")
        << QStringList{"list 0005", "addr 5", "rot 86400", "add 10 " + K1, "edit 10 4294967295 " + K2}
        << R"({"10": {"active": ")" + K1 + R"(", "pending_ts": "2106-02-07 06:28:15", "pending": ")" + K2
               + R"("}, "5": {"active": "******", "pending_ts": "1970-01-02 00:00:00", "pending": "******"}})";
}

void TstKeyTable::save_string()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    Fixture f;
    for (const QString &s : steps)
        f.step(s);
    QCOMPARE(f.model.save_string(), text);
}

void TstKeyTable::load_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("frames");
    const QString set_k1_5 = "41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K1_HEX;
    // Rows the text leaves out are removed from the last up, 7 before 3, with a request for each,
    // unlike restore_defaults, which puts them in one.
    QTest::newRow("{} removes every row, bottom up")
        << QStringList{"list 00030007", "clear", "load {}", "write"} << QStringList{}
        << QStringList{"41 4C 32 32 62 06 0A 04 80 86 01 07", "41 4C 32 32 62 06 0A 04 80 86 01 03", LIST_GET};
    // The text is what save_string gives for this very table. A masked value names no key, so the
    // cells stay and no change is queued.
    QTest::newRow("masked keys load back as nothing")
        << QStringList{"list 00000005", "addr 5", "rot 86400", "clear",
                       R"(load {"0": {"active": "******"}, "5": {"active": "******", "pending_ts": "1970-01-02 00:00:00", "pending": "******"}})",
                       "write"}
        << QStringList{"General Purpose|0||******||", "Address|5||******|1970-01-02 00:00:00|******"}
        << QStringList{LIST_GET};
    // Lower case without colons is accepted. The table shows the key as the text spells it, and
    // the request carries the same bytes as for K1.
    QTest::newRow("a new key")
        << QStringList{"load {\"5\": {\"active\": \"" + K1.toLower().remove(':') + "\"}}", "write"}
        << QStringList{"Address|5||" + K1.toLower().remove(':') + "||"} << QStringList{set_k1_5, LIST_GET};
    // The active key equals the one shown, so it is not set again, but the pending key is queued
    // even though the row already shows it. 86400 is 01 51 80, three bytes.
    QTest::newRow("a known key again queues only its pending key")
        << QStringList{"add 5 " + K1, "edit 5 86400 " + K2, "write", "clear",
                       R"(load {"5": {"active": ")" + K1 + R"(", "pending_ts": "1970-01-02 00:00:00", "pending": ")" + K2
                           + R"("}})",
                       "write"}
        << QStringList{"Address|5||" + K1 + "|1970-01-02 00:00:00|" + K2}
        << QStringList{"41 4C 32 32 62 1F 0A 1D 80 83 01 05 80 84 03 01 51 80 80 85 10 " + K2_HEX, LIST_GET};
    QTest::newRow("a masked key of a shown row keeps it, its pending key loads")
        << QStringList{"list 0005", "clear",
                       R"(load {"5": {"active": "******", "pending_ts": "1970-01-02 00:00:00", "pending": ")" + K2 + R"("}})",
                       "write"}
        << QStringList{"Address|5||******|1970-01-02 00:00:00|" + K2}
        << QStringList{"41 4C 32 32 62 1F 0A 1D 80 83 01 05 80 84 03 01 51 80 80 85 10 " + K2_HEX, LIST_GET};
    // With no row for 5 there is no key to keep, so the whole entry goes, its complete pending key
    // K2 included.
    QTest::newRow("a masked key of an unknown address is ignored")
        << QStringList{R"(load {"5": {"active": "******", "pending_ts": "1970-01-02 00:00:00", "pending": ")" + K2 + R"("}})",
                       "write"}
        << QStringList{} << QStringList{LIST_GET};
    // A name is read as the address it gives: "007" is the row 7, and a new row
    // shows its address as the table does.
    QTest::newRow("a masked key under a name with leading zeros keeps its row")
        << QStringList{"list 0007", "clear", R"(load {"007": {"active": "******"}})", "write"}
        << QStringList{"Address|7||******||"} << QStringList{LIST_GET};
    // One entry makes two requests, the active key with time 0 first and then the pending one. In
    // the other order the immediate key would empty the row's pending cells again.
    QTest::newRow("a name with leading zeros sets its address's row")
        << QStringList{"list 0007", "clear",
                       R"(load {"000007": {"active": ")" + K1 + R"(", "pending_ts": "1970-01-02 00:00:00", "pending": ")"
                           + K2 + R"("}})",
                       "write"}
        << QStringList{"Address|7||" + K1 + "|1970-01-02 00:00:00|" + K2}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 07 80 84 01 00 80 85 10 " + K1_HEX,
                       "41 4C 32 32 62 1F 0A 1D 80 83 01 07 80 84 03 01 51 80 80 85 10 " + K2_HEX, LIST_GET};
    QTest::newRow("a new row named with leading zeros shows its address")
        << QStringList{"list 000A", "clear", R"(load {"10": {"active": "******"}, "007": {"active": ")" + K1 + R"("}})",
                       "write"}
        << QStringList{"Address|10||******||", "Address|7||" + K1 + "||"}
        << QStringList{"41 4C 32 32 62 1D 0A 1B 80 83 01 07 80 84 01 00 80 85 10 " + K1_HEX, LIST_GET};
}

void TstKeyTable::load()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, frames);
    Fixture f;
    for (const QString &s : steps)
        f.step(s);
    QCOMPARE(f.load_errors, QStringList{QString()});
    QCOMPARE(f.rows(), rows);
    QCOMPARE(f.link.frames, frames);
}

// A list reply that drops unsent changes shows what the device holds, not them;
// the per-address replies that follow fill in its pending keys and EMIDs.
void TstKeyTable::dropped_changes_leave_the_device_view_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("edited key") << QStringList{"list 0005", "edit 5 0 " + K1, "list 0005"}
                                << QStringList{"Address|5||******||"};
    QTest::newRow("pending key") << QStringList{"list 0005", "edit 5 86400 " + K2, "list 0005"}
                                 << QStringList{"Address|5||******||"};
    QTest::newRow("EMID") << QStringList{"list 0005", "set_emid 5 9", "list 0005"}
                          << QStringList{"Address|5||******||"};
    QTest::newRow("loaded key") << QStringList{"list 0005", R"(load {"5": {"active": ")" + K1 + R"("}})", "list 0005"}
                                << QStringList{"Address|5||******||"};
    // The removal was never sent, so the row returns, masked like a newly listed key.
    QTest::newRow("removed key") << QStringList{"list 0005", "rm 5", "list 0005"} << QStringList{"Address|5||******||"};
    // Going back is per row: dropping the EMID queued for 6 must not cost row 5 the key and EMID
    // it got from a finished write and a reply.
    QTest::newRow("untouched rows keep their cells")
        << QStringList{"add 5 " + K1, "write", "list 00050006", "addr 5", "emid 3", "set_emid 6 9", "list 00050006"}
        << QStringList{"Address|5|3|" + K1 + "||", "Address|6||******||"};
    QTest::newRow("written changes stay") << QStringList{"list 0005", "edit 5 0 " + K1, "write", "list 0005"}
                                          << QStringList{"Address|5||" + K1 + "||"};
    // Only the cells a dropped request changed go back to what they showed before it.
    QTest::newRow("EMID of a written key")
        << QStringList{"add 5 " + K1, "write", "list 0005", "addr 5", "emid 3", "set_emid 5 9", "list 0005"}
        << QStringList{"Address|5|3|" + K1 + "||"};
    QTest::newRow("later key for a written key")
        << QStringList{"add 5 " + K1, "write", "list 0005", "edit 5 86400 " + K2, "list 0005"}
        << QStringList{"Address|5||" + K1 + "||"};
    // The edit emptied EMID 3 along with setting K2, so dropping it has to bring back both cells.
    QTest::newRow("written key edited at once")
        << QStringList{"add 5 " + K1, "write", "list 0005", "addr 5", "emid 3", "edit 5 0 " + K2, "list 0005"}
        << QStringList{"Address|5|3|" + K1 + "||"};
    QTest::newRow("loaded pending key of a written key")
        << QStringList{"add 5 " + K1, "write",
                       R"(load {"5": {"active": ")" + K1 + R"(", "pending_ts": "1970-01-02 00:00:00", "pending": ")"
                           + K2 + R"("}})",
                       "list 0005"}
        << QStringList{"Address|5||" + K1 + "||"};
    // A failed write may have reached the device with some of its requests.
    QTest::newRow("written key edited, the write failed")
        << QStringList{"add 5 " + K1, "write", "list 0005", "edit 5 0 " + K2, "write_fails", "list 0005"}
        << QStringList{"Address|5||******||"};
}

void TstKeyTable::dropped_changes_leave_the_device_view()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    Fixture f;
    for (const QString &s : steps)
        f.step(s);
    QCOMPARE(f.rows(), rows);
    // The reply has to empty the queue as well as the cells, or the next write would send changes
    // the table no longer shows.
    QVERIFY(f.model.pending_actions().isEmpty());
}

// A save string is checked whole before anything of it is applied.
void TstKeyTable::load_refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // A good active key. Where it stands under address 3 ahead of a bad entry, a load that applied
    // entries as it read them would change the table and be caught.
    const QString k = R"("active": ")" + K1 + R"(")";
    QTest::newRow("not JSON") << "{'3': 1}" << "expecting property name";
    QTest::newRow("not an object") << "[]" << "not an object";
    QTest::newRow("entry not an object") << R"({"3": {)" + k + R"(}, "7": 1})" << "address 7 is not an object";
    QTest::newRow("no active key") << R"({"3": {)" + k + R"(}, "7": {}})" << "address 7 has no active";
    // K1 has 47 characters, 32 digits and 15 colons. The first 46 leave 31 digits, so the last
    // pair is broken.
    QTest::newRow("odd hexadecimal digits")
        << R"({"3": {)" + k + R"(}, "7": {"active": ")" + K1.left(46) + R"("}})" << "active key of address 7";
    // 44 characters are 15 pairs with 14 colons between them: well-formed, but a byte short.
    QTest::newRow("15 bytes") << R"({"3": {)" + k + R"(}, "7": {"active": ")" + K1.left(44) + R"("}})"
                              << "active key of address 7 is not 16 bytes";
    QTest::newRow("17 bytes") << R"({"3": {)" + k + R"(}, "7": {"active": ")" + K1 + R"(:00"}})"
                              << "active key of address 7 is not 16 bytes";
    QTest::newRow("pending key of 15 bytes")
        << R"({"3": {)" + k + R"(, "pending_ts": "2024-01-01 00:00:00", "pending": ")" + K1.left(44) + R"("}})"
        << "pending key of address 3 is not 16 bytes";
    QTest::newRow("pending key without its time")
        << R"({"3": {)" + k + R"(}, "7": {)" + k + R"(, "pending": ")" + K2 + R"("}})" << "address 7 has no pending_ts";
    QTest::newRow("malformed time") << R"({"3": {)" + k + R"(, "pending_ts": "2024-02-30 00:00:00", "pending": ")" + K2
                                           + R"("}})"
                                    << "pending_ts of address 3";
    // One second past 2106-02-07 06:28:15, which is 4294967295; the next number no longer fits in
    // four bytes.
    QTest::newRow("time beyond the device's") << R"({"3": {)" + k + R"(, "pending_ts": "2106-02-07 06:28:16", "pending": ")"
                                                     + K2 + R"("}})"
                                              << "pending_ts of address 3";
    QTest::newRow("address above 65535") << R"({"3": {)" + k + R"(}, "65536": {)" + k + R"(}})"
                                         << "'65536' is not an address";
    QTest::newRow("address not decimal") << R"({"3": {)" + k + R"(}, "0x7": {)" + k + R"(}})"
                                         << "'0x7' is not an address";
    QTest::newRow("address twice") << R"({"3": {)" + k + R"(}, "3": {)" + k + R"(}})" << "address 3 appears twice";
    // Names are compared as numbers: 7 and 007 are the same address, even with another entry
    // between them.
    QTest::newRow("one address under two names")
        << R"({"7": {)" + k + R"(}, "3": {)" + k + R"(}, "007": {)" + k + R"(}})" << "address 7 appears twice";
    QTest::newRow("leading zeros above 65535") << R"({"3": {)" + k + R"(}, "0065536": {)" + k + R"(}})"
                                               << "'0065536' is not an address";
}

void TstKeyTable::load_refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    Fixture f;
    f.step("list 00030007");
    // An unsent change, to show that a refused load leaves the queue alone too.
    f.step("add 9 " + K2);
    const QStringList before = f.rows();
    f.link.frames.clear();
    const KeyTableModel::LoadResult r = f.model.load_save_string(text);
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
    QCOMPARE(r.queued, 0);
    QCOMPARE(f.rows(), before);
    f.step("write");
    // Just the earlier add goes out: the load neither queued removals for 3 and 7 nor dropped the
    // key for 9.
    QCOMPARE(f.link.frames, QStringList({"41 4C 32 32 62 1D 0A 1B 80 83 01 09 80 84 01 00 80 85 10 " + K2_HEX, LIST_GET}));
}

// A configuration file's quoted text can hold a lone surrogate ("\\udXXX"); the
// key table's text still loads when one follows a number.
void TstKeyTable::load_from_a_configuration_line()
{
    // The configuration text holds the escape as six characters, which reading turns into one
    // QChar. The note member is no part of a key, and the load passes over it.
    const ConfigReadResult file = parse_config_text(
        "encryption_keys = '{\"5\": {\"active\": \"" + K1.toLatin1() + "\", \"note\": [1, \"\\uda04\"]}}';");
    QVERIFY2(file.ok, qPrintable(file.message()));
    const QString text = std::get<QString>(file.entries.value(0).value);
    // Makes sure the lone surrogate came through the parser, without which the load below would
    // not be put to the test.
    QVERIFY(text.contains(QChar(0xDA04)));
    Fixture f;
    QCOMPARE(f.model.load_save_string(text).error, QString());
    QCOMPARE(f.rows(), QStringList{"Address|5||" + K1 + "||"});
}

// The model needs no widgets, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstKeyTable)
#include "tst_key_table.moc"
