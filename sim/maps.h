#pragma once
// The platform's electronic maps: what the simulated server answers to DVM_Getfile (112).
// Either a folder (`--maps DIR`: the names are its ".pf" files, sorted; each request reads the
// file then) or maps generated from the site: floor plans drawn here and encoded as JPEG by
// libavcodec, with symbols for cameras, alarm inputs and relay outputs of the site, every one
// bound. Generated maps are the same bytes in every run.
//
// Threads: a SimMaps is built once; its functions may be called from any thread (the fault
// flags are atomic or locked).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/site.h"
#include "sim/wire.h"

namespace morvane::sim {

inline constexpr size_t kMapPiece = 32 * 1024;

struct SimMap {
  std::string name;  // UTF-8
  Bytes jpg, pf, dat;
};

// "园区总图" and "仓库平面图" over the cameras, inputs and outputs of `site`.
std::vector<SimMap> demoMaps(const Site &site);
// One map of a `width` x `height` plan with `cameras` camera symbols bound, in tree order, to
// the site's cameras (fewer when the site has fewer).
SimMap generatedMap(const Site &site, const std::string &name, int width, int height, int cameras);
// Writes the three files of every map into `dir` (created); false with `err` on failure.
bool writeMaps(const std::string &dir, const std::vector<SimMap> &maps, std::string *err);
// A plan picture as JPEG (quality fixed; bit-exact).
Bytes encodePlanJpeg(int width, int height, uint32_t seed);

class SimMaps {
 public:
  // Serves `dir` when not empty, else the generated maps of `site`.
  SimMaps(const Site &site, std::string dir);

  // The list as GBK names, with the faults of the next list applied.
  std::vector<std::string> listGbk();
  // The file (0 jpg, 1 pf, 2 dat) of the map named `gbk`; nullopt when there is none or the name
  // is no safe single component (the fault name is served with a small file).
  std::optional<Bytes> file(const std::string &gbk, int sub);

  // ---- faults ------------------------------------------------------------------------------
  // The next list carries `gbk` as one more name.
  void injectName(std::string gbk);
  // The next transfer closes its link after its first piece.
  void cutNext() { m_cut = true; }
  bool takeCut() { return m_cut.exchange(false); }
  // The next list claims more names than it sends.
  void lieNext() { m_lie = true; }
  bool takeLie() { return m_lie.exchange(false); }

 private:
  std::string m_dir;
  std::vector<SimMap> m_maps;
  std::mutex m_mutex;
  std::string m_injected;  // the fault name served
  std::optional<std::string> m_pending;
  std::atomic<bool> m_cut{false}, m_lie{false};
};

}  // namespace morvane::sim
