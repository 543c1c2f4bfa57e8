// The port combo box and its poller. PortRefresher lives on its own thread and
// enumerates the serial ports; when the list of device names changed it signals
// PortUpdater, which lives on the GUI thread and rebuilds the combo box. The poller
// never touches a widget: it reads the combo box's enabled state from a flag that the
// GUI thread keeps current.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <variant>

#include "link/serial_ports.h"

struct MainWindowUi;
class QThread;

using PortEnumerator = std::function<QList<PortRecord>()>;

inline const QString NETWORK_CONNECTION_TEXT = QStringLiteral("Network Connection");
inline const QString NETWORK_ENTRY_MARKER = QStringLiteral("IP Address");

class PortRefresher : public QObject {
    Q_OBJECT
public:
    explicit PortRefresher(PortEnumerator enumerate = list_ports);

    // The last list found, in its order; none before the first poll.
    std::optional<QList<PortRecord>> port_list() const;
    // GUI thread: asks the poller thread for a poll now.
    void refresh();
    // GUI thread: the combo box's enabled state; polls run only while it is set.
    void set_combo_enabled(bool enabled) { combo_enabled_.store(enabled); }
    bool combo_enabled() const { return combo_enabled_.load(); }

public Q_SLOTS:
    // Poller thread: one poll.
    void do_refresh();

Q_SIGNALS:
    void list_refreshed();
    void force_refresh();

private:
    PortEnumerator enumerate_;
    mutable QMutex mutex_;
    std::optional<QList<PortRecord>> port_list_;
    std::atomic_bool combo_enabled_{true};
};

class PortUpdater : public QObject {
    Q_OBJECT
public:
    // A combo item stands for a serial port or for the network connection (the marker
    // text "IP Address").
    using PortEntry = std::variant<PortRecord, QString>;

    // Watches the enabled state of `cmb_port` and keeps the refresher's flag equal to it.
    PortUpdater(MainWindowUi &ui, PortRefresher &refresher);

    const QHash<QString, PortEntry> &devices() const { return device_map_; }

    // The text a port is listed under.
    static QString port_text(const PortRecord &port);

public Q_SLOTS:
    void update_port_cmb();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindowUi &ui_;
    PortRefresher &refresher_;
    QHash<QString, PortEntry> device_map_;
};

// Ends the poller thread's event loop and waits at most `wait_ms` for it.
void stop_port_refresher(QThread &thread, int wait_ms);
