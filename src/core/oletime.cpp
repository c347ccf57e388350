/*
 * Converts between OLE doubles, calendar fields and system_clock instants, with a signed count of
 * milliseconds since 1899-12-30 as the middle form. Splitting a value runs through oleToMs,
 * floorDiv and civilFromDays; building one runs through daysFromCivil and oleFromMs. The time zone
 * enters only in toOleTime and fromOleTime, and formatting works on the split parts.
 */
#include "core/oletime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace morvane {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// Years 100..9999, the range an OLE date-time may hold.
constexpr double kOleMin = -657434.0;
constexpr double kOleMax = 2958465.99999999;

// Days from 1970-01-01 of a proleptic Gregorian date (valid for any year).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of its year and month offsets
  // need no leap test.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: -25569 gives 1899-12-30. Month index mp counts from March, so 10 and
// 11 are January and February of the next civil year.
void civilFromDays(int64_t z, int &y, int &m, int &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const int64_t kOleEpochDays = daysFromCivil(1899, 12, 30);

// Rounds toward minus infinity for positive b, so the remainder stays in 0..b-1: -1 ms belongs to
// day -1, not day 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

int64_t oleToMs(double ole) {
  if (std::isnan(ole)) ole = 0.0;
  if (ole < kOleMin) ole = kOleMin;
  if (ole > kOleMax) ole = kOleMax;
  double dayPart = std::trunc(ole);
  // The fraction counts forward from midnight even for negative values: -1.25 is day -1 plus
  // 21600000 ms, or 1899-12-29 06:00. Rounding may reach a full day, which simply carries into the
  // next.
  int64_t ms = std::llround(std::fabs(ole - dayPart) * cnOleMsPerDay);
  return static_cast<int64_t>(dayPart) * kMsPerDay + ms;
}

double oleFromMs(int64_t ms) {
  int64_t day = floorDiv(ms, kMsPerDay);
  double frac = static_cast<double>(ms - day * kMsPerDay) / cnOleMsPerDay;
  // Before the epoch the time of day is subtracted, mirroring oleToMs: -64800000 ms is day -1 plus
  // 0.25, returned as -1.25.
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

double oleFromLocal(int y, int mo, int d, int h, int mi, int s, int ms) {
  // Months out of range carry into years before the day count is taken.
  int64_t m0 = static_cast<int64_t>(mo) - 1;
  // Month 14 becomes February of the next year, month 0 December of the previous one.
  int64_t yy = y + floorDiv(m0, 12);
  int64_t mm = m0 - floorDiv(m0, 12) * 12 + 1;
  // Counting from the first of the month lets any day number carry, so 31 February of a common
  // year becomes 3 March.
  int64_t days = daysFromCivil(yy, mm, 1) + (d - 1) - kOleEpochDays;
  int64_t total = days * kMsPerDay + ((static_cast<int64_t>(h) * 60 + mi) * 60 + s) * 1000 + ms;
  return oleFromMs(total);
}

OleParts oleToParts(double ole) {
  int64_t total = oleToMs(ole);
  int64_t day = floorDiv(total, kMsPerDay);
  int64_t rest = total - day * kMsPerDay;
  OleParts p;
  civilFromDays(day + kOleEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.msec = static_cast<int>(rest % 1000);
  return p;
}

double toOleTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  // floor, not duration_cast: instants before 1970 must not round up to the next second
  int64_t ms = floor<milliseconds>(tp.time_since_epoch()).count();
  // Floor division keeps msec in 0..999 before 1970 as well: -1 ms is second -1 plus 999 ms.
  int64_t secs = floorDiv(ms, 1000);
  int msec = static_cast<int>(ms - secs * 1000);
  time_t t = static_cast<time_t>(secs);
  struct tm lt {};
  if (!localtime_r(&t, &lt)) return 0.0;
  return oleFromLocal(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                      lt.tm_sec, msec);
}

std::chrono::system_clock::time_point fromOleTime(double ole) {
  OleParts p = oleToParts(ole);
  struct tm lt {};
  lt.tm_year = p.year - 1900;
  lt.tm_mon = p.month - 1;
  lt.tm_mday = p.day;
  lt.tm_hour = p.hour;
  lt.tm_min = p.minute;
  lt.tm_sec = p.second;
  lt.tm_isdst = -1;  // let the zone rules decide summer time
  time_t t = mktime(&lt);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(p.msec);
}

double nowOle() { return toOleTime(std::chrono::system_clock::now()); }

std::string formatOle(double ole, const char *fmt) {
  OleParts p = oleToParts(ole);
  std::string out;
  // Literals and quoted text leave this flag alone, so the mm in "hh:mm" still means minutes; any
  // other token clears it.
  bool lastWasHour = false;
  auto num = [&out](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
  };
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const char *f = fmt ? fmt : "";
  while (*f) {
    char c = lower(*f);
    if (*f == '\'' || *f == '"') {
      // A quote without a partner copies everything up to the end of the format.
      char q = *f++;
      while (*f && *f != q) out += *f++;
      if (*f) ++f;
      continue;
    }
    // A token is a run of one letter in either case; its length picks the padding.
    size_t run = 1;
    while (f[run] && lower(f[run]) == c) ++run;
    switch (c) {
      case 'y':
        if (run >= 3)
          num(p.year, 4);
        else
          num(p.year % 100, 2);
        lastWasHour = false;
        break;
      case 'm':
        num(lastWasHour ? p.minute : p.month, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'n':
        num(p.minute, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'd':
        num(p.day, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'h':
        num(p.hour, run >= 2 ? 2 : 1);
        lastWasHour = true;
        break;
      case 's':
        num(p.second, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'z':
        num(p.msec, run >= 3 ? 3 : 1);
        lastWasHour = false;
        break;
      default:
        out.append(f, run);
        break;
    }
    f += run;
  }
  return out;
}

std::string formatOleDateTime(double ole) { return formatOle(ole, "yyyy-mm-dd hh:nn:ss"); }

}  // namespace morvane
