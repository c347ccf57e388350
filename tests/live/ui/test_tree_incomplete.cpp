// The platform answers the pre-login and then nothing: when the wait gives up, the tree and the
// status bar say the device list is incomplete, and "重新加载" brings it once the platform talks.
#include <gtest/gtest.h>

#include <QToolButton>

#include "shell/test_robust_client.h"
#include "widgets/statuspanels.h"

namespace morvane {
namespace {

using robust::WholeClient;

TEST(TreeIncomplete, TheGiveUpIsShownAndReloadBringsTheTree) {
  WholeClient client(sim::defaultSite(), 2);  // the wait gives up after 2 s
  ASSERT_TRUE(client.login());
  client.sim->setSilent(true);
  client.openMain();
  ASSERT_TRUE(client.loaded(20000));
  auto *bar = test::child<QWidget>(client.main, "treeIncomplete");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  auto *status = dynamic_cast<StatusPanels *>(client.main->statusBar());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(2), QStringLiteral("设备列表未加载完成"));
  EXPECT_TRUE(client.cameras().empty());

  client.sim->setSilent(false);
  test::child<QToolButton>(client.main, "treeReload")->click();
  ASSERT_TRUE(robust::pumpUntil([&] { return !client.cameras().empty(); }, 15000))
      << "the tree did not come after 重新加载";
  EXPECT_TRUE(robust::pumpUntil([&] { return bar->isHidden(); }, 5000));
  EXPECT_TRUE(status->text(2).isEmpty());
}

}  // namespace
}  // namespace morvane
