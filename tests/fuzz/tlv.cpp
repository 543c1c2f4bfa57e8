// TLV reading of outside bytes: read_tlv / try_read_tlv never read outside the
// buffer, agree with each other, and what append_tlv writes reads back the same.
#include "fuzz_check.h"
#include "link/tlv.h"

namespace {

void check_one(QByteArrayView msg)
{
    TlvView t;
    const bool ok = try_read_tlv(msg, t);
    bool threw = false;
    TlvView r;
    try {
        r = read_tlv(msg);
    } catch (const LinkError &) {
        threw = true;
    }
    FUZZ_CHECK(threw == !ok);
    if (!ok) {
        // Only a type or length cut short fails: at most three bytes.
        FUZZ_CHECK(msg.size() < 4);
        return;
    }
    FUZZ_CHECK(r.type == t.type && r.length == t.length && r.value == t.value && r.rest.size() == t.rest.size());
    FUZZ_CHECK(t.type >= 0 && t.type <= EXT_MAX);
    FUZZ_CHECK(t.length >= 0 && t.length <= EXT_MAX);
    const qsizetype head = msg.size() - t.value.size() - t.rest.size();
    FUZZ_CHECK(head >= 2 && head <= 4);
    // value and rest are the buffer's own bytes, back to back.
    FUZZ_CHECK(t.value.data() == msg.data() + head);
    FUZZ_CHECK(t.rest.data() == msg.data() + head + t.value.size());
    FUZZ_CHECK(t.value.size() <= t.length);
    FUZZ_CHECK(t.value.size() == t.length || t.rest.isEmpty());

    // The writer's form of what was read reads back the same.
    QByteArray out;
    append_tlv(out, t.type, TlvValue(t.value.toByteArray()));
    TlvView back;
    FUZZ_CHECK(try_read_tlv(out, back));
    FUZZ_CHECK(back.type == t.type && back.value == t.value && back.rest.isEmpty());
    FUZZ_CHECK(back.length == t.value.size());

    // Integers of up to 8 bytes.
    if (t.value.size() <= 8) {
        quint64 v = 0;
        for (char c : t.value)
            v = v << 8 | static_cast<uchar>(c);
        FUZZ_CHECK(v_to_int(t.value) == v);
    } else {
        bool long_threw = false;
        try {
            v_to_int(t.value);
        } catch (const LinkError &) {
            long_threw = true;
        }
        FUZZ_CHECK(long_threw);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView msg = fuzz::view(data, size);
    // Every TLV of the input in turn, as a frame's payload is read.
    QByteArrayView rest = msg;
    int n = 0;
    while (!rest.isEmpty()) {
        check_one(rest);
        TlvView t;
        if (!try_read_tlv(rest, t))
            break;
        FUZZ_CHECK(t.rest.size() < rest.size());
        rest = t.rest;
        ++n;
    }

    // A signed integer written by append_tlv reads back as the same number.
    if (size >= 8) {
        qint64 s = 0;
        for (int i = 0; i < 8; ++i)
            s = static_cast<qint64>(static_cast<quint64>(s) << 8 | data[i]);
        QByteArray out;
        append_tlv(out, 7, TlvValue(static_cast<long long>(s)));
        TlvView t;
        FUZZ_CHECK(try_read_tlv(out, t) && t.rest.isEmpty());
        FUZZ_CHECK(t.length >= 1 && t.length <= 9);
        quint64 u = 0;
        for (char c : t.value)
            u = u << 8 | static_cast<uchar>(c);
        const int bits = 8 * static_cast<int>(t.value.size());
        if (bits < 64 && s < 0)
            u |= ~quint64(0) << bits; // sign-extend
        if (t.value.size() <= 8)
            FUZZ_CHECK(static_cast<qint64>(u) == s);
    }
    return 0;
}
