// A simulated Quorl device: its state (version text, configuration values by TLV
// type and element, address lists, clock, IP address) and the API2 protocol it
// speaks. A front end (a pty, an SSH channel) feeds it the bytes it receives and
// gives it a sink for its replies. Every frame it receives goes into a traffic
// log that tests read; fault switches make it misbehave in one way each.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QElapsedTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim_files.h"
#include "sim_reports.h"
#include "sim_provisioning.h"
#include "sim_keys.h"

// One frame the device received, as it arrived.
struct TrafficEntry {
    qint64 at_ms = 0;      // since the device was created (monotonic)
    int baud = 0;          // line rate when it arrived (0: a stream without one)
    QByteArray frame;      // the whole frame, prefix included
    bool legacy = false;   // "ALERT2" framing
    bool answered = false; // the device acted on it (the rate matched, no fault)
};

// Each switch shows one fault.
struct SimFaults {
    bool no_probe_reply = false;        // never answers a GET of its source address (type 24)
    QByteArray probe_reply;             // raw bytes sent instead of the probe's reply
    bool no_version_reply = false;      // never answers a version request
    int ignore_version_requests = 0;    // the first n version requests go unanswered
    bool legacy = false;                // old firmware: answers only the "ALERT2" version request
    int short_value_type = -1;          // a reply TLV of this type declares 3 bytes more than it carries
    int gap_type = -1;                  // a reply frame holding this type pauses half-way ...
    int gap_ms = 0;                     // ... for this long
    int hang_up_after_version_ms = -1;  // closes the link this long after a version reply
    QByteArray garbage;                 // bytes sent ahead of every reply frame
    int chunk_size = 0;                 // replies written in pieces of this many bytes ...
    int chunk_pause_ms = 0;             // ... with this pause between them
    bool two_byte_highspeed = false;    // the speed-switch reply carries 2 bytes and the rate stays
    // Read-back faults of the configuration reply: the value of this TLV type (for
    // per-element types only that element; -1: every element) comes back altered
    // (its last byte changed, or "?" for an empty value) or not at all.
    int alter_type = -1;
    int alter_element = -1;
    int drop_type = -1;
    int drop_element = -1;
};

// Where a device's replies go; implemented by each front end.
class SimSink {
public:
    virtual ~SimSink() = default;
    virtual void send(const QByteArray &bytes) = 0;
    virtual void pause(int ms) = 0;
    // Ends the link (unplug, reboot, channel closed).
    virtual void hang_up() = 0;
};

// A sink that keeps what the device does, for tests that talk to it without
// a front end.
class CollectSink : public SimSink {
public:
    QByteArray bytes;
    QList<int> pauses;
    bool hung_up = false;
    void send(const QByteArray &b) override { bytes += b; }
    void pause(int ms) override { pauses << ms; }
    void hang_up() override { hung_up = true; }
};

class SimDevice {
public:
    // Frames the device recognises.
    static constexpr int SET = 10, GET = 11, IND_ADDR = 24, ADD_RANGE = 54, REMOVE_RANGE = 56,
                         LIST_ADDRESSES = 59, GPS_WAKE = 112, SAVE = 120, FETCH_CONFIG = 121, TIME = 125,
                         VERSION = 150, ADDR_LIST = 49, SERIAL_PORT = 4103, CURRENT_IP = 4119, REBOOT = 7023,
                         HIGHSPEED = 7034;

    SimDevice();

    // Rate the device answers at; 0 answers at any rate (a stream without one).
    void set_baud(int baud);
    int baud() const;
    // Full version reply text: api_version,vendor,device_type,fw_ver,serial.
    void set_version_text(const QByteArray &text);
    QByteArray version_text() const;
    // Replaces the serial number (the last field of the version text).
    void set_serial_number(const QByteArray &serial);
    // Version text of the old-firmware reply (it must end in a blank-separated word).
    void set_legacy_version_text(const QByteArray &text);
    void set_ip(const QByteArray &ip);
    QByteArray ip() const;
    // Clock: milliseconds since the epoch now.
    void set_clock_ms(qint64 ms);
    qint64 clock_ms() const;
    // Configuration value of a type; element >= 0 for the per-element types
    // selected by 49 (address lists 0..1) or 4103 (serial ports 0..2).
    void set_config(int type, const QByteArray &value, int element = -1);
    std::optional<QByteArray> config(int type, int element = -1) const;
    // Address list (0 or 1) as ranges of 16-bit addresses.
    void set_address_list(int list, const QList<QPair<int, int>> &ranges);
    QList<QPair<int, int>> address_list(int list) const;

    // Every configuration value of the program's configuration table, as a device
    // that has been set up once would hold them (a few differ from the defaults),
    // and one range in each address list.
    void load_full_config();
    // SAVE commands received: the device stores its configuration on each.
    int save_count() const;

    // Overvane registration, MAC address, reboot pause.
    SimProvisioning &provisioning() { return provisioning_; }

    void set_faults(const SimFaults &faults);
    SimFaults faults() const;
    // The device's file system and its fault switches.
    SimFiles &files() { return files_; }

    // Bytes received from the program, with the line rate they arrived at.
    void feed(QByteArrayView bytes, int line_baud, SimSink &out);

    // A data envelope (TLV 16) with this value, pushed unasked as when the radio
    // heard a message. Never splits or interleaves with a reply in progress.
    void push_envelope(const QByteArray &envelope_value, SimSink &out);
    int pushed_count() const;
    // Replies the device sends on its own when their time comes (a download block
    // sent again on the device's own timer, SimFileFaults::fetch_repeat_ms):
    // milliseconds until the next is due (-1: none), and those due now, sent whole
    // and never ahead of a reply to a request already read. Front ends call them
    // while a program is attached.
    int due_in_ms() const;
    void push_due(SimSink &out);
    // A program is attached: a version request was answered since the device
    // was created or since it last hung up.
    bool attached() const;

    // Status report, GPS and clock values, transmit requests.
    SimReports &reports() { return reports_; }
    // The key table and the stored EMIDs, under the device's lock.
    void with_keys(const std::function<void(SimKeys &keys, qint64 now_s)> &f);

    QList<TrafficEntry> traffic() const;
    void clear_traffic();
    // Waits until pred holds for the traffic log, at most timeout_ms.
    bool wait_for_traffic(const std::function<bool(const QList<TrafficEntry> &)> &pred, int timeout_ms) const;
    // Called for every logged frame (on the front end's thread).
    void set_traffic_observer(std::function<void(const TrafficEntry &)> observer);

    // Codec helpers, kept apart from the program's own encoder.
    static void append_ext(QByteArray &out, int n);
    static QByteArray tlv(int type, const QByteArray &value);
    static QByteArray frame(const QByteArray &payload);
    static QByteArray legacy_version_frame(const QByteArray &text);
    // The frame of a data envelope with this value.
    static QByteArray data_env_frame(const QByteArray &envelope_value);
    // Integer in n big-endian bytes, and the integer of n such bytes at `at`.
    static QByteArray be(quint64 v, int n);
    static quint64 read_be(QByteArrayView b, qsizetype at, int n);

private:
    struct Action {
        enum class Kind { Send, Pause, HangUp, SetBaud } kind;
        QByteArray bytes;
        int n = 0;
    };
    void handle_frame(const QByteArray &frame, bool legacy, int line_baud, std::vector<Action> &out);
    void handle_api2(const QByteArray &payload, std::vector<Action> &out);
    void handle_get(QByteArrayView types, std::vector<Action> &out);
    void handle_set(QByteArrayView inner);
    void reply_tlvs(const QList<QPair<int, QByteArray>> &tlvs, std::vector<Action> &out);
    QList<QPair<int, QByteArray>> config_dump() const;
    std::optional<QByteArray> value_of(int type) const;
    int selected_element(int type) const;
    static int selector_of(int type);
    // A value of the configuration reply after the read-back faults; none: dropped.
    std::optional<QByteArray> read_back(int type, int element, const QByteArray &value) const;

    mutable std::mutex mu_;
    QElapsedTimer started_;
    QByteArray inbuf_;
    int baud_ = 115200;
    QByteArray version_text_ = "2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001";
    QByteArray legacy_text_ = "quorl-001-1.4.7 build";
    QByteArray ip_ = "192.168.1.10";
    qint64 clock_offset_ms_ = 0;
    QList<int> config_order_;
    QMap<QPair<int, int>, QByteArray> config_;
    int selected_addr_list_ = 0;
    int selected_serial_port_ = 0;
    QList<QPair<int, int>> addr_lists_[2];
    SimFaults faults_;
    SimFiles files_;
    int version_requests_ = 0;
    int save_count_ = 0;
    bool attached_ = false;
    int pushed_ = 0;
    SimReports reports_;
    SimProvisioning provisioning_;
    mutable SimKeys keys_; // a pending key falls due as time passes, also while read
    qint64 now_s() const;

    // Held while one reply's actions or one push go out, so frames stay whole.
    std::mutex out_mu_;

    mutable std::mutex log_mu_;
    mutable std::condition_variable log_cv_;
    QList<TrafficEntry> traffic_;
    std::function<void(const TrafficEntry &)> observer_;
};
