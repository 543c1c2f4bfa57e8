// Pieces of the serial connection procedure that need no port: the baud-rate scan
// order, the retry back-off and the probe's reply check.
#pragma once

#include <QByteArrayView>
#include <array>
#include <optional>
#include <vector>

#include "link/tlv.h"

// No device answered the probe, or it did not answer the version request.
class DeviceDetectException : public LinkError {
public:
    using LinkError::LinkError;
};

// Candidate rates of the USB scan, in order.
inline constexpr std::array<int, 6> SERIAL_SCAN_RATES = {115200, 1500000, 57600, 38400, 19200, 9600};
inline constexpr int SERIAL_OPEN_RATE = 9600;
inline constexpr int SERIAL_NORMAL_RATE = 115200;
inline constexpr int SERIAL_HIGH_RATE = 1500000;
inline constexpr int PROBE_READ_BYTES = 1024;

// The whole scan: the remembered rate first, then the other candidates in their
// order; the list is walked twice.
std::vector<int> scan_order(std::optional<int> remembered);

// Wait before attempt k + 1 after k failures (k >= 1), with full jitter: u (in
// [0, 1)) times min(2^(k-1), 2) units.
int backoff_wait_ms(int k, double u, int unit_ms);

// A probe reply counts when, with every byte of 0x80 or above dropped, it holds
// "AL22b" (and at least 5 bytes were read) or "ALERT2" (at least 6).
bool probe_reply_valid(QByteArrayView data);
