// Shared pieces of the SSH link tests: scripted answers to the host-key
// question, a frame reader that reads the way the link's reader does, a
// version confirmation like the link's, and a loopback port nobody listens on.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/ssh_procedure.h"
#include "link/ssh_questions.h"
#include "link/ssh_transport.h"

// A loopback port with nothing listening on it, for a peer that refuses or a
// server that is to take it.
inline int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class ScriptedQuestions : public SshQuestions {
public:
    explicit ScriptedQuestions(bool answer = true) : answer_(answer) {}
    bool ask_unknown_host_key(const HostKeyInfo &info, std::stop_token) override
    {
        std::lock_guard lk(m_);
        asked_.append(info);
        return answer_;
    }
    QList<HostKeyInfo> asked() const
    {
        std::lock_guard lk(m_);
        return asked_;
    }

private:
    mutable std::mutex m_;
    bool answer_;
    QList<HostKeyInfo> asked_;
};

// GET of the version type, and the legacy version request, as the link sends them.
inline QByteArray get_version_frame() { return QByteArray::fromHex("414C323262040B028096"); }
inline QByteArray legacy_version_request() { return QByteArray::fromHex("414C4552543203809600"); }

// Reads one "AL22b" frame the way the link's reader asks: one byte at a time
// for the prefix and the length, then what the payload still lacks; a read
// time-out drops a partial frame. Gives up (empty result) on end of stream, an
// error or when limit_ms has passed. last gets the status of the last read.
inline QByteArray read_frame(Transport &t, int limit_ms, Transport::ReadResult::Status *last = nullptr)
{
    static const QByteArray prefix("AL22b");
    enum { Prefix, Length, Payload } st = Prefix;
    QByteArray frame;
    qsizetype whole = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit_ms) {
        qsizetype want = 1;
        if (st == Payload) {
            want = whole - frame.size();
            if (want == 0)
                return frame;
        }
        const Transport::ReadResult r = t.read(want);
        if (last)
            *last = r.status;
        if (r.status == Transport::ReadResult::Status::Eof || r.status == Transport::ReadResult::Status::Error)
            return {};
        if (r.status != Transport::ReadResult::Status::Data) {
            frame.clear();
            st = Prefix;
            continue;
        }
        if (st == Payload) {
            frame += r.data;
            continue;
        }
        const char c = r.data[0];
        if (st == Prefix) {
            if (c == prefix[frame.size()])
                frame += c;
            else
                frame = c == 'A' ? QByteArray("A") : QByteArray();
            if (frame.size() == prefix.size())
                st = Length;
            continue;
        }
        frame += c;
        const int b0 = static_cast<unsigned char>(frame[5]);
        if (frame.size() == 6 && (b0 & 0x80))
            continue;
        const int length = frame.size() == 6 ? b0 : ((b0 & 0x7F) << 8) | static_cast<unsigned char>(c);
        whole = frame.size() + length;
        st = Payload;
    }
    return {};
}

// What the link does once the channel runs: send the version requests, wait for
// the reply. Keeps the transport and the reply for the test.
struct VersionConfirm {
    int wait_ms = 5000;
    std::shared_ptr<SshTransport> transport;
    QByteArray reply;

    SshVersionConfirm fn()
    {
        return [this](std::shared_ptr<SshTransport> t) {
            transport = t;
            t->write(get_version_frame());
            t->write(legacy_version_request());
            reply = read_frame(*t, wait_ms);
            return !reply.isEmpty();
        };
    }
};
