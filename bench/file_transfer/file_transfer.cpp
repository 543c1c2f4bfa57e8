// Downloads a large file from quorl-sim through the whole program (offscreen
// window, link object, file browser scheduler), as a user does from the File
// browser page, and reads the same number of bytes through the same transport
// (the serial port on a pty, the libssh channel) without the file protocol.
//
//   file_transfer                      every scenario below, each in a process of its own
//   file_transfer --scenario NAME      one of: pty, ssh (streaming device, large blocks,
//                                      with the raw figure), pty-saw, ssh-saw (stop-and-wait
//                                      device, 4 KiB blocks), memory (256 MiB download)
//   [--mib N]                          file size (default 64; 4 for ssh-saw, 256 for memory)
//   [--window N]                       blocks the streaming device sends ahead (default 16)
//   [--io-slice MS]                    the SSH transport's read slice (the program's default)
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "bench_support.h"
#include "files/lazy_directory_model.h"
#include "link/api_monitor.h"
#include "link/serial_transport.h"
#include "link/ssh_questions.h"
#include "link/ssh_transport.h"
#include "link/tlv.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "sim_ssh.h"
#include "support/scripted_prompts.h"

namespace {

using bench::peak_rss_kib;
using bench::rss_kib;
using bench::wait_until;

constexpr int BIG_BLOCK = SimFiles::MAX_BLOCK; // largest block a frame carries (32756 bytes)
// Used by the streaming scenarios only; the stop-and-wait ones pass a window of 1 instead.
int stream_window = 16;
// Applied both to the program's own SSH link and to the transport that raw() opens, so the two
// rates are measured with the same slice.
int ssh_io_slice_ms = SshTimings{}.io_slice_ms;

// User plus system time of the whole process, all threads together, so a difference of two calls
// covers more than the thread that asks.
double cpu_secs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Accepts a host key not yet on record, so the connection that raw() opens needs nobody to answer.
class YesQuestions : public SshQuestions {
public:
    bool ask_unknown_host_key(const HostKeyInfo &, std::stop_token) override { return true; }
};

// Result of one transfer. The rss values are the resident size at a moment, with the maximum taken
// from samples. The peak values are the process's high-water mark, which never falls, so their
// difference can be 0 although the transfer did use memory.
struct Download {
    bool ok = false;
    double secs = 0;
    double cpu = 0;
    long rss_before_kib = 0, rss_max_kib = 0, peak_before_kib = 0, peak_after_kib = 0;
    QString failure;
};

// The whole program against one simulated device; the device is served by `pty`
// or by `ssh`.
struct Rig {
    // Sets up the file, block size and window first, then starts the device, and the program last,
    // so the program never meets a half-configured device.
    Rig(bool over_ssh, qint64 size, int block, int window)
    {
        SimDevice *d;
        if (over_ssh) {
            // Port 0 lets the system choose a free one; connect() and raw() read the result from
            // address().
            ssh = std::make_unique<SimSsh>(SshServerOptions{QStringLiteral("127.0.0.1"), 0, QByteArray("sim-pw"), QString()});
            d = &ssh->device();
        } else {
            pty = std::make_unique<SimPty>();
            d = &pty->device();
        }
        d->files().add_virtual_file("/big.bin", size);
        d->files().set_block_size(block);
        d->files().set_window(window);
        // Stays empty over SSH, where connect() picks the network entry instead of a serial port.
        QList<PortRecord> ports;
        if (pty) {
            pty->start();
            ports.append(sim_port_record(pty->slave_path()));
        } else {
            QString err;
            if (!ssh->start(&err))
                qFatal("SSH server: %s", qPrintable(err));
        }
        Timings timings;
        timings.ssh.io_slice_ms = ssh_io_slice_ms;
        VarnoltApp::Options o{Resources(true, resources.path()), &prompts, timings, [ports] { return ports; }};
        o.documents = docs.path();
        v = std::make_unique<VarnoltApp>(*qApp, std::move(o));
        v->start();
        if (ssh)
            v->link().set_ssh_config(SshConfig{home.filePath(QStringLiteral("known_hosts")), timings.ssh});
    }

    // Works the window's widgets as a user would, up to the point where the file is selected for
    // download(). Returns an empty string on success, otherwise the step that failed. Each wait
    // runs the event loop, without which the program in this same thread could not get on.
    QString connect()
    {
        const MainWindowUi &u = v->ui();
        const QString entry =
            pty ? PortUpdater::port_text(sim_port_record(pty->slave_path())) : QStringLiteral("Network Connection");
        if (!wait_until([&] { return u.cmb_port->findText(entry) >= 0; }, 20000))
            return QStringLiteral("port not listed");
        u.cmb_port->setCurrentText(entry);
        // The password and the yes are laid out before the click, because the connection may ask
        // for them as soon as the event loop runs.
        if (ssh) {
            u.le_ip_addr->setText(ssh->address());
            prompts.texts = {QStringLiteral("sim-pw")};
            prompts.answers = {true};
        }
        u.btn_connect->click();
        // The File Browser action becoming enabled counts as connected; on a timeout the firmware
        // label's text tells what the window showed.
        if (!wait_until([&] { return u.actionFileBrowser->isEnabled(); }, 30000))
            return QStringLiteral("not connected: ") + u.lbl_firmware_version->text();
        // A condition that never holds turns this into a fixed pause during which the event loop
        // keeps running, as a plain sleep would not allow.
        wait_until([] { return false; }, 1500); // the configuration read settles
        u.actionFileBrowser->trigger();
        // On the pty the device's side of the line has to reach the higher rate before the listing
        // is requested; SSH has no line rate to wait for.
        if (pty && !wait_until([&] { return pty->line_baud() == 1500000; }, 10000))
            return QStringLiteral("no rate switch");
        auto *m = qobject_cast<LazyDirectoryItemModel *>(u.tree_directory_browse->model());
        // The listing arrives some time after the expand. One row is expected because big.bin is
        // the only file the rig added.
        u.tree_directory_browse->expand(m->root_index());
        if (!wait_until([&] { return m->rowCount(m->root_index()) == 1; }, 10000))
            return QStringLiteral("no listing");
        u.tree_directory_browse->selectionModel()->setCurrentIndex(m->index(0, 0, m->root_index()),
                                                                   QItemSelectionModel::ClearAndSelect |
                                                                       QItemSelectionModel::Rows);
        return {};
    }

    // Needs a successful connect(), since the click acts on the row selected there. Times the
    // transfer, then compares the local copy with the bytes the device generates and deletes it.
    Download download(qint64 size)
    {
        Download r;
        const MainWindowUi &u = v->ui();
        const QString local = QDir(u.lbl_local_path->text()).filePath(QStringLiteral("big.bin"));
        r.rss_before_kib = r.rss_max_kib = rss_kib();
        r.peak_before_kib = peak_rss_kib();
        const double cpu0 = cpu_secs();
        QElapsedTimer t;
        t.start();
        u.btn_file_download->click();
        // A disabled Cancel button marks the end of the transfer, whether it succeeded or not.
        // wait_until looks once before running the loop, so the click has to enable the button
        // before it returns. Later looks come about every 5 ms, which limits both the time's
        // resolution and the memory samples; a shorter spike shows only in the process peak.
        const bool done = wait_until([&] { return !u.btn_file_cancel->isEnabled(); }, 1800000,
                                     [&] { r.rss_max_kib = std::max(r.rss_max_kib, rss_kib()); });
        // Time, CPU and peak are taken before the check below, so that reading the file back does
        // not count towards them.
        r.secs = t.nsecsElapsed() / 1e9;
        r.cpu = cpu_secs() - cpu0;
        r.peak_after_kib = peak_rss_kib();
        if (!done) {
            r.failure = QStringLiteral("did not finish");
        } else if (!prompts.shown.isEmpty() && prompts.shown.last().kind == QLatin1String("warning")) {
            r.failure = prompts.shown.last().text;
        } else {
            QFile f(local);
            if (!f.open(QIODevice::ReadOnly) || f.size() != size) {
                // A file that was never created is reported here too, as size 0.
                r.failure = QStringLiteral("wrong size %1").arg(f.size());
            } else {
                // Compares 1 MiB at a time, so the whole file is never held in memory, and stops
                // at the first difference. The min shortens the last piece when the size is no
                // multiple of 1 MiB.
                for (qint64 off = 0; off < size && r.failure.isEmpty(); off += 1 << 20)
                    if (f.read(1 << 20) != SimFiles::virtual_bytes(off, std::min<qint64>(1 << 20, size - off)))
                        r.failure = QStringLiteral("bytes differ near offset %1").arg(off);
            }
        }
        r.ok = r.failure.isEmpty();
        QFile::remove(local);
        return r;
    }

    // The same number of bytes pushed by the device and read through a transport
    // of its own on the same endpoint, with no frame decoding; seconds.
    double raw(qint64 size)
    {
        // The button that connected now disconnects, so raw() has to come after download().
        v->ui().btn_connect->click(); // the program lets go of the endpoint
        wait_until([] { return false; }, 500);
        std::unique_ptr<Transport> t;
        if (pty) {
            // Opens the line at the rate the device has now, or at 115200 when it reports 0.
            const int baud = pty->device().baud() ? pty->device().baud() : 115200;
            t = std::make_unique<SerialTransport>(pty->slave_path(), baud, 500);
        } else {
            YesQuestions yes;
            const QString a = ssh->address();
            SshConfig cfg{home.filePath(QStringLiteral("known_hosts")), {}};
            cfg.timings.io_slice_ms = ssh_io_slice_ms;
            t = SshTransport::open(SshAddress{a.section(u':', 0, 0), a.section(u':', 1).toInt()},
                                   QStringLiteral("sim-pw"), yes, cfg);
        }
        // A version request attaches the device; its reply is read and dropped.
        t->write(make_get_frame({API2_VERSION}));
        // Reads for at least 300 ms and drops what comes, so the version reply does not count as
        // payload.
        QElapsedTimer w;
        w.start();
        while (w.elapsed() < 300)
            t->read(1 << 16);
        // Sends one envelope from whichever device this rig has. The empty one below tests that a
        // push gets through before the clock starts, and its bytes are read away.
        const auto push = [&](const QByteArray &value) { return pty ? pty->push_envelope(value) : ssh->push_envelope(value); };
        if (!push(QByteArray()))
            return -1;
        t->read(1 << 16);
        std::atomic<bool> pushed_all{false};
        qint64 got = 0;
        QElapsedTimer timer;
        timer.start();
        // Pushing needs a thread of its own: the device waits until its bytes are taken, so one
        // thread doing both would block itself once the buffers fill. 64 MiB makes 2049 pushes,
        // the last of 24576 bytes.
        std::thread device([&] {
            for (qint64 off = 0; off < size; off += BIG_BLOCK)
                push(SimFiles::virtual_bytes(off, std::min<qint64>(BIG_BLOCK, size - off)));
            pushed_all = true;
        });
        // A timeout only means nothing came yet, so reading goes on; any other status ends the
        // loop short of size and the result is -1.
        while (got < size) {
            const Transport::ReadResult r = t->read(1 << 16);
            if (r.status == Transport::ReadResult::Status::Data)
                got += r.data.size();
            else if (r.status != Transport::ReadResult::Status::Timeout)
                break;
        }
        const double secs = timer.nsecsElapsed() / 1e9;
        // The frames' own bytes come on top of the file's: the last ones are still
        // on their way, and the device waits until they are taken.
        while (!pushed_all) {
            const Transport::ReadResult r = t->read(1 << 16);
            if (r.status != Transport::ReadResult::Status::Data && r.status != Transport::ReadResult::Status::Timeout)
                break;
        }
        // The thread uses this function's locals and the device, so it must end before they go.
        device.join();
        t->close();
        return got >= size ? secs : -1;
    }

    // Members are destroyed in reverse order: the program goes first, while the prompts it points
    // to, the devices and the directories still exist.
    QTemporaryDir resources, docs, home;
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<SimSsh> ssh;
    ScriptedPrompts prompts;
    std::unique_ptr<VarnoltApp> v;
};

double mib(qint64 bytes)
{
    return bytes / 1048576.0;
}

// The name's start picks the link and its end the protocol, so "ssh-saw" is both; "memory" matches
// neither and streams large blocks over the pty. Returns 0, or 1 when connecting or downloading
// failed.
int scenario(const QString &name, qint64 size_mib)
{
    const bool over_ssh = name.startsWith(QLatin1String("ssh"));
    const bool saw = name.endsWith(QLatin1String("saw"));
    const bool memory = name == QLatin1String("memory");
    if (size_mib <= 0)
        size_mib = memory ? 256 : (over_ssh && saw) ? 4 : 64; // blocks per second need no large file
    const qint64 size = size_mib << 20;
    const int block = saw ? 4096 : BIG_BLOCK;
    Rig rig(over_ssh, size, block, saw ? 1 : stream_window);
    const QString err = rig.connect();
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(err));
        return 1;
    }
    const Download d = rig.download(size);
    const char *link = over_ssh ? "SSH" : "pty";
    if (!d.ok) {
        std::printf("%s: download of %.0f MiB failed: %s\n", qPrintable(name), mib(size), qPrintable(d.failure));
        return 1;
    }
    const double rate = mib(size) / d.secs;
    // Rounded up, so a partial last block counts: 4 MiB in 4096-byte blocks is 1024, 64 MiB in
    // 32756-byte blocks is 2049.
    const qint64 blocks = (size + block - 1) / block;
    if (memory) {
        std::printf("memory (%s, %.0f MiB in %d-byte blocks, streaming): resident %.1f MiB before, at most %.1f MiB "
                    "during (+%.1f MiB); process peak %.1f -> %.1f MiB (+%.1f MiB); %.1f s\n",
                    link, mib(size), block, d.rss_before_kib / 1024.0, d.rss_max_kib / 1024.0,
                    (d.rss_max_kib - d.rss_before_kib) / 1024.0, d.peak_before_kib / 1024.0,
                    d.peak_after_kib / 1024.0, (d.peak_after_kib - d.peak_before_kib) / 1024.0, d.secs);
        return 0;
    }
    if (saw) {
        std::printf("%s, stop-and-wait, %d-byte blocks: %.0f MiB in %.2f s, %.0f blocks/s (%.0f us per block), "
                    "%.1f MiB/s, CPU %.2f s\n",
                    link, block, mib(size), d.secs, blocks / d.secs, d.secs / blocks * 1e6, rate, d.cpu);
        return 0;
    }
    // A failed raw run gives -1, which is printed as a rate of 0 and 0% and does not change the
    // exit status.
    const double raw_secs = rig.raw(size);
    const double raw_rate = raw_secs > 0 ? mib(size) / raw_secs : 0;
    std::printf("%s, streaming (window %d), %d-byte blocks: %.0f MiB in %.2f s = %.1f MiB/s (CPU %.2f s); raw "
                "transport %.1f MiB/s; download at %.0f%% of raw\n",
                link, stream_window, block, mib(size), d.secs, rate, d.cpu, raw_rate,
                raw_rate > 0 ? 100 * rate / raw_rate : 0.0);
    return 0;
}

} // namespace

// Without a scenario name it acts as a parent that starts itself once per scenario; with one it
// runs that scenario. An option missing its value falls through to the usage text and status 2.
int main(int argc, char **argv)
{
    QString name;
    qint64 size_mib = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--scenario" && i + 1 < argc) {
            name = QString::fromLatin1(argv[++i]);
        } else if (a == "--mib" && i + 1 < argc) {
            size_mib = QByteArray(argv[++i]).toLongLong();
        } else if (a == "--window" && i + 1 < argc) {
            // Text that is no number converts to 0 and so becomes 1.
            stream_window = std::max(1, QByteArray(argv[++i]).toInt());
        } else if (a == "--io-slice" && i + 1 < argc) {
            ssh_io_slice_ms = std::max(1, QByteArray(argv[++i]).toInt());
        } else {
            std::fprintf(stderr, "usage: file_transfer [--scenario pty|ssh|pty-saw|ssh-saw|memory] [--mib N] [--window N] "
                                 "[--io-slice MS]\n");
            return 2;
        }
    }
    if (name.isEmpty()) {
        // Each scenario in a process of its own, so that one's peak does not hide another's.
        int status = 0;
        for (const char *s : {"pty", "ssh", "pty-saw", "ssh-saw", "memory"}) {
            // The size is passed on only when given, so that each scenario otherwise keeps its own
            // default.
            QStringList args{QStringLiteral("--scenario"), QString::fromLatin1(s)};
            if (size_mib > 0)
                args << QStringLiteral("--mib") << QString::number(size_mib);
            args << QStringLiteral("--window") << QString::number(stream_window) << QStringLiteral("--io-slice")
                 << QString::number(ssh_io_slice_ms);
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QString::fromLocal8Bit(argv[0]), args);
            p.waitForFinished(-1);
            // One failure makes the total nonzero, yet the remaining scenarios still run.
            status |= p.exitCode();
        }
        return status;
    }
    // Has to be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = scenario(name, size_mib);
    // _Exit skips static destructors and exit handlers and does not flush stdio, so the result
    // line must be flushed first. The rig is already gone, destroyed when scenario() returned.
    std::fflush(stdout);
    std::_Exit(status);
}
