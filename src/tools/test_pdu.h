// The test PDU: one ALERT2 application PDU (a general sensor report or a SET
// message carrying one sensor value) that the device is asked to transmit, the
// field texts of its preview, the limits of its value, and the destination
// address a send may be addressed to.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

enum class ValueFormat { Unsigned = 1, Signed = 2, Float = 3 };

// "Unsigned Integer", "Signed Integer"; any other text is the float format.
ValueFormat value_format_from_text(const QString &text);
// The digit that begins a length text ("2 Bytes" is 2); 1 when there is none.
int value_length_from_text(const QString &text);

struct TestPduInput {
    int apdu_id = 0;       // 0..6
    bool test_flag = true;
    qint64 epoch_secs = 0; // PC clock, whole seconds since the epoch
    bool set_message = false; // a SET message instead of a general sensor report
    int sensor_id = 0;     // 0..255
    ValueFormat format = ValueFormat::Unsigned;
    int length = 1;        // value bytes, 1..4 (always 4 for a float)
    double value = 0;
};

struct TestPdu {
    QByteArray bytes;
    // Preview texts, upper-case hex.
    QString control, timestamp, report_type, report_length, sensor_id, fl, value;
};

TestPdu build_test_pdu(const TestPduInput &in);

struct ValueLimits {
    double minimum = 0;
    double maximum = 0;
    int decimals = 0;
};
ValueLimits value_limits(ValueFormat format, int length);

// APDU ids run 0..6, then 0 again.
int next_apdu_id(int apdu_id);

// The destination address typed for one send: a decimal integer (sign and
// surrounding blanks allowed) in 1..65534; none for any other text.
std::optional<int> parse_destination(const QString &text);
