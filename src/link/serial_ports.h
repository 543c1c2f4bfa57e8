// Serial ports on which a Quorl device may be found.
#pragma once

#include <QList>
#include <QString>
#include <optional>

struct PortRecord {
    QString device;        // name to open
    QString name;          // short name shown in the port list
    QString description;   // human-readable description
    QString hwid;          // hardware id text
    std::optional<quint16> vid; // USB vendor id, absent for non-USB ports
    bool bluetooth = false;     // a Bluetooth serial port

    bool operator==(const PortRecord &o) const { return device == o.device; }
};

// Filters and sorts what the system enumerates (see serial_ports.cpp).
QList<PortRecord> filter_ports(QList<PortRecord> all);
// The system's ports through QSerialPortInfo, filtered and sorted.
QList<PortRecord> list_ports();
