// A small SSH-2 server for tests and for trying the program by hand: password
// login for user "api", and an exec request "api" on a session channel that joins
// the channel to a byte-stream handler (the simulated device). Listens on a
// loopback port (a free one by default), one thread per connection.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// The handler's way back to the client. Any thread; the bytes go out from the
// session's thread within a poll slice. Calls after the stream closed are dropped.
class SshStreamSink {
public:
    virtual ~SshStreamSink() = default;
    virtual void send(const QByteArray &bytes) = 0;          // channel's standard output
    virtual void send_stderr(const QByteArray &bytes) = 0;   // channel's error stream
    virtual void close() = 0;                                // end of stream, then channel close
};

// One per "api" command. Called on the session's thread.
class SshStreamHandler {
public:
    virtual ~SshStreamHandler() = default;
    // The sink stays valid until on_close() returns.
    virtual void on_open(SshStreamSink &sink) = 0;
    virtual void on_bytes(const QByteArray &bytes) = 0;
    virtual void on_close() {}
    // While false the server leaves client bytes unread: the client's window
    // runs out and its writes stall, as with a device that stopped reading.
    virtual bool accepting() const { return true; }
};

struct SshServerOptions {
    QString bind_address = QStringLiteral("127.0.0.1");
    quint16 port = 0;             // 0: a free port, see SshServer::port()
    QByteArray password;          // for user "api"
    QString host_key_path;        // private key file; empty: a new Ed25519 key
};

class SshServer {
public:
    using HandlerFactory = std::function<std::unique_ptr<SshStreamHandler>()>;

    SshServer(SshServerOptions options, HandlerFactory factory);
    ~SshServer();   // stop()
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    bool start(QString *error = nullptr);
    // Closes the listener and every connection, and joins all threads.
    void stop();

    quint16 port() const;
    QString host_key_type() const;          // e.g. "ssh-ed25519"
    QString host_key_fingerprint() const;   // "SHA256:..."
    QByteArray host_public_key() const;     // base64 key blob, as in known_hosts
    // Writes the host key's public half in OpenSSH ".pub" form.
    bool write_public_key(const QString &path) const;

    int connections() const;        // TCP connections accepted
    int open_connections() const;   // of which still running
    int auth_requests() const;      // user-authentication requests of any method
    int password_attempts() const;
    int exec_requests() const;      // accepted "api" commands

    // Cuts every connection's TCP stream without any SSH goodbye, as when the
    // device loses power or the network.
    void drop_connections();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
