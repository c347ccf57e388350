/*
 * Converts, trims, compares and escapes text byte by byte, without using the locale for case or
 * white space.
 */
#include "core/textutil.h"

#include <cstdio>

#include <charconv>

namespace morvane {

int selfstrtoint(std::string_view text) {
  // Leading blanks are accepted, as the platform's own conversion does.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus sign itself, so "+-5" would otherwise be read as -5.
    if (!text.empty() && text.front() == '-') return 0;
  }
  if (text.empty()) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec catches overflow and missing digits, while the end pointer catches
  // trailing characters such as the "a" of "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string_view trimText(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  // Both indexes are inclusive: for " ab " b is 1 and e is 2, giving length 2.
  return text.substr(b, e - b + 1);
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string text) {
  for (char &c : text) c = lowerAscii(c);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  // Must be unsigned: where char is signed, UTF-8 bytes would be negative and fall into the
  // control-character branch below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace morvane
