// What the simulated device's radio hears: ALERT2 messages wrapped in the data
// envelopes (TLV 16) the device pushes to the program unasked, and a stream of
// such envelopes at a chosen rate from a small network of stations.
// Built with the simulator's own codec, apart from the program's.
#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace simmsg {

// TLV types of a data envelope.
enum : int {
    DATA_ENV = 16, AIRLINK_ENV = 20, MANT_ENV = 21, IND_ADDR = 24, AGENCY_ID = 119, TIME = 125, CLOCK_STATUS = 127,
    MANT_HEADER = 1024, MANT_PAYLOAD = 1025, MANT_AUTHENTIC = 1028,
    AL_FEC = 1102, AL_SYM_ERR = 1103, AL_BLK_ERR = 1104, AL_FRAME_LEN = 1105, AL_NLVL = 1106, AL_N_MANT_PDU = 1107,
    AL_ERR = 1108, AL_ERR_DESC = 1109
};

// How and when one AirLink frame was received.
struct Reception {
    qint64 time_ms = 0;           // receive time, milliseconds since the epoch
    int clock_status = 0;
    QByteArray agency = "DEMO";
    int ind_addr = 1000;          // the device's own address
    int fec_mode = 1;
    int symbol_errors = 0;        // corrected, in total
    int noise_level = 30;
    int airlink_error = 0;        // 0: none
    QByteArray airlink_error_desc; // sent when not empty
    bool authentic = true;
};

// The length of a MANT PDU's header as its first bytes declare it (address
// fields, PDU id, path); none when the PDU is too short to tell.
std::optional<int> mant_header_length(const QByteArray &pdu);

// A MANT PDU with the smallest header (no destination, no PDU id, no path).
QByteArray mant_pdu(int src, const QByteArray &app, int port = 0);

// Application payload of a general sensor report sent at time ms: the control
// byte with the time of day in the half day, then one reading per entry of
// (sensor id, 16-bit value), as unsigned 16-bit values.
QByteArray gsr_app(qint64 ms, const QList<QPair<int, int>> &readings);

// The value of one data envelope: time, clock status, agency, IND address, the
// AirLink envelope, then one MANT envelope per PDU (raw PDUs, header and
// payload split where the header ends). A PDU too short to split is sent whole
// as its header.
QByteArray envelope(const Reception &rx, const QList<QByteArray> &pdus);

// Messages as a small station network sends them: stations 1000..1049 report
// rain, stage and battery; every 50th frame carries an AirLink error.
class Network {
public:
    explicit Network(qint64 start_ms) : start_ms_(start_ms) {}
    // The n-th envelope (n from 0); its receive time steps on from start_ms.
    QByteArray envelope_at(quint64 n, qint64 now_ms) const;

private:
    qint64 start_ms_;
};

// Pushes envelopes at a rate on a thread of its own. The sink returns false
// while nobody listens: the stream then waits and does not count the envelope.
class Stream {
public:
    using Sink = std::function<bool(const QByteArray &envelope_value)>;
    using Clock = std::function<qint64()>;   // receive time of the next envelope, ms since the epoch

    Stream(Sink sink, double per_second, quint64 count, Clock clock);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    void start();
    void stop();
    quint64 sent() const { return sent_; }
    bool finished() const { return finished_; }

private:
    void run();

    Sink sink_;
    double per_second_;
    quint64 count_;   // 0: without end
    Clock clock_;
    std::atomic<quint64> sent_{0};
    std::atomic<bool> finished_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace simmsg
