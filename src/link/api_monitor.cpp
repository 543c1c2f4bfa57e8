#include "api_monitor.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <limits>

#include "link/serial_transport.h"
#include "link/transport.h"

// Hands the frame receiver's results to the link: signals, flags and the serial
// rate. Runs on the reader thread.
class APIMonitor::ReceiverSink : public FrameReceiver::Sink {
public:
    explicit ReceiverSink(APIMonitor &api) : api_(api) {}

    void on_tlv(int type, const QByteArray &value, quint64 int_val) override
    {
        // Waits here while the window is behind: the reader stops reading.
        if (api_.rx_queue_.push_tlv(type, value, int_val))
            api_.wake_delivery();
    }
    void on_version() override
    {
        std::lock_guard g(api_.ev_mu_);
        // A version read just before a close is no connection.
        if (!api_.transport_connected_)
            return;
        api_.device_connected_ = true;
        api_.ev_cv_.notify_all();
    }
    bool on_high_speed(bool high) override
    {
        const std::shared_ptr<Transport> port = api_.serial_port();
        if (!port)
            return false;
        try {
            port->set_baud(high ? 1500000 : 115200);
        } catch (const LinkError &e) {
            diagnostic(QStringLiteral("Could not change the serial rate: %1").arg(e.text()));
            return false;
        }
        return true;
    }
    void diagnostic(const QString &text) override { qInfo().noquote() << text; }

private:
    APIMonitor &api_;
};

static_assert(LinkTimings{}.version_wait_ms == APIMonitor::CONNECT_TIMEOUT_SEC * 1000);

APIMonitor::APIMonitor(QObject *parent) : APIMonitor(LinkTimings{}, parent) {}

APIMonitor::APIMonitor(const LinkTimings &timings, QObject *parent)
    : QObject(parent), timings_(timings), sink_(std::make_unique<ReceiverSink>(*this)), receiver_(*sink_),
      writer_(std::make_unique<LinkWriter>([this](const std::shared_ptr<Transport> &t) {
          // A transport closes itself when a write ends part-way: the device would
          // read the next frame as the rest of the cut one. The link is broken.
          // The reader may meet the closed port first; whichever takes the
          // transport down reports it, once.
          if (const QString cut = t->closed_reason(); !cut.isEmpty())
              lose_transport(t, cut, cut);
      })),
      random01_([] { return QRandomGenerator::global()->generateDouble(); })
{
    _heartbeat_thread = std::thread([this] { _heartbeat(); });
}

APIMonitor::~APIMonitor()
{
    // An attempt may be waiting for the user, the server or a device: end it.
    cancel_attempts();
    // A reader waiting for room in the queue goes on (to find the link closing).
    rx_queue_.stop();
    std::shared_ptr<Transport> s, n;
    {
        std::lock_guard g(ev_mu_);
        alive = false;
        transport_connected_ = false;
        device_connected_ = false;
        s = _serial_port;
        n = _net;
        ev_cv_.notify_all();
    }
    // Wake a reader or prober waiting in the transport.
    if (s)
        s->close();
    if (n)
        n->close();
    {
        std::lock_guard g(connect_threads_mu_);
        for (ConnectThread &c : connect_threads_)
            c.thread.join();
        connect_threads_.clear();
    }
    if (reader_thread_.joinable())
        reader_thread_.join();
    _heartbeat_thread.join();
    writer_.reset();
    std::lock_guard g(ev_mu_);
    _serial_port.reset();
    _net.reset();
}

void APIMonitor::start()
{
    if (!reader_thread_.joinable())
        reader_thread_ = std::thread([this] { run(); });
}

bool APIMonitor::device_connected() const
{
    std::lock_guard g(ev_mu_);
    return device_connected_;
}

bool APIMonitor::transport_connected() const
{
    std::lock_guard g(ev_mu_);
    return transport_connected_;
}

void APIMonitor::set_random_source(std::function<double()> uniform01)
{
    std::lock_guard g(rng_mu_);
    random01_ = std::move(uniform01);
}

void APIMonitor::emit_error(const QString &text)
{
    {
        std::lock_guard g(ev_mu_);
        if (!alive)
            return;
    }
    if (rx_queue_.push_error(text))
        wake_delivery();
}

void APIMonitor::wake_delivery()
{
    QMetaObject::invokeMethod(this, [this] { deliver_events(); }, Qt::QueuedConnection);
}

void APIMonitor::deliver_events()
{
    // A bounded share of the GUI thread per turn; the rest waits for the next
    // turn, after the window's own events.
    constexpr int batch_events = 1024;
    constexpr int batch_ms = 8;
    QElapsedTimer timer;
    timer.start();
    LinkEvent e;
    for (int n = 0;; ++n) {
        if (n == batch_events || timer.elapsed() >= batch_ms) {
            wake_delivery();
            return;
        }
        // One at a time: a receiver that runs a nested event loop never sees
        // later events before earlier ones.
        if (!rx_queue_.pop(e))
            return;
        if (e.kind == LinkEvent::Kind::Tlv)
            Q_EMIT rx(e.type, e.value, e.int_val);
        else
            Q_EMIT error(e.text);
    }
}

std::shared_ptr<Transport> APIMonitor::serial_port() const
{
    std::lock_guard g(ev_mu_);
    return _serial_port;
}

std::optional<bool> APIMonitor::serial_high_speed() const
{
    const std::shared_ptr<Transport> port = serial_port();
    if (!port)
        return std::nullopt;
    return port->baud() > 115200;
}

std::shared_ptr<Transport> APIMonitor::current_transport() const
{
    std::lock_guard g(ev_mu_);
    return _serial_port ? _serial_port : _net;
}

void APIMonitor::device_connect(const std::optional<QString> &port, const std::optional<QString> &ip,
                                const std::optional<QString> &pw, bool bluetooth_port)
{
    std::function<void()> body;
    if (port && !port->isEmpty()) {
        body = [this, p = *port, bluetooth_port, stop = register_attempt()] {
            _connect_serial_thread(p, bluetooth_port, stop);
        };
    } else if (ip && !ip->isEmpty()) {
        // The attempt gets a copy of its own (not sharing the caller's buffer), so
        // wiping it after the login reaches every byte it held.
        QString secret = pw ? QString(pw->constData(), pw->size()) : QString();
        body = [this, a = *ip, w = std::move(secret), stop = register_attempt()]() mutable {
            _connect_ip_thread(a, std::move(w), stop);
        };
    } else {
        Q_EMIT error(QStringLiteral("Invalid call to connect: Port or IP must be specified."));
        return;
    }
    receiver_.set_got_version(false);
    bluetooth = bluetooth_port;
    start_connect_thread(std::move(body));
}

void APIMonitor::start_connect_thread(std::function<void()> body)
{
    std::lock_guard g(connect_threads_mu_);
    // Attempts that have ended are joined here, so finished threads do not pile up.
    for (auto it = connect_threads_.begin(); it != connect_threads_.end();) {
        if (*it->done) {
            it->thread.join();
            it = connect_threads_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    connect_threads_.push_back({std::thread([body = std::move(body), done] {
                                    try {
                                        body();
                                    } catch (...) {
                                        // the body reports its own failures; nothing may leave a thread
                                    }
                                    *done = true;
                                }),
                                done});
}

std::stop_source APIMonitor::register_attempt()
{
    std::stop_source stop;
    std::lock_guard g(attempts_mu_);
    attempts_.push_back(stop);
    return stop;
}

void APIMonitor::cancel_attempts()
{
    std::lock_guard g(attempts_mu_);
    for (std::stop_source &s : attempts_)
        s.request_stop();
}

void APIMonitor::end_attempt(const std::stop_source &stop, const QString &error_text)
{
    std::lock_guard g(attempts_mu_);
    attempts_.remove(stop);
    if (!error_text.isEmpty() && !stop.stop_requested())
        emit_error(error_text);
}

void APIMonitor::close_connections()
{
    {
        // The link is closed on request from here on. A stopped attempt closes
        // its port at once (its stop callback), which may be before the lock
        // below is free: the reader's read that fails then must stay silent too.
        std::lock_guard g(ev_mu_);
        transport_connected_ = false;
        device_connected_ = false;
        ev_cv_.notify_all();
    }
    // Before the lock: an attempt holds it while it probes, takes over its
    // transport and waits for the version, and a stop ends each of those.
    cancel_attempts();
    close_transports();
}

void APIMonitor::close_transports()
{
    std::lock_guard l(lock);
    std::shared_ptr<Transport> s, n;
    {
        // Both flags clear before the transport closes, so the reader's failed
        // read that follows a requested close stays silent.
        std::lock_guard g(ev_mu_);
        transport_connected_ = false;
        device_connected_ = false;
        s = std::move(_serial_port);
        n = std::move(_net);
        _serial_port.reset();
        _net.reset();
        end_expected_.reset();
        ev_cv_.notify_all();
    }
    if (s)
        s->close();
    if (n)
        n->close();
}

bool APIMonitor::close_if_current(const std::shared_ptr<Transport> &t, const QString &reason, bool &end_expected)
{
    // Not under `lock`: a connection attempt holds it while waiting for the
    // reader, and it has already replaced any transport it closed.
    {
        std::lock_guard g(ev_mu_);
        if (_serial_port == t)
            _serial_port.reset();
        else if (_net == t)
            _net.reset();
        else
            return false;
        end_expected = end_expected_ == t;
        if (!device_connected_)
            lost_reason_ = reason;
        transport_connected_ = false;
        device_connected_ = false;
        ev_cv_.notify_all();
    }
    t->close();
    return true;
}

QString APIMonitor::lost_reason() const
{
    std::lock_guard g(ev_mu_);
    return lost_reason_;
}

void APIMonitor::install_transport(std::shared_ptr<Transport> t)
{
    std::lock_guard g(ev_mu_);
    lost_reason_.clear();
    end_expected_.reset();
    if (t->kind() == Transport::Kind::Serial)
        _serial_port = std::move(t);
    else
        _net = std::move(t);
}

void APIMonitor::set_transport_connected()
{
    std::lock_guard g(ev_mu_);
    transport_connected_ = true;
    ev_cv_.notify_all();
}

void APIMonitor::attach_transport(std::shared_ptr<Transport> t, bool bluetooth_port)
{
    std::lock_guard l(lock);
    close_connections();
    receiver_.set_got_version(false);
    bluetooth = bluetooth_port;
    install_transport(std::move(t));
    set_transport_connected();
}

void APIMonitor::send_version_requests()
{
    tx_get({API2_VERSION});
    write(legacy_version_request());
}

bool APIMonitor::wait_device_connected(int ms, std::stop_token stop)
{
    std::unique_lock lk(ev_mu_);
    ev_cv_.wait_for(lk, std::chrono::milliseconds(ms),
                    [&] { return device_connected_ || !alive || stop.stop_requested(); });
    if (!alive || stop.stop_requested())
        throw Stopped{};
    return device_connected_;
}

void APIMonitor::sleep_ms(int ms, std::stop_token stop)
{
    std::unique_lock lk(ev_mu_);
    ev_cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !alive || stop.stop_requested(); });
    if (!alive || stop.stop_requested())
        throw Stopped{};
}

void APIMonitor::set_high_speed(bool state)
{
    std::shared_ptr<Transport> port;
    {
        std::lock_guard g(ev_mu_);
        if (!device_connected_ || !_serial_port)
            return;
        port = _serial_port;
    }
    const bool current = port->baud() > 115200;
    if (current == state)
        return;
    try {
        tx_one(API2_HIGHSPEED, state ? 1 : 0);
    } catch (const LinkError &e) {
        qInfo().noquote() << QStringLiteral("set_high_speed: %1").arg(e.text());
    }
}

void APIMonitor::tx_one(int T, const TlvValue &V)
{
    write(make_frame({{T, V}}));
}

void APIMonitor::tx_get(const std::vector<int> &Ts)
{
    tx_one(API2_GET, make_get_value(Ts));
}

void APIMonitor::tx_set(const std::vector<TypeValue> &pairs)
{
    tx_one(API2_SET, make_set_value(pairs));
}

int APIMonitor::send_wait_ms(int line_baud, qsizetype n) const
{
    // A stream without a line rate is given the time of the normal serial rate.
    const qint64 baud = line_baud > 0 ? line_baud : 115200;
    const qint64 wire_ms = (qint64(n) * 10 * 1000 + baud - 1) / baud;
    return int(std::min<qint64>(wire_ms + timings_.send_grace_ms, std::numeric_limits<int>::max()));
}

std::shared_ptr<Transport> APIMonitor::open_transport() const
{
    // The transport is taken once: a close on another thread leaves the caller
    // with the object it took, whose write then fails cleanly.
    std::shared_ptr<Transport> t = current_transport();
    if (!t)
        throw LinkError(QStringLiteral("The link is not open."));
    return t;
}

void APIMonitor::write_on(const std::shared_ptr<Transport> &t, const QByteArray &data)
{
    const int baud = t->baud();
    writer_->write(t, data, [this, baud](qsizetype n) { return send_wait_ms(baud, n); });
}

void APIMonitor::write(const QByteArray &data)
{
    write_on(open_transport(), data);
}

void APIMonitor::tx_one_ending_link(int T, const TlvValue &V)
{
    const QByteArray frame = make_frame({{T, V}});
    const std::shared_ptr<Transport> t = open_transport();
    // Set before the frame goes out: the device may end the stream as soon as
    // it has read it, before this thread learns that the write is done.
    {
        std::lock_guard g(ev_mu_);
        end_expected_ = t;
    }
    try {
        write_on(t, frame);
    } catch (...) {
        std::lock_guard g(ev_mu_);
        if (end_expected_ == t)
            end_expected_.reset();
        throw;
    }
}

void APIMonitor::write_batch(std::vector<QByteArray> frames)
{
    const std::shared_ptr<Transport> t = open_transport();
    if (frames.empty())
        return;
    writer_->post_batch(t, std::move(frames), [this](const std::shared_ptr<Transport> &on, const QString &text) {
        // Nobody waits for these frames, so the link reports the failure. Once:
        // after a close, or when a cut frame or the reader has already taken
        // the transport down, it stays quiet.
        lose_transport(on, text, text);
    });
}

void APIMonitor::_heartbeat()
{
    std::unique_lock lk(ev_mu_);
    while (alive) {
        if (device_connected_ && bluetooth && _serial_port) {
            // Out of range or unplugged: the reader reports it; a heartbeat still
            // waiting to go out is not doubled.
            writer_->post_heartbeat(_serial_port, heartbeat_frame());
        }
        ev_cv_.wait_for(lk, std::chrono::milliseconds(timings_.heartbeat_ms), [this] { return !alive; });
    }
}

void APIMonitor::run()
{
    qsizetype next_read = 1;
    for (;;) {
        std::shared_ptr<Transport> t;
        {
            std::unique_lock lk(ev_mu_);
            ev_cv_.wait(lk, [this] { return !alive || (transport_connected_ && (_serial_port || _net)); });
            if (!alive)
                break;
            t = _serial_port ? _serial_port : _net;
        }
        const QByteArray data = _read_bytes(t, next_read);
        if (!data.isEmpty()) {
            try {
                next_read = receiver_.feed(data);
            } catch (...) {
                qInfo().noquote() << QStringLiteral("Exception processing message: unexpected failure");
                _reset();
                next_read = 1;
            }
        } else {
            _reset();
            next_read = 1;
        }
    }
}

void APIMonitor::_reset()
{
    receiver_.reset();
}

QByteArray APIMonitor::_read_bytes(const std::shared_ptr<Transport> &t, qsizetype n)
{
    const bool serial = t->kind() == Transport::Kind::Serial;
    QString failure;
    QString reason;
    try {
        // An SSH channel prints its error stream itself, on the way through read.
        Transport::ReadResult r = t->read(n);
        switch (r.status) {
        case Transport::ReadResult::Status::Data:
            return r.data;
        case Transport::ReadResult::Status::Timeout:
            return {};
        case Transport::ReadResult::Status::Eof:
            failure = serial ? QStringLiteral("Exception while reading from serial port.")
                             : QStringLiteral("Unexpected EOF reading from port.");
            reason = r.error.isEmpty() ? QString::fromLatin1(DEVICE_CLOSED_TEXT) : r.error;
            break;
        case Transport::ReadResult::Status::Error:
            failure = serial ? QStringLiteral("Exception while reading from serial port.")
                             : QStringLiteral("Unexpected exception while reading from port.");
            reason = r.error.isEmpty() ? failure : r.error;
            break;
        }
    } catch (const LinkError &e) {
        failure = serial ? QStringLiteral("Unexpected exception while reading from serial port.")
                         : QStringLiteral("Unexpected exception while reading from port.");
        reason = e.text();
    } catch (...) {
        failure = serial ? QStringLiteral("Unexpected exception while reading from serial port.")
                         : QStringLiteral("Unexpected exception while reading from port.");
        reason = failure;
    }
    if (const QString cut = t->closed_reason(); !cut.isEmpty())
        lose_transport(t, cut, cut);
    else
        lose_transport(t, reason, failure);
    return {};
}

void APIMonitor::lose_transport(const std::shared_ptr<Transport> &t, const QString &reason, const QString &report)
{
    const bool was_connected = device_connected();
    bool expected = false;
    if (close_if_current(t, reason, expected) && was_connected && !expected)
        emit_error(report);
}
