// morvane-cli maps against the simulator: the fetched files are the simulator's own, a refused
// name is skipped with nothing written outside the folder, a cut link is retried once, and a
// lying list ends with exit code 5.
#ifdef MORVANE_CLI_PATH
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "clirun.h"
#include "harness.h"
#include "sim/maps.h"

namespace morvane::itest {
namespace {

namespace fs = std::filesystem;

// Runs the map download end to end and compares the result byte for byte with a reference set. The
// fixture starts a simulator and writes the same demo maps to dir/want, while the tests that fetch
// send the CLI's output to dir/out. Both folders are read into maps from file name to content, so
// a missing, extra or altered file shows up in one comparison. A folder that can't be opened gives
// an empty map, because the iterator takes an error code instead of throwing.
std::map<std::string, std::string> filesOf(const fs::path &dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().filename().string()] = {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  return out;
}

class CliMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = startSim(sim::defaultSite());
    ASSERT_TRUE(sim);
    server = "--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 ";
    dir = fs::temp_directory_path() / ("cli-maps-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left, since a
    // stale file in dir/out would count as fetched.
    fs::remove_all(dir);
    std::string err;
    ASSERT_TRUE(sim::writeMaps((dir / "want").string(), sim::demoMaps(sim::defaultSite()), &err)) << err;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The fetched folder without "ls.txt".
  std::map<std::string, std::string> fetched() {
    auto f = filesOf(dir / "out");
    f.erase("ls.txt");
    return f;
  }

  std::unique_ptr<sim::SimServer> sim;
  std::string server;
  fs::path dir;
};

TEST_F(CliMaps, ListOutAndCheck) {
  CliRun list = runCli(server + "maps --list", "888888");
  EXPECT_EQ(list.rc, 0) << list.out;
  EXPECT_NE(list.out.find("园区总图\n仓库平面图\nmaps: 2 maps\n"), std::string::npos) << list.out;

  CliRun r = runCli(server + "maps --out " + (dir / "out").string() + " --check", "888888");
  EXPECT_EQ(r.rc, 0) << r.out;
  const auto want = filesOf(dir / "want");
  EXPECT_EQ(fetched(), want);
  // The expected size is taken from the reference picture, so the check follows the demo maps if
  // they change; at() throws if that picture is missing.
  const std::string jpg = std::to_string(want.at("园区总图.jpg").size());
  EXPECT_NE(r.out.find("map 园区总图: jpg " + jpg + ", pf "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("maps: 2 maps, 6 files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("map 园区总图: picture 1920x1200, symbols 12, cameras 8, inputs 2, outputs 1, unbound 0"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("map 仓库平面图: picture 1600x1000, symbols 10, cameras 6, inputs 2, outputs 1, unbound 0"),
            std::string::npos)
      << r.out;
}

TEST_F(CliMaps, RefusedNameIsSkipped) {
  EXPECT_EQ(sim->control("mapname ../x"), "ok\n");
  CliRun r = runCli(server + "maps --out " + (dir / "out").string(), "888888");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("maps: refused name \"../x\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("maps: 2 maps, 6 files"), std::string::npos) << r.out;
  EXPECT_EQ(fetched(), filesOf(dir / "want"));
  // Seen from dir/out, the name ../x resolves to dir/x, so these two paths are where files of that
  // name would land if it were used.
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
  EXPECT_FALSE(fs::exists(dir / "x.pf"));
}

TEST_F(CliMaps, CutLinkIsRetriedOnce) {
  EXPECT_EQ(sim->control("mapcut"), "ok\n");
  CliRun r = runCli(server + "maps --out " + (dir / "out").string(), "888888");
  EXPECT_EQ(r.rc, 0) << r.out;
  size_t retries = 0;
  // The ++p steps past the start of a hit; without it find would return the same place for ever.
  for (size_t p = 0; (p = r.out.find("retrying", p)) != std::string::npos; ++p) ++retries;
  EXPECT_EQ(retries, 1u) << r.out;
  EXPECT_EQ(fetched(), filesOf(dir / "want"));
}

TEST_F(CliMaps, LyingListExitsWithFive) {
  EXPECT_EQ(sim->control("lie maps"), "ok\n");
  CliRun r = runCli(server + "maps --out " + (dir / "out").string(), "888888");
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_NE(r.out.find("maps: fetch failed"), std::string::npos) << r.out;
  // After a failed fetch the list file must not be left in the output folder either.
  EXPECT_FALSE(fs::exists(dir / "out" / "ls.txt"));
}

}  // namespace
}  // namespace morvane::itest
#endif
