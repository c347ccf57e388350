#pragma once
// The live-state monitor without widgets: the four tables, the alarm list, and what a state
// report (83) changes in them; the alarm-sound and linked-camera decisions; the popup menus'
// enabled states and the remote-control commands (82) they send, with the wait for each
// command's confirming report. The window and the headless client's `watch` and `ctrl` share it.
//
// Reports are applied from the moment the monitor exists, whichever page is shown: an alarm
// must never be lost because the operator was watching video.
//
// Threads: UI thread only (reports arrive as posted messages).

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/remotectrl.h"
#include "devstate/logic/statetables.h"
#include "model/nodes.h"

namespace morvane {

inline constexpr size_t kMaxAlarmEntries = 10000;

struct AlarmEntry {
  uint64_t id = 0;
  std::string type = "紧急";  // "报警类型"
  std::string time;           // "时间": yyyy-mm-dd hh:nn:ss of arrival
  std::string object;         // "对象"
  std::string text;           // "描述"
  int64_t arrivedMs = 0;      // epoch ms
  // acknowledgement
  bool acked = false;
  std::string ackUser, ackTime, ackNote;
};

enum class SoundAction { None, Play, Stop };

// What one report did.
struct ReportEffect {
  bool applied = false;  // false: dropped (unknown object, index out of range, other kind)
  std::vector<std::pair<StateTable *, StateRow *>> changed;  // rows whose text or image changed
  std::optional<AlarmEntry> alarm;                           // the entry added (a copy)
  SoundAction sound = SoundAction::None;
  tNatDevPort *showChannel = nullptr;  // the linked camera to show enlarged (WM_StartVW)
  std::string showCameraId;            // its channel key
};

// The menu items of the three tables.
enum class MenuItem {
  nCamSet, nCamBtchSet, ncamCapAll, ncamCapStopAll, ncamCap, ncamCapStop, ncamMotionAll,
  ncamMotionStopAll, ncamMotion, ncamMotionStop, N1, N2, N4, N5,
  nSensorDevSet, nsensorAll, nsensorDisAll, nsensorSet, nsensorBch, nsensor, nsensorDis,
  nOUtBegin, nOUtEnd,
};
struct MenuItemInfo {
  MenuItem item;
  const char *name;
  const char *caption;
  int group, right;
  uint8_t subcode;  // 0: opens a dialog
  bool all;         // the "全部…" form
};
const std::vector<MenuItemInfo> &menuItems();
const MenuItemInfo &menuItem(MenuItem m);

// Enabled state of a menu's items for the first selected row (null: nothing selected).
bool menuItemEnabled(MenuItem m, const StateRow *row);

// One remote-control command to send through `via`.
struct PlannedCommand {
  tJqNodebase *via = nullptr;
  tRemoteCtrl cmd{};
  std::string object;  // the row's text, for messages
};
// The commands of an action item on `row` (empty when the row does not fit: a camera action
// on a row with children, "全部…" on a row that is not a platform or host). "全部…" on a
// platform reaches every camera below it once, through cells and multi-channel devices.
std::vector<PlannedCommand> planMenuCommands(MenuItem m, const StateRow *row);

// Waits for the confirming report of sent commands: (guid, port, sub-code) of an 83.
class ConfirmTracker {
 public:
  using Clock = std::chrono::steady_clock;
  void expect(const tRemoteCtrl &sent, std::string object, Clock::time_point deadline);
  // A report: the pending commands it confirms (removed).
  std::vector<PlannedCommand> confirm(const tRemoteCtrl &report);
  // Commands whose deadline passed (removed).
  std::vector<PlannedCommand> expired(Clock::time_point now);
  size_t pending() const { return m_pending.size(); }

 private:
  struct Pending {
    PlannedCommand cmd;
    Clock::time_point deadline;
  };
  std::vector<Pending> m_pending;
};

class DevStateMonitor {
 public:
  explicit DevStateMonitor(tDeviceMan &man) : m_man(man) {}

  StateTables &tables() { return m_tables; }
  const StateTables &tables() const { return m_tables; }
  const std::deque<AlarmEntry> &alarms() const { return m_alarms; }
  void build(const std::vector<MainTreeRow> &mainTree) { m_tables.build(mainTree); }

  // The alarm sound is enabled (fclientinfo.falarmsound).
  void setAlarmSound(bool on) { m_soundEnabled = on; }
  // Clock of the arrival times (epoch ms); tests fix it.
  void setClock(std::function<int64_t()> nowMs) { m_now = std::move(nowMs); }

  // Applies one state report.
  ReportEffect apply(const tRemoteCtrl &report);

  // Acknowledges entries by id; returns those changed.
  std::vector<uint64_t> acknowledge(const std::vector<uint64_t> &ids, const std::string &user,
                                    const std::string &note);
  size_t unacknowledged() const;
  // Puts entries kept from an earlier run back (oldest first, ids kept), before new ones arrive.
  void restore(std::vector<AlarmEntry> entries);
  // New entries get ids from `id` on (above those kept in the history file).
  void setNextId(uint64_t id) { m_nextId = std::max(m_nextId, id); }
  std::function<void(const AlarmEntry &)> onAlarmAdded;  // e.g. the alarm history file

  // "server"/"camera"/"input"/"output"/"alarm" + tab + two blanks per depth + columns.
  std::vector<std::string> dumpLines() const;
  // The alarm entry's columns tab-joined.
  static std::string alarmLine(const AlarmEntry &e);

 private:
  ReportEffect cameraReport(const tRemoteCtrl &r);
  ReportEffect platformReport(const tRemoteCtrl &r);
  ReportEffect inputReport(const tRemoteCtrl &r);
  ReportEffect outputReport(const tRemoteCtrl &r);
  AlarmEntry &addAlarm(std::string object, std::string text);
  int64_t nowMs() const;

  tDeviceMan &m_man;
  StateTables m_tables;
  std::deque<AlarmEntry> m_alarms;
  uint64_t m_nextId = 1;
  bool m_soundEnabled = true;
  std::vector<std::pair<const tdevsensor *, int>> m_alarming;  // inputs in alarm
  std::function<int64_t()> m_now;
};

// Local date-time text of epoch ms, "yyyy-mm-dd hh:nn:ss".
std::string localTimeText(int64_t epochMs);

}  // namespace morvane
