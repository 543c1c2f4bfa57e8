// Where the shell hands work to the subsystems that own it. Each member is one
// destination; start-up puts the owner's object behind it (install_seams.cpp).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// A configuration value as the configuration editor stored it.
struct ConfigValueSeen {
    QString var;         // variable name (array elements with their "_n")
    qint64 int_value = 0; // the value of an integer row
};

struct Seams {
    // --- configuration editor ---
    // The whole handling of a value whose type is a configuration row: decode,
    // read-back check of a pending write, store and show.
    std::function<std::optional<ConfigValueSeen>(int type, const QByteArray &msg, quint64 int_val)> config_value;
    std::function<void(const QByteArray &msg)> config_list_addresses;
    std::function<void(const QByteArray &msg)> config_current_ip; // after the label is set
    std::function<void()> config_read;
    std::function<void()> config_enable_all_widgets;
    // Disables each widget whose first supported version is newer than the device's.
    std::function<void(const std::function<bool(const QString &first_supported_version)> &)> config_gate_widgets;
    std::function<void(int min)> config_set_tx_tail_min;

    // --- message monitor ---
    std::function<void(int type, const QByteArray &msg)> a2_data_env;

    // --- key manager (ekm) ---
    std::function<void(const QByteArray &msg)> ekm_on_list_addr;
    std::function<void(qint64 int_val)> ekm_on_set_addr;
    std::function<void(qint64 int_val)> ekm_on_rot_time;
    std::function<void(qint64 int_val)> ekm_on_emid;

    // --- file browser (rfsm) ---
    std::function<void(int type, const QByteArray &msg)> rfsm_handle;
    std::function<void(qint64 site_id)> rfsm_set_local_path_site_id;
    std::function<void(bool connected)> rfsm_set_connected;

    // --- device tools ---
    std::function<void(const QByteArray &msg)> parse_status_msg;
    std::function<void(const QByteArray &msg)> parse_cn0_msg;
};

// Handlers of the window's signals that belong to other subsystems; the wiring
// calls through these, so an owner that arrives later only assigns its function.
struct Handlers {
    using Slot = std::function<void()>;
    using IntSlot = std::function<void(int)>;

    // key manager
    Slot open_emid_manager;
    // device tools
    Slot showAbout, show_device_info, gsr_msg_type_changed, generate_gsr_apdu, gsr_fl_changed;
    IntSlot gsr_format_on_change;
    Slot on_send_gsr, on_send_status, on_reboot, on_update_firmware, on_provision, on_unprovision;
};
