#pragma once
// Files of the download tests: a private folder removed afterwards, a file read whole, and the
// day the hand-made recordings lie on.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/oletime.h"

namespace morvane::pbtest {

inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("morvane-dl-" + std::to_string(::getpid()) + "-" +
                                std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string file(const std::string &n) const { return (path / n).string(); }
};

inline double at(int h, int m = 0, int s = 0) { return oleFromLocal(2024, 3, 1, h, m, s); }

}  // namespace morvane::pbtest
