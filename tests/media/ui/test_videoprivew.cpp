/*
 * Drives a four-window preview grid through fake stream functions and checks which window a camera
 * gets, what is stopped to make room for it and what the owner is told. The fixture's start, stop
 * and sound hooks append to one list, calls, so a test can compare both the arguments and the
 * order of the work. The fake start also paints a pattern and returns 10 plus the window number,
 * so an expected port leads straight back to its window. Tests interested only in a later step
 * clear calls first.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <filesystem>
#include <regex>

#include "core/codes.h"
#include "core/gbk.h"
#include "media/ui/treeroles.h"
#include "media/ui/tvideoprivew.h"
#include "model/nodes.h"
#include "test_support/qt_test_app.h"
#include "test_support/screenshot_util.h"

namespace morvane {
namespace {

// An encoder with `channels` cameras, made as the tree loader makes them.
std::unique_ptr<tNatNvsDev> makeDevice(uint32_t id, int channels) {
  tNatDevInfo info{};
  setFixedUtf8(info.DevName, "编码器" + std::to_string(id));
  // D1 alone tells two devices of one test apart; the rest of the GUID stays zero.
  info.guid.D1 = id;
  auto dev = std::make_unique<tNatNvsDev>(nullptr, info);
  for (int c = 0; c < channels; ++c) {
    tRDNatDevPort rec{};
    rec.fport = c;
    setFixedUtf8(rec.fDevName, "通道" + std::to_string(c));
    // Pushed in channel order, so index, fport and the number in the name agree for each record.
    dev->fportls.push_back(std::make_unique<tNatDevPort>(dev.get(), rec));
  }
  return dev;
}

// One hook call, compared field by field. For "start", port holds the device channel; for "stop"
// and the sound calls it holds the stream port that start returned. Sound calls carry window -1
// because that hook is given no window.
struct StreamCall {
  std::string what;
  int window;
  int port;
  bool operator==(const StreamCall &) const = default;
};

class VideoPrivewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(800, 600);
    PreviewStreamOps ops;
    // The call is recorded before failStart is looked at, so a refused start still shows in calls.
    // On success window 2 yields port 12.
    ops.start = [this](tNatNvsDev &, int channel, uint8_t, VideoSurface &surface, int window) {
      calls.push_back({"start", window, channel});
      if (failStart) return -1;
      test::publishPattern(surface, window);  // as the decoder would
      return 10 + window;
    };
    ops.stop = [this](tNatNvsDev &, int window, int port) {
      calls.push_back({"stop", window, port});
    };
    ops.playSound = [this](tNatNvsDev &, int port, bool on) {
      calls.push_back({on ? "sound on" : "sound off", -1, port});
    };
    prev = std::make_unique<tVideoPrivew>(&host, ops);
    prev->VideoPanel()->SethasChaild(true);
    // Windows are numbered 0 to 3 from here on, so a fifth camera finds the grid full.
    prev->VideoPanel()->setnVideo(4);
    host.show();
    test::processEvents();
  }
  // Members are destroyed in reverse order, which would take calls away before prev. Dropping prev
  // here keeps the list alive for a hook that runs while prev shuts down.
  void TearDown() override { prev.reset(); }

  // Runs events until the drop has ended (bounded).
  void finishDrop() {
    // A drop goes on after DragDrop returns and needs the event loop to advance. After ten seconds
    // the loop gives up, so a stuck drop shows as failed checks in the caller instead of a hanging
    // run.
    QElapsedTimer t;
    t.start();
    while (prev->dragDropping() && t.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // Declared before host on purpose: Qt needs the QApplication to exist before a QWidget is
  // constructed.
  QApplication *app = test::qtApp();
  QWidget host;
  std::unique_ptr<tVideoPrivew> prev;
  std::vector<StreamCall> calls;
  bool failStart = false;
};

TEST_F(VideoPrivewTest, OpensAChannelInAFreeWindowWithItsNameAsCaption) {
  auto dev = makeDevice(1, 2);
  // Window -1 leaves the choice to the grid, which takes window 0, the first free one. The stream
  // port is then 10 + 0, while devPort is the camera's own channel, 1.
  ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(1), -1), 0);
  const PreviewInfo info = prev->getJqPewInfolsIDX(0);
  EXPECT_EQ(info.NatNvsDev, dev.get());
  EXPECT_EQ(info.port, 10);
  EXPECT_EQ(info.devPort, 1);
  EXPECT_EQ(info.showport, 0);
  EXPECT_TRUE(info.inuse);
  EXPECT_EQ(prev->VideoPanel()->getlbouts(0), QStringLiteral("通道1"));
  EXPECT_EQ(prev->VideoPanel()->getFlowinfo(0), 0);
  // A device node means its channel 0.
  ASSERT_EQ(prev->DVStartPreview(dev.get(), -1), 0);
  EXPECT_EQ(prev->getJqPewInfolsIDX(1).devPort, 0);
  // Anything else is not opened.
  tNatNvsDev *none = nullptr;
  EXPECT_EQ(prev->DVStartPreview(none, -1), -1);
}

// The -1 returned here is no stream failure: the camera already runs in window 3, so the grid
// moves the selection from 0 to 3 and calls no hook.
TEST_F(VideoPrivewTest, ACameraAlreadyShownIsOnlySelected) {
  auto dev = makeDevice(1, 4);
  prev->DVStartPreview(dev->readportbyidx(2), 3);
  prev->VideoPanel()->setcur(0);
  calls.clear();
  EXPECT_EQ(prev->DVStartPreview(dev->readportbyidx(2), -1), -1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(prev->VideoPanel()->cur(), 3);
}

// Windows 0 to 3 hold channels 0 to 3 on ports 10 to 13. With window 2 selected, channel 4 stops
// port 12 before it starts there, and the selection moves to 3. Channel 5 then replaces window 3
// and the selection wraps to 0.
TEST_F(VideoPrivewTest, AFullGridReplacesTheSelectedWindowInTurn) {
  auto dev = makeDevice(1, 8);
  for (int c = 0; c < 4; ++c) ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(c), -1), 0);
  prev->VideoPanel()->setcur(2);
  calls.clear();
  ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(4), -1), 0);
  EXPECT_EQ(calls, (std::vector<StreamCall>{{"stop", 2, 12}, {"start", 2, 4}}));
  EXPECT_EQ(prev->VideoPanel()->cur(), 3);
  calls.clear();
  ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(5), -1), 0);
  EXPECT_EQ(calls, (std::vector<StreamCall>{{"stop", 3, 13}, {"start", 3, 5}}));
  EXPECT_EQ(prev->VideoPanel()->cur(), 0);
  EXPECT_EQ(prev->getJqPewInfolsIDX(2).devPort, 4);
}

TEST_F(VideoPrivewTest, TheOwnerHearsWhenTheSelectedWindowStartsOrStops) {
  std::vector<int> told;
  prev->VideoPanel()->setPreviewselectBack([&](int w) { told.push_back(w); });
  auto dev = makeDevice(1, 2);
  prev->DVStartPreview(dev->readportbyidx(0), 0);  // the selected window
  prev->DVStartPreview(dev->readportbyidx(1), 2);  // another one: nothing to tell
  prev->DVStopPreview(0, true);
  // One call for the start in window 0 and one for its stop; window 2 adds nothing.
  EXPECT_EQ(told, std::vector<int>({0, 0}));
}

TEST_F(VideoPrivewTest, AStreamThatDoesNotStartLeavesTheWindowFree) {
  auto dev = makeDevice(1, 1);
  failStart = true;
  EXPECT_EQ(prev->DVStartPreview(dev.get(), -1), -1);
  EXPECT_FALSE(prev->getJqPewInfolsIDX(0).inuse);
  failStart = false;
  // The retry gets window 0 again, which proves that the failed start kept no claim on it.
  EXPECT_EQ(prev->DVStartPreview(dev.get(), -1), 0);
  EXPECT_EQ(prev->getJqPewInfolsIDX(0).showport, 0);
}

TEST_F(VideoPrivewTest, StopWithRefreshClearsTheWindowAndTellsTheMainWindow) {
  auto ui = std::make_shared<QueueDispatcher>();
  // Messages for the main window wait in the ui queue, so told stays empty until processPending
  // runs.
  std::vector<std::pair<uintptr_t, intptr_t>> told;
  FunctionTarget mainForm([&](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == WM_CLIENTCMD) told.push_back({w, l});
  });
  const MsgHandle h = registerTarget(&mainForm, ui);
  prev->setMainForm(h);
  auto dev = makeDevice(1, 2);
  prev->DVStartPreview(dev->readportbyidx(1), 2);
  // A value other than the idle -1, so the check below shows that stopping really resets it.
  prev->VideoPanel()->setFlowinfo(2, 4096);
  prev->DVStopPreview(2, true);
  ui->processPending();
  EXPECT_EQ(told, (std::vector<std::pair<uintptr_t, intptr_t>>{{3, 2}}));
  const PreviewInfo info = prev->getJqPewInfolsIDX(2);
  EXPECT_EQ(info.port, -1);
  EXPECT_FALSE(info.inuse);
  EXPECT_EQ(prev->VideoPanel()->getlbouts(2), QString());
  EXPECT_EQ(prev->VideoPanel()->getFlowinfo(2), -1);
  EXPECT_EQ(prev->VideoPanel()->getJQchild(2), nullptr);
  // The window shows "no signal" again.
  EXPECT_FALSE(prev->VideoPanel()->getchild(2)->readLatest());
  // The target is a local of this test, while prev keeps the handle until TearDown, so the handle
  // must be withdrawn before the target goes out of scope.
  unregisterTarget(h);
}

TEST_F(VideoPrivewTest, OnlyOneWindowIsHeard) {
  auto dev = makeDevice(1, 2);
  prev->DVStartPreview(dev->readportbyidx(0), 0);
  prev->DVStartPreview(dev->readportbyidx(1), 1);
  prev->VideoPanel()->setcur(0);
  prev->DVPlaysound(true);
  EXPECT_EQ(prev->soundport(), 0);
  calls.clear();
  prev->VideoPanel()->setcur(1);
  prev->DVPlaysound(true);
  // Switching the sound on first silences both open streams, ports 10 and 11, and then enables the
  // selected one. soundport reports the window number, here 1, not the stream port 11.
  EXPECT_EQ(calls, (std::vector<StreamCall>{
                       {"sound off", -1, 10}, {"sound off", -1, 11}, {"sound on", -1, 11}}));
  EXPECT_EQ(prev->soundport(), 1);
  prev->DVStopCurPreview(true);
  EXPECT_EQ(prev->soundport(), -1);
}

TEST_F(VideoPrivewTest, DroppingADeviceOpensItsChannelsFromTheTargetWindowOn) {
  auto dev = makeDevice(1, 8);
  QTreeWidget tree;
  auto *devItem = new QTreeWidgetItem(&tree);
  // Tree items carry the node's address as an integer under kNodeRole, so dev has to outlive the
  // tree; it is declared first.
  devItem->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(dev.get())));
  for (int c = 0; c < 8; ++c) {
    auto *item = new QTreeWidgetItem(devItem);
    item->setData(0, kNodeRole,
                  QVariant::fromValue(reinterpret_cast<quintptr>(dev->readportbyidx(c))));
  }
  tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
  devItem->setSelected(true);
  prev->setTree(&tree);
  // Plays the owner's part: turns an opened node back into its tree item and makes that item
  // current, which happens while the drop is still running.
  prev->setSelectNode([&](tJqNodebase *n) {
    for (int c = 0; c < 8; ++c)
      if (dev->readportbyidx(c) == n) tree.setCurrentItem(devItem->child(c));
  });
  EXPECT_FALSE(prev->DragOver(&host));  // only the device tree may be dropped
  EXPECT_TRUE(prev->DragOver(&tree));
  int told = 0;
  prev->VideoPanel()->setPreviewselectBack([&](int) { ++told; });
  prev->DragDrop(1, &tree);
  EXPECT_TRUE(prev->dragDropping());
  EXPECT_FALSE(prev->DragOver(&tree));  // no second drop meanwhile
  finishDrop();
  std::vector<StreamCall> starts;
  for (auto &c : calls)
    if (c.what == "start") starts.push_back(c);
  // Channel 0 goes to the target window 1, and the following channels fill the free windows from
  // the lowest up: 0, 2, 3. Channels 4 to 7 find no free window and replace nothing.
  EXPECT_EQ(starts, (std::vector<StreamCall>{
                        {"start", 1, 0}, {"start", 0, 1}, {"start", 2, 2}, {"start", 3, 3}}));
  // Once when channel 1 filled the selected window 0, once when the drop ended.
  EXPECT_EQ(told, 2);
  EXPECT_EQ(tree.currentItem(), devItem->child(3));  // each opened node was selected in turn
  EXPECT_TRUE(prev->DragOver(&tree));
}

TEST_F(VideoPrivewTest, SnapshotIsSavedUnderTheCameraKeyAndTime) {
  QTemporaryDir tmp;
  // The cap directory does not exist yet, so the snapshot has to create it.
  const std::string dir = tmp.path().toStdString() + "/cap";
  prev->setCapDir(dir);
  std::vector<std::string> asked, shown;
  // The question callback notes the text and answers yes through the comma operator; that answer
  // is what leads to the third callback, which receives the file path.
  prev->setDialogs(
      {nullptr, [&](const std::string &, const std::string &t) { return asked.push_back(t), true; },
       [&](const std::string &f) { shown.push_back(f); }});
  EXPECT_FALSE(prev->sinpic());  // the selected window shows nothing
  auto dev = makeDevice(0xabcdef01, 6);
  prev->DVStartPreview(dev->readportbyidx(5), 0);
  ASSERT_TRUE(prev->sinpic());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(asked,
            std::vector<std::string>({"抓图成功，图片保存在<" + dir + ">，是否打开文件位置？"}));
  const std::filesystem::path f(shown[0]);
  EXPECT_EQ(f.parent_path().string(), dir);
  const TGUID g = dev->fNatDevInfo.guid;
  // Channel 5 is padded to six digits, 000005, and followed by a fourteen-digit time.
  EXPECT_TRUE(std::regex_match(f.filename().string(),
                               std::regex(GUIDToString(g) + "000005-[0-9]{14}\\.bmp")));
  EXPECT_TRUE(std::filesystem::file_size(f) > 0);
}

TEST_F(VideoPrivewTest, SnapshotIntoADirectoryThatCannotBeMadeSaysSo) {
  QTemporaryDir tmp;
  // A plain file stands where the parent directory should be, so creating the directory fails
  // whatever rights the user running the test has.
  const std::string file = tmp.path().toStdString() + "/plain";
  {
    std::FILE *f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  prev->setCapDir(file + "/cap");
  std::vector<std::string> infos;
  prev->setDialogs({[&](const std::string &title, const std::string &t) {
                      EXPECT_EQ(title, "提示");
                      infos.push_back(t);
                    },
                    nullptr, nullptr});
  auto dev = makeDevice(1, 1);
  prev->DVStartPreview(dev.get(), 0);
  EXPECT_FALSE(prev->sinpic());
  EXPECT_EQ(infos,
            std::vector<std::string>({"抓图失败，请检查图片保存路径<" + file + "/cap>是否存在"}));
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

TEST_F(VideoPrivewTest, AnOffLineCameraDropsItsPictureInEveryWindowShowingIt) {
  auto dev = makeDevice(7, 2);
  auto other = makeDevice(8, 1);
  ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(1), 0), 0);
  ASSERT_EQ(prev->DVStartPreview(dev->readportbyidx(0), 1), 0);
  ASSERT_EQ(prev->DVStartPreview(other.get(), 2), 0);
  tVideoPanel *grid = prev->VideoPanel();
  auto shows = [&](int w) { return static_cast<bool>(grid->getchild(w)->readLatest()); };
  // Confirms that the fake start left a picture in all three windows; without it the later "shows
  // nothing" check could pass for the wrong reason.
  ASSERT_TRUE(shows(0) && shows(1) && shows(2));
  // The result counts the windows cleared. Device and channel must both match, so only window 0
  // qualifies.
  EXPECT_EQ(prev->clearChannelPictures(*dev, 1), 1);
  EXPECT_FALSE(shows(0));
  EXPECT_TRUE(shows(1));  // another channel of the same device
  EXPECT_TRUE(shows(2));
  // The stream stays: the window is still the camera's and its next picture shows.
  EXPECT_EQ(prev->getJqPewInfolsIDX(0).port, 10);
  EXPECT_EQ(grid->getlbouts(0), QStringLiteral("通道1"));
  test::publishPattern(*grid->getchild(0), 0);
  EXPECT_TRUE(shows(0));
  // A camera shown nowhere clears nothing.
  EXPECT_EQ(prev->clearChannelPictures(*other, 3), 0);
}

}  // namespace
}  // namespace morvane
