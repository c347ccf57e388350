// morvane-cli as a program: the whole tree of the demo site with its summary, and the exit
// codes and messages of a refused login and an unreachable server.
#ifdef MORVANE_CLI_PATH
#include "clirun.h"
#include "harness.h"

namespace morvane::itest {
namespace {

TEST(CliSim, TreeOfTheDemoSite) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  const std::string server = "--server 127.0.0.1:" + std::to_string(sim->port());
  CliRun r = runCli(server + " --user 888888 tree", "888888");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("servers 1 devices 4 channels 29 alarm-hosts 2 inputs 12 outputs 6 cells 4"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("演示平台\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  楼宇(11/12)\n"), std::string::npos);
  // leaves carry the camera id: device GUID and the channel as six digits
  const std::string id = GUIDToString(sim::guidForKey("encoder", "store")) + "000015";
  EXPECT_NE(r.out.find("camera 16  " + id + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("888888\n"), std::string::npos) << "the password is never printed";

  CliRun refused = runCli(server + " --user 888888 tree", "wrong");
  EXPECT_EQ(refused.rc, 2);
  EXPECT_NE(refused.out.find("login refused"), std::string::npos) << refused.out;
}

TEST(CliSim, UnreachableServerExitsWithThree) {
  CliRun r = runCli("--server 127.0.0.1:1 --user 888888 tree", "888888");
  EXPECT_EQ(r.rc, 3);
  EXPECT_NE(r.out.find("cannot reach the server at 127.0.0.1:1"), std::string::npos) << r.out;
  CliRun usage = runCli("--user 888888 tree", "888888");
  EXPECT_EQ(usage.rc, 1);
  EXPECT_NE(usage.out.find("usage: morvane-cli"), std::string::npos);
}

}  // namespace
}  // namespace morvane::itest
#endif
