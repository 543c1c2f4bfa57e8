// A stream whose writes hang until released (or closed), as a device out of
// range; writes are recorded once they complete.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fake_transport.h"

// Holds each write on a condition variable until release() or close(), then passes it to
// FakeTransport, which records it. wait_started() lets a test wait until a write is really hanging
// before it acts. Release is lasting: later writes go straight through.
class StallTransport : public FakeTransport {
public:
    StallTransport() : FakeTransport(Kind::Serial, 115200) {}
    void write(const QByteArray &data) override
    {
        {
            std::unique_lock lk(stall_mu_);
            ++started_;
            stall_cv_.notify_all();
            // After 20 seconds with neither release nor close the write goes on as if released, so
            // a test cannot hang for good.
            stall_cv_.wait_for(lk, std::chrono::seconds(20), [&] { return released_ || stall_closed_; });
            if (stall_closed_)
                throw LinkError(QStringLiteral("closed"));
        }
        FakeTransport::write(data);
    }
    void close() override
    {
        {
            std::lock_guard g(stall_mu_);
            stall_closed_ = true;
        }
        stall_cv_.notify_all();
        FakeTransport::close();
    }
    void release()
    {
        {
            std::lock_guard g(stall_mu_);
            released_ = true;
        }
        stall_cv_.notify_all();
    }
    bool wait_started(int n)
    {
        std::unique_lock lk(stall_mu_);
        // False means that fewer than n writes had begun within five seconds.
        return stall_cv_.wait_for(lk, std::chrono::seconds(5), [&] { return started_ >= n; });
    }

private:
    std::mutex stall_mu_;
    std::condition_variable stall_cv_;
    int started_ = 0;
    bool released_ = false;
    bool stall_closed_ = false;
};
