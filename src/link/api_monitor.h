// The device link: one object that owns the byte stream to one device, runs the
// reader and heartbeat threads, and reports every received TLV (rx) and every link
// failure (error). Signals emitted off the GUI thread arrive there queued.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <vector>

#include "link/tlv.h"

class Transport;

class APIMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int CONNECT_TIMEOUT_SEC = 5;

    explicit APIMonitor(QObject *parent = nullptr);
    ~APIMonitor() override;

    // Starts the reader thread (once, at start-up).
    void start();

    // One connection attempt on a new background thread; returns at once.
    void device_connect(const std::optional<QString> &port, const std::optional<QString> &ip,
                        const std::optional<QString> &pw, bool bluetooth = false);
    void close_connections();
    void set_high_speed(bool state);

    // Each builds one frame and writes it whole; throws LinkError when the value
    // cannot be encoded or no transport is open.
    void tx_one(int T, const TlvValue &V);
    void tx_get(const std::vector<int> &Ts);
    void tx_set(const std::vector<TypeValue> &pairs);
    void write(const QByteArray &data);

    bool device_connected() const;

Q_SIGNALS:
    // type, value bytes, value as an integer
    void rx(int type, QByteArray value, quint64 int_val);
    void error(QString text);
};
