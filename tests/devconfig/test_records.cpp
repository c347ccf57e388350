// Wire layout of the parameter record and its answers, pinned by bytes written at the offsets of
// the record tables, and the drop of short or lying answers.
#include <gtest/gtest.h>

#include <cstring>

#include "devconfig/logic/codec.h"
#include "fixture.h"

namespace devtest {
namespace {

// Writes little-endian values into byte buffers by hand, copies them over the record structs and
// compares the fields, so a field that moves is noticed. The answers also go the other way: filled
// structures are encoded, their sizes checked, and the parsers must give the same links back.
// Shortened copies and false counts must then be refused. The change lists come last: an edited
// and a read link list are compared, the differences are encoded and parsed, and applying them
// must lead to the edited list.
void put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  // Low byte first: 480 is 0x1E0 and is stored as E0 01 00 00.
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ParamRecord, FieldsSitAtTheOffsetsOfTheTables) {
  Bytes b(4484, 0);
  put16(b, 258, 4096);       // main fBitrateLimit
  put16(b, 530, 512);        // sub fBitrateLimit (272 + 258)
  put16(b, 248, 27);         // main fWidth
  put16(b, 266, 0x8005);     // main fQualityRange
  b[544] = 'H';              // fproname
  b[544 + 64] = 'V';         // fdevver
  b[544 + 96] = 'S';         // fdevsri
  b[678] = 1;                // byJqPal
  b[680] = 1;                // fHttped
  put16(b, 682, 8080);       // fHttp
  put16(b, 684, 554);        // fRtsp
  b[686] = '1';              // fgate
  // A slot takes 16 bytes and fbegin sits 4 bytes into it, so slot 1 has its begin at 704 + 16 + 4
  // = 724.
  put32(b, 704 + 16 + 4, 480);   // fweekSchTime[1].fbegin
  b[704 + 14] = 1;               // fweekSchTime[0].fenable
  b[1376] = 1;                   // MotionRay.enable
  b[1377] = 4;                   // MotionRay.Level
  // Blocks of 676 bytes follow one another from 1376. The third starts at 2728 and ends at 3404,
  // just where fbyDetected begins.
  b[1376 + 676 + 676] = 1;       // blindRay.enable
  // A row is 32 bytes, so row 2, column 3 is byte 3404 + 64 + 3 = 3471. With row and column
  // swapped it would be 3502, and the check on [2][3] would fail.
  b[3404 + 32 * 2 + 3] = 1;      // fbyDetected row 2, column 3
  b[4428 + 16] = 1;              // fTimeOSD.bShow
  put32(b, 4448, 100);           // fChannelOSD left
  put32(b, 4452, 40);            // fChannelOSD top
  b[4448 + 16] = 1;              // fChannelOSD.bShow
  b[4468 + 8] = 77;              // fJqimageParam.fBrightness

  tonvifparam r{};
  // The copy goes over the whole struct at once, so padding or a resized member shifts the fields
  // behind it and their checks fail.
  std::memcpy(&r, b.data(), sizeof r);
  EXPECT_EQ(r.fmastjqPro.fBitrateLimit, 4096);
  EXPECT_EQ(r.fsubjqPro.fBitrateLimit, 512);
  EXPECT_EQ(r.fmastjqPro.fWidth, 27);
  EXPECT_EQ(r.fmastjqPro.fQualityRange, 0x8005);
  EXPECT_EQ(r.fonvifDev.fproname[0], 'H');
  EXPECT_EQ(r.fonvifDev.fdevver[0], 'V');
  EXPECT_EQ(r.fonvifDev.fdevsri[0], 'S');
  EXPECT_EQ(r.fonvifDev.byJqPal, 1);
  EXPECT_EQ(r.fonvifnet.fHttped, 1);
  EXPECT_EQ(r.fonvifnet.fHttp, 8080);
  EXPECT_EQ(r.fonvifnet.fRtsp, 554);
  EXPECT_EQ(r.fonvifnet.fgate[0], '1');
  EXPECT_EQ(r.fweekSchTime[1].fbegin, 480u);
  EXPECT_EQ(r.fweekSchTime[0].fenable, 1);
  EXPECT_EQ(r.fAlarmRayx.MotionRay.enable, 1);
  EXPECT_EQ(r.fAlarmRayx.MotionRay.Level, 4);
  EXPECT_EQ(r.fAlarmRayx.blindRay.enable, 1);
  EXPECT_EQ(r.fAlarmRayx.fbyDetected[2][3], 1);
  EXPECT_EQ(r.fTimeOSD.bShow, 1);
  EXPECT_EQ(r.fChannelOSD.left, 100);
  EXPECT_EQ(r.fChannelOSD.top, 40);
  EXPECT_EQ(r.fChannelOSD.bShow, 1);
  EXPECT_EQ(r.fJqimageParam.fBrightness, 77);
  // and back: the record's bytes are the buffer
  EXPECT_EQ(bytesOf(r), b);
}

TEST(ParamRecord, TemplateDayIsNinetySixBytes) {
  // Id, fbegin, fend (u32), fchannel, fenable (u16), six times
  EXPECT_EQ(szRDModule, 96u);
  tTimePoint day[6]{};
  // Only the last slot is filled. It starts at 5 x 16 = 80, which puts its five members at 80, 84,
  // 88, 92 and 94.
  day[5] = {9, 60, 120, 1, 1};
  Bytes b(96);
  std::memcpy(b.data(), day, 96);
  EXPECT_EQ(b[80], 9);
  EXPECT_EQ(b[84], 60);
  EXPECT_EQ(b[88], 120);
  EXPECT_EQ(b[92], 1);
  EXPECT_EQ(b[94], 1);
}

TEST(ParamAnswer, RecordAndSixListsAreRead) {
  ParamAnswer a;
  a.rec = sampleRecord();
  a.links[0] = {link(1, 0), link(2, 3)};
  a.links[4] = {link(9, 1)};
  Bytes b = encodeParamAnswer(a);
  // Each of the six lists has a 4-byte count even when empty, and a link takes 20 bytes: 4484 + 24
  // + 60 = 4568.
  ASSERT_EQ(b.size(), 4484u + 6 * 4 + 3 * 20);
  // the second list's count sits right after the first list
  EXPECT_EQ(b[4484], 2);
  // The first list takes its count and two links, 4 + 40 bytes, so the empty second list's count
  // starts at 4528.
  EXPECT_EQ(b[4484 + 4 + 40], 0);
  std::string why;
  auto back = parseParamAnswer(b.data(), b.size(), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->links[0].size(), 2u);
  EXPECT_TRUE(sameLink(back->links[0][1], link(2, 3)));
  EXPECT_TRUE(sameLink(back->links[4][0], link(9, 1)));
}

TEST(ParamAnswer, ShortAndLyingAnswersAreDropped) {
  ParamAnswer a;
  // The link goes into the last list so that the answer ends with link bytes; dropping the final
  // byte then cuts a link and not a count.
  a.links[5] = {link(1, 1)};
  const Bytes good = encodeParamAnswer(a);
  struct Case {
    const char *what;
    Bytes bytes;
  };
  Bytes noLists(good.begin(), good.begin() + 4484);
  Bytes shortRecord(good.begin(), good.begin() + 4483);
  Bytes cut(good.begin(), good.end() - 1);
  Bytes lying = good;
  put32(lying, 4484, 0xffffffffu);  // count x 20 overflows 32 bits
  Bytes lying2 = good;
  // 0x0ccccccd is 214,748,365, and times 20 that is 2^32 + 4. A 32-bit product would ask for 4
  // bytes, and 40 follow this count, so a length check done in 32 bits would accept it. The count
  // above stays too large even after wrapping.
  put32(lying2, 4484, 0x0ccccccdu);  // x 20 wraps to 4 in 32 bits
  const Case cases[] = {{"empty", {}},
                        {"record cut", shortRecord},
                        {"lists missing", noLists},
                        {"last link cut", cut},
                        {"count past the bytes", lying},
                        {"count that wraps", lying2}};
  for (const auto &c : cases) {
    std::string why;
    // The empty case may pass a null pointer with size 0, so the size has to be tested before a
    // byte is read.
    EXPECT_FALSE(parseParamAnswer(c.bytes.data(), c.bytes.size(), &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(InputAnswer, ScheduleThenCaptureThenOutputLinks) {
  InputAnswer a;
  a.sch[3].fbegin = 60;
  a.capture = {link(1, 0), link(2, 1)};
  a.output = {link(7, 2)};
  const Bytes b = encodeInputAnswer(a);
  ASSERT_EQ(b.size(), 672u + 60);
  // The two link counts are not in these bytes; the caller passes them in, capture first, then
  // output.
  auto back = parseInputAnswer(2, 1, b.data(), b.size(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sch[3].fbegin, 60u);
  EXPECT_TRUE(sameLink(back->output[0], link(7, 2)));
  // counts that announce more than was received, and a short schedule
  EXPECT_FALSE(parseInputAnswer(2, 2, b.data(), b.size(), nullptr));
  // 510 links would need 672 + 10,200 bytes, and only 732 are there.
  EXPECT_FALSE(parseInputAnswer(255, 255, b.data(), b.size(), nullptr));
  EXPECT_FALSE(parseInputAnswer(0, 0, b.data(), 671, nullptr));
}

TEST(ChangeList, RemovedThenAddedAgainstTheReadList) {
  const trayinfo A = link(1, 0), B = link(2, 0), C = link(3, 5);
  struct Case {
    const char *what;
    LinkList edited, read;
    LinkList removed, added;
    bool sent;
  };
  const Case cases[] = {
      {"{A,B} to {B,C}", {B, C}, {A, B}, {A}, {C}, true},
      {"unchanged", {A, B}, {A, B}, {}, {}, false},
      {"both empty", {}, {}, {}, {}, false},
      {"read empty: all added", {A, C}, {}, {}, {A, C}, true},
      {"edited empty: all removed", {}, {B, A}, {B, A}, {}, true},
      {"same port, other device", {link(1, 5)}, {link(2, 5)}, {link(2, 5)}, {link(1, 5)}, true},
  };
  for (const auto &c : cases) {
    auto lists = changeLists(c.edited, c.read);
    ASSERT_EQ(lists.size(), c.sent ? 1u : 0u) << c.what;
    if (!c.sent) continue;
    const Bytes &b = lists[0];
    // Two 4-byte counts come first, then the links. For {A,B} to {B,C} that is 8 + 40 = 48 bytes,
    // as B is in both lists and is not sent.
    EXPECT_EQ(b.size(), 8 + 20 * (c.removed.size() + c.added.size())) << c.what;
    auto ch = parseChangeList(b.data(), b.size(), nullptr);
    ASSERT_TRUE(ch) << c.what;
    EXPECT_TRUE(sameLinks(ch->removed, c.removed)) << c.what;
    EXPECT_TRUE(sameLinks(ch->added, c.added)) << c.what;
  }
}

TEST(ChangeList, MoreThan255ChangesGoInSeveralLists) {
  LinkList edited;
  for (uint32_t i = 0; i < 600; ++i) edited.push_back(link(1, i));
  auto lists = changeLists(edited, {});
  // 600 additions at no more than 255 a list cannot fit in two lists.
  ASSERT_EQ(lists.size(), 3u);
  LinkList got;
  for (const auto &b : lists) {
    auto ch = parseChangeList(b.data(), b.size(), nullptr);
    ASSERT_TRUE(ch);
    EXPECT_LE(ch->added.size(), 255u);
    // The lists are applied one after another to the same result, which must end up equal to the
    // edited list.
    applyChange(got, *ch);
  }
  EXPECT_TRUE(sameLinks(got, edited));
  // a lying count is refused
  Bytes lie = lists[0];
  // Sets the low half of the header's second count to 65535, far more links than the list carries.
  lie[4] = 0xff;
  lie[5] = 0xff;
  EXPECT_FALSE(parseChangeList(lie.data(), lie.size(), nullptr));
}

}  // namespace
}  // namespace devtest
