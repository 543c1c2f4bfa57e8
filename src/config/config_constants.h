// Fixed values of the configuration editor.
#pragma once

// Milliseconds a write allows for every written value to come back.
inline constexpr int VERIFICATION_TIMEOUT = 10000;
