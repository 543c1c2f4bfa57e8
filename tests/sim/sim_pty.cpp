/*
 * Runs the device behind a pty: one thread polls the master, feeds what it reads to the device and
 * sends out the device's timed replies, with output going back through send(). fd_mu_ guards the
 * descriptors, which hang_up() may close while the thread runs. sleep_mu_ serves the waits that
 * stop() cuts short, and a byte in the wake pipe gets the thread out of poll(). stop() joins that
 * thread, so it must be called from another one.
 */
#include "sim_pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// A termios speed is a code and need not equal the rate, so it is looked up: B9600 gives 9600.
int SimPty::baud_of_speed(unsigned speed)
{
    static const struct {
        speed_t speed;
        int baud;
    } table[] = {{B300, 300},       {B600, 600},       {B1200, 1200},       {B2400, 2400},       {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
                 {B230400, 230400}, {B460800, 460800}, {B921600, 921600},   {B1000000, 1000000}, {B1500000, 1500000},
                 {B2000000, 2000000}, {B3000000, 3000000}, {B4000000, 4000000}};
    for (const auto &e : table)
        if (e.speed == speed)
            return e.baud;
    return 0;
}

SimPty::SimPty()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
    slave_path_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error(std::string("open slave: ") + std::strerror(errno));
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering binary
    // traffic. The master is non-blocking so that send() can wait in short steps and notice a
    // stop.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Non-blocking at both ends: the drain loop in run() ends once the pipe is empty, and a full
    // pipe cannot hold up stop() or hang_up().
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

SimPty::~SimPty()
{
    // The thread must be gone before the descriptors it polls are closed.
    stop();
    std::lock_guard g(fd_mu_);
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void SimPty::start()
{
    // A stop is final: stop_ stays set, so a thread started afterwards leaves its loop at once.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void SimPty::stop()
{
    stop_ = true;
    {
        // Taking the lock after setting stop_ means a waiter has either seen the flag or is
        // already waiting, so the notification is not lost.
        std::lock_guard g(sleep_mu_);
        sleep_cv_.notify_all();
    }
    const char c = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_[1], &c, 1);
    if (thread_.joinable())
        thread_.join();
}

int SimPty::line_baud() const
{
    std::lock_guard g(fd_mu_);
    if (slave_ < 0)
        return 0;
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0)
        return 0;
    return baud_of_speed(::cfgetospeed(&tio));
}

void SimPty::hang_up()
{
    {
        std::lock_guard g(fd_mu_);
        // A second close could hit a descriptor number that has since been reused.
        if (hung_up_)
            return;
        hung_up_ = true;
        ::close(master_);
        master_ = -1;
        ::close(slave_);
        slave_ = -1;
    }
    const char c = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_[1], &c, 1);
}

bool SimPty::program_listens() const
{
    const int baud = device_.baud();
    // A device rate of 0 means no rate is required, so being attached is enough.
    return !hung_up_ && device_.attached() && (baud == 0 || line_baud() == baud);
}

bool SimPty::push_envelope(const QByteArray &envelope_value)
{
    if (!program_listens())
        return false;
    device_.push_envelope(envelope_value, *this);
    return true;
}

void SimPty::pause(int ms)
{
    std::unique_lock lk(sleep_mu_);
    sleep_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void SimPty::send(const QByteArray &bytes)
{
    qsizetype off = 0;
    while (off < bytes.size() && !stop_) {
        int fd;
        ssize_t r;
        {
            // Held for one write at a time, so hang_up() can get in while a full buffer is waited
            // out.
            std::lock_guard g(fd_mu_);
            fd = master_;
            if (fd < 0)
                return;
            r = ::write(fd, bytes.constData() + off, bytes.size() - off);
        }
        if (r > 0) {
            off += r;
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            return;
        }
    }
}

void SimPty::run()
{
    char buf[4096];
    // With wire pacing: when the bytes read so far would have finished arriving.
    std::chrono::steady_clock::time_point line_free = std::chrono::steady_clock::now();
    while (!stop_ && !hung_up_) {
        int fd;
        {
            std::lock_guard g(fd_mu_);
            fd = master_;
        }
        if (fd < 0)
            break;
        // What the device sends on its own goes out from this thread, between
        // the replies to what it read.
        int wait_ms = 200;
        // Timed replies stay with the device while nobody listens. A reply due in 30 ms shortens
        // the wait to 30; a negative value leaves it at 200.
        if (program_listens()) {
            if (device_.due_in_ms() == 0)
                device_.push_due(*this);
            if (const int due = device_.due_in_ms(); due >= 0)
                wait_ms = std::min(wait_ms, due);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) <= 0)
            continue;
        // Back to the loop condition, which tells a stop or hang-up; unread input stays for the
        // next poll.
        if (fds[1].revents) {
            char drain[16];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        const int baud = line_baud();
        // At 9600 baud a paced read takes at most 9 bytes, about 9.4 ms. At 300 the division gives
        // 0, so the lower bound makes it one byte.
        const bool paced = wire_pace_ && baud > 0;
        // Paced, a read takes about 10 ms of the line's bytes at most.
        const size_t want = paced ? std::clamp<size_t>(size_t(baud) / 1000, 1, sizeof buf) : sizeof buf;
        ssize_t r;
        {
            std::lock_guard g(fd_mu_);
            // A hang-up may have closed the master since the poll.
            if (master_ != fd)
                continue;
            r = ::read(fd, buf, want);
        }
        if (r > 0 && paced) {
            const auto now = std::chrono::steady_clock::now();
            // Ten bits a byte: 9 bytes at 9600 baud take 9375 microseconds. Counting from the
            // later of the two times queues reads that follow closely, while idle time earns no
            // credit for a faster burst.
            line_free = std::max(line_free, now) + std::chrono::microseconds(qint64(r) * 10'000'000 / baud);
            std::unique_lock lk(sleep_mu_);
            sleep_cv_.wait_until(lk, line_free, [this] { return stop_.load(); });
        }
        if (r > 0)
            device_.feed(QByteArrayView(buf, r), line_baud(), *this);
        else if (r < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            break;
        else if (r < 0 && errno == EIO)
            ::poll(nullptr, 0, 10); // no slave open right now
    }
}
