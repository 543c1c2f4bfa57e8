/*
 * Keeps keys and EMIDs per source address, driven by typed values from the device. SET_ADDR
 * selects the address that later KEY_SET and EMID values apply to, and ROT_TIME decides whether a
 * new key is active at once or waits, so their order matters. Due keys are switched over on
 * access, not by a timer.
 */
#include "sim_keys.h"

#include "sim_device.h"

namespace {
quint64 number(const QByteArray &v)
{
    return SimDevice::read_be(v, 0, int(v.size()));
}
} // namespace

// Called first by keys, set and get, so none of them sees an overdue pending key. A key due
// exactly at now_s already counts.
void SimKeys::activate_due(qint64 now_s)
{
    for (Key &k : keys_) {
        if (!k.pending.isEmpty() && k.pending_at <= now_s) {
            k.active = k.pending;
            k.pending.clear();
            k.pending_at = 0;
        }
    }
}

QMap<int, SimKeys::Key> SimKeys::keys(qint64 now_s)
{
    activate_due(now_s);
    return keys_;
}

bool SimKeys::set(int type, const QByteArray &value, qint64 now_s)
{
    activate_due(now_s);
    switch (type) {
    case SET_ADDR:
        selected_ = int(number(value) & 0xFFFF);
        return true;
    case ROT_TIME:
        rot_time_ = qint64(number(value));
        return true;
    case KEY_SET: {
        Key &k = keys_[selected_];
        // No rotation time, or one already reached, replaces the active key and drops a waiting
        // one. Otherwise the active key stays in use until the time comes. The rotation time
        // itself is kept for later KEY_SETs.
        if (rot_time_ == 0 || rot_time_ <= now_s) {
            k.active = value;
            k.pending.clear();
            k.pending_at = 0;
        } else {
            k.pending = value;
            k.pending_at = rot_time_;
        }
        return true;
    }
    case RM_KEY:
        // Drops active and pending key together; the EMID of that address stays.
        keys_.remove(int(number(value) & 0xFFFF));
        return true;
    case EMID:
        emids_.insert(selected_, quint32(number(value) & 0xFFFFFF));
        return true;
    default:
        return false;
    }
}

std::optional<QByteArray> SimKeys::get(int type, qint64 now_s)
{
    activate_due(now_s);
    switch (type) {
    case SET_ADDR:
        return SimDevice::be(quint64(selected_), 2);
    case ROT_TIME: {
        const auto it = keys_.constFind(selected_);
        // Reports when the selected address's waiting key takes over, not the last ROT_TIME
        // received; 0 means none waits.
        return SimDevice::be(it == keys_.constEnd() || it->pending.isEmpty() ? 0 : quint64(it->pending_at), 4);
    }
    case EMID:
        return SimDevice::be(emids_.value(selected_, 0), 3);
    case LIST_ADDR: {
        QByteArray out;
        for (auto it = keys_.constBegin(); it != keys_.constEnd(); ++it)
            out += SimDevice::be(quint64(it.key()), 2);
        return out;
    }
    case LIST_EMIDS: {
        QByteArray out;
        for (auto it = emids_.constBegin(); it != emids_.constEnd(); ++it)
            out += SimDevice::be(quint64(it.key()), 2) + SimDevice::be(it.value(), 3);
        return out;
    }
    default:
        return std::nullopt;
    }
}
