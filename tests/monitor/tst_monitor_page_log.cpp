// The Messages page in the real main window, as it loads and saves message
// logs through scripted prompts: a round trip, files it cannot read or can
// read only in part, a cancelled load, a load that runs out of memory, what a
// load in progress refuses, failed saves and cancelled dialogs.
#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "fixtures.h"
#include "monitor/envelope.h"
#include "monitor/large_buffer.h"
#include "page_fixture.h"

using namespace fx;

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A log of n small envelopes, each listing one PDU from source i.
QByteArray log_of(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += make_log_frame(make_envelope_record(API2_ALERT2_DATA_ENV, time_tlv(R_MS + i) + mant_env(pdu(i, 3))));
    return out;
}

} // namespace

class TstMonitorPageLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void load_and_save_round_trip();
    void unreadable_file_changes_nothing_data();
    void unreadable_file_changes_nothing();
    void partial_load_is_reported_data();
    void partial_load_is_reported();
    void cancelled_load();
    void load_out_of_memory_keeps_the_list_data();
    void load_out_of_memory_keeps_the_list();
    void no_load_clear_or_save_during_a_load();
    void failed_save_warns_and_keeps_the_old_file();
    void cancelled_dialogs_change_nothing();
};

void TstMonitorPageLog::load_and_save_round_trip()
{
    PageFixture f;
    const QList<QByteArray> records = {e1_record(), e2_record(),
                                       make_envelope_record(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 5) + mant_env(pdu(9, 300)))};
    QByteArray log;
    for (const QByteArray &r : records)
        log += make_log_frame(r);
    QVERIFY(write_file(f.file("in.a2b"), log));
    f.add(time_tlv(R_MS) + mant_env(pdu(77, 3))); // replaced by the load

    f.prompts.file_names << f.file("in.a2b");
    f.ui.action_load_message_log->trigger();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].kind, QString("open"));
    QCOMPARE(f.prompts.shown[0].title, QString("Message File to Load..."));
    QCOMPARE(f.current_file, f.file("in.a2b"));
    QVERIFY(f.page->save_target_known());
    // Newest first; the first row is selected and shown.
    QCOMPARE(f.ids(), (QList<qint64>{3, 2, 1}));
    QCOMPARE(f.current_id(), 3);
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("9"));
    QVERIFY(f.window->updatesEnabled());
    QVERIFY(f.ui.action_load_message_log->isEnabled() && f.ui.btn_clear_msgs->isEnabled());
    QVERIFY(f.lines.isEmpty());

    f.prompts.file_names << f.file("out.a2b");
    f.ui.action_save_message_log_as->trigger();
    QCOMPARE(f.prompts.shown.last().title, QString("Message File to Save..."));
    QCOMPARE(read_file(f.file("out.a2b")), log);

    // Save writes to the current file without asking.
    f.add(value_of(e2_record()));
    const int dialogs = f.prompts.shown.size();
    f.ui.action_save_message_log->trigger();
    QCOMPARE(f.prompts.shown.size(), dialogs);
    QCOMPARE(read_file(f.file("out.a2b")), log + make_log_frame(e2_record()));

    // The detail view follows the selection again after the load.
    f.ui.tbl_msgs->selectRow(f.ids().indexOf(1));
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("1000"));
}

void TstMonitorPageLog::unreadable_file_changes_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing.a2b";
    QTest::newRow("folder") << "sub";
}

void TstMonitorPageLog::unreadable_file_changes_nothing()
{
    QFETCH(QString, name);
    PageFixture f;
    QVERIFY(QDir(f.dir.path()).mkdir("sub"));
    f.add(value_of(e1_record()));
    f.current_file = f.file("kept.a2b");
    f.prompts.file_names << f.file(name);
    f.ui.action_load_message_log->trigger();

    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[1].kind, QString("warning"));
    QCOMPARE(f.prompts.shown[1].title, QString("Load Message Log"));
    QVERIFY(f.prompts.shown[1].text.startsWith("Unable to open " + f.file(name)));
    QCOMPARE(f.ids(), QList<qint64>{0});
    QCOMPARE(f.monitor.store().msg_log().size(), 1);
    QCOMPARE(f.current_id(), 0);
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("1000"));
    QCOMPARE(f.current_file, f.file("kept.a2b"));
}

void TstMonitorPageLog::partial_load_is_reported_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QStringList>("report_parts");
    QTest::addColumn<bool>("save_target_known");
    const QByteArray bad = make_log_frame(make_envelope_record(API2_ALERT2_DATA_ENV, time_tlv(R_MS) + mant_bad()));
    const QByteArray short_inner = make_log_frame(hex("10 1E") + QByteArray(28, '\x16'));
    QTest::newRow("undecodable envelope") << bad << QStringList{"1 of 4 record(s) could not be decoded"} << true;
    QTest::newRow("damaged record") << short_inner << QStringList{"1 damaged record(s)", "will ask for a file name"}
                                    << false;
    QTest::newRow("cut inside a frame") << log_of(1).chopped(2)
                                        << QStringList{"ends inside a message", "will ask for a file name"} << false;
}

// The load goes on past what it cannot use and says so; a file it could not
// load whole is not overwritten by Save without a file dialog.
void TstMonitorPageLog::partial_load_is_reported()
{
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, report_parts);
    QFETCH(bool, save_target_known);
    PageFixture f;
    const QByteArray file = log_of(3) + tail;
    QVERIFY(write_file(f.file("in.a2b"), file));
    f.prompts.file_names << f.file("in.a2b");
    f.ui.action_load_message_log->trigger();

    QCOMPARE(f.monitor.model()->rowCount(), 3);
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[1].kind, QString("warning"));
    QCOMPARE(f.prompts.shown[1].title, QString("Load Message Log"));
    for (const QString &part : report_parts)
        QVERIFY2(f.prompts.shown[1].text.contains(part), qPrintable(f.prompts.shown[1].text));
    QCOMPARE(f.page->save_target_known(), save_target_known);

    // Ctrl+S: either writes back (all records survive) or asks; cancelled, nothing is written.
    f.ui.action_save_message_log->trigger();
    if (save_target_known) {
        QCOMPARE(f.prompts.shown.size(), 2);
        QCOMPARE(read_file(f.file("in.a2b")), file);
    } else {
        QCOMPARE(f.prompts.shown.size(), 3);
        QCOMPARE(f.prompts.shown[2].kind, QString("save"));
        QCOMPARE(read_file(f.file("in.a2b")), file);
    }
}

void TstMonitorPageLog::cancelled_load()
{
    PageFixture f;
    QVERIFY(write_file(f.file("in.a2b"), log_of(2000)));
    // Cancel at the fifth time pending events run.
    int runs = 0;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (++runs == 5)
            if (auto *d = f.window->findChild<QProgressDialog *>())
                d->cancel();
    });
    canceller.start(0);
    f.prompts.file_names << f.file("in.a2b");
    f.ui.action_load_message_log->trigger();
    canceller.stop();

    const int rows = f.monitor.model()->rowCount();
    QVERIFY2(rows > 0 && rows < 2000, qPrintable(QString::number(rows)));
    QCOMPARE(f.monitor.store().msg_log().size(), rows);
    QVERIFY(f.lines.isEmpty());
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[1].kind, QString("information"));
    QVERIFY(f.prompts.shown[1].text.contains("cancelled"));
    QVERIFY(!f.page->save_target_known());
    QVERIFY(f.window->updatesEnabled());
    QCOMPARE(f.current_id(), f.monitor.id_at_row(0));
}

void TstMonitorPageLog::load_out_of_memory_keeps_the_list_data()
{
    QTest::addColumn<int>("failing"); // the large allocation of the load that fails, from 1
    QTest::addColumn<int>("live_batch_ms");
    QTest::addColumn<bool>("sort_by_id"); // a header click during the load
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("shown_src");
    // Newest first: the live message, then the two from before.
    QTest::newRow("first allocation") << 1 << 0 << false << QList<qint64>{2, 1, 0} << "4242";
    QTest::newRow("list grown") << 5 << 0 << false << QList<qint64>{2, 1, 0} << "4242";
    QTest::newRow("live rows gathered") << 3 << 20 << false << QList<qint64>{2, 1, 0} << "4242";
    QTest::newRow("sorted meanwhile") << 3 << 0 << true << QList<qint64>{0, 1, 2} << "1000";
}

// A load that runs out of memory ends with a warning; the list from before it
// and the live envelopes taken meanwhile stay listed and selectable, and Save
// writes them to the file it wrote to before.
void TstMonitorPageLog::load_out_of_memory_keeps_the_list()
{
    QFETCH(int, failing);
    QFETCH(int, live_batch_ms);
    QFETCH(bool, sort_by_id);
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, shown_src);
    PageFixture f(live_batch_ms);
    const QList<QByteArray> kept = {e1_record(), make_envelope_record(API2_ALERT2_DATA_ENV, time_tlv(R_MS + 5) + mant_env(pdu(9, 300)))};
    for (const QByteArray &r : kept)
        f.add(value_of(r));
    f.monitor.flush_live();
    f.current_file = f.file("kept.a2b");
    QVERIFY(write_file(f.file("in.a2b"), log_of(300)));
    const QByteArray live = time_tlv(R_MS + 100000) + mant_env(pdu(4242, 3));

    struct CheckOff {
        ~CheckOff() { set_large_allocation_check({}); }
    } check_off;
    bool live_sent = false;
    bool failed = false;
    int left = failing;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!f.page->loading() || live_sent)
            return;
        live_sent = true;
        f.add(live);
        if (sort_by_id)
            f.ui.tbl_msgs->sortByColumn(MsgTableModel::COL_ID, Qt::AscendingOrder);
        // Only one allocation fails: the memory the load held is free again after it.
        set_large_allocation_check([&](std::size_t) {
            if (--left != 0)
                return true;
            failed = true;
            return false;
        });
    });
    during.start(0);
    f.prompts.file_names << f.file("in.a2b");
    f.ui.action_load_message_log->trigger();
    during.stop();
    set_large_allocation_check({});

    QVERIFY(live_sent && failed);
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[1].kind, QString("warning"));
    QCOMPARE(f.prompts.shown[1].title, QString("Load Message Log"));
    QVERIFY2(f.prompts.shown[1].text.contains("memory"), qPrintable(f.prompts.shown[1].text));
    QVERIFY(!f.page->loading());
    QVERIFY(f.window->updatesEnabled());
    QVERIFY(f.ui.action_load_message_log->isEnabled() && f.ui.btn_clear_msgs->isEnabled());
    QCOMPARE(f.current_file, f.file("kept.a2b"));

    // In the order of the list now; row 0 is selected and shown.
    QCOMPARE(f.ids(), ids);
    QCOMPARE(f.current_id(), ids[0]);
    QCOMPARE(f.ui.le_msg_src_addr->text(), shown_src);
    f.ui.tbl_msgs->selectRow(f.ids().indexOf(1));
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("9"));

    f.ui.action_save_message_log->trigger();
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(read_file(f.file("kept.a2b")), make_log_frame(kept[0]) + make_log_frame(kept[1]) +
                                                make_log_frame(make_envelope_record(API2_ALERT2_DATA_ENV, live)));
}

// While a log loads, the pending events it runs cannot start a load, clear or
// save, but live envelopes are taken in between the loaded ones.
void TstMonitorPageLog::no_load_clear_or_save_during_a_load()
{
    PageFixture f;
    QVERIFY(write_file(f.file("in.a2b"), log_of(500)));
    QVERIFY(write_file(f.file("other.a2b"), log_of(3)));
    int calls = 0;
    bool live_sent = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!f.page->loading())
            return;
        ++calls;
        QVERIFY(!f.ui.action_load_message_log->isEnabled());
        QVERIFY(!f.ui.action_save_message_log->isEnabled());
        QVERIFY(!f.ui.action_save_message_log_as->isEnabled());
        QVERIFY(!f.ui.btn_clear_msgs->isEnabled());
        if (calls == 1) {
            // Already when the progress dialog first lets events run, before
            // the first record.
            QCOMPARE(f.monitor.store().msg_log().size(), 0);
            f.prompts.file_names << f.file("other.a2b") << f.file("saved.a2b");
            f.page->on_load_messages();
            f.page->on_clear_msgs();
            f.page->on_save_messages_as();
            f.page->on_save_messages();
        }
        if (!live_sent && f.monitor.model()->rowCount() >= 50) {
            live_sent = true;
            QVERIFY(!f.window->updatesEnabled());
            // A live envelope: listed and selected, the detail view not following.
            f.add(time_tlv(R_MS + 100000) + mant_env(pdu(4242, 3)));
        }
    });
    during.start(0);
    f.prompts.file_names << f.file("in.a2b");
    f.ui.action_load_message_log->trigger();
    during.stop();

    QVERIFY(calls > 1 && live_sent);
    QCOMPARE(f.prompts.shown.size(), 1);
    QVERIFY(!QFile::exists(f.file("saved.a2b")));
    QCOMPARE(f.monitor.model()->rowCount(), 501);
    QCOMPARE(f.monitor.store().msg_log().size(), 501);
    QVERIFY(f.ui.action_load_message_log->isEnabled() && f.ui.btn_clear_msgs->isEnabled());
    QVERIFY(f.window->updatesEnabled());
    QVERIFY(f.ui.tbl_msgs->updatesEnabled());
    QVERIFY(f.ui.tbl_sensor_data->updatesEnabled());
    // The live message is the newest: row 0, selected and now shown.
    QCOMPARE(f.monitor.id_at_row(0), f.ids().at(0));
    QCOMPARE(f.ui.le_msg_src_addr->text(), QString("4242"));
}

void TstMonitorPageLog::failed_save_warns_and_keeps_the_old_file()
{
    PageFixture f;
    f.add(value_of(e1_record()));
    f.prompts.file_names << f.file("none/log.a2b");
    f.ui.action_save_message_log_as->trigger();
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[1].kind, QString("warning"));
    QCOMPARE(f.prompts.shown[1].title, QString("Save Message Log"));
    QVERIFY(f.prompts.shown[1].text.startsWith("Unable to save " + f.file("none/log.a2b")));

    // A folder where the file should go stays a folder.
    QVERIFY(QDir(f.dir.path()).mkdir("sub.a2b"));
    f.prompts.file_names << f.file("sub.a2b");
    f.ui.action_save_message_log_as->trigger();
    QCOMPARE(f.prompts.shown.last().kind, QString("warning"));
    QVERIFY(QFileInfo(f.file("sub.a2b")).isDir());
}

void TstMonitorPageLog::cancelled_dialogs_change_nothing()
{
    PageFixture f;
    f.add(value_of(e1_record()));
    f.ui.action_load_message_log->trigger(); // no file name: cancelled
    f.ui.action_save_message_log->trigger(); // no current file: Save As, cancelled
    QCOMPARE(f.prompts.shown.size(), 2);
    QCOMPARE(f.prompts.shown[0].kind, QString("open"));
    QCOMPARE(f.prompts.shown[1].kind, QString("save"));
    QCOMPARE(f.ids(), QList<qint64>{0});
    QVERIFY(f.current_file.isEmpty());
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{});
}

QTEST_MAIN(TstMonitorPageLog)
#include "tst_monitor_page_log.moc"
