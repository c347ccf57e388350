#include "media/dhavchunk.h"

#include <cstring>

namespace morvane {

bool looksLikeDhav(const uint8_t *p, size_t n) {
  return p && n >= 4 && std::memcmp(p, "DHAV", 4) == 0;
}

std::optional<DhavChunk> parseDhavChunk(const uint8_t *p, size_t n) {
  if (!looksLikeDhav(p, n) || n < sizeof(DhavChunkHead) + sizeof(DhavChunkTail)) return std::nullopt;
  DhavChunkHead h;
  std::memcpy(&h, p, sizeof h);
  const size_t fixed = sizeof(DhavChunkHead) + h.extLength + sizeof(DhavChunkTail);
  if (h.length > n || h.length < fixed) return std::nullopt;
  DhavChunkTail t;
  std::memcpy(&t, p + h.length - sizeof t, sizeof t);
  if (std::memcmp(t.magic, "dhav", 4) != 0 || t.length != h.length) return std::nullopt;

  DhavChunk c;
  c.type = h.type;
  c.length = h.length;
  c.payload = p + sizeof(DhavChunkHead) + h.extLength;
  c.payloadSize = h.length - fixed;
  const uint8_t *ext = p + sizeof(DhavChunkHead);
  size_t at = 0;
  while (at < h.extLength) {
    const size_t left = h.extLength - at;
    const uint8_t tag = ext[at];
    size_t size = 0;
    switch (tag) {
      case 0x81:
      case 0x83:
        size = 4;
        break;
      case 0x82:
        size = 8;
        break;
      default:
        break;
    }
    if (size == 0 || size > left) break;  // a field of unknown size: the rest is not read
    if (tag == 0x81) {
      c.videoCodec = ext[at + 2];
    } else if (tag == 0x83) {
      c.audioCodec = ext[at + 2];
    } else {
      c.width = static_cast<uint16_t>(ext[at + 4] | ext[at + 5] << 8);
      c.height = static_cast<uint16_t>(ext[at + 6] | ext[at + 7] << 8);
    }
    at += size;
  }
  return c;
}

}  // namespace morvane
