// The "Device Info" dialog: firmware and serial number from the main window, and
// the IP address, MAC address and provisioning status asked from the device and
// filled in as the replies arrive; what has not come in time reads "Unavailable".
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSet>

class APIMonitor;
class Prompts;
class QLabel;
class QLineEdit;
class QTimer;

struct DeviceInfoWidgets {
    QWidget *window = nullptr; // parent of the dialog and its boxes
    QLabel *lbl_firmware_version = nullptr;
    QLabel *lbl_current_ip = nullptr;
};

class DeviceInfoDialog : public QDialog {
    Q_OBJECT
public:
    DeviceInfoDialog(const DeviceInfoWidgets &w, APIMonitor &api, int timeout_ms);

    // The receiver on the link's rx while the dialog is open.
    void rx_handler(int msg_type, const QByteArray &msg);
    void on_timeout();
    // Stops listening: replies after the dialog closed reach no field.
    void cleanup();

    QLineEdit *firmware, *ip, *mac, *ov_status;
    QTimer *timeout;
    QSet<int> pending;

private:
    QLineEdit *read_only_field(const QString &value);
    QLineEdit *field_of(int msg_type) const;

    QMetaObject::Connection rx_connection_;
};

class DeviceInfo {
public:
    DeviceInfo(const DeviceInfoWidgets &w, APIMonitor &api, Prompts &prompts, int timeout_ms);

    // The slot of "Device Info...": returns when the dialog has closed.
    void show_device_info();

private:
    DeviceInfoWidgets w_;
    APIMonitor &api_;
    Prompts &prompts_;
    int timeout_ms_;
    // The last opening's dialog, kept closed until the next opening.
    QPointer<DeviceInfoDialog> last_;
};
