// The simulated device's encryption keys and stored EMIDs: per source address
// an active key, a pending key with the time it becomes active, and an EMID.
// A pending key becomes the active one once the device's clock reaches its
// time. Key bytes are never reported: the device lists the addresses that have
// keys and, for the selected address, the pending time and the EMID.
//
// Not locked: the device calls it under its own lock.
#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>

class SimKeys {
public:
    static constexpr int SET_ADDR = 131, ROT_TIME = 132, KEY_SET = 133, RM_KEY = 134, EMID = 135, LIST_ADDR = 136,
                         LIST_EMIDS = 7039;

    struct Key {
        QByteArray active;      // empty: none (only a pending key)
        QByteArray pending;     // empty: none
        qint64 pending_at = 0;  // epoch seconds
        bool operator==(const Key &) const = default;
    };

    // One inner TLV of a SET; false when the type is not the keys'.
    bool set(int type, const QByteArray &value, qint64 now_s);
    // The reply value of a GET of the type; none when the type is not the keys'.
    std::optional<QByteArray> get(int type, qint64 now_s);

    // State, for tests and the command line.
    QMap<int, Key> keys(qint64 now_s);
    void set_key(int addr, const Key &key) { keys_.insert(addr, key); }
    QMap<int, quint32> emids() const { return emids_; }
    void set_emid(int addr, quint32 emid) { emids_.insert(addr, emid); }
    int selected() const { return selected_; }

private:
    void activate_due(qint64 now_s);

    QMap<int, Key> keys_;
    QMap<int, quint32> emids_;
    int selected_ = 0;
    qint64 rot_time_ = 0;
};
