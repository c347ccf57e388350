#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/oletime.h"

using namespace morvane;
using namespace std::chrono;

namespace {
// The local-time conversions are checked in a zone with summer time, so a wrong use of
// the zone rules shows; the previous zone comes back afterwards.
class OleTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    if (m_hadTz) m_oldTz = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_hadTz = false;
  std::string m_oldTz;
};

system_clock::time_point localInstant(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return system_clock::from_time_t(mktime(&t));
}
}  // namespace

TEST(OleTime, CalendarValues) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double ole;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 31, 0, 0, 0, 0, 1.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {2000, 1, 1, 12, 0, 0, 0, 36526.5},
      {2026, 12, 18, 15, 0, 0, 0, 46374.625},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},  // OLE: days back, then the time of that day
      {2000, 1, 1, 0, 0, 0, 1, 36526.0 + 1.0 / 86400000.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(oleFromLocal(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.ole, 1e-9) << c.ole;
    OleParts p = oleToParts(c.ole);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.mo);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, c.h);
    EXPECT_EQ(p.minute, c.mi);
    EXPECT_EQ(p.second, c.s);
    EXPECT_EQ(p.msec, c.ms);
  }
  // Fields out of range carry over.
  EXPECT_DOUBLE_EQ(oleFromLocal(1999, 13, 1, 0, 0, 0), 36526.0);
  EXPECT_DOUBLE_EQ(oleFromLocal(1999, 12, 31, 24, 0, 0), 36526.0);
}

TEST_F(OleTimeZone, LocalInstantsConvertBothWays) {
  EXPECT_DOUBLE_EQ(toOleTime(localInstant(1899, 12, 30, 0, 0, 0)), 0.0);
  EXPECT_DOUBLE_EQ(toOleTime(localInstant(2000, 1, 1, 12, 0, 0)), 36526.5);
  // Summer time: the wall clock, not UTC, is what the value holds.
  EXPECT_DOUBLE_EQ(toOleTime(localInstant(2026, 7, 1, 12, 0, 0)),
                   oleFromLocal(2026, 7, 1, 12, 0, 0));
  EXPECT_EQ(fromOleTime(36526.5), localInstant(2000, 1, 1, 12, 0, 0));
  EXPECT_EQ(fromOleTime(oleFromLocal(2026, 7, 1, 12, 0, 0)), localInstant(2026, 7, 1, 12, 0, 0));
}

TEST_F(OleTimeZone, RoundTripKeepsMilliseconds) {
  auto base = localInstant(2026, 12, 18, 15, 4, 5);
  for (int ms : {0, 1, 7, 499, 500, 999}) {
    auto tp = base + milliseconds(ms);
    double ole = toOleTime(tp);
    EXPECT_EQ(oleToParts(ole).msec, ms);
    EXPECT_EQ(fromOleTime(ole), tp) << ms;
  }
  // Sub-millisecond parts are dropped, not rounded up.
  auto tp = base + microseconds(1999);
  EXPECT_EQ(fromOleTime(toOleTime(tp)), base + milliseconds(1));
  // Across the summer-time change of 2026-03-29.
  for (int h : {0, 1, 3, 4, 23}) {
    auto t2 = localInstant(2026, 3, 29, h, 30, 0) + milliseconds(250);
    EXPECT_EQ(fromOleTime(toOleTime(t2)), t2) << h;
  }
}

TEST_F(OleTimeZone, NowIsCloseToTheClock) {
  double before = toOleTime(system_clock::now());
  double now = nowOle();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1.0 / 24);  // well within the hour
}

TEST(OleTime, UnusableValuesAreClamped) {
  EXPECT_EQ(oleToParts(std::nan("")).year, 1899);
  EXPECT_EQ(oleToParts(1e300).year, 9999);
  EXPECT_EQ(oleToParts(-1e300).year, 100);
  EXPECT_EQ(oleToParts(HUGE_VAL).year, 9999);
  (void)fromOleTime(std::nan(""));  // must not trap
}

TEST(OleTime, Formatting) {
  double t = oleFromLocal(2026, 12, 18, 15, 4, 5, 67);
  EXPECT_EQ(formatOleDateTime(t), "2026-12-18 15:04:05");
  struct Case {
    const char *fmt;
    const char *out;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2026-12-18 15:04:05"},
      {"yyyy-mm-dd hh:mm:ss", "2026-12-18 15:04:05"},  // mm after an hour means minutes
      {"YYYY-MM-DD HH:MM:SS", "2026-12-18 15:04:05"},
      {"yyyymmddhhnnss", "20261218150405"},
      {"hh:nn:ss.zzz", "15:04:05.067"},
      {"yy/m/d h:n:s", "26/12/18 15:4:5"},
      {"'at' hh\"h\"", "at 15h"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(formatOle(t, c.fmt), c.out) << c.fmt;
  EXPECT_EQ(formatOleDateTime(0.0), "1899-12-30 00:00:00");
  // 23:59:59.9996 rounds to the next day rather than to a 24th hour.
  EXPECT_EQ(formatOleDateTime(36526.0 - 0.0004 / 86400.0), "2000-01-01 00:00:00");
}
