// Serial ports on which a Quorl device may be found.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct PortRecord {
    QString device;        // name to open
    QString name;          // short name shown in the port list
    QString description;   // human-readable description
    QString hwid;          // hardware id text (a Bluetooth port's begins "BTHENUM")
    std::optional<quint16> vid; // USB vendor id, absent for non-USB ports
    bool bluetooth = false;     // a Bluetooth serial port

    bool operator==(const PortRecord &o) const { return device == o.device; }
};

// Where the port list comes from (list_ports in the program); tests present a
// pseudo-terminal through their own.
using PortEnumerator = std::function<QList<PortRecord>()>;

// USB vendor id of the serial converters the devices use.
inline constexpr quint16 QUORL_USB_VID = 0x0403;

// Keeps USB ports of the devices' vendor id and ports without a USB id whose
// hardware id holds "VID&" and eight hex digits; sorts by device name in natural
// order (COM3 before COM10).
QList<PortRecord> filter_ports(QList<PortRecord> all);
// Every serial port of this system, unfiltered.
QList<PortRecord> system_ports();
// The system's ports, filtered and sorted. (Not overloaded: callers pass it as a
// PortEnumerator.)
QList<PortRecord> list_ports();
