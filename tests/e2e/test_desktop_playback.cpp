// The playback page end to end: the real program under a private Xvfb screen against the
// simulated platform opens 16 cameras' recordings on the "历史回放" page, draws moving pictures
// in every window whose camera has a recording at the start time, holds them still on "暂停",
// and takes one file through the single download dialog to a complete file on disk.
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/oletime.h"
#include "sim/recordings.h"
#include "sim/simserver.h"
#include "desktopsession.h"
#include "xsession.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenW = 1920, kScreenH = 1080;
// The playback grid right of the tree column and above the toolbar and the time axis; the
// toolbar's "暂停"; the first row of the file list.
constexpr int kGridX = 305, kGridY = 61, kGridW = kScreenW - kGridX, kGridH = 688;
constexpr int kPauseX = 707, kPauseY = 766;
constexpr int kFileRowX = 60, kFileRowY = 717;

Rect tile(int i) {
  const int w = kGridW / 4, h = kGridH / 4;
  const int x = kGridX + (i % 4) * w, y = kGridY + (i / 4) * h;
  return Rect{x + w / 4, y + h / 4, w / 2, h / 2};
}

std::string clock(double t) { return formatOle(t, "yyyy-mm-dd hh:nn:ss"); }

class PlaybackDesktop : public DesktopSession {
 protected:
  void SetUp() override {
    openSession("playback", kScreenW, kScreenH);
    if (HasFatalFailure() || IsSkipped()) return;
    sim::SimConfig cfg;
    cfg.noticeInterval = 0ms;
    sim_ = std::make_unique<sim::SimServer>(sim::generatedSite(1, 16), cfg);
    const uint16_t port = sim_->start(0);
    ASSERT_NE(port, 0);
    sim_->control("download-speed max");
    std::ofstream(work_ + "/home/Client.ini")
        << "[Client]\nndiv=64\n[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=" << port << "\n";
  }
};

TEST_F(PlaybackDesktop, SixteenWindowsPlayPauseHoldsThemAndAFileDownloads) {
  // an older hour, so every camera's file of that hour is complete
  const double now = nowOle();
  const double from = std::floor(now * 24 - 3) / 24 + 5.0 / 1440;
  std::vector<std::string> env{display_.env(), "MORVANE_HOME=" + work_ + "/home", "HOME=" + work_,
                               "XDG_RUNTIME_DIR=" + work_ + "/run", "QT_QPA_PLATFORM=xcb", "MORVANE_AUTOLOGIN=1",
                               "MORVANE_PASSWORD=888888", "MORVANE_QUIT_AFTER=90", "MORVANE_PLAY_OPEN=all:16",
                               "MORVANE_PLAY_RANGE=" + clock(from) + "," + clock(from + 2.0 / 24)};
  ASSERT_TRUE(program_.start({MORVANE_GUI_PATH},
                             childEnvironment(env, {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_LAYOUT",
                                                    "MORVANE_OPEN", "MORVANE_STREAM", "MORVANE_UI_STATS"}),
                             work_ + "/program.log"));
  // which windows have a recording at the start (the simulator's gaps leave some without)
  std::vector<int> playing;
  for (int c = 0; c < 16; ++c) {
    auto files = sim::recordingsFor(c + 1, from, from + 1.0 / 1440, now);
    if (!files.empty() && files.front().begin <= from) playing.push_back(c);
  }
  ASSERT_GE(playing.size(), 10u);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (sim_->counters().activeStreams < playing.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  ASSERT_GE(sim_->counters().activeStreams, playing.size()) << programLog();
  std::this_thread::sleep_for(3s);
  const Screen a = robot_->capture("play-1.png");
  std::this_thread::sleep_for(1500ms);
  const Screen b = robot_->capture("play-2.png");
  ASSERT_TRUE(a.valid() && b.valid());
  for (int i : playing) {
    const RegionStats st = regionStats(b, tile(i));
    EXPECT_GT(st.stddevLuma, 15.0) << "window " << i << " shows no picture";
    EXPECT_GT(changedShare(a, b, tile(i)), 0.02) << "window " << i << " does not move";
  }
  // "暂停": the pictures stand still
  ASSERT_TRUE(robot_->click(kPauseX, kPauseY));
  std::this_thread::sleep_for(1500ms);
  const Screen c = robot_->capture("pause-1.png");
  std::this_thread::sleep_for(1500ms);
  const Screen d = robot_->capture("pause-2.png");
  int still = 0;
  for (int i : playing) still += changedShare(c, d, tile(i)) < 0.01 ? 1 : 0;
  EXPECT_EQ(still, static_cast<int>(playing.size())) << "paused windows kept moving";

  // one file through the single download dialog ("下载" of the file list, "确定")
  ASSERT_TRUE(robot_->click(kFileRowX, kFileRowY, 3));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(robot_->click(kFileRowX + 38, kFileRowY + 16));
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(robot_->key("Return"));
  const fs::path folder = fs::path(work_) / "JQDownload";
  bool done = false;
  for (int i = 0; i < 120 && !done; ++i) {
    std::this_thread::sleep_for(500ms);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    int complete = 0, files = 0;
    for (auto &f : fs::directory_iterator(folder)) {
      ++files;
      complete += f.file_size() > 1000000 ? 1 : 0;
    }
    done = files > 0 && complete == files && sim_->counters().activeStreams <= playing.size();
  }
  robot_->capture("download.png");
  EXPECT_TRUE(done) << "no complete download in " << folder << "\n" << programLog();
  EXPECT_GE(sim_->counters().downloadRequests, 1u);
}

}  // namespace
}  // namespace morvane::e2e
#endif
