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
  for (int g = 0; g < 6; ++g)
    for (int f = 0; f < 20; ++f) EXPECT_FALSE(u.hasright(g, f));
  // a short copy counts the rest as zero
  u.setright("111", 3);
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
  EXPECT_FALSE(u.localLogin("alice", "p"));
  EXPECT_FALSE(u.localLogin("alice", "pw2"));
  EXPECT_TRUE(u.localLogin("alice", "pw"));
  EXPECT_EQ(u.fcuruser, 1);
  EXPECT_EQ(u.fcurGroup, 1);
}

TEST(PreLogin, RequestLayout) {
  const std::string user20(20, 'u');
  auto p = buildPreLoginRequest(user20, "secret");
  ASSERT_EQ(p.size(), 472u);
  EXPECT_EQ(p[0], 48);
  for (int i = 1; i < 68; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(std::string(p.begin() + 68, p.begin() + 88), user20);  // no terminator
  EXPECT_EQ(std::string(p.begin() + 88, p.begin() + 94), "secret");
  for (size_t i = 94; i < 472; ++i) ASSERT_EQ(p[i], 0) << i;
  auto frame = buildFrame(p.data(), p.size());
  EXPECT_EQ(frame.size(), 496u);
}

TEST(PreLogin, ReplyRulesByLength) {
  struct Row {
    size_t received;
    uint8_t ftype;
    PreLoginOutcome expect;
  } rows[] = {
      {0, 0, PreLoginOutcome::Failed},     {91, 255, PreLoginOutcome::Failed},
      {92, 255, PreLoginOutcome::Refused}, {92, 48, PreLoginOutcome::Failed},
      {471, 255, PreLoginOutcome::Refused}, {472, 255, PreLoginOutcome::Ok},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.received);
    std::vector<uint8_t> b(std::max<size_t>(r.received, 1), 0);
    if (r.received > 12) b[12] = r.ftype;
    if (r.received >= 472) {
      b[80] = 0x44;            // first GUID byte of the server
      b[80 + 16] = 7;          // fnodetype
      b[80 + 63] = 1;          // fhascell
      std::memcpy(&b[80 + 91], "srv", 3);
      b[228 + 31] = '1';
      b[471] = '1';            // the last byte received is the 244th rights byte
    }
    PreLoginReply rep = readPreLoginReply(b.data(), r.received);
    EXPECT_EQ(rep.outcome, r.expect);
    if (r.expect == PreLoginOutcome::Ok) {
      EXPECT_EQ(rep.info.fguid.D1 & 0xff, 0x44u);
      EXPECT_EQ(rep.info.fnodetype, 7);
      EXPECT_EQ(rep.info.fhascell, 1);
      EXPECT_EQ(rep.rights[31], '1');
      EXPECT_EQ(rep.rights[243], '1');
      EXPECT_EQ(rep.rights[244], 0) << "bytes beyond what was received count as zero";
    }
  }
}

}  // namespace
}  // namespace morvane
