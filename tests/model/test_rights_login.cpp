// Operator rights, the local user table and the pre-login request and reply rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rights.h"
#include "model/platformlogin.h"
#include "net/frame.h"

namespace morvane {
namespace {

TEST(Rights, PositionGroupTimesTwentyPlusFunction) {
  tuser u;
  std::vector<std::string> shown;
  u.setMessageBox([&](std::string_view t) { shown.emplace_back(t); });
  char r[256] = {};
  r[31] = '1';  // group 1, function 11: playback
  u.setright(r);
  EXPECT_TRUE(u.checklocalright(rbgCam, rbcamPlay));
  EXPECT_TRUE(shown.empty());
  // Each pair falls on a position that is not set; the last one uses function 31, beyond a group's
  // twenty. Every refused check shows one message, so six pairs give six texts.
  const int denied[][2] = {{rbgCam, rbcamRecordCtrl}, {rbgSys, rbsysexit}, {rbgAlrambox, rbboxCtrl},
                           {rgbMag, rbmapView},       {rbtvFun, rbtvEdit}, {rbgCam, 31}};
  for (auto &d : denied) EXPECT_FALSE(u.checklocalright(d[0], d[1]));
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0], "你没有该操作权限，请退出程序换身份重新登录。");
  r[26] = '1';
  u.setright(r);
  EXPECT_TRUE(u.hasright(rbgCam, rbcamRecordCtrl));
  // an all-zero string denies everything
  u.setright(std::string(256, '\0').data());
  // Six groups of twenty functions use positions 0 to 119 of the 256.
  for (int g = 0; g < 6; ++g)
    for (int f = 0; f < 20; ++f) EXPECT_FALSE(u.hasright(g, f));
  // a short copy counts the rest as zero
  u.setright("111", 3);
  // Positions 0 to 2 were copied, so function 2 of group 0 is the last right granted.
  EXPECT_TRUE(u.hasright(0, 2));
  EXPECT_FALSE(u.hasright(0, 3));
}

TEST(Rights, LocalLoginSearchesTheTable) {
  tuser u;
  EXPECT_FALSE(u.localLogin("888888", "888888")) << "the table starts empty";
  tJQUserGroup g1{}, g2{};
  g1.fid = 4;
  g2.fid = 9;
  tJQUser a{}, b{};
  std::memcpy(a.fname, "alice", 5);
  std::memcpy(a.fpass, "pw", 2);
  a.fGroupID = 9;
  std::memcpy(b.fname, "bob", 3);
  std::memcpy(b.fpass, "x", 1);
  b.fGroupID = 4;
  u.fJQUserGroups = {g1, g2};
  u.fJQUsers = {b, a};
  // A password that is a prefix of the stored one fails, and so does one that extends it; the
  // whole text must match.
  EXPECT_FALSE(u.localLogin("alice", "p"));
  EXPECT_FALSE(u.localLogin("alice", "pw2"));
  EXPECT_TRUE(u.localLogin("alice", "pw"));
  EXPECT_EQ(u.fcuruser, 1);
  // Both results are positions in the tables, not ids: alice is second in {b, a}, and her group id
  // 9 belongs to the second entry of {g1, g2}.
  EXPECT_EQ(u.fcurGroup, 1);
}

TEST(PreLogin, RequestLayout) {
  const std::string user20(20, 'u');
  auto p = buildPreLoginRequest(user20, "secret");
  // The command record takes bytes 0 to 67, the name 68 to 87, and the password starts at 88. The
  // checks for zeros make sure that unused bytes go out cleared.
  ASSERT_EQ(p.size(), 472u);
  EXPECT_EQ(p[0], 48);
  for (int i = 1; i < 68; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(std::string(p.begin() + 68, p.begin() + 88), user20);  // no terminator
  EXPECT_EQ(std::string(p.begin() + 88, p.begin() + 94), "secret");
  for (size_t i = 94; i < 472; ++i) ASSERT_EQ(p[i], 0) << i;
  auto frame = buildFrame(p.data(), p.size());
  // The frame adds a 12-byte head and a 12-byte tail: 472 + 24.
  EXPECT_EQ(frame.size(), 496u);
}

// A reply frame: head, a payload of `n` bytes whose record says `ftype`, tail.
std::vector<uint8_t> replyFrame(size_t n, uint8_t ftype) {
  std::vector<uint8_t> payload(n, 0);
  if (n > 0) payload[0] = ftype;
  // Offsets are written as frame offsets less the 12-byte head. The rights start at payload offset
  // 216, so 228 - 12 + 31 = 247 is right 31 and 471 - 12 = 459 is right 243. The shorter replies
  // are left without these fields.
  if (n >= 472 - 12) {
    payload[80 - 12] = 0x44;          // first GUID byte of the server
    payload[80 - 12 + 16] = 7;        // fnodetype
    payload[80 - 12 + 63] = 1;        // fhascell
    std::memcpy(&payload[80 - 12 + 91], "srv", 3);
    payload[228 - 12 + 31] = '1';
    payload[471 - 12] = '1';          // the 244th rights byte
  }
  return buildFrame(payload.data(), payload.size());
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST(PreLogin, OnlyAVerifiedFrameOfTheRightTypeAndLengthCounts) {
  const std::vector<uint8_t> ok = replyFrame(472, 48);
  std::vector<uint8_t> badTail = ok;
  badTail[badTail.size() - 1] ^= 1;
  std::vector<uint8_t> lyingHead(472, 0);
  put32(lyingHead, 0, 0xFFFFFFFFu);
  // The word at offset 4 is the announced payload length. Added to 24 bytes of head and tail in 32
  // bits, 0xFFFFFFF0 wraps to 8, so a check on the wrapped sum would take it for a short frame.
  put32(lyingHead, 4, 0xFFFFFFF0u);
  put32(lyingHead, 8, 0xFBFBFBFBu);
  std::vector<uint8_t> shortLen = replyFrame(60, 48);
  struct Row {
    const char *what;
    std::vector<uint8_t> bytes;
    // Kept apart from the buffer's size so that a row can claim fewer bytes than it holds, as the
    // cut-short acceptance does with 472 of 496.
    size_t received;
    PreLoginOutcome expect;
  } rows[] = {
      {"acceptance", ok, ok.size(), PreLoginOutcome::Ok},
      {"refusal (92 bytes)", replyFrame(68, 255), 92, PreLoginOutcome::Refused},
      {"refusal with a description", replyFrame(216, 255), 240, PreLoginOutcome::Refused},
      {"472 bytes of 'A'", std::vector<uint8_t>(496, 'A'), 472, PreLoginOutcome::Failed},
      {"head announcing 0xFFFFFFF0 bytes", lyingHead, 472, PreLoginOutcome::Failed},
      {"acceptance cut short", ok, 472, PreLoginOutcome::Failed},
      {"acceptance with a bad tail", badTail, badTail.size(), PreLoginOutcome::Failed},
      {"a 92-byte frame of another type", replyFrame(68, 48), 92, PreLoginOutcome::Failed},
      {"payload shorter than a record", shortLen, shortLen.size(), PreLoginOutcome::Failed},
      {"acceptance type with a short payload", replyFrame(300, 48), 324, PreLoginOutcome::Failed},
      {"nothing", std::vector<uint8_t>(1, 0), 0, PreLoginOutcome::Failed},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.what);
    PreLoginReply rep = readPreLoginReply(r.bytes.data(), r.received);
    EXPECT_EQ(rep.outcome, r.expect);
    if (r.expect == PreLoginOutcome::Ok) {
      EXPECT_EQ(rep.info.fguid.D1 & 0xff, 0x44u);
      EXPECT_EQ(rep.info.fnodetype, 7);
      EXPECT_EQ(rep.info.fhascell, 1);
      EXPECT_EQ(rep.rights[31], '1');
      EXPECT_EQ(rep.rights[243], '1');
      EXPECT_EQ(rep.rights[244], 0) << "rights beyond the first 472 frame bytes count as zero";
    }
  }
}

TEST(PreLogin, ReceiveAsksForTheHeadThenTheFrameItAnnounces) {
  const std::vector<uint8_t> ok = replyFrame(472, 48);
  // The result is what is still to be read: 12 - 0, 12 - 5, then 496 - 12 = 484 once the head is
  // there, and 0 for a full frame.
  EXPECT_EQ(preLoginBytesMissing(ok.data(), 0), 12u);
  EXPECT_EQ(preLoginBytesMissing(ok.data(), 5), 7u);
  EXPECT_EQ(preLoginBytesMissing(ok.data(), 12), 484u);
  EXPECT_EQ(preLoginBytesMissing(ok.data(), 496), 0u);
  const std::vector<uint8_t> junk(12, 'A');
  EXPECT_EQ(preLoginBytesMissing(junk.data(), 12), 0u) << "no frame: nothing worth waiting for";
  std::vector<uint8_t> lying = ok;
  put32(lying, 4, 0xFFFFFFF0u);
  // An impossible length ends the wait instead of asking for gigabytes.
  EXPECT_EQ(preLoginBytesMissing(lying.data(), 12), 0u);
}

}  // namespace
}  // namespace morvane
