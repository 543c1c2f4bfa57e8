/*
 * Builds a test message from the page's widgets, previews it and sends it, and shows the device's
 * status report. The handlers for changed inputs end in generate_gsr_apdu, which both fills the
 * preview and returns the bytes, so a sent message is built the same way as the one shown.
 * on_send_gsr can override the destination for one message, for which it needs the settings stored
 * by on_device_value. The message id is a reference to the owner's counter.
 */
#include "tools/widgets/transmit_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <cstdio>

#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "tools/status_report.h"
#include "tools/test_pdu.h"
#include "tools/widgets/tool_requests.h"

TransmitPage::TransmitPage(const TransmitWidgets &widgets, APIMonitor &api, Prompts &prompts, int &apdu_id,
                           Options options)
    : w_(widgets), api_(api), prompts_(prompts), apdu_id_(apdu_id), options_(std::move(options))
{
    if (!options_.now_secs)
        options_.now_secs = [] { return QDateTime::currentSecsSinceEpoch(); };
}

// Reads the clock on every call, so two previews of the same inputs can differ in their timestamp.
// The id is not advanced here; on_send_gsr does that.
QByteArray TransmitPage::generate_gsr_apdu()
{
    TestPduInput in;
    in.apdu_id = apdu_id_;
    in.test_flag = w_.chk_set_test_flag->isChecked();
    in.epoch_secs = options_.now_secs();
    in.set_message = w_.cmb_msg_type->currentText() == QLatin1String("SET Message");
    in.sensor_id = w_.spn_sensor_id->value();
    in.format = value_format_from_text(w_.cmb_format->currentText());
    in.length = value_length_from_text(w_.cmb_length->currentText());
    in.value = w_.spn_value->value();
    const TestPdu pdu = build_test_pdu(in);
    w_.le_gsr_control->setText(pdu.control);
    w_.le_gsr_timestamp->setText(pdu.timestamp);
    w_.le_gsr_report_type->setText(pdu.report_type);
    w_.le_gsr_report_length->setText(pdu.report_length);
    w_.le_gsr_sensor_id->setText(pdu.sensor_id);
    w_.le_gsr_fl->setText(pdu.fl);
    w_.le_gsr_value->setText(pdu.value);
    return pdu.bytes;
}

void TransmitPage::gsr_msg_type_changed()
{
    generate_gsr_apdu();
}

void TransmitPage::gsr_format_on_change(int)
{
    if (value_format_from_text(w_.cmb_format->currentText()) == ValueFormat::Float) {
        // A float always takes 4 bytes, so the length is chosen here and the box locked; an
        // integer format unlocks it and keeps the length it had.
        w_.cmb_length->setCurrentIndex(3);
        w_.cmb_length->setEnabled(false);
    } else {
        w_.cmb_length->setEnabled(true);
    }
    // Called directly because a switch between the integer formats leaves the length box
    // unchanged, while the limits depend on the format too.
    gsr_fl_changed();
}

void TransmitPage::gsr_fl_changed()
{
    const ValueLimits limits = value_limits(value_format_from_text(w_.cmb_format->currentText()),
                                            value_length_from_text(w_.cmb_length->currentText()));
    // One step at a time: a clamp in between rebuilds the preview through the box's signal.
    w_.spn_value->setMinimum(limits.minimum);
    w_.spn_value->setMaximum(limits.maximum);
    w_.spn_value->setDecimals(limits.decimals);
    // Needed even when the value fits the new limits: the box then has no change to signal, though
    // the format or length of the message is different.
    generate_gsr_apdu();
}

void TransmitPage::on_send_gsr()
{
    // A blank field gives none: no override is sent and the device's settings are left alone.
    const std::optional<int> da = parse_destination(w_.le_tx_dest_addr->text());
    // An override is set back to the device's own settings, so both must be known:
    // an empty value would blank the device's setting.
    if (da && (!dest_addr_ || !incl_dest_addr_)) {
        prompts_.warning(w_.window, QStringLiteral("Send Message"),
                         QStringLiteral("The message was not sent: the device's destination settings have not been "
                                        "read, so they could not be set back after it. Read the configuration, then "
                                        "send it again."));
        return;
    }
    const QByteArray pdu = generate_gsr_apdu();
    // Advanced after the bytes are built and before the send, so a failed send uses up its id too:
    // at id 6 this message carries 6 and the next one 0.
    apdu_id_ = next_apdu_id(apdu_id_);
    if (da) {
        // Taken now: a box below runs the event loop, in which the device may go.
        const qint64 dest_addr = *dest_addr_, incl_dest_addr = *incl_dest_addr_;
        // The override must not outlive this message. A failed or timed-out send
        // may still have reached the device, so it is set back whatever became of
        // the override or the report.
        const bool overridden = send_or_report(prompts_, w_.window, [&] {
            api_.tx_set({{API2_DEST_ADDR, TlvValue(*da)}, {API2_INCL_DEST_ADDR, TlvValue(1)}});
        });
        // The && skips the report when the override failed, so the message does not go out under
        // the device's own destination instead.
        const bool reported = overridden && send_or_report(prompts_, w_.window, [&] {
                                                api_.tx_one(API2_SELF_REPORT, TlvValue(pdu));
                                            });
        const bool set_back = send_or_report(
            prompts_, w_.window,
            [&] {
                api_.tx_set(
                    {{API2_DEST_ADDR, TlvValue(dest_addr)}, {API2_INCL_DEST_ADDR, TlvValue(incl_dest_addr)}});
            },
            QStringLiteral("The device's destination settings could not be set back"));
        // A failed step has already shown its own box, so only the success box is left out. After
        // a failed set-back this holds even though the message was sent.
        if (!reported || !set_back)
            return;
    } else if (!send_or_report(prompts_, w_.window, [&] { api_.tx_one(API2_SELF_REPORT, TlvValue(pdu)); })) {
        return;
    }
    // Moves the preview on to the next message with the advanced id; after a failure it stays on
    // the one just tried.
    generate_gsr_apdu();
    prompts_.information(w_.window, QStringLiteral("Transmit Requested"),
                         QStringLiteral("Your message has been scheduled for transmission, and should be sent at "
                                        "the next opportunity."));
}

// Remembers the two settings that on_send_gsr writes back after an override; other types are
// ignored.
void TransmitPage::on_device_value(int type, qint64 value)
{
    if (type == API2_DEST_ADDR)
        dest_addr_ = value;
    else if (type == API2_INCL_DEST_ADDR)
        incl_dest_addr_ = value;
}

// Blocks overrides until both values have been reported again, so values from an earlier reading
// are not written back.
void TransmitPage::forget_device_values()
{
    dest_addr_.reset();
    incl_dest_addr_.reset();
}

void TransmitPage::on_send_status()
{
    if (!send_or_report(prompts_, w_.window, [this] { api_.tx_one(API2_SEND_STATUS_MSG, TlvValue()); }))
        return;
    prompts_.information(w_.window, QStringLiteral("Transmit Requested"),
                         QStringLiteral("A status message has been scheduled for transmission, and should be sent "
                                        "at the next opportunity."));
}

void TransmitPage::refresh_sensors()
{
    // Without a device, switching to the tab stays silent instead of opening an error box.
    if (!api_.device_connected())
        return;
    send_or_report(prompts_, w_.window, [this] { api_.tx_get({API2_SEND_STATUS_MSG}); });
}

void TransmitPage::on_tab_send_changed(int t)
{
    if (t == 1)
        refresh_sensors();
}

void TransmitPage::parse_status_msg(const QByteArray &msg)
{
    const StatusReportTexts r = parse_status_report(msg);
    w_.le_status_gps->setText(r.gps);
    w_.le_status_battery->setText(r.battery);
    w_.le_status_temperature->setText(r.temperature);
    w_.le_status_msg_rx->setText(r.msg_rx);
    w_.le_status_msg_tx->setText(r.msg_tx);
    w_.le_status_errors->setText(r.errors);
    if (!r.diagnostic.isEmpty()) {
        std::printf("%s\n", qPrintable(r.diagnostic));
        // stdout may be buffered when it is not a terminal; the flush brings the line out at once.
        std::fflush(stdout);
    }
}
