// Page switching and the wiring of the main window's signals to their handlers.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "app/app.h"
#include "app/connection.h"
#include "link/api_monitor.h"
#include "monitor/widgets/monitor_page.h"
#include "tools/widgets/gps_page.h"
#include "tools/widgets/transmit_page.h"
#include "tools/widgets/overvane_tab.h"

void VarnoltApp::set_current_page(int pid)
{
    const auto actions = ui_.page_actions();
    if (pid < 0 || pid >= int(actions.size()))
        return;
    // The actions are not grouped: this keeps exactly one checked, also when the
    // shown page's action is triggered again.
    for (int i = 0; i < int(actions.size()); ++i)
        actions[i]->setChecked(i == pid);
    ui_.sw_main->setCurrentIndex(pid);
    // Reads the Configuration action's checked state, so it runs after the above.
    overvane_tab->check_ov_timer();
    if (actions[pid] == ui_.actionGPS) {
        gps_page->update_gps_status();
        gps_status_timer.start();
    } else {
        gps_status_timer.stop();
    }
    api->set_high_speed(actions[pid] == ui_.actionFileBrowser);
}

void VarnoltApp::connect_slots()
{
    const MainWindowUi &ui = ui_;
    QObject *ctx = this;
    const auto actions = ui.page_actions();
    for (int i = 0; i < int(actions.size()); ++i)
        connect(actions[i], &QAction::triggered, ctx, [this, i] { set_current_page(i); });

    connect(ui.btn_connect, &QPushButton::clicked, ctx, [this] { device_connect(); });
    connect(ui.cmb_port, &QComboBox::currentIndexChanged, ctx, [this](int i) { change_port(ui_, i); });
    // The configuration editor wires its page: Read, Write, the File menu's Save,
    // Save As and Load, the address tables' buttons, Reset To Defaults, Read From
    // File, and the generated DHCP combo box (dhcp_changed runs once).
    config_editor->connect_config_slots();
    // The message monitor wires the message-log actions, Clear Messages and the
    // message list's selection.
    connect_monitor_slots(*monitor_page);

    // The link emits both on this thread, in the order its threads met them.
    connect(api.get(), &APIMonitor::rx, ctx,
            [this](int type, const QByteArray &value, quint64 int_val) { on_rx(type, value, int_val); });
    connect(api.get(), &APIMonitor::error, ctx, [this](const QString &text) { handle_api_error(text); });

    connect(ui.action_about, &QAction::triggered, ctx, [this] { handlers.showAbout(); });
    connect(ui.action_device_info, &QAction::triggered, ctx, [this] { handlers.show_device_info(); });

    connect(ui.cmb_msg_type, &QComboBox::currentIndexChanged, ctx, [this] { handlers.gsr_msg_type_changed(); });
    connect(ui.chk_set_test_flag, &QCheckBox::stateChanged, ctx, [this] { handlers.generate_gsr_apdu(); });
    connect(ui.cmb_format, &QComboBox::currentIndexChanged, ctx, [this](int i) { handlers.gsr_format_on_change(i); });
    connect(ui.cmb_length, &QComboBox::currentIndexChanged, ctx, [this] { handlers.gsr_fl_changed(); });
    connect(ui.spn_sensor_id, &QSpinBox::valueChanged, ctx, [this] { handlers.generate_gsr_apdu(); });
    connect(ui.spn_value, &QDoubleSpinBox::valueChanged, ctx, [this] { handlers.generate_gsr_apdu(); });
    connect(ui.btn_send_gsr, &QPushButton::clicked, ctx, [this] { handlers.on_send_gsr(); });
    connect(ui.btn_send_status, &QPushButton::clicked, ctx, [this] { handlers.on_send_status(); });
    handlers.generate_gsr_apdu();
    connect(ui.btn_refresh_sensors, &QPushButton::clicked, ctx, [this] { transmit_page->refresh_sensors(); });
    connect(ui.tab_send, &QTabWidget::currentChanged, ctx, [this](int i) { transmit_page->on_tab_send_changed(i); });
    connect(ui.btn_wake_gps, &QPushButton::clicked, ctx, [this] { gps_page->on_wake_gps(); });
    connect(ui.btn_set_time, &QPushButton::clicked, ctx, [this] { gps_page->on_set_time(); });
    connect(&gps_status_timer, &QTimer::timeout, ctx, [this] { gps_page->update_gps_status(); });
    connect(ui.btn_reboot, &QPushButton::clicked, ctx, [this] { handlers.on_reboot(); });
    // The parser page (made at start-up) wires its own input to update_parser.
    connect(ui.action_apply_firmware_update, &QAction::triggered, ctx, [this] { handlers.on_update_firmware(); });
    connect(ui.tab_config, &QTabWidget::currentChanged, ctx, [this] { overvane_tab->check_ov_timer(); });
    connect(&cn_status_timer, &QTimer::timeout, ctx, [this] { overvane_tab->update_ov_status(); });
    connect(ui.btn_ov_provision, &QPushButton::clicked, ctx, [this] { handlers.on_provision(); });
    connect(ui.btn_ov_unprovision, &QPushButton::clicked, ctx, [this] { handlers.on_unprovision(); });
    connect(ui.btn_manage_emids, &QPushButton::clicked, ctx, [this] { handlers.open_emid_manager(); });
}
