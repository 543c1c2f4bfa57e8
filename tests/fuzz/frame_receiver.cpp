// Frame receiver fed outside bytes in any chunking.
//
// 1. The input as a raw byte stream, whole, byte by byte and in chunks whose sizes
//    come from the input: no crash, the next-read size is never 0, the raw window
//    stays bounded, and every chunking gives the same TLVs.
// 2. The input read as a script of TLVs: frames built with make_frame, with
//    noise between them, come back out identical in any chunking.
#include "fuzz_check.h"
#include "link/frame_receiver.h"
#include "link/tlv.h"

#include <vector>

namespace {

struct Event {
    int type;
    QByteArray value;
    quint64 int_val;
    bool operator==(const Event &) const = default;
};

class Recorder : public FrameReceiver::Sink {
public:
    void on_tlv(int type, const QByteArray &value, quint64 int_val) override
    {
        // The legacy version notice carries text with 0; every TLV its value's integer.
        FUZZ_CHECK(legacy_possible || int_val == FrameReceiver::int_value(value));
        events.push_back({type, value, int_val});
    }
    void on_version() override { ++versions; }
    bool on_high_speed(bool high) override
    {
        events.push_back({API2_HIGHSPEED, QByteArray(1, high ? 1 : 0), 0});
        return true;
    }
    void diagnostic(const QString &) override {}
    std::vector<Event> events;
    int versions = 0;
    bool legacy_possible = false;
};

// Feeds stream in chunks of the sizes given by sizes (cycled; 0 means "what the
// receiver asked for"); returns what the sink saw.
std::vector<Event> feed(QByteArrayView stream, const QByteArray &sizes, bool got_version)
{
    Recorder sink;
    FrameReceiver rx(sink);
    rx.set_got_version(got_version);
    sink.legacy_possible = !got_version;
    qsizetype want = 1;
    qsizetype at = 0;
    int k = 0;
    while (at < stream.size()) {
        qsizetype n = sizes.isEmpty() ? stream.size() : static_cast<uchar>(sizes[k++ % sizes.size()]);
        if (n == 0)
            n = want;
        n = qMin(n, stream.size() - at);
        const QByteArrayView chunk = stream.sliced(at, n);
        want = rx.feed(chunk);
        at += n;
        FUZZ_CHECK(want >= 1);
        FUZZ_CHECK(want <= EXT_MAX);
        FUZZ_CHECK(rx.raw_window_size() <= qMax(FrameReceiver::RAW_LIMIT, chunk.size()));
    }
    return sink.events;
}

void raw_stream(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const size_t nsizes = qMin<size_t>(data[0] % 8, size - 1);
    const QByteArray sizes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(nsizes));
    const QByteArrayView stream = fuzz::view(data + 1 + nsizes, size - 1 - nsizes);

    // The legacy search with the version not yet seen, in the input's own chunking.
    feed(stream, sizes, false);

    // Frames alone: the same TLVs whatever the chunking.
    const std::vector<Event> whole = feed(stream, {}, true);
    FUZZ_CHECK(feed(stream, QByteArray(1, 1), true) == whole);
    FUZZ_CHECK(feed(stream, QByteArray(1, 0), true) == whole);
    if (!sizes.isEmpty())
        FUZZ_CHECK(feed(stream, sizes, true) == whole);
}

void tlv_script(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    const QByteArray sizes = in.take(in.u8() % 6);
    QByteArray stream;
    std::vector<Event> expected;
    while (!in.empty()) {
        // Noise before the frame: any bytes but the prefix's first letter.
        QByteArray noise = in.take(in.u8() % 4);
        noise.replace('A', 'B');
        stream += noise;

        std::vector<TypeValue> pairs;
        std::vector<Event> frame_events;
        const int count = in.u8() % 4;
        for (int i = 0; i < count && !in.empty(); ++i) {
            const int type = in.u16() & 0x7FFF;
            const uint8_t lenb = in.u8();
            // Mostly short values; now and then one that needs the two-byte length.
            const size_t len = lenb < 0xF0 ? lenb % 40 : 100 + (lenb & 0x0F) * 60;
            QByteArray value = in.take(len);
            if (in.left() == 0 && value.size() < static_cast<qsizetype>(len))
                value.append(QByteArray(static_cast<qsizetype>(len) - value.size(), '\x5a'));
            pairs.push_back({type, TlvValue(value)});
            if (type == API2_HIGHSPEED && value.size() == 1)
                frame_events.push_back({type, QByteArray(1, value[0] != 0 ? 1 : 0), 0});
            else
                frame_events.push_back({type, value, FrameReceiver::int_value(value)});
        }
        const QByteArray frame = make_frame(pairs);
        stream += frame;
        expected.insert(expected.end(), frame_events.begin(), frame_events.end());
    }
    FUZZ_CHECK(feed(stream, {}, true) == expected);
    FUZZ_CHECK(feed(stream, QByteArray(1, 1), true) == expected);
    FUZZ_CHECK(feed(stream, QByteArray(1, 0), true) == expected);
    if (!sizes.isEmpty())
        FUZZ_CHECK(feed(stream, sizes, true) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    raw_stream(data, size);
    tlv_script(data, size);
    return 0;
}
