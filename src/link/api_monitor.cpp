// Placeholder so the link library links; the link object is being built.
#include "api_monitor.h"

APIMonitor::APIMonitor(QObject *parent) : QObject(parent) {}
APIMonitor::~APIMonitor() = default;
void APIMonitor::start() {}
void APIMonitor::device_connect(const std::optional<QString> &, const std::optional<QString> &,
                                const std::optional<QString> &, bool)
{
    Q_EMIT error(QStringLiteral("Invalid call to connect: Port or IP must be specified."));
}
void APIMonitor::close_connections() {}
void APIMonitor::set_high_speed(bool) {}
void APIMonitor::tx_one(int T, const TlvValue &V) { write(make_frame({{T, V}})); }
void APIMonitor::tx_get(const std::vector<int> &Ts) { tx_one(API2_GET, make_get_value(Ts)); }
void APIMonitor::tx_set(const std::vector<TypeValue> &pairs) { tx_one(API2_SET, make_set_value(pairs)); }
void APIMonitor::write(const QByteArray &) { throw LinkError(QStringLiteral("The link is not open.")); }
bool APIMonitor::device_connected() const { return false; }
