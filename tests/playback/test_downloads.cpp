// Downloads: the writer's rules on hand-made frames, and the task engine against the simulated
// platform — slots, reconnects that leave the file as an uninterrupted download would, TS with
// sound, and the range MP4.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/codes.h"
#include "core/oletime.h"
#include "enginefixture.h"
#include "filefixture.h"
#include "playback/logic/downloadengine.h"
#include "playback/logic/downloadwriter.h"
#include "playback/logic/mp4remux.h"
#include "playback/logic/playsearch.h"
#include "sim/recordings.h"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using pbtest::slurp;
using pbtest::TempDir;
using pbtest::at;

// Checks DownloadWriter on tiny hand-made frames first, where the expected file can be spelled out
// byte by byte, and then DownloadEngine against a simulated platform. The EngineSim fixture starts
// the simulator, connects a core to it and picks one recording; tests build an engine, add tasks
// on the UI thread and call runToEnd(), which ticks it until it is idle. Results are judged by the
// task views, the simulator's counters and the files themselves, with readBack() demuxing TS and
// MP4.
const uint8_t kKey[] = {0, 0, 0, 1, 0x65, 1};
const uint8_t kP[] = {0, 0, 0, 1, 0x41, 2};
const uint8_t kAudio[160] = {};

// Stream counts per stream kind.
struct StreamCount {
  int video = 0, audio = 0;
  std::vector<int64_t> videoPts;
};
// Counts by codec and not by kind of stream, so a picture or sound stream in another codec counts
// as nothing. A file that cannot be opened also gives zeros.
StreamCount readBack(const std::string &path) {
  StreamCount c;
  AVFormatContext *in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return c;
  avformat_find_stream_info(in, nullptr);
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    const AVCodecParameters *par = in->streams[pkt->stream_index]->codecpar;
    if (par->codec_id == AV_CODEC_ID_H264) {
      ++c.video;
      // Kept in the order the packets are read, which need not be the order of presentation.
      c.videoPts.push_back(pkt->pts);
    } else if (par->codec_id == AV_CODEC_ID_AAC) {
      ++c.audio;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return c;
}

}  // namespace

TEST(DownloadWriter, KeyFrameFirstVideoOnlyProgressAndEnd) {
  TempDir d;
  // The range is ten minutes, 10:00 to 10:10, so the frame stamped 10:05 stands at 50 percent.
  DownloadWriter w(d.file("a.H264"), 1, at(10), at(10, 10));
  ASSERT_TRUE(w.ok());
  // before the first key frame nothing reaches the file
  EXPECT_EQ(w.frame(ftPFrame, at(9, 59), kP, sizeof kP), WriteResult::More);
  // The first frame that is kept; the P picture before it is accepted with More but cannot be
  // decoded without a key frame.
  EXPECT_EQ(w.frame(ftIFrame, at(10), kKey, sizeof kKey), WriteResult::More);
  EXPECT_EQ(w.frame(ftAudio, at(10), kAudio, sizeof kAudio), WriteResult::More);  // raw: no sound
  EXPECT_EQ(w.frame(ftPFrame, at(10, 5), kP, sizeof kP), WriteResult::More);
  EXPECT_EQ(w.percent(), 50);
  // a frame at the range end is written and ends the task
  EXPECT_EQ(w.frame(ftPFrame, at(10, 10), kP, sizeof kP), WriteResult::Finished);
  EXPECT_EQ(w.percent(), 100);
  std::string expected;
  expected.append(reinterpret_cast<const char *>(kKey), sizeof kKey);
  expected.append(reinterpret_cast<const char *>(kP), sizeof kP);
  expected.append(reinterpret_cast<const char *>(kP), sizeof kP);
  // Key frame and two P pictures, 18 bytes. The file is complete once Finished has been returned:
  // finish() is not called, and the writer is still open here.
  EXPECT_EQ(slurp(d.file("a.H264")), expected);
}

TEST(DownloadWriter, EndMarkerIsNotWrittenAndRestartDropsTheHeldGroup) {
  TempDir d;
  DownloadWriter w(d.file("b.H264"), 1, at(10), at(11));
  w.restartAt(at(10));
  w.frame(ftIFrame, 0, kKey, sizeof kKey);  // unstamped: 10:00:00.000
  w.frame(ftPFrame, 0, kP, sizeof kP);
  // Unstamped pictures are 40 ms apart: 0, 40, then 80 for this one. A key frame completes the
  // group before it, and only then is that group written.
  w.frame(ftIFrame, 0, kKey, sizeof kKey);  // 10:00:00.080, the first group is written now
  w.frame(ftPFrame, 0, kP, sizeof kP);
  // a stall: the restart asks for the held key frame and drops its group
  const double restart = w.restartTime();
  // The tolerance of 1e-9 day is about 0.09 ms, far below the 40 ms between two pictures.
  EXPECT_NEAR(restart, at(10) + 80.0 / cnOleMsPerDay, 1e-9);
  // The group being held is fetched again from its key frame on; if it stayed, its frames would be
  // in the file twice.
  w.dropHeld();
  w.restartAt(restart);
  w.frame(ftIFrame, 0, kKey, sizeof kKey);
  w.frame(ftPFrame, 0, kP, sizeof kP);
  EXPECT_EQ(w.mismatchedRestarts(), 0u);
  // The marker arrives as an ordinary P picture and is recognised by its three bytes. It ends the
  // task, and the group still held is written without it.
  EXPECT_EQ(w.frame(ftPFrame, 0, reinterpret_cast<const uint8_t *>("EOF"), 3), WriteResult::Finished);
  const std::string file = slurp(d.file("b.H264"));
  // Two groups of 6 + 6 bytes, 24 in all: the first one, and the second as received after the
  // restart.
  EXPECT_EQ(file.size(), 2 * (sizeof kKey + sizeof kP));
  EXPECT_EQ(file.find("EOF"), std::string::npos);
}

// The percentage is the elapsed part of the range: 10:05 in 10:00 to 10:10 gives 50, and 10:20 is
// held at 100. A range of 0.2 seconds counts as 100 even at its very start.
TEST(DownloadWriter, PercentTable) {
  struct Row {
    double b, e, t;
    int pct;
  } rows[] = {{at(10), at(10, 10), at(10, 5), 50},
              {at(10), at(10, 10), at(10), 0},
              {at(10), at(10, 10), at(10, 20), 100},
              {at(10), at(10, 0, 0) + 0.2 / 86400, at(10), 100}};  // under a second: 100
  for (const Row &r : rows) EXPECT_EQ(downloadPercent(r.b, r.e, r.t), r.pct);
}

TEST(DownloadWriter, UnwritableTargetAndMp4Refusals) {
  TempDir d;
  // The missing parent directories are not created. The constructor reports this through ok(), and
  // later frames are answered with Failed.
  DownloadWriter w(d.file("no/such/dir/x.TS"), 0, at(10), at(11));
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.frame(ftIFrame, at(10), kKey, sizeof kKey), WriteResult::Failed);
  EXPECT_EQ(mp4ConvertRefusal(d.file("missing.TS")), "未找到该文件");
  // The limit is 50 MiB, 50 * 1024 * 1024 = 52428800 bytes, and is inclusive: one byte more is
  // refused.
  for (auto [size, refused] : {std::pair<uintmax_t, bool>{52428800, false}, {52428801, true}, {60000000, true}}) {
    const std::string p = d.file("s.TS");
    std::ofstream(p).close();
    // Sets the size without writing any data; the refusal looks at the size, as the accepted file
    // holds nothing but zeros.
    fs::resize_file(p, size);
    EXPECT_EQ(!mp4ConvertRefusal(p).empty(), refused) << size;
  }
}

// ---- against the simulator ----

class EngineSim : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes the framework skip the test body, so the tests can use the
  // members without checking them again. TearDown() still runs.
  void SetUp() override {
    m_sim = pbtest::startSim(sim::defaultSite());
    ASSERT_TRUE(m_sim);
    m_sim->control("download-speed max");
    m_core = std::make_unique<pbtest::Core>(m_sim->port());
    ASSERT_TRUE(m_core->load());
    // The device belongs to the core's manager; the fixture only borrows the pointer, which must
    // not be used after m_core is gone.
    m_core->onUi([&] { m_dev = static_cast<tNatNvs &>(*m_core->man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", "park")); });
    ASSERT_NE(m_dev, nullptr);
    // an older file of camera "park" 1 that needs no index points
    const sim::Site site = m_sim->siteSnapshot();
    const sim::SimEncoder *e = nullptr;
    for (auto &enc : site.root.encoders)
      if (enc.key == "park") e = &enc;
    const double now = nowOle();
    // Times are in days: from 24 hours ago to two hours ago.
    auto files = sim::recordingsFor(e->channels[0].cameraNumber, now - 1.0, now - 2.0 / 24, now);
    ASSERT_FALSE(files.empty());
    m_file = sim::platformEntry(*e, 0, files.front(), false);
  }
  void TearDown() override {
    // Users go before what they use: the engine works on the core's pool and UI thread, and the
    // core talks to the simulator.
    m_engine.reset();
    m_core.reset();
    m_sim.reset();
  }

  DownloadEngine &engine(DownloadSettings s) {
    DownloadEngine::Host h;
    h.pool = &m_core->pool();
    h.ui = m_core->ui;
    h.settings = s;
    // The new engine is built before the old one is destroyed, so a test that wants the first gone
    // resets m_engine itself. References from an earlier call are invalid afterwards.
    m_engine = std::make_unique<DownloadEngine>(h);
    return *m_engine;
  }
  static DownloadSettings fast() {
    DownloadSettings s;
    s.timer = 100ms;
    s.fastDelay = 50ms;
    s.stopWait = 20ms;
    s.stall = 5s;
    return s;
  }
  DownloadRequest request(double fromSec, double toSec, const std::string &path, int type) {
    DownloadRequest r;
    r.dev = m_dev;
    r.devName = "停车场";
    const double b = m_file.fJQFileFlag.fbegintime;
    // The offsets are seconds from the start of the recording, turned into days: 4 becomes 4 /
    // 86400.
    r.begin = b + fromSec / 86400;
    r.end = b + toSec / 86400;
    r.entry = m_file;
    r.path = path;
    r.cutType = type;
    return r;
  }
  // Ticks the engine on its UI thread until every task ends.
  bool runToEnd(std::chrono::seconds limit = 60s, const std::function<void()> &each = {}) {
    return pbtest::eventually(
        [&] {
          bool idle = false;
          m_core->onUi([&] {
            m_engine->tick();
            idle = m_engine->idle();
          });
          // Runs on the test's thread after each tick, not on the UI thread. The check is needed
          // because calling an empty std::function throws.
          if (each) each();
          return idle;
        },
        limit);
  }

  std::unique_ptr<sim::SimServer> m_sim;
  std::unique_ptr<pbtest::Core> m_core;
  std::unique_ptr<DownloadEngine> m_engine;
  tNatNvsDev *m_dev = nullptr;
  tJQPlayFileinfo m_file{};
};

TEST_F(EngineSim, FortyTasksTenStreamingAllFinish) {
  TempDir d;
  DownloadEngine &e = engine(fast());
  m_core->onUi([&] {
    // Forty consecutive pieces of two seconds: task 0 covers seconds 0 to 2, task 39 covers 78 to
    // 80.
    for (int i = 0; i < 40; ++i) e.addTask(request(i * 2, i * 2 + 2, d.file("t" + std::to_string(i) + ".H264"), 1));
  });
  int waitingAtStart = 0;
  m_core->onUi([&] {
    for (auto &v : e.views()) waitingAtStart += v.state == dsWaiting ? 1 : 0;
  });
  // Ten tasks take a slot as soon as they are added, before this test's first tick; 40 - 10 = 30
  // wait.
  EXPECT_EQ(waitingAtStart, 30);
  uint64_t maxActive = 0;
  ASSERT_TRUE(runToEnd(90s, [&] { maxActive = std::max(maxActive, m_sim->counters().activeStreams); }));
  EXPECT_LE(maxActive, 10u);
  std::vector<DownloadView> views;
  m_core->onUi([&] { views = e.views(); });
  ASSERT_EQ(views.size(), 40u);
  for (auto &v : views) {
    EXPECT_EQ(v.state, dsDone) << v.path;
    EXPECT_EQ(std::string(downloadStateText(v.state)), "下载完成");
    EXPECT_EQ(v.percent, 100);
    // Two seconds at 25 pictures each make 50.
    EXPECT_GE(v.frames, 50u) << v.path;  // two seconds and the group before
  }
  // Exactly one request per task, so none was started twice or had to reconnect.
  EXPECT_EQ(m_sim->counters().downloadRequests, 40u);
  EXPECT_GE(m_sim->counters().pointRequests, 40u);  // each platform start asks for the points first
}

TEST_F(EngineSim, StalledDownloadEqualsAnUninterruptedOne) {
  for (int type : {1, 0}) {
    SCOPED_TRACE(type == 1 ? "raw" : "TS");
    TempDir d;
    const std::string ext = type ? ".H264" : ".TS";
    DownloadEngine &e = engine(fast());
    m_core->onUi([&] { e.addTask(request(4, 14, d.file("plain" + ext), type)); });
    ASSERT_TRUE(runToEnd());
    // The first engine is gone before the stall is set, so only the second download can run into
    // it.
    m_engine.reset();
    m_sim->control("stall downloads 30 after 120");
    DownloadSettings s = fast();
    // Shorter than the 5 s of fast(), so that the engine soon gives up on the silent stream and
    // reconnects.
    s.stall = 700ms;
    DownloadEngine &e2 = engine(s);
    m_core->onUi([&] { e2.addTask(request(4, 14, d.file("stalled" + ext), type)); });
    ASSERT_TRUE(runToEnd());
    DownloadView v;
    m_core->onUi([&] { e2.view(0, v); });
    EXPECT_EQ(v.state, dsDone);
    // Shows that the stall really struck; without a reconnect the comparison below would prove
    // nothing.
    EXPECT_GE(v.reconnects, 1);
    const std::string a = slurp(d.file("plain" + ext)), b = slurp(d.file("stalled" + ext));
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b) << a.size() << " vs " << b.size();
    m_engine.reset();
    // The simulator is shared by both rounds, so the stall is taken back before the next plain
    // download.
    m_sim->control("stall downloads 0");
    if (type == 0) {
      const StreamCount c = readBack(d.file("plain" + ext));
      EXPECT_GE(c.video, 250);
      EXPECT_GT(c.audio, 50);
    }
  }
}

TEST_F(EngineSim, DroppedTasksFailAfterThreeReconnects) {
  TempDir d;
  DownloadSettings s = fast();
  s.stall = 300ms;
  s.maxReconnects = 3;
  m_sim->control("stall downloads 3600 after 0");
  DownloadEngine &e = engine(s);
  m_core->onUi([&] { e.addTask(request(0, 600, d.file("never.H264"), 1)); });
  // every camera stalls once per command: re-arm after each reconnect
  ASSERT_TRUE(runToEnd(60s, [&] { m_sim->control("stall downloads 3600 after 0"); }));
  DownloadView v;
  m_core->onUi([&] { e.view(0, v); });
  EXPECT_TRUE(v.failed);
  EXPECT_EQ(v.state, dsStopped);
  // Three reconnects are allowed; the next stall takes the count to 4, past the limit, and the
  // task fails.
  EXPECT_EQ(v.reconnects, 4);
}

TEST_F(EngineSim, RangeMp4JoinsPiecesWithoutGaps) {
  TempDir d;
  DownloadEngine &e = engine(fast());
  // The second range begins at second 6, exactly where the first one ends, and the pieces are
  // passed on in that order.
  std::vector<std::string> pieces{d.file("p1.TS"), d.file("p2.TS")};
  m_core->onUi([&] {
    e.addTask(request(0, 6, pieces[0], 0));
    e.addTask(request(6, 12, pieces[1], 0));
  });
  ASSERT_TRUE(runToEnd());
  // Counted from the pieces as they were saved, so the joined file has to hold every picture of
  // both.
  const int expected = readBack(pieces[0]).video + readBack(pieces[1]).video;
  std::string err;
  ASSERT_TRUE(remuxToMp4(pieces, d.file("range.mp4"), &err)) << err;
  const StreamCount c = readBack(d.file("range.mp4"));
  EXPECT_EQ(c.video, expected);
  EXPECT_GT(c.audio, 0);
  ASSERT_GE(c.videoPts.size(), 2u);
  std::vector<int64_t> pts = c.videoPts;
  // Sorted into presentation order, as packets may be stored in decoding order.
  std::sort(pts.begin(), pts.end());
  // Every step must equal the first one, the step across the joint included: a hole there would
  // give a larger step and a repeated time a step of 0.
  for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], pts[1] - pts[0]) << "gap at " << i;
}
