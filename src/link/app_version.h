/*
 * Holds the program's name and version string as compile-time constants.
 */
#pragma once

inline constexpr const char *APP_NAME = "Varnolt";
inline constexpr const char *APP_VERSION = "1.5.9-installer0";
