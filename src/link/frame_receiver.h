// Reassembles "AL22b" frames from a byte stream delivered in any chunking, splits
// them into TLVs and hands each one on; also recognises the version reply of old
// (1.0 to 1.4) firmware in its "ALERT2" framing. No threads and no transport: the
// reader feeds it what it reads and asks it how much to read next.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <optional>

class FrameReceiver {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One received top-level TLV.
        virtual void on_tlv(int type, const QByteArray &value, quint64 int_val) = 0;
        // A version reply (new or old form) arrived; called before its TLV is handed on.
        virtual void on_version() = 0;
        // The device's one-byte reply to a speed switch; false when there is no
        // serial line to follow it.
        virtual bool on_high_speed(bool high) = 0;
        // A developer diagnostic.
        virtual void diagnostic(const QString &text) = 0;
    };

    static constexpr qsizetype RAW_LIMIT = 8192; // a raw window longer than this ...
    static constexpr qsizetype RAW_TAIL = 768;   // ... keeps only its last bytes

    explicit FrameReceiver(Sink &sink) : sink_(sink) {}

    // Feeds the bytes of one read (at least one byte); returns how many bytes to
    // ask for next: 1 while hunting the prefix or reading the length, else what
    // the payload still lacks. Never 0.
    qsizetype feed(QByteArrayView chunk);
    // Drops a partial frame and hunts for a new prefix (after a read time-out).
    void reset();

    // Cleared by every connection request; set by the first version reply.
    void set_got_version(bool v) { _got_version = v; }
    bool got_version() const { return _got_version; }
    // The device's last reported high-speed state.
    bool high_speed() const { return _high_speed; }
    qsizetype raw_window_size() const { return _raw_data.size(); }

    // Version text of an old firmware's reply found anywhere in raw: the bytes
    // "ALERT2", any byte, 80 96, any byte, then "quorl-", three bytes, "-1.", a
    // digit 0 to 4, ".", a run of non-blank bytes and one blank (not captured).
    // The single "any" bytes never match a line feed.
    static std::optional<QByteArray> find_legacy_version(QByteArrayView raw);
    // Value bytes as the integer carried on rx: big-endian for up to 8 bytes
    // (so 48-bit times come through), 0 for longer values.
    static quint64 int_value(QByteArrayView v);

private:
    qsizetype _process(QByteArrayView chunk);
    void complete_frame(QByteArrayView rest);
    void _process_msg(const QByteArray &msg);

    Sink &sink_;
    int _state = 0;             // 0..4 prefix bytes matched, 5 length, 6 payload
    char length_field_[2] = {}; // the length bytes read so far
    int length_bytes_ = 0;
    int _length = 0;
    QByteArray _msg;
    QByteArray _raw_data;
    std::atomic<bool> _got_version{false};
    bool _high_speed = false;
};
