/*
 * Pins the text helpers with literal inputs: decimal parsing that gives 0 for malformed text or
 * values outside int, trimming at both ends, and JSON quoting.
 */
#include <gtest/gtest.h>

#include "core/textutil.h"

using namespace morvane;

TEST(TextUtil, SelfStrToInt) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"16688", 16688},
      {"-5", -5},
      {"+7", 7},
      {"  42", 42},
      {"0012", 12},
      {"12a", 0},
      {"a12", 0},
      {"12 ", 0},
      {"-", 0},
      {"+", 0},
      {"+-3", 0},
      {"--3", 0},
      {"1.5", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},
      {"99999999999999999999", 0},
  };
  // The input is streamed in quotes so that a failing row with blanks, or with no text, can still
  // be told from its neighbours.
  for (const Case &c : cases) EXPECT_EQ(selfstrtoint(c.text), c.value) << '"' << c.text << '"';
  // Only the given bytes are read.
  EXPECT_EQ(selfstrtoint(std::string_view("123456", 3)), 123);
}

TEST(TextUtil, TrimText) {
  EXPECT_EQ(trimText("  a b \r\n"), "a b");
  EXPECT_EQ(trimText(" \t "), "");
  EXPECT_EQ(trimText("x"), "x");
}

TEST(TextUtil, JsonQuoted) {
  EXPECT_EQ(jsonQuoted(""), "\"\"");
  EXPECT_EQ(jsonQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonQuoted("l1\nl2\t\r"), "\"l1\\nl2\\t\\r\"");
  EXPECT_EQ(jsonQuoted(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  EXPECT_EQ(jsonQuoted("后门"), "\"后门\"");  // UTF-8 passes through
}
