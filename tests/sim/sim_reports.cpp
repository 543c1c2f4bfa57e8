/*
 * Holds the values a GET reads through value_of() and records the requests that arrive through
 * command(), all under one mutex. The status report's type is known to both: a GET returns the
 * report, while a command only counts a transmission. The readers return copies, so a list already
 * fetched does not grow with later requests.
 */
#include "sim_reports.h"

void SimReports::set_status_report(const QByteArray &value)
{
    std::lock_guard g(mu_);
    status_report_ = value;
}

QByteArray SimReports::status_report() const
{
    std::lock_guard g(mu_);
    return status_report_;
}

void SimReports::set_cn0(const QByteArray &value)
{
    std::lock_guard g(mu_);
    cn0_ = value;
}

void SimReports::set_clock_status(int code)
{
    std::lock_guard g(mu_);
    clock_status_ = code;
}

void SimReports::set_leap_seconds(int seconds)
{
    std::lock_guard g(mu_);
    leap_seconds_ = seconds;
}

int SimReports::leap_seconds() const
{
    std::lock_guard g(mu_);
    return leap_seconds_;
}

int SimReports::status_transmissions() const
{
    std::lock_guard g(mu_);
    return status_transmissions_;
}

QList<QByteArray> SimReports::wakes() const
{
    std::lock_guard g(mu_);
    return wakes_;
}

QList<SimReports::SelfReport> SimReports::self_reports() const
{
    std::lock_guard g(mu_);
    return self_reports_;
}

std::optional<QByteArray> SimReports::value_of(int type) const
{
    std::lock_guard g(mu_);
    switch (type) {
    case SEND_STATUS_MSG:
        return status_report_;
    case GPS_CN0:
        return cn0_;
    case CLOCK_STATUS:
        // Sent as a single byte, like the leap seconds below: 18 goes out as 0x12.
        return QByteArray(1, char(clock_status_));
    case LEAP_SECONDS:
        return QByteArray(1, char(leap_seconds_));
    default:
        return std::nullopt;
    }
}

void SimReports::command(int type, const QByteArray &value, const std::optional<QByteArray> &dest_addr,
                         const std::optional<QByteArray> &incl_dest_addr)
{
    std::lock_guard g(mu_);
    switch (type) {
    case SELF_REPORT:
        // The settings are stored with the PDU, so a later change on the device does not alter
        // this record.
        self_reports_.append({value, dest_addr, incl_dest_addr});
        break;
    case SEND_STATUS_MSG:
        ++status_transmissions_;
        break;
    case GPS_WAKE:
        wakes_.append(value);
        // Just the single byte 01 clears the leap seconds; other values are recorded and change
        // nothing.
        if (value == QByteArray(1, '\x01'))
            leap_seconds_ = 0;
        break;
    default:
        break;
    }
}
