/*
 * Prepares and clears the surroundings a desktop test runs in. openSession looks for the tools
 * first, then makes the folders, starts the display and gives its name to the robot, so a skip or
 * failure leaves the later members unset. TearDown therefore copes with a session that stopped
 * half way.
 */
#include "desktopsession.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace morvane::e2e {

namespace fs = std::filesystem;

void DesktopSession::openSession(const std::string &tag, int width, int height) {
  xvfb_ = findOnPath("Xvfb");
  xdotool_ = findOnPath("xdotool");
  import_ = findOnPath("import");
  if (xvfb_.empty() || xdotool_.empty() || import_.empty())
    GTEST_SKIP() << "needs Xvfb (package xvfb), xdotool and import (package imagemagick)";
  // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / ("morvane-e2e-" + tag + "-XXXXXX")).string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  work_ = tmpl;
  home_ = work_ + "/home";
  runtime_ = work_ + "/run";
  fs::create_directories(home_);
  fs::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  ASSERT_TRUE(display_.start(xvfb_, width, height, work_ + "/xvfb.log"))
      << "Xvfb did not start; see " << work_ << "/xvfb.log";
  robot_ = std::make_unique<Robot>(xdotool_, import_, display_.name(), work_);
}

void DesktopSession::TearDown() {
  program_.terminate();
  if (sim_) sim_->stop();
  // Still empty after a skip, when there is no folder to keep or remove.
  if (work_.empty()) return;
  if (HasFailure())
    std::cerr << "kept for inspection: " << work_ << " (program.log, home/clientLog.txt, *.png)\n";
  else
    fs::remove_all(work_);
}

std::string DesktopSession::programLog() const {
  std::ifstream in(work_ + "/program.log");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace morvane::e2e
