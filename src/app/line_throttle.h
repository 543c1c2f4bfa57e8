// Keeps a flood of one kind of diagnostic line off the terminal: at most `burst`
// lines in each window of `window_ms`; the lines held back are counted and
// reported in one line with the next line let through.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

class LineThrottle {
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    LineThrottle(int burst, qint64 window_ms, Clock now_ms = {})
        : burst_(burst), window_ms_(window_ms), now_ms_(std::move(now_ms))
    {
        if (!now_ms_) {
            monotonic_.start();
            now_ms_ = [this] { return monotonic_.elapsed(); };
        }
    }

    // The lines to print for one more line: none while the window's burst is
    // spent, else the line, after a count of the lines held back before it.
    QStringList take(const QString &line)
    {
        const qint64 now = now_ms_();
        if (count_ == 0 || now - window_start_ >= window_ms_) {
            window_start_ = now;
            count_ = 0;
        }
        if (count_ >= burst_) {
            ++held_;
            return {};
        }
        ++count_;
        QStringList out;
        if (held_ > 0)
            out << QStringLiteral("(%1 similar lines not shown)").arg(held_);
        held_ = 0;
        out << line;
        return out;
    }

private:
    const int burst_;
    const qint64 window_ms_;
    Clock now_ms_;
    QElapsedTimer monotonic_;
    qint64 window_start_ = 0;
    int count_ = 0;
    qint64 held_ = 0;
};
