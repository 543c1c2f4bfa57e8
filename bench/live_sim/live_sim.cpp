// Live intake through the whole program: quorl-sim's device on a pty streams
// station reports at a rate while the real window (offscreen) is connected to
// it, optionally with a message log loaded first.
//
//   live_sim [--rate R] [--seconds S] [--preload N] [--screenshot FILE]
//
// Prints the GUI thread's share of one core while the stream runs, how late a
// 10 ms timer on the GUI thread fired (the window's responsiveness: the median,
// 99th percentile and worst delay), how long the list took to show the last
// envelope after the stream ended, and the peak resident size. --screenshot
// saves a picture of the window afterwards, with the sixth row selected.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "support/scripted_prompts.h"
#include "monitor/message_monitor.h"
#include "sim_messages.h"
#include "sim_port.h"
#include "sim_pty.h"

namespace {

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A message log of n envelopes from the simulator's station network.
bool write_log(const QString &path, quint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const simmsg::Network net(1690000000000LL);
    QByteArray buf;
    for (quint64 i = 0; i < n; ++i) {
        buf += SimDevice::data_env_frame(net.envelope_at(i, 0));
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
using bench::percentile;
using bench::wait_until;

int main(int argc, char **argv)
{
    double rate = 1000, seconds = 10;
    quint64 preload = 0;
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--rate" && i + 1 < argc)
            rate = QByteArray(argv[++i]).toDouble();
        else if (a == "--seconds" && i + 1 < argc)
            seconds = QByteArray(argv[++i]).toDouble();
        else if (a == "--preload" && i + 1 < argc)
            preload = QByteArray(argv[++i]).toULongLong();
        else if (a == "--screenshot" && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: live_sim [--rate R] [--seconds S] [--preload N] [--screenshot FILE]\n");
            return 2;
        }
    }
    if (rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "live_sim: rate and seconds must be positive\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SimPty pty;
    pty.start();
    const PortRecord port = sim_port_record(pty.slave_path());
    QTemporaryDir resources, tmp;
    ScriptedPrompts prompts;
    VarnoltApp v(app, VarnoltApp::Options{Resources(true, resources.path()), &prompts, Timings{},
                                          [port] { return QList<PortRecord>{port}; }});
    v.start();
    v.ui().window->resize(1200, 800);
    v.ui().actionMessages->trigger();
    QAbstractItemModel *list = v.ui().tbl_msgs->model();

    if (preload > 0) {
        const QString path = tmp.filePath(QStringLiteral("preload.a2b"));
        if (!write_log(path, preload)) {
            std::fprintf(stderr, "live_sim: cannot write %s\n", qPrintable(path));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        prompts.file_names << path;
        v.ui().action_load_message_log->trigger();
        std::printf("preloaded %llu envelopes (%d rows) in %.2f s\n", static_cast<unsigned long long>(preload),
                    list->rowCount(), t.nsecsElapsed() / 1e9);
    }

    if (!wait_until([&] { return v.ui().cmb_port->findText(PortUpdater::port_text(port)) >= 0; }, 20000)) {
        std::fprintf(stderr, "live_sim: the simulated port was not listed\n");
        return 1;
    }
    v.ui().cmb_port->setCurrentText(PortUpdater::port_text(port));
    v.ui().btn_connect->click();
    if (!wait_until([&] { return v.ui().btn_read->isEnabled(); }, 30000)) {
        std::fprintf(stderr, "live_sim: could not connect: %s\n", qPrintable(v.ui().lbl_firmware_version->text()));
        return 1;
    }
    wait_until([] { return false; }, 1000); // the configuration read settles

    const quint64 count = static_cast<quint64>(rate * seconds);
    const int rows_before = list->rowCount();
    const int rows_expected = rows_before + static_cast<int>(count + count / 50);
    simmsg::Stream stream([&pty](const QByteArray &value) { return pty.push_envelope(value); }, rate, count,
                          [&pty] { return pty.device().clock_ms(); });

    // A 10 ms timer on the GUI thread; how late each tick comes.
    std::vector<double> late_ms;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        late_ms.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - 10));
        since_tick.restart();
    });

    const double cpu0 = thread_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    since_tick.start();
    tick.start();
    stream.start();
    wait_until([&] { return stream.finished(); }, static_cast<int>(seconds * 1000 * 3 + 10000));
    const double stream_s = wall.nsecsElapsed() / 1e9;
    const double cpu = thread_cpu_seconds() - cpu0;
    QElapsedTimer lag;
    lag.start();
    const bool all = wait_until([&] { return list->rowCount() >= rows_expected; }, 30000);
    const double lag_ms = lag.nsecsElapsed() / 1e6;
    tick.stop();

    std::printf("stream: %llu envelopes at %.0f/s in %.2f s; rows %d of %d%s\n",
                static_cast<unsigned long long>(stream.sent()), rate, stream_s, list->rowCount() - rows_before,
                rows_expected - rows_before, all ? "" : " (not all listed)");
    std::printf("GUI thread CPU while streaming: %.2f s of %.2f s (%.1f %% of one core)\n", cpu, stream_s,
                100 * cpu / stream_s);
    std::printf("10 ms timer lateness: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms (%zu ticks)\n",
                percentile(late_ms, 0.5), percentile(late_ms, 0.99), percentile(late_ms, 1.0), late_ms.size());
    std::printf("last envelope listed %.0f ms after the stream ended\n", lag_ms);
    std::printf("peak memory: %ld MiB\n", peak_rss_mib());
    if (!screenshot.isEmpty()) {
        v.ui().cb_show_latest->setChecked(false);
        v.ui().tbl_msgs->selectRow(5);
        QCoreApplication::processEvents();
        if (!v.ui().window->grab().save(screenshot))
            std::fprintf(stderr, "live_sim: cannot write %s\n", qPrintable(screenshot));
    }
    v.ui().btn_connect->click();
    return all ? 0 : 1;
}
