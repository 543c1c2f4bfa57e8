/*
 * Turns a device's byte stream into TLV events for the sink. Each chunk takes two paths: it joins
 * a bounded raw window, searched for an old firmware's version reply until a version is known, and
 * it drives a state machine that gathers one framed message at a time. A complete message is split
 * into TLVs and the frame state is then reset. Partial frames survive between calls, so chunks
 * must be fed in stream order.
 */
#include "frame_receiver.h"

#include "link/tlv.h"

namespace {
constexpr char PREFIX[] = "AL22b";
// Also the state number for reading the length; one higher means payload.
constexpr int PREFIX_LEN = 5;
} // namespace

quint64 FrameReceiver::int_value(QByteArrayView v)
{
    return v.size() <= 8 ? v_to_int(v) : 0;
}

std::optional<QByteArray> FrameReceiver::find_legacy_version(QByteArrayView raw)
{
    static constexpr QByteArrayView head("ALERT2");
    static constexpr QByteArrayView name("quorl-");
    // Unsigned, because a plain char may be signed and 0x80 would then read as -128 and never
    // match.
    const auto at = [&](qsizetype i) { return static_cast<uchar>(raw[i]); };
    // Fixed part: ALERT2 . 80 96 . quorl- ... - 1 . [0-4] .  (24 bytes)
    constexpr qsizetype fixed = 24;
    // The size test covers every fixed index below, up to t + 13 = p + 23; a failed candidate
    // resumes one byte later.
    for (qsizetype p = raw.indexOf(head); p >= 0 && p + fixed <= raw.size(); p = raw.indexOf(head, p + 1)) {
        const qsizetype t = p + 10; // start of the captured text
        if (at(p + 6) == '\n' || at(p + 7) != 0x80 || at(p + 8) != 0x96 || at(p + 9) == '\n')
            continue;
        if (raw.sliced(t, name.size()) != name)
            continue;
        if (at(t + 6) == '\n' || at(t + 7) == '\n' || at(t + 8) == '\n')
            continue;
        if (at(t + 9) != '-' || at(t + 10) != '1' || at(t + 11) != '.' || at(t + 12) < '0' || at(t + 12) > '4'
            || at(t + 13) != '.')
            continue;
        const qsizetype blank = raw.indexOf(' ', t + 14);
        if (blank < 0)
            break; // a later start cannot find a blank either
        return raw.sliced(t, blank - t).toByteArray();
    }
    return std::nullopt;
}

qsizetype FrameReceiver::feed(QByteArrayView chunk)
{
    // Added before the search, so a reply split over two reads is still found.
    _raw_data.append(chunk.data(), chunk.size());
    if (_raw_data.size() > RAW_LIMIT)
        _raw_data = _raw_data.right(RAW_TAIL);
    if (!_got_version) {
        if (std::optional<QByteArray> text = find_legacy_version(_raw_data)) {
            _got_version = true;
            sink_.on_version();
            sink_.on_tlv(LEGACY_VERSION_NOTICE, *text, 0);
        }
    }
    return _process(chunk);
}

// Leaves the version flag and speed state alone, so a read time-out does not reopen the legacy
// search.
void FrameReceiver::reset()
{
    _raw_data.clear();
    _msg.clear();
    _state = 0;
    _length = 0;
    length_bytes_ = 0;
}

qsizetype FrameReceiver::_process(QByteArrayView chunk)
{
    qsizetype idx = 0;
    const qsizetype n = chunk.size();
    while (idx < n) {
        if (_state < PREFIX_LEN) {
            const char b = chunk[idx++];
            // Falling back to 1 on an A is enough, since A occurs only at the start of the prefix:
            // AAL22b goes 1, 1, 2, 3, 4, 5.
            if (b == PREFIX[_state])
                ++_state;
            else
                _state = b == PREFIX[0] ? 1 : 0;
            if (_state == PREFIX_LEN) {
                // The raw window keeps only what follows a frame's start.
                const qsizetype keep = PREFIX_LEN + (n - idx);
                // A 12-byte chunk whose prefix ends at its byte 7 keeps 5 + 5 = 10 bytes.
                if (_raw_data.size() > keep)
                    _raw_data = _raw_data.right(keep);
                _length = 0;
                length_bytes_ = 0;
                _msg.clear();
            }
        } else if (_state == PREFIX_LEN) {
            length_field_[length_bytes_++] = chunk[idx++];
            const ExtRead length = read_ext(QByteArrayView(length_field_, length_bytes_));
            if (length.used == 0)
                continue; // the second byte of the two-byte form comes next
            _length = length.value;
            _state = PREFIX_LEN + 1;
            // An empty frame is complete at once: nothing to emit and no read of 0 bytes.
            if (_length == 0)
                complete_frame(chunk.sliced(idx));
        } else {
            const qsizetype take = qMin<qsizetype>(_length - _msg.size(), n - idx);
            _msg.append(chunk.data() + idx, take);
            idx += take;
            if (_msg.size() == _length)
                complete_frame(chunk.sliced(idx));
        }
    }
    // With a length of 40 and 12 bytes held this asks for 28; a finished frame is already back in
    // state 0, so the difference is never 0.
    return _state <= PREFIX_LEN ? 1 : _length - _msg.size();
}

void FrameReceiver::complete_frame(QByteArrayView rest)
{
    try {
        // TLVs ahead of a malformed one have already been handed on; only the rest of the frame is
        // dropped.
        _process_msg(_msg);
    } catch (const LinkError &e) {
        sink_.diagnostic(QStringLiteral("Exception processing message: %1").arg(e.text()));
    }
    reset();
    // Bytes after the frame in the same chunk stay in the window for the legacy search.
    _raw_data = rest.toByteArray();
}

void FrameReceiver::_process_msg(const QByteArray &msg)
{
    QByteArrayView rest(msg);
    while (!rest.isEmpty()) {
        TlvView tlv;
        if (!try_read_tlv(rest, tlv))
            throw LinkError(QStringLiteral("Invalid Message"));
        const int T = tlv.type, L = tlv.length;
        if (tlv.value.size() < L) {
            sink_.diagnostic(QStringLiteral("T=%1 msg=%2 actualL=%3 expectedL=%4")
                                 .arg(T)
                                 .arg(QString::fromLatin1(msg.toHex(':').toUpper()))
                                 .arg(tlv.value.size())
                                 .arg(L));
            throw LinkError(QStringLiteral("Invalid Message"));
        }
        const QByteArray V = tlv.value.toByteArray();
        rest = tlv.rest;
        const quint64 V_int = int_value(V);
        if (T == API2_VERSION) {
            _got_version = true;
            sink_.on_version();
        }
        // A one-byte speed reply goes to on_high_speed instead of on_tlv; a refusal abandons the
        // TLVs after it.
        if (T == API2_HIGHSPEED && V.size() == 1) {
            _high_speed = V[0] != 0;
            if (!sink_.on_high_speed(_high_speed))
                throw LinkError(QStringLiteral("No serial port to change the rate of"));
        } else {
            sink_.on_tlv(T, V, V_int);
        }
    }
}
