// Connection to a device on the network over SSH. This build carries no SSH
// transport yet, so every request fails the way a failing SSH client would; the
// procedure fills _connect_ip with the steps that open the channel, install it
// (install_transport), let the reader read (set_transport_connected), ask for the
// version (send_version_requests) and wait for it (wait_device_connected).
#include "link/api_monitor.h"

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
    std::lock_guard l(lock);
    throw LinkError(QStringLiteral("SSH connections are not available in this build"));
}
