// morvane-cli's state and log commands against the simulator: the event log (rows, JSON, the
// query the window would not send, exports), remote controls with their confirmations (and
// without them), and `watch` feeding the state monitor's rules.
#ifdef MORVANE_CLI_PATH
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <thread>

#include "clirun.h"
#include "core/guid.h"
#include "harness.h"

namespace morvane::itest {
namespace {

class CliState : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = startSim(sim::defaultSite());
    ASSERT_TRUE(sim);
    base = "--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 ";
  }
  CliRun cli(const std::string &args) { return runCli(base + args, "888888"); }
  static std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  std::unique_ptr<sim::SimServer> sim;
  std::string base;
  const std::string host = GUIDToString(sim::guidForKey("alarmhost", "alarm1"));
  const std::string park = GUIDToString(sim::guidForKey("encoder", "park"));
};

TEST_F(CliState, LogListsTheRecordsOfTheObjectAndType) {
  // two days of history: each camera has one recording start a day
  CliRun r = cli("log --object " + park + "000002 --type record --from \"2000-01-01 00:00:00\"");
  ASSERT_EQ(r.rc, 0) << r.out;
  auto l = lines(r.out);
  ASSERT_EQ(l.back(), "log: 7 records") << r.out;
  for (size_t i = 0; i + 1 < l.size(); ++i) {
    std::vector<std::string> cols;
    std::istringstream row(l[i]);
    for (std::string c; std::getline(row, c, '\t');) cols.push_back(c);
    ASSERT_EQ(cols.size(), 5u) << l[i];
    EXPECT_EQ(cols[0], "摄像机");
    EXPECT_EQ(cols[1], "录像");
    EXPECT_EQ(cols[3], "演示平台摄像机: 停车场");
    EXPECT_EQ(cols[4], "启动录像");
  }
  // JSON: the texts and the record's own fields
  CliRun j = cli("log --object " + host + "000003 --json --from \"2000-01-01 00:00:00\"");
  ASSERT_EQ(j.rc, 0) << j.out;
  EXPECT_NE(j.out.find("{\"devtype\":\"外部输入\",\"logtype\":\"报警\",\"time\":\""),
            std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("\"object\":\"NVS:演示平台报警输入: 防区4\",\"text\":\"外部报警触发\""),
            std::string::npos);
  EXPECT_NE(j.out.find("\"guid\":\"" + host + "\",\"port\":3,\"code\":16,\"data\":0}"),
            std::string::npos);
  EXPECT_NE(j.out.find("log: 14 records"), std::string::npos);
  // a server keeps no recording log: no query, no records
  CliRun none = cli("log --type record");
  EXPECT_EQ(none.rc, 0);
  EXPECT_NE(none.out.find("log: 0 records"), std::string::npos) << none.out;
  // bad arguments
  EXPECT_EQ(cli("log --from yesterday").rc, 1);
  EXPECT_EQ(cli("log --object 1234").rc, 1);
}

TEST_F(CliState, LogExportsAndAnUnansweredQuery) {
  const auto dir = std::filesystem::temp_directory_path() / ("morvane-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string x = (dir / "log.xlsx").string(), t = (dir / "log.txt").string();
  CliRun r = cli("log --from \"2000-01-01 00:00:00\" --xlsx " + x + " --txt " + t);
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_GT(std::filesystem::file_size(x), 1000u);
  std::ifstream in(t);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "设备类型\t日志类型\t时间\t对象\t描述");
  std::filesystem::remove_all(dir);
  sim->mute(DVM_RemoteLog, true);
  CliRun silent = cli("log --timeout 2");
  EXPECT_EQ(silent.rc, 5) << silent.out;
}

TEST_F(CliState, CtrlWaitsForEachConfirmation) {
  CliRun all = cli("ctrl " + host + " arm");
  EXPECT_EQ(all.rc, 0) << all.out;
  EXPECT_NE(all.out.find("confirmed 防区1: 布防开启\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("ctrl: 8 of 8 confirmed"), std::string::npos);
  CliRun off = cli("ctrl " + park + "000002 record-off");
  EXPECT_EQ(off.rc, 0) << off.out;
  EXPECT_NE(off.out.find("confirmed camera 3: 未录\n"), std::string::npos) << off.out;
  EXPECT_EQ(sim->siteSnapshot().root.encoders[2].channels[2].capture, 0);
  CliRun out = cli("ctrl " + host + "000001 output-on");
  EXPECT_NE(out.out.find("confirmed 继电器2: 正在输出"), std::string::npos) << out.out;
  // an input action on a camera does not fit; an unknown action is a usage error
  EXPECT_EQ(cli("ctrl " + park + "000002 arm").rc, 1);
  EXPECT_EQ(cli("ctrl " + park + "000002 explode").rc, 1);
  sim->mute(DVM_RemoteCtrl, true);
  CliRun lost = cli("ctrl " + host + "000000 disarm --timeout 1");
  EXPECT_EQ(lost.rc, 5) << lost.out;
  EXPECT_NE(lost.out.find("ctrl: 0 of 1 confirmed"), std::string::npos);
}

TEST_F(CliState, WatchPrintsAlarmEntriesAndLinkedCameras) {
  std::atomic<bool> done{false};
  CliRun r;
  std::thread t([&] {
    r = cli("watch --seconds 5");
    done = true;
  });
  // the tree loads first; keep raising the alarm until watch has ended
  while (!done) {
    sim->inputNotice("alarm1", 0, DVM_RemotesensorAlarmStart, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  t.join();
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("alarm:\t紧急\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tNVS:演示平台报警输入:防区1\t输入报警触发\n"), std::string::npos);
  const std::string gate = GUIDToString(sim::guidForKey("encoder", "gate")) + "000000";
  EXPECT_NE(r.out.find("show: " + gate + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" alarms\n"), std::string::npos);
  EXPECT_EQ(r.out.rfind("watch: ", r.out.size() - 1), r.out.rfind('\n', r.out.size() - 2) + 1);
}

}  // namespace
}  // namespace morvane::itest
#endif
