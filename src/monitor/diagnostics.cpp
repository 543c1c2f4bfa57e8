/*
 * Writes each diagnostic line as UTF-8 to standard output, flushed at once.
 */
#include "monitor/diagnostics.h"

#include <cstdio>

void print_to_stdout(const QString &line)
{
    const QByteArray b = line.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    std::fflush(stdout);
}
