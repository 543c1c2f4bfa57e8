// Starts the program's start-up in a child process several times and prints, per
// run, the time from starting the process to the main window being shown and the
// child's peak resident memory.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "app/app.h"
#include "kit/prompts.h"

namespace {
// Never returns. It ends the process with _Exit, which skips destructors, and a failed start ends
// with 1 and no "shown" line, by which the parent notices it.
int child(int argc, char *argv[])
{
    // Has to be set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    MessageBoxPrompts prompts;
    auto *v = new VarnoltApp(app, VarnoltApp::Options{Resources::detect(Resources::executable_dir()), &prompts,
                                                      Timings{}, list_ports});
    try {
        v->start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    }
    v->show();
    QElapsedTimer guard;
    guard.start();
    // windowHandle() is null until the native window exists, so it is tested first.
    while (!(v->ui().window->windowHandle() && v->ui().window->windowHandle()->isExposed()) && guard.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 10);
    app.processEvents(); // the first paint
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("shown %ld\n", ru.ru_maxrss);
    // _Exit does not flush stdio, and output to a pipe is buffered, so without this the parent
    // would get nothing.
    std::fflush(stdout);
    std::_Exit(0);
}
} // namespace

int main(int argc, char *argv[])
{
    // Decided before the QCoreApplication below is made, because child() builds its own and a
    // process may hold only one.
    if (argc > 1 && std::string(argv[1]) == "--child")
        return child(argc, argv);

    // Text that is not a number reads as 0 and is raised to 1 run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QCoreApplication app(argc, argv);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform set in the environment wins, so a real display can be measured too.
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    std::printf("platform %s, %d runs\n", qPrintable(env.value("QT_QPA_PLATFORM")), runs);

    QList<double> times;
    long peak_kb = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(QCoreApplication::applicationFilePath(), {"--child"});
        QByteArray out;
        while (!out.contains('\n') && p.waitForReadyRead(30000))
            out += p.readAllStandardOutput();
        // Read before waiting for the exit, so the child's ending is not counted.
        const double ms = t.nsecsElapsed() / 1e6;
        p.waitForFinished(30000);
        if (!out.startsWith("shown ")) {
            std::fprintf(stderr, "run %d: the window was not shown\n", i + 1);
            return 1;
        }
        // Skips the six characters of "shown ".
        const long kb = out.mid(6).trimmed().toLong();
        peak_kb = std::max(peak_kb, kb);
        times.append(ms);
        std::printf("run %2d: %7.1f ms to window shown, peak RSS %ld KiB\n", i + 1, ms, kb);
    }
    std::sort(times.begin(), times.end());
    // For an even number of runs the median is the upper middle value: with 10 runs, the sixth
    // smallest.
    std::printf("start-up: min %.1f ms, median %.1f ms, max %.1f ms; peak RSS %.1f MiB\n", times.first(),
                times[times.size() / 2], times.last(), peak_kb / 1024.0);
    return 0;
}
