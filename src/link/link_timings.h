// Durations of the device link, in one place so tests can shorten them.
#pragma once

struct LinkTimings {
    int read_timeout_ms = 500;    // serial reads while connected, and Bluetooth probes
    int scan_timeout_ms = 150;    // serial reads during the USB baud-rate scan
    int settle_ms = 100;          // pause after clearing the port's buffers
    int version_wait_ms = 5000;   // wait for the version reply after a good probe
    int heartbeat_ms = 1000;      // Bluetooth heartbeat period
    int backoff_unit_ms = 1000;   // retry waits are drawn in [0, min(2^(k-1), 2) units)
    int write_timeout_ms = 2000;  // a write that cannot be handed over in this time fails
    int drain_limit_ms = 1000;    // longest wait for pending output before a speed change
};
