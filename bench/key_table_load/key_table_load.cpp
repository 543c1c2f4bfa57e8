// key_table_load [--kib N] [--runs R]
//
// Reads and loads key table texts of about N KiB (default 1024), as a
// configuration file hands them over, into an empty table. Three shapes:
//   written  - the program's own save string: entries with an active key, a
//              pending time and a pending key;
//   numbers  - the same entries, each also carrying a member of 100 numbers
//              (ignored by the load, but read);
//   array    - one array of numbers (read only; no key table).
// Prints, per shape, the size and the best and worst of R runs of the JSON read
// and of the whole load (read, check and fill).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "keys/key_table.h"
#include "keys/ordered_json.h"

namespace {
class NullLink : public KeyLink {
public:
    void tx_set(const std::vector<TypeValue> &) override {}
    void tx_get(const std::vector<int> &) override {}
};

QString key(int i)
{
    QStringList pairs;
    for (int k = 0; k < 16; ++k)
        pairs << QStringLiteral("%1").arg((i * 31 + k * 17) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(':'));
}

QString table_text(qsizetype target, bool with_numbers, int *entries)
{
    QString numbers;
    if (with_numbers) {
        numbers = QStringLiteral(", \"n\": [");
        for (int k = 0; k < 100; ++k)
            numbers += (k ? QStringLiteral(", ") : QString()) + QString::number(k * 1009 % 100000);
        numbers += QLatin1Char(']');
    }
    QString t = QStringLiteral("{");
    int n = 0;
    while (t.size() < target && n <= 0xFFFF) {
        if (n)
            t += QStringLiteral(", ");
        t += QStringLiteral("\"%1\": {\"active\": \"%2\", \"pending_ts\": \"2030-01-01 00:00:00\", \"pending\": \"%3\"%4}")
                 .arg(n)
                 .arg(key(n), key(n + 1), numbers);
        ++n;
    }
    *entries = n;
    return t + QLatin1Char('}');
}

QString array_text(qsizetype target, int *count)
{
    QString t = QStringLiteral("[");
    int n = 0;
    while (t.size() < target) {
        if (n)
            t += QStringLiteral(", ");
        t += QString::number(n * 7919 % 1000000);
        ++n;
    }
    *count = n;
    return t + QLatin1Char(']');
}

// Best and worst wall time in ms of runs calls of f.
std::pair<double, double> time_runs(int runs, const std::function<void()> &f)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return {*std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end())};
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qsizetype kib = 1024;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--kib")
            kib = args[i + 1].toLongLong();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }
    const qsizetype target = kib * 1024;

    for (const bool with_numbers : {false, true}) {
        int entries = 0;
        const QString text = table_text(target, with_numbers, &entries);
        const auto read = time_runs(runs, [&] { (void)read_json(text); });
        int rows = 0;
        QString error;
        const auto load = time_runs(runs, [&] {
            NullLink link;
            KeyTableModel model(link);
            error = model.load_save_string(text).error;
            rows = model.rowCount();
        });
        std::printf("%-8s %8lld bytes, %5d entries: read %8.1f .. %8.1f ms, load %8.1f .. %8.1f ms (%d rows%s%s)\n",
                    with_numbers ? "numbers" : "written", static_cast<long long>(text.size()), entries, read.first,
                    read.second, load.first, load.second, rows, error.isEmpty() ? "" : ", error: ",
                    qPrintable(error));
        std::fflush(stdout);
    }
    int count = 0;
    const QString text = array_text(target, &count);
    const auto read = time_runs(runs, [&] { (void)read_json(text); });
    std::printf("%-8s %8lld bytes, %6d numbers: read %8.1f .. %8.1f ms\n", "array", static_cast<long long>(text.size()),
                count, read.first, read.second);
    return 0;
}
