#pragma once
// Plain rules of the main window's live page: PTZ and preset commands, the preset list lines and
// the device-tree search. No widgets; UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"

namespace morvane {

// Sub-codes of the PTZ pad buttons that act on press and release (the others act on click).
bool ptzActsOnPress(int subcode);

struct tPtzCommand {
  tRemoteCtrl cmd{};             // ftype, fsubtype, fdata, fneedback set; address by the caller
  std::vector<uint8_t> payload;  // the preset name for "设置"
};

// PTZ start for a button with `subcode`: `speed` is the speed bar (2..10); `presetText` the
// drop-down text (UTF-8, used by the preset buttons). nullopt when nothing is to be sent
// ("调用"/"删除" without "index,name").
std::optional<tPtzCommand> buildPtzStart(int subcode, int speed, const std::string &presetText);
// PTZ stop after the release of a press button.
tPtzCommand buildPtzStop(int subcode);
// Image-parameter read of a device.
tRemoteCtrl buildGetImageParam();

// The drop-down lines of a preset answer: "%d,%s" of index and name, in order.
std::vector<std::string> presetLines(const tPreset *presets, int count);

// The magnifier of the device tree: finds the next node whose text contains the needle
// (case-sensitive), from where the previous search stopped; no wrap-around. Changing the text
// starts again from the top.
class tTreeSearch {
 public:
  // Index of the next match in `texts` (tree nodes in index order), or -1.
  int next(const std::vector<std::string> &texts, const std::string &needle);
  void textChanged() { fcursearchIndex = 0; }
  int position() const { return fcursearchIndex; }

 private:
  int fcursearchIndex = 0;
};

}  // namespace morvane
