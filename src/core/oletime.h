#pragma once
// OLE date-times: days since 1899-12-30 00:00 as a double, the fraction being the time of day
// (one millisecond is 1/86 400 000). The platform writes local wall-clock times, so the
// conversions to and from system_clock go through the local time zone; the others are pure
// calendar arithmetic on the wall-clock value. Millisecond precision throughout.
// All functions are thread-safe.

#include <chrono>
#include <cstdint>
#include <string>

namespace morvane {

inline constexpr double cnOleMsPerDay = 86400000.0;

// Wall-clock parts of an OLE date-time (month and day 1-based).
struct OleParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
};

// A system-clock instant as the local OLE date-time (truncated to the millisecond).
double toOleTime(std::chrono::system_clock::time_point tp);
// The instant of a local OLE date-time. A value that is not finite, or lies outside the
// years 100..9999, is clamped into that range (NaN reads as 0.0).
std::chrono::system_clock::time_point fromOleTime(double ole);
double nowOle();

// Calendar arithmetic only (no time zone); fields out of range carry over (25 h is 1 day 1 h).
double oleFromLocal(int y, int mo, int d, int h, int mi, int s, int ms = 0);
OleParts oleToParts(double ole);

// Milliseconds since 1899-12-30 00:00 wall-clock, and back. Negative OLE values follow the
// OLE convention: the integer part counts days back, the fraction is the time of that day.
int64_t oleToMs(double ole);
double oleFromMs(int64_t ms);

// Delphi-style date-time formatting, case-insensitive tokens: yyyy yy, mm m (month; minutes
// right after an hour token), nn n (minutes), dd d, hh h, ss s, zzz z; text in '...' or
// "..." is copied as it stands, anything else is copied.
std::string formatOle(double ole, const char *fmt);
// "2026-12-18 15:04:05"
std::string formatOleDateTime(double ole);

}  // namespace morvane
