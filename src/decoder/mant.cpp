// MANT PDU envelope, MANT header, port dispatch, control field and time markers.
#include "decoder/mant.h"

#include "decoder/decode_util.h"
#include "link/tlv.h"

#include <QDateTime>
#include <QVarLengthArray>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

using namespace decoder_detail;

namespace {
constexpr double HALF_DAY = 43200.0;
constexpr double QUARTER_DAY = 21600.0;
} // namespace

// With reference 50000 the half-day starts at 43200. 100 seconds then give 43300, but 40000
// seconds give 83200, which is past 50000 + 21600, so the result moves back to 40000.
double half_day_time(double seconds, double reference)
{
    // fmod keeps the boundary exact where reference / 43200 would round up.
    double m = std::fmod(reference, HALF_DAY);
    // fmod takes the sign of the reference, so a time before the epoch gives a negative remainder.
    // Without this step the boundary would lie after the reference.
    if (m < 0)
        m += HALF_DAY;
    const double boundary = reference - m;
    double t = boundary + seconds;
    if (t > reference + QUARTER_DAY)
        t -= HALF_DAY;
    return t;
}

std::optional<qsizetype> mant_header_size(QByteArrayView pdu)
{
    if (pdu.isEmpty())
        return std::nullopt;
    const int b0 = static_cast<uchar>(pdu[0]);
    // Six bytes are fixed, and the path-length byte sits after the optional fields, so those must
    // be counted first. Byte 0 of 0x0B announces an address, a PDU id and a path: the length byte
    // is at 9, and a length of 2 gives 9 + 1 + 4 = 14. The Mant constructor walks the same order.
    qsizetype n = 6;
    if (b0 & 0x01)
        n += 2;
    if (mant_has_pdu_id((b0 >> 3) & 7))
        n += 1;
    if (b0 & 0x02) {
        if (pdu.size() <= n)
            return std::nullopt;
        n += 1 + 2 * static_cast<uchar>(pdu[n]);
    }
    return n;
}

int Mant::get_bits(QByteArrayView data, qsizetype byte, int shift, int mask)
{
    return (byte_at(data, byte) >> shift) & mask;
}

std::optional<ControlField> Mant::_parse_control(QByteArrayView data, double timestamp)
{
    if (data.isEmpty())
        return std::nullopt;
    const int b = static_cast<uchar>(data[0]);
    ControlField c;
    const int extensibility = (b >> 7) & 1;
    c.pdu_id = (b >> 4) & 7;
    c.test = (b >> 3) & 1;
    c.timestamp_incl = (b >> 2) & 1;
    c.version = b & 3;
    // The top bit announces one extra byte, which is skipped unread. A control byte of 0x84 puts
    // the time at bytes 2 and 3 and leaves index at 4.
    c.index = 1 + extensibility;
    if (c.timestamp_incl == 1) {
        if (data.size() < c.index + 2)
            return std::nullopt;
        const int s = (static_cast<uchar>(data[c.index]) << 8) | static_cast<uchar>(data[c.index + 1]);
        c.index += 2;
        c.time = half_day_time(s, timestamp);
    } else {
        c.time = timestamp;
    }
    return c;
}

const char *Mant::_timestamp_marker_kind(int F, int L)
{
    if (F == 13 && L == 1)
        return "seconds_before";
    if (F == 14 && L == 2)
        return "seconds_since_half_day";
    if (F == 15 && L == 4)
        return "posix";
    return nullptr;
}

QString Mant::timestamp_repr() const
{
    return repr_double(timestamp);
}

// The first two forms are relative to app_timestamp, so set_control must have run before. With
// app_timestamp 1000, a one-byte marker of 10 gives 990.
double Mant::_decode_timestamp_marker(int F, int L, QByteArrayView V) const
{
    if (F == 13 && L == 1)
        return app_timestamp - byte_at(V, 0);
    if (F == 14 && L == 2)
        return half_day_time(u16_at(V, 0), app_timestamp);
    // The halves are joined as unsigned numbers so that times from 2^31 up stay positive.
    if (F == 15 && L == 4)
        return static_cast<double>((quint32(u16_at(V, 0)) << 16) | quint32(u16_at(V, 2)));
    fail_value(QStringLiteral("%1: Unknown timestamp Format / Length combination %2/%3 after sensor 0xFF in "
                              "message with timestamp %4")
                   .arg(src_addr)
                   .arg(hex_upper(F), hex_upper(L), timestamp_repr()));
}

void Mant::set_control(const ControlField &c)
{
    apdu_version = c.version;
    apdu_timestamp_incl = c.timestamp_incl;
    apdu_test_flag = c.test;
    apdu_id = c.pdu_id;
    app_timestamp = c.time;
    apdu_state = ApduState::Decoded;
}

// Turns the empty result of _parse_control into a DecodeError, for callers that cannot go on
// without a control field.
ControlField Mant::parse_control_or_fail(double time) const
{
    const std::optional<ControlField> c = _parse_control(payload(), time);
    if (!c)
        fail_range(QStringLiteral("Application PDU of %1 bytes ends inside its control field").arg(payload().size()));
    return *c;
}

void Mant::_parse_ota_cc(double)
{
    apdu_state = ApduState::Blank;
}

// Reads the header, checks the payload length, then hands over to the port decoder. A header error
// escapes the constructor, so no Mant exists and parse_api_mant reports Error. An error in the
// port decoder is caught here, so the Mant survives with its header fields and parse_api_mant
// still reports Ok.
Mant::Mant(QByteArray raw, const ReceiveContext &ctx) : ReceiveContext(ctx), _raw_data(std::move(raw))
{
    const QByteArrayView d(_raw_data);
    length = d.size();

    version = get_bits(d, 0, 6, 3);
    protocol_id = get_bits(d, 0, 3, 7);
    tsr = get_bits(d, 0, 2, 1);
    apsr = get_bits(d, 0, 1, 1);
    incl_dest_addr = get_bits(d, 0, 0, 1);
    port = get_bits(d, 1, 4, 15);
    encrypted = get_bits(d, 1, 3, 1);
    reserved = get_bits(d, 1, 1, 3);
    ack = get_bits(d, 1, 0, 1);
    added_header = get_bits(d, 2, 7, 1);
    hop_limit = get_bits(d, 2, 4, 7);
    // The length has 12 bits, the high four in the low half of byte 2. A low half of 1 and a byte
    // 3 of 0x2C give 256 + 44 = 300.
    payload_length = (get_bits(d, 2, 0, 15) << 8) + byte_at(d, 3);
    src_addr = u16_at(d, 4);

    qsizetype i = 6;
    if (incl_dest_addr == 1) {
        dest_addr = u16_at(d, i);
        i += 2;
    }
    if (mant_has_pdu_id(protocol_id)) {
        pdu_id = byte_at(d, i);
        i += 1;
    }
    if (apsr == 1) {
        path_len = byte_at(d, i);
        i += 1;
    }
    if (path_len > 0) {
        path.reserve(path_len);
        for (int k = 0; k < path_len; ++k, i += 2)
            path.append(u16_at(d, i));
    }
    // Must be set before the dispatch, because payload() slices here. Each header byte up to this
    // point was read with a bounds check, so the offset cannot exceed length.
    payload_offset = i;

    const qsizetype got = length - payload_offset;
    // Surplus bytes are refused as well as missing ones.
    if (got != payload_length)
        fail_value(QStringLiteral("Invalid MANT message: expected payload of %1 bytes, but got %2")
                       .arg(payload_length)
                       .arg(got));

    try {
        switch (port) {
        case 0:
            _parse_srp(timestamp);
            break;
        case 1:
            _parse_ccn(timestamp);
            break;
        case 8:
            _parse_ota_cc(timestamp);
            break;
        default:
            payload_type = QStringLiteral("Unknown");
            break;
        }
    } catch (const DecodeError &e) {
        payload_type = QStringLiteral("Invalid or Unknown");
        decode_error = e.text;
    } catch (const std::bad_alloc &) {
        payload_type = QStringLiteral("Invalid or Unknown");
        decode_error = QStringLiteral("Out of memory");
    }
}

namespace {
void put_diagnostic(QStringList *diagnostics, const QString &line)
{
    if (diagnostics) {
        diagnostics->append(line);
    } else {
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
    }
}

// Refuses more than eight bytes, which a quint64 cannot hold. The exception ends the whole block,
// not just this TLV.
quint64 int_value(const TlvView &t)
{
    if (t.value.size() > 8)
        fail_value(QStringLiteral("Malformed integer value in MANT block TLV 0x%1: %2 bytes")
                       .arg(hex_upper(t.type))
                       .arg(t.value.size()));
    return v_to_int(t.value);
}
} // namespace

MantResult parse_api_mant(QByteArrayView api_data, const AirLinkData *al_data,
                          const std::optional<QByteArray> &agency_id, std::optional<double> timestamp,
                          std::optional<quint64> time_q, std::optional<quint64> decoding_ind_addr,
                          QStringList *diagnostics)
{
    MantResult result;
    try {
        ReceiveContext ctx;
        // The parts are views into api_data; their bytes are copied once, after the loop, when the
        // total size is known.
        QVarLengthArray<QByteArrayView, 4> parts;
        qsizetype total = 0;
        QByteArrayView rest = api_data;
        while (!rest.isEmpty()) {
            TlvView t;
            if (!try_read_tlv(rest, t))
                fail_range(QStringLiteral("MANT block TLV cut short at byte %1: no complete type and length")
                               .arg(api_data.size() - rest.size()));
            // A TLV can be read successfully although its value is shorter than declared, hence
            // this second check.
            if (t.value.size() < t.length)
                fail_range(QStringLiteral("MANT block TLV 0x%1 cut short: expected %2 bytes, found %3")
                               .arg(hex_upper(t.type))
                               .arg(t.length)
                               .arg(t.value.size()));
            rest = t.rest;
            switch (t.type) {
            case API2_MANT_AUTHENTIC:
                ctx.authentic = int_value(t);
                break;
            case API2_MANT_HEADER:
                // A further header starts the PDU over and drops the parts collected so far, while
                // the values already in ctx stay.
                parts.clear();
                parts.append(t.value);
                total = t.value.size();
                break;
            case API2_MANT_PAYLOAD:
                // An empty header TLV also leaves total at 0 and counts as no header.
                if (total == 0) {
                    put_diagnostic(diagnostics, QStringLiteral("missing MANT header!"));
                    result.status = MantResult::Status::NoHeader;
                    return result;
                }
                parts.append(t.value);
                total += t.value.size();
                break;
            case API2_MANT_ERROR:
                ctx.error_id = int_value(t);
                break;
            case API2_MANT_ERROR_DESC:
                ctx.error_desc = t.value.toByteArray();
                break;
            default:
                put_diagnostic(diagnostics, QStringLiteral("Unknown TLV in MANT block: 0x") + hex_upper(t.type));
                break;
            }
        }

        // The buffer needs no initial fill because the part sizes add up to total. A block with
        // neither header nor payload gives an empty buffer, which fails at the constructor's first
        // byte read and ends as Error.
        QByteArray raw(total, Qt::Uninitialized);
        char *out = raw.data();
        for (QByteArrayView p : parts) {
            // memcpy must not get a null pointer, even for zero bytes, and an empty view may hold
            // one.
            if (!p.isEmpty())
                std::memcpy(out, p.data(), static_cast<size_t>(p.size()));
            out += p.size();
        }

        ctx.timestamp = timestamp ? *timestamp : QDateTime::currentMSecsSinceEpoch() / 1000.0;
        if (al_data) {
            ctx.noise_level = al_data->noise_level;
            ctx.fec_mode = al_data->fec_mode;
            ctx.airlink_size = al_data->airlink_size;
            ctx.symbol_errors = al_data->symbol_errors;
        }
        ctx.decoding_ind = decoding_ind_addr;
        ctx.agency_id = agency_id;
        ctx.time_q = time_q;

        // Construction decodes the whole PDU, using ctx.timestamp as its reference time, so ctx
        // must be complete by now.
        result.mant = Mant(std::move(raw), ctx);
        result.status = MantResult::Status::Ok;
    } catch (const DecodeError &e) {
        result.status = MantResult::Status::Error;
        result.error = e.text;
    } catch (const std::bad_alloc &) {
        result.status = MantResult::Status::Error;
        result.error = QStringLiteral("Out of memory");
    }
    return result;
}
