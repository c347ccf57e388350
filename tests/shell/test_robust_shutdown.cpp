// Shutdown racing with what the client is doing: a camera going off line while shown, the
// camera tour and the scene tour starting cameras, sixteen dropped channels of an encoder
// opening one after another, streams still connecting. Every case ends without a crash and within a
// bound, and no stream is started once the shutdown sequence has begun.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "core/gbk.h"
#include "test_robust_client.h"

namespace morvane {
namespace {

using robust::WholeClient;

constexpr qint64 kShutdownBoundMs = 30000;

class RobustShutdown : public ::testing::Test {
 protected:
  void open(std::function<void()> beforeWindow = {}) {
    ASSERT_NE(client.port, 0);
    ASSERT_TRUE(client.login());
    client.openMain(std::move(beforeWindow));
    ASSERT_TRUE(client.loaded()) << "the tree never completed";
  }
  // The tree item holding the sixteen channels of the 16-channel encoder (its cell).
  QTreeWidgetItem *sixteenItem() const {
    for (DevTreeItem *i : client.main->livePage()->devTree().items())
      if (i->node && i->children.size() == 16) return static_cast<QTreeWidgetItem *>(i->view);
    return nullptr;
  }
  // Shuts down and checks that no stream is open or opened once the sequence has run, even
  // while the UI keeps handling events (tours and drops step on UI events).
  void shutdownAndCheck() {
    QElapsedTimer t;
    t.start();
    client.services->stop();
    robust::pumpFor(1200);
    PreviewStreamOps ops = client.services->streamOps();
    for (int w = 0; w < PreviewStreams::cnWindows; ++w) {
      EXPECT_FALSE(ops.record(w)->inuse.load()) << "window " << w << " streams after shutdown";
      EXPECT_LT(ops.record(w)->port.load(), 0) << w;
    }
    const qint64 took = t.elapsed() + client.shutdown();
    std::printf("[ figure ] shutdown (with 1.2 s of events after it) took %lld ms\n",
                static_cast<long long>(took));
    EXPECT_LT(took, kShutdownBoundMs);
    EXPECT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 0; }, 5000))
        << "a stream outlived the client";
  }

  WholeClient client;
};

TEST_F(RobustShutdown, CameraOffLineWhileShownThenShutdown) {
  open();
  client.main->livePage()->chooseLayout(4);
  const auto cams = client.cameras("一号楼");
  ASSERT_EQ(cams.size(), 4u);
  ASSERT_EQ(client.open(cams), 4);
  ASSERT_TRUE(robust::pumpUntil([&] { return client.allWindows(4, true); }));
  robust::LoopGapMeter gaps;
  gaps.start();
  ASSERT_TRUE(client.sim->setDeviceOnline("lobby", false));
  ASSERT_TRUE(robust::pumpUntil([&] {
    for (DevTreeItem *i : client.main->livePage()->devTree().items())
      if (i->node == cams[0] && !i->enabled) return true;
    return false;
  })) << "the tree did not show the camera off line";
  ASSERT_TRUE(client.sim->setDeviceOnline("lobby", true));
  ASSERT_TRUE(robust::pumpUntil([&] {
    for (DevTreeItem *i : client.main->livePage()->devTree().items())
      if (i->node == cams[0] && !i->enabled) return false;
    return true;
  }));
  // Off line again, and the client goes while the notice is being handled.
  ASSERT_TRUE(client.sim->setDeviceOnline("lobby", false));
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  shutdownAndCheck();
}

TEST_F(RobustShutdown, DroppedEncoderStillOpeningItsChannels) {
  open();
  client.main->livePage()->chooseLayout(16);
  QTreeWidgetItem *store = sixteenItem();
  ASSERT_NE(store, nullptr);
  test::child<QTreeWidget>(client.main, "tvDev")->clearSelection();
  store->setSelected(true);
  client.live()->DragDrop(0, test::child<QTreeWidget>(client.main, "tvDev"));
  ASSERT_TRUE(client.live()->dragDropping());
  // A few channels are open (500 ms apart), most are still to come.
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().liveRequests >= 3; }));
  EXPECT_TRUE(client.live()->dragDropping());
  shutdownAndCheck();
}

TEST_F(RobustShutdown, CameraTourRunning) {
  open();
  client.app->fclientinfo.fTrunInterval = 1;
  client.main->livePage()->chooseLayout(4);
  for (tJqNodebase *c : client.cameras("仓库")) {
    auto *item = static_cast<DevTreeItem *>(c->fTreeNode.load());
    ASSERT_TRUE(item && item->view);
    static_cast<QTreeWidgetItem *>(item->view)->setCheckState(0, Qt::Checked);
  }
  test::child<QToolButton>(client.main, "tbTurn")->click();
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().liveRequests >= 2; }))
      << "the camera tour started no camera";
  shutdownAndCheck();
}

TEST_F(RobustShutdown, SceneTourRunning) {
  open([&] {
    // Two scenes of four channels of the 16-channel encoder, both in the tour.
    tSences *scenes = client.services->scenes();
    ASSERT_NE(scenes, nullptr);
    scenes->setIntervalOverride(std::chrono::milliseconds(400));
    for (int s = 0; s < 2; ++s) {
      tRDScense scene;
      setFixedText(scene.fname, utf8ToGbk("场景" + std::to_string(s + 1)));
      scene.fdiv = 4;
      scene.fport = 4;
      scene.fenable = true;
      for (int k = 0; k < 4; ++k) {
        tRDScenseDetil d;
        d.fdivid = k;
        d.fguid = sim::guidForKey("encoder", "store");
        d.fport = s * 4 + k;
        scene.fRDScenseDetil.push_back(d);
      }
      ASSERT_TRUE(scenes->insertsencse(scene).ok());
    }
  });
  ASSERT_EQ(test::child<QTreeWidget>(client.main, "tvScene")->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) test::child<QTreeWidget>(client.main, "tvScene")->topLevelItem(i)->setCheckState(0, Qt::Checked);
  test::child<QToolButton>(client.main, "btSceneTurn")->click();
  ASSERT_TRUE(client.services->scenes()->fturn());
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().liveRequests >= 6; }))
      << "the scene tour did not move on to the second scene";
  shutdownAndCheck();
}

// The window goes while its grid still streams (its own destruction stops the previews): the
// grid must not call back into the half-destroyed window.
TEST_F(RobustShutdown, WindowGoesWhileItsGridStreams) {
  open();
  client.main->livePage()->chooseLayout(4);
  const auto cams = client.cameras("一号楼");
  ASSERT_EQ(client.open(cams), 4);
  client.grid()->setcur(0);
  client.services->attach(nullptr);
  client.main.reset();
  PreviewStreamOps ops = client.services->streamOps();
  for (int w = 0; w < 4; ++w) EXPECT_FALSE(ops.record(w)->inuse.load()) << w;
  EXPECT_LT(client.shutdown(), kShutdownBoundMs);
}

TEST_F(RobustShutdown, StreamsStillConnecting) {
  open();
  client.main->livePage()->chooseLayout(16);
  const auto cams = client.cameras("仓库");
  ASSERT_EQ(client.open(cams), 16);
  shutdownAndCheck();  // at once: most streams have not shown a picture yet
}

}  // namespace
}  // namespace morvane
