// The desktop program as an operator uses it: under a private Xvfb screen, against the
// simulated platform, it logs in, loads the tree, opens four cameras in sequence, draws moving
// pictures in their video areas and exits with code 0 through its exit button, leaving its log
// and database in its home folder.
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>

#include "sim/simserver.h"
#include "desktopsession.h"
#include "xsession.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
constexpr const char *kTitle = "中心客户端";

// Where the main window puts things on a 1920x1080 screen (it fills the screen): the tree's
// search field, the exit button at the right end of the tool strip, and the 2x2 grid right of
// the tree column.
constexpr int kSearchX = 100, kSearchY = 103;
constexpr int kExitX = kScreenW - 46, kExitY = 28;
constexpr int kGridX = 255, kGridY = 93, kGridW = kScreenW - kGridX, kGridH = 962;

// The middle of video area `i` of a square grid of `cols` x `cols`, well clear of its caption
// bar and borders, so small layout shifts do not move the sample off the picture.
Rect tileSample(int i, int cols = 2) {
  const int w = kGridW / cols, h = kGridH / cols;
  const int x = kGridX + (i % cols) * w, y = kGridY + (i / cols) * h;
  return Rect{x + w / 4, y + h / 4, w / 2, h / 2};
}

// Every video area of the grid shows a detailed, non-black picture that moves between the two
// captures. "无视频信号" on its dark fill measures about 21 mean and 8 spread; the test pictures
// measure above 100 and 40.
bool allAreasChanged(const Screen &first, const Screen &second, int cols) {
  for (int i = 0; i < cols * cols; ++i)
    if (changedShare(first, second, tileSample(i, cols)) <= 0.02) return false;
  return true;
}

void expectMovingPictures(const Screen &first, const Screen &second, int cols) {
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_EQ(first.width, kScreenW);
  ASSERT_EQ(first.height, kScreenH);
  for (int i = 0; i < cols * cols; ++i) {
    const Rect r = tileSample(i, cols);
    const RegionStats st = regionStats(second, r);
    EXPECT_GT(st.meanLuma, 40.0) << "video area " << i << " is black";
    EXPECT_GT(st.stddevLuma, 15.0) << "video area " << i << " shows no picture";
    EXPECT_GT(changedShare(first, second, r), 0.02) << "video area " << i << " does not move";
  }
}

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

class DesktopProgram : public DesktopSession {
 protected:
  void SetUp() override {
    if (findOnPath("xvfb-run").empty()) GTEST_SKIP() << "no xvfb-run (package xvfb) on PATH";
    openSession("desktop", kScreenW, kScreenH);
    if (HasFatalFailure() || IsSkipped()) return;
  }


  uint16_t startSim(sim::Site site = sim::defaultSite()) {
    sim_ = std::make_unique<sim::SimServer>(std::move(site));
    return sim_->start(0);
  }

  // The login dialog comes up filled from the home folder's "Client.ini".
  void writeLoginIni(uint16_t port) {
    std::ofstream ini(home_ + "/Client.ini");
    ini << "[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=" << port << "\n";
  }

  bool startProgram(std::vector<std::string> switches = {}) {
    // A private runtime folder keeps the single-instance lock apart from a client the developer
    // may be running; the platform plug-in is the X one whatever the test runner sets.
    std::vector<std::string> env{display_.env(), "MORVANE_HOME=" + home_,
                                 "XDG_RUNTIME_DIR=" + runtime_, "QT_QPA_PLATFORM=xcb"};
    env.insert(env.end(), switches.begin(), switches.end());
#if defined(__SANITIZE_THREAD__)
    // A thread-checked program reports the uninstrumented Qt and X libraries' internals.
    const char *tsan = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + ":" : std::string()) +
                  "suppressions=" MORVANE_E2E_TSAN_SUPP);
#endif
    return program_.start({MORVANE_GUI_PATH},
                          childEnvironment(env, {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_AUTOLOGIN",
                                                 "MORVANE_LAYOUT", "MORVANE_STREAM", "MORVANE_OPEN",
                                                 "MORVANE_UI_STATS", "MORVANE_QUIT_AFTER"}),
                          work_ + "/program.log");
  }

  // A second capture a second after `first`; a slow build (sanitizers) may take a few more
  // seconds until every area has a new picture.
  Screen captureLater(const Screen &first, int cols, const std::string &keepAs) {
    Screen second;
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(1s);
      second = robot_->capture(keepAs);
      if (allAreasChanged(first, second, cols)) break;
    }
    return second;
  }
};

TEST_F(DesktopProgram, LogsInOpensFourLiveCamerasAndExitsCleanly) {
  const uint16_t port = startSim();
  ASSERT_NE(port, 0);
  writeLoginIni(port);
  ASSERT_TRUE(startProgram());

  // Log in: the password field has the focus; Enter logs in.
  const unsigned long login = robot_->waitForWindow(kTitle, 60s);
  ASSERT_NE(login, 0u) << "no login dialog\n" << programLog();
  ASSERT_TRUE(robot_->focus(login));
  ASSERT_TRUE(robot_->type("888888"));
  ASSERT_TRUE(robot_->key("Return"));
  ASSERT_TRUE(eventually([&] { return sim_->counters().logins >= 1; }, 30s))
      << "no login on the command link\n" << programLog();
  // The tree is complete once the cells have been asked for and answered.
  ASSERT_TRUE(eventually([&] { return sim_->counters().cellRequests >= 1; }, 30s))
      << "the tree was never loaded\n" << programLog();

  const unsigned long main = robot_->waitForWindow(kTitle, 30s);
  ASSERT_NE(main, 0u);
  robot_->focus(main);

  // Find "camera 3" of the building cell and open it and the next three cameras of that cell
  // with "顺序打开" from the tree's menu. The load's last step may still be settling, so the
  // operator's steps are repeated until the server streams four cameras.
  bool opened = false;
  for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
    std::this_thread::sleep_for(1s);
    robot_->key("ctrl+4");
    robot_->click(kSearchX, kSearchY);
    robot_->key("ctrl+a");
    robot_->key("BackSpace");
    robot_->type("camera 3");
    robot_->key("Return");
    // From the search field two tabs reach the tree (past the search button); the menu key
    // opens the tree's menu for its current item.
    robot_->key("Tab Tab");
    robot_->key("Menu");
    std::this_thread::sleep_for(300ms);
    robot_->key("Down");
    robot_->key("Return");
    opened = eventually([&] { return sim_->counters().activeStreams >= 4; }, 15s);
  }
  robot_->capture("opened.png");
  ASSERT_TRUE(opened) << "the server never streamed 4 cameras: live requests "
                      << sim_->counters().liveRequests << "\n" << programLog();

  // Pictures: every video area shows a detailed, non-black picture, and it moves.
  std::this_thread::sleep_for(3s);
  const Screen first = robot_->capture("live-1.png");
  const Screen second = captureLater(first, 2, "live-2.png");
  expectMovingPictures(first, second, 2);
  // The tree column next to the grid is not video: it stays as it was.
  EXPECT_LT(changedShare(first, second, Rect{0, 600, 200, 100}), 0.01);

  // Exit through the tool strip's exit button: the program stops its streams and ends with 0.
  ASSERT_TRUE(robot_->click(kExitX, kExitY));
  const auto rc = program_.waitFor(60s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its exit button\n"
                              << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
  EXPECT_TRUE(eventually([&] { return sim_->counters().activeStreams == 0; }, 10s))
      << "streams left open on the server";

  // Its files are in its home folder.
  const fs::path log = fs::path(home_) / "clientLog.txt";
  const fs::path db = fs::path(home_) / "ClientDb.dat";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_GT(fs::file_size(log), 0u);
  ASSERT_TRUE(fs::exists(db));
  std::ifstream dbIn(db, std::ios::binary);
  char magic[16] = {};
  dbIn.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 15), "SQLite format 3");
  // The login was remembered in the same settings file it was read from.
  std::ifstream ini(fs::path(home_) / "Client.ini");
  const std::string iniText{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
  EXPECT_NE(iniText.find("serverport=" + std::to_string(port)), std::string::npos) << iniText;
  std::string lower = iniText;
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("pass"), std::string::npos) << "a password in the settings file";
}

// The switches benchmarks use: log in without the dialog, a 16-window grid with the first 16
// cameras of the tree, and the window closing by itself.
TEST_F(DesktopProgram, SwitchesOpenSixteenCamerasAndCloseOnTime) {
  const uint16_t port = startSim(sim::generatedSite(1, 16));  // one encoder, 16 live channels
  ASSERT_NE(port, 0);
  writeLoginIni(port);
  ASSERT_TRUE(startProgram({"MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888", "MORVANE_LAYOUT=16",
                            "MORVANE_OPEN=all:16", "MORVANE_QUIT_AFTER=40"}));
  ASSERT_TRUE(eventually([&] { return sim_->counters().activeStreams >= 16; }, 60s))
      << "streams: " << sim_->counters().activeStreams << "\n" << programLog();
  std::this_thread::sleep_for(3s);
  const Screen first = robot_->capture("grid16-1.png");
  const Screen second = captureLater(first, 4, "grid16-2.png");
  expectMovingPictures(first, second, 4);

  const auto rc = program_.waitFor(120s);
  ASSERT_TRUE(rc.has_value()) << "the window did not close on time\n" << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
  EXPECT_TRUE(eventually([&] { return sim_->counters().activeStreams == 0; }, 10s));
  EXPECT_EQ(sim_->counters().preLogins, 1u);
}

// A strip across the top of the grid is the link banner's red while the platform is gone.
bool bannerShown(const Screen &s) {
  if (!s.valid()) return false;
  int red = 0, n = 0;
  for (int x = kGridX + 100; x < kScreenW - 100; x += 40, ++n) {
    const size_t at = (size_t(kGridY + 8) * size_t(s.width) + size_t(x)) * 3;
    red += s.rgb[at] > 140 && s.rgb[at + 1] < 90 && s.rgb[at + 2] < 90;
  }
  return n > 0 && red * 10 >= n * 8;
}

// Sixteen cameras play; the platform dies and comes back: the banner shows meanwhile, every
// window paints again, and the next start brings the same sixteen cameras back by itself.
TEST_F(DesktopProgram, SixteenCamerasRecoverFromARestartAndComeBackAtTheNextStart) {
  const sim::Site site = sim::generatedSite(1, 16);
  const uint16_t port = startSim(site);
  ASSERT_NE(port, 0);
  writeLoginIni(port);
  ASSERT_TRUE(startProgram({"MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888", "MORVANE_LAYOUT=16",
                            "MORVANE_OPEN=all:16"}));
  ASSERT_TRUE(eventually([&] { return sim_->counters().activeStreams >= 16; }, 60s))
      << programLog();
  std::this_thread::sleep_for(2s);

  // the platform restarts: every link dropped and its port closed for 4 s
  const auto down = std::chrono::steady_clock::now();
  sim_->refuseFor(4s);
  Screen lost;
  ASSERT_TRUE(eventually([&] { return bannerShown(lost = robot_->capture()); }, 4s))
      << "no banner while the platform is gone";
  robot_->capture("reconnect-banner.png");
  std::this_thread::sleep_until(down + 4s);
  const auto back = std::chrono::steady_clock::now();
  Screen before = robot_->capture();
  bool painted = false;
  while (!painted && std::chrono::steady_clock::now() - back < 30s) {
    std::this_thread::sleep_for(300ms);
    const Screen now = robot_->capture();
    painted = !bannerShown(now) && allAreasChanged(before, now, 4);
    before = now;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
  std::printf("[ figure ] every window painted again %.1f s after the platform came back\n", secs);
  ASSERT_TRUE(painted) << "the windows did not come back\n" << programLog();
  robot_->capture("reconnect-back.png");
  ASSERT_TRUE(robot_->click(kExitX, kExitY));
  auto rc = program_.waitFor(60s);
  ASSERT_TRUE(rc.has_value()) << programLog();
  EXPECT_EQ(*rc, 0);
  ASSERT_TRUE(eventually([&] { return sim_->counters().activeStreams == 0; }, 10s));

  // The next start, without any camera named: the last view comes back.
  program_.terminate();  // reaped: the object may start the program again
  ASSERT_TRUE(startProgram({"MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888"}));
  ASSERT_TRUE(eventually([&] { return sim_->counters().activeStreams >= 16; }, 60s))
      << "the last view did not come back\n" << programLog();
  std::this_thread::sleep_for(3s);
  const Screen first = robot_->capture("restored-1.png");
  const Screen second = captureLater(first, 4, "restored-2.png");
  expectMovingPictures(first, second, 4);
}

TEST_F(DesktopProgram, EndsWithZeroWhenTheLoginIsCancelled) {
  const uint16_t port = startSim();
  ASSERT_NE(port, 0);
  writeLoginIni(port);
  ASSERT_TRUE(startProgram());
  const unsigned long login = robot_->waitForWindow(kTitle, 60s);
  ASSERT_NE(login, 0u) << programLog();
  ASSERT_TRUE(robot_->focus(login));
  ASSERT_TRUE(robot_->key("Escape"));
  const auto rc = program_.waitFor(30s);
  ASSERT_TRUE(rc.has_value()) << "the program kept running after the login was cancelled";
  EXPECT_EQ(*rc, 0) << programLog();
  EXPECT_EQ(sim_->counters().logins, 0u);
}

// "远程设置" through its switch: the parameter dialog opens over the main window, reads the
// channel from the platform, and closes with the program at the end.
TEST_F(DesktopProgram, ParameterDialogOpensFromTheSwitchAndClosesWithTheProgram) {
  const uint16_t port = startSim();
  ASSERT_NE(port, 0);
  writeLoginIni(port);
  const std::string id = GUIDToString(sim::guidForKey("encoder", "lobby")) + "000001";
  ASSERT_TRUE(startProgram({"MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888",
                            "MORVANE_OPEN_PARAMS=" + id, "MORVANE_QUIT_AFTER=25"}));
  const unsigned long dlg = robot_->waitForWindow("设备远程设置", 60s);
  ASSERT_NE(dlg, 0u) << programLog();
  EXPECT_TRUE(eventually([&] { return sim_->control("params stats").find("reads=1\n") != std::string::npos; }, 20s))
      << sim_->control("params stats");
  const auto rc = program_.waitFor(120s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end with its dialog open\n" << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
}

}  // namespace
}  // namespace morvane::e2e
#endif
