#pragma once
// Small text helpers shared by every module. Pure and thread-safe.

#include <string>
#include <string_view>

namespace morvane {

// Decimal text to int: leading blanks, an optional sign and digits, nothing after. An empty
// text, a text that is not a number ("12a") or one out of the int range gives 0. Never throws.
int selfstrtoint(std::string_view text);

// The text without leading and trailing white space (space, tab, CR, LF, FF, VT).
std::string_view trimText(std::string_view text);

// ASCII letters lower-cased; every other byte (GBK and UTF-8 included) left as it is.
char lowerAscii(char c);
std::string lowerAscii(std::string text);

// Equal when only the case of ASCII letters differs.
bool equalsNoCase(std::string_view a, std::string_view b);

// `text` as a JSON string literal, quotes included (bytes above 0x7F pass as they are: UTF-8).
std::string jsonQuoted(std::string_view text);

}  // namespace morvane
