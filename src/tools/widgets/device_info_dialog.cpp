/*
 * Shows the connected device's details in a modal dialog that fills in while it is open.
 * show_device_info builds the dialog, starts its timer, sends one request for the types in
 * device_info_types() and then runs exec(), whose event loop lets replies reach rx_handler and the
 * timeout reach on_timeout. Both work on pending, the set of types still unanswered. Closing the
 * dialog, or a failed request, leads to cleanup, which ends the listening.
 */
#include "tools/widgets/device_info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/device_info.h"

DeviceInfoDialog::DeviceInfoDialog(const DeviceInfoWidgets &w, APIMonitor &api, int timeout_ms) : QDialog(w.window)
{
    setObjectName(QStringLiteral("device_info_dialog"));
    setWindowTitle(QStringLiteral("Device Info"));
    resize(720, height());
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString ip_now = w.lbl_current_ip->text();
    firmware = read_only_field(w.lbl_firmware_version->text());
    ip = read_only_field(ip_now.isEmpty() ? FETCHING_TEXT : ip_now);
    mac = read_only_field(FETCHING_TEXT);
    ov_status = read_only_field(FETCHING_TEXT);
    form->addRow(QStringLiteral("Firmware / Serial"), firmware);
    form->addRow(QStringLiteral("Current IP Address"), ip);
    form->addRow(QStringLiteral("Ethernet MAC Address"), mac);
    form->addRow(QStringLiteral("Overvane Status"), ov_status);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    timeout = new QTimer(this);
    timeout->setInterval(timeout_ms);
    timeout->setSingleShot(true);
    // Starts with every requested type; rx_handler takes out what has been answered and on_timeout
    // marks the rest.
    for (int t : device_info_types())
        pending.insert(t);

    // The connection is kept so that cleanup can cut it: the dialog object outlives its closing,
    // so Qt would not drop the connection at that point.
    rx_connection_ = connect(&api, &APIMonitor::rx, this,
                             [this](int type, const QByteArray &msg) { rx_handler(type, msg); });
    connect(timeout, &QTimer::timeout, this, &DeviceInfoDialog::on_timeout);
    connect(this, &QDialog::finished, this, &DeviceInfoDialog::cleanup);
}

QLineEdit *DeviceInfoDialog::read_only_field(const QString &value)
{
    auto *field = new QLineEdit(value, this);
    field->setReadOnly(true);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

// Null marks a type with no field here, which rx_handler ignores. Each type in device_info_types()
// needs a case, as on_timeout uses the result directly.
QLineEdit *DeviceInfoDialog::field_of(int msg_type) const
{
    switch (msg_type) {
    case API2_CURRENT_IP:
        return ip;
    case API2_MAC_ADDRESS:
        return mac;
    case API2_OVERVANE_STATUS:
        return ov_status;
    default:
        return nullptr;
    }
}

// A reply after the timeout still replaces UNAVAILABLE_TEXT, since the connection lasts until the
// dialog finishes.
void DeviceInfoDialog::rx_handler(int msg_type, const QByteArray &msg)
{
    QLineEdit *field = field_of(msg_type);
    if (!field)
        return;
    field->setText(device_info_text(msg_type, msg));
    pending.remove(msg_type);
    if (pending.isEmpty())
        timeout->stop();
}

void DeviceInfoDialog::on_timeout()
{
    for (int t : device_info_types())
        if (pending.contains(t))
            field_of(t)->setText(UNAVAILABLE_TEXT);
}

void DeviceInfoDialog::cleanup()
{
    disconnect(rx_connection_);
    timeout->stop();
}

DeviceInfo::DeviceInfo(const DeviceInfoWidgets &w, APIMonitor &api, Prompts &prompts, int timeout_ms)
    : w_(w), api_(api), prompts_(prompts), timeout_ms_(timeout_ms)
{
}

void DeviceInfo::show_device_info()
{
    if (!api_.device_connected()) {
        prompts_.information(w_.window, QStringLiteral("Device Info"), QStringLiteral("No device is connected."));
        return;
    }
    // The QPointer is null if the window has already deleted the dialog as its child, and deleting
    // null does nothing.
    delete last_;
    auto *dialog = new DeviceInfoDialog(w_, api_, timeout_ms_);
    last_ = dialog;
    dialog->timeout->start();
    try {
        api_.tx_get(device_info_types());
    } catch (const std::exception &e) {
        // exec() is not reached on this path, so finished is not emitted and the timer and
        // connection must be stopped by hand.
        dialog->cleanup();
        prompts_.warning(w_.window, QStringLiteral("API Error"),
                         QStringLiteral("Unable to ask the Quorl for its information: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    dialog->exec();
}
