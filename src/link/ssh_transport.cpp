#include "link/ssh_transport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "link/ssh_questions.h"
#include "link/sys_error.h"

// ---------------------------------------------------------------------------
// Address

SshAddress parse_ssh_address(const QString &ip)
{
    const qsizetype colon = ip.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {ip, SSH_DEFAULT_PORT};

    const QString text = ip.mid(colon + 1);
    const auto refuse = [](const QString &shown) {
        throw LinkError(QStringLiteral("'%1' is not a valid port").arg(shown));
    };

    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    QString digits = t.mid(i);
    if (digits.isEmpty())
        refuse(text);
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            refuse(text);
    }
    // A number is shown as a number: no sign for zero, no leading zeros.
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits[first] == QLatin1Char('0'))
        ++first;
    digits = digits.mid(first);
    if (digits == QLatin1String("0"))
        negative = false;
    if (negative || digits.size() > 5 || digits.toInt() > 65535)
        refuse((negative ? QStringLiteral("-") : QString()) + digits);
    return {ip.left(colon), digits.toInt()};
}

QString known_hosts_default_path()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/known_hosts");
}

namespace {
std::atomic<WipeObserver> wipe_observer{nullptr};
}

void set_wipe_observer(WipeObserver observer)
{
    wipe_observer.store(observer);
}

void wipe_secret(QString &s)
{
    if (!s.isEmpty()) {
        explicit_bzero(s.data(), static_cast<size_t>(s.size()) * sizeof(QChar));
        if (const WipeObserver observe = wipe_observer.load())
            observe(s.constData(), s.size());
    }
    s.clear();
}

QString terminal_safe_text(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\t' && u != u'\n') || (u >= 0x7f && u <= 0x9f);
        if (control)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Connection: the libssh session, its channel and the TCP socket under it.

namespace {

void wipe(QByteArray &b)
{
    if (!b.isEmpty())
        explicit_bzero(b.data(), static_cast<size_t>(b.size()));
    b.clear();
}

void wipe(QString &s)
{
    wipe_secret(s);
}

// One host name lookup, shared by the thread that runs it and the attempt that
// waits for it. Whichever lets go last frees the result.
struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;   // under mu, as are rc, err and list
    int rc = 0;
    int err = 0;
    addrinfo *list = nullptr;
    ~Lookup()
    {
        if (list)
            freeaddrinfo(list);
    }
};

// getaddrinfo may take as long as the system's resolver likes and cannot be
// interrupted, so it runs on a thread of its own, left to finish by itself when
// the attempt stops waiting: on a stop (SshCancelled) or after timeout_ms.
std::shared_ptr<Lookup> look_up(const QString &host, int port, const SshConfig &config,
                                const std::stop_token &stop)
{
    auto lookup = std::make_shared<Lookup>();
    const NameResolver resolve = config.resolver ? config.resolver : NameResolver(::getaddrinfo);
    try {
        std::thread([lookup, resolve, node = host.toUtf8(), service = QByteArray::number(port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo *list = nullptr;
            const int rc = resolve(node.constData(), service.constData(), &hints, &list);
            const int err = errno;
            std::lock_guard g(lookup->mu);
            lookup->rc = rc;
            lookup->err = err;
            lookup->list = list;
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error &e) {
        throw LinkError(QString::fromLocal8Bit(e.what()));
    }

    std::stop_callback wake(stop, [lookup] {
        std::lock_guard g(lookup->mu);
        lookup->cv.notify_all();
    });
    std::unique_lock lk(lookup->mu);
    lookup->cv.wait_for(lk, std::chrono::milliseconds(config.timings.name_lookup_ms),
                        [&] { return lookup->done || stop.stop_requested(); });
    if (stop.stop_requested())
        throw SshCancelled();
    if (!lookup->done)
        throw LinkError(QStringLiteral("Timed out looking up the host name %1").arg(host));
    if (lookup->rc != 0)
        throw LinkError(lookup->rc == EAI_SYSTEM ? errno_text(lookup->err)
                                                 : QString::fromLocal8Bit(gai_strerror(lookup->rc)));
    return lookup;
}

// Non-blocking connect to each address in turn, each bounded by timeout_ms.
// Returns the connected socket; throws the platform's text of the last failure.
int tcp_connect(const QString &host, int port, const SshConfig &config, const std::stop_token &stop)
{
    const int timeout_ms = config.timings.tcp_connect_ms;
    const std::shared_ptr<Lookup> res = look_up(host, port, config, stop);

    QString last = errno_text(ECONNREFUSED);
    for (addrinfo *a = res->list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last = errno_text(errno);
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                err = ETIMEDOUT;
                QElapsedTimer timer;
                timer.start();
                for (;;) {
                    if (stop.stop_requested()) {
                        ::close(fd);
                        throw SshCancelled();
                    }
                    const qint64 left = timeout_ms - timer.elapsed();
                    if (left <= 0)
                        break;
                    pollfd p{fd, POLLOUT, 0};
                    const int n = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 50)));
                    if (n < 0 && errno != EINTR) {
                        err = errno;
                        break;
                    }
                    if (n > 0) {
                        socklen_t len = sizeof err;
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                            err = errno;
                        break;
                    }
                }
            }
        }
        if (err == 0) {
            // Frames are small and answered one by one: do not let them wait.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        last = errno_text(err);
        ::close(fd);
    }
    throw LinkError(last);
}

QString ssh_error_text(ssh_session s, const QString &fallback)
{
    const QString text = s ? QString::fromUtf8(ssh_get_error(s)).trimmed() : QString();
    return text.isEmpty() ? fallback : text;
}

void set_timeout(ssh_session s, int ms)
{
    long sec = ms / 1000;
    long usec = (ms % 1000) * 1000L;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

struct KeyGuard {
    ssh_key key = nullptr;
    ~KeyGuard() { ssh_key_free(key); }
};

// Adds the session's host entry ("[host]:port type base64" for ports other
// than 22) to the known-hosts file, readable by the user only. The file is
// replaced whole (old contents plus the new line), so a crash or a full disk
// leaves either the old file or the new one, never a cut one.
void store_known_host(ssh_session s, const QString &path)
{
    char *entry = nullptr;
    if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK || !entry)
        throw LinkError(QStringLiteral("Unable to store the host key: %1")
                            .arg(ssh_error_text(s, QStringLiteral("no entry"))));
    const QByteArray line = QByteArray(entry).trimmed() + '\n';
    ssh_string_free_char(entry);

    const auto failed = [&](const QString &why) {
        return LinkError(QStringLiteral("Unable to store the host key in %1: %2").arg(path, why));
    };
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    QByteArray contents;
    {
        QFile old(path);
        if (old.exists()) {
            if (!old.open(QIODevice::ReadOnly))
                throw failed(old.errorString());
            contents = old.readAll();
            if (old.error() != QFileDevice::NoError)
                throw failed(old.errorString());
        }
    }
    if (!contents.isEmpty() && !contents.endsWith('\n'))
        contents += '\n';
    contents += line;

    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw failed(f.errorString());
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || f.write(contents) != contents.size() || !f.commit())
        throw failed(f.errorString());
}

} // namespace

struct SshTransport::Connection {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    std::mutex fd_mutex;
    int fd = -1;   // our TCP socket; libssh works on a duplicate of it

    ~Connection() { teardown(); }

    // Shuts the socket down so that any libssh call blocked on it returns at
    // once. Any thread; the descriptor stays valid until teardown().
    void interrupt()
    {
        std::lock_guard lk(fd_mutex);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    // Caller holds the session's I/O lock (or is its only user).
    void teardown()
    {
        const int lib_fd = session ? ssh_get_fd(session) : -1;
        if (session) {
            if (ssh_is_connected(session))
                ssh_disconnect(session);
            ssh_free(session);   // frees the channel too
            session = nullptr;
            channel = nullptr;
        }
        std::lock_guard lk(fd_mutex);
        if (fd < 0)
            return;
        // libssh now and then leaves its duplicate open after ssh_free (its
        // disconnect message unsent), which kept the connection up with the
        // device never told. The shutdown ends the connection whatever libssh
        // did; its descriptor is closed here only while it still is this
        // socket, so a number reused by another thread is never touched.
        ::shutdown(fd, SHUT_RDWR);
        struct stat ours {}, theirs {};
        if (lib_fd >= 0 && lib_fd != fd && ::fstat(fd, &ours) == 0 && ::fstat(lib_fd, &theirs) == 0
            && ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
            ::close(lib_fd);
        ::close(fd);
        fd = -1;
    }
};

// ---------------------------------------------------------------------------
// Opening

std::unique_ptr<SshTransport> SshTransport::open(const SshAddress &address, QString &&pw,
                                                 SshQuestions &questions, const SshConfig &config,
                                                 std::stop_token stop)
{
    struct PasswordWipe {
        QString &pw;
        ~PasswordWipe() { wipe(pw); }
    } wipe_pw{pw};

    const SshTimings &t = config.timings;
    const QString known_hosts =
        config.known_hosts_path.isEmpty() ? known_hosts_default_path() : config.known_hosts_path;
    if (known_hosts.isEmpty())
        throw LinkError(QStringLiteral("No folder for the known-hosts file"));

    auto conn = std::make_unique<Connection>();
    conn->fd = tcp_connect(address.host, address.port, config, stop);

    // From here on a stop request cuts the socket, which ends whatever libssh waits for.
    std::stop_callback on_stop(stop, [c = conn.get()] { c->interrupt(); });
    const auto fail = [&](const QString &fallback) -> LinkError {
        if (stop.stop_requested())
            throw SshCancelled();
        return LinkError(ssh_error_text(conn->session, fallback));
    };

    conn->session = ssh_new();
    if (!conn->session)
        throw LinkError(QStringLiteral("Unable to create an SSH session"));
    ssh_session s = conn->session;

    // Only what is set here counts: no OpenSSH configuration files, no system
    // known-hosts file, no logging (a log could carry secrets).
    bool no = false;
    int verbosity = SSH_LOG_NOLOG;
    const QByteArray host = address.host.toUtf8();
    const QByteArray kh = QFile::encodeName(known_hosts);
    int port = address.port;
    if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK
        || ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK
        || ssh_options_set(s, SSH_OPTIONS_HOST, host.constData()) != SSH_OK
        || ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK
        // after HOST, which would take a user from "user@host"
        || ssh_options_set(s, SSH_OPTIONS_USER, SSH_USER) != SSH_OK
        || ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh.constData()) != SSH_OK
        || ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kh.constData()) != SSH_OK)
        throw LinkError(QStringLiteral("'%1' is not a valid host name").arg(address.host));
    set_timeout(s, t.negotiation_ms);

    // libssh closes the socket it is given; it gets a duplicate so that ours
    // stays valid for interrupt() until teardown.
    int ssh_fd = ::fcntl(conn->fd, F_DUPFD_CLOEXEC, 0);
    if (ssh_fd < 0)
        throw LinkError(errno_text(errno));
    if (ssh_options_set(s, SSH_OPTIONS_FD, &ssh_fd) != SSH_OK) {
        ::close(ssh_fd);
        throw fail(QStringLiteral("Unable to use the connection"));
    }
    if (ssh_connect(s) != SSH_OK)
        throw fail(QStringLiteral("SSH negotiation failed"));

    // Host key, before anything of the user's goes out.
    KeyGuard key;
    if (ssh_get_server_publickey(s, &key.key) != SSH_OK)
        throw fail(QStringLiteral("The device offered no host key"));
    HostKeyInfo info;
    info.host = address.host;
    info.port = address.port;
    info.key_type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.key)));
    {
        unsigned char *hash = nullptr;
        size_t hlen = 0;
        if (ssh_get_publickey_hash(key.key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0)
            throw fail(QStringLiteral("Unable to hash the host key"));
        char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        ssh_clean_pubkey_hash(&hash);
        info.fingerprint = QString::fromLatin1(fp);
        ssh_string_free_char(fp);
    }
    const QString where = QStringLiteral("%1:%2").arg(address.host).arg(address.port);
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        throw LinkError(QStringLiteral("The host key of %1 does not match the key stored for it "
                                       "(offered: %2 %3). The device may have been replaced, or "
                                       "someone may be intercepting the connection. If the device "
                                       "was replaced, remove its line from %4.")
                            .arg(where, info.key_type, info.fingerprint, known_hosts));
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        const bool accepted = questions.ask_unknown_host_key(info, stop);
        if (stop.stop_requested())
            throw SshCancelled();
        if (!accepted)
            throw LinkError(QStringLiteral("The host key of %1 was not accepted").arg(where));
        store_known_host(s, known_hosts);
        break;
    }
    default:
        throw fail(QStringLiteral("Unable to check the host key"));
    }

    {
        QByteArray secret = pw.toUtf8();
        const int rc = ssh_userauth_password(s, nullptr, secret.constData());
        wipe(secret);
        wipe(pw);
        if (rc != SSH_AUTH_SUCCESS)
            throw fail(QStringLiteral("Authentication failed."));
    }

    conn->channel = ssh_channel_new(s);
    if (!conn->channel)
        throw fail(QStringLiteral("Unable to create a channel"));
    if (ssh_channel_open_session(conn->channel) != SSH_OK)
        throw fail(QStringLiteral("Unable to open a session channel"));
    if (ssh_channel_request_exec(conn->channel, SSH_COMMAND) != SSH_OK)
        throw fail(QStringLiteral("Unable to start the api command"));
    set_timeout(s, t.channel_ms);
    if (stop.stop_requested())
        throw SshCancelled();

    return std::unique_ptr<SshTransport>(new SshTransport(std::move(conn), t));
}

// ---------------------------------------------------------------------------
// The open stream

SshTransport::SshTransport(std::unique_ptr<Connection> conn, const SshTimings &timings)
    : conn_(std::move(conn)), timings_(timings), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SshTransport::~SshTransport()
{
    close();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void SshTransport::wake_reader()
{
    const uint64_t one = 1;
    if (wake_fd_ >= 0)
        [[maybe_unused]] const ssize_t r = ::write(wake_fd_, &one, sizeof one);
}

bool SshTransport::is_open() const
{
    return open_.load();
}

void SshTransport::set_stderr_sink(std::function<void(const QString &)> sink)
{
    std::lock_guard lk(sink_mutex_);
    stderr_sink_ = std::move(sink);
}

QByteArray SshTransport::take_stderr_locked()
{
    QByteArray out;
    ssh_channel ch = conn_->channel;
    if (!ch || !ssh_channel_is_open(ch))
        return out;
    const int avail = ssh_channel_poll(ch, 1);
    if (avail <= 0)
        return out;
    out.resize(std::min(avail, SSH_STDERR_CHUNK));
    const int got = ssh_channel_read_nonblocking(ch, out.data(), static_cast<uint32_t>(out.size()), 1);
    out.truncate(std::max(got, 0));
    return out;
}

void SshTransport::emit_stderr(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Invalid UTF-8 turns into replacement characters; it never stops the reader.
    const QString text = QString::fromUtf8(bytes);
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lk(sink_mutex_);
        sink = stderr_sink_;
    }
    if (sink) {
        sink(text);
    } else {
        std::fputs(terminal_safe_text(text).toUtf8().append('\n').constData(), stdout);
        std::fflush(stdout);
    }
}

Transport::ReadResult SshTransport::read(qsizetype n)
{
    ReadResult r;
    r.status = ReadResult::Status::Timeout;
    if (n < 1)
        return r;

    QElapsedTimer timer;
    timer.start();
    QByteArray err_bytes;
    for (;;) {
        std::unique_lock lk(io_);
        ssh_session s = conn_->session;
        ssh_channel ch = conn_->channel;
        if (!open_.load() || !s || !ch)
            return r;   // closed by our side: the closer knows already
        const qint64 left = timings_.channel_ms - timer.elapsed();
        // Takes in what the socket holds without waiting: the session's lock is
        // held only for that, so a write never waits for a reader's wait.
        const int avail = ssh_channel_poll_timeout(ch, 0, 0);
        bool done = true;
        if (avail > 0) {
            r.data.resize(static_cast<qsizetype>(std::min<qint64>(avail, n)));
            const int got =
                ssh_channel_read_nonblocking(ch, r.data.data(), static_cast<uint32_t>(r.data.size()), 0);
            if (got > 0) {
                r.data.truncate(got);
                r.status = ReadResult::Status::Data;
            } else {
                r.data.clear();
                if (got == SSH_EOF) {
                    r.status = ReadResult::Status::Eof;
                    r.error = QString::fromLatin1(DEVICE_CLOSED_TEXT);
                } else if (got == SSH_ERROR) {
                    r.status = ReadResult::Status::Error;
                    r.error = ssh_error_text(s, QStringLiteral("SSH read failed"));
                } else {
                    done = left <= 0;
                }
            }
        } else if (avail == SSH_EOF || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
            r.status = ReadResult::Status::Eof;
            r.error = QString::fromLatin1(DEVICE_CLOSED_TEXT);
        } else if (avail == SSH_ERROR) {
            // A connection that is gone ends the stream like an orderly end does.
            if (!ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
                r.status = ReadResult::Status::Eof;
                r.error = ssh_error_text(s, QStringLiteral("The connection to the device was lost"));
            } else {
                r.status = ReadResult::Status::Error;
                r.error = ssh_error_text(s, QStringLiteral("SSH read failed"));
            }
        } else {
            done = left <= 0;
        }
        if (!done) {
            // Wait for the socket without the lock. A write may take in the
            // device's data meanwhile (libssh reads while it writes); it wakes
            // this wait, as a close does. The slice bounds what a missed wake
            // could cost.
            const int fd = ssh_get_fd(s);
            lk.unlock();
            const int slice = static_cast<int>(std::clamp<qint64>(left, 0, timings_.io_slice_ms));
            // poll() passes over a negative descriptor.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, slice) > 0 && (fds[1].revents & POLLIN)) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
            }
            continue;
        }
        err_bytes = take_stderr_locked();
        lk.unlock();
        emit_stderr(err_bytes);
        return r;
    }
}

void SshTransport::write(const QByteArray &data)
{
    if (!open_.load())
        throw LinkError(QStringLiteral("The SSH connection is closed."));
    std::unique_lock lk(io_);
    if (!open_.load() || !conn_->session || !conn_->channel)
        throw LinkError(QStringLiteral("The SSH connection is closed."));
    if (data.isEmpty())
        return;
    const int rc = ssh_channel_write(conn_->channel, data.constData(), static_cast<uint32_t>(data.size()));
    lk.unlock();
    // libssh may have taken in the device's data while it wrote.
    wake_reader();
    if (rc != data.size()) {
        std::unique_lock again(io_);
        ssh_channel ch = conn_->channel;
        // A stream the device has ended takes nothing more: that is the reason,
        // not a cut frame.
        if (!ch || ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch))
            throw LinkError(QString::fromLatin1(DEVICE_CLOSED_TEXT));
        const QString text = ssh_error_text(conn_->session, QStringLiteral("Timed out writing to the device"));
        again.unlock();
        // How much of the frame went out is unknown: the stream's framing can
        // no longer be trusted, so it is closed.
        close_after_cut(text);
        throw LinkError(text);
    }
}

void SshTransport::close()
{
    open_.store(false);
    wake_reader();
    std::unique_lock lk(io_, std::defer_lock);
    // A read steps out within one slice; a write may wait on the peer for the
    // whole channel time-out, so cut the socket under it instead of waiting.
    if (!lk.try_lock_for(std::chrono::milliseconds(std::max(100, 5 * timings_.io_slice_ms)))) {
        conn_->interrupt();
        lk.lock();
    }
    conn_->teardown();
}
