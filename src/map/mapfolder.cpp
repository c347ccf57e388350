/*
 * Keeps the map list and the map files in one folder and brings new content in by renaming. Data
 * is written to a staging folder first, then moved to its final name, so a half-written file stays
 * out of the map folder. writeList does both steps itself. For a map's three files the caller
 * makes the staging folder, writes the part files and then calls commit, or discardParts to drop
 * them.
 */
#include "map/mapfolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

MapFolder::MapFolder(std::string dir) : m_dir(std::move(dir)) {
  if (m_dir.empty()) m_dir = "./";
  if (m_dir.back() != '/') m_dir += '/';
  // The last slash is cut before the suffix goes on: "run/ClientToPu/" gives
  // "run/ClientToPu.part/", a sibling folder and not a child.
  m_partDir = m_dir.substr(0, m_dir.size() - 1) + ".part/";
}

bool MapFolder::hasList() const {
  std::error_code ec;
  return fs::is_regular_file(m_dir + "ls.txt", ec);
}

std::vector<MapName> MapFolder::readList(
    const std::function<void(const std::string &, const std::string &)> &refused) const {
  std::vector<MapName> out;
  std::string text;
  if (!readWholeFile(m_dir + "ls.txt", text, 1u << 20)) return out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // One blank line at the very end is dropped silently; a blank line further up still goes
    // through checkMapName like any other.
    if (line.empty() && pos >= text.size()) break;
    std::string why;
    if (auto n = checkMapName(line, &why))
      out.push_back(std::move(*n));
    else if (refused)
      refused(line, why);
  }
  return out;
}

bool MapFolder::writeList(const std::vector<MapName> &names) const {
  std::error_code ec;
  fs::create_directories(m_dir, ec);
  const std::string tmp = m_partDir + "ls.txt";
  if (!makePartDir()) return false;
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    for (const MapName &n : names) f << n.gbk << "\r\n";
    // Flushing before the check brings write errors out here, while the old list is still in
    // place.
    f.flush();
    if (!f) return false;
  }
  fs::rename(tmp, m_dir + "ls.txt", ec);
  return !ec;
}

std::string MapFolder::partFile(int index, int sub) const {
  return m_partDir + std::to_string(index) + kMapExt[sub];
}

bool MapFolder::makePartDir() const {
  std::error_code ec;
  fs::create_directories(m_partDir, ec);
  return fs::is_directory(m_partDir, ec);
}

bool MapFolder::commit(int index, const MapName &name, MapFileSizes *sizes) const {
  std::error_code ec;
  fs::create_directories(m_dir, ec);
  uint64_t got[3] = {};
  // All three sizes are read before the first rename, so a missing part file returns false with
  // the map's old files untouched.
  for (int sub = 0; sub < 3; ++sub) {
    got[sub] = fs::file_size(partFile(index, sub), ec);
    if (ec) return false;
  }
  for (int sub = 0; sub < 3; ++sub) {
    fs::rename(partFile(index, sub), file(name, kMapExt[sub]), ec);
    if (ec) return false;
  }
  if (sizes) *sizes = {got[0], got[1], got[2]};
  return true;
}

void MapFolder::discardParts() const {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(m_partDir, ec)) fs::remove(e.path(), ec);
}

bool readWholeFile(const std::string &path, std::string &out, uint64_t limit) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Checked again because the file may have grown since its size was taken.
  return out.size() <= limit;
}

}  // namespace morvane
