// The device link: one object that owns the byte stream to one device, runs the
// reader and heartbeat threads, and reports every received TLV (rx) and every link
// failure (error). Signals emitted off the GUI thread arrive there queued.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "link/frame_receiver.h"
#include "link/link_writer.h"
#include "link/rx_queue.h"
#include "link/timings.h"
#include "link/ssh_procedure.h"
#include "link/ssh_transport.h"
#include "link/tlv.h"

class Transport;
class SerialTransport;
class SshQuestions;

class APIMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int CONNECT_TIMEOUT_SEC = 5;

    explicit APIMonitor(QObject *parent = nullptr);
    explicit APIMonitor(const LinkTimings &timings, QObject *parent = nullptr);
    // Stops and joins the link's threads (bounded by the read and probe time-outs).
    ~APIMonitor() override;

    // Starts the reader thread (once, at start-up).
    void start();

    // One connection attempt on a new background thread; returns at once. A port
    // wins over an address; with neither, error is emitted before this returns.
    void device_connect(const std::optional<QString> &port, const std::optional<QString> &ip,
                        const std::optional<QString> &pw, bool bluetooth = false);
    // Closes the open transport and ends every connection attempt still running,
    // quietly (no error follows). An attempt gives up the lock at once when asked,
    // so this waits for it only briefly.
    void close_connections();
    // Asks a connected serial device to switch to 1500000 (true) or 115200 baud
    // (false) when it runs at the other rate. Sends nothing on an SSH link or when
    // not connected; a failed write is only a diagnostic (the reader reports a
    // broken link).
    void set_high_speed(bool state);

    // Each builds one frame and hands it to the link's writer thread, waiting at
    // most the frame's time on the wire at the current rate (with the batches
    // still ahead of it) plus LinkTimings::send_grace_ms for it to go out;
    // throws LinkError when the value cannot be encoded, no transport is open,
    // the write failed or the wait ran out (a frame not begun by then is never
    // sent).
    void tx_one(int T, const TlvValue &V);
    void tx_get(const std::vector<int> &Ts);
    void tx_set(const std::vector<TypeValue> &pairs);
    void write(const QByteArray &data);
    // As tx_one, for a request after which the device ends the link itself (a
    // reboot): from the moment it is handed over, the end of the stream it
    // goes out on is expected and not reported through error. When the send
    // fails the expectation is withdrawn and the failure thrown as by tx_one.
    void tx_one_ending_link(int T, const TlvValue &V);
    // Hands whole frames to the writer thread to go out in order, after what
    // was handed over before, and returns without waiting for the wire. A
    // write that fails ends the batch (the frames after it are not sent) and
    // takes the link down, reported once through error as a failed read is.
    // Throws LinkError when no transport is open.
    void write_batch(std::vector<QByteArray> frames);

    bool device_connected() const;
    bool transport_connected() const;
    // Whether the serial port runs above 115200 baud; none when no serial port
    // is open (an SSH link, or no link).
    std::optional<bool> serial_high_speed() const;

    // Installs an open transport as the serial port or the SSH channel (by its
    // kind), closing whatever was open, and lets the reader read it, as a
    // connection attempt does after a good probe.
    void attach_transport(std::shared_ptr<Transport> t, bool bluetooth = false);

    const LinkTimings &timings() const { return timings_; }
    // Source of the uniform [0, 1) draws of the retry back-off.
    void set_random_source(std::function<double()> uniform01);

    // Network attempts. The question about a host key the known-hosts store does
    // not hold (the application makes one that asks on the GUI thread); without
    // one such a key is refused. The SSH settings: known-hosts file and timings.
    // Both take effect from the next attempt.
    void set_ssh_questions(std::shared_ptr<SshQuestions> questions);
    void set_ssh_config(const SshConfig &config);

    // Received TLVs and failures not yet delivered (bounded; see RxQueue).
    const RxQueue &rx_queue() const { return rx_queue_; }
    // The types whose undelivered TLVs rx_queue().watched_waiting() counts.
    void watch_rx_types(const QList<int> &types) { rx_queue_.set_watched_types(types); }

Q_SIGNALS:
    // Both are emitted on the object's own (the GUI) thread, in the order the
    // link's threads met them, in batches from a bounded queue, so a flooding
    // device holds the reader back instead of the window.
    // type, value bytes, value as an integer (big-endian, values up to 8 bytes;
    // 0 for longer ones)
    void rx(int type, QByteArray value, quint64 int_val);
    void error(QString text);

private:
    class ReceiverSink;
    struct Stopped {}; // the object is going away or a close stopped the attempt: it ends quietly

    // Reader thread (the link's own thread).
    void run();
    QByteArray _read_bytes(const std::shared_ptr<Transport> &t, qsizetype n);
    void _reset();
    // Heartbeat thread.
    void _heartbeat();

    // Serial connection (api_monitor_serial.cpp). A stop ends the attempt
    // (Stopped) at its next wait, probe or step.
    void _connect_serial_thread(const QString &port, bool is_bt, std::stop_source stop);
    void _connect_serial(const QString &port, bool is_bt, std::stop_token stop);
    void do_connect(const QString &port, bool is_bt, std::stop_token stop);
    bool connection_valid(SerialTransport &port, bool is_bt, std::stop_token stop);
    void prepare_serial_port(SerialTransport &port, std::stop_token stop);
    // SSH connection (api_monitor_ssh.cpp). pw is the attempt's only copy: it is
    // wiped once sent.
    void _connect_ip_thread(const QString &ip, QString pw, std::stop_source stop);
    SshConnectResult _connect_ip(const QString &ip, QString pw, std::stop_token stop);
    // Waits for the version reply; false on time-out, on stop or when the object
    // goes away.
    bool wait_version_or_stop(int ms, std::stop_token stop);

    // Steps shared by the connection procedures.
    // Registers an attempt before its thread starts, so a close right after
    // device_connect ends it.
    std::stop_source register_attempt();
    void cancel_attempts();
    // The attempt's last act: it leaves the list of running attempts and, unless
    // it was stopped, emits error_text (when not empty). A close either stops it
    // before this or comes after the emission, never in between.
    void end_attempt(const std::stop_source &stop, const QString &error_text);
    // The locked last step of a network attempt: closes what was open (without
    // ending the attempt itself), takes t as the link's transport, lets the
    // reader read, asks for the version and waits for it. True when the device
    // answered in time; otherwise t is closed and the link left closed.
    bool confirm_transport(std::shared_ptr<Transport> t, std::stop_token stop);
    // close_connections without ending network attempts.
    void close_transports();
    void install_transport(std::shared_ptr<Transport> t);
    void set_transport_connected();
    void send_version_requests();
    // Waits for the version reply; throws Stopped when the object goes away or
    // stop is requested (a caller's stop callback must wake ev_cv_).
    bool wait_device_connected(int ms, std::stop_token stop);
    void sleep_ms(int ms, std::stop_token stop);
    std::shared_ptr<Transport> serial_port() const;
    std::shared_ptr<Transport> current_transport() const;
    // Closes t after a failed read, unless a close or a new attempt replaced it.
    // reason: what ended the stream, kept for an attempt still waiting for the
    // version reply.
    // True for the caller that took t down (one caller wins a race); then
    // end_expected says whether the device was to end it.
    bool close_if_current(const std::shared_ptr<Transport> &t, const QString &reason, bool &end_expected);
    // A failed transport: closed when still current, and reported (report) when
    // the device was connected and its end was not expected; one caller of
    // several reports it.
    void lose_transport(const std::shared_ptr<Transport> &t, const QString &reason, const QString &report);
    // What ended the installed transport before the version reply; empty if nothing did.
    QString lost_reason() const;
    // Queues a failure for the GUI thread (from any thread).
    void emit_error(const QString &text);
    // Emits queued events on the GUI thread, a bounded batch at a time.
    void deliver_events();
    void wake_delivery();
    // Time n bytes take on a wire of this rate (0: none), plus the grace, in ms.
    int send_wait_ms(int baud, qsizetype n) const;
    // The open transport; throws LinkError when there is none.
    std::shared_ptr<Transport> open_transport() const;
    // Hands data to the writer for t and waits for it (see tx_one).
    void write_on(const std::shared_ptr<Transport> &t, const QByteArray &data);
    void start_connect_thread(std::function<void()> body);

    const LinkTimings timings_;

    // Connection attempts and closing exclude each other; re-entrant because an
    // attempt closes the previous connection inside its own steps.
    std::recursive_mutex lock;

    // The flags and the transport members, with one condition for every wait.
    mutable std::mutex ev_mu_;
    std::condition_variable ev_cv_;
    bool alive = true;
    bool transport_connected_ = false;
    bool device_connected_ = false;
    std::shared_ptr<Transport> _serial_port;
    std::shared_ptr<Transport> _net;
    QString lost_reason_;   // set by the reader when the stream ends before the version reply
    std::shared_ptr<Transport> end_expected_; // the device will end this one itself

    QHash<QString, int> _last_baud; // under lock
    std::atomic<bool> bluetooth{false};

    std::unique_ptr<ReceiverSink> sink_;
    FrameReceiver receiver_;
    RxQueue rx_queue_;
    std::unique_ptr<LinkWriter> writer_;

    std::mutex ssh_mu_;
    std::shared_ptr<SshQuestions> ssh_questions_;   // under ssh_mu_
    SshConfig ssh_config_;                           // under ssh_mu_

    // Connection attempts running; re-entrant, as a slot connected directly to
    // error may close the link from the emitting attempt's own thread.
    std::recursive_mutex attempts_mu_;
    std::list<std::stop_source> attempts_;           // under attempts_mu_

    std::mutex rng_mu_;
    std::function<double()> random01_;

    std::thread reader_thread_;
    std::thread _heartbeat_thread;
    struct ConnectThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex connect_threads_mu_;
    std::list<ConnectThread> connect_threads_;
};
