// The platform goes away again and again while sixteen windows play: killed and started three
// times, or flapping. Every time the streams come back once the command link has logged in,
// one stream per window, no window left with a notice, and no thread or descriptor left over.
// Run under ThreadSanitizer, this is the race check of the recovery path.
#include <dirent.h>
#include <gtest/gtest.h>

#include "shell/test_robust_client.h"

namespace morvane {
namespace {

using robust::WholeClient;

constexpr int kWindows = 16;

int entries(const char *dir) {
  int n = 0;
  if (DIR *d = ::opendir(dir)) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n - 2;
}

class SixteenWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client.login());
    client.openMain();
    ASSERT_TRUE(client.loaded());
    client.main->livePage()->chooseLayout(kWindows);
    ASSERT_EQ(client.open(client.cameras("仓库")), kWindows);
    ASSERT_TRUE(playing());
  }
  bool noNotices() const {
    for (int w = 0; w < kWindows; ++w)
      if (!client.grid()->windowNotice(w).isEmpty()) return false;
    return true;
  }
  bool playing(int limitMs = 30000) {
    return robust::pumpUntil(
        [&] {
          return noNotices() && client.sim->counters().activeStreams == kWindows &&
                 client.allWindows(kWindows, true);
        },
        limitMs);
  }
  WholeClient client;
};

TEST_F(SixteenWindows, KilledAndStartedAgainThreeTimes) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    client.sim->stop();
    robust::pumpFor(800);
    ASSERT_TRUE(client.restartSim());
    ASSERT_TRUE(playing()) << "the windows did not come back";
    const sim::SimCounters c = client.sim->counters();
    EXPECT_EQ(c.logins, 1u);
    EXPECT_EQ(c.refusedUnauthenticated, 0u) << "a stream was asked for before the login";
    EXPECT_EQ(c.liveRequests, static_cast<uint64_t>(kWindows)) << "one request per window";
  }
}

TEST_F(SixteenWindows, AFlappingPlatformLeavesNoWindowStuckAndNoDuplicateStream) {
  robust::pumpFor(500);
  const int threadsBefore = entries("/proc/self/task");
  const int fdsBefore = entries("/proc/self/fd");
  for (int flap = 0; flap < 6; ++flap) {
    client.sim->refuseFor(std::chrono::milliseconds(1000));  // down 1 s
    robust::pumpFor(2000);                                  // up about 1 s
  }
  ASSERT_TRUE(playing()) << "a window was left stuck";
  robust::pumpFor(1500);
  EXPECT_EQ(client.sim->counters().activeStreams, static_cast<uint64_t>(kWindows))
      << "a window holds two streams";
  for (int w = 0; w < kWindows; ++w) EXPECT_TRUE(client.live()->getJqPewInfolsIDX(w).inuse) << w;
  // The pool keeps its connections for reuse; what is left over after the flapping is the
  // same as before it, give or take a thread the system starts on its own.
  EXPECT_LE(entries("/proc/self/task"), threadsBefore + 2);
  EXPECT_LE(entries("/proc/self/fd"), fdsBefore + 2);
  std::printf("[ figure ] threads %d -> %d, descriptors %d -> %d after six flaps\n",
              threadsBefore, entries("/proc/self/task"), fdsBefore, entries("/proc/self/fd"));
}

}  // namespace
}  // namespace morvane
