// keys_load [--addresses N] [--runs R]
// keys_load --sim [--addresses N] [--send-grace MS]
//
// The program's side of listing a device's keys: the real window (offscreen)
// receives an address list of N addresses and, for each address, the three
// per-address replies, as the link hands them to the dispatcher; the requests
// go out through the link to a stream that takes every byte at once. Prints,
// per run, the time of the list reply (rows built, 2N requests encoded and
// handed to the link), of the 3N replies, of the first paint of the table, and
// the GUI thread's CPU time for all of it.
//
// With --sim the window connects to quorl-sim's device on a pty holding keys
// for addresses 1 .. N (default 2,000) and reading the program's bytes at the
// wire rate of 115200 baud. Prints the longest gap between ticks of a 5 ms
// timer on the GUI thread from the list reply until every address has its
// reply, and the time that took. --send-grace sets how long a waiting sender
// may wait beyond its frame's time on the wire (the program's default: 100 ms).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "bench_support.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "link/transport.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "support/scripted_prompts.h"

namespace {
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Takes every write at once; nothing to read.
class SinkTransport : public Transport {
public:
    Kind kind() const override { return Kind::Ssh; }
    ReadResult read(qsizetype) override
    {
        QThread::msleep(5);
        return ReadResult{open_ ? ReadResult::Status::Timeout : ReadResult::Status::Eof, {}, {}};
    }
    void write(const QByteArray &data) override { bytes_ += data.size(); }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    qint64 bytes() const { return bytes_; }

private:
    std::atomic<bool> open_{true};
    std::atomic<qint64> bytes_{0};
};

QByteArray be(quint64 v, int n)
{
    QByteArray out(n, '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xFF);
    return out;
}

// The listing against the simulated device at the wire rate.
int run_sim(QApplication &app, int n, int send_grace_ms)
{
    SimPty pty;
    pty.device().load_full_config();
    pty.device().with_keys([n](SimKeys &k, qint64) {
        for (int a = 1; a <= n; ++a) {
            k.set_key(a, {QByteArray(16, char(a & 0xFF)), {}, 0});
            k.set_emid(a, quint32(1000 + a));
        }
    });
    pty.set_wire_pace(true);
    pty.start();
    const PortRecord port = sim_port_record(pty.slave_path());
    QTemporaryDir resources;
    ScriptedPrompts prompts;
    Timings timings;
    if (send_grace_ms >= 0)
        timings.link.send_grace_ms = send_grace_ms;
    VarnoltApp v(app, VarnoltApp::Options{Resources(true, resources.path()), &prompts, timings,
                                          [port] { return QList<PortRecord>{port}; }});
    v.start();
    v.show();
    v.ui().tab_config->setCurrentIndex(4); // "Encryption Settings"
    if (!bench::wait_until([&] { return v.ui().cmb_port->findText(PortUpdater::port_text(port)) >= 0; }, 20000)) {
        std::fprintf(stderr, "keys_load: the simulated port was not listed\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 list_at = -1, done_at = -1, last_tick = 0, tick_before_list = 0, last_reply = 0;
    int emids = 0;
    // Runs after the window's own receiver: the list reply has been handled.
    QObject::connect(&v.link(), &APIMonitor::rx, &v.link(), [&](int type, const QByteArray &value, quint64) {
        if (type == API2_ENC_LIST_ADDR && value.size() == 2 * n && list_at < 0) {
            list_at = last_reply = clock.elapsed();
            tick_before_list = last_tick;
        } else if (type == API2_ENC_EMID && list_at >= 0) {
            last_reply = clock.elapsed();
            if (++emids == n)
                done_at = last_reply;
        }
    });
    // Gaps between ticks: (when the tick ran, how long since the one before).
    std::vector<std::pair<qint64, qint64>> gaps;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps.emplace_back(now, now - last_tick);
        last_tick = now;
    });
    last_tick = clock.elapsed();
    tick.start(5);

    v.ui().cmb_port->setCurrentText(PortUpdater::port_text(port));
    v.ui().btn_connect->click();
    // Ends when every reply is in, or when none has come for 10 s.
    const bool finished = bench::wait_until(
        [&] { return done_at >= 0 || (list_at >= 0 && clock.elapsed() - last_reply > 10000); }, 600000);
    tick.stop();
    if (!finished || list_at < 0) {
        std::fprintf(stderr, "keys_load: no list reply (%s)\n", qPrintable(v.ui().lbl_firmware_version->text()));
        return 1;
    }
    if (done_at < 0) {
        std::printf("listing did not finish: %d of %d addresses had their reply, none for 10 s\n", emids, n);
        done_at = last_reply;
    }
    qint64 stall = 0, stall_before = 0;
    for (const auto &[at, gap] : gaps) {
        if (at > list_at && at - gap <= done_at)
            stall = std::max(stall, gap);
        else if (at <= tick_before_list)
            stall_before = std::max(stall_before, gap);
    }
    // The handling of the list reply began after the last tick before it.
    stall = std::max(stall, list_at - tick_before_list);
    QTableWidget *tbl = v.ui().tbl_encryption_keys;
    int filled = 0;
    for (int r = 0; r < tbl->rowCount(); ++r)
        filled += tbl->item(r, 2) && !tbl->item(r, 2)->text().isEmpty();
    std::printf("addresses %d at 115200 baud (device reads at the wire rate)\n", n);
    std::printf("listing: %lld ms from the list reply until every address had its reply; longest GUI-thread "
                "stall during it %lld ms (5 ms timer); list reply handled %lld ms after the tick before it; "
                "longest stall while connecting before it %lld ms; %d rows, %d with an EMID\n",
                done_at - tick_before_list, stall, list_at - tick_before_list, stall_before, tbl->rowCount(), filled);
    v.link().close_connections();
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int n = -1, runs = 3, send_grace_ms = -1;
    bool sim = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--sim")
            sim = true;
        else if (args[i] == "--addresses" && i + 1 < args.size())
            n = args[++i].toInt();
        else if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--send-grace" && i + 1 < args.size())
            send_grace_ms = args[++i].toInt();
    }
    if (sim)
        return run_sim(app, n > 0 ? n : 2000, send_grace_ms);
    if (n <= 0)
        n = 16000;

    QTemporaryDir resources;
    ScriptedPrompts prompts;
    VarnoltApp v(app, VarnoltApp::Options{Resources(true, resources.path()), &prompts, Timings{}, [] {
                                              return QList<PortRecord>{};
                                          }});
    v.start();
    v.show();
    v.ui().tab_config->setCurrentIndex(4); // "Encryption Settings"
    auto sink = std::make_shared<SinkTransport>();
    APIMonitor &api = v.link();
    api.attach_transport(sink);

    // Addresses 1 .. n, listed in a scattered order.
    QByteArray list;
    for (int i = 0; i < n; ++i)
        list += be(quint64((i * 7919) % n + 1), 2);

    std::printf("addresses %d\n", n);
    for (int run = 0; run < runs; ++run) {
        // An empty list first, so every run builds every row.
        Q_EMIT api.rx(API2_ENC_LIST_ADDR, QByteArray(), 0);
        QCoreApplication::sendPostedEvents();
        const qint64 bytes_before = sink->bytes();
        const double cpu0 = thread_cpu_seconds();
        QElapsedTimer t;
        t.start();
        // The link's signal arrives queued, as from its reader thread.
        Q_EMIT api.rx(API2_ENC_LIST_ADDR, list, 0);
        QCoreApplication::sendPostedEvents();
        const qint64 list_ms = t.restart();
        for (int a = 1; a <= n; ++a) {
            Q_EMIT api.rx(API2_ENC_SET_ADDR, be(a, 2), quint64(a));
            Q_EMIT api.rx(API2_ENC_KEY_ROT_TIME, be(a % 3 ? 0 : 1900000000, 4), a % 3 ? 0 : 1900000000);
            Q_EMIT api.rx(API2_ENC_EMID, be(a * 3, 3), quint64(a * 3));
        }
        QCoreApplication::sendPostedEvents();
        const qint64 replies_ms = t.restart();
        v.ui().window->grab();
        const qint64 paint_ms = t.restart();
        const double cpu = thread_cpu_seconds() - cpu0;
        QTableWidget *tbl = v.ui().tbl_encryption_keys;
        std::printf("run %d: list %lld ms (%d rows, %lld request bytes), replies %lld ms, paint %lld ms, "
                    "total %lld ms, GUI thread CPU %.3f s; first row %s, last row %s\n",
                    run + 1, list_ms, tbl->rowCount(), sink->bytes() - bytes_before, replies_ms, paint_ms,
                    list_ms + replies_ms + paint_ms, cpu, qPrintable(tbl->item(0, 1)->text()),
                    qPrintable(tbl->item(tbl->rowCount() - 1, 1)->text()));
    }
    api.close_connections();
    return 0;
}
