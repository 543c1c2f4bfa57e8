/*
 * Drives a serial port through a non-blocking descriptor, with poll() doing the waiting so that
 * timeouts are kept here and not by the terminal driver. write_mu_ keeps whole frames, speed
 * changes and reopens apart and is taken before state_mu_, which guards fd_ and is not held while
 * polling. close() takes only state_mu_, so it can break into a read or write that is waiting. It
 * does so through wake_fd_, which each poll() watches beside the port.
 */
#include "serial_transport.h"

#include <QElapsedTimer>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/sys_error.h"

namespace {
struct RateEntry {
    int baud;
    speed_t speed;
};
constexpr RateEntry RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly: a rate that is not in the table is unsupported, not rounded to a near one.
std::optional<speed_t> speed_of(int baud)
{
    for (const RateEntry &r : RATES)
        if (r.baud == baud)
            return r.speed;
    return std::nullopt;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool is_pty(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

const QString NOT_OPEN = QStringLiteral("Attempting to use a port that is not open");

// Never below 0, because poll() takes a negative timeout as no limit: 620 ms into a limit of 500
// gives 0, not -120.
int remaining_ms(const QElapsedTimer &t, int limit_ms)
{
    return static_cast<int>(qMax<qint64>(0, limit_ms - t.elapsed()));
}
} // namespace

bool SerialTransport::rate_supported(int baud)
{
    return speed_of(baud).has_value();
}

SerialTransport::SerialTransport(const QString &device, int baud, int read_timeout_ms, int write_timeout_ms,
                                 int drain_limit_ms)
    : device_(device), write_timeout_ms_(write_timeout_ms), drain_limit_ms_(drain_limit_ms),
      read_timeout_ms_(read_timeout_ms)
{
    // Nothing here reads this counter back, so once close() has written to it, every later poll()
    // returns at once.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
        throw SerialPortError(errno_text(errno));
    // The destructor does not run for a constructor that throws, so wake_fd_ has to be closed by
    // hand.
    try {
        std::lock_guard g(state_mu_);
        open_fd(baud);
    } catch (...) {
        ::close(wake_fd_);
        throw;
    }
}

SerialTransport::~SerialTransport()
{
    // Has to come first, as it writes to wake_fd_.
    close();
    ::close(wake_fd_);
}

void SerialTransport::apply_rate(int fd, int baud)
{
    // Looked up before the port is touched, so an unknown rate throws with the settings and baud_
    // unchanged.
    const std::optional<speed_t> speed = speed_of(baud);
    if (!speed)
        throw SerialPortError(QStringLiteral("Invalid baud rate: %1").arg(baud));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw SerialPortError(QStringLiteral("Could not configure port: %1").arg(errno_text(errno)));
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    // A pseudo-terminal has no line to clock: a rate it refuses does not matter.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && !is_pty(fd))
        throw SerialPortError(QStringLiteral("Could not configure port: %1").arg(errno_text(errno)));
    baud_ = baud;
}

// Caller holds state_mu_.
void SerialTransport::open_fd(int baud)
{
    const QByteArray path = device_.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting for a carrier and makes later reads and writes return
    // EAGAIN instead of blocking under state_mu_. O_NOCTTY keeps the port from becoming the
    // process's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(device_, errno_text(errno)));
    try {
        // Keep other programs off the port while it is ours.
        ::ioctl(fd, TIOCEXCL);
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            throw SerialPortError(QStringLiteral("Could not configure port: %1").arg(errno_text(errno)));
        ::cfmakeraw(&tio);
        // Eight data bits, no parity, one stop bit and no flow control in hardware or software;
        // CLOCAL ignores the modem status lines.
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both at 0 a read returns at once with what is there, leaving the waiting to poll().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            throw SerialPortError(QStringLiteral("Could not configure port: %1").arg(errno_text(errno)));
        apply_rate(fd, baud);
        // A pseudo-terminal has no modem lines: failing here is not an error.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIS, &lines);
    } catch (...) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    // Stored only when the port is fully set up. If a reopen fails, fd_ stays -1 and reads and
    // writes report NOT_OPEN until a later reopen succeeds.
    fd_ = fd;
}

// Caller holds state_mu_.
void SerialTransport::close_fd()
{
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

void SerialTransport::close()
{
    // The order matters: the flag first, so that a woken thread sees it; then the wake; then the
    // lock and the close. Only the first call gets past this line.
    if (closed_.exchange(true))
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_fd_, &one, sizeof one);
    std::lock_guard g(state_mu_);
    close_fd();
}

bool SerialTransport::is_open() const
{
    return !closed_;
}

int SerialTransport::baud() const
{
    return baud_;
}

void SerialTransport::set_read_timeout(int ms)
{
    read_timeout_ms_ = ms;
}

int SerialTransport::read_timeout() const
{
    return read_timeout_ms_;
}

Transport::ReadResult SerialTransport::read(qsizetype n)
{
    return collect(n, read_timeout_ms_, false);
}

QByteArray SerialTransport::read_for(qsizetype n, int timeout_ms)
{
    ReadResult r = collect(n, timeout_ms, true);
    if (r.status == ReadResult::Status::Error)
        throw SerialPortError(r.error);
    return r.data;
}

// With fill false the first bytes to arrive end the call; with fill true it goes on until n bytes
// are in or the time is up. For n = 1024 and 500 ms, 300 bytes arriving at 100 ms and then
// silence, the next poll() waits 400 ms and the 300 bytes are returned as Data. On an error the
// bytes gathered so far are not returned.
Transport::ReadResult SerialTransport::collect(qsizetype n, int timeout_ms, bool fill)
{
    ReadResult res;
    QElapsedTimer timer;
    timer.start();
    n = qMax<qsizetype>(n, 1);
    QByteArray buf(n, Qt::Uninitialized);
    qsizetype got = 0;
    const auto fail = [&res](const QString &text) {
        res.status = ReadResult::Status::Error;
        res.error = text;
        return res;
    };
    for (;;) {
        int fd;
        {
            std::lock_guard g(state_mu_);
            fd = fd_;
        }
        if (closed_ || fd < 0)
            return fail(NOT_OPEN);
        const int left = remaining_ms(timer, timeout_ms);
        // Ends a fill even if bytes keep trickling in. Without fill, a timeout of 0 still gets one
        // poll(), which picks up bytes already received.
        if (fill && left == 0)
            break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int pr = ::poll(fds, 2, left);
        if (pr < 0) {
            // The time left is worked out anew on each pass, so signals do not lengthen the wait.
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        if (pr == 0)
            break;
        if (fds[1].revents || closed_)
            return fail(NOT_OPEN);
        if (fds[0].revents & POLLNVAL)
            continue; // the descriptor was swapped by a reopen; look again
        ssize_t r;
        int err = 0;
        {
            std::lock_guard g(state_mu_);
            // close() or a reopen may have run during poll(). Checking and reading under one lock
            // means the descriptor cannot be closed between the two.
            if (fd_ != fd)
                continue;
            r = ::read(fd, buf.data() + got, n - got);
            err = errno;
        }
        if (r > 0) {
            got += r;
            if (!fill || got == n)
                break;
            continue;
        }
        // After a hangup poll() would return at once each time, so EAGAIN then counts as a
        // failure; retrying would spin. A read of 0 bytes after poll() reported the port ready is
        // taken as a disconnect.
        if (r < 0 && (err == EAGAIN || err == EINTR) && !(fds[0].revents & (POLLHUP | POLLERR)))
            continue;
        return fail(r == 0 ? QStringLiteral("device disconnected") : errno_text(err));
    }
    buf.truncate(got);
    res.status = got > 0 ? ReadResult::Status::Data : ReadResult::Status::Timeout;
    res.data = buf;
    return res;
}

void SerialTransport::write(const QByteArray &data)
{
    std::lock_guard w(write_mu_);
    // Passed by reference so that the count survives the exception. If 40 of 100 bytes went out
    // before a timeout, off is 40 and the port is given up; if none did, it stays usable for the
    // next frame.
    qsizetype off = 0;
    try {
        write_from(data, off);
    } catch (const SerialPortError &e) {
        // Part of the frame is on the wire: the device would take the next frame
        // for its rest, so nothing more may go out on this port.
        if (off > 0)
            close_after_cut(e.text());
        throw;
    }
}

void SerialTransport::write_from(const QByteArray &data, qsizetype &off)
{
    // One timer for the whole frame: progress does not restart it. It is looked at only when the
    // port takes no more bytes, so a frame that keeps moving is not stopped by it.
    QElapsedTimer timer;
    timer.start();
    while (off < data.size()) {
        ssize_t r;
        int err = 0, fd;
        {
            std::lock_guard g(state_mu_);
            if (closed_ || fd_ < 0)
                throw SerialPortError(NOT_OPEN);
            fd = fd_;
            r = ::write(fd, data.constData() + off, data.size() - off);
            err = errno;
        }
        if (r > 0) {
            off += r;
            continue;
        }
        if (r < 0 && err == EINTR)
            continue;
        if (r < 0 && err == EAGAIN) {
            const int left = remaining_ms(timer, write_timeout_ms_);
            if (left == 0)
                throw SerialPortError(QStringLiteral("Write timeout"));
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, left) < 0 && errno != EINTR)
                throw SerialPortError(errno_text(errno));
            // The result of poll() needs no check: the next pass tries the write again, or finds
            // closed_ set if wake_fd_ ended the wait.
            continue;
        }
        throw SerialPortError(r == 0 ? QStringLiteral("Write failed") : errno_text(err));
    }
}

void SerialTransport::set_baud(int baud)
{
    // Under the write lock, so no frame is cut by the change; pending output
    // goes out at the old rate first.
    std::lock_guard w(write_mu_);
    QElapsedTimer timer;
    timer.start();
    // Asks every millisecond how many bytes are still unsent, with state_mu_ free in between so
    // that reads and close() can go on. When the drain limit is reached the rate changes even with
    // output pending. A port that cannot tell counts as drained.
    for (;;) {
        int pending = 0;
        {
            std::lock_guard g(state_mu_);
            if (closed_ || fd_ < 0)
                throw SerialPortError(NOT_OPEN);
            if (::ioctl(fd_, TIOCOUTQ, &pending) != 0)
                pending = 0;
        }
        if (pending <= 0 || timer.elapsed() >= drain_limit_ms_)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard g(state_mu_);
    // Checked again because close() may have run since the loop let go of the lock.
    if (closed_ || fd_ < 0)
        throw SerialPortError(NOT_OPEN);
    apply_rate(fd_, baud);
}

void SerialTransport::reopen(int baud, int read_timeout_ms)
{
    std::lock_guard w(write_mu_);
    std::lock_guard g(state_mu_);
    if (closed_)
        throw SerialPortError(NOT_OPEN);
    // The old descriptor goes first, since it holds the port exclusively and could make the new
    // open fail. A read() waiting meanwhile finds that fd_ has changed and carries on with the new
    // one.
    close_fd();
    read_timeout_ms_ = read_timeout_ms;
    open_fd(baud);
}

// Drops both the input not yet read and the output not yet sent.
void SerialTransport::clear_buffers()
{
    std::lock_guard g(state_mu_);
    if (closed_ || fd_ < 0)
        throw SerialPortError(NOT_OPEN);
    ::tcflush(fd_, TCIOFLUSH);
}
