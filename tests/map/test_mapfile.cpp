// The file request's bytes, the name rule and the answer reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gbk.h"
#include "map/mapfile.h"

namespace morvane {
namespace {

// Checks the map protocol at byte level: the request that buildFileRequest lays out, the rule for
// map names, and how parseFileAnswer sorts an answer into list, piece, no data or bad. guidOf
// fills a guid with consecutive bytes from a base, so a guid at the wrong offset or in the wrong
// byte order shows in the comparison. answer() builds the packets for the reader tests from a
// header and optional data.
TGUID guidOf(uint8_t base) {
  TGUID g{};
  auto *b = reinterpret_cast<uint8_t *>(&g);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(base + i);
  return g;
}

TEST(MapRequest, PictureRequestBytes) {
  // "园区" in GBK is D4 B0 C7 F8
  const tcmdFile f = buildFileRequest(0, "\xD4\xB0\xC7\xF8", guidOf(0x10), guidOf(0x40), 0x01020304);
  // Bytes not set below must be zero in the request too, including the unused rest of the name
  // field.
  std::vector<uint8_t> want(120, 0);
  want[0] = 112;  // ftype
  want[1] = 0;    // picture
  want[4] = 1;    // fneedback
  for (int i = 0; i < 16; ++i) {
    want[8 + i] = static_cast<uint8_t>(0x10 + i);   // fcmdguid
    want[24 + i] = static_cast<uint8_t>(0x40 + i);  // fDevguid
    want[40 + i] = static_cast<uint8_t>(0x40 + i);  // fguid
  }
  // The value 0x01020304 has four different bytes, which shows the little-endian order: 04 comes
  // first.
  want[64] = 0x04, want[65] = 0x03, want[66] = 0x02, want[67] = 0x01;  // fHwnd
  want[68] = 0xD4, want[69] = 0xB0, want[70] = 0xC7, want[71] = 0xF8;
  std::vector<uint8_t> got(120);
  std::memcpy(got.data(), &f, 120);
  EXPECT_EQ(got, want);
}

TEST(MapRequest, ListCarriesNoNameAndLongNamesCutAtCharacters) {
  const tcmdFile list = buildFileRequest(3, "ignored", {}, {}, 1);
  EXPECT_EQ(list.fcmd.fsubtype, 3);
  EXPECT_EQ(fixedText(list.fname), "");
  // 26 two-byte characters are 52 bytes: 25 fit, the 26th is not split
  std::string longName;
  for (int i = 0; i < 26; ++i) longName += "\xB2\xD6";  // 仓
  const tcmdFile cut = buildFileRequest(2, longName, {}, {}, 1);
  EXPECT_EQ(fixedText(cut.fname).size(), 50u);
  EXPECT_EQ(fixedText(cut.fname), longName.substr(0, 50));
  const std::string odd = "a" + longName;  // 1 + 52: the cut falls at 49
  // One byte and 24 whole characters make 49. The next character would need bytes 50 and 51, and
  // the field holds 50.
  EXPECT_EQ(fixedText(buildFileRequest(1, odd, {}, {}, 1).fname), odd.substr(0, 49));
}

TEST(MapName, Rule) {
  struct Case {
    const char *gbk;
    bool ok;
  };
  const Case cases[] = {
      {"\xD4\xB0\xC7\xF8\xD7\xDC\xCD\xBC", true},  // 园区总图
      {"\xDF\x5C", true},        // 運: the trail byte is 0x5C, not a separator
      {"a.b.c", true},           // dots inside are fine
      {"..x", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"\x81", false},           // a lead byte without its trail is no GBK text
      {"01234567890123456789012345678901234567890123456789", true},   // 50 bytes
      {"012345678901234567890123456789012345678901234567890", false}, // 51 bytes
  };
  for (const Case &c : cases) EXPECT_EQ(checkMapName(c.gbk).has_value(), c.ok) << printableName(c.gbk);
  // The explicit length carries the zero byte into the check; as a plain literal the name would
  // end after "a" and pass.
  EXPECT_FALSE(checkMapName(std::string("a\0b", 3)));
  const auto n = checkMapName("\xDF\x5C");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->utf8, "運");
  EXPECT_TRUE(checkMapNameUtf8("仓库平面图"));
  EXPECT_FALSE(checkMapNameUtf8("a/b"));
  EXPECT_FALSE(checkMapNameUtf8("\xF0\x9F\x98\x80"));  // no GBK form
}

std::vector<uint8_t> answer(uint8_t sub, int32_t fport, uint8_t fdata, const std::vector<uint8_t> &data) {
  tRemoteCtrl r{};
  r.ftype = 112;
  r.fsubtype = sub;
  r.fport = fport;
  r.fdata = fdata;
  std::vector<uint8_t> p(sizeof r + data.size());
  std::memcpy(p.data(), &r, sizeof r);
  // The data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(p.data() + sizeof r, data.data(), data.size());
  return p;
}

TEST(MapAnswer, ListPiecesAndNoData) {
  std::vector<uint8_t> names(100, 0);
  std::memcpy(names.data(), "A", 1);
  // A name that fills its 50 bytes has no terminating zero, so the reader must stop at the end of
  // the field.
  std::memcpy(names.data() + 50, "0123456789012345678901234567890123456789012345678X", 50);  // full field
  // In a list answer fport is the number of names: 2 names of 50 bytes match the 100 bytes of
  // data.
  auto p = answer(3, 2, 0, names);
  FileAnswer a = parseFileAnswer(p.data(), p.size());
  ASSERT_EQ(a.kind, FileAnswer::Kind::List);
  ASSERT_EQ(a.names.size(), 2u);
  EXPECT_EQ(a.names[0], "A");
  EXPECT_EQ(a.names[1].size(), 50u);

  // In a piece fdata 1 marks the last one. A piece without data, as further below, is valid and
  // not an error.
  p = answer(1, 0, 1, {1, 2, 3});
  a = parseFileAnswer(p.data(), p.size());
  ASSERT_EQ(a.kind, FileAnswer::Kind::Piece);
  EXPECT_EQ(a.size, 3u);
  EXPECT_TRUE(a.last);

  p = answer(0, 0, 0, {});
  a = parseFileAnswer(p.data(), p.size());
  EXPECT_EQ(a.kind, FileAnswer::Kind::Piece);
  EXPECT_FALSE(a.last);
  EXPECT_EQ(a.size, 0u);

  p = answer(255, 0, 0, {});
  EXPECT_EQ(parseFileAnswer(p.data(), p.size()).kind, FileAnswer::Kind::NoData);
}

TEST(MapAnswer, LyingOrShortAnswersAreBad) {
  const std::vector<uint8_t> fifty(50, 'a');
  // In turn: two names claimed but bytes for one, a negative count, a count whose size in bytes
  // exceeds 32 bits, and an unknown sub-code.
  for (auto p : {answer(3, 2, 0, fifty), answer(3, -1, 0, {}), answer(3, 0x7fffffff, 0, fifty),
                 answer(7, 0, 0, {})}) {
    EXPECT_EQ(parseFileAnswer(p.data(), p.size()).kind, FileAnswer::Kind::Bad);
  }
  const auto p = answer(0, 0, 1, {});
  // The fields are those of a valid last piece; the length of 67 alone makes the answer bad.
  EXPECT_EQ(parseFileAnswer(p.data(), 67).kind, FileAnswer::Kind::Bad);
}

}  // namespace
}  // namespace morvane
