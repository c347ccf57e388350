#pragma once
// The live look of a map symbol and the map's alarm book. The flags of the device model mix
// arming and alarms (sub-codes 3/4 and 9/12 both write fmotion), so alarms are taken from the
// notices themselves: a camera is in alarm from a motion, tamper or video-loss alarm (83
// sub-codes 9, 10, 11) until its end (12, 13, 14), an input from 16 until 15. Blinking symbols
// flip at 2 Hz.
//
// Threads: MapAlarms::onNotice is called on link workers (it only takes its lock); everything
// else on the UI thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/remotectrl.h"
#include "map/mapchart.h"

namespace morvane {

class tJqNodebase;

// What a symbol shows; the icon is chosen from these.
struct SymbolLook {
  SymbolKind kind = SymbolKind::Label;
  bool bound = false;
  bool online = false;     // camera: video present; input/output: their host is known
  bool recording = false;  // camera
  bool armed = false;      // input
  bool on = false;         // output
  bool alarm = false;      // blinking
  bool operator==(const SymbolLook &) const = default;
};
inline constexpr int cnBlinkHalfPeriodMs = 250;

// The point a notice is about: device GUID text + number, as in ".dat".
std::string pointKey(const TGUID &guid, int number);

class MapAlarms {
 public:
  // A state notice (83) about a camera (fdevtype 0) or an alarm input (fdevtype 3).
  void onNotice(const tRemoteCtrl &cmd);
  // Alarm bits of a camera (motion 1, tamper 2, video loss 4) or 1 for an input in alarm.
  int bits(const std::string &key) const;
  // Increases whenever an alarm starts or ends (the window polls it).
  uint64_t version() const;
  // Points that went into alarm since the last call, in order.
  std::vector<std::string> takeStarted();

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, int> m_bits;
  std::vector<std::string> m_started;
  uint64_t m_version = 0;
};

// The alarm book's key of a bound symbol's point (empty for outputs and labels).
std::string alarmKeyOf(SymbolKind kind, const tJqNodebase *node);

// The look of a symbol bound to `node` (null: unbound) with the alarm `bits` of its point.
SymbolLook symbolLook(SymbolKind kind, const tJqNodebase *node, int alarmBits);
// The icon name of a look (svg files of the map's icon set); `blinkOn` the phase of a blink.
std::string symbolIcon(const SymbolLook &look, bool blinkOn);

}  // namespace morvane
