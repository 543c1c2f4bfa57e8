// The receive dispatcher: every TLV the device sends arrives here on the GUI
// thread, in order, and goes to exactly one destination, tested in a fixed order.
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/app.h"
#include "app/app_constants.h"
#include "app/firmware.h"
#include "kit/prompts.h"
#include "decoder/mant.h"
#include "files/file_protocol.h"
#include "tools/widgets/overvane_tab.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/widgets/gps_page.h"
#include "tools/widgets/transmit_page.h"

// Routes one device reply by its type to a seam, a page or a window label. Types found in cfg_data
// are tested first, so a type listed there never reaches the later branches. A version reply goes
// on to show_version_reply, which decides whether the window becomes connected and so whether
// gating and the configuration read run. Unknown types end in throttled terminal output, and a
// standard exception from a branch is reported without stopping later replies.
void VarnoltApp::on_rx(int msg_type, const QByteArray &msg, quint64 int_val)
{
    const MainWindowUi &ui = ui_;
    // Nothing leaves a slot; a failed branch only ends this TLV's handling.
    try {
        if (cfg_data.contains(msg_type)) {
            const std::optional<ConfigValueSeen> seen = seams.config_value(msg_type, msg, int_val);
            // Just this one variable also concerns the file browser, which takes it as the site id
            // of its local path.
            if (seen && seen->var == QLatin1String("mant_src_addr"))
                seams.rfsm_set_local_path_site_id(seen->int_value);
            // The transmit page collects these values until set_connected makes it forget them, on
            // connect as well as on disconnect.
            if (seen)
                transmit_page->on_device_value(msg_type, seen->int_value);
        } else if (msg_type == API2_CURRENT_IP) {
            // Device texts are never read as markup; a text that is not UTF-8
            // leaves the label as it was.
            if (const std::optional<QString> ip = decode_utf8(msg)) {
                ui.lbl_current_ip->setTextFormat(Qt::PlainText);
                ui.lbl_current_ip->setText(*ip);
            }
            // The reply is one of a Read's, whatever its bytes.
            seams.config_current_ip(msg);
        } else if (msg_type == LEGACY_VERSION_NOTICE) {
            // Closes the link and resets the window first, so the disconnected state is already in
            // place when the warning comes up.
            set_connected(false);
            prompts_->warning(window.get(), QStringLiteral("Firmware Version Mismatch"), legacy_notice_text(msg));
        } else if (msg_type == API2_VERSION) {
            show_version_reply(msg);
        } else if (msg_type == API2_ALERT2_DATA_ENV) {
            seams.a2_data_env(msg_type, msg);
        } else if (msg_type == API2_LIST_ADDRESSES) {
            seams.config_list_addresses(msg);
        } else if (msg_type == API2_ENC_LIST_ADDR) {
            seams.ekm_on_list_addr(msg);
        } else if (msg_type == API2_ENC_SET_ADDR) {
            // The unsigned value is reinterpreted as signed here and in the next two branches:
            // with all 64 bits set it arrives as -1.
            seams.ekm_on_set_addr(qint64(int_val));
        } else if (msg_type == API2_ENC_KEY_ROT_TIME) {
            seams.ekm_on_rot_time(qint64(int_val));
        } else if (msg_type == API2_ENC_EMID) {
            seams.ekm_on_emid(qint64(int_val));
        } else if (msg_type == API2_SEND_STATUS_MSG) {
            seams.parse_status_msg(msg);
        } else if (msg_type == API2_GPS_CN0) {
            seams.parse_cn0_msg(msg);
        } else if (msg_type == API2_IND_TIME_EXT) {
            gps_page->show_device_time(msg);
        } else if (msg_type == API2_CLOCK_STATUS) {
            gps_page->show_clock_status(msg);
        } else if (msg_type == API2_LEAP_SECONDS) {
            gps_page->show_leap_seconds(msg);
        } else if (msg_type == API2_OVERVANE_STATUS) {
            overvane_tab->show_status(msg);
        } else if (msg_type == API2_OVERVANE_PROVISION_LOG) {
            overvane_tab->append_log(msg);
        } else if (std::ranges::find(files::REPLY_TYPES, msg_type) != files::REPLY_TYPES.end()) {
            seams.rfsm_handle(msg_type, msg);
        } else if (msg_type == API2_MAC_ADDRESS || msg_type == API2_LIST_EMIDS) {
            // The dialogs that ask for these listen to rx themselves.
        } else {
            // The throttle may hand back no line at all, so the loop and the flush both depend on
            // what it returns.
            const QStringList lines = unhandled_lines_.take(QStringLiteral("UNHANDLED type %1").arg(msg_type));
            for (const QString &line : lines)
                std::printf("%s\n", qPrintable(line));
            if (!lines.isEmpty())
                std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        // Whatever the branch did before it threw stays done; nothing is rolled back.
        std::fprintf(stderr, "Dropped reply of type %d: %s\n", msg_type, e.what());
    }
}

void VarnoltApp::show_version_reply(const QByteArray &msg)
{
    // Three ways on from here: a mismatch disconnects and stops, a failed check warns but still
    // connects, and any other outcome connects without a warning.
    const VersionCheck check = check_version_reply(msg, app_version());
    if (check.outcome == VersionCheck::Outcome::Mismatch) {
        set_connected(false);
        prompts_->warning(window.get(), check.title, check.text);
        return;
    }
    if (check.outcome == VersionCheck::Outcome::CheckFailed)
        prompts_->warning(window.get(), check.title, check.text);
    ui_.lbl_firmware_version->setTextFormat(Qt::PlainText);
    // The label must be set before set_connected(true), because firmware_gating reads the version
    // back from this text. In the other order it would find the "Connecting..." left by
    // device_connect.
    ui_.lbl_firmware_version->setText(check.label);
    set_connected(true);
}
