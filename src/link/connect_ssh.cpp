// Connection to a device on the network over SSH. This build carries no SSH
// transport yet, so every request fails the way a failing SSH client would. The
// SSH procedure goes in _connect_ip: it opens the channel without holding `lock`
// (the host-key question may wait for the user), then hands the open transport to
// confirm_transport, which does the rest under the lock.
#include "link/api_monitor.h"
#include "link/transport.h"

bool APIMonitor::confirm_transport(std::shared_ptr<Transport> t)
{
    std::lock_guard l(lock);
    close_connections();
    install_transport(std::move(t));
    set_transport_connected();
    send_version_requests();
    return wait_device_connected(timings_.version_wait_ms);
}

void APIMonitor::_connect_ip_thread(const QString &ip, const QString &pw)
{
    QString text;
    try {
        _connect_ip(ip, pw);
        return;
    } catch (const Stopped &) {
        return;
    } catch (const LinkError &e) {
        text = e.text();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown failure");
    }
    try {
        close_connections();
    } catch (...) {
    }
    emit_error(QStringLiteral("Error connecting to device: %1").arg(text));
}

void APIMonitor::_connect_ip(const QString &ip, const QString &pw)
{
    Q_UNUSED(ip);
    Q_UNUSED(pw);
    throw LinkError(QStringLiteral("SSH connections are not available in this build"));
}
