// quorl-sim as the program meets it: the folder and switches from its command
// line, and the device's own resends through its pty and its SSH channel.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <functional>
#include <libssh/libssh.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim_device.h"
#include "sim_files_wire.h"
#include "sim_pty.h"
#include "sim_ssh.h"

using namespace simwire;

namespace {
// Talks to the simulator as a client over a raw pty or a libssh exec channel, sends framed
// requests, and compares the replies, parsed and rendered as text, with expected lists. The pty
// and SSH clients share the same send and read_some shape, so read_until and the resend test can
// use either through lambdas. One test starts the built program as a child process and learns its
// pty from its output. The other hosts the device in-process, once per transport, so it can set
// the folder and the resend interval directly.
class ProgramLine {
public:
    explicit ProgramLine(const QString &path)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; with O_NONBLOCK
        // the waiting is left to poll.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        // Without raw mode the line discipline could echo, translate or line-buffer the binary
        // frames.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~ProgramLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A short write counts as failure, and so does an fd_ of -1, since write then returns -1.
    bool send(const QByteArray &b) { return ::write(fd_, b.constData(), b.size()) == b.size(); }
    // What came within ms milliseconds; empty: nothing.
    QByteArray read_some(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        char buf[4096];
        const ssize_t r = ::poll(&p, 1, ms) > 0 ? ::read(fd_, buf, sizeof buf) : 0;
        return r > 0 ? QByteArray(buf, r) : QByteArray();
    }
    QByteArray receive()
    {
        QByteArray out;
        pollfd p{fd_, POLLIN, 0};
        char buf[4096];
        // The 500 ms restart with each chunk, so this ends after a silence, not after a fixed
        // total time.
        while (::poll(&p, 1, 500) > 0) {
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0)
                break;
            out.append(buf, r);
        }
        return out;
    }

private:
    int fd_ = -1;
};

// The program's end of an "api" channel of the SSH test server.
class SshLine {
public:
    SshLine(quint16 port, const char *password)
    {
        session_ = ssh_new();
        const int p = port;
        // Keeps libssh from reading the machine's SSH config files, which could change the
        // connection; it has to be set before ssh_connect.
        const bool no_config = false;
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session_, SSH_OPTIONS_USER, "api");
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
        if (ssh_connect(session_) != SSH_OK || ssh_userauth_password(session_, nullptr, password) != SSH_AUTH_SUCCESS)
            return;
        channel_ = ssh_channel_new(session_);
        if (ssh_channel_open_session(channel_) != SSH_OK || ssh_channel_request_exec(channel_, "api") != SSH_OK) {
            ssh_channel_free(channel_);
            // Null makes ok() report the failure and keeps the destructor from freeing the channel
            // again.
            channel_ = nullptr;
        }
    }
    ~SshLine()
    {
        // The channel goes before the session it belongs to.
        if (channel_) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    bool ok() const { return channel_ != nullptr; }
    bool send(const QByteArray &b) { return ssh_channel_write(channel_, b.constData(), b.size()) == b.size(); }
    QByteArray read_some(int ms)
    {
        char buf[4096];
        const int r = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, ms);
        return r > 0 ? QByteArray(buf, r) : QByteArray();
    }

private:
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
};

// Reads until what came, described frame by frame, satisfies done and ends on a
// whole frame, or for timeout_ms; what came, described.
QStringList read_until(const std::function<QByteArray(int)> &read_some,
                       const std::function<bool(const QStringList &)> &done, int timeout_ms)
{
    // Starts empty on each call, so a frame cut off at the end of one call would be lost to the
    // next; hence the wait for a whole frame.
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    QStringList got;
    while (t.elapsed() < timeout_ms) {
        // Short slices let the timeout and done be checked often even when nothing arrives.
        bytes += read_some(50);
        const QList<Tlv> tlvs = parse(bytes);
        // The whole buffer is parsed again each round, because a frame may be split between reads.
        got.clear();
        for (const Tlv &tlv : tlvs)
            got << describe(tlv);
        // A last element with a negative type is a tail that is not yet a whole frame, so reading
        // goes on.
        if ((tlvs.isEmpty() || tlvs.last().type >= 0) && done(got))
            break;
    }
    return got;
}
} // namespace

// QtTest runs the private slots as tests, except the one ending in _data, which supplies the rows
// for its namesake.
class TstSimFilesProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void program_serves_a_folder();
    void own_resends_reach_the_program_data();
    void own_resends_reach_the_program();
};

// quorl-sim takes the folder and the switches from its command line.
void TstSimFilesProgram::program_serves_a_folder()
{
    QTemporaryDir dir;
    QVERIFY(make_files(dir.path(), {QStringLiteral("a.txt|abc|2024-05-17T13:47:58")}));
    QProcess p;
    p.start(QStringLiteral(QUORL_SIM_PATH), {QStringLiteral("--files"), dir.path(), QStringLiteral("--list-name"),
                                             QStringLiteral(".."), QStringLiteral("--header-size"), QStringLiteral("9")});
    QVERIFY(p.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 30000);
    QStringList got;
    {
        // The program's first output line is the path of its pty; the inner block closes that pty
        // before the program is told to stop.
        ProgramLine line(QString::fromLocal8Bit(p.readLine()).trimmed());
        // Both requests go out in one write, so the program has to separate the frames itself and
        // answer them in order.
        QVERIFY(line.send(frame_of(SimFiles::LS, "/") + frame_of(SimFiles::FETCH, "/a.txt")));
        for (const Tlv &t : parse(line.receive()))
            got << describe(t);
    }
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(got, (QStringList{"entry \"a.txt\" 3 file " + T, "entry \"..\" 31 file " + T, "listed",
                               "header of 9 bytes", "block 1 3 ok"}));
}

void TstSimFilesProgram::own_resends_reach_the_program_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("pty") << false;
    QTest::newRow("ssh") << true;
}

// The device's own resends go out from its front end, between its replies, whole,
// once a program is attached, and stop with the download's end.
void TstSimFilesProgram::own_resends_reach_the_program()
{
    QFETCH(bool, ssh);
    QTemporaryDir dir;
    QVERIFY(make_files(dir.path(), {QStringLiteral("a.txt|abc|2024-05-17T13:47:58")}));
    // Declared before the clients, so that on any return the clients are destroyed first and the
    // front ends after them.
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<SimSsh> net;
    std::unique_ptr<ProgramLine> line;
    std::unique_ptr<SshLine> channel;
    if (ssh) {
        // Port 0 lets the system pick a free port, which is read back below for the client.
        net = std::make_unique<SimSsh>(SshServerOptions{QStringLiteral("127.0.0.1"), 0, "pw", QString()});
        QVERIFY(net->start());
        channel = std::make_unique<SshLine>(net->server().port(), "pw");
        QVERIFY(channel->ok());
    } else {
        pty = std::make_unique<SimPty>();
        pty->start();
        line = std::make_unique<ProgramLine>(pty->slave_path());
    }
    SimDevice &dev = ssh ? net->device() : pty->device();
    dev.files().set_root(dir.path());
    SimFileFaults f;
    f.fetch_repeat_ms = 50;
    dev.files().set_faults(f);
    const auto send = [&](const QByteArray &b) { return ssh ? channel->send(b) : line->send(b); };
    const std::function<QByteArray(int)> read_some = [&](int ms) {
        return ssh ? channel->read_some(ms) : line->read_some(ms);
    };

    // Not attached yet: the download's replies, and no resend of its own.
    QVERIFY(send(frame_of(SimFiles::FETCH, "/a.txt")));
    // A done that is never true makes this listen for the full 500 ms, ten resend intervals, so a
    // resend would show as a second block.
    QCOMPARE(read_until(read_some, [](const QStringList &) { return false; }, 500),
             (QStringList{"header 3 " + T, "block 1 3 ok"}));
    // The bytes ahead of the fetch attach the program; their reply, of type 150, comes before the
    // download's.
    QVERIFY(send(hex("41 4C 32 32 62 04 0B 02 80 96") + frame_of(SimFiles::FETCH, "/a.txt")));
    const QStringList repeated = read_until(read_some, [](const QStringList &got) {
        // The first sending plus at least three resends.
        return got.count(QStringLiteral("block 1 3 ok")) >= 4;
    }, 20000);
    // Also guards the indexing and the size() - 2 below.
    QVERIFY2(repeated.size() >= 5, qPrintable(repeated.join(QStringLiteral(", "))));
    QVERIFY2(repeated[0].startsWith(QLatin1String("type 150")), qPrintable(repeated[0]));
    // With six replies, mid(1) must be one header and 6 - 2 = 4 equal blocks: only the block is
    // resent, with nothing in between.
    QCOMPARE(repeated.mid(1), (QStringList{"header 3 " + T} + QStringList(repeated.size() - 2, "block 1 3 ok")));

    QVERIFY(send(frame_of(SimFiles::FETCH_ACK, hex("01 00 01"))));
    const QStringList ended = read_until(read_some, [](const QStringList &got) { return got.contains("end"); }, 20000);
    // Resends may still arrive ahead of the end, so only the last reply is checked.
    QVERIFY2(!ended.isEmpty() && ended.last() == "end", qPrintable(ended.join(QStringLiteral(", "))));
    // Many times the resend time: nothing more.
    QCOMPARE(read_until(read_some, [](const QStringList &) { return false; }, 500), QStringList());
}

// Gives the tests a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSimFilesProgram)
#include "tst_sim_files_program.moc"
