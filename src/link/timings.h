// Every duration of the program in one struct. Start-up takes it from its caller
// (the program's defaults, or a test's or benchmark's shortened ones) and hands
// each part to the object that uses it.
#pragma once

// The device link over a serial port.
struct LinkTimings {
    int read_timeout_ms = 500;    // serial reads while connected, and Bluetooth probes
    int scan_timeout_ms = 150;    // serial reads during the USB baud-rate scan
    int settle_ms = 100;          // pause after clearing the port's buffers
    int version_wait_ms = 5000;   // wait for the version reply after a good probe
    int heartbeat_ms = 1000;      // Bluetooth heartbeat period
    int backoff_unit_ms = 1000;   // retry waits are drawn in [0, min(2^(k-1), 2) units)
    int write_timeout_ms = 2000;  // a write that cannot be handed over in this time fails
    int drain_limit_ms = 1000;    // longest wait for pending output before a speed change
    int send_grace_ms = 100;      // a sender waits this long beyond its frame's time on the wire
};

// The device link over SSH.
struct SshTimings {
    int name_lookup_ms = 2000;    // host name lookup
    int tcp_connect_ms = 2000;    // per address the host name resolves to
    int negotiation_ms = 10000;   // key exchange, authentication, channel set-up
    int channel_ms = 2000;        // each read's wait, and a write's wait for the peer
    int io_slice_ms = 20;         // a waiting read looks at the session at least this often
};

// The window shell: port list and the pages' polls.
struct ShellTimings {
    int port_refresh_ms = 3000;     // port-list poll while disconnected
    int port_poller_stop_ms = 1000; // longest wait for the poller thread at quit
    int gps_status_ms = 1000;       // GPS status requests while the GPS page shows
    int cn_status_ms = 3000;        // provisioning status requests on its tab
};

// The configuration editor's Read and write verification.
struct ConfigTimings {
    int verification_timeout_ms = 10000; // VERIFICATION_TIMEOUT
    int progress_tick_ms = 500;          // one step of the write progress bar
    int progress_min_duration_ms = 100;  // the progress dialog shows only after this
    int read_timeout_ms = 10000;         // a Read not answered whole by then ends unsettled
    int read_settle_ms = 250;            // a Read's replies are in after this long without one
};

// The message monitor.
struct MonitorTimings {
    // Envelopes that arrive faster than this many milliseconds apart are listed
    // together; 0 lists each at once.
    int live_batch_ms = 20;
};

// The file browser's scheduler and transfers.
struct FileTimings {
    int tick_ms = 500;              // scheduler tick while listings, downloads or deletes run
    int retry_silence_ms = 500;     // a download silent this long asks for its next block again
    int silence_timeout_ms = 5000;  // a listing, download or delete silent this long is given up
    int put_block_timeout_ms = 750; // an upload block without a status this long goes again
    int put_announce_timeout_ms = 30000; // an upload announcement without a status this long ends the upload
};

// The device tools.
struct ToolTimings {
    int device_info_timeout_ms = 5000; // the device-information dialog's wait for the replies
    int reboot_wait_ms = 500;          // pause after the reboot request before the link is closed
};

// The firmware update's switch to the high serial rate before its upload.
struct FirmwareTimings {
    int switch_sleep_ms = 250; // pause after asking for the high rate, when the port runs at the other one
    int rate_wait_ms = 2000;   // longest wait, from the request, for the port to run at the high rate
    int rate_poll_ms = 10;     // how often the port's rate is looked at meanwhile
};

// The key manager's stored-EMID dialog.
struct KeyTimings {
    int emid_refresh_ms = 300; // list request after a change
};

struct Timings {
    LinkTimings link;
    SshTimings ssh;
    ShellTimings shell;
    ConfigTimings config;
    MonitorTimings monitor;
    FileTimings files;
    ToolTimings tools;
    KeyTimings keys;
    FirmwareTimings firmware;
};
