// quorl-sim: a simulated Quorl device on a pseudo-terminal. Prints the path of the
// pty's slave on the first line of standard output; connect the program to that
// path as its serial port. Runs until interrupted or until the link is hung up.
//
// With --ssh HOST:PORT the device sits behind an SSH server instead (user "api",
// command "api", the password given by --password). Prints "listening on
// HOST:PORT" and "host key TYPE FINGERPRINT", then serves until interrupted.
//
// Once a program is attached (its version request answered) the device pushes
// what its radio hears: the messages given by --push-pdu and --push-envelope,
// once, then with --stream a stream of station reports at a rate.
//
// With --files FOLDER the device serves that folder as its file system (listing,
// download, delete, upload); further options set its block size, streaming and
// faults.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sim_files.h"
#include "sim_messages.h"
#include "sim_pty.h"
#include "sim_ssh.h"

int main(int argc, char *argv[])
{
    // Signals are taken with sigtimedwait below; block them before any thread starts.
    sigset_t stop_signals;
    // Threads started later inherit this mask, so a SIGINT, SIGTERM or SIGHUP stays pending until
    // the main loop collects it. Were the signals left unblocked, their default action could end
    // the process and skip the ordered shutdown at the end of main.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorl-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Quorl device on a pseudo-terminal. The first line of output is the\n"
        "path of the serial port to connect to. Stop it with Ctrl-C."));
    parser.addHelpOption();
    // The defaults given here and for stream-count and reboot-drop-ms are texts that parse as
    // numbers, so these options can be read without asking isSet first.
    const QCommandLineOption baud({QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Line rate the device answers at (0: any rate). Default 115200."),
                                  QStringLiteral("rate"), QStringLiteral("115200"));
    const QCommandLineOption version(QStringLiteral("version-text"),
                                     QStringLiteral("Whole version reply: api,vendor,device,firmware,serial."),
                                     QStringLiteral("text"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial number in the version reply."),
                                    QStringLiteral("text"));
    const QCommandLineOption legacy(QStringLiteral("legacy"),
                                    QStringLiteral("Act as old firmware answering in the ALERT2 framing with this "
                                                   "version text (e.g. \"quorl-001-1.4.7 build\")."),
                                    QStringLiteral("text"));
    const QCommandLineOption ip(QStringLiteral("ip"), QStringLiteral("Current IP address reported."),
                                QStringLiteral("address"));
    const QCommandLineOption mac(QStringLiteral("mac"),
                                 QStringLiteral("MAC address reported (\"none\": no answer)."),
                                 QStringLiteral("address"));
    const QCommandLineOption no_probe(QStringLiteral("no-probe-reply"),
                                      QStringLiteral("Never answer the detection probe."));
    const QCommandLineOption no_version(QStringLiteral("no-version-reply"),
                                        QStringLiteral("Never answer a version request."));
    const QCommandLineOption short_value(QStringLiteral("short-value"),
                                         QStringLiteral("Replies of this TLV type declare 3 bytes more than they carry."),
                                         QStringLiteral("type"));
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 QStringLiteral("Replies holding this TLV type pause half-way for ms milliseconds."),
                                 QStringLiteral("type:ms"));
    const QCommandLineOption hang_up(QStringLiteral("hang-up-after"),
                                     QStringLiteral("Close the link this many milliseconds after a version reply."),
                                     QStringLiteral("ms"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append every received frame to this file: milliseconds, line "
                                                "rate and the frame in hex, one frame a line."),
                                 QStringLiteral("file"));
    const QCommandLineOption ssh(QStringLiteral("ssh"),
                                 QStringLiteral("Serve the device over SSH on this loopback address and port "
                                                "(port 0: a free one) instead of a pty."),
                                 QStringLiteral("host:port"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Password of the SSH user \"api\" (with --ssh)."),
                                      QStringLiteral("text"));
    const QCommandLineOption host_key(QStringLiteral("host-key"),
                                      QStringLiteral("Private SSH host key file (with --ssh; default: a new key "
                                                     "each run)."),
                                      QStringLiteral("file"));
    // A PDU given here is wrapped in an envelope with a reception time before it is pushed, while
    // the value of --push-envelope goes out exactly as typed.
    const QCommandLineOption push_pdu(QStringLiteral("push-pdu"),
                                      QStringLiteral("Push this MANT PDU (hex, header and payload) in a data "
                                                     "envelope once a program is attached. Repeatable."),
                                      QStringLiteral("hex"));
    const QCommandLineOption push_envelope(QStringLiteral("push-envelope"),
                                           QStringLiteral("Push a data envelope with this value (hex) once a "
                                                          "program is attached. Repeatable."),
                                           QStringLiteral("hex"));
    const QCommandLineOption stream(QStringLiteral("stream"),
                                    QStringLiteral("Push station reports at this many envelopes per second while "
                                                   "a program is attached."),
                                    QStringLiteral("rate"));
    const QCommandLineOption stream_count(QStringLiteral("stream-count"),
                                          QStringLiteral("Stop the stream after this many envelopes (default: "
                                                         "without end)."),
                                          QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption keys(QStringLiteral("keys"),
                                  QStringLiteral("Source addresses (comma-separated, 0: general purpose) that hold an "
                                                 "encryption key and have stored EMID 1000 + address."),
                                  QStringLiteral("list"));
    const QCommandLineOption reboot_drop(QStringLiteral("reboot-drop-ms"),
                                         QStringLiteral("Drop the link this many milliseconds after a reboot "
                                                        "request (default 0: at once)."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption wire_pace(QStringLiteral("wire-pace"),
                                       QStringLiteral("Read the program's bytes no faster than the line rate carries "
                                                      "them (10 bits a byte), as a real serial line does."));
    parser.addOptions({baud, version, serial, legacy, ip, mac, no_probe, no_version, short_value, gap, hang_up, log, ssh,
                       password, host_key, push_pdu, push_envelope, stream, stream_count, keys, reboot_drop,
                       wire_pace});
    // These must be added before process runs, because process ends the program itself when it
    // meets an option it does not know. Their values are read later by dev.files().configure.
    parser.addOptions(SimFiles::options());
    parser.process(app);

    // Prints the reason and gives exit status 2 for a bad command line. It does not leave main by
    // itself, so each use has to be "return fail(...)". A server that cannot start gives status 1
    // instead.
    auto fail = [](const QString &text) {
        std::fprintf(stderr, "quorl-sim: %s\n", qPrintable(text));
        return 2;
    };

    // Exactly one of the two gets a value and the other stays null, which is how the code below
    // tells the modes apart. They are declared before the log file, the stream and the pushing
    // thread, so they are destroyed after them.
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<SimSsh> net;
    bool ok = true;
    if (parser.isSet(ssh)) {
        SshServerOptions o;
        const QString where = parser.value(ssh);
        // The last colon separates the port, so "::1:2222" gives host "::1" and port 2222. A
        // missing host or colon leaves ok true, which is why colon is tested on its own; "host:"
        // fails because an empty port is not a number.
        const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
        const uint port = colon > 0 ? where.mid(colon + 1).toUInt(&ok) : 0;
        if (colon <= 0 || !ok || port > 65535)
            return fail(QStringLiteral("bad address: %1 (host:port expected)").arg(where));
        o.bind_address = where.left(colon);
        o.port = static_cast<quint16>(port);
        o.password = parser.value(password).toUtf8();
        if (o.password.isEmpty())
            return fail(QStringLiteral("--ssh needs --password"));
        o.host_key_path = parser.value(host_key);
        net = std::make_unique<SimSsh>(std::move(o));
    } else {
        pty = std::make_unique<SimPty>();
    }
    SimDevice &dev = net ? net->device() : pty->device();
    // Replaces the small configuration of the SimDevice constructor: type 119, for example,
    // changes from "NONE" to "SIM AGENCY". It runs before the front end starts, so no program can
    // read a half-loaded set.
    dev.load_full_config();
    // On a pty the rate is always set, to 115200 if none was given. Over SSH the device keeps its
    // own initial rate unless --baud is given. A rate of 0 makes the device accept frames at any
    // line rate.
    if (pty || parser.isSet(baud)) {
        dev.set_baud(parser.value(baud).toInt(&ok));
        if (!ok)
            return fail(QStringLiteral("bad rate: %1").arg(parser.value(baud)));
    }
    // The version text has to be set before the serial number, since set_serial_number replaces
    // what follows the last comma of the current text. In the other order --version-text would
    // overwrite the serial.
    if (parser.isSet(version))
        dev.set_version_text(parser.value(version).toUtf8());
    if (parser.isSet(serial))
        dev.set_serial_number(parser.value(serial).toUtf8());
    if (parser.isSet(ip))
        dev.set_ip(parser.value(ip).toUtf8());
    if (QString error; !dev.files().configure(parser, &error))
        return fail(error);
    // An empty optional is how "none" is passed on, so a missing MAC address stays distinct from
    // an empty one. The word is compared exactly, and in lower case.
    if (parser.isSet(mac))
        dev.provisioning().set_mac(parser.value(mac) == QLatin1String("none")
                                       ? std::nullopt
                                       : std::optional<QByteArray>(parser.value(mac).toUtf8()));
    const int drop_ms = parser.value(reboot_drop).toInt(&ok);
    if (!ok || drop_ms < 0)
        return fail(QStringLiteral("bad time: %1").arg(parser.value(reboot_drop)));
    dev.provisioning().set_reboot_delay_ms(drop_ms);
    if (parser.isSet(wire_pace)) {
        if (!pty)
            return fail(QStringLiteral("--wire-pace needs the pty (an SSH channel has no line rate)"));
        pty->set_wire_pace(true);
    }
    // Without --keys the list is empty and the loop does nothing. Spaces and empty parts are
    // tolerated, so "5, ,7" fails on the blank part but "5,,7" and "5, 7" are accepted.
    for (const QString &a : parser.value(keys).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const uint addr = a.trimmed().toUInt(&ok);
        if (!ok || addr > 65535)
            return fail(QStringLiteral("bad address: %1").arg(a));
        // with_keys runs the function while the device's lock is held. Address 300 gets a key of
        // 16 bytes 0x2C, because 300 & 0xFF is 44, and EMID 1300.
        dev.with_keys([addr](SimKeys &k, qint64) {
            k.set_key(int(addr), {QByteArray(16, char(addr & 0xFF)), {}, 0});
            k.set_emid(int(addr), 1000 + addr);
        });
    }
    // Faults are gathered in a local struct and handed over in one set_faults call, which replaces
    // the device's whole set. A fault changed after that call would have no effect.
    SimFaults faults;
    if (parser.isSet(legacy)) {
        // In this mode the device answers the old version request and leaves requests in the newer
        // framing without a reply.
        faults.legacy = true;
        dev.set_legacy_version_text(parser.value(legacy).toUtf8());
    }
    faults.no_probe_reply = parser.isSet(no_probe);
    faults.no_version_reply = parser.isSet(no_version);
    if (parser.isSet(short_value)) {
        faults.short_value_type = parser.value(short_value).toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("bad type: %1").arg(parser.value(short_value)));
    }
    if (parser.isSet(gap)) {
        // "16:250" means type 16 and 250 ms. If there are not exactly two parts, ok still holds
        // the result of an earlier parse, so ok2, which starts false, is what makes the check
        // fail.
        const QStringList parts = parser.value(gap).split(QLatin1Char(':'));
        bool ok2 = false;
        if (parts.size() == 2) {
            faults.gap_type = parts[0].toInt(&ok);
            faults.gap_ms = parts[1].toInt(&ok2);
        }
        if (!ok || !ok2)
            return fail(QStringLiteral("bad gap: %1").arg(parser.value(gap)));
    }
    if (parser.isSet(hang_up)) {
        // With 0 the link closes right after the version reply. A negative number turns the fault
        // off, since handle_get acts on values from 0 upwards.
        faults.hang_up_after_version_ms = parser.value(hang_up).toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("bad time: %1").arg(parser.value(hang_up)));
    }
    dev.set_faults(faults);

    // What the radio hears, pushed once a program is attached.
    QList<QByteArray> pushes;
    for (const QString &h : parser.values(push_pdu)) {
        // fromHex skips characters that are not hex digits, so a typing error would silently
        // change the bytes. Turning the result back into hex and comparing finds it: "0A 1b"
        // passes as "0a1b", while "0g1" does not. An odd number of digits fails too, because toHex
        // writes two for each byte.
        const QByteArray pdu = QByteArray::fromHex(h.toLatin1());
        if (pdu.isEmpty() || pdu.toHex() != h.toLatin1().toLower().replace(" ", ""))
            return fail(QStringLiteral("bad PDU: %1 (hex expected)").arg(h));
        pushes << pdu;
    }
    QList<QByteArray> envelopes;
    for (const QString &h : parser.values(push_envelope)) {
        const QByteArray v = QByteArray::fromHex(h.toLatin1());
        if (v.isEmpty() || v.toHex() != h.toLatin1().toLower().replace(" ", ""))
            return fail(QStringLiteral("bad envelope: %1 (hex expected)").arg(h));
        envelopes << v;
    }
    // A rate of 0 stands for "no stream" further down, so --stream itself has to give more than 0.
    double rate = 0;
    quint64 count = 0;
    if (parser.isSet(stream)) {
        rate = parser.value(stream).toDouble(&ok);
        if (!ok || rate <= 0 || rate > 100000)
            return fail(QStringLiteral("bad rate: %1 (1 to 100000 envelopes per second)").arg(parser.value(stream)));
    }
    // Parsed even without --stream, so a bad count is reported in either case. The default of 0
    // means the stream has no end.
    count = parser.value(stream_count).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("bad count: %1").arg(parser.value(stream_count)));

    // Declared outside the if because the observer keeps a reference to it for as long as frames
    // arrive.
    QFile log_file;
    if (parser.isSet(log)) {
        log_file.setFileName(parser.value(log));
        if (!log_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return fail(QStringLiteral("cannot write %1: %2").arg(log_file.fileName(), log_file.errorString()));
        dev.set_traffic_observer([&log_file](const TrafficEntry &e) {
            // A line looks like "1234 115200 41 4C 32 32 62 ...", with the time counted from the
            // construction of the device. Frames are handled under the device's lock, so two lines
            // cannot mix.
            log_file.write(QByteArray::number(e.at_ms) + ' ' + QByteArray::number(e.baud) + ' '
                           + e.frame.toHex(' ').toUpper() + '\n');
            // Flushed after each frame so that another process can follow the file while the
            // simulator runs.
            log_file.flush();
        });
    }

    if (net) {
        QString error;
        // The address and host key are printed only after a successful start, so a reader that
        // sees them can connect at once.
        if (!net->start(&error)) {
            std::fprintf(stderr, "quorl-sim: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("listening on %s\nhost key %s %s\n", qPrintable(net->address()),
                    qPrintable(net->server().host_key_type()), qPrintable(net->server().host_key_fingerprint()));
    } else {
        std::printf("%s\n", qPrintable(pty->slave_path()));
        pty->start();
    }
    // Standard output is fully buffered when it goes to a pipe. Without this flush a test waiting
    // for the path or address would see nothing until the simulator exits.
    std::fflush(stdout);

    auto push = [&](const QByteArray &value) { return net ? net->push_envelope(value) : pty->push_envelope(value); };
    // Uses the device's clock, not the host's, so pushed receptions carry the time a program has
    // set on the device.
    auto now_ms = [&dev] { return dev.clock_ms(); };
    std::unique_ptr<simmsg::Stream> envelope_stream;
    if (rate > 0)
        envelope_stream = std::make_unique<simmsg::Stream>(push, rate, count, now_ms);
    std::atomic<bool> quit{false};
    std::thread pusher;
    // The lists are complete before the thread starts and are only read afterwards, so they need
    // no lock. With nothing to push no thread is made.
    if (!pushes.isEmpty() || !envelopes.isEmpty() || envelope_stream) {
        pusher = std::thread([&] {
            // The device stays marked as attached after a version reply until it hangs up by
            // itself. Over SSH an open stream is therefore required as well, or pushes could begin
            // after the program has left.
            auto attached = [&] { return net ? net->open_streams() > 0 && dev.attached() : dev.attached(); };
            // quit ends this wait too. The thread then still sleeps the 300 ms below before the
            // loops see quit and do nothing.
            while (!quit && !attached())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Give the program a moment to finish connecting.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (const QByteArray &pdu : pushes) {
                simmsg::Reception rx;
                rx.time_ms = now_ms();
                // A false result from push ends this list, and the envelopes that follow are then
                // tried in their own loop.
                if (quit || !push(simmsg::envelope(rx, {pdu})))
                    break;
            }
            for (const QByteArray &v : envelopes)
                if (quit || !push(v))
                    break;
            if (envelope_stream && !quit)
                envelope_stream->start();
        });
    }

    const timespec tick{0, 200 * 1000 * 1000};
    // sigtimedwait gives a positive signal number, or -1 after 200 ms, so a hung-up pty is noticed
    // within about that time. In SSH mode only a signal ends the loop.
    while (!pty || !pty->hung_up()) {
        if (sigtimedwait(&stop_signals, nullptr, &tick) > 0)
            break;
    }
    // The front end stops first: a push waiting for a program that stopped
    // reading then returns, and the pushing threads can end.
    quit = true;
    if (pty)
        pty->stop();
    else
        net->stop();
    // The thread may never have been started, and joining it then would throw. The join comes
    // before the stream is stopped, because the thread could otherwise call start after stop.
    if (pusher.joinable())
        pusher.join();
    if (envelope_stream)
        envelope_stream->stop();
    // log_file is destroyed before pty and net, so the device must drop the observer that refers
    // to it first.
    dev.set_traffic_observer({});
    return 0;
}
