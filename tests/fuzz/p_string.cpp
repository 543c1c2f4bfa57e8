// P strings from outside (pasted or read from a file): p_to_api2 never throws,
// and a success is one whole data-envelope TLV whose TLVs are all complete.
#include "decoder/p_string.h"
#include "fuzz_check.h"
#include "link/tlv.h"

namespace {

// Every TLV of v is complete; envelopes are walked inside too.
void check_tlvs(QByteArrayView v, int depth)
{
    FUZZ_CHECK(depth < 6);
    while (!v.isEmpty()) {
        TlvView t;
        FUZZ_CHECK(try_read_tlv(v, t));
        FUZZ_CHECK(t.value.size() == t.length);
        if (t.type == API2_AIRLINK_ENV || t.type == API2_MANT_ENV)
            check_tlvs(t.value, depth + 1);
        v = t.rest;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QString &p : {text, QStringLiteral("P,") + text}) {
        const PStringResult r = p_to_api2(p);
        if (!r.ok()) {
            FUZZ_CHECK(!r.error.isEmpty());
            continue;
        }
        TlvView env;
        FUZZ_CHECK(try_read_tlv(*r.bytes, env));
        FUZZ_CHECK(env.type == API2_ALERT2_DATA_ENV);
        FUZZ_CHECK(env.value.size() == env.length && env.rest.isEmpty());
        check_tlvs(env.value, 0);
        // The same text converts to the same bytes.
        FUZZ_CHECK(p_to_api2(p).bytes == r.bytes);
    }
    return 0;
}
