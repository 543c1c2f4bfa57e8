// Port records that present a simulated device's pty as a serial port, for tests
// that list ports through an injected enumerator.
#pragma once

#include <QFileInfo>

#include "link/serial_ports.h"

inline PortRecord sim_port_record(const QString &path, bool bluetooth = false)
{
    PortRecord p;
    p.device = path;
    p.name = QFileInfo(path).fileName();
    if (bluetooth) {
        p.description = QStringLiteral("Simulated Quorl (Bluetooth)");
        p.hwid = QStringLiteral("BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&00000000\\") + p.name;
        p.bluetooth = true;
    } else {
        p.description = QStringLiteral("Simulated Quorl");
        p.vid = QUORL_USB_VID;
        p.hwid = QStringLiteral("USB VID:PID=0403:6001 SER=SIM");
    }
    return p;
}
