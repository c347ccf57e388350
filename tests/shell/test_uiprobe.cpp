// The benchmark's grid probe on a real 64-window grid against the in-process platform: the
// layout change to 16 and back and the reversed-scene recall are each reported once, with a
// figure (no timeout), and leave every window playing the camera the recall gave it.
#include <gtest/gtest.h>

#include <regex>

#include "live/livepage.h"
#include "shell/test_robust_client.h"
#include "shell/uiprobe.h"

namespace morvane {
namespace {

using robust::WholeClient;

TEST(UiProbe, LayoutChangeAndReversedRecallAreTimedUntilEveryWindowPaints) {
  WholeClient client(sim::generatedSite(1, 64));
  ASSERT_TRUE(client.login());
  client.openMain();
  ASSERT_TRUE(client.loaded());
  client.main->livePage()->chooseLayout(64);
  const auto cams = client.cameras();
  ASSERT_EQ(cams.size(), 64u);
  ASSERT_EQ(client.open(cams), 64);
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 64; }));
  std::vector<tJqNodebase *> before;
  for (int w = 0; w < 64; ++w) before.push_back(client.live()->windowNode(w));

  std::vector<std::string> reported;
  UiProbe probe(*client.main->livePage(), [&](const std::string &l) { reported.push_back(l); });
  bool done = false;
  ASSERT_TRUE(probe.run([&] { done = true; }));
  EXPECT_FALSE(probe.run()) << "one run at a time";
  ASSERT_TRUE(robust::pumpUntil([&] { return done; }, 90000));

  ASSERT_EQ(reported.size(), 3u);
  EXPECT_TRUE(std::regex_match(reported[0], std::regex("uiprobe: layout64 64->16 [0-9]+ ms")))
      << reported[0];
  EXPECT_TRUE(std::regex_match(reported[1], std::regex("uiprobe: layout64 16->64 [0-9]+ ms")))
      << reported[1];
  EXPECT_TRUE(std::regex_match(reported[2], std::regex("uiprobe: recall64 [0-9]+ ms")))
      << reported[2];
  EXPECT_EQ(probe.lines(), reported);
  EXPECT_FALSE(probe.running());

  EXPECT_EQ(client.grid()->nVideo(), 64);
  for (int w = 0; w < 64; ++w)
    EXPECT_EQ(client.live()->windowNode(w), before[63 - size_t(w)]) << "window " << w;
  EXPECT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 64; }))
      << "one stream per window, none left over";
}

}  // namespace
}  // namespace morvane
