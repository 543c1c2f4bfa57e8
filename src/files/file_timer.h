// A timer the file browser is given, so that tests fire its ticks themselves.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class FileTimer {
public:
    virtual ~FileTimer() = default;
    // (Re)starts: the next timeout comes ms from now.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
    // Called on every timeout; a single-shot timer is no longer active by then.
    std::function<void()> on_timeout;
};

// The program's timer: a QTimer on the thread that makes it.
class QtFileTimer : public FileTimer {
public:
    explicit QtFileTimer(bool single_shot)
    {
        timer_.setSingleShot(single_shot);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (on_timeout)
                on_timeout();
        });
    }
    void start(int ms) override { timer_.start(ms); }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};
