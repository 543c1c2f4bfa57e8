// Developer diagnostics: one line each on standard output. Tests replace the
// sink to read the lines.
#pragma once

#include <QString>
#include <functional>

using DiagSink = std::function<void(const QString &line)>;

void print_to_stdout(const QString &line);
