#pragma once
// What every desktop test shares: the X tools, a private work folder (the program's home and
// runtime folder), a virtual display of the test's size, the robot, the simulator and the
// program. TearDown stops the program, then the simulator, and keeps a failed test's folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/simserver.h"
#include "xsession.h"

namespace morvane::e2e {

class DesktopSession : public ::testing::Test {
 protected:
  // Called from SetUp: skips without Xvfb, xdotool and import; the caller returns when
  // HasFatalFailure() || IsSkipped() afterwards.
  void openSession(const std::string &tag, int width, int height);
  void TearDown() override;
  std::string programLog() const;

  std::string xvfb_, xdotool_, import_;
  std::string work_, home_, runtime_;
  VirtualDisplay display_;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<sim::SimServer> sim_;
  Child program_;
};

}  // namespace morvane::e2e
