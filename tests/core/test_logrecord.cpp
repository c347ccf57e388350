/*
 * Checks a log that takes lines from callers through addLog and has a background thread write them
 * to a file. Most tests put the log in an inner scope, because its destructor writes what is still
 * queued; the file is read only after that scope closes. The fixture supplies a fresh folder per
 * test and splits the file into lines. Event records added with addsyslog are counted in memory
 * and never reach the file.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/logrecord.h"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LogRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morvane-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_path = m_dir + "/clientLog.txt";
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string readLog() const {
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Only CR LF ends a line. A remainder without it is returned with a visible marker, so a cut-off
  // or wrongly ended last line makes the comparison fail instead of passing unnoticed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = readLog();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t e = all.find("\r\n", pos);
      if (e == std::string::npos) {
        out.push_back(all.substr(pos) + "<no CR LF>");
        break;
      }
      out.push_back(all.substr(pos, e - pos));
      pos = e + 2;
    }
    return out;
  }
  std::string m_dir, m_path;
};

const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");

}  // namespace

TEST_F(LogRecordTest, LinesAreTimeBlankTextCrLfInGbk) {
  {
    tLogRecord log(m_path);
    EXPECT_TRUE(log.isOpen());
    log.addLog("gIOClientMem.Free");
    log.addLog("程序启动完成.");
    log.addLog("");
  }
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_TRUE(std::regex_search(l[0], kStamp)) << l[0];
  // The stamp takes 19 characters and one blank follows, so the text starts at index 20. An empty
  // text therefore still gives a line of 20 characters.
  EXPECT_EQ(l[0].substr(20), "gIOClientMem.Free");
  // "程序启动完成." in code page 936
  EXPECT_EQ(l[1].substr(20), "\xB3\xCC\xD0\xF2\xC6\xF4\xB6\xAF\xCD\xEA\xB3\xC9.");
  EXPECT_EQ(l[2].size(), 20u);
  EXPECT_EQ(l[2][19], ' ');
}

TEST_F(LogRecordTest, EveryStartRecreatesTheFile) {
  {
    tLogRecord first(m_path);
    first.addLog("first run");
  }
  ASSERT_NE(readLog().find("first run"), std::string::npos);
  {
    tLogRecord second(m_path);
    second.addLog("second run");
  }
  auto l = lines();
  // A single line proves that opening the log discarded the first run's content instead of
  // appending to it.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(20), "second run");
}

TEST_F(LogRecordTest, LinesQueuedJustBeforeDestroyReachTheFile) {
  {
    tLogRecord log(m_path);
    // The pause gives the writer thread time to start before the burst. The scope then ends right
    // after the last addLog, so the destructor has to deal with whatever is still waiting, in
    // order.
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 2000; ++i) log.addLog("line " + std::to_string(i));
  }
  auto l = lines();
  ASSERT_EQ(l.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(l[i].substr(20), "line " + std::to_string(i));
}

TEST_F(LogRecordTest, LinesAfterStopAreWrittenByDestroy) {
  {
    tLogRecord log(m_path);
    log.addLog("before stop");
    log.stop();
    log.addLog("after stop");
    log.stop();  // a second stop is harmless
  }
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].substr(20), "after stop");
}

TEST_F(LogRecordTest, WriterThreadWritesWhileRunningAtIdlePriority) {
  tLogRecord log(m_path);
  // The log stays alive for the whole test, so the destructor cannot be what writes this line.
  // Polling allows up to 500 waits of 10 ms, about five seconds, since an idle-priority thread may
  // wait long for a processor on a busy machine.
  log.addLog("while running");
  // the writer thread, not the destructor, puts the line in the file
  for (int i = 0; i < 500 && readLog().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(readLog().find("while running"), std::string::npos);

  bool found = false;
  // Linux lists each thread of the process as a folder named by its thread id, with the thread's
  // name in comm. That id is what sched_getscheduler needs to query the writer instead of the
  // calling thread.
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "log") {
        found = true;
        EXPECT_EQ(sched_getscheduler(std::atoi(e->d_name)), SCHED_IDLE);
      }
    }
    closedir(d);
  }
  EXPECT_TRUE(found) << "no thread named log";
}

TEST_F(LogRecordTest, ConcurrentWritersLoseNoLine) {
  {
    tLogRecord log(m_path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) log.addLog("t" + std::to_string(t) + " " + std::to_string(i));
      });
    // The callers must be joined before the log goes out of scope, as they use it by reference.
    for (auto &th : threads) th.join();
  }
  auto l = lines();
  ASSERT_EQ(l.size(), 4000u);
  // each thread's lines keep their order
  std::vector<int> next(8, 0);
  for (const std::string &line : l) {
    // In a line such as "t3 17" after the stamp, index 20 is the t, 21 the thread digit and 23 the
    // start of the counter. This works only while thread numbers have one digit.
    int t = line[21] - '0';
    EXPECT_EQ(line.substr(23), std::to_string(next[t]++));
  }
}

TEST_F(LogRecordTest, UncreatableFileDropsLinesQuietly) {
  tLogRecord log(m_dir + "/no/such/dir/clientLog.txt");
  EXPECT_FALSE(log.isOpen());
  // With no file open, addLog must still return normally, and so must the destructor that follows.
  log.addLog("dropped");
}

TEST_F(LogRecordTest, EventRecordsAreKeptButBounded) {
  {
    tLogRecord log(m_path);
    tJQDevRecord r{};
    // Ten records more than the limit are added, and the count must stop exactly at the limit.
    for (size_t i = 0; i < tLogRecord::kMaxSysLogs + 10; ++i) {
      r.fID = static_cast<int32_t>(i);
      log.addsyslog(r);
    }
    EXPECT_EQ(log.syslogCount(), tLogRecord::kMaxSysLogs);
  }
  EXPECT_EQ(readLog(), "");  // never written
}
