/*
 * Sends the GPS page's requests and writes the device's replies into its widgets. The two
 * directions are separate: the poll and the two command handlers only send, while the parse and
 * show methods take a reply's bytes, decode them through helpers and set the texts. A failed poll
 * is only noted on stderr, whereas a failed command opens a box. Without a connected device,
 * requests are skipped silently.
 */
#include "tools/widgets/gps_page.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/clock_texts.h"
#include "tools/gps_status.h"
#include "tools/widgets/tool_requests.h"

GpsPage::GpsPage(const GpsWidgets &widgets, APIMonitor &api, Prompts &prompts, Options options)
    : w_(widgets), api_(api), prompts_(prompts), options_(std::move(options))
{
    // An empty now_ms falls back to the system clock, so on_set_time can call it without a test.
    if (!options_.now_ms)
        options_.now_ms = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

void GpsPage::update_gps_status()
{
    if (!api_.device_connected())
        return;
    send_or_note("GPS status request", [this] {
        api_.tx_get({API2_GPS_CN0, API2_IND_TIME_EXT, API2_CLOCK_STATUS, API2_LEAP_SECONDS});
    });
}

void GpsPage::on_set_time()
{
    if (!api_.device_connected())
        return;
    send_or_report(prompts_, w_.window, [this] { api_.tx_set({{API2_IND_TIME_EXT, TlvValue(options_.now_ms())}}); });
}

void GpsPage::on_wake_gps()
{
    if (!api_.device_connected())
        return;
    send_or_report(prompts_, w_.window, [this] {
        api_.tx_one(API2_GPS_WAKE, w_.chk_clear_leap->isChecked() ? TlvValue(1) : TlvValue());
    });
}

void GpsPage::parse_cn0_msg(const QByteArray &msg)
{
    // Only the parts the decoder returned are written; a missing one leaves the older text in its
    // field.
    const Cn0Display d = parse_cn0(msg);
    if (d.gps_status)
        w_.le_gps_status->setText(*d.gps_status);
    if (d.fix_type)
        w_.le_gps_fix_type->setText(*d.fix_type);
    if (d.n_sv)
        w_.le_gps_n_sv->setText(*d.n_sv);
    // The bar's value runs against the level: level 0 sets CN0_MAX, level CN0_MAX sets 0. Columns
    // beyond the end of levels keep what they show.
    for (int i = 0; i < int(d.levels.size()) && i < int(w_.lbl_cn0.size()); ++i) {
        w_.lbl_cn0[i]->setText(cn0_label_text(d.levels[i]));
        // A level above the range fills the whole column; the bar would ignore a
        // value below its range and go on showing an older level.
        w_.prg_cn0[i]->setValue(std::clamp(CN0_MAX - d.levels[i], 0, CN0_MAX));
    }
}

void GpsPage::show_device_time(const QByteArray &msg)
{
    if (const std::optional<DeviceTimeTexts> t = device_time_texts(msg)) {
        w_.le_gps_time->setText(t->local);
        w_.le_gps_time_utc->setText(t->utc);
    }
}

void GpsPage::show_clock_status(const QByteArray &msg)
{
    if (const std::optional<QString> t = clock_status_reply_text(msg))
        w_.le_clock_status->setText(*t);
}

void GpsPage::show_leap_seconds(const QByteArray &msg)
{
    if (const std::optional<QString> t = leap_seconds_text(msg))
        w_.le_leap_seconds->setText(*t);
}
