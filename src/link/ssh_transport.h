// The device link over the network: an SSH-2 session channel that runs the
// device's "api" command and carries the API2 byte stream both ways.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "link/tlv.h"
#include "link/timings.h"
#include "link/transport.h"

class SshQuestions;
struct addrinfo;

// Host name lookup with getaddrinfo's contract; the list it gives is freed with
// freeaddrinfo.
using NameResolver =
    std::function<int(const char *node, const char *service, const addrinfo *hints, addrinfo **res)>;

inline constexpr int SSH_DEFAULT_PORT = 4422;
inline constexpr char SSH_USER[] = "api";
inline constexpr char SSH_COMMAND[] = "api";
// Largest read from the channel's error stream per read call.
inline constexpr int SSH_STDERR_CHUNK = 512;

struct SshConfig {
    // Known-hosts store; empty means known_hosts_default_path().
    QString known_hosts_path;
    SshTimings timings;
    // Empty means getaddrinfo; tests put a lookup of their own here.
    NameResolver resolver = nullptr;
};

struct SshAddress {
    QString host;
    int port = SSH_DEFAULT_PORT;
};

// The attempt was ended because the link was closed meanwhile; nothing to report.
class SshCancelled : public LinkError {
public:
    SshCancelled() : LinkError(QStringLiteral("Connection attempt cancelled")) {}
};

// "host" or "host:port", split at the first colon; the port text may carry a sign
// and surrounding blanks. Throws LinkError "'%s' is not a valid port".
SshAddress parse_ssh_address(const QString &ip);

// The program's own known-hosts file in the user's data folder.
QString known_hosts_default_path();

// Overwrites the characters of s, then empties it. Does not reach copies that
// share its data: call it on the only copy.
void wipe_secret(QString &s);

// For tests: called with each buffer wipe_secret has just overwritten, before
// it is released. Null (the default) for none.
using WipeObserver = void (*)(const QChar *data, qsizetype size);
void set_wipe_observer(WipeObserver observer);

// Device text as it may go to a terminal: C0 controls other than tab and
// newline, DEL and C1 controls become visible escapes ("\x1b").
QString terminal_safe_text(const QString &text);

// Open stream to the device. One reader and any number of writers may use it at
// once; close() may run on any thread. The libssh session is not thread-safe, so
// every use of it holds one mutex; a waiting read waits for the socket without
// it, so writers never wait for a reader.
class SshTransport final : public Transport {
public:
    ~SshTransport() override;
    SshTransport(const SshTransport &) = delete;
    SshTransport &operator=(const SshTransport &) = delete;

    Kind kind() const override { return Kind::Ssh; }
    // Data: 1..n bytes. Timeout: nothing within the channel time-out, also after
    // close() and for n < 1 (nothing asked is no end of stream). Eof: the device
    // ended the stream or the connection is gone (error says which). Error: any
    // other failure.
    // Text on the error stream goes to the stderr sink on the way.
    ReadResult read(qsizetype n) override;
    // Sends all of data or throws LinkError (closed, peer not taking data within
    // the channel time-out, connection lost).
    void write(const QByteArray &data) override;
    // Ends the whole SSH connection. Unblocks a read or write in progress.
    void close() override;
    bool is_open() const override;

    // Receives the device's error-stream text; the default prints it to stdout.
    void set_stderr_sink(std::function<void(const QString &)> sink);

    // Steps 2 to 6 of a connection: TCP, key exchange, host-key check (asking the
    // user about an unknown key), password login as "api", exec "api" on a
    // session channel. pw (taken by reference, not moved from) is wiped once
    // sent, and on every failure. A stop request ends the attempt (SshCancelled).
    // Throws LinkError with the text that follows "Error connecting to device: ".
    static std::unique_ptr<SshTransport> open(const SshAddress &address, QString &&pw,
                                              SshQuestions &questions, const SshConfig &config,
                                              std::stop_token stop = {});

private:
    struct Connection;
    SshTransport(std::unique_ptr<Connection> conn, const SshTimings &timings);
    // Ends a read's wait for the socket (after a write, on close).
    void wake_reader();
    QByteArray take_stderr_locked();
    void emit_stderr(const QByteArray &bytes);

    std::unique_ptr<Connection> conn_;
    SshTimings timings_;
    std::timed_mutex io_;                // guards every libssh call on the session
    const int wake_fd_;                  // eventfd that ends a read's wait
    std::atomic<bool> open_{true};
    std::mutex sink_mutex_;
    std::function<void(const QString &)> stderr_sink_;
};
