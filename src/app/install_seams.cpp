// The seams and handlers the shell installs at start-up: the subsystems' own
// objects behind every destination of the dispatcher and the window's signals,
// unless the caller gave the destination.
#include <QAction>
#include <QMainWindow>
#include <QProgressBar>
#include <QProgressDialog>

#include "app/app.h"
#include "files/widgets/file_browser_page.h"
#include "link/api_monitor.h"
#include "monitor/widgets/monitor_page.h"
#include "app/app_constants.h"
#include "app/glyph_icons.h"
#include "keys/widgets/emid_dialog.h"
#include "link/tlv.h"
#include "tools/widgets/firmware_dialog.h"
#include "tools/widgets/gps_page.h"
#include "tools/widgets/transmit_page.h"

namespace {
// The destination the caller gave, else the owner's.
template <class F, class S>
F given_or(const F &given, S own)
{
    // The given destination is tested as a bool, so an empty function counts as not given; only
    // then is the fallback converted to F.
    return given ? given : F(std::move(own));
}

// The firmware update's view of the program: the File browser's upload, the
// link's serial rate and the window's connection.
class ShellFirmwareTarget : public FirmwareTarget {
public:
    // Owns none of the manager, monitor and action it is handed, so all three must outlive it;
    // only the disconnect function is stored by value.
    ShellFirmwareTarget(RemoteFileSystemManager &rfsm, APIMonitor &api, QAction *file_browser,
                        std::function<void()> disconnect)
        : rfsm_(rfsm), api_(api), file_browser_(file_browser), disconnect_(std::move(disconnect))
    {
    }
    std::optional<qint64> start_put(const QString &local, const QString &dest, PutCallback callback) override
    {
        return rfsm_.start_put(local, dest, std::move(callback));
    }
    void cancel_put() override { rfsm_.cancel(); }
    void stop_put() override { rfsm_.stop_put(); }
    void set_high_speed(bool state) override { api_.set_high_speed(state); }
    std::optional<bool> port_high_speed() const override { return api_.serial_high_speed(); }
    // Reads the checked state of the page's action, not the visible page, so the answer holds only
    // while the two are kept in step.
    bool file_browser_shown() const override { return file_browser_->isChecked(); }
    void disconnect() override { disconnect_(); }

private:
    RemoteFileSystemManager &rfsm_;
    APIMonitor &api_;
    QAction *file_browser_;
    std::function<void()> disconnect_;
};
} // namespace

// The editor, pages, key manager, link monitor and prompts must exist before this runs, since they
// are dereferenced here. Many lambdas keep references to those objects, so replacing one later
// without installing again would leave a dangling reference. The configuration seams and
// a2_data_env are always set; the others built with given_or yield to the caller's destination.
void VarnoltApp::install_seams()
{
    // --- configuration editor
    ConfigEditor &ce = *config_editor;
    // An empty result from the editor is passed on as empty, so the receiver can tell "nothing
    // seen" from a value of 0.
    seams.config_value = [&ce](int type, const QByteArray &msg, quint64 int_val) -> std::optional<ConfigValueSeen> {
        const auto v = ce.on_config_value(type, msg, int_val);
        if (!v)
            return std::nullopt;
        // get_if gives null when the variant holds something other than an integer. An integer 42
        // is passed on as 42, while any other kind is passed on as 0 with its name intact.
        const qint64 *n = std::get_if<qint64>(&v->value);
        return ConfigValueSeen{v->var, n ? *n : 0};
    };
    seams.config_list_addresses = [&ce](const QByteArray &msg) { ce.on_list_addresses(msg); };
    // The seam's signature carries the message, but the editor's on_current_ip takes none, so it
    // is dropped here.
    seams.config_current_ip = [&ce](const QByteArray &) { ce.on_current_ip(); };
    seams.config_read = [&ce] { ce.on_read(); };
    seams.config_enable_all_widgets = [&ce] { ce.enable_all_widgets(); };
    seams.config_gate_widgets = [&ce](const std::function<bool(const QString &)> &unsupported) {
        ce.gate_widgets(unsupported);
    };
    seams.config_set_tx_tail_min = [&ce](int min) { ce.set_tx_tail_min(min); };
    // --- end of configuration editor
    seams.a2_data_env = [this](int type, const QByteArray &msg) { monitor_page->handle_a2_data_env(type, msg); };
    // The key manager, unless the caller gave the destination.
    const Seams &d = destinations_;
    // Binds to the key manager itself, not to the pointer member, so the lambdas keep calling this
    // object even if the member is changed.
    EncryptionKeyManager &keys = *ekm;
    seams.ekm_on_list_addr = given_or(d.ekm_on_list_addr, [&keys](const QByteArray &msg) { keys.on_list_addr(msg); });
    seams.ekm_on_set_addr = given_or(d.ekm_on_set_addr, [&keys](qint64 v) { keys.on_set_addr(v); });
    seams.ekm_on_rot_time = given_or(d.ekm_on_rot_time, [&keys](qint64 v) { keys.on_rot_time(v); });
    seams.ekm_on_emid = given_or(d.ekm_on_emid, [&keys](qint64 v) { keys.on_emid(v); });
    // The file browser (rfsm), unless the caller gave the destination.
    RemoteFileSystemManager &rfsm = file_page->rfsm();
    // This is the file page's own manager, and the firmware target below gets the same one, so
    // uploads and browsing share its state. A caller's destination replaces only the seam; the
    // firmware target still calls the manager directly.
    seams.rfsm_handle = given_or(d.rfsm_handle, [&rfsm](int type, const QByteArray &msg) { rfsm.handle(type, msg); });
    seams.rfsm_set_local_path_site_id = given_or(d.rfsm_set_local_path_site_id, [&rfsm](qint64 id) { rfsm.set_local_path_site_id(id); });
    seams.rfsm_set_connected = given_or(d.rfsm_set_connected, [&rfsm](bool connected) { rfsm.set_connected(connected); });
    // The device tools' pages, unless the caller gave the destination.
    TransmitPage &tp = *transmit_page;
    GpsPage &gp = *gps_page;
    seams.parse_status_msg = given_or(d.parse_status_msg, [&tp](const QByteArray &m) { tp.parse_status_msg(m); });
    seams.parse_cn0_msg = given_or(d.parse_cn0_msg, [&gp](const QByteArray &m) { gp.parse_cn0_msg(m); });
    // The handlers from here on have no given_or, so they replace whatever was set before.
    handlers.gsr_msg_type_changed = [&tp] { tp.gsr_msg_type_changed(); };
    handlers.generate_gsr_apdu = [&tp] { tp.generate_gsr_apdu(); };
    handlers.gsr_format_on_change = [&tp](int i) { tp.gsr_format_on_change(i); };
    handlers.gsr_fl_changed = [&tp] { tp.gsr_fl_changed(); };
    handlers.on_send_gsr = [&tp] { tp.on_send_gsr(); };
    handlers.on_send_status = [&tp] { tp.on_send_status(); };

    // Captures this, so timings are read and the two icons built anew at each opening; a glyph
    // that cannot be resolved would throw then, not at start-up.
    handlers.open_emid_manager = [this] {
        open_emid_manager(window.get(), *api, *prompts_,
                          {timings_.keys.emid_refresh_ms, glyph_icon(QStringLiteral("fa.refresh"), icon_gray),
                           glyph_icon(QStringLiteral("fa.pencil"), icon_gray)});
    };

    // Must be built before the updater, which receives *firmware_target. Its disconnect goes
    // through the program's own set_connected(false) and not straight to the link.
    firmware_target = std::make_unique<ShellFirmwareTarget>(rfsm, *api, ui_.actionFileBrowser,
                                                            [this] { set_connected(false); });
    firmware_updater =
        std::make_unique<FirmwareUpdater>(window.get(), *prompts_, *firmware_target, timings_.firmware);
    // Looks up the member at the time of the call, so it reaches whichever updater is held then.
    handlers.on_update_firmware = [this] { firmware_updater->on_update_firmware(); };
}
