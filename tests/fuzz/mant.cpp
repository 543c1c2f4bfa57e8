// The MANT / application-layer decoder on outside bytes: parse_api_mant never
// throws, never reads outside its input, gives the same result twice, and every
// text the views ask of a decoded PDU can be made.
#include "../decoder/mant_cases.h"
#include "fuzz_check.h"

namespace {

void decode(QByteArrayView api_data, const AirLinkData *al, std::optional<double> time)
{
    QStringList diag;
    const MantResult r = parse_api_mant(api_data, al, QByteArray("AGCY"), time, 1, 1000, &diag);
    FUZZ_CHECK(r.ok() == r.mant.has_value());
    if (!r.ok())
        return;
    const Mant &m = *r.mant;
    FUZZ_CHECK(m.payload_offset >= 0 && m.payload_offset <= m._raw_data.size());
    FUZZ_CHECK(m.payload().size() == m._raw_data.size() - m.payload_offset);
    (void)m.fec_mode_text();
    (void)m.airlink_size_text();
    (void)m.apdu_id_text();
    (void)m.apdu_test_flag_text();
    (void)m.apdu_timestamp_incl_text();
    (void)m.apdu_version_text();
    for (const SensorData &row : m.sensor_data)
        (void)row.value_with_units();
    // Deterministic: a second decode tells the same.
    QStringList diag2;
    const MantResult again = parse_api_mant(api_data, al, QByteArray("AGCY"), time, 1, 1000, &diag2);
    FUZZ_CHECK(cases::decode_lines(again) == cases::decode_lines(r));
    FUZZ_CHECK(diag2 == diag);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 15)
        return 0;
    const QByteArrayView in = fuzz::view(data, size);
    // As the value of a MANT PDU envelope, TLVs and all.
    decode(in, nullptr, cases::R);
    // As a raw PDU in header and payload TLVs, with AirLink values beside it.
    const QByteArray env = cases::envelope(in.toByteArray());
    AirLinkData al(QByteArray("AL"), cases::R2, 2, 77);
    al.symbol_errors = {1, 2, 3};
    al.n_mant_pdu = 1;
    decode(env, nullptr, cases::R);
    decode(env, &al, cases::R2);
    return 0;
}
