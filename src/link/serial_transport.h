// A serial port on POSIX termios. One object is shared by the reader, GUI, connect
// and heartbeat threads: reads wait in poll() without holding a lock, writes are
// serialised by one write lock (so frames, heartbeats and speed changes never
// interleave on the wire), and close() wakes a waiting reader or writer.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>

#include "link/transport.h"

// A failure reported by the serial-port layer (open, configure, read or write).
class SerialPortError : public LinkError {
public:
    using LinkError::LinkError;
};

class SerialTransport : public Transport {
public:
    // Opens device at baud, 8N1, no flow control, DTR and RTS asserted (where the
    // device supports them); throws SerialPortError.
    SerialTransport(const QString &device, int baud, int read_timeout_ms, int write_timeout_ms = 2000,
                    int drain_limit_ms = 1000);
    ~SerialTransport() override;
    SerialTransport(const SerialTransport &) = delete;
    SerialTransport &operator=(const SerialTransport &) = delete;

    Kind kind() const override { return Kind::Serial; }
    // Waits up to the read time-out for the first bytes, then returns what has
    // arrived, at most n bytes.
    ReadResult read(qsizetype n) override;
    void write(const QByteArray &data) override;
    void close() override;
    bool is_open() const override;
    int baud() const override;
    void set_baud(int baud) override;

    // Collects bytes until n have arrived or timeout_ms has passed; throws
    // SerialPortError on a port failure.
    QByteArray read_for(qsizetype n, int timeout_ms);
    // Closes the device and opens it again at baud with a new read time-out.
    void reopen(int baud, int read_timeout_ms);
    void set_read_timeout(int ms);
    int read_timeout() const;
    // Discards unread input and unsent output.
    void clear_buffers();
    QString device() const { return device_; }

    // Whether the termios layer has a constant for this rate.
    static bool rate_supported(int baud);

private:
    // Writes data from off on, advancing off; throws SerialPortError.
    void write_from(const QByteArray &data, qsizetype &off);
    // Waits up to timeout_ms for the first bytes; returns them (fill false) or
    // goes on until n bytes have come or the time is up (fill true).
    ReadResult collect(qsizetype n, int timeout_ms, bool fill);
    void open_fd(int baud);
    void close_fd();
    void apply_rate(int fd, int baud);

    const QString device_;
    const int write_timeout_ms_;
    const int drain_limit_ms_;
    mutable std::mutex state_mu_; // fd_ and the syscalls that use it
    std::mutex write_mu_;         // one whole write (or speed change) at a time
    int fd_ = -1;
    int wake_fd_ = -1;            // eventfd signalled by close()
    std::atomic<bool> closed_{false};
    std::atomic<int> baud_{0};
    std::atomic<int> read_timeout_ms_{500};
};
