// The TV wall page as an operator uses it: under a private Xvfb screen against a simulated
// wall (4 x 4 screens, output numbers 11..26), the program opens "电视墙" after the tree, a
// camera is dragged from the camera tree onto screen 5 (the platform receives 6, then 5, for
// that screen's output and the screen shows the camera), a 2 x 2 block is Shift-selected and
// joined (the platform receives 4 with its four screen bytes), and the program exits with 0.
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "sim/simserver.h"
#include "desktopsession.h"
#include "xsession.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char *kSite = R"(
[server top]
name = 总平台
type = 8
decoders = 1
[server north]
name = 北区平台
parent = top
[server south]
name = 南区平台
parent = top
[encoder n1]
server = north
name = 北门
channels = 4
channelnames = 北门入口,北门出口,北门停车场,北门大厅
[encoder s1]
server = south
name = 南门
channels = 4
[wall main]
server = top
rows = 4
cols = 4
outputs = 11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26
cameras = n1:0,n1:1
)";

// Where things are on a 1920 x 1080 screen with the wall page open: the camera tree's arrows
// (its first node starts collapsed; the tree lies below the two filter boxes)
// and its third camera, the centres of screens 5 and 10, the screen menu's first item, exit.
constexpr int kFilterRow = 35;
constexpr int kRootArrowX = 10, kRootArrowY = 136 + kFilterRow;
constexpr int kNorthArrowX = 30, kNorthArrowY = 160 + kFilterRow;
constexpr int kGateArrowX = 51, kGateArrowY = 183 + kFilterRow;
constexpr int kCameraX = 135, kCameraY = 256 + kFilterRow;
constexpr int kScreen5X = 886, kScreen5Y = 521;
constexpr int kScreen10X = 1295, kScreen10Y = 628;
constexpr int kJoinDX = 37, kJoinDY = 17;  // "拼接" from where the menu was opened
constexpr int kExitX = 1920 - 46, kExitY = 28;

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

class DesktopWall : public DesktopSession {
 protected:
  void SetUp() override {
    openSession("wall", 1920, 1080);
    if (HasFatalFailure() || IsSkipped()) return;
  }
  // xdotool with its arguments on the test's display.
  bool xdo(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    return runTool(args, {display_.env()}, 10s) == 0;
  }
  // A click without waiting for the pointer to move (it may already be there).
  bool clickAt(int x, int y, int button = 1) {
    return xdo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  }
  // Wall commands received with `sub`, in order.
  std::vector<sim::ReceivedFrame> wallFrames(uint8_t sub) const {
    std::vector<sim::ReceivedFrame> out;
    for (const auto &f : sim_->received())
      if (f.command && f.ftype == DVM_NatCode && f.fsubtype == sub) out.push_back(f);
    return out;
  }
};

}  // namespace

TEST_F(DesktopWall, DragsACameraOntoAScreenAndJoinsABlock) {
  std::string err;
  auto site = sim::parseSite(kSite, &err);
  ASSERT_TRUE(site) << err;
  sim_ = std::make_unique<sim::SimServer>(std::move(*site));
  const uint16_t port = sim_->start(0);
  ASSERT_NE(port, 0);
  {
    std::ofstream ini(home_ + "/Client.ini");
    ini << "[Client]\nndiv=64\n[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=" << port
        << "\n";
  }
  ASSERT_TRUE(program_.start(
      {MORVANE_GUI_PATH},
      childEnvironment({display_.env(), "MORVANE_HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
                        "QT_QPA_PLATFORM=xcb", "MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888",
                        "MORVANE_PAGE=tvwall"},
                       {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_LAYOUT", "MORVANE_STREAM",
                        "MORVANE_OPEN", "MORVANE_UI_STATS", "MORVANE_QUIT_AFTER"}),
      work_ + "/program.log"));
  ASSERT_NE(robot_->waitForWindow("中心客户端", 60s), 0u) << programLog();
  // the wall and the scene lists have been asked for once the tree is complete
  ASSERT_TRUE(eventually([&] { return !wallFrames(DVM_NatCodeInfo).empty(); }, 60s))
      << programLog();
  std::this_thread::sleep_for(2500ms);  // the page opens and copies the tree

  const Screen before = robot_->capture();
  ASSERT_TRUE(robot_->click(kRootArrowX, kRootArrowY));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(robot_->click(kNorthArrowX, kNorthArrowY));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(robot_->click(kGateArrowX, kGateArrowY));
  std::this_thread::sleep_for(400ms);
  // the drag: press on the camera, move in steps to screen 5, release
  ASSERT_TRUE(xdo({"mousemove", std::to_string(kCameraX), std::to_string(kCameraY), "mousedown", "1"}));
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {145, 260 + kFilterRow}, {170, 270 + kFilterRow}, {220, 300 + kFilterRow}, {400, 400}, {700, 500}, {880, 520}, {kScreen5X, kScreen5Y}}) {
    xdo({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(xdo({"mouseup", "1"}));
  ASSERT_TRUE(eventually([&] { return !wallFrames(DVM_NatCodeScreenLinkSur).empty(); }, 10s))
      << "no camera request after the drop\n" << programLog();
  // 6 then 5 for screen 5's output (index 5)
  std::vector<std::pair<uint8_t, uint8_t>> order;
  for (const auto &f : sim_->received())
    if (f.command && f.ftype == DVM_NatCode && (f.fsubtype == 5 || f.fsubtype == 6))
      order.emplace_back(f.fsubtype, f.fdevtype);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], std::make_pair(uint8_t{6}, uint8_t{5}));
  EXPECT_EQ(order[1], std::make_pair(uint8_t{5}, uint8_t{5}));
  EXPECT_EQ(wallFrames(DVM_NatCodeScreenLinkSur)[0].fport, 2);
  // the screen shows the camera: its middle gets the camera text
  std::this_thread::sleep_for(500ms);
  const Screen after = robot_->capture(work_ + "/dropped.png");
  const Rect text{kScreen5X - 120, kScreen5Y - 12, 240, 24};
  EXPECT_GT(changedShare(before, after, text), 0.02) << "screen 5 shows no camera text";

  // Shift-select screens 5..10 and join them from the screen menu
  ASSERT_TRUE(clickAt(kScreen5X, kScreen5Y));
  std::this_thread::sleep_for(200ms);
  xdo({"keydown", "shift"});
  clickAt(kScreen10X, kScreen10Y);
  xdo({"keyup", "shift"});
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickAt(kScreen10X, kScreen10Y, 3));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(clickAt(kScreen10X + kJoinDX, kScreen10Y + kJoinDY));
  ASSERT_TRUE(eventually([&] { return !wallFrames(DVM_NatCodeScreenLinks).empty(); }, 10s))
      << "no join request\n" << programLog();
  const auto join = wallFrames(DVM_NatCodeScreenLinks)[0];
  EXPECT_EQ(join.fdevtype, 4);
  EXPECT_EQ(join.fdata, 2);
  EXPECT_EQ(join.fport, 5);
  EXPECT_EQ(join.length, 68u + 4);
  const auto wall = sim_->control("wall");
  EXPECT_NE(wall.find("screen 5: output 16 camera"), std::string::npos) << wall;
  robot_->capture(work_ + "/joined.png");

  ASSERT_TRUE(clickAt(kExitX, kExitY));
  const auto rc = program_.waitFor(60s);
  ASSERT_TRUE(rc.has_value()) << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
}

}  // namespace morvane::e2e
#endif
