/*
 * Keeps a registration status that requests move along: handle() starts or removes a registration,
 * and answer() reports the status and settles a pending one. Both queue log lines that
 * take_pushed() hands over. One non-recursive mutex guards all of it and every public method locks
 * it, so none of them may call another.
 */
#include "sim_provisioning.h"

#include <QRegularExpression>

void SimProvisioning::set_mac(std::optional<QByteArray> mac)
{
    std::lock_guard g(mu_);
    mac_ = std::move(mac);
}

void SimProvisioning::set_status(int status)
{
    std::lock_guard g(mu_);
    status_ = status;
    // A status forced to 254 then runs the same course as a fresh registration.
    pending_seen_ = false;
}

int SimProvisioning::status() const
{
    std::lock_guard g(mu_);
    return status_;
}

void SimProvisioning::set_outcome(int status)
{
    std::lock_guard g(mu_);
    outcome_ = status;
}

QList<QByteArray> SimProvisioning::codes() const
{
    std::lock_guard g(mu_);
    return codes_;
}

void SimProvisioning::set_reboot_delay_ms(int ms)
{
    std::lock_guard g(mu_);
    reboot_delay_ms_ = ms;
}

int SimProvisioning::reboot_delay_ms() const
{
    std::lock_guard g(mu_);
    return reboot_delay_ms_;
}

// Caller holds mu_.
void SimProvisioning::log(const char *line)
{
    pushed_.append({LOG, QByteArray(line)});
}

std::optional<QByteArray> SimProvisioning::answer(int type)
{
    std::lock_guard g(mu_);
    if (type == MAC)
        return mac_;
    if (type != STATUS)
        return std::nullopt;
    // The reply carries the status from before this request's own change. With outcome 1, the
    // requests after a valid code read 254, 254, 1.
    const int now = status_;
    if (status_ == 254) {
        if (pending_seen_) {
            status_ = outcome_;
            log(outcome_ == 1 ? "Registered with Overvane" : "Overvane refused the registration");
        }
        pending_seen_ = true;
    }
    return QByteArray(1, static_cast<char>(now));
}

bool SimProvisioning::handle(int type, const QByteArray &value)
{
    static const QRegularExpression code(QStringLiteral("^[A-Z0-9]{3}-[A-Z0-9]{2}-[A-Z0-9]{3}$"));
    std::lock_guard g(mu_);
    if (type == PROVISION) {
        // Kept before the check, so codes() lists malformed ones too. A malformed code leaves the
        // status as it was.
        codes_.append(value);
        if (!code.match(QString::fromLatin1(value)).hasMatch()) {
            log("Provisioning code not valid");
        } else {
            status_ = 254;
            pending_seen_ = false;
            log("Provisioning started");
        }
        return true;
    }
    if (type == UNPROVISION) {
        status_ = 255;
        log("Registration removed");
        return true;
    }
    return false;
}

QList<QPair<int, QByteArray>> SimProvisioning::take_pushed()
{
    std::lock_guard g(mu_);
    return std::exchange(pushed_, {});
}
