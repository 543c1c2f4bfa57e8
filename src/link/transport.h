// One open byte stream to a device: a serial port or an SSH channel. The reader
// thread reads, the GUI, connect and heartbeat threads write: an implementation
// must allow one reader and several writers at once, hand each write to the
// stream whole (writes never interleave), and let close() run from any thread
// (a read or write in progress then returns or fails promptly).
#pragma once

#include <QByteArray>
#include <QString>

#include "link/tlv.h"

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
    virtual QString closed_reason() const { return {}; }

    // Line rate of a serial stream; 0 for a stream without one.
    virtual int baud() const { return 0; }
    // Changes the line rate after pending output has gone out; throws LinkError.
    virtual void set_baud(int) { throw LinkError(QStringLiteral("The stream has no line rate")); }
};

// What a stream says when it closed itself after a write ended part-way.
inline QString cut_frame_text(const QString &error)
{
    return QStringLiteral("The link was closed after a frame was cut short: %1").arg(error);
}
