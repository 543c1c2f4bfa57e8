/*
 * Keeps the port combo box in step with the serial ports. A poll stores the new list under a mutex
 * and signals only when it differs, and the rebuild reads that list back through port_list(). The
 * combo box's enabled state flows the other way through an event filter, and a poll that finds it
 * disabled ends at once.
 */
#include "port_list.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutexLocker>
#include <QThread>
#include <cstdio>

#include "app/connection.h"
#include "app/main_window_ui.h"

PortRefresher::PortRefresher(PortEnumerator enumerate) : enumerate_(std::move(enumerate))
{
    // The connection type is settled at each emit: from another thread the poll is queued to this
    // object's thread, so refresh() returns without waiting.
    connect(this, &PortRefresher::force_refresh, this, &PortRefresher::do_refresh);
}

std::optional<QList<PortRecord>> PortRefresher::port_list() const
{
    QMutexLocker lock(&mutex_);
    return port_list_;
}

void PortRefresher::refresh()
{
    Q_EMIT force_refresh();
}

void PortRefresher::do_refresh()
{
    if (!combo_enabled_.load())
        return;
    QList<PortRecord> ports;
    try {
        // Runs without the mutex, so a slow enumeration does not hold up port_list().
        ports = enumerate_();
    } catch (const std::exception &e) {
        std::printf("Port enumeration failed: %s\n", e.what());
        // A failed poll keeps the previous list and signals nothing.
        return;
    } catch (...) {
        std::printf("Port enumeration failed\n");
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        // records compare by device name, so a changed description is no change
        if (port_list_ && *port_list_ == ports)
            return;
        port_list_ = std::move(ports);
    }
    // Emitted after the lock is released, so a directly connected slot can call port_list()
    // without deadlock.
    Q_EMIT list_refreshed();
}

PortUpdater::PortUpdater(MainWindowUi &ui, PortRefresher &refresher) : ui_(ui), refresher_(refresher)
{
    // The event filter reports later changes only, so the starting state is copied here.
    refresher_.set_combo_enabled(ui_.cmb_port->isEnabled());
    ui_.cmb_port->installEventFilter(this);
}

bool PortUpdater::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui_.cmb_port && event->type() == QEvent::EnabledChange)
        refresher_.set_combo_enabled(ui_.cmb_port->isEnabled());
    return QObject::eventFilter(watched, event);
}

QString PortUpdater::port_text(const PortRecord &port)
{
    QString text = port.description;
    // "USB Serial" with name "COM3" becomes "USB Serial (COM3)"; a description already ending in
    // "(COM3)" stays as it is.
    if (!port.name.isEmpty() && !text.endsWith(QStringLiteral("(%1)").arg(port.name)))
        text = QStringLiteral("%1 (%2)").arg(text, port.name);
    return text;
}

void PortUpdater::update_port_cmb()
{
    const QList<PortRecord> ports = refresher_.port_list().value_or(QList<PortRecord>());
    ui_.cmb_port->clear();
    device_map_.clear();
    for (const PortRecord &p : ports) {
        const QString text = port_text(p);
        ui_.cmb_port->addItem(text, text);
        device_map_.insert(text, p);
    }
    ui_.cmb_port->addItem(NETWORK_CONNECTION_TEXT, NETWORK_ENTRY_MARKER);
    device_map_.insert(NETWORK_CONNECTION_TEXT, NETWORK_ENTRY_MARKER);
    ui_.cmb_port->setCurrentIndex(0);
    // Called directly because adding the first item already made index 0 current, so
    // setCurrentIndex(0) emits no change.
    change_port(ui_, 0);
}

void stop_port_refresher(QThread &thread, int wait_ms)
{
    thread.quit();
    thread.wait(QDeadlineTimer(wait_ms));
}
