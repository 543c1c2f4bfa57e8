// Load and sort benchmark of the received-message list.
//
//   monitor_load [--count N] [--file PATH [--reuse]] [--view]
//
// Writes a log of N data envelopes (default 1000000) to PATH (default a
// temporary file; with --reuse an existing PATH is loaded as it is), loads it through the log reader into the message stores
// and the list model, then sorts the list by each column both ways. With
// --view the model is shown in a table view (offscreen platform) while it
// loads and sorts. Prints wall times and the peak resident size.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

#include "link/tlv.h"
#include "monitor/message_monitor.h"
#include "monitor/alert2_mant_decoder.h"

namespace {

long peak_rss_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void put_tlv(QByteArray &out, int type, QByteArrayView value)
{
    append_ext(out, type);
    append_ext(out, static_cast<int>(value.size()));
    out.append(value);
}

void put_uint(QByteArray &out, int type, quint64 v, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = static_cast<char>(v & 0xFF);
    put_tlv(out, type, b);
}

// One envelope as a station network delivers it: receive time, clock,
// agency, IND, AirLink values (every 50th with an error) and one GSR PDU.
QByteArray envelope(quint64 i)
{
    QByteArray v;
    put_uint(v, API2_IND_TIME_EXT, 1700000000000ULL + i * 137, 6);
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
    const int src = static_cast<int>((i * 7919) % 65000);
    const int n = 14 + static_cast<int>(i % 7);
    QByteArray pdu = QByteArray::fromHex("400000000000");
    pdu[3] = static_cast<char>(n);
    pdu[4] = static_cast<char>(src >> 8);
    pdu[5] = static_cast<char>(src & 0xFF);
    QByteArray m;
    put_tlv(m, API2_MANT_HEADER, pdu);
    put_tlv(m, API2_MANT_PAYLOAD, QByteArray(n, '\x11'));
    put_uint(m, API2_MANT_AUTHENTIC, 1, 1);
    put_tlv(v, API2_MANT_ENV, m);
    return v;
}

bool write_log(const QString &path, quint64 count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray buf;
    for (quint64 i = 0; i < count; ++i) {
        const QByteArray v = envelope(i);
        QByteArray rec;
        append_ext(rec, API2_ALERT2_DATA_ENV);
        append_ext(rec, static_cast<int>(v.size()));
        rec += v;
        buf += "AL22b";
        append_ext(buf, static_cast<int>(rec.size()));
        buf += rec;
        if (buf.size() > (1 << 22)) {
            if (f.write(buf) != buf.size())
                return false;
            buf.clear();
        }
    }
    return f.write(buf) == buf.size();
}

} // namespace

int main(int argc, char **argv)
{
    bool view_on = false, reuse = false;
    quint64 count = 1000000;
    QString path;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--view")
            view_on = true;
        else if (a == "--reuse")
            reuse = true;
        else if (a == "--count" && i + 1 < argc)
            count = QByteArray(argv[++i]).toULongLong();
        else if (a == "--file" && i + 1 < argc)
            path = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: monitor_load [--count N] [--file PATH [--reuse]] [--view]\n");
            return 2;
        }
    }
    if (view_on)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (view_on)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    QTemporaryDir tmp;
    if (path.isEmpty())
        path = tmp.filePath("bench.a2b");
    QElapsedTimer t;
    t.start();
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
    monitor.set_diag_sink([&](const QString &) { ++failures; });
    std::unique_ptr<QTableView> view;
    if (view_on) {
        view = std::make_unique<QTableView>();
        view->setModel(monitor.model());
        view->setSortingEnabled(true);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->resize(800, 600);
        view->show();
        QCoreApplication::processEvents();
    }
    std::printf("peak memory before load: %ld MiB\n", peak_rss_mib());

    QString err;
    auto file = open_message_log(path, &err);
    if (!file) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    int steps = 0;
    t.restart();
    const LogReadResult r = monitor.load_log(*file, [&](qint64, qint64) {
        ++steps;
        QCoreApplication::processEvents();
        return true;
    });
    if (view)
        view->selectRow(0);
    QCoreApplication::processEvents();
    const double load_s = t.nsecsElapsed() / 1e9;
    std::printf("load: %.2f s, %lld envelopes, %d rows, %lld failed, %d progress steps, %ld diagnostics\n", load_s,
                static_cast<long long>(r.envelopes), monitor.model()->rowCount(), static_cast<long long>(r.failed),
                steps, failures);
    std::printf("peak memory after load: %ld MiB\n", peak_rss_mib());

    double worst_sort = 0;
    for (int col = 0; col < 5; ++col) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            t.restart();
            if (view)
                view->sortByColumn(col, order);
            else
                monitor.model()->sort(col, order);
            QCoreApplication::processEvents();
            const double s = t.nsecsElapsed() / 1e9;
            worst_sort = qMax(worst_sort, s);
            std::printf("sort %-6s %-4s: %.3f s\n", qPrintable(MsgTableModel::headers[col]),
                        order == Qt::AscendingOrder ? "asc" : "desc", s);
        }
    }

    t.restart();
    const auto saved = monitor.save_log(tmp.filePath("saved.a2b"));
    std::printf("save: %.2f s%s\n", t.nsecsElapsed() / 1e9, saved ? qPrintable(" failed: " + *saved) : "");
    std::printf("peak memory at end: %ld MiB\n", peak_rss_mib());
    std::printf("targets: load <= 3 s: %s; peak <= 1024 MiB: %s; every sort <= 1 s: %s\n", load_s <= 3 ? "met" : "MISSED",
                peak_rss_mib() <= 1024 ? "met" : "MISSED", worst_sort <= 1 ? "met" : "MISSED");
    return 0;
}
