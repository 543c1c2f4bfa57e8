// One open byte stream to a device: a serial port or an SSH channel. The reader
// thread reads, the GUI, connect and heartbeat threads write: an implementation
// must allow one reader and several writers at once, hand each write to the
// stream whole (writes never interleave), and let close() run from any thread
// (a read or write in progress then returns or fails promptly).
#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>

#include "link/tlv.h"

// What ended a stream whose device end closed it.
inline constexpr char DEVICE_CLOSED_TEXT[] = "The device closed the connection";

class Transport {
public:
    enum class Kind { Serial, Ssh };

    struct ReadResult {
        enum class Status { Data, Timeout, Eof, Error };
        Status status = Status::Timeout;
        QByteArray data;   // at most the count asked for
        QString error;     // for Status::Error, and what ended the stream for Status::Eof
    };

    virtual ~Transport() = default;
    virtual Kind kind() const = 0;
    // Waits at most the transport's read time-out for up to n bytes (n >= 1).
    virtual ReadResult read(qsizetype n) = 0;
    // Writes all of data in one piece; throws LinkError on failure.
    virtual void write(const QByteArray &data) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Why the stream closed itself (a write that ended part-way), or empty.
    QString closed_reason() const
    {
        std::lock_guard g(reason_mu_);
        return closed_reason_;
    }

    // Line rate of a serial stream; 0 for a stream without one.
    virtual int baud() const { return 0; }
    // Changes the line rate after pending output has gone out; throws LinkError.
    virtual void set_baud(int) { throw LinkError(QStringLiteral("The stream has no line rate")); }

protected:
    // A write ended part-way (error says why): the device would take the next
    // frame for the rest of the cut one, so the stream is closed, with the reason.
    void close_after_cut(const QString &error)
    {
        {
            std::lock_guard g(reason_mu_);
            closed_reason_ = QStringLiteral("The link was closed after a frame was cut short: %1").arg(error);
        }
        close();
    }

private:
    mutable std::mutex reason_mu_;
    QString closed_reason_;
};
