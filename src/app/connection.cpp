#include "connection.h"

#include <QAction>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "app/app.h"
#include "app/firmware.h"
#include "app/main_window_ui.h"
#include "app/port_list.h"
#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/ssh_transport.h"
#include "tools/widgets/transmit_page.h"

void change_port(const MainWindowUi &ui, int)
{
    ui.le_ip_addr->setVisible(ui.cmb_port->currentText() == NETWORK_CONNECTION_TEXT);
}

void VarnoltApp::device_connect()
{
    ui_.lbl_current_ip->clear();
    if (ui_.btn_connect->text() == QLatin1String("Disconnect")) {
        api->set_high_speed(false);
        set_connected(false);
        return;
    }
    const QString choice = ui_.cmb_port->currentText();
    if (choice.trimmed().isEmpty())
        return;
    const auto entry = port_updater->devices().find(choice);
    if (entry == port_updater->devices().end())
        return;

    // The button stays disabled until the next set_connected: an attempt cannot be
    // cancelled from the window.
    ui_.lbl_firmware_version->setText(QStringLiteral("Connecting..."));
    ui_.btn_connect->setText(QStringLiteral("Disconnect"));
    ui_.btn_connect->setEnabled(false);
    ui_.cmb_port->setEnabled(false);
    ui_.le_ip_addr->setEnabled(false);

    if (std::holds_alternative<QString>(*entry)) {
        if (ui_.le_ip_addr->text().trimmed().isEmpty()) {
            set_connected(false);
            return;
        }
        std::optional<QString> pw = prompts_->get_text(window.get(), QStringLiteral("Password"),
                                                       QStringLiteral("Enter Device Password"),
                                                       QLineEdit::Password, QString());
        // The link takes a copy of its own; this one is overwritten at once.
        if (pw && !pw->isEmpty())
            api->device_connect(std::nullopt, ui_.le_ip_addr->text(), *pw);
        else
            set_connected(false);
        if (pw)
            wipe_secret(*pw);
        return;
    }
    const PortRecord &port = std::get<PortRecord>(*entry);
    const QString name = !port.device.isEmpty() ? port.device : port.name;
    const bool bluetooth = port.hwid.startsWith(QLatin1String("BTHENUM"));
    api->device_connect(name, std::nullopt, std::nullopt, bluetooth);
}

void VarnoltApp::set_connected(bool b)
{
    ui_.btn_connect->setText(b ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    ui_.action_device_info->setEnabled(false);
    for (QWidget *w : {static_cast<QWidget *>(ui_.btn_read), static_cast<QWidget *>(ui_.btn_write),
                       static_cast<QWidget *>(ui_.btn_send_gsr), static_cast<QWidget *>(ui_.btn_send_status),
                       static_cast<QWidget *>(ui_.btn_refresh_sensors), static_cast<QWidget *>(ui_.btn_set_time),
                       static_cast<QWidget *>(ui_.btn_wake_gps)})
        w->setEnabled(b);
    ui_.action_apply_firmware_update->setEnabled(b);
    ui_.cmb_port->setEnabled(!b);
    ui_.btn_connect->setEnabled(true);
    ui_.le_ip_addr->setEnabled(!b);
    // A device's destination settings are never set back on another device.
    // Forgotten on connect too: replies of a link that closed may still arrive
    // after its disconnect, never after the next device's version reply.
    if (transmit_page)
        transmit_page->forget_device_values();

    if (b) {
        firmware_gating();
        ui_.pte_ov_log->clear();
        seams.config_read();
    } else {
        ui_.lbl_current_ip->clear();
        api->close_connections();
        set_local_copy_status(false, QStringLiteral("Not connected"));
        ui_.lbl_firmware_version->setText(QStringLiteral("Disconnected"));
        seams.config_enable_all_widgets();
        ui_.btn_ov_provision->setEnabled(false);
        ui_.btn_ov_unprovision->setEnabled(false);
        ui_.btn_manage_emids->setEnabled(false);
    }

    seams.rfsm_set_connected(b);
    // The port combo box's enabled flag is already current (PortUpdater watches it),
    // so this poll runs exactly when the list may change.
    port_refresher->refresh();
}

void VarnoltApp::firmware_gating()
{
    const std::optional<QString> ver = firmware_version_of_label(ui_.lbl_firmware_version->text());
    if (!ver)
        return;
    // A version that cannot be compared leaves the rest of the gating undone.
    try {
        const auto older_than = [&](const QString &ref) { return version_less_than(ref, *ver); };
        seams.config_gate_widgets(older_than);
        ui_.btn_manage_emids->setEnabled(!older_than(QStringLiteral("1.5.8")));
        ui_.action_device_info->setEnabled(!older_than(QStringLiteral("1.5.9")));
        seams.config_set_tx_tail_min(older_than(QStringLiteral("1.5.8")) ? 5 : 1);
        if (older_than(QStringLiteral("1.5.5"))) {
            ui_.actionFileBrowser->setEnabled(false);
            ui_.action_apply_firmware_update->setEnabled(false);
            if (ui_.actionFileBrowser->isChecked())
                set_current_page(0);
        } else {
            api->set_high_speed(ui_.actionFileBrowser->isChecked());
            ui_.actionFileBrowser->setEnabled(true);
            ui_.action_apply_firmware_update->setEnabled(true);
        }
    } catch (const VersionParseError &e) {
        std::fprintf(stderr, "Firmware gating skipped: %s\n", e.what());
    }
}

void VarnoltApp::handle_api_error(const QString &err_str)
{
    if (!api->device_connected())
        set_connected(false);
    prompts_->warning(window.get(), QStringLiteral("API Error"), err_str);
    if (!api->device_connected())
        set_connected(false);
}

bool VarnoltApp::ask_unknown_host_key(const QString &title, const QString &text)
{
    // No is the default: a key is trusted only by the user's explicit choice.
    return prompts_->question(window.get(), title, text, false);
}
