// Load, sort and live-intake benchmark of the received-message list.
//
//   monitor_load [--count N] [--file PATH [--reuse]] [--view] [--no-sort] [--live N [--no-jump]]
//
// Writes a log of N data envelopes (default 1000000) to PATH (default a
// temporary file; with --reuse an existing PATH is loaded as it is), loads it
// into the message stores and the list model, then sorts the list by each
// column both ways. Without --view only the monitor's lower layer runs. With
// --view the Messages page of the real main window (offscreen platform) does
// the work: Load Message Log through its handler, sorts as header clicks.
// --live N then hands N more envelopes to handle_a2_data_env one at a time,
// running pending events (repaints included) after each, as envelopes from
// the device arrive; --no-jump unticks "Jump To New Messages" first.
// Prints wall times and the peak resident size.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QCheckBox>
#include <QMainWindow>
#include <QTableView>
#include <algorithm>
#include <vector>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

#include "bench_support.h"
#include "app/embedded_resources.h"
#include "app/main_window_ui.h"
#include "app/page_widgets.h"
#include "support/scripted_prompts.h"
#include "link/tlv.h"
#include "monitor/alert2_mant_decoder.h"
#include "monitor/message_monitor.h"
#include "monitor/widgets/monitor_page.h"

namespace {

// Adds user and system time of the whole process, so the work of every thread counts and not just
// the caller's. A single reading means little here: callers take the difference of two.
double cpu_seconds()
{
    // The struct is zeroed first, so a failed getrusage would give 0 and not garbage.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


// Writes type, length, then value. The length stands before the value, so a nested group has to be
// finished in an array of its own before it can be passed here; envelope() does this for the
// AirLink and MANT groups.
void put_tlv(QByteArray &out, int type, QByteArrayView value)
{
    append_ext(out, type);
    append_ext(out, static_cast<int>(value.size()));
    out.append(value);
}

// Writes v as a big-endian number of exactly the given number of bytes. The loop fills from the
// last byte to the first while v shifts down: 1000 in 2 bytes is 0x03E8 and comes out as 03 E8.
// Higher bytes that do not fit are dropped without notice, so the width must suit the largest
// value.
void put_uint(QByteArray &out, int type, quint64 v, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = static_cast<char>(v & 0xFF);
    put_tlv(out, type, b);
}

// A general sensor report: control byte with the message time, then two to
// four readings (fp2, 16-bit unsigned, 16-bit signed).
QByteArray gsr_payload(quint64 i, quint64 ms)
{
    QByteArray r;
    const int n = 2 + static_cast<int>(i % 3);
    for (int k = 0; k < n; ++k) {
        // The first byte of a reading cycles through 0 to 8. A report has at most four readings in
        // a row, so no value of this byte repeats within one report.
        r.append(static_cast<char>((i + k) % 9));
        // The mask keeps v to 12 bits. That leaves the upper half of the high byte free for the
        // 0x20 that fp2 readings add below, and keeps the signed readings from turning negative.
        // For i = 1, k = 0, v is 31 and the reading ends in 20 1F.
        const quint16 v = static_cast<quint16>((i * 31 + k * 977) & 0x0FFF);
        r.append(static_cast<char>(k % 3 == 0 ? 0x32 : k % 3 == 1 ? 0x12 : 0x22));
        r.append(static_cast<char>((k % 3 == 0 ? 0x20 : 0) | v >> 8));
        r.append(static_cast<char>(v & 0xFF));
    }
    // Seconds within a half day, at most 43199, so they fit the two bytes written below. For i = 0
    // the time is 1700000000 s, which leaves 36800, written as 8F C0.
    const quint64 secs = (ms / 1000) % 43200;
    QByteArray app;
    app.append('\x04');
    app.append(static_cast<char>(secs >> 8));
    app.append(static_cast<char>(secs & 0xFF));
    app.append('\x01');
    // The readings were collected in r first because their length goes ahead of them. Each takes 4
    // bytes, so this is 8, 12 or 16 and fits one byte.
    app.append(static_cast<char>(r.size()));
    return app + r;
}

// One envelope as a station network delivers it: receive time, clock,
// agency, IND, AirLink values (every 50th with an error) and one GSR PDU.
QByteArray envelope(quint64 i)
{
    QByteArray v;
    // Each envelope is 137 ms later than the one before, so a higher index is always newer. The
    // live part in main() relies on this when it continues the numbering after the loaded log. The
    // value needs 41 bits, hence the 6 bytes below.
    const quint64 ms = 1700000000000ULL + i * 137;
    put_uint(v, API2_IND_TIME_EXT, ms, 6);
    put_uint(v, API2_CLOCK_STATUS, 0, 1);
    put_tlv(v, API2_AGENCY_ID, "DEMO");
    put_uint(v, API2_IND_ADDR, 1000, 2);
    QByteArray al;
    put_uint(al, API2_AL_FEC, 1, 1);
    put_uint(al, API2_AL_SYM_ERR, i % 5, 1);
    put_tlv(al, API2_AL_BLK_ERR, QByteArray::fromHex("0101"));
    put_uint(al, API2_AL_FRAME_LEN, 26 + i % 7, 1);
    put_uint(al, API2_AL_NLVL, 30 + i % 20, 1);
    put_uint(al, API2_AL_N_MANT_PDU, 1, 1);
    if (i % 50 == 0)
        put_uint(al, API2_AL_ERR, 3, 1);
    put_tlv(v, API2_AIRLINK_ENV, al);
    // 7919 and 65000 have no common factor, so 65000 envelopes in a row have 65000 different
    // source addresses, from 0 to 64999, and each fits two bytes. For i = 9, 71271 leaves 6271.
    const int src = static_cast<int>((i * 7919) % 65000);
    const QByteArray app = gsr_payload(i, ms);
    const int n = static_cast<int>(app.size());
    // A six-byte header of which three bytes are filled in below: the payload length at 3 and the
    // source address, high byte first, at 4 and 5. The payload is at most 21 bytes, so its length
    // fits one byte.
    QByteArray pdu = QByteArray::fromHex("400000000000");
    pdu[3] = static_cast<char>(n);
    pdu[4] = static_cast<char>(src >> 8);
    pdu[5] = static_cast<char>(src & 0xFF);
    QByteArray m;
    put_tlv(m, API2_MANT_HEADER, pdu);
    put_tlv(m, API2_MANT_PAYLOAD, app);
    put_uint(m, API2_MANT_AUTHENTIC, 1, 1);
    put_tlv(v, API2_MANT_ENV, m);
    return v;
}

// Writes count records, each the marker AL22b, the length of the record, and one TLV holding an
// envelope. An existing file at path is overwritten. Returns false when the file cannot be opened
// or a write comes up short; a count of 0 gives an empty file and true.
bool write_log(const QString &path, quint64 count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray buf;
    for (quint64 i = 0; i < count; ++i) {
        const QByteArray v = envelope(i);
        // The inner TLV is built apart from buf because its full size, type and length fields
        // included, must be written ahead of it.
        QByteArray rec;
        append_ext(rec, API2_ALERT2_DATA_ENV);
        append_ext(rec, static_cast<int>(v.size()));
        rec += v;
        buf += "AL22b";
        append_ext(buf, static_cast<int>(rec.size()));
        buf += rec;
        // Flushes once more than 4 MiB has gathered. Holding the whole log in memory would raise
        // the peak resident size that the benchmark reports later.
        if (buf.size() > (1 << 22)) {
            if (f.write(buf) != buf.size())
                return false;
            buf.clear();
        }
    }
    return f.write(buf) == buf.size();
}

} // namespace

using bench::peak_rss_mib;

// Runs the phases in a fixed order: write or reuse the log, load, sort, save, then live intake.
// Returns 2 for bad arguments and 1 when the log cannot be written or opened. A missed target is
// only printed and still returns 0.
int main(int argc, char **argv)
{
    bool view_on = false, reuse = false, jump = true, sorts = true;
    quint64 count = 1000000, live = 0;
    QString path;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--view")
            view_on = true;
        else if (a == "--reuse")
            reuse = true;
        else if (a == "--no-jump")
            jump = false;
        else if (a == "--no-sort")
            sorts = false;
        else if (a == "--count" && i + 1 < argc)
            count = QByteArray(argv[++i]).toULongLong();
        else if (a == "--live" && i + 1 < argc)
            live = QByteArray(argv[++i]).toULongLong();
        else if (a == "--file" && i + 1 < argc)
            path = QString::fromLocal8Bit(argv[++i]);
        else {
            // Also reached when --count, --live or --file comes last with no value after it.
            std::fprintf(stderr, "usage: monitor_load [--count N] [--file PATH [--reuse]] [--view] [--no-sort] [--live N [--no-jump]]\n");
            return 2;
        }
    }
    // Live envelopes go through the page's handler, so --live needs the window even without
    // --view.
    if (live > 0)
        view_on = true;
    // Must be set before the QApplication below is built, since the platform is chosen in its
    // constructor. It replaces a platform given in the environment.
    if (view_on)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (view_on)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    // Removed with its contents when main() returns. Besides the generated log it holds the saved
    // copy, and it serves as the window's resource folder.
    QTemporaryDir tmp;
    if (path.isEmpty())
        path = tmp.filePath("bench.a2b");
    QElapsedTimer t;
    t.start();
    // With --reuse and no file at path, the log is generated as usual.
    if (reuse && QFile::exists(path)) {
        std::printf("reusing %s\n", qPrintable(path));
    } else if (!write_log(path, count)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    } else {
        std::printf("generated %llu envelopes, %lld bytes, in %.2f s\n", static_cast<unsigned long long>(count),
                    static_cast<long long>(QFile(path).size()), t.nsecsElapsed() / 1e9);
    }

    Alert2MantDecoder decoder;
    MessageMonitor monitor(decoder);
    long failures = 0;
    // Only the number of diagnostics is kept; their text is dropped.
    monitor.set_diag_sink([&](const QString &) { ++failures; });

    // The Messages page of the program's main window.
    std::unique_ptr<QMainWindow> window;
    MainWindowUi ui;
    ScriptedPrompts prompts;
    QString current_file;
    // Declared after the window, the prompts, the monitor and current_file, so it is destroyed
    // before all that it was given. It stays null without the window, and the code below tests it
    // to choose between page and model.
    std::unique_ptr<MonitorPage> page;
    if (view_on) {
        window.reset(Resources(true, tmp.path()).load_main_window(tmp.path()));
        ui = MainWindowUi::resolve(window.get());
        page = std::make_unique<MonitorPage>(monitor_widgets(ui), monitor, &prompts, current_file,
                                             MonitorPage::Options{[&](const QString &) { return tmp.path(); }});
        page->set_mant_field_visibility(true);
        connect_monitor_slots(*page);
        ui.cb_show_latest->setChecked(jump);
        window->resize(1200, 800);
        window->show();
        // Gets the first layout and paint done here, so that they do not count towards the load
        // time.
        QCoreApplication::processEvents();
    }
    std::printf("peak memory before load: %ld MiB\n", peak_rss_mib());

    t.restart();
    const double load_cpu0 = cpu_seconds();
    qint64 envelopes = 0, failed = 0;
    if (page) {
        // The path is queued before the call because the handler gets its file name through the
        // prompts.
        prompts.file_names << path;
        page->on_load_messages();
        for (const auto &p : prompts.shown)
            if (p.kind != QLatin1String("open"))
                std::printf("%s: %s\n", qPrintable(p.title), qPrintable(p.text));
        // The handler returns no result, so the count comes from the store. failed keeps its 0 on
        // this path; boxes that the handler raised are printed above.
        envelopes = monitor.store().msg_log().size();
    } else {
        QString err;
        auto file = open_message_log(path, &err);
        if (!file) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            return 1;
        }
        const LogReadResult r = monitor.load_log(*file, [&](qint64, qint64) {
            QCoreApplication::processEvents();
            return true;
        });
        envelopes = r.envelopes;
        failed = r.failed;
    }
    // Work that the load left in the event queue, such as repaints, belongs to the load time.
    QCoreApplication::processEvents();
    const double load_s = t.nsecsElapsed() / 1e9;
    std::printf("load%s: %.2f s (%.2f s of CPU), %lld envelopes, %d rows, %lld failed, %ld diagnostics\n",
                page ? " (Load Message Log, real window)" : "", load_s, cpu_seconds() - load_cpu0,
                static_cast<long long>(envelopes),
                monitor.model()->rowCount(), static_cast<long long>(failed), failures);
    std::printf("peak memory after load: %ld MiB\n", peak_rss_mib());

    double worst_sort = 0;
    // With --no-sort no pass runs and worst_sort stays 0.
    for (int col = 0; sorts && col < 5; ++col) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            t.restart();
            if (page)
                ui.tbl_msgs->sortByColumn(col, order);
            else
                monitor.model()->sort(col, order);
            // With the window, the repaint after the sort is part of the measured time.
            QCoreApplication::processEvents();
            const double s = t.nsecsElapsed() / 1e9;
            worst_sort = qMax(worst_sort, s);
            std::printf("sort %-6s %-4s: %.3f s\n", qPrintable(MsgTableModel::headers[col]),
                        order == Qt::AscendingOrder ? "asc" : "desc", s);
        }
    }
    // Puts the newest messages first again, whichever sort ran last, so the live part starts from
    // the same order. This sort is not timed.
    if (page)
        ui.tbl_msgs->sortByColumn(MsgTableModel::COL_TIME, Qt::DescendingOrder);

    t.restart();
    // The result is empty on success and otherwise holds the error text. A failed save is reported
    // but does not end the run.
    const auto saved = monitor.save_log(tmp.filePath("saved.a2b"));
    std::printf("save: %.2f s%s\n", t.nsecsElapsed() / 1e9, saved ? qPrintable(" failed: " + *saved) : "");

    double live_cpu_share = 0;
    if (live > 0) {
        // Envelopes built beforehand, newer than every loaded one.
        std::vector<QByteArray> values;
        // Building envelopes costs time of its own, so all are ready before a clock starts.
        // Indices go on from count; with a reused file they are newer only if --count is at least
        // the number of envelopes it was generated with.
        values.reserve(live);
        for (quint64 i = 0; i < live; ++i)
            values.push_back(envelope(count + i));
        const qint64 ids_before = monitor.store().next_id();
        // Waits until the monitor has taken in all pending live messages, then runs what the last
        // of them queued. WaitForMoreEvents sleeps between events; a busy loop would add to the
        // CPU time measured below.
        const auto settle = [&] {
            while (monitor.live_pending() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::processEvents();
        };

        // As fast as they can be taken, events (repaints) run after each.
        t.restart();
        // Takes the first half, rounded down; the paced part gets the rest. With --live 5 that is
        // 2 here and 3 there.
        for (quint64 i = 0; i < live / 2; ++i) {
            page->handle_a2_data_env(API2_ALERT2_DATA_ENV, values[i]);
            QCoreApplication::processEvents();
        }
        // Before the clock is read, so that messages still pending count as unfinished work.
        settle();
        const double fast_s = t.nsecsElapsed() / 1e9;
        std::printf("live intake, unpaced: %llu envelopes in %.2f s, %.0f envelopes/s\n",
                    static_cast<unsigned long long>(live / 2), fast_s, (live / 2) / fast_s);

        // Paced at 1000 envelopes per second, as the device would send them:
        // the event loop runs idle in between.
        const quint64 paced = live - live / 2;
        const double cpu0 = cpu_seconds();
        QElapsedTimer clock;
        clock.start();
        quint64 sent = 0;
        QEventLoop loop;
        QTimer tick;
        // Coarse timers may be off by some percent and are grouped with others, which would make
        // the pace uneven.
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // What is due follows from the time passed and not from the number of ticks, so a late
            // tick catches up: at 7.4 ms 8 envelopes are due, and if 5 were sent, 3 follow at
            // once. The cap at paced keeps the index within values.
            const quint64 due = qMin<quint64>(paced, static_cast<quint64>(clock.nsecsElapsed() / 1000000) + 1);
            for (; sent < due; ++sent)
                page->handle_a2_data_env(API2_ALERT2_DATA_ENV, values[live / 2 + sent]);
            if (sent == paced)
                loop.quit();
        });
        tick.start();
        loop.exec();
        // Stopped before settle(), which runs events and would otherwise keep calling the tick
        // handler.
        tick.stop();
        settle();
        const double wall = clock.nsecsElapsed() / 1e9, cpu = cpu_seconds() - cpu0;
        // Time of all threads over wall time, so 1.0 means one core fully busy: 1.5 s of CPU in 5
        // s gives 0.3, printed as 30%.
        live_cpu_share = cpu / wall;
        const int rows_shown = monitor.model()->rowCount();
        const QModelIndex cur = ui.tbl_msgs->selectionModel()->currentIndex();
        // Ids are given in rising order, so the newest message has the one just below next_id().
        const bool newest_shown = cur.isValid() && monitor.id_at_row(cur.row()) == monitor.store().next_id() - 1;
        std::printf("live intake at 1000 envelopes/s (%s): %llu envelopes in %.2f s, %.2f s of CPU: %.0f%% of one core; "
                    "%lld messages listed, newest %s\n",
                    jump ? "Jump To New Messages ticked" : "not ticked", static_cast<unsigned long long>(paced), wall,
                    cpu, 100 * live_cpu_share, static_cast<long long>(monitor.store().next_id() - ids_before),
                    newest_shown ? "selected" : (jump ? "NOT selected" : "not selected (not ticked)"));
        Q_UNUSED(rows_shown);
    }
    std::printf("peak memory at end: %ld MiB\n", peak_rss_mib());
    // The load target is checked against wall time, not CPU time. The live target is printed only
    // when --live was given.
    std::printf("targets: load <= 3 s: %s; peak <= 1024 MiB: %s; every sort <= 1 s: %s%s\n",
                load_s <= 3 ? "met" : "MISSED", peak_rss_mib() <= 1024 ? "met" : "MISSED",
                worst_sort <= 1 ? "met" : "MISSED",
                live > 0 ? (live_cpu_share < 0.5 ? "; 1000 envelopes/s under half a core: met" : "; 1000 envelopes/s under half a core: MISSED") : "");
    return 0;
}
