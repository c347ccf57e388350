#pragma once
// The week schedule editor shared by the channel dialog (recording and alarm schedules) and
// the alarm-input dialog: 7 days (Sunday first) x 6 slots, times in minutes after midnight.
// Plain functions over a 42-slot array; any thread.

#include <filesystem>
#include <string>

#include "core/records.h"

namespace morvane {

inline constexpr const char *kBadScheduleText = "时间段设置不正确,请重新设置.";
inline constexpr const char *kTemplateFile = "RDModule.dat";

// Day names "星期日" … "星期六".
const char *dayName(int day);
// "sun" … "sat".
const char *dayKey(int day);

class WeekSchedule {
 public:
  explicit WeekSchedule(tTimePoint *week) : m_w(week) {}
  tTimePoint &slot(int day, int s) { return m_w[day * cnDaySlots + s]; }

  // Hour h (0-24) or minute m (0-59) of a slot's begin or end. False, nothing changed, when
  // the value is out of range or the time would pass 24:00.
  bool setBeginHour(int day, int s, int h);
  bool setBeginMinute(int day, int s, int m);
  bool setEndHour(int day, int s, int h);
  bool setEndMinute(int day, int s, int m);
  void setEnabled(int day, int s, bool on) { slot(day, s).fenable = on ? 1 : 0; }
  void setSub(int day, int s, bool on) { slot(day, s).fchannel = on ? 1 : 0; }
  // "清除": times and flags of the day's slots zeroed, Ids kept.
  void clearDay(int day);
  // "一周相同": the day's times and flags copied to the other days, their Ids kept.
  void copyDayToWeek(int day);
  // "保存模板" / "装载模板" in `dir`. Loading keeps the day's Ids (input slots are written by
  // Id) and does nothing when the file is missing or short.
  bool saveTemplate(const std::filesystem::path &dir, int day) const;
  bool loadTemplate(const std::filesystem::path &dir, int day);

 private:
  tTimePoint *m_w;
};

// Every slot has fbegin <= fend <= 1440.
bool scheduleValid(const tTimePoint *week);
// "on|off HH:MM-HH:MM" (+ " sub" when `withSub` and fchannel set).
std::string slotText(const tTimePoint &t, bool withSub);
// Parses slotText's form into `t` (Id kept). False on a bad text or a time past 24:00.
bool parseSlotText(const std::string &text, tTimePoint &t, bool allowSub);

}  // namespace morvane
