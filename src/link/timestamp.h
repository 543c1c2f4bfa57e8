// The pieces of the timestamp text that other code must agree with exactly
// (the message list sorts by a key that names the shown text).
#pragma once

#include <cmath>

// Whether format_timestamp shows t as a date (years 1 to 9999; false for NaN).
inline bool timestamp_showable(double t)
{
    return t >= -62135596800.0 /* 0001-01-01 */ && t < 253402300800.0 /* 10000-01-01 */;
}

// The milliseconds format_timestamp shows for t: the whole part of
// (1000 t) mod 1000, taken non-negative and truncated.
inline int timestamp_ms(double t)
{
    double r = std::fmod(1000.0 * t, 1000.0);
    if (r < 0)
        r += 1000.0;
    const int ms = static_cast<int>(r);
    return ms > 999 ? 999 : ms;
}
