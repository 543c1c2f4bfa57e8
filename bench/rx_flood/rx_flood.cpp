// A device that floods the program: quorl-sim's device on a pty sends frames
// packed with empty TLVs of a type the program does not know, as fast as the
// pty takes them, while the real window (offscreen) is connected to it.
//
//   rx_flood [--tlvs N]
//
// Prints how long the flood took to deliver, the most events and value bytes
// that waited between the reader and the window, the growth of the resident
// size over the flood (sampled every 10 ms, and the peak), and how late a 10 ms
// timer on the GUI thread fired (median, 99th percentile, worst).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "link/api_monitor.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "support/scripted_prompts.h"

namespace {
constexpr int FLOOD_TYPE = 9; // a type the program has no use for

// One frame of n empty TLVs (n <= 16383, so the payload fits the length field).
QByteArray flood_frame(int n)
{
    QByteArray f("AL22b");
    const int payload = 2 * n;
    f.append(char(0x80 | (payload >> 8))).append(char(payload & 0xFF));
    for (int i = 0; i < n; ++i)
        f.append(char(FLOOD_TYPE)).append(char(0));
    return f;
}
} // namespace

using bench::peak_rss_mib;
using bench::rss_kib;
using bench::percentile;
using bench::wait_until;

int main(int argc, char **argv)
{
    qint64 tlvs = 4'000'000;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--tlvs" && i + 1 < argc) {
            tlvs = QByteArray(argv[++i]).toLongLong();
        } else {
            std::fprintf(stderr, "usage: rx_flood [--tlvs N]\n");
            return 2;
        }
    }
    if (tlvs <= 0) {
        std::fprintf(stderr, "rx_flood: the count must be positive\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SimPty pty;
    pty.start();
    const PortRecord port = sim_port_record(pty.slave_path());
    QTemporaryDir resources;
    ScriptedPrompts prompts;
    VarnoltApp v(app, VarnoltApp::Options{Resources(true, resources.path()), &prompts, Timings{},
                                          [port] { return QList<PortRecord>{port}; }});
    v.start();
    if (!wait_until([&] { return v.ui().cmb_port->findText(PortUpdater::port_text(port)) >= 0; }, 20000)) {
        std::fprintf(stderr, "rx_flood: the simulated port was not listed\n");
        return 1;
    }
    v.ui().cmb_port->setCurrentText(PortUpdater::port_text(port));
    v.ui().btn_connect->click();
    if (!wait_until([&] { return v.ui().btn_read->isEnabled(); }, 30000)) {
        std::fprintf(stderr, "rx_flood: could not connect: %s\n", qPrintable(v.ui().lbl_firmware_version->text()));
        return 1;
    }
    wait_until([] { return false; }, 1000); // the configuration read settles

    qint64 delivered = 0;
    QObject::connect(&v.link(), &APIMonitor::rx, &v.link(), [&](int type, const QByteArray &, quint64) {
        delivered += type == FLOOD_TYPE;
    });

    std::vector<double> late_ms;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    const long rss_before = rss_kib();
    long rss_max = rss_before;
    qsizetype queue_events = 0, queue_bytes = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        late_ms.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - 10));
        since_tick.restart();
        rss_max = std::max(rss_max, rss_kib());
        queue_events = std::max(queue_events, v.link().rx_queue().size());
        queue_bytes = std::max(queue_bytes, v.link().rx_queue().bytes());
    });

    // No request goes out during the flood, so nothing of the device's own
    // replies can fall between these frames.
    std::atomic<bool> sent_all{false};
    std::thread device([&] {
        const QByteArray full = flood_frame(16383);
        qint64 left = tlvs;
        while (left > 0) {
            const int n = int(std::min<qint64>(left, 16383));
            pty.send(n == 16383 ? full : flood_frame(n));
            left -= n;
        }
        sent_all = true;
    });

    QElapsedTimer wall;
    wall.start();
    since_tick.start();
    tick.start();
    const bool all = wait_until([&] { return delivered >= tlvs; }, 600000);
    const double secs = wall.nsecsElapsed() / 1e9;
    tick.stop();
    device.join();

    std::printf("flood: %lld of %lld TLVs delivered in %.2f s (%.2f million per second)%s\n",
                static_cast<long long>(delivered), static_cast<long long>(tlvs), secs, delivered / secs / 1e6,
                all ? "" : " (not all)");
    std::printf("waiting between reader and window: at most %lld events, %lld value bytes (limits %lld, %lld)\n",
                static_cast<long long>(queue_events), static_cast<long long>(queue_bytes),
                static_cast<long long>(v.link().rx_queue().limits().max_events),
                static_cast<long long>(v.link().rx_queue().limits().max_bytes));
    std::printf("resident size: %.1f MiB before, at most %.1f MiB during the flood (+%.1f MiB); peak %ld MiB\n",
                rss_before / 1024.0, rss_max / 1024.0, (rss_max - rss_before) / 1024.0, peak_rss_mib());
    std::printf("10 ms timer lateness: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms (%zu ticks)\n",
                percentile(late_ms, 0.5), percentile(late_ms, 0.99), percentile(late_ms, 1.0), late_ms.size());
    v.ui().btn_connect->click();
    return all ? 0 : 1;
}
