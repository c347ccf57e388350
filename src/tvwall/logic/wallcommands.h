#pragma once
// The wall's commands as the platform reads them: one builder per sub-code of 44 (1-10) and
// 176 (177-186), the TV-scene save walk and the signal-source label rule. Builders are pure;
// sending goes through the device model's natdecodeCtrl (sendWall).
//
// The one-byte fields (fdevtype, fdata, frel) cannot carry 256 or more: a builder refuses such
// a value (nullopt, a log line) rather than let it wrap onto another screen or output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/remotectrl.h"
#include "core/wallrecords.h"
#include "model/nodes.h"
#include "tvwall/logic/wallmirror.h"

namespace morvane {

struct WallCommand {
  tRemoteCtrl cmd{};
  std::vector<uint8_t> payload;
};

namespace wallcmd {
std::optional<WallCommand> info(uint8_t nodetype, const TGUID &serverGuid);       // 44/1
std::optional<WallCommand> screen(int rows, int cols);                             // 44/2
std::optional<WallCommand> linksClear(int first);                                  // 44/3
// 44/4: `screens` ascending, rows = m / w, cols = w; first = screens.front().
std::optional<WallCommand> links(const std::vector<int> &screens, int rows, int cols);
std::optional<WallCommand> linkSur(int output, const TGUID &device, int32_t channel);  // 44/5
std::optional<WallCommand> linkSurClear(int output);                                // 44/6
std::optional<WallCommand> linkOutPut(int screen, int32_t source);                  // 44/7
std::optional<WallCommand> linkOutPutClear(int screen);                             // 44/8
WallCommand linkSurClearAll();                                                      // 44/9
WallCommand linkOutPutClearAll();                                                   // 44/10

WallCommand scenesLoad();                                      // 176/177
// 176/178: one tRDScense with only fname, then the details (from sceneSaveDetails).
WallCommand scenesSave(const std::string &nameGbk,
                       const std::vector<wallrec::tRDScenseDetil> &details);
WallCommand scenesDo(int32_t id);                              // 176/180
WallCommand scenesDel(int32_t id);                             // 176/181
WallCommand wallScenesLoad();                                  // 176/182
WallCommand wallScenesSave(int32_t slot, const std::string &nameGbk);  // 176/183
WallCommand wallScenesDo(int32_t slot);                        // 176/186
// Replies the platform sends (used by the simulator and tests): 179 and 184.
WallCommand scenesUpdate(const wallrec::tRDScense &scene);
WallCommand wallScenesUpdate(const wallrec::tTVWALLScense &rec);
}  // namespace wallcmd

// The TV-scene details of the current wall: rows x columns records, all zero, filled by the
// walk (a bound screen moves the cursor, a camera fills the record under it). Screens from 128
// on have no fScreenlinkOut entry and count as unbound.
std::vector<wallrec::tRDScenseDetil> sceneSaveDetails(const WallSnapshot &snap);

// "信号源" + the number for output or source number k (UTF-8): i = FindDVoutIndex(k + 1);
// GetTvSource(i) when i >= 0, else GetTvSource(k). `findDVout(v)` and `tvSource(i)` are the
// application object's tables.
template <class FindDVout, class TvSource>
std::string sourceLabel(int k, FindDVout findDVout, TvSource tvSource) {
  const int i = findDVout(k + 1);
  return std::string("信号源") + std::to_string(i >= 0 ? tvSource(i) : tvSource(k));
}

// Names of scenes: at most 50 GBK bytes, not empty. Returns the GBK bytes or nullopt.
std::optional<std::string> sceneNameGbk(const std::string &utf8);

// Sends a built command through the first platform node (natdecodeCtrl). False when not sent.
bool sendWall(tDeviceMan &man, const WallCommand &c);

}  // namespace morvane
