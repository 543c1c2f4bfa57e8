/*
 * Runs an SSH server on libssh that turns an "api" command into a byte stream for a handler
 * object. An accept thread gives each connection a Session with its own thread, which does the key
 * exchange and then turns a libssh event loop. libssh's callbacks run inside that loop: they check
 * the login, open the one channel, create the handler and pass it the client's bytes. Output goes
 * the other way through a Sink, which other threads may fill and the session's thread empties into
 * the channel. stop() must end the accept thread before it ends the sessions.
 */
#include "ssh_server.h"

#include <QFile>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace {

struct Session;

} // namespace

// State shared by the caller's thread, the accept thread and the session threads. The flag and the
// counters are atomic for that reason, and sessions_mutex guards the list.
struct SshServer::Impl {
    SshServerOptions options;
    HandlerFactory factory;

    ssh_bind bind = nullptr;
    ssh_key public_key = nullptr;
    quint16 port = 0;
    QString key_type, fingerprint;
    QByteArray key_base64;

    std::thread accept_thread;
    std::atomic<bool> stopping{false};
    std::mutex sessions_mutex;
    std::list<std::unique_ptr<Session>> sessions;

    std::atomic<int> connections{0}, open_connections{0}, auth_requests{0}, password_attempts{0},
        exec_requests{0};

    void accept_loop();
    void reap(bool all);
};

namespace {

// Buffers a handler's output until the session's thread calls flush(). m guards all the fields,
// and once live is false whatever is sent is dropped.
class Sink final : public SshStreamSink {
public:
    void send(const QByteArray &bytes) override
    {
        std::lock_guard lk(m);
        if (live) {
            out += bytes;
            wake();
        }
    }
    // Ends the session thread's wait for the network, so that output goes out now.
    void wake()
    {
        // The caller holds m, so run() cannot close the descriptor between this test and the
        // write.
        if (wake_fd >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t r = ::write(wake_fd, &one, sizeof one);
        }
    }
    void send_stderr(const QByteArray &bytes) override
    {
        std::lock_guard lk(m);
        if (live)
            err += bytes;
    }
    void close() override
    {
        std::lock_guard lk(m);
        if (live)
            close_requested = true;
    }

    std::mutex m;
    bool live = true;
    QByteArray out, err;
    bool close_requested = false;
    int wake_fd = -1; // eventfd the session thread also waits on
};

// Reading resets the eventfd's counter to zero; left unread it would stay readable and the event
// loop would spin.
int on_wake(socket_t fd, int, void *)
{
    quint64 n = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd, &n, sizeof n);
    return SSH_OK;
}

// One connection. Once started, its thread alone touches s, channel, channel_done and handler;
// other threads reach it through sink, cut() and finished. The callback structs are members
// because libssh keeps pointers to them.
struct Session {
    SshServer::Impl *server = nullptr;
    ssh_session s = nullptr;
    ssh_channel channel = nullptr;
    bool authenticated = false;
    bool channel_done = false;
    std::unique_ptr<SshStreamHandler> handler;
    Sink sink;
    ssh_server_callbacks_struct server_cb{};
    ssh_channel_callbacks_struct channel_cb{};

    std::mutex fd_mutex;
    int fd = -1;   // duplicate of the session's socket, only for cutting it
    std::atomic<bool> finished{false};
    std::thread thread;

    // Ends the connection from any thread by shutting the socket down; a blocked read in the
    // session's thread then returns. The descriptor is left open for run() to close.
    void cut()
    {
        std::lock_guard lk(fd_mutex);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    void run();
    void flush();
    bool peer_gone();
    void end_stream();
};

// Accepts only user "api" with the configured password. An empty configured password admits
// nobody, whatever the client sends.
int on_auth_password(ssh_session, const char *user, const char *password, void *userdata)
{
    auto *ss = static_cast<Session *>(userdata);
    ++ss->server->auth_requests;
    ++ss->server->password_attempts;
    const QByteArray &expected = ss->server->options.password;
    if (qstrcmp(user, "api") == 0 && !expected.isEmpty() && expected == QByteArray(password)) {
        ss->authenticated = true;
        return SSH_AUTH_SUCCESS;
    }
    return SSH_AUTH_DENIED;
}

int on_auth_none(ssh_session, const char *, void *userdata)
{
    ++static_cast<Session *>(userdata)->server->auth_requests;
    return SSH_AUTH_DENIED;
}

int on_auth_pubkey(ssh_session, const char *, ssh_key, char, void *userdata)
{
    ++static_cast<Session *>(userdata)->server->auth_requests;
    return SSH_AUTH_DENIED;
}

// Tells libssh how many bytes were used. Returning 0 leaves them in the channel's buffer; data
// that comes without a handler, or on the error stream, is claimed as used and so thrown away.
int on_channel_data(ssh_session, ssh_channel, void *data, uint32_t len, int is_stderr, void *userdata)
{
    auto *ss = static_cast<Session *>(userdata);
    if (!ss->handler || is_stderr)
        return static_cast<int>(len);
    if (!ss->handler->accepting())
        return 0;
    try {   // nothing may unwind through libssh
        ss->handler->on_bytes(QByteArray(static_cast<const char *>(data), static_cast<qsizetype>(len)));
    } catch (...) {
        ss->sink.close();
    }
    return static_cast<int>(len);
}

// End of input ends the command, as a device's "api" does.
void on_channel_eof(ssh_session, ssh_channel, void *userdata)
{
    auto *ss = static_cast<Session *>(userdata);
    if (ss->handler)
        ss->sink.close();
}

void on_channel_close(ssh_session, ssh_channel, void *userdata)
{
    static_cast<Session *>(userdata)->channel_done = true;
}

// Zero accepts the request, anything else refuses it. The handler is stored before on_open() runs,
// and while it is set a second exec on the channel is refused.
int on_exec(ssh_session, ssh_channel, const char *command, void *userdata)
{
    auto *ss = static_cast<Session *>(userdata);
    if (qstrcmp(command, "api") != 0 || ss->handler || !ss->server->factory)
        return 1;
    try {
        ss->handler = ss->server->factory();
        if (!ss->handler)
            return 1;
        ++ss->server->exec_requests;
        ss->handler->on_open(ss->sink);
    } catch (...) {
        ss->handler.reset();
        return 1;
    }
    return 0;
}

int deny_pty(ssh_session, ssh_channel, const char *, int, int, int, int, void *) { return 1; }
int deny_shell(ssh_session, ssh_channel, void *) { return 1; }
int deny_env(ssh_session, ssh_channel, const char *, const char *, void *) { return 1; }
int deny_subsystem(ssh_session, ssh_channel, const char *, void *) { return 1; }

// Returning null refuses the channel. The pointer is kept even after the channel closes, so a
// connection gets one channel in its whole life.
ssh_channel on_channel_open(ssh_session session, void *userdata)
{
    auto *ss = static_cast<Session *>(userdata);
    if (!ss->authenticated || ss->channel)   // one stream per connection, as on the device
        return nullptr;
    ss->channel = ssh_channel_new(session);
    if (!ss->channel)
        return nullptr;
    ss->channel_cb = {};
    ss->channel_cb.userdata = ss;
    ss->channel_cb.channel_data_function = on_channel_data;
    ss->channel_cb.channel_eof_function = on_channel_eof;
    ss->channel_cb.channel_close_function = on_channel_close;
    ss->channel_cb.channel_exec_request_function = on_exec;
    ss->channel_cb.channel_pty_request_function = deny_pty;
    ss->channel_cb.channel_shell_request_function = deny_shell;
    ss->channel_cb.channel_env_request_function = deny_env;
    ss->channel_cb.channel_subsystem_request_function = deny_subsystem;
    ssh_callbacks_init(&ss->channel_cb);
    ssh_set_channel_callbacks(ss->channel, &ss->channel_cb);
    return ss->channel;
}

// Moves what the handler has queued into the channel, on the session's thread. The buffers are
// swapped out under the lock and written after it is released, so a slow client does not hold up
// threads calling send().
void Session::flush()
{
    QByteArray out, err;
    bool close_now = false;
    {
        std::lock_guard lk(sink.m);
        out.swap(sink.out);
        err.swap(sink.err);
        close_now = sink.close_requested;
        sink.close_requested = false;
    }
    if (!channel || channel_done)
        return;
    if (!out.isEmpty())
        ssh_channel_write(channel, out.constData(), static_cast<uint32_t>(out.size()));
    if (!err.isEmpty())
        ssh_channel_write_stderr(channel, err.constData(), static_cast<uint32_t>(err.size()));
    // Checked after the writes, so bytes sent before close() still go out ahead of the end of
    // output.
    if (close_now) {
        // As a command that ends: exit status, end of output, close.
        ssh_channel_request_send_exit_status(channel, 0);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        channel_done = true;
    }
}

// Parts the handler from the sink; a second call finds no handler and does nothing more. The lock
// is let go before on_close(), because a handler may take its own lock there while another thread
// holds that lock and waits for the sink, as MiniDevice's Control::send() does.
void Session::end_stream()
{
    {
        std::lock_guard lk(sink.m);
        sink.live = false;
    }
    if (handler) {
        try {
            handler->on_close();
        } catch (...) {
        }
        handler.reset();
    }
}

// True once the far end has closed its side and no received byte is left to read. Unread bytes
// keep it false, so a last message before a hang-up is still handled.
bool Session::peer_gone()
{
    std::lock_guard lk(fd_mutex);
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        return false;
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
}

// Runs one connection from key exchange to teardown. The callbacks are set first, since login
// requests can arrive as soon as the exchange is over.
void Session::run()
{
    server_cb = {};
    server_cb.userdata = this;
    server_cb.auth_password_function = on_auth_password;
    server_cb.auth_none_function = on_auth_none;
    server_cb.auth_pubkey_function = on_auth_pubkey;
    server_cb.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&server_cb);
    ssh_set_server_callbacks(s, &server_cb);
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD);

    if (!server->stopping && ssh_handle_key_exchange(s) == SSH_OK) {
        ssh_event ev = ssh_event_new();
        const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (ev && wake_fd >= 0 && ssh_event_add_fd(ev, wake_fd, POLLIN, on_wake, nullptr) == SSH_OK) {
            std::lock_guard lk(sink.m);
            sink.wake_fd = wake_fd;
        }
        if (ev && ssh_event_add_session(ev, s) == SSH_OK) {
            while (!server->stopping) {
                const int rc = ssh_event_dopoll(ev, 20);
                flush();
                if (rc == SSH_ERROR || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
                    break;
                // A client that hangs up right after the key exchange (a refused host
                // key) can leave libssh without a pending event for the end of the
                // stream: end the session once the peer is gone and nothing is left.
                if (rc != SSH_OK && peer_gone())
                    break;
                if (channel_done && channel && ssh_channel_is_closed(channel) && handler)
                    end_stream();
            }
            ssh_event_remove_session(ev, s);
        }
        {
            // Cleared under the lock before the descriptor is closed, or a send() could write into
            // an unrelated file that got the same number.
            std::lock_guard lk(sink.m);
            sink.wake_fd = -1;
        }
        if (ev && wake_fd >= 0)
            ssh_event_remove_fd(ev, wake_fd);
        if (ev)
            ssh_event_free(ev);
        if (wake_fd >= 0)
            ::close(wake_fd);
    }
    end_stream();
    {
        // For the same reason fd becomes -1 under its mutex: cut() must not shut down a reused
        // number.
        std::lock_guard lk(fd_mutex);
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ssh_disconnect(s);
    ssh_free(s);
    s = nullptr;
    channel = nullptr;
    --server->open_connections;
    // Set last, since the accept thread joins and destroys the Session after seeing it.
    finished = true;
}

QString fingerprint_of(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0)
        return {};
    char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    const QString text = QString::fromLatin1(fp);
    ssh_string_free_char(fp);
    return text;
}

} // namespace

// Removes ended sessions, or every one when all is set. They leave the list under the lock but are
// joined outside it, so drop_connections() need not wait for a thread to finish.
void SshServer::Impl::reap(bool all)
{
    std::list<std::unique_ptr<Session>> done;
    {
        std::lock_guard lk(sessions_mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (all || (*it)->finished) {
                done.push_back(std::move(*it));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &ss : done) {
        // A running session has to be cut first, or the join could wait on a client that stays
        // silent during the key exchange.
        if (all)
            ss->cut();
        if (ss->thread.joinable())
            ss->thread.join();
    }
}

void SshServer::Impl::accept_loop()
{
    const int lfd = ssh_bind_get_fd(bind);
    while (!stopping) {
        pollfd p{lfd, POLLIN, 0};
        const int n = ::poll(&p, 1, 50);
        reap(false);
        if (n <= 0 || stopping)
            continue;
        ssh_session s = ssh_new();
        if (!s)
            continue;
        if (ssh_bind_accept(bind, s) != SSH_OK) {
            ssh_free(s);
            continue;
        }
        auto ss = std::make_unique<Session>();
        ss->server = this;
        ss->s = s;
        // A separate descriptor, as libssh closes its own during teardown while cut() may run on
        // another thread.
        ss->fd = ::fcntl(ssh_get_fd(s), F_DUPFD_CLOEXEC, 0);
        ++connections;
        ++open_connections;
        Session *raw = ss.get();
        {
            std::lock_guard lk(sessions_mutex);
            sessions.push_back(std::move(ss));
        }
        // Only this thread reaps while the loop runs, so the Session cannot be destroyed between
        // joining the list and getting its thread.
        raw->thread = std::thread([raw] { raw->run(); });
    }
}

SshServer::SshServer(SshServerOptions options, HandlerFactory factory) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    d->factory = std::move(factory);
}

SshServer::~SshServer()
{
    stop();
    if (d->public_key)
        ssh_key_free(d->public_key);
}

bool SshServer::start(QString *error)
{
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        if (d->bind) {
            ssh_bind_free(d->bind);
            d->bind = nullptr;
        }
        return false;
    };
    if (d->bind)
        return fail(QStringLiteral("already started"));

    ssh_key key = nullptr;
    if (d->options.host_key_path.isEmpty()) {
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
            return fail(QStringLiteral("cannot generate a host key"));
    } else if (ssh_pki_import_privkey_file(QFile::encodeName(d->options.host_key_path).constData(),
                                           nullptr, nullptr, nullptr, &key)
               != SSH_OK) {
        return fail(QStringLiteral("cannot read the host key %1").arg(d->options.host_key_path));
    }
    if (d->public_key)
        ssh_key_free(d->public_key);
    d->public_key = nullptr;
    ssh_pki_export_privkey_to_pubkey(key, &d->public_key);
    d->key_type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    d->fingerprint = fingerprint_of(key);
    char *b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK) {
        d->key_base64 = QByteArray(b64);
        ssh_string_free_char(b64);
    }

    d->bind = ssh_bind_new();
    if (!d->bind) {
        ssh_key_free(key);
        return fail(QStringLiteral("cannot create the listener"));
    }
    bool no = false;
    const QByteArray addr = d->options.bind_address.toUtf8();
    unsigned int port = d->options.port;
    // Keeps libssh from reading the machine's own SSH server configuration, which could change the
    // test server's settings.
    ssh_bind_options_set(d->bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
    ssh_bind_options_set(d->bind, SSH_BIND_OPTIONS_BINDADDR, addr.constData());
    ssh_bind_options_set(d->bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    // The listener takes the key over.
    if (ssh_bind_options_set(d->bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        return fail(QStringLiteral("cannot use the host key"));
    }
    if (ssh_bind_listen(d->bind) != SSH_OK)
        return fail(QStringLiteral("cannot listen: %1").arg(QString::fromUtf8(ssh_get_error(d->bind))));

    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // With port 0 the system picks the port, so the real one is read back from the socket.
    if (::getsockname(ssh_bind_get_fd(d->bind), reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return fail(QStringLiteral("cannot read the port"));
    d->port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    // Cleared before the thread starts, or a start after stop() would leave accept_loop() at once.
    d->stopping = false;
    d->accept_thread = std::thread([impl = d.get()] { impl->accept_loop(); });
    return true;
}

// The order matters: the flag stops new work, the join ensures that no session is added after
// reap(true) has emptied the list, and the listener goes last because accept_loop() uses it. A
// repeated call finds nothing left to do.
void SshServer::stop()
{
    d->stopping = true;
    if (d->accept_thread.joinable())
        d->accept_thread.join();
    d->reap(true);
    if (d->bind) {
        ssh_bind_free(d->bind);
        d->bind = nullptr;
    }
}

quint16 SshServer::port() const { return d->port; }
QString SshServer::host_key_type() const { return d->key_type; }
QString SshServer::host_key_fingerprint() const { return d->fingerprint; }
QByteArray SshServer::host_public_key() const { return d->key_base64; }

bool SshServer::write_public_key(const QString &path) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray line = d->key_type.toLatin1() + ' ' + d->key_base64 + " test-device\n";
    return f.write(line) == line.size();
}

int SshServer::connections() const { return d->connections; }
int SshServer::open_connections() const { return d->open_connections; }
int SshServer::auth_requests() const { return d->auth_requests; }
int SshServer::password_attempts() const { return d->password_attempts; }
int SshServer::exec_requests() const { return d->exec_requests; }

// Holding the list's lock keeps the sessions alive during the cut. They stay listed until their
// threads end and reap() collects them.
void SshServer::drop_connections()
{
    std::lock_guard lk(d->sessions_mutex);
    for (auto &ss : d->sessions)
        ss->cut();
}
