/*
 * Fills a table of typed pointers to the main window's widgets and actions by looking up each one
 * by object name. The fixed names come first, then the twelve numbered bar and label pairs; names
 * without a match are gathered and thrown as one error, so a table that is returned has no null
 * among the pointers bound here. The layout must already be set up in the window when resolve
 * runs. The pointers are borrowed: they stay valid only as long as the window's object tree keeps
 * the widgets.
 */
#include "main_window_ui.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <QMainWindow>

namespace {
// T is deduced from the declared type of the member, so a lookup has to match class as well as
// name: a QLabel carrying the name of a QLineEdit member counts as missing. findChild needs the
// complete class, which is why a new widget type also needs its include above.
template <typename T>
void bind(QObject *root, T *&slot, const QString &name, QStringList &missing)
{
    // The search is recursive, so nesting in the layout does not matter. Names must be unique
    // below the window, because with duplicates just one of the objects is bound.
    slot = root->findChild<T *>(name);
    // Collecting the name instead of throwing lets one run report every gap in the layout.
    if (!slot)
        missing.append(name);
}
} // namespace

// Copies pointers that resolve has bound, so it is meant for a resolved table. The position is
// part of the result: index 0 is actionMessages and index 5 is actionFileBrowser. A further page
// needs the array size changed here and in the declaration.
std::array<QAction *, 6> MainWindowUi::page_actions() const
{
    return {actionMessages, actionConfig, actionSend, actionGPS, actionParser, actionFileBrowser};
}

// The window must not be null, since each lookup is made through it. The table is returned by
// value, and copies of it refer to the same widgets.
MainWindowUi MainWindowUi::resolve(QMainWindow *window)
{
    MainWindowUi ui;
    // Set by hand because findChild searches only below an object and would not return the window
    // itself. The app member is not touched in this function.
    ui.window = window;
    QStringList missing;
// Member and object name come from one token, so they cannot drift apart: VARNOLT_BIND(btn_read)
// binds ui.btn_read to the object "btn_read". The macro relies on the locals window, ui and
// missing, hence the #undef after the list.
#define VARNOLT_BIND(name) bind(window, ui.name, QStringLiteral(#name), missing)
    // A member added to the struct needs its own line in this list; without it the pointer is not
    // set and the check at the end cannot notice. The order of the lines affects only the order of
    // names in the error text.
    VARNOLT_BIND(centralWidget);
    VARNOLT_BIND(frm_device_status);
    VARNOLT_BIND(lbl_firmware_version);
    VARNOLT_BIND(lbl_current_ip);
    VARNOLT_BIND(cmb_port);
    VARNOLT_BIND(le_ip_addr);
    VARNOLT_BIND(btn_connect);
    VARNOLT_BIND(sw_main);
    VARNOLT_BIND(stackedWidgetPage1);
    VARNOLT_BIND(stackedWidgetPage2);
    VARNOLT_BIND(pgTransmit);
    VARNOLT_BIND(page);
    VARNOLT_BIND(page_2);
    VARNOLT_BIND(page_4);
    VARNOLT_BIND(tbl_msgs);
    VARNOLT_BIND(cb_show_latest);
    VARNOLT_BIND(btn_clear_msgs);
    VARNOLT_BIND(le_msg_time);
    VARNOLT_BIND(le_airlink_size);
    VARNOLT_BIND(le_decoding_ind);
    VARNOLT_BIND(le_decoding_agency);
    VARNOLT_BIND(le_fec_mode);
    VARNOLT_BIND(le_symbol_errors);
    VARNOLT_BIND(le_msg_type_port);
    VARNOLT_BIND(prg_msg_noise_level);
    VARNOLT_BIND(lbl_msg_noise_level);
    VARNOLT_BIND(lbl_msg_src_addr);
    VARNOLT_BIND(lbl_msg_encryption);
    VARNOLT_BIND(lbl_msg_dest_addr);
    VARNOLT_BIND(lbl_msg_tsr);
    VARNOLT_BIND(lbl_msg_apsr);
    VARNOLT_BIND(lbl_msg_hop_limit);
    VARNOLT_BIND(lbl_msg_path);
    VARNOLT_BIND(lbl_msg_payload_len);
    VARNOLT_BIND(lbl_msg_apdu_id);
    VARNOLT_BIND(lbl_msg_test_flag);
    VARNOLT_BIND(lbl_al_error);
    VARNOLT_BIND(le_msg_src_addr);
    VARNOLT_BIND(le_msg_dest_addr);
    VARNOLT_BIND(le_msg_tsr);
    VARNOLT_BIND(le_msg_apsr);
    VARNOLT_BIND(le_msg_hop_limit);
    VARNOLT_BIND(le_msg_path);
    VARNOLT_BIND(le_msg_payload_len);
    VARNOLT_BIND(le_msg_apdu_id);
    VARNOLT_BIND(le_msg_test_flag);
    VARNOLT_BIND(te_msg_encryption);
    VARNOLT_BIND(le_al_error);
    VARNOLT_BIND(le_msg_payload);
    VARNOLT_BIND(tbl_sensor_data);
    VARNOLT_BIND(tab_config);
    // The numbers belong to the object names and say nothing about tab positions; they must match
    // the layout letter for letter.
    VARNOLT_BIND(tab);
    VARNOLT_BIND(tab_5);
    VARNOLT_BIND(tab_4);
    VARNOLT_BIND(tab_2);
    VARNOLT_BIND(tab_3);
    VARNOLT_BIND(tab_cn);
    // Each grp_ name here has a frm_ partner further down with the same ending;
    // config_page_widgets joins the two under that ending, so both have to be added together.
    VARNOLT_BIND(grp_ind_configuration);
    VARNOLT_BIND(grp_network_services);
    VARNOLT_BIND(grp_time_services);
    VARNOLT_BIND(grp_app_layer_services);
    VARNOLT_BIND(grp_tdma);
    VARNOLT_BIND(grp_radio);
    VARNOLT_BIND(grp_network);
    VARNOLT_BIND(grp_addr_list);
    VARNOLT_BIND(grp_addr_list_0);
    VARNOLT_BIND(grp_addr_list_1);
    VARNOLT_BIND(grp_serial_0);
    VARNOLT_BIND(grp_serial_1);
    VARNOLT_BIND(grp_serial_2);
    VARNOLT_BIND(grp_encryption);
    VARNOLT_BIND(frm_ind_configuration);
    VARNOLT_BIND(frm_network_services);
    VARNOLT_BIND(frm_time_services);
    VARNOLT_BIND(frm_app_layer_services);
    VARNOLT_BIND(frm_tdma);
    VARNOLT_BIND(frm_radio);
    VARNOLT_BIND(frm_network);
    VARNOLT_BIND(frm_addr_list);
    VARNOLT_BIND(frm_addr_list_0);
    VARNOLT_BIND(frm_addr_list_1);
    VARNOLT_BIND(frm_serial_0);
    VARNOLT_BIND(frm_serial_1);
    VARNOLT_BIND(frm_serial_2);
    VARNOLT_BIND(frm_encryption);
    VARNOLT_BIND(btn_reboot);
    // The two address tables and their buttons are bound as single members; config_page_widgets
    // later folds them into addr[0] and addr[1].
    VARNOLT_BIND(tbl_addr_0);
    VARNOLT_BIND(tbl_addr_1);
    VARNOLT_BIND(btn_addr_0_add_row);
    VARNOLT_BIND(btn_addr_0_remove_row);
    VARNOLT_BIND(btn_addr_0_sort);
    VARNOLT_BIND(btn_addr_0_edit);
    VARNOLT_BIND(btn_addr_1_add_row);
    VARNOLT_BIND(btn_addr_1_remove_row);
    VARNOLT_BIND(btn_addr_1_sort);
    VARNOLT_BIND(btn_addr_1_edit);
    VARNOLT_BIND(btn_manage_emids);
    VARNOLT_BIND(tbl_encryption_keys);
    VARNOLT_BIND(btn_key_add);
    VARNOLT_BIND(btn_key_rm);
    VARNOLT_BIND(btn_key_edit);
    VARNOLT_BIND(btn_set_emid);
    VARNOLT_BIND(lbl_ov_img);
    VARNOLT_BIND(lbl_ov_status);
    VARNOLT_BIND(btn_ov_provision);
    VARNOLT_BIND(btn_ov_unprovision);
    VARNOLT_BIND(pte_ov_log);
    VARNOLT_BIND(cfg_btn_bar);
    VARNOLT_BIND(btn_restore_defaults);
    VARNOLT_BIND(btn_revert);
    VARNOLT_BIND(btn_read);
    VARNOLT_BIND(lbl_config_status_icon);
    VARNOLT_BIND(lbl_config_status);
    VARNOLT_BIND(btn_write);
    VARNOLT_BIND(tab_send);
    VARNOLT_BIND(tab_6);
    VARNOLT_BIND(tab_7);
    VARNOLT_BIND(cmb_msg_type);
    VARNOLT_BIND(cmb_format);
    VARNOLT_BIND(cmb_length);
    VARNOLT_BIND(chk_set_test_flag);
    VARNOLT_BIND(spn_sensor_id);
    VARNOLT_BIND(spn_value);
    VARNOLT_BIND(le_gsr_control);
    VARNOLT_BIND(le_gsr_timestamp);
    VARNOLT_BIND(le_gsr_report_type);
    VARNOLT_BIND(le_gsr_report_length);
    VARNOLT_BIND(le_gsr_sensor_id);
    VARNOLT_BIND(le_gsr_fl);
    VARNOLT_BIND(le_gsr_value);
    VARNOLT_BIND(le_tx_dest_addr);
    VARNOLT_BIND(btn_send_gsr);
    VARNOLT_BIND(btn_status_refresh);
    VARNOLT_BIND(le_status_gps);
    VARNOLT_BIND(le_status_temperature);
    VARNOLT_BIND(le_status_battery);
    VARNOLT_BIND(le_status_msg_rx);
    VARNOLT_BIND(le_status_msg_tx);
    VARNOLT_BIND(le_status_errors);
    VARNOLT_BIND(btn_refresh_sensors);
    VARNOLT_BIND(btn_send_status);
    VARNOLT_BIND(le_gps_status);
    VARNOLT_BIND(le_gps_fix_type);
    VARNOLT_BIND(le_gps_n_sv);
    VARNOLT_BIND(le_clock_status);
    VARNOLT_BIND(le_leap_seconds);
    VARNOLT_BIND(le_gps_time_utc);
    VARNOLT_BIND(le_gps_time);
    VARNOLT_BIND(btn_set_time);
    VARNOLT_BIND(btn_wake_gps);
    VARNOLT_BIND(chk_clear_leap);
    VARNOLT_BIND(pte_parser_message);
    VARNOLT_BIND(te_parser_display);
    VARNOLT_BIND(tree_directory_browse);
    VARNOLT_BIND(btn_file_sync);
    VARNOLT_BIND(btn_file_preview);
    VARNOLT_BIND(btn_file_download);
    VARNOLT_BIND(btn_file_delete);
    VARNOLT_BIND(pte_file_contents);
    VARNOLT_BIND(prg_file_ops);
    VARNOLT_BIND(prg_file_download);
    VARNOLT_BIND(btn_file_cancel);
    VARNOLT_BIND(lbl_local_path);
    VARNOLT_BIND(btn_file_update_local);
    VARNOLT_BIND(chk_append_site);
    VARNOLT_BIND(menuBar);
    VARNOLT_BIND(menuFile);
    VARNOLT_BIND(menu_View);
    VARNOLT_BIND(menu_Help);
    VARNOLT_BIND(mainToolBar);
    VARNOLT_BIND(statusBar);
    // Actions are no widgets, but findChild works on any QObject; they are found as long as the
    // window is among their ancestors.
    VARNOLT_BIND(action_load);
    VARNOLT_BIND(action_save);
    VARNOLT_BIND(action_save_as);
    VARNOLT_BIND(action_load_message_log);
    VARNOLT_BIND(action_save_message_log);
    VARNOLT_BIND(action_save_message_log_as);
    VARNOLT_BIND(action_apply_firmware_update);
    VARNOLT_BIND(actionExit);
    VARNOLT_BIND(actionMessages);
    VARNOLT_BIND(actionConfig);
    VARNOLT_BIND(actionSend);
    VARNOLT_BIND(actionGPS);
    VARNOLT_BIND(actionParser);
    VARNOLT_BIND(actionFileBrowser);
    VARNOLT_BIND(action_about);
#undef VARNOLT_BIND
    // These names are put together at run time: i = 0 looks for "prg_cn0_0" and "lbl_cn0_0", i =
    // 11 for "prg_cn0_11" and "lbl_cn0_11". The bound must not exceed the size of the two arrays.
    for (int i = 0; i < 12; ++i) {
        bind(window, ui.prg_cn0[i], QStringLiteral("prg_cn0_%1").arg(i), missing);
        bind(window, ui.lbl_cn0[i], QStringLiteral("lbl_cn0_%1").arg(i), missing);
    }
    // Checked once after all lookups. With two names absent the text ends in, for example,
    // "page_4, btn_read", in binding order.
    if (!missing.isEmpty())
        throw MissingWidgetError(QStringLiteral("Main window layout lacks: %1").arg(missing.join(QStringLiteral(", "))));
    return ui;
}
