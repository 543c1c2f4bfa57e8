// Small helpers the benchmarks share: waiting on the event loop, percentiles and
// the process's peak resident size.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace bench {

// Runs the event loop (sleeping while there is nothing to do) until pred holds
// or timeout_ms has passed; returns pred's last value.
inline bool wait_until(const std::function<bool()> &pred, int timeout_ms)
{
    if (pred())
        return true;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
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

inline long peak_rss_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

} // namespace bench
