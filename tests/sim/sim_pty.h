// The simulated device behind a pseudo-terminal that it creates itself: the
// program opens slave_path() as its serial port. The device sees the line rate
// the program set on the slave, so it answers only at its own rate. Runs on its
// own thread; usable in-process from tests and from quorl-sim's main.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim_device.h"

class SimPty : public SimSink {
public:
    // Creates the pty pair and keeps the slave open (so its settings persist
    // while the program closes and reopens it); throws std::runtime_error.
    SimPty();
    ~SimPty() override;
    SimPty(const SimPty &) = delete;
    SimPty &operator=(const SimPty &) = delete;

    SimDevice &device() { return device_; }
    QString slave_path() const { return slave_path_; }

    void start();
    void stop();
    // The line rate the program set on the slave; 0 after a hang-up.
    int line_baud() const;
    bool hung_up() const { return hung_up_; }
    // The device takes the program's bytes no faster than the line rate the
    // program set carries them (10 bits a byte), as a real line does; the pty's
    // own buffer then fills and holds the program's writes back. Off by default.
    void set_wire_pace(bool on) { wire_pace_ = on; }

    // Pushes a data envelope with this value to the program, as when the radio
    // heard a message. False (nothing sent) unless a program is attached at the
    // device's own line rate. The device's own timed replies (SimDevice::push_due)
    // go out under the same condition from the pty's thread.
    bool push_envelope(const QByteArray &envelope_value);

    // SimSink
    void send(const QByteArray &bytes) override;
    void pause(int ms) override;
    // Closes the master side: the program's next read fails as on an unplug.
    void hang_up() override;

    // Baud rate of a termios speed constant, 0 when unknown.
    static int baud_of_speed(unsigned speed);

private:
    void run();
    // A program is attached at the device's own line rate.
    bool program_listens() const;

    SimDevice device_;
    QString slave_path_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex fd_mu_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hung_up_{false};
    std::atomic<bool> wire_pace_{false};
    std::mutex sleep_mu_;
    std::condition_variable sleep_cv_;
};
