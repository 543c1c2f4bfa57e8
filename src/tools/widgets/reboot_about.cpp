#include "tools/widgets/reboot_about.h"

#include <QMessageBox>
#include <QThread>

#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/widgets/tool_requests.h"

void on_reboot(QWidget *window, APIMonitor &api, Prompts &prompts, int wait_ms,
               const std::function<void()> &disconnect)
{
    if (!api.device_connected())
        return;
    if (!prompts.confirm(window, QStringLiteral("Reboot"), QStringLiteral("Reboot the attached device?")))
        return;
    // The device ends the link as it restarts, maybe within the pause below:
    // that end was asked for and is no link error.
    if (!send_or_report(prompts, window, [&] { api.tx_one_ending_link(API2_REBOOT, TlvValue()); },
                        QStringLiteral("Unable to send the request to the Quorl")))
        return;
    QThread::msleep(static_cast<unsigned long>(wait_ms));
    disconnect();
}

void show_about(const QString &app_name, const QString &text, const QPixmap &logo)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("about_box"));
    box.setWindowTitle(QStringLiteral("About %1").arg(app_name));
    box.setText(text);
    box.setIconPixmap(logo);
    box.exec();
}
