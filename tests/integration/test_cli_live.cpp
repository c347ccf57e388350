// morvane-cli live against the in-process simulated platform: decoding through the channel
// streams and the decoder registry, the stream files, the Dahua container stream, every camera
// at once, and an unknown camera.
#ifdef MORVANE_CLI_PATH
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "clirun.h"
#include "harness.h"

namespace morvane::itest {
namespace {

struct LiveLine {
  bool found = false;
  unsigned long long frames = 0, decoded = 0, errors = 0;
  int width = 0, height = 0;
};

// The last "frames N decoded N errors N size WxH" line of the output.
LiveLine lastLiveLine(const std::string &out) {
  LiveLine l;
  size_t pos = out.rfind("frames ");
  while (pos != std::string::npos) {
    if (std::sscanf(out.c_str() + pos, "frames %llu decoded %llu errors %llu size %dx%d", &l.frames, &l.decoded,
                    &l.errors, &l.width, &l.height) == 5) {
      l.found = true;
      return l;
    }
    pos = pos == 0 ? std::string::npos : out.rfind("frames ", pos - 1);
  }
  return l;
}

std::string cameraId(const char *encoderKey, int channel) {
  char ch[8];
  std::snprintf(ch, sizeof ch, "%.6d", channel);
  return GUIDToString(sim::guidForKey("encoder", encoderKey)) + ch;
}

bool haveFfprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

class CliLive : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimConfig cfg;
    cfg.noticeInterval = std::chrono::milliseconds(0);
    cfg.distinctClips = 1;
    cfg.warmCameras = 1;  // the shared main-stream clip is ready before the first request
    cfg.logger = [](const std::string &) {};
    m_sim = std::make_unique<sim::SimServer>(sim::defaultSite(), cfg);
    ASSERT_NE(m_sim->start(0), 0);
    m_sim->waitForWarmClips();
    m_server = "--server 127.0.0.1:" + std::to_string(m_sim->port()) + " --user 888888 ";
    m_dir = std::filesystem::temp_directory_path() / ("morvane-live-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  CliRun live(const std::string &args) { return runCli(m_server + "live " + args, "888888"); }

  std::unique_ptr<sim::SimServer> m_sim;
  std::string m_server;
  std::filesystem::path m_dir;
};

// "lobby" is an encoder of type 0: H.264 frames into our decoding library on the worker.
TEST_F(CliLive, MainStreamDecodesEveryFrameAtItsSize) {
  const CliRun r = live(cameraId("lobby", 1) + " --seconds 10 --decode");
  ASSERT_EQ(r.rc, 0) << r.out;
  const LiveLine l = lastLiveLine(r.out);
  ASSERT_TRUE(l.found) << r.out;
  EXPECT_GE(l.frames, 240u) << r.out;
  EXPECT_LE(l.frames, 260u) << r.out;
  EXPECT_EQ(l.decoded, l.frames) << r.out;
  EXPECT_EQ(l.errors, 0u);
  EXPECT_EQ(l.width, 704);
  EXPECT_EQ(l.height, 576);

  const CliRun sub = live(cameraId("lobby", 1) + " --seconds 2 --decode --sub --surface 240x135");
  ASSERT_EQ(sub.rc, 0) << sub.out;
  const LiveLine s = lastLiveLine(sub.out);
  EXPECT_GT(s.decoded, 0u) << sub.out;
  EXPECT_EQ(s.errors, 0u);
  EXPECT_EQ(s.width, 352);
  EXPECT_EQ(s.height, 288);
}

// "gate" is a Dahua encoder: its stream is a container the play engine recognises by itself.
TEST_F(CliLive, DahuaCameraStreamsAContainerThatDecodesCleanly) {
  const CliRun r = live(cameraId("gate", 0) + " --seconds 4 --decode");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("stream format dhav"), std::string::npos) << r.out;
  const LiveLine l = lastLiveLine(r.out);
  ASSERT_TRUE(l.found) << r.out;
  EXPECT_GE(l.frames, 90u) << r.out;
  // the engine paces and may still hold the last few frames when the stream stops
  EXPECT_GE(l.decoded + 10, l.frames) << r.out;
  EXPECT_EQ(l.errors, 0u) << r.out;
  EXPECT_EQ(l.width, 704);
  EXPECT_EQ(l.height, 576);

  // a TS file needs H.264 frames; the container stream is refused for it
  const CliRun ts = live(cameraId("gate", 0) + " --seconds 1 --out " + (m_dir / "gate.ts").string());
  EXPECT_EQ(ts.rc, 1) << ts.out;
  EXPECT_NE(ts.out.find("TS output needs"), std::string::npos) << ts.out;
}

TEST_F(CliLive, StreamFilesAreReadableByOtherTools) {
  const std::string ts = (m_dir / "lobby.ts").string();
  const std::string raw = (m_dir / "lobby.h264").string();
  CliRun r = live(cameraId("lobby", 0) + " --seconds 3 --out " + ts);
  ASSERT_EQ(r.rc, 0) << r.out;
  r = live(cameraId("lobby", 0) + " --seconds 2 --out " + raw);
  ASSERT_EQ(r.rc, 0) << r.out;
  const LiveLine l = lastLiveLine(r.out);
  ASSERT_GT(std::filesystem::file_size(raw), 0u);
  ASSERT_GT(std::filesystem::file_size(ts), 0u);
  // the raw file starts with the key frame's parameter sets
  std::FILE *f = std::fopen(raw.c_str(), "rb");
  ASSERT_TRUE(f);
  uint8_t head[5] = {};
  ASSERT_EQ(std::fread(head, 1, 5, f), 5u);
  std::fclose(f);
  EXPECT_EQ(head[0] | head[1] | head[2], 0);
  EXPECT_EQ(head[3], 1);
  EXPECT_EQ(head[4] & 0x1f, 7) << "SPS first";

  if (!haveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 ";
  CliRun streams;
  {
    FILE *p = ::popen((probe + ts).c_str(), "r");
    ASSERT_TRUE(p);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) streams.out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(streams.out.find("h264"), std::string::npos) << streams.out;
  EXPECT_NE(streams.out.find("aac"), std::string::npos) << streams.out;
  CliRun frames;
  {
    FILE *p = ::popen(("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                       "-of csv=p=0 " + raw).c_str(), "r");
    ASSERT_TRUE(p);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) frames.out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(std::strtoull(frames.out.c_str(), nullptr, 10), l.frames) << "every received frame is in the file";
}

TEST_F(CliLive, EveryCameraAtOnceAndUnknownCameras) {
  const CliRun r = live("--all --seconds 3 --decode --sub");
  ASSERT_EQ(r.rc, 0) << r.out;
  unsigned long long frames = 0, decoded = 0, errors = 0, expected = 0;
  int cameras = 0, streaming = 0;
  const size_t pos = r.out.rfind("cameras ");
  ASSERT_NE(pos, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + pos, "cameras %d streaming %d frames %llu decoded %llu errors %llu expected %llu",
                        &cameras, &streaming, &frames, &decoded, &errors, &expected),
            6)
      << r.out;
  EXPECT_EQ(cameras, 29);
  EXPECT_EQ(streaming, 28) << "the lost channel sends nothing";
  EXPECT_GT(frames, 28u * 25u) << r.out;
  EXPECT_EQ(errors, 0u) << r.out;
  // each camera has a line of its own; the lost one received nothing
  EXPECT_NE(r.out.find(cameraId("park", 7) + " frames 0 decoded 0"), std::string::npos) << r.out;

  const CliRun unknown = live(cameraId("lobby", 9) + " --seconds 1");
  EXPECT_EQ(unknown.rc, 1);
  EXPECT_NE(unknown.out.find("unknown camera: " + cameraId("lobby", 9)), std::string::npos) << unknown.out;
  const CliRun garbage = live("not-a-camera --seconds 1");
  EXPECT_EQ(garbage.rc, 1);
  EXPECT_NE(garbage.out.find("unknown camera"), std::string::npos) << garbage.out;
  const CliRun usage = live(cameraId("lobby", 0));
  EXPECT_EQ(usage.rc, 1);
  EXPECT_NE(usage.out.find("usage: live"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace morvane::itest
#endif
