// The stored-EMID dialog against the link object: the frames it writes (through
// a recording stream), the list replies it reads, its table and its editor.
#include <QtTest>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "keys/widgets/emid_dialog.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "recording_transport.h"
#include "support/scripted_prompts.h"

// The tests play both ends of the link: they emit the monitor's rx signal in place of the device
// and read the dialog's requests as hex text from the recording stream. Most build a Rig, which
// opens the dialog on an attached stream. Two kinds of work arrive late and must be waited for:
// the table fill, which runs from the event loop, and the list request that follows a change after
// the refresh delay. Taking frames empties the record, so a test first discards the opening
// request when it wants to see only its own.
class TstEmidDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void opening_and_fills();
    void edit_cell_under_emid_sort();
    void edit_refused_data();
    void edit_refused();
    void set_button_data();
    void set_button();
    void reply_after_close();
    void broken_link_stays_inside();
};

namespace {
const QString LIST_GET = QStringLiteral("41 4C 32 32 62 04 0B 02 9B 7F");
// Short, so the tests can wait it out. Three times this delay is the margin used to let a delayed
// refresh go out, or to see that none does.
constexpr int REFRESH_MS = 20;

// Members are destroyed in reverse order, so the dialog, declared last, goes before the prompts
// and the monitor it was built with. Keep it last.
struct Rig {
    APIMonitor api;
    std::shared_ptr<RecordingTransport> stream = std::make_shared<RecordingTransport>();
    ScriptedPrompts prompts;
    std::unique_ptr<EmidDialog> dialog;

    Rig()
    {
        // The stream must be attached first, because the dialog asks for the list while it is
        // being built.
        api.attach_transport(stream);
        dialog = std::make_unique<EmidDialog>(nullptr, api, prompts, EmidDialog::Options{REFRESH_MS, {}, {}});
    }
    ~Rig() { api.close_connections(); }
    void reply(const char *hex)
    {
        Q_EMIT api.rx(API2_LIST_EMIDS, QByteArray::fromHex(hex), 0);
        QTest::qWait(0); // the fill runs from the event loop
    }
    QTableWidget *table() const { return dialog->table(); }
    // Reads the rows in their displayed order, so comparing the result checks the sorting as well
    // as the contents.
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            out << table()->item(r, 0)->text() + " " + table()->item(r, 1)->text();
        return out;
    }
};
} // namespace

void TstEmidDialog::parse_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("rows");
    // A record is five bytes: a two-byte address and a three-byte EMID, high bytes first. 00 01 00
    // 00 2A is "1 42" and 00 02 01 00 00 is "2 65536"; the last two bytes make no whole record and
    // are dropped.
    QTest::newRow("two records and a short tail")
        << QByteArray::fromHex("000100002A00020100000003") << QStringList{"1 42", "2 65536"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("largest values") << QByteArray::fromHex("FFFFFFFFFF") << QStringList{"65535 16777215"};
}

void TstEmidDialog::parse()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, rows);
    QStringList got;
    for (const auto &[a, e] : parse_emid_list(value))
        got << QStringLiteral("%1 %2").arg(a).arg(e);
    QCOMPARE(got, rows);
}

void TstEmidDialog::opening_and_fills()
{
    Rig r;
    QCOMPARE(r.dialog->windowTitle(), QString("Manage Stored EMIDs"));
    QCOMPARE(r.table()->horizontalHeaderItem(0)->text(), QString("Source Address"));
    QCOMPARE(r.table()->horizontalHeaderItem(1)->text(), QString("EMID"));
    QCOMPARE(r.stream->take(), QStringList{LIST_GET});
    QVERIFY(r.rows().isEmpty());
    Q_EMIT r.api.rx(API2_ENC_EMID, QByteArray::fromHex("0000000100"), 0); // another type
    // The addresses arrive as 10, 9, 100 and must come out as 9, 10, 100. Sorting them as text
    // would put 10 and 100 before 9.
    r.reply("000A00000100090000020064000003");
    QCOMPARE(r.rows(), QStringList({"9 2", "10 1", "100 3"}));
    QVERIFY(!(r.table()->item(0, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(r.table()->item(0, 1)->flags() & Qt::ItemIsEditable);
    QCOMPARE(r.table()->editTriggers(), QAbstractItemView::DoubleClicked);
    r.table()->sortItems(1, Qt::DescendingOrder);
    QCOMPARE(r.rows(), QStringList({"100 3", "9 2", "10 1"}));
    // The same list again, now while the user's EMID sort is active: a fill goes back to address
    // order.
    r.reply("000A00000100090000020064000003");
    QCOMPARE(r.rows(), QStringList({"9 2", "10 1", "100 3"}));
    // An empty list is a valid reply and clears the table instead of leaving the old rows.
    r.reply("");
    QVERIFY(r.rows().isEmpty());
    r.dialog->findChildren<QPushButton *>().at(0)->click(); // Refresh
    QCOMPARE(r.stream->take(), QStringList{LIST_GET});
}

// Editing an EMID while the table is sorted by EMID moves the row as soon as the value is stored.
// The frame must still carry the address of the edited row, not of the one that takes its place.
void TstEmidDialog::edit_cell_under_emid_sort()
{
    Rig r;
    r.dialog->show();
    // The item rectangles and mouse events used below need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(r.dialog.get()));
    r.reply("0005000001000600000200070000FF");
    r.table()->sortItems(1, Qt::AscendingOrder);
    r.stream->take();
    // Double-clicking an address opens nothing; an EMID opens its editor, all selected.
    QTableWidget *t = r.table();
    const auto double_click = [t](int column) {
        const QPoint at = t->visualItemRect(t->item(0, column)).center();
        // A view accepts a double click only on the item that was pressed before, so the full
        // press and release come first.
        QTest::mousePress(t->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
    };
    double_click(0);
    QVERIFY(!t->viewport()->findChild<QLineEdit *>());
    // Waits until the clicks on the address can no longer combine with those that follow.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    double_click(1);
    auto *editor = t->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("1"));
    QCOMPARE(editor->selectedText(), QString("1"));
    editor->setText("77"); // address 5 moves below 6
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(r.rows(), QStringList({"6 2", "5 77", "7 255"}));
    QStringList sent;
    // The comma expression adds newly taken frames on each retry, because a take empties the
    // record and the two frames arrive apart. The set carries address 05 and 4D, which is 77; the
    // list request follows after the delay.
    QTRY_COMPARE((sent += r.stream->take(), sent),
                 QStringList({"41 4C 32 32 62 0A 0A 08 80 83 01 05 80 87 01 4D", LIST_GET}));
}

void TstEmidDialog::edit_refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("frames");
    // Blanks and leading zeros are accepted, and the cell shows the plain number.
    QTest::newRow("leading zeros") << " 007 " << "7" << QStringList{"41 4C 32 32 62 0A 0A 08 80 83 01 05 80 87 01 07"};
    // Confirming an unchanged value still writes it to the device.
    QTest::newRow("the same value") << "1" << "1" << QStringList{"41 4C 32 32 62 0A 0A 08 80 83 01 05 80 87 01 01"};
    // 65536 needs three value bytes, 01 00 00, so both enclosing lengths grow by two against the
    // one-byte rows: 0A to 0C and 08 to 0A.
    QTest::newRow("three bytes") << "65536" << "65536" << QStringList{"41 4C 32 32 62 0C 0A 0A 80 83 01 05 80 87 03 01 00 00"};
    QTest::newRow("not a number") << "x" << "1" << QStringList{};
    // 16777216 is 2^24, one more than three bytes can hold.
    QTest::newRow("too large") << "16777216" << "1" << QStringList{};
}

void TstEmidDialog::edit_refused()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QStringList, frames);
    Rig r;
    r.reply("0005000001");
    r.stream->take();
    QLineEdit editor;
    editor.setText(text);
    QAbstractItemDelegate *d = r.table()->itemDelegateForColumn(1);
    QVERIFY(d);
    // Calls the column's delegate directly with a free-standing editor, so the commit is tested
    // without a shown window or mouse events.
    d->setModelData(&editor, r.table()->model(), r.table()->model()->index(0, 1));
    QCOMPARE(r.table()->item(0, 1)->text(), shown);
    QCOMPARE(r.stream->take(), frames);
    // When no frame is expected, the comparison below would pass at once. This wait gives an
    // unwanted refresh the time to appear first.
    QTest::qWait(3 * REFRESH_MS);
    QStringList later;
    QTRY_COMPARE((later += r.stream->take(), later), frames.isEmpty() ? QStringList{} : QStringList{LIST_GET});
}

void TstEmidDialog::set_button_data()
{
    // An answer without a value stands for a cancelled prompt. The expected frames are the set,
    // written at once, and then the delayed list request.
    QTest::addColumn<QList<std::optional<int>>>("answers");
    QTest::addColumn<QStringList>("frames");
    using A = QList<std::optional<int>>;
    QTest::newRow("address 5, EMID 42") << A{5, 42} << QStringList{"41 4C 32 32 62 0A 0A 08 80 83 01 05 80 87 01 2A", LIST_GET};
    QTest::newRow("address cancelled") << A{std::nullopt} << QStringList{};
    QTest::newRow("EMID cancelled") << A{5, std::nullopt} << QStringList{};
}

void TstEmidDialog::set_button()
{
    QFETCH(QList<std::optional<int>>, answers);
    QFETCH(QStringList, frames);
    Rig r;
    r.reply("0001000001");
    r.stream->take();
    r.prompts.ints = answers;
    r.dialog->findChildren<QPushButton *>().at(1)->click(); // Set/Update ...
    QCOMPARE(r.prompts.shown.value(0).title, QString("Set EMID"));
    // The address prompt stops at 65534, although a listed record may carry 65535.
    QCOMPARE(r.prompts.int_bounds.value(0), qMakePair(1, 65534));
    // The EMID is asked for only after an address was given, so its bounds exist only when there
    // is a second answer.
    if (answers.size() > 1)
        QCOMPARE(r.prompts.int_bounds.value(1), qMakePair(0, 16777215));
    QCOMPARE(r.stream->take(), frames.mid(0, 1));
    // The new pair is not put into the table at once; it appears when a later list reply contains
    // it.
    QCOMPARE(r.rows(), QStringList{"1 1"}); // until the device lists it
    QTest::qWait(3 * REFRESH_MS);
    QStringList later;
    QTRY_COMPARE((later += r.stream->take(), later), frames.mid(1));
}

// A reply whose fill is still waiting when the dialog closes, and one after it
// closed, change nothing; the dialog is gone by then.
void TstEmidDialog::reply_after_close()
{
    APIMonitor api;
    auto stream = std::make_shared<RecordingTransport>();
    api.attach_transport(stream);
    ScriptedPrompts prompts;
    prompts.ints = {5, 42};
    // open_emid_manager runs a modal loop and returns only after closing, so this step is queued
    // beforehand and runs inside that loop.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<EmidDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        d->findChildren<QPushButton *>().at(1)->click(); // a refresh is due after the close
        Q_EMIT api.rx(API2_LIST_EMIDS, QByteArray::fromHex("0001000001"), 0);
        // Delivers the queued reply without going back to the event loop, so the fill it schedules
        // is still pending when the dialog is rejected.
        QCoreApplication::sendPostedEvents(); // the reply is read, its fill waits
        d->reject();
    });
    open_emid_manager(nullptr, api, prompts, {REFRESH_MS, {}, {}});
    Q_EMIT api.rx(API2_LIST_EMIDS, QByteArray::fromHex("0002000002"), 0);
    // The refresh still goes out; its reply reaches no one.
    QStringList sent;
    QTRY_COMPARE((sent += stream->take(), sent),
                 QStringList({LIST_GET, "41 4C 32 32 62 0A 0A 08 80 83 01 05 80 87 01 2A", LIST_GET}));

    // Destroyed with a fill still waiting.
    auto *d = new EmidDialog(nullptr, api, prompts, {REFRESH_MS, {}, {}});
    // Hands the reply straight to the handler, so a fill is waiting when the dialog is deleted;
    // the qWait below would run it if it had outlived the dialog.
    d->rx_handler(API2_LIST_EMIDS, QByteArray::fromHex("0003000003"));
    delete d;
    QTest::qWait(0);
    api.close_connections();
}

// With no link every request fails; each ends inside its handler.
void TstEmidDialog::broken_link_stays_inside()
{
    APIMonitor api; // never opened
    ScriptedPrompts prompts;
    prompts.ints = {5, 42};
    try {
        EmidDialog d(nullptr, api, prompts, {REFRESH_MS, {}, {}});
        Q_EMIT api.rx(API2_LIST_EMIDS, QByteArray::fromHex("0005000001"), 0);
        QTest::qWait(0);
        d.findChildren<QPushButton *>().at(0)->click();
        d.findChildren<QPushButton *>().at(1)->click();
        QLineEdit editor;
        editor.setText("9");
        d.table()->itemDelegateForColumn(1)->setModelData(&editor, d.table()->model(), d.table()->model()->index(0, 1));
        // The delayed refresh also fails without a link, so it has to fall due while the dialog
        // still exists and the try block can report what escapes.
        QTest::qWait(3 * REFRESH_MS);
        // The edited cell keeps the new value even though its request could not be sent.
        QCOMPARE(d.table()->item(0, 1)->text(), QString("9"));
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
}

QTEST_MAIN(TstEmidDialog)
#include "tst_emid_dialog.moc"
