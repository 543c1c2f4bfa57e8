// The configuration form generated from the configuration table: the lookup
// tables, and one widget per variable in the form of its group, labelled with the
// row's description and showing the table's default.
#pragma once

#include <QString>

#include "config/config_table.h"
#include "config/widgets/config_state.h"

class ConfigValues;
class QObject;

class ConfigForm {
public:
    // The generated widgets' signals are connected with context as receiver.
    ConfigForm(ConfigState &state, ConfigValues &values, QObject *context)
        : s_(state), values_(values), context_(context)
    {
    }

    // Fills cfg_data, var_to_tlv_type and widget_map from the table and makes one
    // widget per variable in the form of its group, showing the table default. A
    // variable whose group the page lacks gets no widget (a diagnostic). Throws
    // ConfigTableError for a row the table cannot hold.
    void populate_config_fields(const ConfigTable &table);

private:
    QWidget *make_widget(const WidgetSpec &spec, QWidget *group);
    void relabel_serial_output(int port, int api_version_index);

    ConfigState &s_;
    ConfigValues &values_;
    QObject *context_;
};
