/*
 * Hands each page its share of the main window's widget table, so that a page depends on a small
 * struct and not on the whole layout. The functions copy pointers out of a MainWindowUi; no widget
 * is created, looked up or checked for null here, so the table should come from
 * MainWindowUi::resolve. The widgets remain owned by the window and must outlive the structs. Some
 * pointers go to several receivers, such as tab_config, so a change made by one of them is visible
 * to the others.
 */
#include "app/page_widgets.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

#include "app/main_window_ui.h"

// Besides the message table and its detail fields, this set holds pte_parser_message and
// actionParser, so its receiver can reach the parser's text box and the action of that page.
MonitorWidgets monitor_widgets(const MainWindowUi &ui)
{
    // Designated initialisers have to follow the order in which the struct declares its members,
    // so moving a member there means moving it here. A pointer left out compiles and ends up null
    // unless the struct gives it a default.
    return MonitorWidgets{
        .window = ui.window,
        .action_load_message_log = ui.action_load_message_log,
        .action_save_message_log = ui.action_save_message_log,
        .action_save_message_log_as = ui.action_save_message_log_as,
        .tbl_msgs = ui.tbl_msgs,
        .cb_show_latest = ui.cb_show_latest,
        .btn_clear_msgs = ui.btn_clear_msgs,
        .le_msg_time = ui.le_msg_time,
        .le_airlink_size = ui.le_airlink_size,
        .le_decoding_ind = ui.le_decoding_ind,
        .le_decoding_agency = ui.le_decoding_agency,
        .le_fec_mode = ui.le_fec_mode,
        .le_symbol_errors = ui.le_symbol_errors,
        .le_msg_type_port = ui.le_msg_type_port,
        .prg_msg_noise_level = ui.prg_msg_noise_level,
        .lbl_msg_noise_level = ui.lbl_msg_noise_level,
        .lbl_msg_src_addr = ui.lbl_msg_src_addr,
        .le_msg_src_addr = ui.le_msg_src_addr,
        .lbl_msg_encryption = ui.lbl_msg_encryption,
        .te_msg_encryption = ui.te_msg_encryption,
        .lbl_msg_dest_addr = ui.lbl_msg_dest_addr,
        .le_msg_dest_addr = ui.le_msg_dest_addr,
        .lbl_msg_tsr = ui.lbl_msg_tsr,
        .le_msg_tsr = ui.le_msg_tsr,
        .lbl_msg_apsr = ui.lbl_msg_apsr,
        .le_msg_apsr = ui.le_msg_apsr,
        .lbl_msg_hop_limit = ui.lbl_msg_hop_limit,
        .le_msg_hop_limit = ui.le_msg_hop_limit,
        .lbl_msg_path = ui.lbl_msg_path,
        .le_msg_path = ui.le_msg_path,
        .lbl_msg_payload_len = ui.lbl_msg_payload_len,
        .le_msg_payload_len = ui.le_msg_payload_len,
        .lbl_msg_apdu_id = ui.lbl_msg_apdu_id,
        .le_msg_apdu_id = ui.le_msg_apdu_id,
        .lbl_msg_test_flag = ui.lbl_msg_test_flag,
        .le_msg_test_flag = ui.le_msg_test_flag,
        .lbl_al_error = ui.lbl_al_error,
        .le_al_error = ui.le_al_error,
        .le_msg_payload = ui.le_msg_payload,
        .tbl_sensor_data = ui.tbl_sensor_data,
        .pte_parser_message = ui.pte_parser_message,
        .actionParser = ui.actionParser,
    };
}

// Built by assignment, because the groups are a keyed collection and the address tables an indexed
// one. A forgotten assignment raises no compile error, so a new member of ConfigWidgets has to be
// added here by hand.
ConfigWidgets config_page_widgets(const MainWindowUi &ui)
{
    ConfigWidgets w;
    w.window = ui.window;
    w.tab_config = ui.tab_config;
    // The key is the common ending of the two object names, with the frame first and the group box
    // second: "tdma" stands for frm_tdma and grp_tdma. "addr_list" is an entry of its own beside
    // "addr_list_0" and "addr_list_1". Code that asks for a group must use exactly these
    // spellings.
    w.groups = {
        {QStringLiteral("ind_configuration"), {ui.frm_ind_configuration, ui.grp_ind_configuration}},
        {QStringLiteral("network_services"), {ui.frm_network_services, ui.grp_network_services}},
        {QStringLiteral("time_services"), {ui.frm_time_services, ui.grp_time_services}},
        {QStringLiteral("app_layer_services"), {ui.frm_app_layer_services, ui.grp_app_layer_services}},
        {QStringLiteral("tdma"), {ui.frm_tdma, ui.grp_tdma}},
        {QStringLiteral("radio"), {ui.frm_radio, ui.grp_radio}},
        {QStringLiteral("network"), {ui.frm_network, ui.grp_network}},
        {QStringLiteral("addr_list"), {ui.frm_addr_list, ui.grp_addr_list}},
        {QStringLiteral("addr_list_0"), {ui.frm_addr_list_0, ui.grp_addr_list_0}},
        {QStringLiteral("addr_list_1"), {ui.frm_addr_list_1, ui.grp_addr_list_1}},
        {QStringLiteral("serial_0"), {ui.frm_serial_0, ui.grp_serial_0}},
        {QStringLiteral("serial_1"), {ui.frm_serial_1, ui.grp_serial_1}},
        {QStringLiteral("serial_2"), {ui.frm_serial_2, ui.grp_serial_2}},
        {QStringLiteral("encryption"), {ui.frm_encryption, ui.grp_encryption}},
    };
    w.lbl_config_status = ui.lbl_config_status;
    w.lbl_config_status_icon = ui.lbl_config_status_icon;
    w.btn_read = ui.btn_read;
    w.btn_write = ui.btn_write;
    w.btn_restore_defaults = ui.btn_restore_defaults;
    w.btn_revert = ui.btn_revert;
    // These are the actions without "message_log" in their names; the similarly named log actions
    // go to monitor_widgets.
    w.action_save = ui.action_save;
    w.action_save_as = ui.action_save_as;
    w.action_load = ui.action_load;
    // Filled by position: table, edit, add, remove, sort. Buttons of the same class could be
    // swapped without a compile error, and the order differs from the one in
    // MainWindowUi::resolve, where edit comes last.
    w.addr[0] = {ui.tbl_addr_0, ui.btn_addr_0_edit, ui.btn_addr_0_add_row, ui.btn_addr_0_remove_row,
                 ui.btn_addr_0_sort};
    // The index equals the digit in the widget names, so addr[1] holds tbl_addr_1 and its buttons.
    w.addr[1] = {ui.tbl_addr_1, ui.btn_addr_1_edit, ui.btn_addr_1_add_row, ui.btn_addr_1_remove_row,
                 ui.btn_addr_1_sort};
    return w;
}

// Covers both the GSR fields and the status fields, since one page object serves both. The button
// passed on is btn_refresh_sensors, which is a different widget from the similarly named
// btn_status_refresh.
TransmitWidgets transmit_widgets(const MainWindowUi &ui)
{
    return TransmitWidgets{
        .window = ui.window,
        .tab_send = ui.tab_send,
        .cmb_msg_type = ui.cmb_msg_type,
        .chk_set_test_flag = ui.chk_set_test_flag,
        .spn_sensor_id = ui.spn_sensor_id,
        .cmb_format = ui.cmb_format,
        .cmb_length = ui.cmb_length,
        .spn_value = ui.spn_value,
        .le_gsr_control = ui.le_gsr_control,
        .le_gsr_timestamp = ui.le_gsr_timestamp,
        .le_gsr_report_type = ui.le_gsr_report_type,
        .le_gsr_report_length = ui.le_gsr_report_length,
        .le_gsr_sensor_id = ui.le_gsr_sensor_id,
        .le_gsr_fl = ui.le_gsr_fl,
        .le_gsr_value = ui.le_gsr_value,
        .le_tx_dest_addr = ui.le_tx_dest_addr,
        .btn_send_gsr = ui.btn_send_gsr,
        .le_status_gps = ui.le_status_gps,
        .le_status_battery = ui.le_status_battery,
        .le_status_temperature = ui.le_status_temperature,
        .le_status_msg_rx = ui.le_status_msg_rx,
        .le_status_msg_tx = ui.le_status_msg_tx,
        .le_status_errors = ui.le_status_errors,
        .btn_refresh_sensors = ui.btn_refresh_sensors,
        .btn_send_status = ui.btn_send_status,
    };
}

// The prg_cn0 and lbl_cn0 arrays are copied whole, which keeps bar and label paired by index:
// position 3 holds prg_cn0_3 and lbl_cn0_3. Their type in GpsWidgets has to stay compatible with
// the one in MainWindowUi, including the length.
GpsWidgets gps_widgets(const MainWindowUi &ui)
{
    return GpsWidgets{
        .window = ui.window,
        .le_gps_status = ui.le_gps_status,
        .le_gps_fix_type = ui.le_gps_fix_type,
        .le_gps_n_sv = ui.le_gps_n_sv,
        .le_clock_status = ui.le_clock_status,
        .le_leap_seconds = ui.le_leap_seconds,
        .le_gps_time_utc = ui.le_gps_time_utc,
        .le_gps_time = ui.le_gps_time,
        .prg_cn0 = ui.prg_cn0,
        .lbl_cn0 = ui.lbl_cn0,
        .btn_set_time = ui.btn_set_time,
        .btn_wake_gps = ui.btn_wake_gps,
        .chk_clear_leap = ui.chk_clear_leap,
    };
}

// Shares tab_config with the configuration editor's set and actionConfig with
// MainWindowUi::page_actions, so neither may be treated as belonging to this receiver alone.
OvervaneWidgets overvane_widgets(const MainWindowUi &ui)
{
    return OvervaneWidgets{
        .window = ui.window,
        .actionConfig = ui.actionConfig,
        .tab_config = ui.tab_config,
        .lbl_ov_img = ui.lbl_ov_img,
        .lbl_ov_status = ui.lbl_ov_status,
        .btn_ov_provision = ui.btn_ov_provision,
        .btn_ov_unprovision = ui.btn_ov_unprovision,
        .pte_ov_log = ui.pte_ov_log,
    };
}

DeviceInfoWidgets device_info_widgets(const MainWindowUi &ui)
{
    return DeviceInfoWidgets{
        .window = ui.window,
        .lbl_firmware_version = ui.lbl_firmware_version,
        .lbl_current_ip = ui.lbl_current_ip,
    };
}

// Takes the key table and its buttons only; the frame and box of the "encryption" group are handed
// out by config_page_widgets, so the two receivers divide that group between them.
KeyPageWidgets key_page_widgets(const MainWindowUi &ui)
{
    return KeyPageWidgets{
        .window = ui.window,
        .tbl_encryption_keys = ui.tbl_encryption_keys,
        .btn_key_add = ui.btn_key_add,
        .btn_key_rm = ui.btn_key_rm,
        .btn_key_edit = ui.btn_key_edit,
        .btn_set_emid = ui.btn_set_emid,
    };
}

// The glyph function lets the caller decide how icons are made, so the file browser does not
// depend on the glyph table. It is taken by value and moved on; an empty function is passed
// through unchecked.
FileBrowserWidgets file_browser_widgets(const MainWindowUi &ui, std::function<QIcon(const QString &glyph)> glyph)
{
    // btn_connect is included although the connection is not the file browser's own, so its state
    // is shared with other users of that button. The font falls back to the static
    // QApplication::font() when ui.app is null, which matters because MainWindowUi::resolve does
    // not set app. It is a copy taken now and does not follow later changes of the application
    // font.
    return FileBrowserWidgets{
        .window = ui.window,
        .btn_connect = ui.btn_connect,
        .tree_directory_browse = ui.tree_directory_browse,
        .btn_file_sync = ui.btn_file_sync,
        .btn_file_download = ui.btn_file_download,
        .btn_file_preview = ui.btn_file_preview,
        .btn_file_delete = ui.btn_file_delete,
        .pte_file_contents = ui.pte_file_contents,
        .prg_file_ops = ui.prg_file_ops,
        .prg_file_download = ui.prg_file_download,
        .btn_file_cancel = ui.btn_file_cancel,
        .lbl_local_path = ui.lbl_local_path,
        .btn_file_update_local = ui.btn_file_update_local,
        .chk_append_site = ui.chk_append_site,
        .font = ui.app ? ui.app->font() : QApplication::font(),
        .glyph = std::move(glyph),
    };
}
