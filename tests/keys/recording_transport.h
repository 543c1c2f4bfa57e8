// An open stream that records every frame the link writes and never has
// anything to read; closing it makes writes fail as a broken link does.
#pragma once

#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/transport.h"

class RecordingTransport : public Transport {
public:
    Kind kind() const override { return Kind::Ssh; }
    ReadResult read(qsizetype) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ReadResult{open_ ? ReadResult::Status::Timeout : ReadResult::Status::Eof, {}, {}};
    }
    void write(const QByteArray &data) override
    {
        if (!open_)
            throw LinkError(QStringLiteral("The stream is closed"));
        std::lock_guard g(mu_);
        frames_ << QString::fromLatin1(data.toHex(' ').toUpper());
    }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    QStringList take()
    {
        std::lock_guard g(mu_);
        return std::exchange(frames_, {});
    }

private:
    std::atomic<bool> open_{true};
    std::mutex mu_;
    QStringList frames_;
};
