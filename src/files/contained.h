// The file browser's handlers (calls from the window, timers, replies): nothing
// thrown inside one leaves it; what failed becomes one diagnostic line.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace files {

template <class F>
void contained(const std::function<void(const QString &line)> &diag, const char *where, F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        diag(QStringLiteral("file browser: %1 failed: %2").arg(QLatin1String(where), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        diag(QStringLiteral("file browser: %1 failed").arg(QLatin1String(where)));
    }
}

} // namespace files
