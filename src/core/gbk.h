#pragma once
// GBK (code page 936) <-> UTF-8 conversion and the fixed-width text fields of records.
// Record texts are zero-padded byte arrays that carry no terminator when full; these helpers
// never read or write past the field width. Conversions never fail: a byte sequence that
// cannot be converted becomes '?'. All functions are thread-safe (each thread keeps its own
// converter).

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

// Raw bytes of a field up to its first NUL, or all `width` bytes when there is none.
std::string fixedText(const char *field, size_t width);
template <size_t N>
std::string fixedText(const char (&f)[N]) {
  return fixedText(f, N);
}

// fixedText() converted from GBK to UTF-8.
std::string fixedToUtf8(const char *field, size_t width);
template <size_t N>
std::string fixedToUtf8(const char (&f)[N]) {
  return fixedToUtf8(f, N);
}

// Copies at most `width` bytes and zero-fills the rest; a text of `width` bytes or more fills
// the field completely, without a terminator.
void setFixedText(char *field, size_t width, std::string_view bytes);
template <size_t N>
void setFixedText(char (&f)[N], std::string_view bytes) {
  setFixedText(f, N, bytes);
}

// Converts UTF-8 to GBK and stores it like setFixedText(), but cuts a text that is too long
// before a double-byte character rather than through it.
void setFixedUtf8(char *field, size_t width, std::string_view utf8);
template <size_t N>
void setFixedUtf8(char (&f)[N], std::string_view utf8) {
  setFixedUtf8(f, N, utf8);
}

// Length of the longest prefix of `gbk` that fits in `limit` bytes without splitting a
// double-byte character.
size_t gbkCutLength(std::string_view gbk, size_t limit);

}  // namespace morvane
