// The platform fails while the desktop client plays sixteen cameras: killed and started again,
// every link dropped, silent, sending garbage and lying counts. The UI thread keeps turning,
// the windows stop showing a frozen picture while nothing arrives, the links log in again
// without reloading the tree, and the pictures come back.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTabWidget>

#include "test_robust_client.h"

namespace morvane {
namespace {

using robust::WholeClient;

constexpr int kWindows = 16;

// Logged in, tree loaded, sixteen channels of the 16-channel encoder playing.
class SixteenPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(client.port, 0);
    ASSERT_TRUE(client.login());
    client.openMain();
    ASSERT_TRUE(client.loaded()) << "the tree never completed";
    client.main->livePage()->chooseLayout(kWindows);
    cams = client.cameras("仓库");
    ASSERT_EQ(cams.size(), static_cast<size_t>(kWindows));
    ASSERT_EQ(client.open(cams), kWindows);
    ASSERT_TRUE(robust::pumpUntil([&] { return client.allWindows(kWindows, true); }))
        << "not every window showed a picture";
    treeItems = client.main->livePage()->devTree().count();
  }

  // Every window plays again.
  bool allPlaying(int limitMs = 30000) {
    return robust::pumpUntil([&] { return client.allWindows(kWindows, true); }, limitMs);
  }
  bool noneShowsAPicture(int limitMs = 15000) {
    return robust::pumpUntil([&] { return client.allWindows(kWindows, false); }, limitMs);
  }
  void expectStreamsStillOpen() {
    for (int w = 0; w < kWindows; ++w) EXPECT_GE(client.live()->getJqPewInfolsIDX(w).port, 0) << w;
  }

  WholeClient client;
  std::vector<tJqNodebase *> cams;
  size_t treeItems = 0;
  robust::LoopGapMeter gaps;
};

TEST_F(SixteenPlaying, PlatformKilledAndStartedAgain) {
  gaps.start();
  client.sim->stop();
  EXPECT_TRUE(noneShowsAPicture()) << "a window kept its last picture after the platform died";
  expectStreamsStillOpen();  // the operator's windows stay assigned
  // The operator goes through the windows on the colour page: each selection asks for the
  // camera's picture controls over the dead server link.
  test::child<QTabWidget>(client.main, "pgCtrl")->setCurrentIndex(1);
  for (int w = 0; w < kWindows; ++w) {
    client.grid()->setcur(w);
    robust::pumpFor(60);
  }
  robust::pumpFor(1000);  // retries against a dead port meanwhile

  ASSERT_TRUE(client.restartSim());
  EXPECT_TRUE(allPlaying()) << "the windows did not recover when the platform came back";
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().logins >= 1; }));
  gaps.stop();
  std::printf("[ figure ] longest event-loop gap, platform killed and restarted: %lld ms\n",
              static_cast<long long>(gaps.maxGapMs()));
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  const sim::SimCounters c = client.sim->counters();
  EXPECT_EQ(c.treeRequests, 0u) << "the tree was loaded again after the reconnect";
  robust::pumpFor(1000);
  EXPECT_EQ(client.sim->counters().logins, 1u) << "more than one server link logged in";
  EXPECT_EQ(c.preLogins, 0u);
  EXPECT_EQ(client.main->livePage()->devTree().count(), treeItems);

  // Re-opening works: stop everything, open four of them again.
  client.live()->DVStopPreviewAll();
  EXPECT_TRUE(client.allWindows(kWindows, false));
  client.main->livePage()->chooseLayout(4);
  ASSERT_EQ(client.open({cams.begin(), cams.begin() + 4}), 4);
  EXPECT_TRUE(robust::pumpUntil([&] { return client.allWindows(4, true); }));
  EXPECT_LT(client.shutdown(), 30000);
}

TEST_F(SixteenPlaying, EveryLinkDropped) {
  const uint64_t loginsBefore = client.sim->counters().logins;
  const uint64_t treesBefore = client.sim->counters().treeRequests;
  gaps.start();
  client.sim->dropAllLinks();
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().logins > loginsBefore; }))
      << "the command link did not log in again";
  EXPECT_TRUE(allPlaying());
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  EXPECT_EQ(client.sim->counters().treeRequests, treesBefore);
  EXPECT_EQ(client.main->livePage()->devTree().count(), treeItems);
  expectStreamsStillOpen();
}

// The platform restarts (every link dropped, the port closed for 4 s): the windows show no
// signal meanwhile, then the links come back on their own.
TEST_F(SixteenPlaying, PlatformRestartsOnItsPort) {
  const uint64_t loginsBefore = client.sim->counters().logins;
  const uint64_t treesBefore = client.sim->counters().treeRequests;
  gaps.start();
  client.sim->refuseFor(std::chrono::seconds(4));
  EXPECT_TRUE(noneShowsAPicture(10000));
  EXPECT_TRUE(allPlaying());
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().logins > loginsBefore; }));
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  EXPECT_EQ(client.sim->counters().treeRequests, treesBefore);
  EXPECT_EQ(client.main->livePage()->devTree().count(), treeItems);
}

// Silence: the sockets stay open but nothing comes. The media watchdog (shortened) reconnects
// the silent links; the windows show no signal meanwhile and play again once the platform talks.
TEST_F(SixteenPlaying, SilenceIsCaughtByTheMediaWatchdog) {
  // While silent the platform ignores what it reads, so the reconnections are what it counts.
  const uint64_t connectionsBefore = client.sim->counters().connections;
  gaps.start();
  client.sim->setSilent(true);
  EXPECT_TRUE(noneShowsAPicture()) << "a window kept its last picture while the stream was silent";
  ASSERT_TRUE(robust::pumpUntil([&] {
    return client.sim->counters().connections >= connectionsBefore + kWindows;
  })) << "the silent media links were not reconnected";
  client.sim->setSilent(false);
  EXPECT_TRUE(allPlaying());
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  expectStreamsStillOpen();
}

// Garbage between frames and payloads whose counts claim more than they carry: dropped and
// logged, the session goes on (the pictures keep coming, the tree stays as it was).
TEST_F(SixteenPlaying, GarbageAndLyingPayloadsAreDropped) {
  gaps.start();
  client.sim->sendGarbage(777);
  client.sim->sendGarbage(333, true);
  for (sim::LieKind k : {sim::LieKind::Tree, sim::LieKind::Cells, sim::LieKind::State,
                         sim::LieKind::Presets, sim::LieKind::Notice})
    client.sim->sendLyingPayload(k);
  client.sim->sendOversizedFrame(1 << 20);
  client.sim->sendOversizedFrame(1 << 20, true);
  robust::pumpFor(1500);
  EXPECT_TRUE(allPlaying());
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  EXPECT_EQ(client.main->livePage()->devTree().count(), treeItems);

  // The command link still works: a notice sent after the garbage is applied.
  ASSERT_TRUE(client.sim->setDeviceOnline("store", false));
  EXPECT_TRUE(robust::pumpUntil([&] {
    for (DevTreeItem *i : client.main->livePage()->devTree().items())
      if (i->node == cams[0] && !i->enabled) return true;
    return false;
  })) << "a notice after the garbage was not applied";

  EXPECT_LT(client.shutdown(), 30000);
  const std::string log = client.clientLog();
  for (const char *line :
       {"already loaded; reply ignored", "state reply dropped", "presets reply too short",
        "device state notice dropped", "longer than the 1048576-byte receive buffer: dropped"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The client closes while the platform is gone or silent: the links being retried, or open
// without an answer, do not hold the shutdown up and every stream is released.
class ShutdownWithoutPlatform : public ::testing::TestWithParam<bool /*dead, else silent*/> {};

TEST_P(ShutdownWithoutPlatform, IsBoundedAndReleasesEveryStream) {
  WholeClient client;
  ASSERT_TRUE(client.login());
  client.openMain();
  ASSERT_TRUE(client.loaded());
  client.main->livePage()->chooseLayout(kWindows);
  ASSERT_EQ(client.open(client.cameras("仓库")), kWindows);
  ASSERT_TRUE(robust::pumpUntil([&] { return client.allWindows(kWindows, true); }));
  if (GetParam())
    client.sim->stop();
  else
    client.sim->setSilent(true);
  robust::pumpFor(1500);  // retries (dead) or the media watchdog (silent) at work
  client.services->stop();
  PreviewStreamOps ops = client.services->streamOps();
  for (int w = 0; w < kWindows; ++w) EXPECT_FALSE(ops.record(w)->inuse.load()) << w;
  EXPECT_LT(client.shutdown(), 30000);
}

INSTANTIATE_TEST_SUITE_P(Robust, ShutdownWithoutPlatform, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Dead" : "Silent"; });

}  // namespace
}  // namespace morvane
