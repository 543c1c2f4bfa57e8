#include "serial_ports.h"

#include <QDir>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace {
// Natural order: digit runs compare as numbers, other runs as text (COM3 < COM10).
bool natural_less(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i].isDigit(), db = b[j].isDigit();
        qsizetype i2 = i, j2 = j;
        while (i2 < a.size() && a[i2].isDigit() == da)
            ++i2;
        while (j2 < b.size() && b[j2].isDigit() == db)
            ++j2;
        const QStringView ra = QStringView(a).mid(i, i2 - i), rb = QStringView(b).mid(j, j2 - j);
        if (da && db) {
            // compare as numbers without overflow: strip leading zeros, then length, then text
            auto strip = [](QStringView v) {
                while (v.size() > 1 && v.front() == QLatin1Char('0'))
                    v = v.mid(1);
                return v;
            };
            const QStringView na = strip(ra), nb = strip(rb);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
        } else if (da != db) {
            return da; // a number run sorts before a text run
        } else if (const int c = ra.compare(rb); c != 0) {
            return c < 0;
        }
        i = i2;
        j = j2;
    }
    return a.size() - i < b.size() - j;
}

// Linux has no BTHENUM hardware ids: a Bluetooth serial port is an rfcomm device
// node (bound with rfcomm(1)), with no USB vendor id. Such a port gets a hardware
// id in the Bluetooth form (BTHENUM, with a VID& field) so that the listing filter
// keeps it and the connect control marks it Bluetooth, as on other systems.
PortRecord rfcomm_record(const QString &name, const QString &location, const QString &description)
{
    PortRecord p;
    p.device = location;
    p.name = name;
    p.description = description.isEmpty() ? QStringLiteral("Bluetooth serial port") : description;
    p.hwid = QStringLiteral("BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&00000000\\") + name;
    p.bluetooth = true;
    return p;
}

bool is_rfcomm(const QString &name)
{
    return name.startsWith(QLatin1String("rfcomm"));
}
} // namespace

QList<PortRecord> filter_ports(QList<PortRecord> all)
{
    static const QRegularExpression vid_in_hwid(QStringLiteral("VID&[0-9A-F]{8}"),
                                                QRegularExpression::CaseInsensitiveOption);
    QList<PortRecord> kept;
    for (PortRecord &p : all) {
        const bool keep = p.vid ? *p.vid == QUORL_USB_VID : vid_in_hwid.match(p.hwid).hasMatch();
        if (keep)
            kept.append(std::move(p));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PortRecord &a, const PortRecord &b) { return natural_less(a.device, b.device); });
    return kept;
}

QList<PortRecord> system_ports()
{
    QList<PortRecord> all;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        if (is_rfcomm(info.portName())) {
            all.append(rfcomm_record(info.portName(), info.systemLocation(), info.description()));
            continue;
        }
        PortRecord p;
        p.device = info.systemLocation();
        p.name = info.portName();
        p.description = info.description().isEmpty() ? info.portName() : info.description();
        if (info.hasVendorIdentifier())
            p.vid = info.vendorIdentifier();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            p.hwid = QStringLiteral("USB VID:PID=%1:%2 SER=%3")
                         .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(info.serialNumber())
                         .toUpper();
        else
            p.hwid = QStringLiteral("n/a");
        all.append(p);
    }
    // rfcomm nodes have no parent device, so the system enumeration may leave them out.
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("rfcomm*")}, QDir::System);
    for (const QString &name : nodes) {
        const QString location = QStringLiteral("/dev/") + name;
        if (std::none_of(all.cbegin(), all.cend(), [&](const PortRecord &p) { return p.device == location; }))
            all.append(rfcomm_record(name, location, QString()));
    }
    return all;
}

QList<PortRecord> list_ports()
{
    return filter_ports(system_ports());
}
