// The platform goes away while the live page plays: the operator sees it (banner, status bar,
// the platform's cameras off line, a notice in each window) and it all goes when the platform
// is back; the streams come back only after the command link has logged in again.
#include <gtest/gtest.h>

#include <QLabel>

#include "shell/test_robust_client.h"
#include "widgets/statuspanels.h"

namespace morvane {
namespace {

using robust::WholeClient;

constexpr int kWindows = 4;

class FourPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(client.port, 0);
    ASSERT_TRUE(client.login());
    client.openMain();
    ASSERT_TRUE(client.loaded());
    client.main->livePage()->chooseLayout(kWindows);
    cams = client.cameras("仓库");
    ASSERT_GE(cams.size(), static_cast<size_t>(kWindows));
    ASSERT_EQ(client.open({cams.begin(), cams.begin() + kWindows}), kWindows);
    ASSERT_TRUE(robust::pumpUntil([&] { return client.allWindows(kWindows, true); }));
  }
  QLabel *banner() const { return test::child<QLabel>(client.main, "linkBanner"); }
  std::vector<DevTreeItem *> cameraItems() const {
    std::vector<DevTreeItem *> out;
    for (DevTreeItem *i : client.main->livePage()->devTree().items())
      if (!i->hasChildren() && (i->image == kImgCamOnline || i->image == kImgCamOffline))
        out.push_back(i);
    return out;
  }
  int offlineCameras() const {
    int n = 0;
    for (DevTreeItem *i : cameraItems()) n += i->image == kImgCamOffline;
    return n;
  }

  WholeClient client;
  std::vector<tJqNodebase *> cams;
};

TEST_F(FourPlaying, ALostPlatformIsShownUntilItsLinkLogsInAgain) {
  const int offlineBefore = offlineCameras();
  ASSERT_LT(offlineBefore, static_cast<int>(cameraItems().size()));
  EXPECT_TRUE(banner()->isHidden());

  client.sim->stop();  // the platform process dies
  ASSERT_TRUE(robust::pumpUntil([&] { return banner()->isVisible(); }, 10000));
  EXPECT_TRUE(banner()->text().startsWith(QStringLiteral("与平台 演示平台 的连接已断开，正在重连… (")))
      << banner()->text().toStdString();
  EXPECT_TRUE(banner()->text().endsWith(QStringLiteral(" 秒)")));
  auto *status = dynamic_cast<StatusPanels *>(client.main->statusBar());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(1), banner()->text());
  EXPECT_EQ(offlineCameras(), static_cast<int>(cameraItems().size()))
      << "every camera of the platform shows off line";
  for (int w = 0; w < kWindows; ++w) {
    EXPECT_EQ(client.grid()->windowNotice(w), QStringLiteral("连接中断")) << w;
    EXPECT_TRUE(client.grid()->getlflowinfo(w).isEmpty()) << "no \"0KB/s\" on a lost window";
  }
  // the seconds count on
  const QString first = banner()->text();
  robust::pumpFor(2200);
  EXPECT_NE(banner()->text(), first);

  // A fresh platform process: it refuses streams until a login from this client. Its clips are
  // ready before it listens: one stream request per window is then exact, with no reconnect by
  // the shortened silence watchdog while a slow (sanitised) platform encodes its first clip.
  int lastCamera = 0;
  for (const sim::SimEncoder &e : sim::defaultSite().root.encoders)
    if (e.name == "仓库")
      for (size_t ch = 0; ch < e.channels.size() && ch < static_cast<size_t>(kWindows); ++ch)
        lastCamera = std::max(lastCamera, e.channels[ch].cameraNumber);
  ASSERT_GT(lastCamera, 0);
  ASSERT_TRUE(client.restartSim(lastCamera));
  ASSERT_TRUE(robust::pumpUntil([&] { return banner()->isHidden(); }, 20000));
  EXPECT_TRUE(status->text(1).isEmpty());
  EXPECT_EQ(offlineCameras(), offlineBefore) << "the cameras show their own state again";
  // each window's notice goes with its first new picture
  ASSERT_TRUE(robust::pumpUntil(
      [&] {
        for (int w = 0; w < kWindows; ++w)
          if (!client.grid()->windowNotice(w).isEmpty()) return false;
        return true;
      },
      20000))
      << client.grid()->windowNotice(0).toStdString();
  EXPECT_TRUE(robust::pumpUntil([&] { return client.allWindows(kWindows, true); }, 20000));
  const sim::SimCounters c = client.sim->counters();
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.refusedUnauthenticated, 0u) << "a stream was asked for before the login";
  EXPECT_EQ(c.liveRequests, static_cast<uint64_t>(kWindows)) << "one request per window";
  EXPECT_EQ(c.activeStreams, static_cast<uint64_t>(kWindows));
}

}  // namespace
}  // namespace morvane
