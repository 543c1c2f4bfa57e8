/*
 * Lists the layout names of the widget pointers that are still null, so an empty list means that
 * the fixed widgets and both parts of each group in the hash were given.
 */
#include "config/widgets/config_widgets.h"

#include <algorithm>

QStringList ConfigWidgets::missing() const
{
    QStringList out;
    // A const void * also takes pointers to types that are only forward-declared, since nothing
    // but null is tested.
    auto need = [&](const void *w, const QString &name) {
        if (!w)
            out.append(name);
    };
    need(window, QStringLiteral("window"));
    need(tab_config, QStringLiteral("tab_config"));
    // QHash has no fixed key order, so sorting keeps the list the same from run to run. A group
    // absent from the hash is not reported.
    QStringList keys = groups.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : keys) {
        need(groups.value(key).form, QStringLiteral("frm_") + key);
        need(groups.value(key).box, QStringLiteral("grp_") + key);
    }
    need(lbl_config_status, QStringLiteral("lbl_config_status"));
    need(lbl_config_status_icon, QStringLiteral("lbl_config_status_icon"));
    need(btn_read, QStringLiteral("btn_read"));
    need(btn_write, QStringLiteral("btn_write"));
    need(btn_restore_defaults, QStringLiteral("btn_restore_defaults"));
    need(btn_revert, QStringLiteral("btn_revert"));
    need(action_save, QStringLiteral("action_save"));
    need(action_save_as, QStringLiteral("action_save_as"));
    need(action_load, QStringLiteral("action_load"));
    for (int i = 0; i < 2; ++i) {
        need(addr[i].table, QStringLiteral("tbl_addr_%1").arg(i));
        need(addr[i].edit, QStringLiteral("btn_addr_%1_edit").arg(i));
        need(addr[i].add_row, QStringLiteral("btn_addr_%1_add_row").arg(i));
        need(addr[i].remove_row, QStringLiteral("btn_addr_%1_remove_row").arg(i));
        need(addr[i].sort, QStringLiteral("btn_addr_%1_sort").arg(i));
    }
    return out;
}
