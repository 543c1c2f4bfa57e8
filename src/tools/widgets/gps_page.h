// The GPS page: the device's GPS receiver (power, fix, satellites, the C/N0 bars)
// and clock (status, leap seconds, time), polled while the page shows; setting
// the device clock from the PC and forcing a GPS wake-up.
#pragma once

#include <QByteArray>
#include <array>
#include <functional>

class APIMonitor;
class Prompts;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The widgets the GPS page works with, filled by whoever builds the window.
struct GpsWidgets {
    QWidget *window = nullptr; // parent of the page's boxes
    QLineEdit *le_gps_status = nullptr;
    QLineEdit *le_gps_fix_type = nullptr;
    QLineEdit *le_gps_n_sv = nullptr;
    QLineEdit *le_clock_status = nullptr;
    QLineEdit *le_leap_seconds = nullptr;
    QLineEdit *le_gps_time_utc = nullptr;
    QLineEdit *le_gps_time = nullptr;
    std::array<QProgressBar *, 12> prg_cn0{};
    std::array<QLabel *, 12> lbl_cn0{};
    QPushButton *btn_set_time = nullptr;
    QPushButton *btn_wake_gps = nullptr;
    QCheckBox *chk_clear_leap = nullptr;
};

class GpsPage {
public:
    struct Options {
        // Milliseconds since the epoch on the PC clock.
        std::function<qint64()> now_ms;
    };

    // api and prompts must outlive the page.
    GpsPage(const GpsWidgets &widgets, APIMonitor &api, Prompts &prompts, Options options);

    // The poll: the GPS and clock values, while a device is connected.
    void update_gps_status();
    void on_set_time();
    void on_wake_gps();

    // Replies from the device.
    void parse_cn0_msg(const QByteArray &msg);
    void show_device_time(const QByteArray &msg);
    void show_clock_status(const QByteArray &msg);
    void show_leap_seconds(const QByteArray &msg);

private:
    GpsWidgets w_;
    APIMonitor &api_;
    Prompts &prompts_;
    Options options_;
};
