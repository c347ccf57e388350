#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/gbk.h"

using namespace morvane;

namespace {
const std::string kTitleGbk = "\xD6\xD0\xD0\xC4\xBF\xCD\xBB\xA7\xB6\xCB";  // 中心客户端
}

TEST(Gbk, KnownTextsConvertBothWays) {
  struct Case {
    const char *utf8;
    std::string gbk;
  } cases[] = {
      {"中心客户端", kTitleGbk},
      {"服务器", "\xB7\xFE\xCE\xF1\xC6\xF7"},
      {"通道01", "\xCD\xA8\xB5\xC0" "01"},
      {"plain ASCII 123", "plain ASCII 123"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
  const char *texts[] = {"你没有该操作权限，请退出程序换身份重新登录。", "登录失败，检查用户名称及密码。",
                         "移动侦测报警停止"};
  for (const char *t : texts) EXPECT_EQ(gbkToUtf8(utf8ToGbk(t)), t);
}

TEST(Gbk, BadBytesBecomeQuestionMarks) {
  // A lone lead byte at the end, a byte GBK never uses, a lead byte before ASCII.
  EXPECT_EQ(gbkToUtf8("ab\xD6"), "ab?");
  EXPECT_EQ(gbkToUtf8("a\xFF" "b"), "a?b");
  EXPECT_EQ(gbkToUtf8("\xD6" "1\xD6\xD0"), "?1中");  // trail bytes start at 0x40
  // Invalid UTF-8 and characters GBK cannot hold.
  EXPECT_EQ(utf8ToGbk("x\xC3" "y"), "x?y");
  EXPECT_EQ(utf8ToGbk("\xF0\x9F\x98\x80中"), "?\xD6\xD0");  // emoji, then a Chinese character
}

TEST(Gbk, ConvertsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i)
        if (utf8ToGbk("中心客户端") != kTitleGbk || gbkToUtf8(kTitleGbk) != "中心客户端") ++bad[t];
    });
  for (auto &th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(FixedText, ReadsUpToNulOrWidthNeverBeyond) {
  char field[8];
  std::memcpy(field, "abc\0xyz!", 8);
  EXPECT_EQ(fixedText(field), "abc");
  std::memcpy(field, "ABCDEFGH", 8);  // full: no terminator
  EXPECT_EQ(fixedText(field), "ABCDEFGH");
  EXPECT_EQ(fixedText(field, 3), "ABC");
  EXPECT_EQ(fixedText(field, 0), "");

  // A full 50-byte field followed by more data still reads exactly 50 bytes.
  struct {
    char name[50];
    char next[4];
  } rec;
  std::memset(rec.name, 'N', sizeof rec.name);
  std::memcpy(rec.next, "MORE", 4);
  EXPECT_EQ(fixedText(rec.name), std::string(50, 'N'));
}

TEST(FixedText, SetPadsWithZerosAndTruncates) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  setFixedText(field, "ab");
  EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6));
  setFixedText(field, "abcdefgh");
  EXPECT_EQ(std::string(field, 6), "abcdef");  // full field, no terminator
  setFixedText(field, "");
  EXPECT_EQ(std::string(field, 6), std::string(6, '\0'));
}

TEST(FixedText, Utf8FieldsNeverSplitADoubleByteCharacter) {
  struct Case {
    size_t width;
    const char *utf8;
    std::string expect;  // the field's bytes
  } cases[] = {
      {10, "中心客户端", kTitleGbk},                      // exactly fits
      {9, "中心客户端", kTitleGbk.substr(0, 8) + '\0'},   // last character dropped whole
      {5, "a中心", std::string("a\xD6\xD0\xD0\xC4", 5)},  // fits after one ASCII byte
      {4, "a中心", std::string("a\xD6\xD0\0", 4)},
      {1, "中", std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    std::vector<char> field(c.width, 'x');
    setFixedUtf8(field.data(), field.size(), c.utf8);
    EXPECT_EQ(std::string(field.data(), field.size()), c.expect) << c.width << " " << c.utf8;
  }
  char name[50];
  setFixedUtf8(name, "一号摄像机");
  EXPECT_EQ(fixedToUtf8(name), "一号摄像机");
}
