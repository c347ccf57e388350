/*
 * Builds camera commands and searches tree texts without touching a widget or the network. A PTZ
 * button gives a start command and, if it acts on press, a stop command on release; what fdata
 * means depends on the sub-code: speed, preset index or name length.
 */
#include "ui/livelogic.h"

#include <cstdio>

#include "core/gbk.h"

namespace morvane {
namespace {
constexpr int kPresetSet = 15, kPresetCall = 16, kPresetDelete = 17, kCruise = 18,
              kPresetQuery = 21;
constexpr size_t kMaxPresetName = 255;
}  // namespace

bool ptzActsOnPress(int subcode) {
  return (subcode >= 1 && subcode <= 14) || subcode == 19 || subcode == 20;
}

std::optional<tPtzCommand> buildPtzStart(int subcode, int speed, const std::string &presetText) {
  tPtzCommand c;
  c.cmd.ftype = DVM_Ptz;
  c.cmd.fsubtype = static_cast<uint8_t>(subcode);
  c.cmd.fdata = static_cast<uint8_t>(speed);
  switch (subcode) {
    case kPresetCall:
    case kPresetDelete: {
      // "3,Gate" gives index 3, which replaces the speed in fdata. A text without a comma or
      // without a leading number sends nothing.
      const size_t comma = presetText.find(',');
      if (presetText.empty() || comma == std::string::npos) return std::nullopt;
      int index = 0;
      try {
        index = std::stoi(presetText.substr(0, comma));
      } catch (...) {
        return std::nullopt;  // no number before the comma: nothing sensible to send
      }
      c.cmd.fdata = static_cast<uint8_t>(index);
      break;
    }
    case kPresetSet: {
      std::string name = utf8ToGbk(presetText);
      // The limit counts GBK bytes, so the cut comes after the conversion; the length must fit the
      // single byte of fdata.
      name.resize(gbkCutLength(name, kMaxPresetName));
      c.payload.assign(name.begin(), name.end());
      c.cmd.fdata = static_cast<uint8_t>(name.size());
      break;
    }
    case kPresetQuery:
      c.cmd.fneedback = 1;
      break;
    case kCruise:
    default:
      break;
  }
  return c;
}

tPtzCommand buildPtzStop(int subcode) {
  tPtzCommand c;
  c.cmd.ftype = DVM_PtzStop;
  c.cmd.fsubtype = static_cast<uint8_t>(subcode);
  return c;
}

tRemoteCtrl buildGetImageParam() {
  tRemoteCtrl c{};
  c.ftype = DVM_GetImageParam;
  return c;
}

std::vector<std::string> presetLines(const tPreset *presets, int count) {
  std::vector<std::string> out;
  for (int i = 0; presets && i < count; ++i) {
    const int32_t index = presets[i].index;  // copied: the record is packed
    out.push_back(std::to_string(index) + "," + fixedToUtf8(presets[i].Name));
  }
  return out;
}

// For texts A, B, A and needle A the calls give 0, 2 and then -1, and stay at -1 until
// textChanged() resets the position. An empty needle leaves the position alone.
int tTreeSearch::next(const std::vector<std::string> &texts, const std::string &needle) {
  if (needle.empty()) return -1;
  for (int i = fcursearchIndex; i < static_cast<int>(texts.size()); ++i) {
    if (texts[static_cast<size_t>(i)].find(needle) != std::string::npos) {
      fcursearchIndex = i + 1;
      return i;
    }
  }
  fcursearchIndex = static_cast<int>(texts.size());
  return -1;
}

}  // namespace morvane
