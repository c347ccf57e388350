/*
 * Keeps a list of running alarms for each camera, numbered by a rising sequence that decides which
 * caption is shown. A camera has a map entry only while its list is non-empty, and the queries
 * depend on that.
 */
#include "live/logic/tilealarms.h"

#include <algorithm>

namespace morvane {

std::optional<AlarmEdge> cameraAlarmEdge(int subcode) {
  switch (subcode) {
    case 9: return AlarmEdge{AlarmKind::Motion, true};
    case 10: return AlarmEdge{AlarmKind::Blind, true};
    case 11: return AlarmEdge{AlarmKind::Lost, true};
    case 12: return AlarmEdge{AlarmKind::Motion, false};
    case 13: return AlarmEdge{AlarmKind::Blind, false};
    case 14: return AlarmEdge{AlarmKind::Lost, false};
    default: return std::nullopt;
  }
}

std::string alarmName(AlarmKind kind, const std::string &inputName) {
  switch (kind) {
    case AlarmKind::Motion: return "移动侦测报警";
    case AlarmKind::Blind: return "遮挡报警";
    case AlarmKind::Lost: return "视频丢失报警";
    case AlarmKind::Input: return inputName.empty() ? "报警输入" : "报警输入 " + inputName;
  }
  return {};
}

bool TileAlarms::apply(const void *camera, AlarmKind kind, bool on, const std::string &name,
                       const std::string &timeText, const void *source) {
  if (!camera) return false;
  const std::string before = caption(camera);
  auto &list = m_on[camera];
  auto same = [&](const On &o) { return o.kind == kind && o.source == source; };
  // Removing the same kind and source first prevents duplicates. A repeated start gets a new
  // sequence number and becomes the newest alarm.
  list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
  if (on) list.push_back({kind, source, name + " " + timeText, ++m_seq});
  // active() and empty() look at map keys alone, so a leftover empty list would count as an alarm.
  if (list.empty()) m_on.erase(camera);
  // If motion starts, then video loss, ending motion returns false because the video-loss caption
  // still stands; ending video loss instead returns true.
  return caption(camera) != before || (on && before.empty());
}

bool TileAlarms::active(const void *camera) const { return m_on.count(camera) > 0; }

std::string TileAlarms::caption(const void *camera) const {
  auto it = m_on.find(camera);
  if (it == m_on.end() || it->second.empty()) return {};
  const auto newest = std::max_element(it->second.begin(), it->second.end(),
                                       [](const On &a, const On &b) { return a.seq < b.seq; });
  return newest->caption;
}

std::vector<const void *> TileAlarms::cameras() const {
  std::vector<const void *> out;
  for (const auto &[cam, list] : m_on) out.push_back(cam);
  return out;
}

}  // namespace morvane
