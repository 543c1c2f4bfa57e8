/*
 * Works out the order in which rates are tried, the jittered retry wait and whether a probe was
 * answered, from the arguments alone.
 */
#include "link/serial_procedure.h"

#include <algorithm>
#include <cmath>

std::vector<int> scan_order(std::optional<int> remembered)
{
    std::vector<int> once;
    if (remembered)
        once.push_back(*remembered);
    for (int r : SERIAL_SCAN_RATES)
        if (!remembered || r != *remembered)
            once.push_back(r);
    // Remembering 57600 gives 57600, 115200, 1500000, 38400, 19200, 9600, then the same six again.
    std::vector<int> order = once;
    order.insert(order.end(), once.begin(), once.end());
    return order;
}

int backoff_wait_ms(int k, double u, int unit_ms)
{
    // With k = 3, u = 0.5 and units of 1000 ms the wait is 1000 ms.
    const double cap = k <= 1 ? 1.0 : 2.0; // min(2^(k-1), 2)
    u = std::clamp(u, 0.0, 1.0);
    return static_cast<int>(std::floor(u * cap * unit_ms));
}

bool probe_reply_valid(QByteArrayView data)
{
    QByteArray text;
    text.reserve(data.size());
    for (char c : data)
        if (static_cast<uchar>(c) < 0x80)
            text.append(c);
    return (data.size() >= 5 && text.contains("AL22b")) || (data.size() >= 6 && text.contains("ALERT2"));
}
