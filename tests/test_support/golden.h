#pragma once
// Reference ("golden") files of the tests: the exact bytes a result must equal, kept in
// tests/ref. The build gives every test program that folder as MORVANE_REF_DIR.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#ifndef MORVANE_REF_DIR
#error "MORVANE_REF_DIR (the reference folder) is defined by morvane_test"
#endif

namespace morvane::test {

inline std::string refPath(const std::string &name) {
  return std::string(MORVANE_REF_DIR) + "/" + name;
}

// The bytes of reference file `name`, exactly as stored (binary, no line-end conversion). A
// missing or unreadable file fails the running test, naming the file, and gives "".
inline std::string readRef(const std::string &name) {
  const std::string path = refPath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "reference file " << name << " is missing: " << path;
    return {};
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    ADD_FAILURE() << "reference file " << name << " cannot be read: " << path;
    return {};
  }
  return bytes;
}

}  // namespace morvane::test
