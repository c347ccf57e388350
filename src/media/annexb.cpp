/*
 * Scans a byte stream for start codes and groups the NAL units found into pictures. The results
 * are offsets into the caller's stream, with no bytes copied, so they are meaningful only together
 * with it.
 */
#include "media/annexb.h"

namespace morvane {

namespace {

// Position of the next 00 00 01 at or after `from`, or the stream size.
size_t nextStartCode(std::span<const uint8_t> s, size_t from) {
  for (size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
  }
  return s.size();
}

bool isVcl(int type) { return type >= 1 && type <= 5; }

}  // namespace

std::vector<NalUnit> findNalUnits(std::span<const uint8_t> stream) {
  std::vector<NalUnit> out;
  size_t sc = nextStartCode(stream, 0);
  while (sc < stream.size()) {
    const size_t begin = sc + 3;
    const size_t next = nextStartCode(stream, begin);
    // Two start codes in a row enclose nothing, and no unit is recorded for them.
    if (begin < next) {
      NalUnit n;
      n.offset = begin;
      n.size = next - begin;
      n.type = stream[begin] & 0x1f;
      out.push_back(n);
    }
    sc = next;
  }
  return out;
}

std::vector<AccessUnit> splitAccessUnits(std::span<const uint8_t> stream) {
  std::vector<AccessUnit> out;
  bool haveVcl = false;
  auto startOf = [&](const NalUnit &n) {
    // include a 4-byte start code's leading zero
    size_t s = n.offset - 3;
    if (s > 0 && stream[s - 1] == 0) --s;
    return s;
  };
  for (const NalUnit &n : findNalUnits(stream)) {
    // a slice with first_mb_in_slice == 0 codes ue(v) 0, i.e. its first bit is 1
    const bool firstSlice = isVcl(n.type) && n.size > 1 && (stream[n.offset + 1] & 0x80);
    const bool opensUnit = (n.type == 9 || n.type == 7 || n.type == 8 || n.type == 6) ||
                           (firstSlice);
    // A new unit opens only once the current one has a slice. For types 7, 8, 5, 1 the first three
    // form one unit, and the 1 opens the next if it is a first slice; a later slice of the same
    // picture stays in its unit.
    if (out.empty() || (haveVcl && opensUnit)) {
      AccessUnit au;
      // The first unit starts at 0, so bytes before the first start code belong to it.
      au.offset = out.empty() ? 0 : startOf(n);
      if (!out.empty()) out.back().size = au.offset - out.back().offset;
      out.push_back(au);
      haveVcl = false;
    }
    if (isVcl(n.type)) haveVcl = true;
    if (n.type == 5) out.back().key = true;
  }
  if (!out.empty()) out.back().size = stream.size() - out.back().offset;
  return out;
}

}  // namespace morvane
