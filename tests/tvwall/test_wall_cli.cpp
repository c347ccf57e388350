// morvane-cli wall against the simulated platform: every sub-command with its output, the
// refusals that send nothing (exit 1), an unconfirmed change (exit 5) and a site without a wall
// (exit 6).
#ifdef MORVANE_CLI_PATH
#include <gtest/gtest.h>

#include "integration/clirun.h"
#include "integration/harness.h"

using namespace morvane;
using namespace morvane::itest;

namespace {

// Only output 31 starts with a camera, channel 0 of e1, so the first listing counts 1 link and
// screens 1 to 3 have none. Outputs 31 to 34 belong to screens 0 to 3 in that order.
constexpr const char *kSite = R"(
[server top]
type = 8
[server a]
parent = top
[encoder e1]
server = a
channels = 4
channelnames = 东门,西门,南门,北门
[wall w]
server = top
rows = 2
cols = 2
outputs = 31,32,33,34
cameras = e1:0
tvscenes = 早班
wallscenes = 日常,应急
)";

// A site that fails to parse records its error text and yields null, so a caller has to ASSERT the
// result before it asks for the port.
std::unique_ptr<sim::SimServer> wallSim() {
  std::string err;
  auto site = sim::parseSite(kSite, &err);
  EXPECT_TRUE(site) << err;
  return site ? startSim(std::move(*site)) : nullptr;
}

bool has(const CliRun &r, const std::string &text) { return r.out.find(text) != std::string::npos; }

}  // namespace

TEST(WallCli, EverySubCommand) {
  // One simulator serves the whole test and the runs build on each other: ids, link counts and
  // scene contents further down depend on the earlier commands, so their order matters.
  auto sim = wallSim();
  ASSERT_TRUE(sim);
  const std::string cli = "--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 wall";
  // A camera is written as the encoder's GUID text followed by the channel in six digits: 000000
  // is 东门, 000002 is 南门.
  const std::string cam = GUIDToString(sim::guidForKey("encoder", "e1"));
  auto run = [&](const std::string &args) { return runCli(cli + " " + args, "888888"); };

  CliRun r = run("");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "screen 0: output 31, camera " + cam + "000000 东门, source 信号源")) << r.out;
  EXPECT_TRUE(has(r, "screen 1: output 32, no camera, source")) << r.out;
  EXPECT_TRUE(has(r, "wall: 1 decoders, 4 screens, 1 links\n")) << r.out;

  r = run("--json");
  EXPECT_TRUE(has(r, R"({"decoders":1,"rows":2,"cols":2,"screens":[{"screen":0,"output":31,"camera":")"))
      << r.out;
  // Empty although the text form counts 1 links for the same wall: that count follows the cameras
  // shown, not this array.
  EXPECT_TRUE(has(r, R"("links":[]})")) << r.out;

  r = run("link 3 " + cam + "000002");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "screen 3: output 34, camera " + cam + "000002 南门")) << r.out;
  EXPECT_TRUE(has(r, "wall: 1 decoders, 4 screens, 2 links")) << r.out;

  r = run("join 0 2x2");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "link 0: screens 0,1,2,3\n")) << r.out;
  r = run("split 0");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_FALSE(has(r, "link 0:")) << r.out;

  // no source table here: source 3 is controller input 0, which no output feeds, so the
  // platform refuses it and nothing confirms
  r = run("--confirm 1 source 1 3");
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_TRUE(has(r, "no confirming answer within 1 s")) << r.out;

  // Takes back the camera linked to screen 3 above, so only 东门 on screen 0 is left for the two
  // saves below.
  r = run("clear 3");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "screen 3: output 34, no camera")) << r.out;

  r = run("scenes");
  EXPECT_EQ(r.rc, 0) << r.out;
  // The whole output is compared, so an extra line fails too. The tv scene has id 1, which is why
  // the next save gets 2, while wall scenes count from 0.
  EXPECT_EQ(r.out, "tv scene 1 早班\nwall scene 0 日常\nwall scene 1 应急\nscenes: 1 tv scenes, 2 wall scenes\n");

  r = run("save 晚班");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "saved tv scene 2 晚班\n");
  r = run("wallsave 1 检修");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "saved wall scene 1 检修\n");
  // Empties the wall first, so a camera on screen 0 after the recall can only come from scene 2.
  r = run("clear --all");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "wall: 1 decoders, 4 screens, 0 links")) << r.out;
  r = run("recall 2");  // screen 0 had 东门 when saved
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "screen 0: output 31, camera " + cam + "000000")) << r.out;
  r = run("--confirm 2 wallrecall 1");  // the saved wall had only 东门 too: nothing changes
  EXPECT_EQ(r.rc, 5) << r.out;
  r = run("delete 2");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "deleted tv scene 2\n");
  // Comes last because it changes the wall itself: 1 x 3 leaves three screens where the steps
  // above need four.
  r = run("layout 1 3");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r, "wall: 1 decoders, 3 screens")) << r.out;
}

TEST(WallCli, BadInputSendsNothing) {
  auto sim = wallSim();
  ASSERT_TRUE(sim);
  const std::string cli = "--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 wall";
  auto run = [&](const std::string &args) { return runCli(cli + " " + args, "888888"); };
  // The wall is 2 x 2, so screens 4 and 9 do not exist, and a 2x2 block from screen 1 would need a
  // third column.
  for (const char *bad : {"link 4 x", "link 0 nosuchcamera", "clear 9", "layout 0 3", "layout 16 16",
                          "join 1 2x2", "save ", "delete 300", "wallsave 1",
                          "save aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "nonsense"}) {
    CliRun r = run(bad);
    EXPECT_EQ(r.rc, 1) << bad << "\n" << r.out;
  }
  // each run logged in and asked for the wall, nothing else
  for (const auto &f : sim->received()) {
    if (f.ftype == DVM_NatCode) {
      EXPECT_EQ(f.fsubtype, DVM_NatCodeInfo);
    }
  }
}

TEST(WallCli, NoWallExitsSix) {
  auto sim = startSim(sim::defaultSite());  // a server without child servers has no wall
  ASSERT_TRUE(sim);
  // No --confirm is given, so this run waits out the 10 s named in the expected text.
  CliRun r = runCli("--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 wall", "888888");
  EXPECT_EQ(r.rc, 6) << r.out;
  EXPECT_TRUE(has(r, "no TV wall answer within 10 s")) << r.out;
}
#endif
