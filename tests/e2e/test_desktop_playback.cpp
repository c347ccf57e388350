// The playback page end to end: the real program under a private Xvfb screen against the
// simulated platform opens 16 cameras' recordings on the "历史回放" page, draws moving pictures
// in every window whose camera has a recording at the start time, shows "2倍快速" after one
// press of "加速", brings every window to the axis' time after a drag of the time axis, holds
// them still on "暂停", and takes one file through the single download dialog to "下载完成".
// A camera dragged from the tree onto a window is searched in that window's row. Positions,
// captions and places to click come from the page's dump (MORVANE_PLAY_DUMP).
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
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
// The first row of the file list.
constexpr int kFileRowX = 60, kFileRowY = 717;

std::string clock(double t) { return formatOle(t, "yyyy-mm-dd hh:nn:ss"); }

// What the page's dump says (docs/testing-hooks.md).
struct PageDump {
  struct Window {
    int state = 0, segment = -1;
    double speed = 0, position = 0;
    std::string caption;
    Rect place{0, 0, 0, 0};
  };
  struct Row {
    std::string camera;
    int files = 0;
  };
  bool valid = false;
  double axis = 0;
  bool playing = false;
  Rect axisPlace{0, 0, 0, 0};
  std::map<std::string, Rect> buttons;
  std::vector<Window> windows;
  std::map<int, Row> rows;
  std::vector<std::pair<std::string, Rect>> tree;
  std::vector<std::pair<std::string, std::string>> downloads;  // state text, file
};

double parseClock(const std::string &t) {
  int y, mo, d, h, mi, s, ms = 0;
  if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) < 6) return 0;
  return oleFromLocal(y, mo, d, h, mi, s, ms);
}

Rect parseRect(const std::string &t) {
  Rect r{0, 0, 0, 0};
  std::istringstream(t) >> r.x >> r.y >> r.w >> r.h;
  return r;
}

PageDump readDump(const std::string &file) {
  PageDump d;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string c; std::getline(ls, c, '\t');) f.push_back(c);
    if (f.empty()) continue;
    if (f[0] == "axis" && f.size() >= 4) {
      d.valid = true;
      d.axis = parseClock(f[1]);
      d.playing = f[2] == "playing";
      d.axisPlace = parseRect(f[3]);
    } else if (f[0] == "button" && f.size() >= 5) {
      d.buttons[f[1]] = parseRect(f[4]);
    } else if (f[0] == "window" && f.size() >= 8) {
      PageDump::Window w;
      w.state = std::atoi(f[2].c_str());
      w.speed = std::atof(f[3].c_str());
      w.segment = std::atoi(f[4].c_str());
      w.position = parseClock(f[5]);
      w.caption = f[6];
      w.place = parseRect(f[7]);
      d.windows.push_back(w);
    } else if (f[0] == "row" && f.size() >= 4) {
      d.rows[std::atoi(f[1].c_str())] = {f[2], std::atoi(f[3].c_str())};
    } else if (f[0] == "tree" && f.size() >= 3) {
      d.tree.emplace_back(f[1], parseRect(f[2]));
    } else if (f[0] == "download" && f.size() >= 4) {
      d.downloads.emplace_back(f[1], f[3]);
    }
  }
  return d;
}

// The inner half of a rectangle (away from captions and frames).
Rect inner(Rect r) { return Rect{r.x + r.w / 4, r.y + r.h / 4, r.w / 2, r.h / 2}; }
int midX(Rect r) { return r.x + r.w / 2; }
int midY(Rect r) { return r.y + r.h / 2; }

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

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
    dumpFile_ = work_ + "/play.dump";
  }
  std::vector<std::string> environment(const std::vector<std::string> &extra) const {
    std::vector<std::string> env{display_.env(), "MORVANE_HOME=" + work_ + "/home", "HOME=" + work_,
                                 "XDG_RUNTIME_DIR=" + work_ + "/run", "QT_QPA_PLATFORM=xcb", "MORVANE_AUTOLOGIN=1",
                                 "MORVANE_PASSWORD=888888", "MORVANE_PLAY_DUMP=" + dumpFile_};
    env.insert(env.end(), extra.begin(), extra.end());
    return childEnvironment(env, {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_LAYOUT", "MORVANE_OPEN", "MORVANE_STREAM",
                                  "MORVANE_UI_STATS", "MORVANE_PAGE", "MORVANE_PLAY_OPEN"});
  }
  // The first dump for which `ok` holds, polled for up to `limit`; else the last one read.
  PageDump waitDump(const std::function<bool(const PageDump &)> &ok, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    PageDump d;
    for (;;) {
      d = readDump(dumpFile_);
      if ((d.valid && ok(d)) || std::chrono::steady_clock::now() >= end) return d;
      std::this_thread::sleep_for(250ms);
    }
  }
  std::string dumpFile_;
};

TEST_F(PlaybackDesktop, SixteenWindowsPlayFasterDragPauseAndAFileDownloads) {
  // an older hour, so every camera's file of that hour is complete
  const double now = nowOle();
  const double from = std::floor(now * 24 - 3) / 24 + 5.0 / 1440;
  ASSERT_TRUE(program_.start({MORVANE_GUI_PATH},
                             environment({"MORVANE_QUIT_AFTER=150", "MORVANE_PLAY_OPEN=all:16",
                                          "MORVANE_PLAY_RANGE=" + clock(from) + "," + clock(from + 2.0 / 24)}),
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
  const PageDump layout = waitDump([](const PageDump &d) { return d.windows.size() == 16 && d.buttons.count("tbPause"); }, 10s);
  ASSERT_EQ(layout.windows.size(), 16u) << "no page dump";
  auto tile = [&](int i) { return inner(layout.windows[static_cast<size_t>(i)].place); };
  auto press = [&](const char *button) {
    const auto it = layout.buttons.find(button);
    return it != layout.buttons.end() && robot_->click(midX(it->second), midY(it->second));
  };
  const Screen a = robot_->capture("play-1.png");
  std::this_thread::sleep_for(1500ms);
  const Screen b = robot_->capture("play-2.png");
  ASSERT_TRUE(a.valid() && b.valid());
  for (int i : playing) {
    const RegionStats st = regionStats(b, tile(i));
    EXPECT_GT(st.stddevLuma, 15.0) << "window " << i << " shows no picture";
    EXPECT_GT(changedShare(a, b, tile(i)), 0.02) << "window " << i << " does not move";
  }
  // one press of "加速": every playing window's caption ends in "2倍快速"; "减速" brings it back
  auto allCaptions = [&](const PageDump &d, const std::string &tail) {
    for (int i : playing)
      if (!endsWith(d.windows[static_cast<size_t>(i)].caption, tail)) return false;
    return true;
  };
  ASSERT_TRUE(press("tbSpeed"));
  PageDump d = waitDump([&](const PageDump &x) { return allCaptions(x, "2倍快速"); }, 5s);
  for (int i : playing) {
    EXPECT_TRUE(endsWith(d.windows[static_cast<size_t>(i)].caption, "----2倍快速")) << d.windows[static_cast<size_t>(i)].caption;
    EXPECT_EQ(d.windows[static_cast<size_t>(i)].speed, 2.0) << "window " << i;
  }
  ASSERT_TRUE(press("tbSpeedDec"));
  d = waitDump([&](const PageDump &x) { return allCaptions(x, "正常速度"); }, 5s);
  EXPECT_TRUE(allCaptions(d, "----正常速度"));

  // a drag of the time axis to the left moves playback forward; every window with a recording
  // at the new time plays within 2 s of the axis
  const double before = readDump(dumpFile_).axis;
  const Rect ax = layout.axisPlace;
  ASSERT_GT(ax.w, 400);
  ASSERT_TRUE(robot_->drag(ax.x + ax.w * 3 / 5, ax.y + ax.h * 3 / 5, ax.x + ax.w * 3 / 5 - 60, ax.y + ax.h * 3 / 5));
  auto near = [&](const PageDump &x, std::string *why) {
    int n = 0;
    for (size_t i = 0; i < x.windows.size(); ++i) {
      const PageDump::Window &w = x.windows[i];
      if (w.segment < 0) continue;
      ++n;
      if (w.position == 0 || std::abs(w.position - x.axis) * 86400 > 2.0) {
        if (why)
          *why += "window " + std::to_string(i) + " at " + (w.position ? clock(w.position) : std::string("-")) +
                  ", axis " + clock(x.axis) + "\n";
        return false;
      }
    }
    return n >= 10;
  };
  d = waitDump([&](const PageDump &x) { return x.axis - before > 5.0 / 1440 && near(x, nullptr); }, 20s);
  robot_->capture("drag.png");
  EXPECT_GT((d.axis - before) * 1440, 5.0) << "the axis did not move forward: " << clock(before) << " -> " << clock(d.axis);
  std::string why;
  EXPECT_TRUE(near(d, &why)) << why;

  // "暂停": the pictures stand still
  ASSERT_TRUE(press("tbPause"));
  std::this_thread::sleep_for(1500ms);
  const Screen c = robot_->capture("pause-1.png");
  std::this_thread::sleep_for(1500ms);
  const Screen e = robot_->capture("pause-2.png");
  int still = 0;
  for (int i : playing) still += changedShare(c, e, tile(i)) < 0.01 ? 1 : 0;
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
    const PageDump dl = readDump(dumpFile_);
    bool finished = !dl.downloads.empty();
    for (const auto &[state, file] : dl.downloads) finished = finished && state == "下载完成";
    done = finished && files > 0 && complete == files;
  }
  robot_->capture("download.png");
  EXPECT_TRUE(done) << "no complete download in " << folder << "\n" << programLog();
  EXPECT_GE(sim_->counters().downloadRequests, 1u);
}

TEST_F(PlaybackDesktop, CameraDraggedFromTheTreeIsSearchedInTheWindowItFallsOn) {
  const double now = nowOle();
  const double from = std::floor(now * 24 - 3) / 24 + 5.0 / 1440;
  ASSERT_TRUE(program_.start({MORVANE_GUI_PATH},
                             environment({"MORVANE_QUIT_AFTER=90", "MORVANE_PAGE=playback",
                                          "MORVANE_PLAY_RANGE=" + clock(from) + "," + clock(from + 2.0 / 24)}),
                             work_ + "/program.log"));
  // the server and its device show; the device opens with the arrow key
  PageDump d = waitDump([](const PageDump &x) { return x.tree.size() >= 2 && x.windows.size() == 16; }, 60s);
  ASSERT_GE(d.tree.size(), 2u) << programLog();
  ASSERT_TRUE(robot_->click(d.tree[1].second.x + 90, midY(d.tree[1].second)));
  ASSERT_TRUE(robot_->key("Right"));
  d = waitDump([](const PageDump &x) { return x.tree.size() >= 5; }, 10s);
  ASSERT_GE(d.tree.size(), 5u) << "the device did not open";
  // its second camera onto window 2 of the four
  const auto [camera, item] = d.tree[3];  // a copy: d is read anew below
  const Rect target = d.windows[2].place;
  ASSERT_GT(target.w, 0);
  ASSERT_TRUE(robot_->click(item.x + 90, midY(item)));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(robot_->drag(item.x + 90, midY(item), midX(target), midY(target)));
  d = waitDump([](const PageDump &x) { return x.rows.count(2) && x.rows.at(2).files > 0; }, 20s);
  robot_->capture("drop.png");
  ASSERT_TRUE(d.rows.count(2)) << "nothing was picked for window 2\n" << programLog();
  EXPECT_EQ(d.rows.at(2).camera, camera);
  EXPECT_GT(d.rows.at(2).files, 0) << "the search of the dropped camera was not answered";
  EXPECT_EQ(d.rows.size(), 1u) << "other windows got a camera too";
  EXPECT_GE(sim_->counters().searches, 1u);
}

}  // namespace
}  // namespace morvane::e2e
#endif
