/*
 * Plays the smallest device the SSH test server can put behind a channel. Bytes from the client
 * are gathered into whole AL22b frames, each frame is logged, and one that asks for the version
 * gets a version frame back. The handler lives only as long as its stream, while the shared
 * Control outlives it, so a test can steer and inspect the device before, during and after a
 * connection. The session's thread and the test's threads meet in Control, whose mutex guards its
 * fields.
 */
#include "ssh_mini_device.h"

namespace {

const QByteArray PREFIX("AL22b");
constexpr int TYPE_GET = 11;
constexpr int TYPE_VERSION = 150;

// Writes a type or length in one byte below 128, otherwise in two with the top bit of the first
// set: 150 becomes 80 96 and 300 becomes 81 2C. Fifteen bits fit, so n must lie in 0 to 32767.
void append_ext(QByteArray &out, int n)
{
    if (n < 128) {
        out.append(static_cast<char>(n));
    } else {
        out.append(static_cast<char>(0x80 | (n >> 8)));
        out.append(static_cast<char>(n & 0xFF));
    }
}

// Reads one number in the one-or-two-byte form at i; -1 when cut short.
int take_ext(const QByteArray &b, qsizetype &i)
{
    if (i >= b.size())
        return -1;
    int n = static_cast<unsigned char>(b[i++]);
    if (n & 0x80) {
        if (i >= b.size())
            return -1;
        n = ((n & 0x7F) << 8) | static_cast<unsigned char>(b[i++]);
    }
    return n;
}

} // namespace

void MiniDevice::Control::set_version_text(const QString &text)
{
    std::lock_guard lk(m);
    version_text = text;
}

void MiniDevice::Control::set_answer_version(bool answer)
{
    std::lock_guard lk(m);
    answer_version = answer;
}

void MiniDevice::Control::set_accepting(bool a)
{
    std::lock_guard lk(m);
    accepting = a;
}

bool MiniDevice::Control::send(const QByteArray &bytes)
{
    // The sink is called with m held, so on_close() cannot clear the pointer halfway through.
    std::lock_guard lk(m);
    if (!sink)
        return false;
    sink->send(bytes);
    return true;
}

bool MiniDevice::Control::send_stderr(const QByteArray &bytes)
{
    std::lock_guard lk(m);
    if (!sink)
        return false;
    sink->send_stderr(bytes);
    return true;
}

bool MiniDevice::Control::close_stream()
{
    std::lock_guard lk(m);
    if (!sink)
        return false;
    sink->close();
    return true;
}

QList<QByteArray> MiniDevice::Control::frames() const
{
    std::lock_guard lk(m);
    return frames_;
}

qint64 MiniDevice::Control::bytes_received() const
{
    std::lock_guard lk(m);
    return bytes;
}

bool MiniDevice::Control::stream_open() const
{
    std::lock_guard lk(m);
    return sink != nullptr;
}

MiniDevice::MiniDevice(std::shared_ptr<Control> control) : control_(std::move(control)) {}

SshServer::HandlerFactory MiniDevice::factory(std::shared_ptr<Control> control)
{
    return [control]() -> std::unique_ptr<SshStreamHandler> { return std::make_unique<MiniDevice>(control); };
}

void MiniDevice::on_open(SshStreamSink &sink)
{
    std::lock_guard lk(control_->m);
    control_->sink = &sink;
}

void MiniDevice::on_close()
{
    std::lock_guard lk(control_->m);
    control_->sink = nullptr;
}

bool MiniDevice::accepting() const
{
    std::lock_guard lk(control_->m);
    return control_->accepting;
}

// The length counts the whole TLV: a 51-byte text gives 2 type bytes, 1 length byte and 51 of
// text, so the frame says 54 (36 hex).
QByteArray MiniDevice::version_frame(const QByteArray &text)
{
    QByteArray tlv;
    append_ext(tlv, TYPE_VERSION);
    append_ext(tlv, static_cast<int>(text.size()));
    tlv += text;
    QByteArray frame = PREFIX;
    append_ext(frame, static_cast<int>(tlv.size()));
    return frame + tlv;
}

void MiniDevice::on_bytes(const QByteArray &bytes)
{
    {
        std::lock_guard lk(control_->m);
        control_->bytes += bytes.size();
    }
    pending_ += bytes;
    for (;;) {
        const qsizetype at = pending_.indexOf(PREFIX);
        if (at < 0) {
            // Keep what could still be the start of a prefix.
            pending_ = pending_.right(PREFIX.size() - 1);
            return;
        }
        pending_.remove(0, at);
        qsizetype i = PREFIX.size();
        const int len = take_ext(pending_, i);
        // A frame still cut short stays in pending_, prefix first, and is parsed again from its
        // start when more bytes come.
        if (len < 0 || pending_.size() < i + len)
            return;
        const QByteArray frame = pending_.left(i + len);
        const QByteArray payload = pending_.mid(i, len);
        pending_.remove(0, i + len);
        on_frame(frame, payload);
    }
}

void MiniDevice::on_frame(const QByteArray &frame, const QByteArray &payload)
{
    bool version_asked = false;
    qsizetype i = 0;
    while (i < payload.size()) {
        const int type = take_ext(payload, i);
        const int len = take_ext(payload, i);
        // A TLV that overruns the payload ends the scan, but the frame is still logged below.
        if (type < 0 || len < 0 || i + len > payload.size())
            break;
        if (type == TYPE_GET) {
            const QByteArray v = payload.mid(i, len);
            qsizetype j = 0;
            while (j < v.size()) {
                const int asked = take_ext(v, j);
                if (asked == TYPE_VERSION)
                    version_asked = true;
                if (asked < 0)
                    break;
            }
        }
        i += len;
    }

    // Logging and answering share one lock, so once the reply can be seen the frame is already in
    // the log.
    std::lock_guard lk(control_->m);
    control_->frames_.append(frame);
    if (version_asked && control_->answer_version && control_->sink)
        control_->sink->send(version_frame(control_->version_text.toUtf8()));
}
