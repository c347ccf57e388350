// Play commands of a playback window: control bytes and speed rules, the speed texts, and the
// frame queue of single-frame stepping.

#include <gtest/gtest.h>

#include <cstring>

#include "core/remotectrl.h"
#include "media/datachain.h"
#include "media/playctrl.h"

using namespace morvane;

namespace {

struct Press {
  uint8_t ctrl;
  std::vector<uint8_t> sent;  // empty: nothing sent
  double speedAfter;
};

// Feeds the speed returned by one press into the next, so a row is checked from the state the
// earlier presses really left. The casts to int are there because a uint8_t would be printed as a
// character.
void runSequence(double speed, const std::vector<Press> &presses) {
  for (const Press &p : presses) {
    const PlayCtrlStep s = playCtrlStep(p.ctrl, speed);
    if (p.sent.empty()) {
      EXPECT_FALSE(s.send) << int(p.ctrl);
    } else {
      EXPECT_TRUE(s.send);
      EXPECT_EQ(s.message, p.sent) << int(p.ctrl) << " at speed " << speed;
    }
    EXPECT_DOUBLE_EQ(s.speed, p.speedAfter);
    speed = s.speed;
  }
}

}  // namespace

TEST(PlayCtrl, FasterStopsAtFourSlowerRepeatsQuarter) {
  runSequence(1, {{DVM_PlayFast, {67, 2}, 2}, {DVM_PlayFast, {67, 4}, 4}, {DVM_PlayFast, {}, 4}});
  runSequence(1, {{DVM_PlaySlow, {68, 2}, 0.5}, {DVM_PlaySlow, {68, 4}, 0.25}, {DVM_PlaySlow, {68, 4}, 0.25}});
  // back up from slow: 1/4 → 1/2 → 1 is "67 1" (the scale byte of speed 1)
  runSequence(0.25, {{DVM_PlayFast, {68, 2}, 0.5}, {DVM_PlayFast, {67, 1}, 1}});
  // pause and play reset the speed
  runSequence(4, {{DVM_PlayPause, {73}, 1}, {DVM_Play, {66}, 1}});
}

// The container engine paces pictures itself: every change of the window's speed, the resets of
// play and pause included, is passed on one factor of two at a time; refused or repeated
// presses pass nothing.
TEST(PlayCtrl, TheDecoderFollowsTheWindowsSpeed) {
  struct Row {
    uint8_t ctrl;
    double before;
    std::vector<uint8_t> decoder;
  };
  const Row rows[] = {
      {DVM_PlayFast, 1, {DVM_PlayFast}},
      {DVM_PlayFast, 2, {DVM_PlayFast}},
      {DVM_PlayFast, 4, {}},
      {DVM_PlayFast, 0.25, {DVM_PlayFast}},
      {DVM_PlaySlow, 1, {DVM_PlaySlow}},
      {DVM_PlaySlow, 0.25, {}},
      {DVM_PlayPause, 4, {DVM_PlaySlow, DVM_PlaySlow}},
      {DVM_Play, 0.25, {DVM_PlayFast, DVM_PlayFast}},
      {DVM_Play, 1, {}},
      {DVM_PlayChangePos, 2, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.ctrl) << " at " << r.before);
    EXPECT_EQ(playCtrlStep(r.ctrl, r.before).decoderSpeed, r.decoder);
  }
}

// A step reports its side effects as separate flags, so a command can reach the decoder without
// changing the window's state, as ending a cut does here.
TEST(PlayCtrl, StatesAndSideEffects) {
  const PlayCtrlStep pause = playCtrlStep(DVM_PlayPause, 2);
  EXPECT_TRUE(pause.setState && pause.state == DVM_PlayPause && pause.decoderCtrl);
  const PlayCtrlStep stop = playCtrlStep(DVM_PlayStop, 1);
  EXPECT_TRUE(stop.stopStream);
  EXPECT_EQ(stop.message, std::vector<uint8_t>{71});
  const PlayCtrlStep cutEnd = playCtrlStep(DVM_PlayCutEnd, 1);
  EXPECT_TRUE(cutEnd.decoderCtrl);
  EXPECT_FALSE(cutEnd.setState);
}

TEST(PlayCtrl, SeekSendsPositionAndClearsDecoder) {
  const double p = 46000.5;  // 2025-12-09 12:00
  const PlayCtrlStep s = playCtrlStep(DVM_PlayChangePos, 1, p);
  // One command byte plus the eight bytes of a double.
  ASSERT_EQ(s.message.size(), 9u);
  EXPECT_EQ(s.message[0], 56);
  // 46000.5 as a little-endian IEEE double
  const std::vector<uint8_t> bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x76, 0xe6, 0x40};
  EXPECT_EQ(std::vector<uint8_t>(s.message.begin() + 1, s.message.end()), bytes);
  EXPECT_TRUE(s.clearDecoder);
  EXPECT_EQ(s.state, DVM_PlayChangePos);
}

// A speed of 0 gives empty texts. Slow speeds are shown as their inverse, 0.25 as 4倍. The status
// and caption use different words for fast play, so neither can be derived from the other.
TEST(PlayCtrl, SpeedTexts) {
  struct Row {
    double s;
    const char *status, *caption;
  } rows[] = {{0, "", ""},
              {1, "播放速度: 正常", "正常速度"},
              {0.25, "播放速度: 4倍慢速", "4倍慢速"},
              {0.5, "播放速度: 2倍慢速", "2倍慢速"},
              {2, "播放速度: 2倍加速", "2倍快速"},
              {4, "播放速度: 4倍加速", "4倍快速"}};
  for (const Row &r : rows) {
    EXPECT_EQ(speedStatusText(r.s), r.status) << r.s;
    EXPECT_EQ(speedCaptionText(r.s), r.caption) << r.s;
  }
}

TEST(DataChain, QueueOwnsFramesAndKeepsTotal) {
  TDataChain q;
  EXPECT_EQ(q.GetData(), nullptr);
  EXPECT_EQ(q.total(), 0u);
  std::vector<uint8_t> a(100, 1), b(50, 2);
  q.AddData(2, 1.0, a.data(), 100);
  q.AddData(4, 2.0, b.data(), 50);
  a.assign(100, 9);  // the queue keeps its own copy
  EXPECT_EQ(q.total(), 150u);
  // Takes the oldest frame off the queue and its length off the total: 150 - 100 leaves 50.
  auto f = q.GetData();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(q.total(), 50u);
  EXPECT_EQ(f->header.fdatalen, 100u);
  // Still 1 although the source buffer now holds 9.
  EXPECT_EQ(f->header.fdata[0], 1);
  EXPECT_EQ(f->header.fdatatype, 2);
  q.CleanData();
  EXPECT_EQ(q.total(), 0u);
  // An empty queue returns null at once instead of waiting for a frame.
  EXPECT_EQ(q.GetData(), nullptr);
}
