#pragma once
// The simulated TV wall: the wall state a server with child servers drives (layout, joined
// screens, the camera of each decoder output, the output of each screen), its TV scenes and
// wall-scene slots, and the pure steps the sessions apply to it. The state lives in the Site
// and is changed under the site lock.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/remotectrl.h"
#include "core/wallrecords.h"

namespace morvane::sim {

using Bytes = std::vector<uint8_t>;
struct Site;

struct SimWallOutput {
  int32_t number = 0;  // output number (fnouuput)
  int32_t source = -1; // controller input it feeds (the source number of a 7 request)
  int32_t winId = 0;
  int32_t srid = -1;
  TGUID dev{};
  int32_t channel = -1;  // -1 no camera
};

struct SimTvScene {
  int32_t id = 0;
  std::string name;  // UTF-8
  std::vector<wallrec::tRDScenseDetil> details;
};

struct SimWallScene {
  std::string name;  // UTF-8
  bool saved = false;
  tTVWall wall{};
  std::vector<SimWallOutput> outputs;
};

struct SimWall {
  std::string key;
  TGUID server{};  // the server with child servers that drives it
  tTVWall wall{};
  std::vector<SimWallOutput> outputs;
  std::vector<SimTvScene> tvScenes;
  int32_t nextSceneId = 1;
  std::vector<SimWallScene> wallScenes;
};

// A [wall KEY] section: server, rows, cols, outputs, cameras, screens, rects, tvscenes,
// wallscenes (see docs/sim.md). Keys are lower case. Unknown keys and bad values are errors.
std::optional<SimWall> buildWall(const std::string &key,
                                 const std::vector<std::pair<std::string, std::string>> &values,
                                 const Site &site, std::string *err);

// The wall-state data of every 44 answer: the wall record, u16 output count, the outputs.
Bytes wallStateData(const SimWall &w);

// Applies a 44 request (sub-codes 2 to 10) with its data. False (nothing changed) for a
// request outside the wall's tables or with a short payload; `why` says what.
bool applyWallCommand(SimWall &w, Site &site, const tRemoteCtrl &req, const uint8_t *data,
                      size_t n, std::string *why);

// The record of the answer that reports `req` to the clients: sub-code of the request, fguid
// the wall's server; 5/6: fdata the output index, fport the channel (-1 cleared), fDevguid
// the device; 7: fport the screen. fcmdguid and fcmdid zero (the caller stamps the
// requester's copy).
tRemoteCtrl wallAnswerRecord(const SimWall &w, const tRemoteCtrl &req);
// A 5 (camera) or 6 (cleared) notice about output index `o`.
tRemoteCtrl wallOutputNotice(const SimWall &w, int o);

// Scene store. Each returns the output indexes whose camera changed.
std::vector<int> recallTvScene(SimWall &w, int32_t id, bool *found);
std::vector<int> recallWallScene(SimWall &w, int32_t slot, bool *found);
// 178: adds a scene from a tRDScense followed by details; nullopt for a short payload.
std::optional<SimTvScene> saveTvScene(SimWall &w, const uint8_t *data, size_t n);
// 183: stores the current wall in slot fid; nullopt for a short payload or a bad slot.
std::optional<wallrec::tTVWALLScense> saveWallScene(SimWall &w, const uint8_t *data, size_t n);
bool deleteTvScene(SimWall &w, int32_t id);
Bytes tvSceneListData(const SimWall &w);
Bytes wallSceneListData(const SimWall &w);
wallrec::tRDScense tvSceneRecord(const SimTvScene &s);
wallrec::tTVWALLScense wallSceneRecord(const SimWall &w, int slot);

// One line per screen and a summary, for the control command `wall`.
std::string describeWall(const SimWall &w);

}  // namespace morvane::sim
