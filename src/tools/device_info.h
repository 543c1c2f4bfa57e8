// The device-information replies and the texts the dialog shows for them.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The requested types, in the order of the one GET.
const std::vector<int> &device_info_types();

// The text for a reply of one of device_info_types(): the IP address as UTF-8,
// the MAC address as ASCII (undecodable bytes shown as U+FFFD), the provisioning
// status by its first byte; "Unavailable" for an empty value.
QString device_info_text(int type, const QByteArray &msg);

// The provisioning status as the dialog names it.
QString device_info_status_text(int status);

inline const QString UNAVAILABLE_TEXT = QStringLiteral("Unavailable");
inline const QString FETCHING_TEXT = QStringLiteral("Fetching...");
