// The live-state and system-log pages of the desktop program under a private Xvfb screen,
// against the simulated platform: an input alarm becomes an entry and enlarges its linked
// camera on the live page, a search through the server selection lists the platform's
// records, "打印" writes the PDF of the MORVANE_PRINT_PDF switch, and the program ends with 0,
// writing the state dump.
#ifdef MORVANE_GUI_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Where things are on a 1920x1080 screen (the main window fills it).
constexpr int kStripY = 29, kLogX = 1716;  // the strip button of the log page
constexpr int kSelectX = 443, kBarY = 1037, kFindX = 1738, kPrintX = 1886;
constexpr int kFirstTickX = 782, kFirstTickY = 264, kOkX = 1031, kOkY = 735;

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

// A short 16-bit mono PCM WAV: the alarm sound the program loops.
void writeWav(const std::string &file) {
  const uint32_t rate = 8000, n = 4000;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + n * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(n * 2);
  for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>((i % 40) < 20 ? 8000 : -8000));
}

std::string readAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DesktopState : public DesktopSession {
 protected:
  void SetUp() override {
    openSession("state", 1920, 1080);
    if (HasFatalFailure() || IsSkipped()) return;
  }
  std::string control(const std::string &line) { return sim_->control(line); }
};

TEST_F(DesktopState, AlarmsArmingLogSearchPrintAndCleanExit) {
  sim::SimConfig cfg;
  cfg.logger = [](const std::string &) {};
  sim_ = std::make_unique<sim::SimServer>(sim::defaultSite(), cfg);
  const uint16_t port = sim_->start(0);
  ASSERT_NE(port, 0);
  std::ofstream(home_ + "/Client.ini")
      << "[Client]\nndiv=64\n[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=" << port
      << "\n";
  const std::string dump = work_ + "/state.txt", pdf = work_ + "/log.pdf";
  // the sound device: ALSA's file plugin in front of its null device, set up in the home the
  // program is given, so what it plays lands in a file
  const std::string sound = work_ + "/sound.raw", alsaHome = work_ + "/alsa";
  fs::create_directories(alsaHome);
  std::ofstream(alsaHome + "/.asoundrc")
      << "pcm.!default { type file slave.pcm \"null\" file \"" << sound << "\" format \"raw\" }\n";
  writeWav(home_ + "/ALARM.wav");
  ASSERT_TRUE(program_.start(
      {MORVANE_GUI_PATH},
      childEnvironment({display_.env(), "MORVANE_HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
                        "QT_QPA_PLATFORM=xcb", "MORVANE_AUTOLOGIN=1", "MORVANE_PASSWORD=888888",
                        "MORVANE_PAGE=state", "MORVANE_QUIT_AFTER=45", "MORVANE_STATE_DUMP=" + dump,
                        "MORVANE_PRINT_PDF=" + pdf, "HOME=" + alsaHome},
                       {"XAUTHORITY", "WAYLAND_DISPLAY", "MORVANE_OPEN", "MORVANE_LAYOUT"}),
      work_ + "/program.log"));
  ASSERT_TRUE(eventually([&] { return sim_->counters().cellRequests >= 1; }, 60s)) << programLog();
  std::this_thread::sleep_for(4s);

  // an input linked to a camera: its entry, and the camera opens enlarged on the live page
  ASSERT_EQ(control("input alarm1 0 alarm"), "ok\n");
  EXPECT_TRUE(eventually([&] { return sim_->counters().activeStreams >= 1; }, 15s))
      << "the linked camera was not shown\n" << programLog();
  EXPECT_TRUE(eventually(
      [&] { return fs::exists(sound) && fs::file_size(sound) > 8000; }, 10s))
      << "the alarm sound was not played";
  ASSERT_EQ(control("input alarm1 0 stop"), "ok\n");

  // the log: the platform through the selection dialog, then 查找 and 打印
  robot_->click(kLogX, kStripY);
  std::this_thread::sleep_for(800ms);
  robot_->click(kSelectX, kBarY);
  std::this_thread::sleep_for(1s);
  robot_->click(kFirstTickX, kFirstTickY);
  std::this_thread::sleep_for(400ms);
  robot_->click(kOkX, kOkY);
  std::this_thread::sleep_for(500ms);
  robot_->click(kFindX, kBarY);
  std::this_thread::sleep_for(2s);
  robot_->capture("log.png");
  robot_->click(kPrintX, kBarY);
  EXPECT_TRUE(eventually([&] { return fs::exists(pdf); }, 15s)) << "no PDF\n" << programLog();

  const auto rc = program_.waitFor(120s);
  ASSERT_TRUE(rc.has_value()) << "the program did not end\n" << programLog();
  EXPECT_EQ(*rc, 0) << programLog();
  const std::string state = readAll(dump);
  EXPECT_NE(state.find("\tNVS:演示平台报警输入:防区1\t输入报警触发\n"), std::string::npos) << state;
  EXPECT_NE(state.find("server\t演示平台\t"), std::string::npos);
  const std::string report = readAll(pdf);
  EXPECT_EQ(report.rfind("%PDF", 0), 0u);
  // today's records of the platform fill at least one page beyond the header
  EXPECT_GT(report.size(), 5000u);
  EXPECT_TRUE(fs::exists(home_ + "/AlarmHistory.dat"));
}

}  // namespace
}  // namespace morvane::e2e
#endif
