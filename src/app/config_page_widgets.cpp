/*
 * Gathers the configuration page's widgets from the resolved main window into the structure the
 * configuration editor works with. It is plain copying, with no lookup and no signal connected
 * here, so the main window's members must be filled in before the call. Named groups carry the
 * form's sections, and the two address tables go in by index.
 */
#include "app/config_page_widgets.h"

#include <QMainWindow>

ConfigWidgets config_page_widgets(const MainWindowUi &ui)
{
    ConfigWidgets w;
    w.window = ui.window;
    w.tab_config = ui.tab_config;
    // Each key equals the suffix of both widgets beside it, frame first and group box second:
    // "tdma" gives frm_tdma and grp_tdma.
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
    // These values are positional: table, then the edit, add, remove and sort buttons. Index 0
    // must take the _0 widgets and index 1 the _1 widgets.
    w.addr[0] = {ui.tbl_addr_0, ui.btn_addr_0_edit, ui.btn_addr_0_add_row, ui.btn_addr_0_remove_row,
                 ui.btn_addr_0_sort};
    w.addr[1] = {ui.tbl_addr_1, ui.btn_addr_1_edit, ui.btn_addr_1_add_row, ui.btn_addr_1_remove_row,
                 ui.btn_addr_1_sort};
    return w;
}
