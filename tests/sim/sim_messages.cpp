/*
 * Makes up received radio messages and hands them to a sink at a steady rate. Network derives a
 * station's readings from a running number; these are packed as sensor data, wrapped in a PDU and
 * then in an envelope of nested TLVs. Stream does this on its own thread, whose stop flag and sent
 * count are guarded by one mutex that is released while the sink runs.
 */
#include "sim_messages.h"

#include <QPair>
#include <chrono>

#include "sim_device.h"

namespace simmsg {

namespace {
QByteArray uint_tlv(int type, quint64 v, int bytes)
{
    return SimDevice::tlv(type, SimDevice::be(v, bytes));
}
} // namespace

// Adds up the optional parts that the flags announce. First byte 0x4B has all of them: 6 + 2 + 1 =
// 9, and a path count of 3 at byte 9 makes 9 + 1 + 6 = 16. The result may exceed the PDU's size;
// none comes back only when the first byte or the path count is absent.
std::optional<int> mant_header_length(const QByteArray &pdu)
{
    if (pdu.isEmpty())
        return std::nullopt;
    const int b0 = static_cast<uchar>(pdu[0]);
    int n = 6;                      // flags, port, length, source address
    if (b0 & 0x01)
        n += 2;                     // destination address
    if (((b0 >> 3) & 7) == 1)
        n += 1;                     // PDU id of protocol 1
    if (b0 & 0x02) {                // path: a count, then 16-bit addresses
        if (pdu.size() <= n)
            return std::nullopt;
        n += 1 + 2 * static_cast<uchar>(pdu[n]);
    }
    return n;
}

// Writes the plain six-byte header: 0x40 sets none of the flags mant_header_length looks for. The
// length field has 12 bits, so app must stay below 4096 bytes; 300 bytes give 0x01 0x2C.
QByteArray mant_pdu(int src, const QByteArray &app, int port)
{
    const int n = static_cast<int>(app.size());
    QByteArray h;
    h.append(char(0x40));
    h.append(static_cast<char>((port & 0x0F) << 4));
    h.append(static_cast<char>((n >> 8) & 0x0F));
    h.append(static_cast<char>(n & 0xFF));
    h += SimDevice::be(static_cast<quint64>(src), 2);
    return h + app;
}

QByteArray gsr_app(qint64 ms, const QList<QPair<int, int>> &readings)
{
    QByteArray r;
    for (const auto &[sensor, value] : readings) {
        r.append(static_cast<char>(sensor));
        r.append(char(0x12));   // unsigned, 16 bits
        r += SimDevice::be(static_cast<quint64>(value & 0xFFFF), 2);
    }
    // Seconds within half a day fit two bytes, which those of a whole day would not: 13:47:58 UTC
    // is second 49678 and becomes 6478.
    const quint64 half_day_s = static_cast<quint64>(ms / 1000) % 43200;
    return QByteArray(1, char(0x04)) + SimDevice::be(half_day_s, 2) + QByteArray(1, char(0x01))
           + SimDevice::be(static_cast<quint64>(r.size()), 1) + r;
}

QByteArray envelope(const Reception &rx, const QList<QByteArray> &pdus)
{
    QByteArray v = uint_tlv(TIME, static_cast<quint64>(rx.time_ms), 6) + uint_tlv(CLOCK_STATUS, rx.clock_status, 1)
                   + SimDevice::tlv(AGENCY_ID, rx.agency) + uint_tlv(IND_ADDR, rx.ind_addr, 2);
    int frame_len = 0;
    for (const QByteArray &p : pdus)
        frame_len += static_cast<int>(p.size());
    QByteArray al = uint_tlv(AL_FEC, rx.fec_mode, 1) + uint_tlv(AL_SYM_ERR, rx.symbol_errors, 1)
                    + SimDevice::tlv(AL_BLK_ERR, QByteArray(2, char(rx.symbol_errors > 0 ? 1 : 0)))
                    + uint_tlv(AL_FRAME_LEN, frame_len + 2, 2) + uint_tlv(AL_NLVL, rx.noise_level, 1)
                    + uint_tlv(AL_N_MANT_PDU, pdus.size(), 1);
    // Without an error both TLVs are left out, and a description never goes out without its code.
    if (rx.airlink_error != 0) {
        al += uint_tlv(AL_ERR, rx.airlink_error, 1);
        if (!rx.airlink_error_desc.isEmpty())
            al += SimDevice::tlv(AL_ERR_DESC, rx.airlink_error_desc);
    }
    v += SimDevice::tlv(AIRLINK_ENV, al);
    for (const QByteArray &p : pdus) {
        // A computed header may be longer than a truncated PDU, so it is capped. A PDU whose
        // header cannot be measured goes out whole as header, with an empty payload.
        const int h = std::min(mant_header_length(p).value_or(static_cast<int>(p.size())), static_cast<int>(p.size()));
        QByteArray m = SimDevice::tlv(MANT_HEADER, p.left(h)) + SimDevice::tlv(MANT_PAYLOAD, p.mid(h));
        if (rx.authentic)
            m += uint_tlv(MANT_AUTHENTIC, 1, 1);
        v += SimDevice::tlv(MANT_ENV, m);
    }
    return v;
}

// All but the time follows from n, so runs are repeatable. For n = 123: station 23, round 2,
// source 1023, rain 2 * 3 = 6, stage 1200 + 2349 % 400 = 1549, battery 1259.
QByteArray Network::envelope_at(quint64 n, qint64 now_ms) const
{
    const int station = static_cast<int>(n % 50);
    const quint64 round = n / 50;   // how often this station reported before
    Reception rx;
    // Without a clock time, messages are spaced 137 ms apart from the start time.
    rx.time_ms = now_ms > 0 ? now_ms : start_ms_ + static_cast<qint64>(n) * 137;
    rx.symbol_errors = static_cast<int>(n % 5);
    rx.noise_level = 25 + static_cast<int>((n * 7) % 30);
    if (n % 50 == 49)
        rx.airlink_error = 3;
    const int rain = static_cast<int>((round * (1 + station % 3)) & 0xFFFF);       // tips counted
    const int stage = 1200 + static_cast<int>((round * 13 + station * 101) % 400);  // millimetres
    const int battery = 1250 + static_cast<int>((n * 3) % 60);                     // centivolts
    const QByteArray app = gsr_app(rx.time_ms, {{0, rain}, {7, stage}, {8, battery}});
    return envelope(rx, {mant_pdu(1000 + station, app)});
}

// A rate of zero or less becomes 1, as run divides by it. A count of 0 means no end.
Stream::Stream(Sink sink, double per_second, quint64 count, Clock clock)
    : sink_(std::move(sink)), per_second_(per_second > 0 ? per_second : 1), count_(count), clock_(std::move(clock))
{
}

Stream::~Stream()
{
    stop();
}

void Stream::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

// The lock is released before joining because run needs it to finish. The sink must not call this:
// it runs on the thread being joined.
void Stream::stop()
{
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Stream::run()
{
    using clock = std::chrono::steady_clock;
    const Network net(clock_());
    // Envelopes are due at start + n / rate; whatever is due goes out at once,
    // then the thread sleeps until the next one is due (at most 100 ms, so
    // that a listener coming back is noticed).
    auto start = clock::now();
    quint64 due_base = 0;
    std::unique_lock lk(m_);
    while (!stop_ && (count_ == 0 || sent_ < count_)) {
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        // The 1 makes the first envelope due at once. At 2 per second, three are due after 1.2 s:
        // those of 0, 0.5 and 1 s.
        const quint64 due = due_base + static_cast<quint64>(elapsed * per_second_) + 1;
        bool waiting = false;
        while (!stop_ && sent_ < due && (count_ == 0 || sent_ < count_)) {
            const quint64 n = sent_;
            // A slow sink must not hold up stop, which needs this lock.
            lk.unlock();
            const bool taken = sink_(net.envelope_at(n, clock_()));
            lk.lock();
            if (!taken) {
                waiting = true;
                break;
            }
            // Counted only once taken, so a refused envelope's number is offered again later, with
            // a fresh time.
            ++sent_;
        }
        if (waiting) {
            // Nobody listens: start the schedule again when somebody does.
            cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return stop_; });
            start = clock::now();
            // Counting from here keeps the time without a listener from causing a burst of overdue
            // envelopes.
            due_base = sent_;
            continue;
        }
        const auto next = start + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>((sent_ - due_base) / per_second_));
        cv_.wait_until(lk, std::min(next, clock::now() + std::chrono::milliseconds(100)), [this] { return stop_; });
    }
    // Set when the count is reached and also after a stop, still under the lock.
    finished_ = true;
}

} // namespace simmsg
