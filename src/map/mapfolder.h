#pragma once
// The map files under the run directory: "ClientToPu/" holds only "ls.txt" (the map list: GBK
// lines, CR LF, in the platform's order) and, per map, name + ".jpg", ".pf" and ".dat", named
// by the UTF-8 form of the name. A fetch writes its pieces into "ClientToPu.part/" beside it
// (files named by the map's index, never by a name) and moves a map's three files in only when
// its ".dat" is complete, so a failed or cancelled fetch leaves the previous files as they were.
// The list is replaced whole (written beside, then renamed). Any thread, one user at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "map/mapfile.h"

namespace morvane {

inline constexpr const char *kMapExt[3] = {".jpg", ".pf", ".dat"};

struct MapFileSizes {
  uint64_t jpg = 0, pf = 0, dat = 0;
};

class MapFolder {
 public:
  // `dir` is the folder itself ("ClientToPu/" of the run directory, see mapFolderOf), ending
  // with '/'; its staging folder is beside it, named with ".part".
  explicit MapFolder(std::string dir);

  const std::string &dir() const { return m_dir; }
  // name + ext inside the folder.
  std::string file(const MapName &name, const char *ext) const { return m_dir + name.utf8 + ext; }
  bool hasList() const;
  // The names of "ls.txt" in order; a line that fails the name rule is passed to `refused`
  // (raw GBK bytes, reason) and left out.
  std::vector<MapName> readList(
      const std::function<void(const std::string &raw, const std::string &why)> &refused = {}) const;
  // Writes "ls.txt" (creating the folder); false when it could not be written.
  bool writeList(const std::vector<MapName> &names) const;

  // The staging file of map `index` and file kind `sub` (0 .jpg, 1 .pf, 2 .dat).
  std::string partFile(int index, int sub) const;
  bool makePartDir() const;
  // Moves map `index`'s three staged files in as `name`'s; false (nothing replaced that was
  // not already moved) when one is missing or a rename fails.
  bool commit(int index, const MapName &name, MapFileSizes *sizes = nullptr) const;
  // Removes every staged file.
  void discardParts() const;

 private:
  std::string m_dir, m_partDir;
};

// The map folder of a run directory (ending with '/'): runDir + "ClientToPu/".
inline std::string mapFolderOf(const std::string &runDir) { return runDir + "ClientToPu/"; }

// Reads a whole file; false when it cannot be read or is larger than `limit` bytes.
bool readWholeFile(const std::string &path, std::string &out, uint64_t limit);

}  // namespace morvane
