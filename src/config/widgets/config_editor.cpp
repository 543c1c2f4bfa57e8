/*
 * Assembles the editor from parts that work on one ConfigState, and routes page signals and
 * received values to them. Buttons and actions reach their part through guarded, and a received
 * value is looked up by TLV type, decoded, checked against a pending write and then stored.
 * populate_config_fields has to run before connect_config_slots, because the DHCP combo box exists
 * only once the form is generated.
 */
#include "config/widgets/config_editor.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>
#include <utility>

namespace {
// Called while state_ is being initialised, so a page with missing widgets throws before any other
// part is built on it.
const ConfigWidgets &checked(const ConfigWidgets &widgets)
{
    const QStringList missing = widgets.missing();
    if (!missing.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Configuration page lacks: %1").arg(missing.join(QLatin1String(", "))).toStdString());
    return widgets;
}
} // namespace

ConfigEditor::ConfigEditor(const ConfigWidgets &widgets, APIMonitor &api, Prompts &prompts, ConfigTables tables,
                           Options options)
    : state_{checked(widgets), tables, prompts, options.green_check, options.red_x, nullptr, {}},
      values_(state_),
      form_(state_, values_, this),
      lists_(state_, std::move(options.addr_list_dialog), this),
      writer_(state_, values_, lists_, api, options.timings, this),
      files_(state_, values_, lists_, std::move(options.config_dir))
{
}

ConfigEditor::~ConfigEditor() = default;

void ConfigEditor::set_key_manager(ConfigKeyManager *ekm)
{
    state_.ekm = ekm;
}

void ConfigEditor::connect_config_slots()
{
    // A second set of connections would run every handler twice.
    if (std::exchange(slots_connected_, true))
        return;
    const ConfigWidgets &ui = state_.ui;
    // The handler takes no arguments, so the checked flag of clicked and triggered is dropped.
    // what is kept as a bare pointer and must therefore be a string literal.
    auto on = [this](auto *sender, auto signal, const char *what, std::function<void()> handler) {
        connect(sender, signal, this, [what, handler] { guarded(what, handler); });
    };
    on(ui.btn_read, &QPushButton::clicked, "on_read", [this] { writer_.on_read(); });
    on(ui.btn_write, &QPushButton::clicked, "on_write", [this] { writer_.on_write(); });
    on(ui.action_save, &QAction::triggered, "on_save", [this] { files_.on_save(); });
    on(ui.action_save_as, &QAction::triggered, "on_save_as", [this] { files_.on_save_as(); });
    on(ui.action_load, &QAction::triggered, "on_load", [this] { files_.on_load(); });
    for (int i = 0; i < 2; ++i) {
        // i is captured by value, so each button keeps its own list index after the loop has
        // ended.
        on(ui.addr[i].edit, &QToolButton::clicked, "edit_addr_list", [this, i] { lists_.edit_addr_list(i); });
        on(ui.addr[i].add_row, &QToolButton::clicked, "addr_list_tbl_add_row",
           [this, i] { lists_.addr_list_tbl_add_row(i); });
        on(ui.addr[i].remove_row, &QToolButton::clicked, "addr_list_tbl_remove_row",
           [this, i] { lists_.addr_list_tbl_remove_row(i); });
        on(ui.addr[i].sort, &QToolButton::clicked, "canonicalize_range_table",
           [this, i] { lists_.sort_range_table(i); });
    }
    on(ui.btn_restore_defaults, &QPushButton::clicked, "on_restore_defaults",
       [this] { writer_.on_restore_defaults(); });
    on(ui.btn_revert, &QPushButton::clicked, "on_revert", [this] { files_.on_revert(); });
    if (auto *dhcp = qobject_cast<QComboBox *>(state_.widget(NETWORK_DHCP))) {
        connect(dhcp, &QComboBox::currentIndexChanged, this,
                [this](int idx) { guarded("dhcp_changed", [&] { values_.dhcp_changed(idx); }); });
        // currentIndexChanged reports changes only, so the index the combo box already has must be
        // applied by hand.
        values_.dhcp_changed(dhcp->currentIndex());
    }
}

std::optional<ConfigEditor::ReceivedValue> ConfigEditor::on_config_value(int type, const QByteArray &msg,
                                                                         quint64 int_val)
{
    const auto row = state_.tables.cfg_data.constFind(type);
    if (row == state_.tables.cfg_data.constEnd())
        return std::nullopt;
    // Runs before decoding, so a reply whose bytes turn out to be unusable is still reported to
    // the writer.
    writer_.read_reply(false);
    // The name is worked out from device_config as it stands before this value is stored.
    ReceivedValue v{received_var(*row, state_.tables.device_config), {}};
    try {
        v.value = device_value_from_wire(row->is_text(), msg, int_val);
    } catch (const ConfigValueError &e) {
        config_diag(QStringLiteral("Value of %1: %2").arg(v.var, e.text()));
        return std::nullopt;
    }
    writer_.verify_read_back(v.var, v.value);
    values_.store_config_value(v.var, v.value);
    return v;
}
