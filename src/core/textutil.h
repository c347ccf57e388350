#pragma once
// Small text helpers shared by every module. Pure and thread-safe.

#include <string>
#include <string_view>

namespace morvane {

// Decimal text to int: leading blanks, an optional sign and digits, nothing after. An empty
// text, a text that is not a number ("12a") or one out of the int range gives 0. Never throws.
int selfstrtoint(std::string_view text);

// The text without leading and trailing spaces, tabs, CR and LF.
std::string_view trimText(std::string_view text);

}  // namespace morvane
