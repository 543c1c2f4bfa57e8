#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "kit/prompts.h"

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    MessageBoxPrompts prompts;
    const int status = run_varnolt(
        app, VarnoltApp::Options{Resources::detect(Resources::executable_dir()), &prompts, Timings{}, list_ports});
    // The link's reader, heartbeat and connect threads are never stopped or joined:
    // end the process without running destructors that they could race with.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
