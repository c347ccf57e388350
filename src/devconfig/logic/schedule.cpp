/*
 * Edits, checks, stores and prints a week of time slots held in an array that the caller owns.
 * WeekSchedule changes that array in place, so the owner sees each edit at once and nothing has to
 * be copied back. The single edits and the text parser check each time alone and let a slot end
 * before it begins; scheduleValid judges that afterwards for the whole week. Ids stay with their
 * slots through clearing, copying, loading and parsing.
 */
#include "devconfig/logic/schedule.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane {

const char *dayName(int day) {
  static const char *const k[] = {"星期日", "星期一", "星期二", "星期三",
                                  "星期四", "星期五", "星期六"};
  return day >= 0 && day < 7 ? k[day] : "";
}

const char *dayKey(int day) {
  static const char *const k[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  return day >= 0 && day < 7 ? k[day] : "";
}

namespace {

bool setTime(uint32_t &field, int h, int m) {
  // Hour 24 passes only with minute 0: 24:00 gives 1440, the last value allowed, while 24:30 gives
  // 1470 and is refused. So a begin at 23:30 cannot move to hour 24 before its minute is 0.
  if (h < 0 || h > 24 || m < 0 || m > 59 || h * 60 + m > 1440) return false;
  field = static_cast<uint32_t>(h * 60 + m);
  return true;
}

}  // namespace

bool WeekSchedule::setBeginHour(int d, int s, int h) {
  auto &t = slot(d, s);
  return setTime(t.fbegin, h, static_cast<int>(t.fbegin % 60));
}
bool WeekSchedule::setBeginMinute(int d, int s, int m) {
  auto &t = slot(d, s);
  return setTime(t.fbegin, static_cast<int>(t.fbegin / 60), m);
}
bool WeekSchedule::setEndHour(int d, int s, int h) {
  auto &t = slot(d, s);
  return setTime(t.fend, h, static_cast<int>(t.fend % 60));
}
bool WeekSchedule::setEndMinute(int d, int s, int m) {
  auto &t = slot(d, s);
  return setTime(t.fend, static_cast<int>(t.fend / 60), m);
}

void WeekSchedule::clearDay(int d) {
  for (int s = 0; s < cnDaySlots; ++s) {
    auto &t = slot(d, s);
    t.fbegin = t.fend = 0;
    t.fchannel = t.fenable = 0;
  }
}

void WeekSchedule::copyDayToWeek(int d) {
  for (int o = 0; o < cnWeekDays; ++o) {
    if (o == d) continue;
    for (int s = 0; s < cnDaySlots; ++s) {
      const auto &from = slot(d, s);
      auto &to = slot(o, s);
      to.fbegin = from.fbegin;
      to.fend = from.fend;
      to.fchannel = from.fchannel;
      to.fenable = from.fenable;
    }
  }
}

bool WeekSchedule::saveTemplate(const std::filesystem::path &dir, int d) const {
  // Opening for reading and writing keeps an existing file but fails when there is none; the
  // second open then creates it.
  std::fstream f(dir / kTemplateFile, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) f.open(dir / kTemplateFile, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!f) return false;
  f.seekp(0);
  f.write(reinterpret_cast<const char *>(&m_w[d * cnDaySlots]), sizeof(tTimePoint) * cnDaySlots);
  return static_cast<bool>(f);
}

bool WeekSchedule::loadTemplate(const std::filesystem::path &dir, int d) {
  std::ifstream f(dir / kTemplateFile, std::ios::binary);
  tTimePoint day[cnDaySlots];
  // The whole day is read into a local array first, so a short file leaves the schedule untouched.
  if (!f || !f.read(reinterpret_cast<char *>(day), sizeof day)) return false;
  for (int s = 0; s < cnDaySlots; ++s) {
    auto &t = slot(d, s);
    const uint32_t id = t.Id;
    t = day[s];
    t.Id = id;
  }
  return true;
}

bool scheduleValid(const tTimePoint *week) {
  // The times are unsigned, so these two tests bound the begin as well; a cleared slot (0 to 0)
  // passes.
  for (int i = 0; i < cnWeekSlots; ++i)
    if (week[i].fend < week[i].fbegin || week[i].fend > 1440) return false;
  return true;
}

std::string slotText(const tTimePoint &t, bool withSub) {
  char b[64];
  std::snprintf(b, sizeof b, "%s %02u:%02u-%02u:%02u%s", t.fenable ? "on" : "off", t.fbegin / 60,
                t.fbegin % 60, t.fend / 60, t.fend % 60, withSub && t.fchannel ? " sub" : "");
  return b;
}

bool parseSlotText(const std::string &text, tTimePoint &t, bool allowSub) {
  std::istringstream in(text);
  std::string onoff, times, sub, extra;
  in >> onoff >> times >> sub >> extra;
  if ((onoff != "on" && onoff != "off") || !extra.empty()) return false;
  if (!sub.empty() && (sub != "sub" || !allowSub)) return false;
  unsigned h1, m1, h2, m2;
  char tail;
  // The %c catches text after the last minute: "08:00-09:00x" converts five items instead of four
  // and is refused.
  if (std::sscanf(times.c_str(), "%u:%u-%u:%u%c", &h1, &m1, &h2, &m2, &tail) != 4) return false;
  if (m1 > 59 || m2 > 59 || h1 * 60 + m1 > 1440 || h2 * 60 + m2 > 1440) return false;
  t.fenable = onoff == "on";
  t.fbegin = h1 * 60 + m1;
  t.fend = h2 * 60 + m2;
  // Without allowSub the slot keeps the fchannel it had.
  if (allowSub) t.fchannel = !sub.empty();
  return true;
}

}  // namespace morvane
