#include "app/page_widgets.h"

#include <QApplication>
#include <QMainWindow>

#include "app/main_window_ui.h"

MonitorWidgets monitor_widgets(const MainWindowUi &ui)
{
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

ConfigWidgets config_page_widgets(const MainWindowUi &ui)
{
    ConfigWidgets w;
    w.window = ui.window;
    w.tab_config = ui.tab_config;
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
    w.action_save = ui.action_save;
    w.action_save_as = ui.action_save_as;
    w.action_load = ui.action_load;
    w.addr[0] = {ui.tbl_addr_0, ui.btn_addr_0_edit, ui.btn_addr_0_add_row, ui.btn_addr_0_remove_row,
                 ui.btn_addr_0_sort};
    w.addr[1] = {ui.tbl_addr_1, ui.btn_addr_1_edit, ui.btn_addr_1_add_row, ui.btn_addr_1_remove_row,
                 ui.btn_addr_1_sort};
    return w;
}

FileBrowserWidgets file_browser_widgets(const MainWindowUi &ui, std::function<QIcon(const QString &glyph)> glyph)
{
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
