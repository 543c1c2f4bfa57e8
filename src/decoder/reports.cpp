// Application reports: the SRP walk with GSR, SET and GET, multi-sensor and
// status reports, tipping-bucket and time-series reports, concentration reports.
#include "decoder/decode_util.h"

using namespace decoder_detail;

// One fixed field of a multi-sensor report. The wire carries neither id nor length for it, so L
// decides how many bytes _parse_msr consumes, and scale must stay within 0 to 3 because it indexes
// the SCALE table there.
struct MsrField {
    int sensor_type;
    int L;
    bool is_signed;
    int scale; // 0: the integer 1; 1, 2, 3: 0.1, 0.01, 0.001
    SensorUnits unit;
};

namespace {

enum : int { SRP_GSR = 1, SRP_TBR = 2, SRP_MSR3 = 3, SRP_MSR4 = 4, SRP_STATUS = 5, SRP_TSR = 7, SRP_SET = 250, SRP_GET = 251 };

SensorData make_row(ReportKind kind, double time, int sensor_id, DescKind desc, Number value,
                    SensorUnits units = SensorUnits::None)
{
    SensorData r;
    r.kind = kind;
    r.desc = desc;
    r.units = units;
    r.sensor_id = sensor_id;
    r.timestamp = time;
    r.value = value;
    return r;
}

// Rows 1 to 8 by flag number; a zero L marks a flag without a row.
constexpr MsrField MSR_ENGLISH[8] = {
    {1, 2, true, 1, SensorUnits::DegF},  {2, 1, false, 0, SensorUnits::Percent}, {3, 2, false, 1, SensorUnits::HPa},
    {4, 1, false, 0, SensorUnits::Mph},  {5, 2, false, 0, SensorUnits::Deg},     {6, 1, false, 0, SensorUnits::Mph},
    {7, 2, true, 2, SensorUnits::Feet},  {8, 1, false, 1, SensorUnits::Volts},
};
// Not just other units than the English table: both wind speeds take 2 bytes here and row 7 takes
// 3 bytes in thousandths. Using the wrong table would shift every field after the first differing
// one.
constexpr MsrField MSR_METRIC[8] = {
    {1, 2, true, 1, SensorUnits::DegC},   {2, 1, false, 0, SensorUnits::Percent}, {3, 2, false, 1, SensorUnits::HPa},
    {4, 2, false, 0, SensorUnits::KmHr},  {5, 2, false, 0, SensorUnits::Deg},     {6, 2, false, 0, SensorUnits::KmHr},
    {7, 3, true, 3, SensorUnits::Metres}, {8, 1, false, 1, SensorUnits::Volts},
};
// Battery voltage keeps id 8, as in the two tables above. Flags 7 and 8 have no field, so when set
// they give no row and consume no bytes.
constexpr MsrField MSR_STATUS[8] = {
    {201, 1, false, 0, SensorUnits::GpsStatus}, {8, 1, false, 1, SensorUnits::Volts},
    {202, 2, true, 1, SensorUnits::DegC},       {203, 2, false, 0, SensorUnits::Empty},
    {204, 2, false, 0, SensorUnits::Empty},     {205, 1, false, 0, SensorUnits::StatusBits},
    {0, 0, false, 0, SensorUnits::None},        {0, 0, false, 0, SensorUnits::None},
};

QString value_field_error(qsizetype L, qsizetype present)
{
    return QStringLiteral("Expected value field of length %1 but only %2 bytes remain.").arg(L).arg(present);
}

} // namespace

// Walks the type-length-value entries that follow the control field, handing each value to its own
// parser with the control field's time. Rows go straight into sensor_data, so those of earlier
// entries are already there when a later entry throws.
void Mant::_parse_srp(double time)
{
    const ControlField c = parse_control_or_fail(time);
    set_control(c);
    const QByteArrayView p = payload();
    const double msg_time = c.time;
    qsizetype i = c.index;
    while (i < payload_length) {
        const int T = byte_at(p, i++);
        const int L = ext_at(p, i);
        const QByteArrayView V = take(p, i, L);
        i += L;
        // A view shorter than L means the payload ended inside the value. Failing here keeps the
        // parsers below from seeing a cut-off report as a complete one.
        if (V.size() < L)
            fail_range(QStringLiteral("Expected TLV length of %1 but only %2 bytes remain.").arg(L).arg(V.size()));
        switch (T) {
        case SRP_GSR:
            _parse_gsr(V, msg_time);
            break;
        case SRP_TBR:
            _parse_tbr(V, msg_time);
            break;
        case SRP_MSR3:
            _parse_msr_eng(V, msg_time);
            break;
        case SRP_MSR4:
            _parse_msr_metric(V, msg_time);
            break;
        case SRP_STATUS:
            _parse_msr_status(V, msg_time);
            break;
        case SRP_TSR:
            _parse_time_series(V, msg_time);
            break;
        case SRP_SET:
        case SRP_GET:
            _parse_set_get(T, V, msg_time);
            break;
        // An unknown type ends the walk, although its length would allow stepping over it; the
        // entries after it are not decoded.
        default:
            fail_value(QStringLiteral("Uknown message type: %1").arg(T));
        }
    }
}

// Each entry is a sensor byte, a byte with the format in the high and the length in the low four
// bits, then the value. For example 02 11 37 is sensor 2, format 1, length 1, value 55.
void Mant::_parse_gsr(QByteArrayView gsr, double msg_time)
{
    double current = msg_time;
    const qsizetype n = gsr.size();
    qsizetype i = 0;
    sensor_data.reserve(sensor_data.size() + n / 3); // an entry takes at least 3 bytes
    while (i < n) {
        const int S = byte_at(gsr, i++);
        const int F = get_bits(gsr, i, 4, 15);
        const int L = get_bits(gsr, i, 0, 15);
        ++i;
        const QByteArrayView V = take(gsr, i, L);
        i += L;
        if (V.size() < L)
            fail_range(value_field_error(L, V.size()));
        // A marker gives no row. It sets the time for the entries after it, up to the next marker;
        // rows already appended keep theirs.
        if (S == 0xFF) {
            current = _decode_timestamp_marker(F, L, V);
            continue;
        }
        if (_timestamp_marker_kind(F, L))
            fail_value(QStringLiteral("%1: Timestamp Format / Length combination %2/%3 is only valid after sensor 0xFF "
                                      "in message with timestamp %4")
                           .arg(src_addr)
                           .arg(hex_upper(F), hex_upper(L), timestamp_repr()));
        sensor_data.append(make_row(ReportKind::GSR, current, S, DescKind::Sensor, _flv_to_number(F, L, V)));
    }
}

// The raw bytes are copied into app_command_pdus before any decoding, so the command stays
// recorded even when its SET payload then fails. A GET value is a plain list of sensor ids, one
// byte each, and an empty one asks for all sensors in a single row without an id.
void Mant::_parse_set_get(int msg_type, QByteArrayView value, double msg_time)
{
    app_command_pdus.append({msg_type, value.toByteArray()});
    if (msg_type == SRP_GET) {
        if (value.isEmpty()) {
            sensor_data.append(make_row(ReportKind::GET, msg_time, NO_SENSOR_ID, DescKind::AllSensors, Number()));
            return;
        }
        for (char c : value)
            sensor_data.append(
                make_row(ReportKind::GET, msg_time, static_cast<uchar>(c), DescKind::Command, Number()));
        return;
    }
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        const int id = byte_at(value, i++);
        if (i >= n)
            fail_range(QStringLiteral("SET payload ended while reading FL for sensor %1.").arg(id));
        const int F = get_bits(value, i, 4, 15);
        const int L = get_bits(value, i, 0, 15);
        ++i;
        const QByteArrayView V = take(value, i, L);
        i += L;
        if (V.size() < L)
            fail_range(QStringLiteral("SET payload for sensor %1 expected %2 value bytes but only %3 remain.")
                           .arg(id)
                           .arg(L)
                           .arg(V.size()));
        // SET knows no timestamp markers: 0xFF counts as an ordinary id here, and a marker format
        // such as D1 makes _flv_to_number throw.
        sensor_data.append(make_row(ReportKind::SET, msg_time, id, DescKind::Command, _flv_to_number(F, L, V)));
    }
}

void Mant::_parse_msr_eng(QByteArrayView msr, double msg_time)
{
    _parse_msr(msr, msg_time, ReportKind::MSR3, MSR_ENGLISH);
}

void Mant::_parse_msr_metric(QByteArrayView msr, double msg_time)
{
    _parse_msr(msr, msg_time, ReportKind::MSR4, MSR_METRIC);
}

void Mant::_parse_msr_status(QByteArrayView msr, double msg_time)
{
    _parse_msr(msr, msg_time, ReportKind::Status, MSR_STATUS);
}

// Bit T-1 of the first byte says whether field T is present. Present values follow in flag order
// without gaps, so idx moves only for them: flags 03 with the English table put the temperature at
// bytes 1 and 2 and the humidity at byte 3. Bytes after the last flagged field are ignored. The
// types array must have 8 entries.
void Mant::_parse_msr(QByteArrayView msr, double msg_time, ReportKind msr_type, const MsrField *types)
{
    static constexpr double SCALE[] = {1.0, 0.1, 0.01, 0.001};
    const int flags = byte_at(msr, 0);
    qsizetype idx = 1;
    for (int T = 1; T <= 8; ++T) {
        if (!(flags & (1 << (T - 1))))
            continue;
        const MsrField &f = types[T - 1];
        if (f.L == 0)
            continue;
        const QByteArrayView V = take(msr, idx, f.L);
        idx += f.L;
        if (V.size() < f.L)
            fail_range(value_field_error(f.L, V.size()));
        const quint64 u = v_to_int(V);
        qint64 raw;
        // Moving the 24 bits to the top of a 32-bit integer and shifting back copies the sign bit
        // down: FFFFFF becomes FFFFFF00, then -1. This test comes before is_signed, so a 3-byte
        // field is signed whatever the table says.
        if (f.L == 3)
            raw = static_cast<qint32>(static_cast<quint32>(u << 8)) >> 8;
        else if (!f.is_signed)
            raw = static_cast<qint64>(u);
        else if (f.L == 1)
            raw = static_cast<qint8>(u);
        else
            raw = static_cast<qint16>(u);
        // Scale 0 stays an integer and is displayed without decimals; the others become real, so
        // raw 725 at scale 1 is 72.5.
        const Number value =
            f.scale == 0 ? Number::integer(raw) : Number::real(static_cast<double>(raw) * SCALE[f.scale]);
        sensor_data.append(make_row(msr_type, msg_time, f.sensor_type, DescKind::Sensor, value, f.unit));
    }
}

// The layout is sensor, format and length, accumulator, then one byte per tip with its age in
// seconds. A cut-off accumulator or a zero length throws in _flv_to_number, so below L is at least
// 1 and idx does not pass end. Without tip bytes the accumulator itself is the only row.
void Mant::_parse_tbr(QByteArrayView tbr, double msg_time)
{
    const int S = byte_at(tbr, 0);
    const int F = get_bits(tbr, 1, 4, 15);
    const int L = get_bits(tbr, 1, 0, 15);
    const Number accum = _flv_to_number(F, L, take(tbr, 2, L));
    qsizetype idx = 2 + L;
    const qsizetype end = tbr.size();
    if (idx == end) {
        sensor_data.append(make_row(ReportKind::TBR, msg_time, S, DescKind::Sensor, accum));
        return;
    }
    const qsizetype n = end - idx;
    sensor_data.reserve(sensor_data.size() + n);
    // Counts wrap like the accumulator: modulo 2^(8L) in unsigned arithmetic,
    // which 2^64 wrap-around gives for every L up to 8.
    const quint64 mask = L >= 8 ? ~quint64(0) : (quint64(1) << (8 * L)) - 1;
    // The accumulator belongs to the last tip, so the first of n tips has accumulator - n + 1.
    // With L 1, accumulator 1 and three tips, the masked counts run 255, 0, 1.
    quint64 count = accum.bits() - static_cast<quint64>(n) + 1;
    double real_count = 0;
    qint64 int_count = 0;
    // Format 3 may still hold an integer, because fp2 with a zero exponent decodes to one. The
    // count therefore runs in the matching type.
    if (F == 3) {
        if (accum.is_real())
            real_count = accum.real_value() - static_cast<double>(n) + 1;
        else
            int_count = accum.int_value() - n + 1;
    }
    // The value shown for a tip at the running count, by the accumulator's format.
    const auto handle_wrap = [&](bool last_tip) -> Number {
        if (F == 1)
            return Number::unsigned_integer(count & mask);
        if (F == 2) {
            const quint64 low = count & mask;
            const int bits = 8 * L;
            qint64 v = static_cast<qint64>(low);
            // Fills the bits above the accumulator's width when its sign bit is set, so a one-byte
            // count goes from 127 to -128. With 8 bytes the cast alone gives the sign.
            if (bits < 64 && (low >> (bits - 1)) & 1)
                v = static_cast<qint64>(low | ~mask);
            return Number::integer(v);
        }
        // Real values: only the last tip shows the count.
        if (!last_tip)
            return Number();
        return accum.is_real() ? Number::real(real_count) : Number::integer(int_count);
    };
    while (idx < end) {
        const int to = byte_at(tbr, idx++);
        // idx has already moved past this tip's byte, so idx == end holds exactly for the last
        // tip.
        sensor_data.append(make_row(ReportKind::TBR, msg_time - to, S, DescKind::Sensor, handle_wrap(idx == end)));
        ++count;
        real_count += 1;
        ++int_count;
    }
}

// An optional leading 0xFF marker replaces the message time. A series then has a sensor byte, an
// interval byte, a format and length byte, and values running oldest to newest.
void Mant::_parse_time_series(QByteArrayView tsr, double msg_time)
{
    static constexpr qint64 INTERVAL_SCALE[] = {1, 60, 3600, 86400};
    const qsizetype n = tsr.size();
    qsizetype idx = 0;
    if (n > 0 && static_cast<uchar>(tsr[0]) == 0xFF) {
        const int F = get_bits(tsr, 1, 4, 15);
        const int L = get_bits(tsr, 1, 0, 15);
        const QByteArrayView V = take(tsr, 2, L);
        if (V.size() < L)
            fail_range(value_field_error(L, V.size()));
        if (!_timestamp_marker_kind(F, L))
            fail_value(QStringLiteral("%1: Timestamp sensor 0xFF in TSD only supports FL values D1, E2, or F4 in "
                                      "message with timestamp %2")
                           .arg(src_addr)
                           .arg(timestamp_repr()));
        msg_time = _decode_timestamp_marker(F, L, V);
        idx = 2 + L;
    }
    while (idx < n) {
        const int S = byte_at(tsr, idx++);
        if (S == 0xFF)
            fail_value(QStringLiteral("%1: Timestamp sensor 0xFF is only valid at the start of TSD in message with "
                                      "timestamp %2")
                           .arg(src_addr)
                           .arg(timestamp_repr()));
        const int interval_type = get_bits(tsr, idx, 6, 3);
        int interval_val = get_bits(tsr, idx, 0, 63);
        ++idx;
        // A seconds interval of 60 or more counts as one second: interval byte 3C gives 1, not 60.
        if (interval_type == 0 && interval_val >= 60)
            interval_val = 1;
        // The top two bits pick seconds, minutes, hours or days and the low six the count, so 82
        // is 2 hours, 7200 seconds.
        const qint64 interval_seconds = interval_val * INTERVAL_SCALE[interval_type];
        const int F = get_bits(tsr, idx, 4, 15);
        const int L = get_bits(tsr, idx, 0, 15);
        ++idx;
        if (_timestamp_marker_kind(F, L))
            fail_value(QStringLiteral("%1: Timestamp Format / Length combination %2/%3 is only valid in the leading "
                                      "sensor 0xFF TSD prefix in message with timestamp %4")
                           .arg(src_addr)
                           .arg(hex_upper(F), hex_upper(L), timestamp_repr()));
        // Must come before the division by L below.
        if (L == 0)
            fail_value(QStringLiteral("Unknown Format / Length combination %1/%2").arg(F).arg(L));
        // The number of values is not sent; it is how many whole ones fit into the remaining
        // bytes.
        const qsizetype N = (n - idx) / L;
        sensor_data.reserve(sensor_data.size() + N);
        for (qsizetype k = 0; k < N; ++k) {
            const Number v = _flv_to_number(F, L, tsr.sliced(idx, L));
            idx += L;
            // The newest value carries msg_time itself. Three values 300 seconds apart get
            // msg_time - 600, - 300 and - 0.
            const double t = msg_time - static_cast<double>((N - 1 - k) * interval_seconds);
            sensor_data.append(make_row(ReportKind::TSR, t, S, DescKind::Sensor, v));
        }
    }
}

// Reads fixed 4-byte records; one to three bytes left at the end are ignored.
void Mant::_parse_ccn(double time)
{
    const ControlField c = parse_control_or_fail(time);
    set_control(c);
    const QByteArrayView p = payload();
    qsizetype idx = c.index;
    sensor_data.reserve((payload_length - idx) / 4 > 0 ? (payload_length - idx) / 4 : 0);
    while (idx + 4 <= payload_length) {
        const int b0 = byte_at(p, idx), b1 = byte_at(p, idx + 1), b2 = byte_at(p, idx + 2);
        const int time_offset = byte_at(p, idx + 3);
        // The second byte is shared: its low 5 bits extend the address to 13 bits, its high 3 bits
        // extend the data to 11. Bytes 10 25 20 give address 0x510 (1296) and data 0x120 (288).
        const int addr = ((b1 & 0x1F) << 8) + b0;
        const int data = (((b1 >> 5) & 7) << 8) + b2;
        sensor_data.append(make_row(ReportKind::CCN, c.time - time_offset, addr, DescKind::None, Number::integer(data)));
        idx += 4;
    }
}
