// Small helpers the benchmarks share: waiting on the event loop, percentiles and
// the process's peak resident size.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Runs the event loop (sleeping while there is nothing to do) until pred holds
// or timeout_ms has passed; returns pred's last value. sample, when given, runs
// at every look at pred.
inline bool wait_until(const std::function<bool()> &pred, int timeout_ms, const std::function<void()> &sample = {})
{
    if (pred())
        return true;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (sample)
            sample();
        if (pred() || t.elapsed() > timeout_ms)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return pred();
}

// The p-th fraction (0 to 1) of v; 0 for none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

inline long peak_rss_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

inline long peak_rss_mib()
{
    return peak_rss_kib() / 1024;
}

// The resident size now.
inline long rss_kib()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace bench
