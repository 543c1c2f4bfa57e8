// The simulated device's Overvane registration, its MAC address and the pause
// before a reboot drops the link (none by default: a device may drop it as soon
// as it takes the request). Registration moves the status from 255 (not
// registered) to 254 (pending); the next status request still sees 254, the one
// after it the outcome (1 connected, or 0 when the service refuses); removal
// returns to 255. Each change pushes a provisioning log line. The protocol calls
// come from SimDevice under its lock; the others are for tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <mutex>
#include <optional>

class SimProvisioning {
public:
    static constexpr int PROVISION = 7035, UNPROVISION = 7036, STATUS = 7037, LOG = 7038, MAC = 7041;

    // The MAC address reported; none: the device does not answer for it.
    void set_mac(std::optional<QByteArray> mac);
    void set_status(int status);
    int status() const;
    // Where a registration ends: 1 (connected) or 0 (configured, not connected).
    void set_outcome(int status);
    // Codes received, in order.
    QList<QByteArray> codes() const;
    void set_reboot_delay_ms(int ms);
    int reboot_delay_ms() const;

    // --- protocol ---
    // The value of a GET of this type, if it is one of these.
    std::optional<QByteArray> answer(int type);
    // A request of this type; true when it was one of these.
    bool handle(int type, const QByteArray &value);
    // Log lines to push since the last call, as (type, value).
    QList<QPair<int, QByteArray>> take_pushed();

private:
    void log(const char *line);

    mutable std::mutex mu_;
    std::optional<QByteArray> mac_ = QByteArray("00:11:22:33:44:55");
    int status_ = 255;
    int outcome_ = 1;
    bool pending_seen_ = false; // the pending status was reported once
    QList<QByteArray> codes_;
    QList<QPair<int, QByteArray>> pushed_;
    int reboot_delay_ms_ = 0;
};
