// The link object's serial connection: probe and baud-rate scan, version
// confirmation, retries.
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "link/api_monitor.h"
#include "link/serial_procedure.h"
#include "link/serial_transport.h"

namespace {
QString describe(const std::exception &e)
{
    const char *mangled = typeid(e).name();
    int status = 0;
    char *name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString kind = QString::fromLatin1(status == 0 && name ? name : mangled);
    std::free(name);
    return QStringLiteral("%1: %2").arg(kind, QString::fromUtf8(e.what()));
}
} // namespace

void APIMonitor::_connect_serial_thread(const QString &port, bool is_bt, std::stop_source stop)
{
    QString text;
    try {
        // Wakes the attempt's waits on ev_cv_ when a close stops it.
        std::stop_callback wake(stop.get_token(), [this] {
            std::lock_guard g(ev_mu_);
            ev_cv_.notify_all();
        });
        _connect_serial(port, is_bt, stop.get_token());
        end_attempt(stop, {});
        return;
    } catch (const Stopped &) {
        end_attempt(stop, {});
        return;
    } catch (const SerialPortError &e) {
        text = QStringLiteral("Error connecting to port %1: %2").arg(port, e.text());
    } catch (const DeviceDetectException &e) {
        text = e.text();
    } catch (const std::exception &e) {
        text = QStringLiteral("Unexpected exception attempt to connect to serial port: %1").arg(describe(e));
    } catch (...) {
        text = QStringLiteral("Unexpected exception attempt to connect to serial port: unknown failure");
    }
    // A stopped attempt leaves the link to whoever stopped it.
    if (!stop.stop_requested()) {
        try {
            close_transports();
        } catch (...) {
        }
    }
    end_attempt(stop, text);
}

void APIMonitor::_connect_serial(const QString &port, bool is_bt, std::stop_token stop)
{
    const int attempts = is_bt ? 10 : 1;
    for (int k = 1;; ++k) {
        try {
            do_connect(port, is_bt, stop);
            return;
        } catch (const Stopped &) {
            throw;
        } catch (...) {
            // A close that cut the port under a probe is no failure of the attempt.
            if (stop.stop_requested())
                throw Stopped{};
            if (k >= attempts)
                throw;
        }
        double u;
        {
            std::lock_guard g(rng_mu_);
            u = random01_();
        }
        sleep_ms(backoff_wait_ms(k, u, timings_.backoff_unit_ms), stop);
    }
}

void APIMonitor::prepare_serial_port(SerialTransport &port, std::stop_token stop)
{
    port.clear_buffers();
    sleep_ms(timings_.settle_ms, stop);
}

bool APIMonitor::connection_valid(SerialTransport &port, bool is_bt, std::stop_token stop)
{
    const int tries = is_bt ? 10 : 1;
    for (int i = 0; i < tries; ++i) {
        if (stop.stop_requested())
            throw Stopped{};
        tx_get({API2_IND_ADDR});
        write(legacy_version_request());
        // Like a serial read of 1024 bytes: everything that arrives within the
        // read time-out is taken (and discarded).
        const QByteArray reply = port.read_for(PROBE_READ_BYTES, port.read_timeout());
        {
            std::lock_guard g(ev_mu_);
            if (!alive || stop.stop_requested())
                throw Stopped{};
        }
        if (probe_reply_valid(reply))
            return true;
    }
    return false;
}

void APIMonitor::do_connect(const QString &port, bool is_bt, std::stop_token stop)
{
    std::lock_guard l(lock);
    if (stop.stop_requested())
        throw Stopped{};   // a close came while the attempt waited for the lock
    // Not close_connections: that would stop this very attempt.
    close_transports();
    auto sp = std::make_shared<SerialTransport>(port, SERIAL_OPEN_RATE, timings_.read_timeout_ms,
                                                timings_.write_timeout_ms, timings_.drain_limit_ms);
    install_transport(sp);
    // A close wakes a probe read at once, so the lock is given up without delay.
    std::stop_callback cut(stop, [sp] { sp->close(); });
    {
        // A close from the destructor may have run between the check and here.
        std::lock_guard g(ev_mu_);
        if (!alive) {
            _serial_port.reset();
            sp->close();
            throw Stopped{};
        }
    }

    bool found = false;
    if (is_bt) {
        found = connection_valid(*sp, true, stop);
    } else {
        std::optional<int> remembered;
        if (auto it = _last_baud.constFind(port); it != _last_baud.constEnd())
            remembered = *it;
        for (int rate : scan_order(remembered)) {
            sp->reopen(rate, timings_.scan_timeout_ms);
            prepare_serial_port(*sp, stop);
            if (connection_valid(*sp, false, stop)) {
                _last_baud.insert(port, rate);
                found = true;
                break;
            }
        }
    }
    if (!found)
        throw DeviceDetectException(QStringLiteral("Unable to detect ALERT2 device on port %1").arg(port));

    sp->set_read_timeout(timings_.read_timeout_ms);
    set_transport_connected();
    send_version_requests();
    if (!wait_device_connected(timings_.version_wait_ms, stop))
        throw DeviceDetectException(QStringLiteral("Timed out waiting for version response from port %1").arg(port));
}
