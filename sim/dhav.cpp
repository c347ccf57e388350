/*
 * Builds DHAV chunks in memory and appends them to a caller's byte vector. The video and audio
 * functions only choose the chunk type and fill the extension bytes, then a shared routine lays
 * out header, payload and trailer. Times arrive as OLE values, which DhavStream turns into the
 * stamp that goes into the header.
 */
#include "sim/dhav.h"

#include <algorithm>

#include "core/oletime.h"

namespace morvane::sim {

namespace {

void putLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Grows out once by the full chunk and fills it in place; a 1000-byte picture takes 24 + 12 + 1000
// + 8 = 1044 bytes. data must not point into out, because the resize may move its storage. extLen
// has to fit the single header byte at offset 22.
void appendChunk(std::vector<uint8_t> &out, uint8_t type, const uint8_t *ext, size_t extLen, const uint8_t *data,
                 size_t n, const DhavStamp &st) {
  const uint32_t total = static_cast<uint32_t>(szDhavHead + extLen + n + szDhavTail);
  const size_t at = out.size();
  out.resize(at + total);
  uint8_t *p = out.data() + at;
  p[0] = 'D';
  p[1] = 'H';
  p[2] = 'A';
  p[3] = 'V';
  p[4] = type;
  p[5] = p[6] = p[7] = 0;
  putLe32(p + 8, st.frameNumber);
  putLe32(p + 12, total);
  putLe32(p + 16, st.date);
  putLe16(p + 20, st.ms);
  p[22] = static_cast<uint8_t>(extLen);
  uint8_t sum = 0;
  // Runs after bytes 0 to 22 are final; a header field set later would no longer match the sum.
  for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  p[23] = sum;
  std::copy(ext, ext + extLen, p + szDhavHead);
  if (n) std::copy(data, data + n, p + szDhavHead + extLen);
  uint8_t *tail = p + total - szDhavTail;
  tail[0] = 'd';
  tail[1] = 'h';
  tail[2] = 'a';
  tail[3] = 'v';
  putLe32(tail + 4, total);
}

}  // namespace

// Years outside 2000 to 2063 are clamped to fit six bits, while the other fields are masked.
// 2024-03-05 14:07:09 gives 9 + (7 << 6) + (14 << 12) + (5 << 17) + (3 << 22) + (24 << 26) =
// 1623908809.
uint32_t dhavDate(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t y = static_cast<uint32_t>(std::clamp(year - 2000, 0, 63));
  return static_cast<uint32_t>(second & 0x3f) | static_cast<uint32_t>(minute & 0x3f) << 6 |
         static_cast<uint32_t>(hour & 0x1f) << 12 | static_cast<uint32_t>(day & 0x1f) << 17 |
         static_cast<uint32_t>(month & 0x0f) << 22 | y << 26;
}

uint32_t dhavDateOfOle(double ole) {
  const OleParts t = oleToParts(ole);
  return dhavDate(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void appendDhavVideo(std::vector<uint8_t> &out, const uint8_t *h264, size_t n, bool key, uint16_t width,
                     uint16_t height, uint8_t fps, const DhavStamp &stamp) {
  const uint8_t ext[szDhavVideoExt] = {0x81,
                                       0,
                                       0x02,
                                       fps,
                                       0x82,
                                       0,
                                       0,
                                       0,
                                       static_cast<uint8_t>(width),
                                       static_cast<uint8_t>(width >> 8),
                                       static_cast<uint8_t>(height),
                                       static_cast<uint8_t>(height >> 8)};
  appendChunk(out, key ? 0xfd : 0xfc, ext, sizeof ext, h264, n, stamp);
}

void appendDhavAlaw(std::vector<uint8_t> &out, const uint8_t *alaw, size_t n, const DhavStamp &stamp) {
  const uint8_t ext[szDhavAudioExt] = {0x83, 1, 0x0e, 0};
  appendChunk(out, 0xf0, ext, sizeof ext, alaw, n, stamp);
}

DhavStamp DhavStream::stamp(double ole, uint32_t frame) {
  const int64_t ms = oleToMs(ole);
  // Keeps the low 16 bits: 70000 ms becomes 4464.
  return DhavStamp{frame, dhavDateOfOle(ole), static_cast<uint16_t>(static_cast<uint64_t>(ms) & 0xffff)};
}

}  // namespace morvane::sim
