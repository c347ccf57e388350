#pragma once
// The 16-byte GUID of records on the wire and its text forms.
// Wire/file text: 32 lower-case hex digits, no braces. Database text: braced registry form.
// All functions are pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

#pragma pack(push, 1)
struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];

  bool isNull() const;
  friend bool operator==(const TGUID &, const TGUID &) = default;
};
#pragma pack(pop)
static_assert(sizeof(TGUID) == 16);
static_assert(offsetof(TGUID, D2) == 4 && offsetof(TGUID, D3) == 6 && offsetof(TGUID, D4) == 8);

// "%.8x%.4x%.4x%.2x..." — 32 lower-case digits.
std::string GUIDToString(const TGUID &g);

// Only a text of exactly 32 characters changes `out`; digits are read case-insensitively and
// a character that is not a hex digit counts as 0. Returns whether `out` was written.
bool selfStringToGUID(std::string_view text, TGUID &out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters.
std::string GUIDToBraced(const TGUID &g);

// Reads the braced form (braces and hyphens optional, any case). A text that does not hold
// exactly 32 hex digits gives false and leaves `out` unchanged.
bool bracedToGUID(std::string_view text, TGUID &out);

// A random (version 4) GUID from the system's random source.
TGUID newGUID();

}  // namespace morvane
