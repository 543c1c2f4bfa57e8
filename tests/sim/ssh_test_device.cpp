// A device on the network for trying the program by hand: an SSH server on a
// loopback port with the small test device behind its "api" command.
//
//   ssh_test_device --password PW [--port N] [--host-key FILE] [--version TEXT]
//
// Prints the port and the host key's fingerprint, then serves until SIGINT or
// SIGTERM.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>

#include "ssh_mini_device.h"
#include "ssh_server.h"

int main(int argc, char **argv)
{
    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("SSH test device for the API2 link"));
    parser.addHelpOption();
    const QCommandLineOption port_opt(QStringLiteral("port"), QStringLiteral("TCP port (0: any free one)."),
                                      QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption pw_opt(QStringLiteral("password"), QStringLiteral("Password of user \"api\"."),
                                    QStringLiteral("password"));
    const QCommandLineOption key_opt(QStringLiteral("host-key"),
                                     QStringLiteral("Private host key file (default: a new key)."),
                                     QStringLiteral("file"));
    const QCommandLineOption version_opt(QStringLiteral("version"), QStringLiteral("Version reply text."),
                                         QStringLiteral("text"));
    parser.addOptions({port_opt, pw_opt, key_opt, version_opt});
    parser.process(app);

    SshServerOptions options;
    bool ok = false;
    const uint port = parser.value(port_opt).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fputs("ssh_test_device: --port takes 0 to 65535\n", stderr);
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.password = parser.value(pw_opt).toUtf8();
    if (options.password.isEmpty()) {
        std::fputs("ssh_test_device: --password is required\n", stderr);
        return 2;
    }
    options.host_key_path = parser.value(key_opt);

    auto control = std::make_shared<MiniDevice::Control>();
    if (parser.isSet(version_opt))
        control->set_version_text(parser.value(version_opt));

    SshServer server(options, MiniDevice::factory(control));
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "ssh_test_device: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on %s:%u\nhost key %s %s\n", qPrintable(options.bind_address), server.port(),
                qPrintable(server.host_key_type()), qPrintable(server.host_key_fingerprint()));
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    return 0;
}
