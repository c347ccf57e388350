/*
 * Converts 16-byte GUIDs to and from plain and braced hex text, and generates random ones. Both
 * parsers reduce their text to 32 nibbles and share one routine that assembles the fields, so they
 * agree on digit order. They differ in strictness: the plain form tolerates bad digits, the braced
 * form rejects them.
 */
#include "core/guid.h"

#include <cstdio>
#include <random>

namespace morvane {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills `g` from 32 nibbles in wire order (D1, D2, D3, D4[0..7]).
void fromNibbles(const uint8_t (&n)[32], TGUID &g) {
  // The first digit is the most significant, whatever the machine's byte order: the nibbles
  // 0,0,0,0,0,0,1,f give D1 = 0x1f.
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | n[from + i];
    return v;
  };
  g.D1 = take(0, 8);
  g.D2 = static_cast<uint16_t>(take(8, 4));
  g.D3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
}
}  // namespace

bool TGUID::isNull() const {
  return D1 == 0 && D2 == 0 && D3 == 0 &&
         (D4[0] | D4[1] | D4[2] | D4[3] | D4[4] | D4[5] | D4[6] | D4[7]) == 0;
}

std::string GUIDToString(const TGUID &g) {
  // 32 digits plus the terminator snprintf writes.
  char buf[33];
  std::snprintf(buf, sizeof buf, "%.8x%.4x%.4x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return std::string(buf, 32);
}

bool selfStringToGUID(std::string_view text, TGUID &out) {
  if (text.size() != 32) return false;
  uint8_t n[32];
  for (int i = 0; i < 32; ++i) {
    int v = hexValue(text[i]);
    n[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
  }
  fromNibbles(n, out);
  return true;
}

std::string GUIDToBraced(const TGUID &g) {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return std::string(buf, 38);
}

bool bracedToGUID(std::string_view text, TGUID &out) {
  uint8_t n[32];
  int count = 0;
  for (char c : text) {
    if (c == '{' || c == '}' || c == '-') continue;
    int v = hexValue(c);
    // The count test refuses a 33rd digit before it could be stored past the end of n.
    if (v < 0 || count == 32) return false;
    n[count++] = static_cast<uint8_t>(v);
  }
  if (count != 32) return false;
  fromNibbles(n, out);
  return true;
}

TGUID newGUID() {
  // One generator per thread, seeded on that thread's first call, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  TGUID g{};
  uint64_t a = rng(), b = rng();
  g.D1 = static_cast<uint32_t>(a);
  g.D2 = static_cast<uint16_t>(a >> 32);
  // Keeps 12 random bits and sets the top nibble to the version, 4: 0xABCD becomes 0x4BCD.
  g.D3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b >> (8 * i));
  // The top two bits become binary 10, the standard variant mark, so this byte lies in 0x80 to
  // 0xBF.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace morvane
