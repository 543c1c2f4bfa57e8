/*
 * Keeps the registration status current while its tab is visible and sends the user's registration
 * requests. check_ov_timer decides from the page action and the tab index whether the poll timer
 * runs. update_ov_status only asks; the answer comes in separately through show_status, which also
 * sets which of the two buttons can be pressed. The provision and unprovision handlers change no
 * widget themselves, so the tab shows their effect only with a later status.
 */
#include "tools/widgets/overvane_tab.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/provisioning.h"
#include "tools/widgets/provision_dialog.h"
#include "tools/widgets/tool_requests.h"

namespace {
const QString SEND_FAILED = QStringLiteral("Unable to send the request to the Quorl");
} // namespace

OvervaneTab::OvervaneTab(const OvervaneWidgets &w, APIMonitor &api, Prompts &prompts, QTimer &cn_status_timer,
                         GlyphPixmap glyph_pixmap)
    : w_(w), api_(api), prompts_(prompts), cn_status_timer_(cn_status_timer), glyph_pixmap_(std::move(glyph_pixmap))
{
}

void OvervaneTab::check_ov_timer()
{
    if (w_.actionConfig->isChecked() && w_.tab_config->currentIndex() == TAB_INDEX) {
        // Asked at once because the timer's first tick comes only after a full interval; start()
        // on a running timer begins the interval anew.
        update_ov_status();
        cn_status_timer_.start();
    } else {
        cn_status_timer_.stop();
    }
}

void OvervaneTab::update_ov_status()
{
    if (!api_.device_connected())
        return;
    // The poll repeats; a broken link is reported by the link itself.
    send_or_note("Status request", [this] { api_.tx_get({API2_OVERVANE_STATUS}); });
}

void OvervaneTab::on_provision()
{
    ProvisioningDialog dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QByteArray code = provisioning_value(dialog.get_code());
    send_or_report(prompts_, w_.window, [&] { api_.tx_one(API2_OVERVANE_PROVISION, TlvValue(code)); }, SEND_FAILED);
}

void OvervaneTab::on_unprovision()
{
    const bool yes = prompts_.question(
        nullptr, QStringLiteral("Confirm Disconnect"),
        QStringLiteral("Are you sure you want to disconnect this device?\n\n"
                       "The device will no longer be registered with Overvane. Sending data in the future will "
                       "require provisiong the device as new again."),
        false);
    if (yes)
        send_or_report(prompts_, w_.window, [&] { api_.tx_one(API2_OVERVANE_UNPROVISION, TlvValue()); }, SEND_FAILED);
}

void OvervaneTab::show_status(const QByteArray &msg)
{
    if (msg.isEmpty())
        return;
    // The cast keeps bytes above 127 positive where char is signed: 0xFF is looked up as 255, not
    // -1.
    const OvStatusRow row = ov_status_row(quint8(msg[0]));
    w_.lbl_ov_status->setText(row.text);
    w_.lbl_ov_img->setPixmap(glyph_pixmap_(row.glyph, QColor(row.red, row.green, row.blue), 48));
    w_.btn_ov_provision->setEnabled(row.provision);
    w_.btn_ov_unprovision->setEnabled(row.unprovision);
}

void OvervaneTab::append_log(const QByteArray &msg)
{
    // Latin-1 maps each byte to one character, so no byte of the log can fail to decode.
    w_.pte_ov_log->appendPlainText(QString::fromLatin1(msg));
}
