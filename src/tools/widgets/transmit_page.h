// The Transmit page: the Sensor Message tab (compose a test PDU, see it field by
// field, have the device transmit it, optionally to another destination for that
// one message) and the Status Report tab (have the device transmit its status
// report; fetch and show the report's values).
#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

class APIMonitor;
class Prompts;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

// The widgets the Transmit page works with, filled by whoever builds the window.
struct TransmitWidgets {
    QWidget *window = nullptr; // parent of the page's boxes
    QTabWidget *tab_send = nullptr;
    // Sensor Message
    QComboBox *cmb_msg_type = nullptr;
    QCheckBox *chk_set_test_flag = nullptr;
    QSpinBox *spn_sensor_id = nullptr;
    QComboBox *cmb_format = nullptr;
    QComboBox *cmb_length = nullptr;
    QDoubleSpinBox *spn_value = nullptr;
    QLineEdit *le_gsr_control = nullptr;
    QLineEdit *le_gsr_timestamp = nullptr;
    QLineEdit *le_gsr_report_type = nullptr;
    QLineEdit *le_gsr_report_length = nullptr;
    QLineEdit *le_gsr_sensor_id = nullptr;
    QLineEdit *le_gsr_fl = nullptr;
    QLineEdit *le_gsr_value = nullptr;
    QLineEdit *le_tx_dest_addr = nullptr;
    QPushButton *btn_send_gsr = nullptr;
    // Status Report
    QLineEdit *le_status_gps = nullptr;
    QLineEdit *le_status_battery = nullptr;
    QLineEdit *le_status_temperature = nullptr;
    QLineEdit *le_status_msg_rx = nullptr;
    QLineEdit *le_status_msg_tx = nullptr;
    QLineEdit *le_status_errors = nullptr;
    QPushButton *btn_refresh_sensors = nullptr;
    QPushButton *btn_send_status = nullptr;
};

class TransmitPage {
public:
    struct Options {
        // Whole seconds since the epoch on the PC clock.
        std::function<qint64()> now_secs;
    };

    // apdu_id is the program's; it must outlive the page, like api and prompts.
    TransmitPage(const TransmitWidgets &widgets, APIMonitor &api, Prompts &prompts, int &apdu_id, Options options);

    // Sensor Message tab. The shell wires these to the tab's inputs.
    QByteArray generate_gsr_apdu();
    void gsr_msg_type_changed();
    void gsr_format_on_change(int idx);
    void gsr_fl_changed();
    void on_send_gsr();
    // A configuration value the connected device reported: its destination
    // settings are what an override is set back to.
    void on_device_value(int type, qint64 value);
    // The device went: its settings must never be set on the next one, which
    // has to report its own first.
    void forget_device_values();

    // Status Report tab.
    void on_send_status();
    void refresh_sensors();
    void on_tab_send_changed(int t);
    // A status report from the device.
    void parse_status_msg(const QByteArray &msg);

private:
    TransmitWidgets w_;
    APIMonitor &api_;
    Prompts &prompts_;
    int &apdu_id_;
    Options options_;
    std::optional<qint64> dest_addr_;
    std::optional<qint64> incl_dest_addr_;
};
