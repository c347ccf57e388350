#pragma once
// H.264 Annex-B helpers: find NAL units and cut a byte stream into access units (one picture
// with the parameter sets and SEI in front of it), which is how cameras hand frames over.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane {

struct NalUnit {
  size_t offset = 0;  // of the first byte after the start code
  size_t size = 0;    // up to the next start code (trailing zero bytes included)
  int type = 0;       // nal_unit_type
};

std::vector<NalUnit> findNalUnits(std::span<const uint8_t> stream);

struct AccessUnit {
  size_t offset = 0;  // start code of its first NAL unit
  size_t size = 0;
  bool key = false;   // holds an IDR slice
};

std::vector<AccessUnit> splitAccessUnits(std::span<const uint8_t> stream);

}  // namespace morvane
