// The wait dialog of grid changes: a quick change never opens it, a slow one shows its text
// once the delay has passed and closes it when it ends, a change that never ends closes it at
// the limit, and a change that begins while one runs only replaces the text.
#include <gtest/gtest.h>

#include <QLabel>

#include "test_support/qt_test_app.h"
#include "widgets/delayedwait.h"
#include "widgets/tfrmwaiting.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

class DelayedWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
  bool open() const { return service.isOpen() && service.window() && service.window()->isVisible(); }
  QString shownText() const { return service.window() ? service.window()->text() : QString(); }
  WaitingService service;
  int opened = 0;
  DelayedWait wait{[this](const QString &t) {
                     ++opened;
                     service.show(t, nullptr);
                   },
                   [this] { service.hide(); }, nullptr, 400ms, 1500ms};
};

TEST_F(DelayedWaitTest, AQuickChangeNeverOpensTheDialog) {
  bool done = false;
  wait.begin(QStringLiteral("正在切换画面分割，请等待......."), [&] { return done; });
  test::pumpFor(40);
  done = true;
  EXPECT_TRUE(test::pumpUntil([&] { return !wait.running(); }, 2000));
  test::pumpFor(300);  // well past the delay
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(service.window(), nullptr);
}

TEST_F(DelayedWaitTest, ASlowChangeShowsItsTextUntilItEnds) {
  bool done = false;
  wait.begin(QStringLiteral("正在调用监控场景，请等待......."), [&] { return done; });
  EXPECT_FALSE(open());
  ASSERT_TRUE(test::pumpUntil([&] { return open(); }, 3000));
  EXPECT_EQ(shownText(), QStringLiteral("正在调用监控场景，请等待......."));
  // a change that begins meanwhile takes over: its text on the same dialog, still one dialog
  TfrmWaiting *w = service.window();
  wait.begin(QStringLiteral("正在切换轮巡画面，请等待......."), [&] { return done; });
  EXPECT_EQ(service.window(), w);
  EXPECT_EQ(shownText(), QStringLiteral("正在切换轮巡画面，请等待......."));
  done = true;
  ASSERT_TRUE(test::pumpUntil([&] { return !service.isOpen(); }, 2000));
  EXPECT_FALSE(wait.shown());
  EXPECT_EQ(opened, 2);  // the first text, then the new one; no second window
}

TEST_F(DelayedWaitTest, AChangeThatNeverEndsClosesTheDialogAtTheLimit) {
  wait.begin(QStringLiteral("正在切换画面分割，请等待......."), [] { return false; });
  ASSERT_TRUE(test::pumpUntil([&] { return open(); }, 3000));
  ASSERT_TRUE(test::pumpUntil([&] { return !service.isOpen(); }, 5000));
  EXPECT_FALSE(wait.running());
}

TEST_F(DelayedWaitTest, AbandonLeavesTheDialogToItsNewOwner) {
  wait.begin(QStringLiteral("正在切换画面分割，请等待......."), [] { return false; });
  ASSERT_TRUE(test::pumpUntil([&] { return open(); }, 3000));
  service.show(QStringLiteral("正在停止实时播放服务"), nullptr);  // the shutdown takes it over
  wait.abandon();
  test::pumpFor(300);
  EXPECT_TRUE(open());
  EXPECT_EQ(shownText(), QStringLiteral("正在停止实时播放服务"));
  service.hide();
}

}  // namespace
}  // namespace morvane
