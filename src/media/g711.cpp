#include "media/g711.h"

#include <array>

namespace morvane {

namespace {

// A-law: even bits are inverted on the line (xor 0x55); sign bit set = positive. Segment s holds
// 16 steps; segment 0 and 1 have step 2 (in 13-bit units), each further segment doubles it. The
// decoded value is the middle of the step, scaled from 13 to 16 bits (<< 3).
constexpr int16_t alawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  const int mantissa = a & 0x0f;
  const int segment = (a >> 4) & 0x07;
  int magnitude = (mantissa << 4) + 8;  // 16 * (2m + 1) / 2, in 16-bit units
  if (segment >= 1) magnitude += 0x100;  // the implied leading one of segments 1..7
  if (segment >= 2) magnitude <<= (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

// µ-law: all bits are inverted on the line; sign bit set = negative. The value is
// ((2m + 33) << s) - 33 in 14-bit units, scaled to 16 bits (<< 2).
constexpr int16_t ulawToLinear(uint8_t code) {
  const int u = ~code & 0xff;
  const int mantissa = u & 0x0f;
  const int segment = (u >> 4) & 0x07;
  const int magnitude = ((((mantissa << 1) + 33) << segment) - 33) << 2;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

template <int16_t (*F)(uint8_t)>
constexpr std::array<int16_t, 256> makeTable() {
  std::array<int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = F(static_cast<uint8_t>(i));
  return t;
}

constexpr std::array<int16_t, 256> kALaw = makeTable<alawToLinear>();
constexpr std::array<int16_t, 256> kULaw = makeTable<ulawToLinear>();

static_assert(kALaw[0xD5] == 8 && kALaw[0x55] == -8 && kALaw[0x2A] == -32256);
static_assert(kULaw[0xFF] == 0 && kULaw[0x00] == -32124 && kULaw[0x80] == 32124);

}  // namespace

int16_t DecodeA(uint8_t alaw) { return kALaw[alaw]; }
int16_t DecodeU(uint8_t ulaw) { return kULaw[ulaw]; }

void expandALaw(const uint8_t *in, size_t count, int16_t *out) {
  for (size_t i = 0; i < count; ++i) out[i] = kALaw[in[i]];
}

void expandULaw(const uint8_t *in, size_t count, int16_t *out) {
  for (size_t i = 0; i < count; ++i) out[i] = kULaw[in[i]];
}

}  // namespace morvane
