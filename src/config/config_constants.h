// Fixed values of the configuration editor.
#pragma once

#include "link/timings.h"

// Milliseconds a write allows for every written value to come back.
inline constexpr int VERIFICATION_TIMEOUT = 10000;
// The timings' default is this window.
static_assert(ConfigTimings{}.verification_timeout_ms == VERIFICATION_TIMEOUT);
