// Description, unit and status texts of decoded rows, built on demand.
#include "decoder/mant.h"

// Returns nullopt, not an empty text, for an id without a description, so that callers can choose
// their own fallback: rows of SET and GET show "Sensor N" instead, the other sensor rows pass the
// nullopt on.
std::optional<QString> get_sensor_desc(qint64 T)
{
    switch (T) {
    case 0:
        return QStringLiteral("Rain");
    case 1:
        return QStringLiteral("Air Temperature");
    case 2:
        return QStringLiteral("Relative Humidity");
    case 3:
        return QStringLiteral("Barometric Pressure");
    case 4:
        return QStringLiteral("Wind Speed");
    case 5:
        return QStringLiteral("Wind Direction");
    case 6:
        return QStringLiteral("Peak Wind Speed");
    case 7:
        return QStringLiteral("Stage");
    case 8:
        return QStringLiteral("Battery Voltage");
    case 128:
        return QStringLiteral("GPS Clock Status");
    case 129:
        return QStringLiteral("Messages Received");
    case 130:
        return QStringLiteral("Messages Sent");
    case 131:
        return QStringLiteral("Warnings and Errors");
    case 132:
        return QStringLiteral("Internal Temperature");
    default:
        return std::nullopt;
    }
}

// Bit k adds names[k], lowest bit first, so the order of the array is part of the decoding: 0x41
// gives "(Decoder, Reboot)" and 0 gives "(OK)". Only the low 8 bits have names, which suffices for
// the one-byte status field in MSR_STATUS.
QString status_bits_to_string(quint64 bits)
{
    static const char *const names[] = {"Decoder", "Encoder", "GPS", "API", "IO", "User", "Reboot", "Overrun"};
    QString out = QStringLiteral("(");
    bool first = true;
    for (int k = 0; k < 8; ++k) {
        if (bits & (quint64(1) << k)) {
            if (!first)
                out += QStringLiteral(", ");
            out += QLatin1StringView(names[k]);
            first = false;
        }
    }
    if (bits == 0)
        out += QStringLiteral("OK");
    out += QLatin1Char(')');
    return out;
}

// Value 1 has no text of its own and ends up as "(Unknown)" like any other unlisted number.
QString status_gps_to_string(qint64 val)
{
    switch (val) {
    case 0:
        return QStringLiteral("(Synchronized)");
    case 2:
        return QStringLiteral("(Drifted)");
    case 3:
        return QStringLiteral("(Never Locked)");
    case 4:
        return QStringLiteral("(NTP)");
    default:
        return QStringLiteral("(Unknown)");
    }
}

// The switch has no default, so a compiler can warn when a new ReportKind lacks its text; the
// return after it covers values outside the enumeration.
QString SensorData::msg_type() const
{
    switch (kind) {
    case ReportKind::GSR:
        return QStringLiteral("GSR");
    case ReportKind::TBR:
        return QStringLiteral("TBR");
    case ReportKind::MSR3:
        return QStringLiteral("MSR3");
    case ReportKind::MSR4:
        return QStringLiteral("MSR4");
    case ReportKind::Status:
        return QStringLiteral("Status");
    case ReportKind::TSR:
        return QStringLiteral("TSR");
    case ReportKind::SET:
        return QStringLiteral("SET");
    case ReportKind::GET:
        return QStringLiteral("GET");
    case ReportKind::CCN:
        return QStringLiteral("CCN");
    }
    return QString();
}

QString Mant::_command_sensor_desc(int sensor_id)
{
    std::optional<QString> d = get_sensor_desc(sensor_id);
    if (d && !d->isEmpty())
        return *d;
    return QStringLiteral("Sensor ") + QString::number(sensor_id);
}

// NO_SENSOR_ID marks a row about no single sensor, such as a GET for all of them, and must not
// appear as a number.
QString SensorData::sensor_id_text() const
{
    return sensor_id == NO_SENSOR_ID ? QString() : QString::number(sensor_id);
}

// Rows store only an id and a DescKind, and the text is made here at each call. Command and Sensor
// differ just for ids without a description: the former always yields a text, the latter may yield
// nullopt.
std::optional<QString> SensorData::sensor_description() const
{
    switch (desc) {
    case DescKind::None:
        return std::nullopt;
    case DescKind::Sensor:
        return get_sensor_desc(sensor_id);
    case DescKind::Command:
        return Mant::_command_sensor_desc(sensor_id);
    case DescKind::AllSensors:
        return QStringLiteral("All Sensors");
    }
    return std::nullopt;
}

QString SensorData::sensor_value() const
{
    return Mant::_format_val(value);
}

// nullopt means the row has no unit at all, while Empty is a unit with no text; value_with_units
// treats the two differently. For the two status units the text is derived from the value itself,
// so it changes from row to row.
std::optional<QString> SensorData::sensor_units() const
{
    switch (units) {
    case SensorUnits::None:
        return std::nullopt;
    case SensorUnits::Empty:
        return QStringLiteral("");
    case SensorUnits::DegF:
        return QStringLiteral("deg F");
    case SensorUnits::DegC:
        return QStringLiteral("deg C");
    case SensorUnits::Percent:
        return QStringLiteral("%");
    case SensorUnits::HPa:
        return QStringLiteral("hPa");
    case SensorUnits::Mph:
        return QStringLiteral("mph");
    case SensorUnits::KmHr:
        return QStringLiteral("km/hr");
    case SensorUnits::Deg:
        return QStringLiteral("deg");
    case SensorUnits::Feet:
        return QStringLiteral("ft");
    case SensorUnits::Metres:
        return QStringLiteral("m");
    case SensorUnits::Volts:
        return QStringLiteral("V");
    case SensorUnits::GpsStatus:
        // int_value fits because the status table gives this field scale 0, which _parse_msr
        // stores as an integer.
        return status_gps_to_string(value.int_value());
    case SensorUnits::StatusBits:
        return status_bits_to_string(value.bits());
    }
    return std::nullopt;
}

// A GPS status of 0 reads "0 (Synchronized)". With an Empty unit the separating space still
// follows the value, so 12 becomes "12 " with a trailing blank; without a unit it is just "12".
QString SensorData::value_with_units() const
{
    const std::optional<QString> u = sensor_units();
    if (!u)
        return sensor_value();
    return sensor_value() + QLatin1Char(' ') + *u;
}

static QString optional_uint_text(const std::optional<quint64> &v)
{
    return v ? QString::number(*v) : QString();
}

// An absent mode is displayed as "local" rather than left blank, unlike the absent size above.
static QString fec_text(const std::optional<quint64> &fec_mode)
{
    return fec_mode ? QString::number(*fec_mode) : QStringLiteral("local");
}

QString AirLinkData::fec_mode_text() const
{
    return fec_text(fec_mode);
}

QString AirLinkData::airlink_size_text() const
{
    return optional_uint_text(airlink_size);
}

QString ReceiveContext::fec_mode_text() const
{
    return fec_text(fec_mode);
}

QString ReceiveContext::airlink_size_text() const
{
    return optional_uint_text(airlink_size);
}

// The integer counts only in the Decoded state. In other states the text is blank, so that a field
// never decoded is not mistaken for a real 0.
static QString apdu_text(ApduState s, int v)
{
    return s == ApduState::Decoded ? QString::number(v) : QString();
}

QString Mant::apdu_id_text() const
{
    return apdu_text(apdu_state, apdu_id);
}

QString Mant::apdu_test_flag_text() const
{
    return apdu_text(apdu_state, apdu_test_flag);
}

QString Mant::apdu_timestamp_incl_text() const
{
    return apdu_text(apdu_state, apdu_timestamp_incl);
}

QString Mant::apdu_version_text() const
{
    return apdu_text(apdu_state, apdu_version);
}
