// The key table's widget and buttons (ekm) on a table and buttons of their
// own: what the table shows, the buttons' enabling, the dialogs' results turned
// into rows and queued requests, the boxes shown, and replies that change the
// table while a dialog is open.
#include <QtTest>

#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <functional>

#include "key_link_recorder.h"
#include "keys/widgets/key_manager.h"
#include "support/scripted_prompts.h"

// Drives an EncryptionKeyManager from two sides, the device's replies and the user's clicks, and
// checks the table text, the warning boxes and the frames sent. Rig builds the manager on real
// widgets with a recording link and scripted answers, so nothing waits for a person or a device.
// Replies change the table at once, while user changes sit in the model's queue until written()
// calls on_write, so the cases with an open dialog compare rows and boxes first and the frames
// last. The meanwhile hooks run list replies inside such a dialog.
class TstKeyManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_and_buttons();
    void add_and_remove();
    void edit_data();
    void edit();
    void edit_a_key_loaded_with_leading_zeros();
    void set_emid_data();
    void set_emid();
    void save_and_load_boxes();
    void write_failure_reaches_the_writer();
    void reply_send_failure_stays_inside();
};

namespace {
const QString K1 = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
const QString K1_HEX = QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
// The request for the key list, which on_write sends after the queued changes, so it closes the
// expected frames even when nothing was queued.
const QString LIST_GET = QStringLiteral("41 4C 32 32 62 04 0B 02 80 88");

// Prompts whose integer question first lets something happen, as the event
// loop of a modal input dialog does.
class ReentrantPrompts : public ScriptedPrompts {
public:
    std::function<void()> meanwhile;
    std::optional<int> get_int(QWidget *p, const QString &title, const QString &label, int v, int min, int max,
                               int step) override
    {
        // The hook is emptied before it runs, so it fires for one question, and a question asked
        // later or from inside it does not replay the replies.
        if (meanwhile)
            std::exchange(meanwhile, nullptr)();
        return ScriptedPrompts::get_int(p, title, label, v, min, max, step);
    }
};

// Members are destroyed in reverse order, so ekm, declared last, goes before the link, prompts and
// widgets it was built with. The table and buttons are children of window, which deletes them.
struct Rig {
    QWidget window;
    QTableWidget *tbl = new QTableWidget(&window);
    QToolButton *add = new QToolButton(&window), *rm = new QToolButton(&window), *edit = new QToolButton(&window);
    QPushButton *emid = new QPushButton(&window);
    KeyLinkRecorder link;
    ReentrantPrompts prompts;
    // Number of times the manager called set_local_copy_status with false; calls with true add
    // nothing.
    int modified = 0;
    // The dialogs' answers; before answering, `meanwhile` runs.
    KeyDialogResult add_answer, edit_answer;
    std::function<void()> meanwhile;
    QStringList edit_asked;
    std::unique_ptr<EncryptionKeyManager> ekm;

    Rig()
    {
        EncryptionKeyManager::Options o;
        o.set_local_copy_status = [this](bool status) { modified += status ? 0 : 1; };
        o.add_key = [this](QWidget *) {
            if (meanwhile)
                std::exchange(meanwhile, nullptr)();
            return add_answer;
        };
        o.update_key = [this](QWidget *, const QString &addr, const QString &ts) {
            // Noted before the replies run, so it holds what the row showed when the dialog
            // opened.
            edit_asked << addr + "|" + ts;
            if (meanwhile)
                std::exchange(meanwhile, nullptr)();
            return edit_answer;
        };
        ekm = std::make_unique<EncryptionKeyManager>(KeyPageWidgets{&window, tbl, add, rm, edit, emid}, link,
                                                     prompts, o);
    }
    // Two bytes give one address, high byte first: 00030007 lists 3 and 7.
    void list(const char *hex) { ekm->on_list_addr(QByteArray::fromHex(hex)); }
    // Goes by the address text because sorting and list replies move rows. An address without a
    // row leaves the current row as it was.
    void select(const QString &addr)
    {
        for (int r = 0; r < tbl->rowCount(); ++r)
            if (tbl->item(r, EKM_ADDR)->text() == addr)
                tbl->setCurrentCell(r, 0);
    }
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < tbl->rowCount(); ++r) {
            QStringList cells;
            // A cell that has no item shows as -, which sets it apart from an item with empty
            // text.
            for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
                cells << (tbl->item(r, c) ? tbl->item(r, c)->text() : QString("-"));
            out << cells.join('|');
        }
        return out;
    }
    // Writes the queue and returns just the frames of that write: those recorded earlier, such as
    // the requests a list reply sends, are forgotten first. A write that succeeds empties the
    // queue, so a second call gives the list request alone.
    QStringList written()
    {
        link.frames.clear();
        ekm->on_write();
        return link.frames;
    }
    QStringList boxes() const
    {
        QStringList out;
        for (const auto &s : prompts.shown)
            if (s.kind == "warning")
                out << s.title + ": " + s.text;
        return out;
    }
};
} // namespace

void TstKeyManager::table_and_buttons()
{
    Rig r;
    QCOMPARE(r.tbl->columnCount(), 6);
    QStringList headers;
    int sum = 0;
    for (int c = 0; c < 6; ++c) {
        headers << r.tbl->horizontalHeaderItem(c)->text();
        sum += r.tbl->columnWidth(c);
    }
    QCOMPARE(headers, QStringList({"Key Type", "Address", "EMID", "Active Key", "Pending Date/Time (UTC)", "Pending Key"}));
    QCOMPARE(r.tbl->minimumWidth(), sum);
    const auto enabled = [&r] { return QList<bool>{r.add->isEnabled(), r.rm->isEnabled(), r.edit->isEnabled(), r.emid->isEnabled()}; };
    QCOMPARE(enabled(), QList<bool>({true, false, false, false}));
    r.list("00050000");
    QCOMPARE(r.rows(), QStringList({"General Purpose|0|-|******|-|-", "Address|5|-|******|-|-"}));
    QVERIFY(r.ekm->has_gp_key());
    QCOMPARE(enabled(), QList<bool>({true, false, false, false}));
    r.select("5");
    QCOMPARE(enabled(), QList<bool>({true, true, true, true}));
    r.ekm->on_set_addr(5);
    // The largest 32-bit number, 2106-02-07 06:28:15 as a date. The reply carries a time but no
    // key, so the pending key appears masked. on_set_addr must come first, as it names the row
    // these replies belong to.
    r.ekm->on_rot_time(4294967295LL);
    r.ekm->on_emid(42);
    QCOMPARE(r.rows().last(), QString("Address|5|42|******|2106-02-07 06:28:15|******"));
    r.list("0005"); // the current row stays with its address
    // Address 5 was in row 1; with address 0 no longer listed it moves to row 0, and the selection
    // moves with it.
    QCOMPARE(r.tbl->currentRow(), 0);
    r.rm->click();
    QCOMPARE(r.rows(), QStringList());
    QCOMPARE(enabled(), QList<bool>({true, false, false, false}));
}

void TstKeyManager::add_and_remove()
{
    Rig r;
    r.list("0007");
    r.add_answer = {true, 5, K1, 0};
    r.add->click();
    QCOMPARE(r.rows(), QStringList({"Address|5|-|" + K1 + "|-|-", "Address|7|-|******|-|-"}));
    QCOMPARE(r.modified, 1);
    r.add_answer = {true, 7, K1, 0};
    r.add->click(); // a duplicate
    QCOMPARE(r.boxes(), QStringList({"Add Key: Address 7 already has a key defined! Use the edit button to update the "
                                     "key or remove it before adding a new key."}));
    r.add_answer = {false, 9, K1, 0};
    r.add->click(); // cancelled
    // Still 1: neither the duplicate nor the cancelled dialog counts as a change, and neither
    // leaves a request in the frames below.
    QCOMPARE(r.modified, 1);
    r.select("7");
    r.rm->click();
    QCOMPARE(r.modified, 2);
    QCOMPARE(r.written(), QStringList({"41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 " + K1_HEX,
                                       "41 4C 32 32 62 06 0A 04 80 86 01 07", LIST_GET}));
}

// The edit dialog works on the row it was opened for, wherever the replies that
// arrive while it is open have moved that row; gone or replaced, nothing changes.
void TstKeyManager::edit_data()
{
    QTest::addColumn<QStringList>("meanwhile"); // list replies while the dialog is open
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("frames");
    const QString at_once = "41 4C 32 32 62 1D 0A 1B 80 83 01 03 80 84 01 00 80 85 10 " + K1_HEX;
    QTest::newRow("nothing meanwhile") << QStringList{} << QStringList{"Address|3|-|" + K1 + "|-|-", "Address|7|-|******|-|-"}
                                       << QStringList{at_once, LIST_GET};
    // Address 3 goes from row 0 to row 1, so a row number kept from before the dialog would edit
    // address 1.
    QTest::newRow("the row moved") << QStringList{"000100030007"}
                                   << QStringList{"Address|1|-|******|-|-", "Address|3|-|" + K1 + "|-|-",
                                                  "Address|7|-|******|-|-"}
                                   << QStringList{at_once, LIST_GET};
    QTest::newRow("the row is gone") << QStringList{"0007"} << QStringList{"Address|7|-|******|-|-"}
                                     << QStringList{LIST_GET};
    // The first reply removes row 3 and the second makes a new one at the same place with the same
    // address. The edit must not land there, so comparing addresses alone is not enough.
    QTest::newRow("the row was listed again") << QStringList{"0007", "00030007"}
                                              << QStringList{"Address|3|-|******|-|-", "Address|7|-|******|-|-"}
                                              << QStringList{LIST_GET};
}

void TstKeyManager::edit()
{
    QFETCH(QStringList, meanwhile);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, frames);
    Rig r;
    r.list("00030007");
    r.ekm->on_set_addr(3);
    // 86400 seconds is one day after 1970-01-01, which gives the dialog a pending time to open
    // with. An edit that goes through with time 0 clears it from the row.
    r.ekm->on_rot_time(86400);
    r.select("3");
    r.edit_answer = {true, 3, K1, 0};
    r.meanwhile = [&] {
        for (const QString &m : meanwhile)
            r.list(m.toLatin1());
    };
    r.edit->click();
    QCOMPARE(r.edit_asked, QStringList{"3|1970-01-02 00:00:00"});
    QCOMPARE(r.rows(), rows);
    // A single expected frame is the list request, meaning the edit was dropped, and then the user
    // has to be told.
    QCOMPARE(r.boxes(), frames.size() == 1 ? QStringList{"Unexpected Error: Address mismatch!"} : QStringList{});
    QCOMPARE(r.written(), frames);
}

// A file may name an address with leading zeros; the row it loads is that
// address's row, which the edit dialog opens for and edits.
void TstKeyManager::edit_a_key_loaded_with_leading_zeros()
{
    Rig r;
    r.ekm->from_save_string(R"({"007": {"active": ")" + K1 + R"("}})");
    // Sends the key the load queued, so that the frames compared below come from the edit alone.
    r.written();
    r.select("7");
    r.edit_answer = {true, 7, K1, 0};
    r.edit->click();
    QCOMPARE(r.edit_asked, QStringList{"7|"});
    QCOMPARE(r.boxes(), QStringList{});
    QCOMPARE(r.written(),
             QStringList({"41 4C 32 32 62 1D 0A 1B 80 83 01 07 80 84 01 00 80 85 10 " + K1_HEX, LIST_GET}));
}

// Set EMID likewise: the EMID goes to the address the user chose the row of.
void TstKeyManager::set_emid_data()
{
    QTest::addColumn<QStringList>("meanwhile");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("frames");
    // EMID 42 is 2A in hexadecimal and takes one byte.
    const QString emid_3 = "41 4C 32 32 62 0A 0A 08 80 83 01 03 80 87 01 2A";
    QTest::newRow("nothing meanwhile") << QStringList{} << QStringList{"Address|3|42|******|-|-", "Address|7|-|******|-|-"}
                                       << QStringList{emid_3, LIST_GET};
    QTest::newRow("the row moved") << QStringList{"000100030007"}
                                   << QStringList{"Address|1|-|******|-|-", "Address|3|42|******|-|-",
                                                  "Address|7|-|******|-|-"}
                                   << QStringList{emid_3, LIST_GET};
    // Address 1 takes over row 0, where address 3 was, and must not receive its EMID.
    QTest::newRow("the row is gone") << QStringList{"0001"} << QStringList{"Address|1|-|******|-|-"}
                                     << QStringList{LIST_GET};
    QTest::newRow("the row was listed again") << QStringList{"0007", "00030007"}
                                              << QStringList{"Address|3|-|******|-|-", "Address|7|-|******|-|-"}
                                              << QStringList{LIST_GET};
}

void TstKeyManager::set_emid()
{
    QFETCH(QStringList, meanwhile);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, frames);
    Rig r;
    r.list("00030007");
    r.select("3");
    r.prompts.ints << 42;
    r.prompts.meanwhile = [&] {
        for (const QString &m : meanwhile)
            r.list(m.toLatin1());
    };
    r.emid->click();
    QCOMPARE(r.prompts.shown.first().title, QString("New EMID"));
    QCOMPARE(r.prompts.int_bounds.first(), qMakePair(0, 16777215));
    QCOMPARE(r.rows(), rows);
    QCOMPARE(r.boxes(), frames.size() == 1 ? QStringList{"Unexpected Error: Address mismatch!"} : QStringList{});
    QCOMPARE(r.written(), frames);
}

void TstKeyManager::save_and_load_boxes()
{
    Rig r;
    QCOMPARE(r.ekm->get_save_string(), QString("{}"));
    QVERIFY(r.boxes().isEmpty());
    r.list("0005");
    QCOMPARE(r.ekm->get_save_string(), QString(R"({"5": {"active": "******"}})"));
    QCOMPARE(r.boxes(), QStringList({"Encryption Save Data Warning: Some encryption key values are not known. They will "
                                     "be stored as unknown in the save file and ignored when the file is loaded."}));
    r.prompts.shown.clear();
    r.ekm->from_save_string(R"({"5": {"active": "******"}})"); // nothing to queue
    QCOMPARE(r.modified, 0);
    // Address 5 is fine but the key of address 6 is one byte long, which refuses the text as a
    // whole: one box, and modified stays 0.
    r.ekm->from_save_string(R"({"5": {"active": "******"}, "6": {"active": "00"}})");
    QCOMPARE(r.boxes(), QStringList({"Load Error: Failed to load encryption data properly: the active key of address 6 "
                                     "is not 16 bytes of hexadecimal pairs. Please check and update encryption keys "
                                     "if needed."}));
    QCOMPARE(r.modified, 0);
    r.ekm->from_save_string(R"({"6": {"active": ")" + K1 + R"("}})");
    // One report for the whole load, though it both drops the row of address 5, which the text
    // leaves out, and sets the key of address 6.
    QCOMPARE(r.modified, 1);
    QCOMPARE(r.rows(), QStringList({"Address|6|-|" + K1 + "|-|-"}));
}

void TstKeyManager::write_failure_reaches_the_writer()
{
    Rig r;
    r.add_answer = {true, 5, K1, 0};
    r.add->click();
    // Sends count from 0 and adding a key sent nothing, so this fails the first request of the
    // write.
    r.link.fail_at = 0;
    QVERIFY_THROWS_EXCEPTION(LinkError, r.ekm->on_write());
    QCOMPARE(r.ekm->model().pending_actions().size(), 1);
}

// A list reply whose requests cannot be sent still shows its rows; the failure
// ends there, as a diagnostic.
void TstKeyManager::reply_send_failure_stays_inside()
{
    Rig r;
    // The first request goes through and the second fails. One recorded frame, where two addresses
    // need four, shows that sending stopped there.
    r.link.fail_at = 1;
    try {
        r.list("00050006");
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(r.rows(), QStringList({"Address|5|-|******|-|-", "Address|6|-|******|-|-"}));
    QCOMPARE(r.link.frames.size(), 1);
}

QTEST_MAIN(TstKeyManager)
#include "tst_key_manager.moc"
