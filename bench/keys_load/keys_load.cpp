// keys_load [--addresses N] [--runs R]
//
// The program's side of listing a device's keys: the real window (offscreen)
// receives an address list of N addresses and, for each address, the three
// per-address replies, as the link hands them to the dispatcher; the requests
// go out through the link to a stream that takes every byte at once. Prints,
// per run, the time of the list reply (rows built, 2N requests encoded and
// written), of the 3N replies, of the first paint of the table, and the GUI
// thread's CPU time for all of it.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "link/transport.h"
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
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int n = 16000, runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--addresses")
            n = args[i + 1].toInt();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }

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
