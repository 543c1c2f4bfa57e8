// Listing benchmark of the file browser's tree.
//
//   file_tree [--count N]
//
// Hands N listing entries (default 20000; one in ten a directory) of one
// directory to the reply handler, as the device's replies would arrive, and
// measures the program (CPU) time until the listing's end has been handled.
// Runs the entries shuffled, in ascending and in descending order (each new row
// then goes first). Checks the resulting order and prints the times.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

#include "files/remote_filesystem.h"
#include "link/tlv.h"

namespace {

// Counts user and system time of the whole process, all threads included, so time spent waiting or
// given to other programs does not enter the result. The microsecond parts may add up to more than
// a second, which the conversion to double absorbs.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Answers the manager's questions with fixed values and drops its display updates, so the timing
// holds no widget work. Warnings are still printed, so a failed listing shows.
class QuietView : public FileBrowserView {
public:
    bool link_up() const override { return true; }
    void warning(const QString &, const QString &text) override { std::printf("warning: %s\n", qPrintable(text)); }
    void information(const QString &, const QString &) override {}
    void set_enabled(FileButton, bool) override {}
    void set_pane_text(const QString &) override {}
    void append_pane_line(const QString &) override {}
    void show_batch_progress(const QString &, qint64, qint64) override {}
    void show_file_progress(const QString &, qint64, qint64) override {}
    void show_local_folder(const QString &) override {}
    bool append_site_id() const override { return false; }
    bool is_expanded(const QModelIndex &) const override { return false; }
};

// Builds one listing reply: a 19-byte header (1 kind byte, 4 of size, 2 of attributes, 12 of date
// and time, all big-endian) followed by the name without a terminator.
QByteArray entry(const QByteArray &name, bool dir, quint32 size)
{
    QByteArray v(19, '\0');
    v[0] = 1;
    qToBigEndian(size, v.data() + 1);
    // The explicit quint16 matters: the conditional yields an int, which would write four bytes
    // and run into the date fields at offset 7.
    qToBigEndian<quint16>(dir ? 0x10 : 0x20, v.data() + 5);
    const quint16 when[] = {2024, 5, 17, 13, 47, 58};
    for (int i = 0; i < 6; ++i)
        qToBigEndian(when[i], v.data() + 7 + 2 * i);
    return v.left(19) + name;
}

// Each call starts with a fresh manager and model, so no rows carry over between orders. The view
// is declared first because the manager refers to it and must be destroyed before it.
double run(const std::vector<QByteArray> &entries, const char *label)
{
    QuietView view;
    RemoteFileSystemManager::Env env;
    env.tx_one = [](int, const TlvValue &) {};
    env.diag = [](const QString &line) { std::printf("%s\n", qPrintable(line)); };
    RemoteFileSystemManager fs(view, std::move(env));
    fs.set_connected(true);
    // The request itself is dropped by tx_one; the loop below supplies the replies. This setup
    // stays outside the measured time.
    fs.ls(QStringLiteral("/"));

    const double t0 = cpu_seconds();
    for (const QByteArray &e : entries)
        fs.handle(API2_LS, e);
    fs.handle(API2_LS, QByteArray("\x02", 1));
    // Taken before the order check, whose model reads would otherwise count.
    const double t = cpu_seconds() - t0;

    // Directories first, then files, each ascending.
    const LazyDirectoryItemModel &m = *fs.model();
    const QModelIndex root = m.root_index();
    // A lost or doubled row already fails here. An empty listing passes without entering the loop.
    bool ordered = m.rowCount(root) == int(entries.size());
    for (int r = 1; ordered && r < m.rowCount(root); ++r) {
        const QModelIndex a = m.index(r - 1, 0, root), b = m.index(r, 0, root);
        const bool da = m.marked(a), db = m.marked(b);
        // The comparison is strict and textual: dir-100 belongs before dir-20, and two equal names
        // would fail.
        ordered = (da && !db) || (da == db && a.data().toString() < b.data().toString());
    }
    std::printf("%-12s %6zu entries: %.3f s program time%s\n", label, entries.size(), t, ordered ? "" : " (ORDER WRONG)");
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 20000;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf("--count"));
    if (at >= 0 && at + 1 < args.size())
        count = args[at + 1].toInt();

    std::vector<QByteArray> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const bool dir = i % 10 == 0;
        const QByteArray name = (dir ? "dir-" : "measurement-SITE-") + QByteArray::number(i) + (dir ? "" : ".csv");
        entries.push_back(entry(name, dir, quint32(i * 37)));
    }
    // Skips the header to compare names alone. As "dir-" sorts before "measurement-", the
    // ascending input already has the order the model should end in.
    auto by_name = [](const QByteArray &a, const QByteArray &b) { return a.mid(19) < b.mid(19); };
    std::vector<QByteArray> shuffled = entries;
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
    std::vector<QByteArray> ascending = entries;
    std::sort(ascending.begin(), ascending.end(), by_name);
    std::vector<QByteArray> descending(ascending.rbegin(), ascending.rend());

    double worst = 0;
    worst = std::max(worst, run(shuffled, "shuffled"));
    worst = std::max(worst, run(ascending, "ascending"));
    worst = std::max(worst, run(descending, "descending"));
    std::printf("worst: %.3f s (target at most 1 s)\n", worst);
    return worst <= 1.0 ? 0 : 1;
}
