#pragma once
// Alarms on the live tiles: which cameras are in alarm, since when and why. The platform's
// notices start and end an alarm per camera and kind (motion, tamper, video loss, an alarm
// input whose recording link names the camera); a camera is in alarm while any kind is on.
// The window draws a red frame and the caption of the newest alarm on each tile of such a
// camera and blinks its tree item. Keys are the channel objects (opaque, never owned).
//
// Threads: UI thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

enum class AlarmKind { Motion, Blind, Lost, Input };

// A camera notice's sub-code as an alarm start or end: 9/10/11 start and 12/13/14 end motion,
// tamper and video-loss alarms; none for other sub-codes.
struct AlarmEdge {
  AlarmKind kind;
  bool on;
};
std::optional<AlarmEdge> cameraAlarmEdge(int subcode);
// The operator's name of an alarm kind ("移动侦测报警" …); an input alarm adds the input's name.
std::string alarmName(AlarmKind kind, const std::string &inputName = {});

class TileAlarms {
 public:
  // An alarm of `kind` on `camera` started (with its name and the local time text) or ended.
  // `source` tells inputs apart (the input object); 0 for the camera's own alarms. Returns true
  // when the camera's alarm state or caption changed.
  bool apply(const void *camera, AlarmKind kind, bool on, const std::string &name,
             const std::string &timeText, const void *source = nullptr);
  bool active(const void *camera) const;
  // "name time" of the newest alarm still on; empty when none.
  std::string caption(const void *camera) const;
  std::vector<const void *> cameras() const;
  bool empty() const { return m_on.empty(); }

 private:
  struct On {
    AlarmKind kind;
    const void *source;
    std::string caption;
    unsigned long seq;
  };
  std::map<const void *, std::vector<On>> m_on;
  unsigned long m_seq = 0;
};

}  // namespace morvane
