/*
 * Implements the lookups, warnings and status display that the editor's parts share through
 * ConfigState. A variable's row is found in two steps, from name to TLV type and from type to row,
 * and a miss in either gives nullptr.
 */
#include "config/widgets/config_state.h"

#include <QLabel>
#include <cstdio>

#include "kit/prompts.h"

void WidgetMap::insert(const QString &var, QWidget *w)
{
    // Inserting a known variable replaces its widget but keeps its place, so keys() holds no
    // duplicates.
    if (!widgets_.contains(var))
        order_.append(var);
    widgets_.insert(var, w);
}

void config_diag(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    // Flushed so that the line appears at once even when output is buffered.
    std::fflush(stdout);
}

const ConfigRow *ConfigState::row_of(const QString &var) const
{
    const auto t = tables.var_to_tlv_type.constFind(var);
    if (t == tables.var_to_tlv_type.constEnd())
        return nullptr;
    const auto r = tables.cfg_data.constFind(*t);
    // The pointer leads into cfg_data, so it must not be kept across a change of that table.
    return r == tables.cfg_data.constEnd() ? nullptr : &*r;
}

const WidgetSpec *ConfigState::spec_of(const QString &var) const
{
    const auto s = specs.constFind(var);
    return s == specs.constEnd() ? nullptr : &*s;
}

QString ConfigState::description_of(const QString &var) const
{
    const ConfigRow *row = row_of(var);
    return row ? row->description() : var;
}

void ConfigState::warn(const QString &title, const QString &text)
{
    prompts.warning(ui.window, title, text);
}

void ConfigState::set_local_copy_status(bool status, const QString &msg)
{
    ui.lbl_config_status_icon->setPixmap(status ? green_check : red_x);
    ui.lbl_config_status->setText(!msg.isEmpty() ? msg
                                  : status       ? QStringLiteral("Up-to-date")
                                                 : QStringLiteral("Modified"));
}
