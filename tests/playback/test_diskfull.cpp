// A download whose disk fills up: the task stops ("停止下载") and the log names its file, what
// was written before stays in the file byte for byte, and a task that still fits goes on to its
// end. A full disk is stood in for by this process's file-size limit (RLIMIT_FSIZE with SIGXFSZ
// ignored, so a write past it fails with EFBIG as on a full file system), which needs no root.
// Each test case runs in its own process, so the limit touches no other case.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/logsink.h"
#include "core/oletime.h"
#include "enginefixture.h"
#include "filefixture.h"
#include "playback/logic/downloadengine.h"
#include "playback/logic/downloadwriter.h"
#include "sim/recordings.h"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using pbtest::slurp;
using pbtest::TempDir;

class LogCapture : public LogSink {
 public:
  LogCapture() { installLogSink(this); }
  ~LogCapture() override { installLogSink(nullptr); }
  void AddLogText(std::string_view text, bool) override {
    std::lock_guard l(m_mutex);
    m_lines.emplace_back(text);
  }
  void AddLogText1(std::string_view, bool) override {}
  void AddLog(int, int) override {}
  bool any(const std::string &needle) {
    std::lock_guard l(m_mutex);
    for (const std::string &s : m_lines)
      if (s.find(needle) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::lock_guard l(m_mutex);
    std::string out;
    for (const std::string &s : m_lines) out += s + "\n";
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// While alive, no file of this process grows past `bytes`; writes beyond fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = m_old;
    r.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  bool ok() const { return m_ok; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
  bool m_ok = false;
};

const uint8_t kKey[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
const uint8_t kP[] = {0, 0, 0, 1, 0x41, 4, 5, 6};

}  // namespace

// The writer alone: the failing write is reported (Failed, not More), the file keeps every
// complete group written before, and nothing is written after the failure.
TEST(DiskFull, WriterReportsTheFailureAndKeepsTheWrittenGroups) {
  TempDir d;
  LogCapture log;
  const double b = oleFromLocal(2024, 3, 1, 10, 0, 0);
  const std::string path = d.file("full.H264");
  DownloadWriter w(path, 1, b, b + 1.0 / 24);
  ASSERT_TRUE(w.ok());
  // groups of one key frame and 24 predicted frames, each 200 bytes
  std::vector<uint8_t> key(200, 0x11), p(200, 0x22);
  std::memcpy(key.data(), kKey, sizeof kKey);
  std::memcpy(p.data(), kP, sizeof kP);
  const rlim_t limit = 64 * 1024;
  WriteResult last = WriteResult::More;
  uint64_t writtenBeforeFailure = 0;
  {
    FileSizeLimit lim(limit);
    ASSERT_TRUE(lim.ok());
    for (int g = 0; g < 100 && last == WriteResult::More; ++g) {
      writtenBeforeFailure = w.bytesWritten();
      last = w.frame(ftIFrame, 0, key.data(), key.size());
      for (int i = 0; i < 24 && last == WriteResult::More; ++i) last = w.frame(ftPFrame, 0, p.data(), p.size());
    }
    EXPECT_EQ(last, WriteResult::Failed);
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.finish());
  }
  EXPECT_TRUE(log.any(path)) << log.all();
  const std::string got = slurp(path);
  // whole groups up to the one that failed are in the file, then at most the part of it that fit
  EXPECT_GE(got.size(), writtenBeforeFailure);
  EXPECT_LE(got.size(), limit);
  ASSERT_GE(got.size(), 5000u);
  for (size_t at = 0; at + 5000 <= writtenBeforeFailure; at += 5000) {
    ASSERT_EQ(std::memcmp(got.data() + at, key.data(), sizeof kKey), 0) << "group at " << at;
    ASSERT_EQ(std::memcmp(got.data() + at + 200, p.data(), sizeof kP), 0) << "group at " << at;
  }
}

// The task engine against the simulator: the long task stops with "停止下载" and its file is
// the start of the same download made without a limit; a short task finishes meanwhile.
TEST(DiskFull, TaskStopsItsFileIsKeptAndOtherTasksGoOn) {
  auto sim = pbtest::startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  sim->control("download-speed max");
  auto core = std::make_unique<pbtest::Core>(sim->port());
  ASSERT_TRUE(core->load());
  tNatNvsDev *dev = nullptr;
  core->onUi([&] { dev = static_cast<tNatNvs &>(*core->man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", "park")); });
  ASSERT_NE(dev, nullptr);
  const sim::Site site = sim->siteSnapshot();
  const sim::SimEncoder *enc = nullptr;
  for (auto &e : site.root.encoders)
    if (e.key == "park") enc = &e;
  ASSERT_NE(enc, nullptr);
  const double now = nowOle();
  auto files = sim::recordingsFor(enc->channels[0].cameraNumber, now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  const tJQPlayFileinfo entry = sim::platformEntry(*enc, 0, files.front(), false);

  TempDir d;
  LogCapture log;
  auto request = [&](double fromSec, double toSec, const std::string &path) {
    DownloadRequest r;
    r.dev = dev;
    r.devName = "停车场";
    r.begin = entry.fJQFileFlag.fbegintime + fromSec / 86400;
    r.end = entry.fJQFileFlag.fbegintime + toSec / 86400;
    r.entry = entry;
    r.path = path;
    r.cutType = 1;
    return r;
  };
  std::unique_ptr<DownloadEngine> engine;
  auto makeEngine = [&] {
    DownloadEngine::Host h;
    h.pool = &core->pool();
    h.ui = core->ui;
    h.settings.timer = 100ms;
    h.settings.fastDelay = 50ms;
    h.settings.stopWait = 20ms;
    h.settings.stall = 5s;
    engine = std::make_unique<DownloadEngine>(h);
  };
  auto runToEnd = [&] {
    return pbtest::eventually(
        [&] {
          bool idle = false;
          core->onUi([&] {
            engine->tick();
            idle = engine->idle();
          });
          return idle;
        },
        90s);
  };

  // the reference: the first 60 s without a limit
  makeEngine();
  core->onUi([&] { engine->addTask(request(0, 60, d.file("reference.H264"))); });
  ASSERT_TRUE(runToEnd());
  const std::string reference = slurp(d.file("reference.H264"));
  ASSERT_GT(reference.size(), 400000u);
  engine.reset();

  // the disk "holds" a third of the reference: the 60 s task fills it, the 4 s one fits
  const rlim_t limit = reference.size() / 3;
  const std::string big = d.file("big.H264"), small = d.file("small.H264");
  {
    FileSizeLimit lim(limit);
    ASSERT_TRUE(lim.ok());
    makeEngine();
    core->onUi([&] {
      engine->addTask(request(0, 60, big));
      engine->addTask(request(10, 14, small));
    });
    ASSERT_TRUE(runToEnd());
    std::vector<DownloadView> views;
    core->onUi([&] { views = engine->views(); });
    ASSERT_EQ(views.size(), 2u);
    for (const DownloadView &v : views) {
      if (v.path == big) {
        EXPECT_EQ(v.state, dsStopped);
        EXPECT_EQ(std::string(downloadStateText(v.state)), "停止下载");
        EXPECT_TRUE(v.failed);
        EXPECT_LT(v.percent, 100);
      } else {
        EXPECT_EQ(v.state, dsDone) << "the task that fits did not go on";
        EXPECT_EQ(v.percent, 100);
      }
    }
    engine.reset();
  }
  EXPECT_TRUE(log.any("download failed: " + big)) << log.all();
  EXPECT_TRUE(log.any("writing " + big)) << log.all();
  const std::string got = slurp(big);
  EXPECT_GT(got.size(), limit / 2);
  EXPECT_LE(got.size(), limit);
  EXPECT_TRUE(reference.compare(0, got.size(), got) == 0) << "the kept part differs from the download";
  EXPECT_GT(fs::file_size(small), 20000u);
  core.reset();
  sim.reset();
}
