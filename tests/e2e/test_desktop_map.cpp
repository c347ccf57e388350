// The map page of the real program under a virtual X server, driven by its switches: "刷新"
// fetches the simulator's maps, the first map shows with its symbols, the first camera's panel
// previews moving video, an alarm blinks its symbol, and "X" stops the panel's stream.
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "core/remotectrl.h"
#include "sim/simserver.h"
#include "xsession.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kW = 1920, kH = 1080;

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

// The floating panel: found by its title bar's colour (#2d3748): a long run of it, whose right
// end is where the colour stops for good past the title buttons. The panel is 393 wide.
bool titleColour(const Screen &s, int x, int y) {
  const uint8_t *p = &s.rgb[(size_t(y) * s.width + x) * 3];
  return std::abs(p[0] - 0x2d) < 6 && std::abs(p[1] - 0x37) < 6 && std::abs(p[2] - 0x48) < 6;
}
std::optional<Rect> findPanel(const Screen &s) {
  // below the tool strip and the map's tool bar, whose dark shades come close
  for (int y = 100; y < s.height; ++y) {
    int run = 0;
    for (int x = 0; x < s.width; ++x) {
      run = titleColour(s, x, y) ? run + 1 : 0;
      if (run < 250) continue;
      int right = x, gap = 0;
      for (int k = x + 1; k < s.width && gap < 30; ++k) {
        if (titleColour(s, k, y)) {
          right = k;
          gap = 0;
        } else {
          ++gap;
        }
      }
      return Rect{right - 392, y, 393, 244};
    }
  }
  return std::nullopt;
}

class DesktopMap : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = findOnPath("Xvfb");
    xdotool_ = findOnPath("xdotool");
    import_ = findOnPath("import");
    if (xvfb_.empty() || xdotool_.empty() || import_.empty())
      GTEST_SKIP() << "needs Xvfb, xdotool and import";
    std::string tmpl = (fs::temp_directory_path() / "morvane-e2e-map-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    work_ = tmpl;
    home_ = work_ + "/home";
    runtime_ = work_ + "/run";
    fs::create_directories(home_);
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ASSERT_TRUE(display_.start(xvfb_, kW, kH, work_ + "/xvfb.log"));
    robot_ = std::make_unique<Robot>(xdotool_, import_, display_.name(), work_);
  }
  void TearDown() override {
    program_.terminate();
    if (sim_) sim_->stop();
    if (work_.empty()) return;
    if (HasFailure())
      std::cerr << "kept for inspection: " << work_ << "\n";
    else
      fs::remove_all(work_);
  }
  std::string programLog() const {
    std::ifstream in(work_ + "/program.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string xvfb_, xdotool_, import_, work_, home_, runtime_;
  VirtualDisplay display_;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<sim::SimServer> sim_;
  Child program_;
};

TEST_F(DesktopMap, FetchShowsTheMapAPanelPreviewsAlarmsBlinkAndXStops) {
  sim::SimConfig cfg;
  cfg.noticeInterval = 0ms;
  cfg.logger = [](const std::string &) {};
  sim_ = std::make_unique<sim::SimServer>(sim::defaultSite(), cfg);
  const uint16_t port = sim_->start(0);
  ASSERT_NE(port, 0);
  std::ofstream(home_ + "/Client.ini") << "[Client]\nndiv=64\n[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport="
                                       << port << "\n";
  ASSERT_TRUE(program_.start({MORVANE_GUI_PATH},
                             childEnvironment({display_.env(), "MORVANE_HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
                                               "QT_QPA_PLATFORM=xcb", "MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888",
                                               "MORVANE_MAP=refresh", "MORVANE_MAP_POPUP=first", "MORVANE_QUIT_AFTER=40"},
                                              {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_LAYOUT", "MORVANE_OPEN"}),
                             work_ + "/program.log"));
  // the fetch: every map file, then the list
  ASSERT_TRUE(waitUntil([&] { return fs::exists(home_ + "/ClientToPu/ls.txt"); }, 60s)) << programLog();
  EXPECT_TRUE(fs::exists(home_ + "/ClientToPu/园区总图.jpg"));
  EXPECT_TRUE(fs::exists(home_ + "/ClientToPu/仓库平面图.dat"));
  // the first camera's panel previews
  ASSERT_TRUE(waitUntil([&] { return sim_->counters().activeStreams == 1; }, 30s)) << programLog();
  std::this_thread::sleep_for(3s);
  const Screen a = robot_->capture("map-1.png");
  std::this_thread::sleep_for(1s);
  const Screen b = robot_->capture("map-2.png");
  ASSERT_TRUE(a.valid() && b.valid());
  const auto panel = findPanel(b);
  ASSERT_TRUE(panel) << "no panel on the screen";
  const Rect video{panel->x + 20, panel->y + 40, panel->w - 40, 150};
  const RegionStats st = regionStats(b, video);
  EXPECT_GT(st.meanLuma, 40.0) << "the panel's video is black";
  EXPECT_GT(st.stddevLuma, 10.0) << "the panel shows no picture";
  EXPECT_GT(changedShare(a, b, video), 0.02) << "the panel's video does not move";

  // an alarm blinks its symbol: captures at different phases differ outside the panel
  ASSERT_TRUE(sim_->cameraNotice("lobby", 2, DVM_RemoteMotionAlarm, 1));
  std::this_thread::sleep_for(500ms);
  const Rect map{panel->x + panel->w + 20, 100, kW - (panel->x + panel->w + 20), 900};
  Screen first = robot_->capture("alarm-1.png");
  bool differs = false;
  for (int i = 0; i < 8 && !differs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(90 + 40 * i));
    const Screen next = robot_->capture("alarm-2.png");
    differs = changedShare(first, next, map, 40) > 0.0002;
  }
  EXPECT_TRUE(differs) << "no symbol blinks";

  // "X" stops the panel's stream
  ASSERT_TRUE(robot_->click(panel->x + panel->w - 11, panel->y + 10));
  EXPECT_TRUE(waitUntil([&] { return sim_->counters().activeStreams == 0; }, 15s)) << programLog();
  const auto rc = program_.waitFor(120s);
  ASSERT_TRUE(rc.has_value()) << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
}

}  // namespace
}  // namespace morvane::e2e
#endif
