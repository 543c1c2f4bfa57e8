// ALERT2 MANT PDU decoding: the network-layer header, the application control
// field and the application reports of ports 0 (SRP) and 1 (concentration).
//
// Entry point: parse_api_mant. It never throws; a malformed PDU becomes an
// error result, and a report decoder that fails leaves the rows decoded so far
// with payload_type "Invalid or Unknown". Numbers are decoded eagerly; the texts
// a row shows are built when asked for.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <utility>

#include "decoder/mant_fields.h"

// Failure inside the decoding helpers. It travels between the helpers only:
// parse_api_mant and the port dispatch of Mant catch it.
class DecodeError : public std::exception {
public:
    enum class Kind { OutOfRange, InvalidValue };
    DecodeError(Kind kind, QString text) : kind(kind), text(std::move(text)) {}
    const char *what() const noexcept override { return "ALERT2 decode error"; }

    Kind kind;
    QString text;
};

// A decoded sensor number: an integer in -2^63 .. 2^64-1 or a double. Which of
// the two it is decides its text. None stands for a row without a value.
class Number {
public:
    enum class Kind : quint8 { None, Int, UInt, Real };

    constexpr Number() : i_(0) {}
    static constexpr Number integer(qint64 v) { return Number(Kind::Int, v); }
    static constexpr Number unsigned_integer(quint64 v)
    {
        Number n;
        n.kind_ = Kind::UInt;
        n.u_ = v;
        return n;
    }
    static constexpr Number real(double v)
    {
        Number n;
        n.kind_ = Kind::Real;
        n.d_ = v;
        return n;
    }

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_real() const { return kind_ == Kind::Real; }
    bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::UInt; }
    qint64 int_value() const { return i_; }
    quint64 uint_value() const { return u_; }
    double real_value() const { return d_; }
    // The low 64 bits of an integer in two's complement.
    quint64 bits() const { return kind_ == Kind::UInt ? u_ : static_cast<quint64>(i_); }

private:
    constexpr Number(Kind k, qint64 v) : kind_(k), i_(v) {}
    Kind kind_ = Kind::None;
    union {
        qint64 i_;
        quint64 u_;
        double d_;
    };
};

// Reserved fp2 codes.
inline constexpr int FP2_INF_POS = 0x1FFF;
inline constexpr int FP2_INF_NEG = 0x9FFF;
inline constexpr int FP2_NAN = 0x9FFE;

// fp2 value of the first two bytes of V; nothing when V holds fewer than two.
std::optional<Number> unpack_fp2(QByteArrayView V);

// FLV value of format F and length L; nothing on failure, with the reason in
// *error when given ("Expected value field of length ..." or
// "Unknown Format / Length combination ...").
std::optional<Number> unpack_flv(int F, int L, QByteArrayView V, QString *error = nullptr);

// Whether the one-byte PDU id follows the destination address in a MANT header.
// The single rule for every reader of MANT headers.
inline bool mant_has_pdu_id(int protocol_id)
{
    return protocol_id == 1;
}

// Size that the MANT header at the start of pdu declares, with its optional
// destination address, PDU id and path. Needs only byte 0 and, with a path, the
// path-length byte; nothing when those are missing. The header itself may be
// longer than pdu.
std::optional<qsizetype> mant_header_size(QByteArrayView pdu);

// A time given as seconds since the last 00:00 or 12:00 UTC, placed in the
// half-day of reference (seconds since the epoch), or in the half-day before
// when that would put it more than six hours after the reference.
double half_day_time(double seconds, double reference);

// Description of a sensor type number, nothing for numbers without one.
std::optional<QString> get_sensor_desc(qint64 T);

// "(Decoder, GPS)" style text of a warning/error bit set; "(OK)" for 0.
QString status_bits_to_string(quint64 bits);
// "(Synchronized)", "(Drifted)", "(Never Locked)", "(NTP)" or "(Unknown)".
QString status_gps_to_string(qint64 val);

// Report a row came from.
enum class ReportKind : quint8 { GSR, TBR, MSR3, MSR4, Status, TSR, SET, GET, CCN };

// Where a row's description comes from.
enum class DescKind : quint8 {
    None,       // no description
    Sensor,     // get_sensor_desc of the sensor id
    Command,    // Mant::_command_sensor_desc of the sensor id
    AllSensors, // "All Sensors"
};

// Units of a row: none, a fixed text, or a text made from the value.
enum class SensorUnits : quint8 {
    None,
    Empty,
    DegF,
    DegC,
    Percent,
    HPa,
    Mph,
    KmHr,
    Deg,
    Feet,
    Metres,
    Volts,
    GpsStatus,  // status_gps_to_string of the value
    StatusBits, // status_bits_to_string of the value
};

// Sensor id of a row that names no sensor ("All Sensors").
inline constexpr int NO_SENSOR_ID = -1;

// One decoded reading. The texts are made on demand from the stored numbers.
struct SensorData {
    ReportKind kind = ReportKind::GSR;
    DescKind desc = DescKind::None;
    SensorUnits units = SensorUnits::None;
    int sensor_id = NO_SENSOR_ID;
    double timestamp = 0; // seconds since the epoch
    Number value;         // None: the empty text

    QString msg_type() const;
    QString sensor_id_text() const; // decimal, or "" for NO_SENSOR_ID
    std::optional<QString> sensor_description() const;
    QString sensor_value() const;
    std::optional<QString> sensor_units() const;
    // Value cell of the sensor table: the value, then a blank and the units when
    // the row has units (also empty ones).
    QString value_with_units() const;
};

// Application control field: the control byte and the message time.
struct ControlField {
    qsizetype index = 0; // where the reports begin
    int version = 0;
    int timestamp_incl = 0;
    int test = 0;
    int pdu_id = 0;
    double time = 0; // message time
};

// Whether the application fields of a Mant exist.
enum class ApduState : quint8 {
    Absent,  // no decoder read them, or reading the control field failed
    Blank,   // port 8: the four control fields hold the empty text
    Decoded, // ports 0 and 1: control fields and app_timestamp are set
};

struct MantResult;

// One field of a multi-sensor or status report table (reports.cpp).
struct MsrField;

// One decoded MANT PDU: its header fields and its receive context (fec_mode
// none reads as "local", airlink_size none as the empty text). Built only by
// parse_api_mant and never changed after.
class Mant : public MantHeader, public ReceiveContext {
public:
    // Raw PDU: header followed by payload.
    QByteArray _raw_data;
    qsizetype length = 0;
    qsizetype payload_offset = 0; // where the payload begins, after the header
    // The application PDU; a view into _raw_data, valid while this Mant lives.
    QByteArrayView payload() const { return QByteArrayView(_raw_data).sliced(payload_offset); }

    // Decoded payload.
    QList<SensorData> sensor_data;
    QList<std::pair<int, QByteArray>> app_command_pdus; // (250 or 251, report value)
    ApduState apdu_state = ApduState::Absent;
    int apdu_version = 0;
    int apdu_timestamp_incl = 0;
    int apdu_test_flag = 0;
    int apdu_id = 0;
    double app_timestamp = 0; // only with ApduState::Decoded
    std::optional<QString> payload_type; // "Unknown" or "Invalid or Unknown"
    QString decode_error; // why the port decoder failed, with "Invalid or Unknown"

    // Control fields as the detail view shows them: decimal, or the empty text
    // when absent or blank.
    QString apdu_id_text() const;
    QString apdu_test_flag_text() const;
    QString apdu_timestamp_incl_text() const;
    QString apdu_version_text() const;

    // The byte at index `byte` of data, shifted right and masked; throws
    // DecodeError (out of range) past the end of data.
    static int get_bits(QByteArrayView data, qsizetype byte, int shift, int mask);
    // Control byte and message time at the start of an application PDU; nothing
    // when data lacks the control byte or the time bytes it announces.
    static std::optional<ControlField> _parse_control(QByteArrayView data, double timestamp);
    // Kind of a time marker FL pair: "seconds_before", "seconds_since_half_day",
    // "posix", or nothing.
    static const char *_timestamp_marker_kind(int F, int L);
    // FLV value of format F and length L; throws DecodeError with the texts of
    // unpack_flv.
    static Number _flv_to_number(int F, int L, QByteArrayView V);
    // Display text of a number: a real as "%0.3f" ("inf", "-inf", "nan"), an
    // integer in decimal, None as the empty text.
    static QString _format_val(const Number &val);
    // Description of a SET or GET row's sensor: get_sensor_desc of it, else
    // "Sensor <id>".
    static QString _command_sensor_desc(int sensor_id);

private:
    friend MantResult parse_api_mant(QByteArrayView, const AirLinkData *, const std::optional<QByteArray> &,
                                     std::optional<double>, std::optional<quint64>, std::optional<quint64>,
                                     QStringList *);
    Mant(QByteArray raw, const ReceiveContext &context);

    void set_control(const ControlField &c);
    ControlField parse_control_or_fail(double time) const;
    double _decode_timestamp_marker(int F, int L, QByteArrayView V) const;
    QString timestamp_repr() const;

    void _parse_srp(double time);
    void _parse_ccn(double time);
    void _parse_ota_cc(double time);
    void _parse_gsr(QByteArrayView gsr, double msg_time);
    void _parse_set_get(int msg_type, QByteArrayView payload, double msg_time);
    void _parse_msr_eng(QByteArrayView msr, double msg_time);
    void _parse_msr_metric(QByteArrayView msr, double msg_time);
    void _parse_msr_status(QByteArrayView msr, double msg_time);
    // types: the report's table, indexed by flag number - 1
    void _parse_msr(QByteArrayView msr, double msg_time, ReportKind msr_type, const MsrField *types);
    void _parse_tbr(QByteArrayView tbr, double msg_time);
    void _parse_time_series(QByteArrayView tsr, double msg_time);
};

// Outcome of parse_api_mant: a PDU, nothing (a payload before any header), or
// the reason the PDU could not be decoded.
struct MantResult {
    enum class Status { Ok, NoHeader, Error };
    Status status = Status::Error;
    std::optional<Mant> mant;
    QString error;

    bool ok() const { return status == Status::Ok; }
};

// Decodes the value of one MANT PDU envelope. al_data, timestamp and the rest
// are the receive values of its data envelope; a missing timestamp means now.
// Diagnostic lines ("missing MANT header!", "Unknown TLV in MANT block: 0x...")
// are appended to *diagnostics when given, else printed on standard output.
MantResult parse_api_mant(QByteArrayView api_data, const AirLinkData *al_data,
                          const std::optional<QByteArray> &agency_id, std::optional<double> timestamp,
                          std::optional<quint64> time_q, std::optional<quint64> decoding_ind_addr,
                          QStringList *diagnostics = nullptr);
