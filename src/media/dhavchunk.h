#pragma once
// Reading the "DHAV" container chunks of Dahua devices (one chunk per media frame as the
// platform relays them), to take out the H.264 or A-law payload.
//
// | Offset | Size | Content |
// |---|---|---|
// | 0 | 4 | "DHAV" |
// | 4 | 1 | chunk type: 0xfd key picture, 0xfc other picture, 0xf0 audio |
// | 5 | 3 | sub-type, channel, frame sub-number |
// | 8 | 4 | u32 frame number |
// | 12 | 4 | u32 chunk length (header + extension + payload + trailer) |
// | 16 | 4 | u32 packed local date |
// | 20 | 2 | u16 millisecond stamp |
// | 22 | 1 | extension length |
// | 23 | 1 | low byte of the sum of bytes 0..22 (not checked: not every writer fills it) |
// | 24 | n | extension fields: 0x81 (4 bytes: 0, video codec 2 = H.264, frames/s), 0x82 (8: 0,
//              0, 0, u16 width, u16 height), 0x83 (4: channels, audio codec 0x0e = A-law, rate
//              index); others of unknown size end the walk |
// | 24+n | m | payload |
// | end-8 | 8 | "dhav" + u32 chunk length |
// Little-endian. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvane {

#pragma pack(push, 1)
struct DhavChunkHead {
  uint8_t magic[4];  // "DHAV"
  uint8_t type;
  uint8_t subType;
  uint8_t channel;
  uint8_t subNumber;
  uint32_t frameNumber;
  uint32_t length;
  uint32_t date;
  uint16_t ms;
  uint8_t extLength;
  uint8_t checksum;
};
struct DhavChunkTail {
  uint8_t magic[4];  // "dhav"
  uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(DhavChunkHead) == 24);
static_assert(offsetof(DhavChunkHead, type) == 4);
static_assert(offsetof(DhavChunkHead, frameNumber) == 8);
static_assert(offsetof(DhavChunkHead, length) == 12);
static_assert(offsetof(DhavChunkHead, date) == 16);
static_assert(offsetof(DhavChunkHead, ms) == 20);
static_assert(offsetof(DhavChunkHead, extLength) == 22);
static_assert(offsetof(DhavChunkHead, checksum) == 23);
static_assert(sizeof(DhavChunkTail) == 8);

inline constexpr uint8_t kDhavKeyPicture = 0xfd;
inline constexpr uint8_t kDhavPicture = 0xfc;
inline constexpr uint8_t kDhavAudio = 0xf0;
inline constexpr uint8_t kDhavVideoH264 = 2;
inline constexpr uint8_t kDhavAudioAlaw = 0x0e;

struct DhavChunk {
  uint8_t type = 0;
  uint32_t length = 0;        // of the whole chunk: where the next one starts
  const uint8_t *payload = nullptr;
  size_t payloadSize = 0;
  int videoCodec = -1;        // from field 0x81, -1 when not given
  int audioCodec = -1;        // from field 0x83, -1 when not given
  uint16_t width = 0, height = 0;

  bool picture() const { return type == kDhavKeyPicture || type == kDhavPicture; }
  bool audio() const { return type == kDhavAudio; }
};

// True when the bytes begin like a DHAV chunk (the magic).
bool looksLikeDhav(const uint8_t *p, size_t n);
// The chunk at the start of `p`; nullopt when it is cut short or its lengths lie (a length
// beyond the bytes, an extension beyond the chunk, a trailer that does not match).
std::optional<DhavChunk> parseDhavChunk(const uint8_t *p, size_t n);

}  // namespace morvane
