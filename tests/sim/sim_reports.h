// The simulated device's status and GPS side and its transmit requests: the
// status report it sends (on a GET, and over the air when asked), its GPS
// receiver and clock values, the GPS wake-up, and a record of every test PDU it
// was asked to transmit with the destination settings it held at that moment.
// SimDevice hands it the requests it does not handle itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <mutex>
#include <optional>

class SimReports {
public:
    static constexpr int SELF_REPORT = 0, DEST_ADDR = 25, INCL_DEST_ADDR = 27, GPS_WAKE = 112, LEAP_SECONDS = 113,
                         CLOCK_STATUS = 127, SEND_STATUS_MSG = 7019, GPS_CN0 = 7022;

    // A test PDU the device was asked to transmit.
    struct SelfReport {
        QByteArray pdu;
        // The device's destination address and its include flag when it was
        // asked (none: never set).
        std::optional<QByteArray> dest_addr;
        std::optional<QByteArray> incl_dest_addr;
    };

    // The value of API2_SEND_STATUS_MSG, as the device reports it.
    void set_status_report(const QByteArray &value);
    QByteArray status_report() const;
    // The value of API2_GPS_CN0: power, fix type, satellites, twelve levels.
    void set_cn0(const QByteArray &value);
    void set_clock_status(int code);
    // 0: unknown.
    void set_leap_seconds(int seconds);
    int leap_seconds() const;

    // Status reports the device was asked to transmit.
    int status_transmissions() const;
    // The value of every GPS wake-up request (01: also clear the leap seconds).
    QList<QByteArray> wakes() const;
    QList<SelfReport> self_reports() const;

    // --- for SimDevice ---
    // The reply value of a type this side answers; none for any other type.
    std::optional<QByteArray> value_of(int type) const;
    // A request outside a GET or SET; dest_addr and incl_dest_addr are the
    // device's settings now. Types this side does not know are ignored.
    void command(int type, const QByteArray &value, const std::optional<QByteArray> &dest_addr,
                 const std::optional<QByteArray> &incl_dest_addr);

private:
    mutable std::mutex mu_;
    // Timestamp included, type 5, length 10, all six fields.
    QByteArray status_report_ = QByteArray::fromHex("041234050a3f007dfff10102000a05");
    QByteArray cn0_ = QByteArray::fromHex("0104072d1e0000000000000000000c");
    int clock_status_ = 0;
    int leap_seconds_ = 18;
    int status_transmissions_ = 0;
    QList<QByteArray> wakes_;
    QList<SelfReport> self_reports_;
};
