// Stand-ins for operations of subsystems whose window parts are not in the
// program yet, and the few device-tool requests that page switching relies on.
// STAND-IN: the device tools' own module takes over these functions; keys and
// files replace their seams in install_stand_ins.
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QIntValidator>
#include <QTabWidget>
#include <cstdio>

#include "app/app.h"
#include "files/widgets/file_browser_page.h"
#include "link/api_monitor.h"
#include "monitor/widgets/monitor_page.h"
#include "link/tlv.h"

namespace {
// A request that cannot be sent is a diagnostic: the link reports a broken link.
template <class F>
void send_quietly(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Request not sent: %s\n", e.what());
    }
}

// The destination the caller gave, else the stand-in.
template <class F, class S>
F given_or(const F &given, S stand_in)
{
    return given ? given : F(std::move(stand_in));
}
} // namespace

void VarnoltApp::update_gps_status()
{
    if (api->device_connected())
        send_quietly([&] { api->tx_get({API2_GPS_CN0, API2_IND_TIME_EXT, API2_CLOCK_STATUS, API2_LEAP_SECONDS}); });
}

void VarnoltApp::update_ov_status()
{
    if (api->device_connected())
        send_quietly([&] { api->tx_get({API2_OVERVANE_STATUS}); });
}

void VarnoltApp::check_ov_timer()
{
    if (ui_.actionConfig->isChecked() && ui_.tab_config->currentIndex() == 5) {
        update_ov_status();
        cn_status_timer.start();
    } else {
        cn_status_timer.stop();
    }
}

void VarnoltApp::refresh_sensors()
{
    if (api->device_connected())
        send_quietly([&] { api->tx_get({API2_SEND_STATUS_MSG}); });
}

void VarnoltApp::on_tab_send_changed(int index)
{
    if (index == 1)
        refresh_sensors();
}

void VarnoltApp::on_wake_gps()
{
    if (api->device_connected())
        send_quietly([&] {
            api->tx_one(API2_GPS_WAKE, ui_.chk_clear_leap->isChecked() ? TlvValue(1) : TlvValue());
        });
}

void VarnoltApp::on_set_time()
{
    if (api->device_connected())
        send_quietly([&] { api->tx_set({{API2_IND_TIME_EXT, TlvValue(QDateTime::currentMSecsSinceEpoch())}}); });
}

void VarnoltApp::install_stand_ins()
{
    // --- configuration editor
    ConfigEditor &ce = *config_editor;
    seams.config_value = [&ce](int type, const QByteArray &msg, quint64 int_val) -> std::optional<ConfigValueSeen> {
        const auto v = ce.on_config_value(type, msg, int_val);
        if (!v)
            return std::nullopt;
        const qint64 *n = std::get_if<qint64>(&v->value);
        return ConfigValueSeen{v->var, n ? *n : 0};
    };
    seams.config_list_addresses = [&ce](const QByteArray &msg) { ce.on_list_addresses(msg); };
    seams.config_current_ip = [&ce](const QByteArray &) { ce.on_current_ip(); };
    seams.config_read = [&ce] { ce.on_read(); };
    seams.config_enable_all_widgets = [&ce] { ce.enable_all_widgets(); };
    seams.config_gate_widgets = [&ce](const std::function<bool(const QString &)> &unsupported) {
        ce.gate_widgets(unsupported);
    };
    seams.config_set_tx_tail_min = [&ce](int min) { ce.set_tx_tail_min(min); };
    // --- end of configuration editor
    seams.a2_data_env = [this](int type, const QByteArray &msg) { monitor_page->handle_a2_data_env(type, msg); };
    // STAND-IN (key manager ekm), unless the caller gave the destination.
    const Seams &d = destinations_;
    seams.ekm_on_list_addr = given_or(d.ekm_on_list_addr, [](const QByteArray &) {});
    seams.ekm_on_set_addr = given_or(d.ekm_on_set_addr, [](qint64) {});
    seams.ekm_on_rot_time = given_or(d.ekm_on_rot_time, [](qint64) {});
    seams.ekm_on_emid = given_or(d.ekm_on_emid, [](qint64) {});
    // The file browser (rfsm), unless the caller gave the destination.
    RemoteFileSystemManager &rfsm = file_page->rfsm();
    seams.rfsm_handle = given_or(d.rfsm_handle, [&rfsm](int type, const QByteArray &msg) { rfsm.handle(type, msg); });
    seams.rfsm_set_local_path_site_id = given_or(d.rfsm_set_local_path_site_id, [&rfsm](qint64 id) { rfsm.set_local_path_site_id(id); });
    seams.rfsm_set_connected = given_or(d.rfsm_set_connected, [&rfsm](bool connected) { rfsm.set_connected(connected); });
    // STAND-IN (device tools).
    seams.parse_status_msg = given_or(d.parse_status_msg, [](const QByteArray &) {});
    seams.parse_cn0_msg = given_or(d.parse_cn0_msg, [](const QByteArray &) {});

    // STAND-IN: every handler of a subsystem not in the program yet does nothing.
    const auto nothing = [] {};
    const auto nothing_int = [](int) {};
    for (Handlers::Slot *s : {&handlers.open_emid_manager, &handlers.showAbout, &handlers.show_device_info,
                              &handlers.gsr_msg_type_changed, &handlers.generate_gsr_apdu, &handlers.gsr_fl_changed,
                              &handlers.on_send_gsr, &handlers.on_send_status, &handlers.on_reboot,
                              &handlers.on_update_firmware, &handlers.on_provision, &handlers.on_unprovision})
        *s = nothing;
    for (Handlers::IntSlot *s : {&handlers.gsr_format_on_change})
        *s = nothing_int;
}
