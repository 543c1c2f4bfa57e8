/*
 * Runs the ALERT2 decoder on one PDU and reshapes its result into the monitor's own types.
 * summarize() calls it with a reduced context for the list fields; decode() goes through
 * parse_mant_in_context with the full context and copies the PDU with mant_detail_of. Both map the
 * outcome with status_of, so list and detail judge a PDU by the same rule. No state is kept
 * between calls.
 */
#include "monitor/alert2_mant_decoder.h"

namespace {

MantStatus status_of(const MantResult &r)
{
    switch (r.status) {
    case MantResult::Status::Ok:
        return MantStatus::Ok;
    case MantResult::Status::NoHeader:
        return MantStatus::NotListed;
    case MantResult::Status::Error:
        break;
    }
    // Error leaves the switch by its break and ends here, as would a value outside the
    // enumeration.
    return MantStatus::Failed;
}

// Keeps an absent field (nullopt) apart from a blank one (empty text); value counts only in the
// Decoded state, where 7 becomes "7".
std::optional<QString> apdu_field(const Mant &m, int value)
{
    switch (m.apdu_state) {
    case ApduState::Absent:
        return std::nullopt;
    case ApduState::Blank:
        return QString();
    case ApduState::Decoded:
        break;
    }
    return QString::number(value);
}

} // namespace

MantResult parse_mant_in_context(QByteArrayView api_data, const MantContext &ctx, QStringList *diagnostics)
{
    std::optional<QByteArray> agency;
    if (ctx.agency_id)
        agency = ctx.agency_id->toByteArray();
    // Takes the lines when the caller passes null, so the decoder gets a list either way; it goes
    // away on return.
    QStringList dropped;
    return parse_api_mant(api_data, ctx.airlink, agency, ctx.timestamp, ctx.time_q, ctx.decoding_ind,
                          diagnostics ? diagnostics : &dropped);
}

MantDetail mant_detail_of(const Mant &m)
{
    MantDetail d;
    // These two assignments fill only the base parts of d; its own members have to be set one by
    // one below.
    static_cast<MantHeader &>(d) = m;
    static_cast<ReceiveContext &>(d) = m;
    d.payload = m.payload().toByteArray();
    d.length = m.length;

    d.apdu_id = apdu_field(m, m.apdu_id);
    d.apdu_test_flag = apdu_field(m, m.apdu_test_flag);
    d.payload_type = m.payload_type;
    d.sensor_data.reserve(m.sensor_data.size());
    for (const SensorData &s : m.sensor_data) {
        SensorRow r;
        r.msg_type = s.msg_type();
        r.timestamp = s.timestamp;
        r.sensor_id = s.sensor_id_text();
        r.sensor_description = s.sensor_description();
        r.sensor_value = s.sensor_value();
        r.sensor_units = s.sensor_units();
        d.sensor_data.append(std::move(r));
    }
    return d;
}

MantSummary Alert2MantDecoder::summarize(QByteArrayView api_data, const MantContext &ctx) const
{
    MantSummary s;
    // Whether the PDU decodes, and its address and size, depend on its bytes
    // alone; the AirLink values and agency are only copied into it, so they
    // are left out here.
    const MantResult r =
        parse_api_mant(api_data, nullptr, std::nullopt, ctx.timestamp, std::nullopt, std::nullopt, &s.diagnostics);
    s.status = status_of(r);
    s.error = r.error;
    // Without a PDU, address and size keep their default of 0.
    if (r.mant) {
        s.src_addr = r.mant->src_addr;
        s.length = r.mant->length;
    }
    return s;
}

MantDecodeResult Alert2MantDecoder::decode(QByteArrayView api_data, const MantContext &ctx) const
{
    MantDecodeResult d;
    const MantResult r = parse_mant_in_context(api_data, ctx, nullptr);
    d.status = status_of(r);
    d.error = r.error;
    if (r.mant)
        d.mant = mant_detail_of(*r.mant);
    return d;
}
