// Layout changes, "顺序打开" and scene recall keep the cameras the operator has: the windows that
// stay go on streaming, cameras go into free windows, and a scene comes back in its own layout
// with each camera in the window it was saved in. The simulator's stream count is the judge.
#include <gtest/gtest.h>

#include <QAction>
#include <QTreeWidget>

#include "live/logic/livectrl.h"
#include "shell/test_robust_client.h"
#include "store/sences.h"
#include "widgets/delayedwait.h"
#include "widgets/tfrmwaiting.h"

namespace morvane {
namespace {

using robust::WholeClient;

// Each test calls start() itself instead of relying on SetUp(), because one of them has to store a
// scene before the main window exists.
class LiveGrid : public ::testing::Test {
 protected:
  // beforeWindow is handed to openMain(). The scene test uses it to insert its scene through the
  // client's services, so the scene list already has it once the window is open.
  void start(const std::function<void()> &beforeWindow = {}) {
    ASSERT_NE(client.port, 0);
    ASSERT_TRUE(client.login());
    client.openMain(beforeWindow);
    ASSERT_TRUE(client.loaded());
  }
  uint64_t streams() const { return client.sim->counters().activeStreams; }
  // Keeps the event loop running until the simulator counts exactly n streams, and returns false
  // after 15 seconds. Streams start and stop asynchronously, so a plain comparison right after an
  // action would be too early.
  bool streamsBecome(uint64_t n) {
    return robust::pumpUntil([&] { return streams() == n; }, 15000);
  }
  // The camera each window shows (null: none).
  std::vector<tJqNodebase *> shown(int n) const {
    std::vector<tJqNodebase *> out;
    // Element w belongs to window w and empty windows keep their null, so two results can be
    // compared directly to see whether any camera moved.
    for (int w = 0; w < n; ++w) out.push_back(client.live()->windowNode(w));
    return out;
  }
  WholeClient client;
};

TEST_F(LiveGrid, FromSixteenToFourWindowsZeroToThreeGoOnAndTheRestStop) {
  start();
  client.main->livePage()->chooseLayout(16);
  const auto cams = client.cameras("仓库");
  ASSERT_EQ(client.open(cams), 16);
  ASSERT_TRUE(streamsBecome(16));
  ASSERT_TRUE(robust::pumpUntil([&] { return client.allWindows(16, true); }));
  const auto before = shown(4);

  client.main->livePage()->chooseLayout(4);
  // the change counts as running (the wait dialog's text, should it take long) until the
  // windows that stay have painted again
  DelayedWait *busy = client.main->livePage()->gridBusy();
  ASSERT_NE(busy, nullptr);
  EXPECT_TRUE(busy->running());
  EXPECT_EQ(busy->text(), QString::fromUtf8(LivePage::kLayoutBusyText));
  EXPECT_EQ(client.grid()->nVideo(), 4);
  EXPECT_EQ(shown(4), before) << "window i keeps its camera";
  for (int w = 0; w < 4; ++w)
    EXPECT_EQ(client.live()->getJqPewInfolsIDX(w).channeltype, kMainStream)
        << "four windows play the main stream";
  for (int w = 4; w < 16; ++w) EXPECT_FALSE(client.live()->getJqPewInfolsIDX(w).inuse) << w;
  EXPECT_TRUE(streamsBecome(4));
  EXPECT_TRUE(robust::pumpUntil([&] { return client.allWindows(4, true); }));
  EXPECT_TRUE(robust::pumpUntil([&] { return !busy->running(); }, 5000));

  // Growing again keeps the four and their stream type is the new layout's.
  client.main->livePage()->chooseLayout(9);
  EXPECT_EQ(shown(4), before);
  EXPECT_TRUE(streamsBecome(4));
}

TEST_F(LiveGrid, AChangeWhosePicturesDoNotComeShowsTheWaitDialogUntilItEnds) {
  const sim::SimEncoder *store = nullptr;
  for (const sim::SimEncoder *e : client.m_site.allEncoders())
    if (e->name == "仓库") store = e;
  ASSERT_NE(store, nullptr);
  start();
  client.main->livePage()->chooseLayout(4);
  const auto cams = client.cameras("仓库");
  ASSERT_EQ(client.open({cams.begin(), cams.begin() + 4}), 4);
  ASSERT_TRUE(streamsBecome(4));
  // a scene of four other cameras, recalled while the platform has gone quiet: the new streams
  // bring no picture, so the recall runs on
  std::vector<LiveWindowInfo> windows(4);
  for (int w = 0; w < 4; ++w) {
    LiveWindowInfo &i = windows[static_cast<size_t>(w)];
    i.port = 0;
    i.showport = w;
    i.inuse = true;
    i.devPort = 8 + w;
    i.devGuid = store->guid;
  }
  const auto scene = buildScene("四画面", windows);
  client.sim->setSilent(true);
  client.main->livePage()->recallScene(*scene);
  WaitingService &wait = client.ui.waiting();
  EXPECT_FALSE(wait.isOpen()) << "not at once: a quick change must not flash it";
  ASSERT_TRUE(robust::pumpUntil([&] { return wait.isOpen() && wait.window()->isVisible(); }, 3000));
  EXPECT_EQ(wait.window()->text(), QString::fromUtf8(LivePage::kRecallBusyText));
  client.sim->setSilent(false);
  // it goes once the pictures are painted, or at the latest after its limit
  EXPECT_TRUE(robust::pumpUntil([&] { return !wait.isOpen(); }, 8000));
  EXPECT_FALSE(client.main->livePage()->gridBusy()->running());
}

TEST_F(LiveGrid, OpenInSequenceOnACellFillsFreeWindowsAndStopsNothing) {
  start();
  client.main->livePage()->chooseLayout(4);
  const auto store = client.cameras("仓库");
  // Window 0 is taken first, which leaves exactly windows 1 to 3 for the cell's three cameras.
  ASSERT_EQ(client.live()->DVStartPreview(store[0], 0), 0);
  ASSERT_TRUE(streamsBecome(1));
  DevTreeItem *cell = nullptr;
  // rfind() with position 0 tests for a prefix, so text after the name does not matter.
  // hasChildren() leaves out single cameras whose name begins the same way.
  for (DevTreeItem *i : client.main->livePage()->devTree().items())
    if (i->hasChildren() && i->text.rfind("门岗", 0) == 0) cell = i;
  ASSERT_NE(cell, nullptr);
  QTreeWidget *tree = client.main->livePage()->deviceTree();
  // The action works on the tree's current item, so the cell has to be selected before the
  // trigger.
  tree->setCurrentItem(static_cast<QTreeWidgetItem *>(cell->view));
  auto *n14 = test::child<QAction>(client.main, "N14");
  ASSERT_NE(n14, nullptr);
  n14->trigger();
  // the cell's three cameras into windows 1..3, one a second; window 0 plays on
  ASSERT_TRUE(streamsBecome(4));
  EXPECT_EQ(client.live()->windowNode(0), store[0]);
  for (int w = 1; w < 4; ++w) EXPECT_TRUE(client.live()->getJqPewInfolsIDX(w).inuse) << w;
  // Cameras are opened one a second, so pumping for 1.5 seconds leaves time for an unwanted
  // further step to show in the count.
  robust::pumpFor(1500);
  EXPECT_EQ(streams(), 4u) << "nothing replaced, nothing stopped";
}

TEST_F(LiveGrid, ANineWindowSceneRecalledIntoFourWindowsComesBackInItsOwnLayout) {
  // the scene: channels 8..0 of "仓库" in windows 0..8 of a nine-window grid
  const sim::SimEncoder *store = nullptr;
  for (const sim::SimEncoder *e : client.m_site.allEncoders())
    if (e->name == "仓库") store = e;
  ASSERT_NE(store, nullptr);
  std::vector<LiveWindowInfo> windows(9);
  for (int w = 0; w < 9; ++w) {
    LiveWindowInfo &i = windows[static_cast<size_t>(w)];
    i.port = 0;
    i.showport = w;
    i.inuse = true;
    i.devPort = 8 - w;
    i.devGuid = store->guid;
  }
  start([&] {
    ASSERT_TRUE(client.services->scenes()->insertsencse(buildScene("九画面", windows)).ok());
  });
  const auto cams = client.cameras("仓库");
  ASSERT_GE(cams.size(), 12u);
  client.main->livePage()->chooseLayout(4);
  ASSERT_EQ(client.open({cams.begin() + 10, cams.begin() + 12}), 2);  // replaced by the recall
  ASSERT_TRUE(streamsBecome(2));

  auto *list = test::child<QTreeWidget>(client.main, "tvScene");
  ASSERT_NE(list, nullptr);
  QTreeWidgetItem *item = nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == QStringLiteral("九画面")) item = list->topLevelItem(i);
  ASSERT_NE(item, nullptr) << "the scene is not listed";
  emit list->itemDoubleClicked(item, 0);
  EXPECT_EQ(client.main->livePage()->gridBusy()->text(),
            QString::fromUtf8(LivePage::kRecallBusyText));
  EXPECT_EQ(client.grid()->nVideo(), 9) << "the scene's layout comes first";
  for (int w = 0; w < 9; ++w) {
    SCOPED_TRACE(w);
    auto *ch = dynamic_cast<tNatDevPort *>(client.live()->windowNode(w));
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->port(), 8 - w) << "each camera in its saved window";
  }
  EXPECT_TRUE(streamsBecome(9));
  EXPECT_TRUE(robust::pumpUntil([&] { return client.allWindows(9, true); }));
}

// The plan is checked on plain data, with no client or simulator. A window whose stream type
// changes is in both lists, because its old stream must stop before the new one opens; a window
// beyond the count is only in stop.
TEST(LayoutKeepPlan, WindowsBeyondTheCountStopAndAChangedStreamTypeReopens) {
  // Each entry is window, in use, and current stream type. Window 1 is not in use, so it appears
  // in no expected list.
  const std::vector<WindowStream> ws = {
      {0, true, kSubStream}, {1, false, kMainStream}, {2, true, kMainStream},
      {5, true, kSubStream}, {9, true, kMainStream}};
  struct Row {
    int tag;
    std::vector<int> stop, restart;
  } rows[] = {
      {4, {0, 5, 9}, {0}},      // main stream: 5 and 9 go, the sub-stream window 0 reopens
      {16, {2, 9}, {2, 9}},     // sub-stream: the main-stream windows reopen, 5 plays on
      {64, {2, 9}, {2, 9}},
      {1, {0, 2, 5, 9}, {0}},   // only window 0 stays
  };
  // For tag 4, windows 5 and 9 lie outside and window 0 changes from sub to main stream, so stop
  // is {0, 5, 9} and restart is {0}; window 2 already plays the main stream and is left alone. For
  // tag 16 the sub-stream applies, so windows 2 and 9 change over while 0 and 5 play on.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.tag);
    const LayoutKeep k = planLayoutKeep(ws, chooseLayout(r.tag, 0));
    EXPECT_EQ(k.stop, r.stop);
    EXPECT_EQ(k.restart, r.restart);
  }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Sixty-four windows: a scene recall, a layout change and the close, each with its figure.
TEST(SixtyFourWindows, RecallLayoutChangeAndCloseKeepEveryStreamAccountedFor) {
  // The generated site has one encoder with 64 channels, so window w can simply show channel w.
  WholeClient client(sim::generatedSite(1, 64));
  const sim::SimEncoder *enc = client.m_site.allEncoders().front();
  std::vector<LiveWindowInfo> windows(64);
  for (int w = 0; w < 64; ++w) {
    LiveWindowInfo &i = windows[static_cast<size_t>(w)];
    i.port = 0;
    i.showport = w;
    i.inuse = true;
    i.devPort = w;
    i.devGuid = enc->guid;
  }
  ASSERT_TRUE(client.login());
  client.openMain([&] {
    ASSERT_TRUE(client.services->scenes()->insertsencse(buildScene("六十四", windows)).ok());
  });
  ASSERT_TRUE(client.loaded());
  // Starting from four windows makes the recall change the layout to 64 as well as open the
  // cameras.
  client.main->livePage()->chooseLayout(4);
  auto *list = test::child<QTreeWidget>(client.main, "tvScene");
  ASSERT_EQ(list->topLevelItemCount(), 1);

  QElapsedTimer t;
  t.start();
  emit list->itemDoubleClicked(list->topLevelItem(0), 0);
  // Read before any events are pumped, so it measures how long the double click holds the UI
  // thread. streamingMs below runs from the same start and also includes the wait for all 64
  // streams.
  const qint64 recallMs = t.elapsed();
  EXPECT_EQ(client.grid()->nVideo(), 64);
  for (int w = 0; w < 64; ++w) EXPECT_TRUE(client.live()->getJqPewInfolsIDX(w).inuse) << w;
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 64; }));
  const qint64 streamingMs = t.elapsed();

  t.restart();
  client.main->livePage()->chooseLayout(16);
  // Covers the call alone. The 48 streams that have to end are waited for afterwards, outside the
  // figure.
  const qint64 layoutMs = t.elapsed();
  EXPECT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 16; }));

  client.main->livePage()->chooseLayout(64);
  // Everything is stopped and recalled again so that the close is measured with all 64 windows
  // streaming.
  client.live()->DVStopPreviewAll();
  emit list->itemDoubleClicked(list->topLevelItem(0), 0);
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 64; }));
  const qint64 closeMs = client.shutdown();
  // The simulator outlives the client's shutdown, so it can confirm that no stream was left open.
  EXPECT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 0; }));
  // The times are printed and not compared with a limit, so a slow machine does not fail the test.
  std::printf("[ figure ] 64 windows: recall %lld ms (all streaming after %lld ms), layout change"
              " to 16 %lld ms, close %lld ms\n",
              static_cast<long long>(recallMs), static_cast<long long>(streamingMs),
              static_cast<long long>(layoutMs), static_cast<long long>(closeMs));
}

}  // namespace
}  // namespace morvane
