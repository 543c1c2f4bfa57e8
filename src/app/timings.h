// Durations of the shell that tests shorten; the defaults are the program's own.
#pragma once

struct Timings {
    int port_refresh_ms = 3000;        // port-list poll while disconnected
    int port_poller_stop_ms = 1000;    // longest wait for the poller thread at quit
    int gps_status_ms = 1000;          // GPS status requests while the GPS page shows
    int cn_status_ms = 3000;           // provisioning status requests on its tab
    int verification_timeout_ms = 10000; // read-back window after a configuration write
};
