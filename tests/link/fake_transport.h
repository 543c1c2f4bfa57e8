// A scripted transport: reads come from a queue the test fills, writes are
// recorded. Safe for the reader, heartbeat and test threads at once.
#pragma once

#include <QByteArray>
#include <QList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "link/transport.h"

// Stands in for a real connection: the test queues read results and later inspects what was
// written. One mutex guards the queue, the records and the flags, and one condition variable wakes
// a waiting read on new data, a scripted exception or a close. A read takes from the front queue
// entry only, so it does not join bytes from two pushes. Once closed, reads return an error and
// writes throw LinkError, while the records stay readable.
class FakeTransport : public Transport {
public:
    explicit FakeTransport(Kind kind, int baud = 115200) : kind_(kind), baud_(kind == Kind::Serial ? baud : 0) {}

    void push_data(const QByteArray &bytes) { push({ReadResult::Status::Data, bytes, {}}); }
    void push_status(ReadResult::Status status) { push({status, {}, QStringLiteral("scripted failure")}); }
    void push_throw()
    {
        // The exception is a flag and not a queue entry, so it overtakes data still waiting. To
        // have a frame read first, a test must wait until it has been handled.
        std::lock_guard g(mu_);
        throw_next_ = true;
        cv_.notify_all();
    }
    QList<QByteArray> writes() const
    {
        std::lock_guard g(mu_);
        return writes_;
    }
    // Counts refused writes too, unlike writes(), so a write tried after close() shows here.
    int write_attempts(const QByteArray &frame) const
    {
        std::lock_guard g(mu_);
        return static_cast<int>(attempts_.count(frame));
    }
    bool closed() const
    {
        std::lock_guard g(mu_);
        return closed_;
    }
    QList<int> baud_changes() const
    {
        std::lock_guard g(mu_);
        return baud_changes_;
    }

    Kind kind() const override { return kind_; }
    ReadResult read(qsizetype n) override
    {
        std::unique_lock lk(mu_);
        // Like a read time-out: wait a little for scripted data.
        cv_.wait_for(lk, std::chrono::milliseconds(50), [&] { return closed_ || throw_next_ || !queue_.empty(); });
        // The checks run in a fixed order: exception, closed, then queue. Entries still queued
        // when the transport closes are therefore not delivered.
        if (throw_next_) {
            throw_next_ = false;
            throw std::runtime_error("scripted exception");
        }
        if (closed_)
            return {ReadResult::Status::Error, {}, QStringLiteral("closed")};
        if (queue_.empty())
            return {ReadResult::Status::Timeout, {}, {}};
        ReadResult &front = queue_.front();
        if (front.status != ReadResult::Status::Data) {
            ReadResult r = front;
            queue_.pop_front();
            return r;
        }
        // Hands out at most n bytes and leaves the rest at the front. With a 10-byte entry,
        // read(1) returns one byte and keeps nine; the entry goes once it is empty.
        ReadResult r{ReadResult::Status::Data, front.data.left(n), {}};
        front.data.remove(0, r.data.size());
        if (front.data.isEmpty())
            queue_.pop_front();
        return r;
    }
    void write(const QByteArray &data) override
    {
        std::lock_guard g(mu_);
        // Recorded before the closed check, so that an attempt counts even when it throws.
        attempts_ << data;
        if (closed_)
            throw LinkError(QStringLiteral("closed"));
        writes_ << data;
    }
    void close() override
    {
        std::lock_guard g(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    // closed() locks mu_, which is not recursive, so this must not be called with mu_ held.
    bool is_open() const override { return !closed(); }
    int baud() const override
    {
        std::lock_guard g(mu_);
        return baud_;
    }
    void set_baud(int baud) override
    {
        std::lock_guard g(mu_);
        if (kind_ != Kind::Serial)
            throw LinkError(QStringLiteral("no line rate"));
        baud_ = baud;
        baud_changes_ << baud;
    }

private:
    void push(const ReadResult &r)
    {
        std::lock_guard g(mu_);
        queue_.push_back(r);
        cv_.notify_all();
    }

    const Kind kind_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ReadResult> queue_;
    QList<QByteArray> writes_, attempts_;
    QList<int> baud_changes_;
    int baud_;
    bool closed_ = false;
    bool throw_next_ = false;
};
