/*
 * Tests the preview decisions that need no video: which window a camera goes to, which window is
 * heard, how a drop is spread out, and how snapshots are named. PreviewSlots holds one record per
 * window, and the window and sound planners read those records to return a choice or a list of
 * calls for the caller to carry out. For a drop, collectDropNodes flattens the selection, planDrop
 * assigns windows and DropRunner opens them one after another from the Qt event loop. That is why
 * the runner tests need the application object and must pump events.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <regex>

#include "media/ui/droprunner.h"
#include "media/ui/previewlogic.h"
#include "test_support/qt_test_app.h"

namespace morvane {
namespace {

TGUID guidOf(uint32_t d1) {
  TGUID g{};
  g.D1 = d1;
  return g;
}

// Marks window i as streaming channel `ch` of device `dev`.
void stream(PreviewSlots &s, int i, uint32_t dev, int ch) {
  // The port only has to be non-negative, as -1 marks a stopped window. Device and channel
  // together form the key that findShown looks for.
  s.at(i).inuse = true;
  s.at(i).port = 100 + i;
  s.at(i).devGuid = guidOf(dev);
  s.at(i).devPort = ch;
  s.at(i).showport = i;
}

TEST(PreviewSlots, FreeWindowIsTheSelectedOneThenTheFirstFreeOfTheLayout) {
  PreviewSlots s;
  // Each call also reserves the window it returns, so the same arguments give a different answer
  // every time until the layout of 4 is full.
  EXPECT_EQ(s.getfreeshowport(2, 4), 2);  // the selected window is free: it is taken
  EXPECT_EQ(s.getfreeshowport(2, 4), 0);  // then the first free one
  EXPECT_EQ(s.getfreeshowport(2, 4), 1);
  EXPECT_EQ(s.getfreeshowport(2, 4), 3);
  EXPECT_EQ(s.getfreeshowport(2, 4), cnNoFreeWindow);  // windows beyond the layout do not count
  EXPECT_FALSE(s.at(4).inuse);
}

TEST(PreviewSlots, ARecordBorrowedByAnotherWindowIsNotOfferedToTheGrid) {
  PreviewSlots s;
  // Takes record 0 without going through the grid, so the grid must skip window 0 even when it is
  // the selected one, until release gives it back.
  EXPECT_EQ(s.GetfreeJqport(), 0);
  EXPECT_EQ(s.getfreeshowport(0, 4), 1);
  s.release(0);
  EXPECT_EQ(s.getfreeshowport(3, 4), 3);
  EXPECT_EQ(s.getfreeshowport(3, 4), 0);
}

TEST(PreviewSlots, AFullGridReplacesTheSelectedWindowAndMovesOnInTurn) {
  PreviewSlots s;
  for (int i = 0; i < 4; ++i) stream(s, i, 1, i);
  int cur = 2;
  // Starting at 2, the selected window is replaced and the selection moves to the next one,
  // wrapping from 3 to 0. After four drops each window has been replaced once.
  const int expectWindow[] = {2, 3, 0, 1};
  const int expectCur[] = {3, 0, 1, 2};
  for (int k = 0; k < 4; ++k) {
    const auto c = s.chooseWindow(-1, cur, 4);
    EXPECT_EQ(c.window, expectWindow[k]) << k;
    EXPECT_TRUE(c.stopFirst);
    EXPECT_EQ(c.newCur, expectCur[k]) << k;
    cur = c.newCur;
  }
}

TEST(PreviewSlots, AGivenWindowIsStoppedFirstWhenTaken) {
  PreviewSlots s;
  stream(s, 1, 7, 0);
  auto c = s.chooseWindow(1, 0, 4);
  EXPECT_EQ(c.window, 1);
  EXPECT_TRUE(c.stopFirst);
  // With an explicit target no next window is proposed, and -1 says so.
  EXPECT_EQ(c.newCur, -1);
  c = s.chooseWindow(2, 0, 4);
  EXPECT_EQ(c.window, 2);
  EXPECT_FALSE(c.stopFirst);
  // Choosing a free window reserves it at once, so a second choice cannot get the same one.
  EXPECT_TRUE(s.at(2).inuse);
  EXPECT_EQ(s.chooseWindow(64, 0, 4).window, -1);  // beyond the records: ignored
}

TEST(PreviewSlots, ACameraAlreadyShownIsFoundByDeviceAndChannel) {
  PreviewSlots s;
  stream(s, 3, 9, 5);
  EXPECT_EQ(s.findShown(guidOf(9), 5), 3);
  EXPECT_EQ(s.findShown(guidOf(9), 4), -1);
  EXPECT_EQ(s.findShown(guidOf(8), 5), -1);
  // Device and channel stay in the record after a stop, so the lookup must check the port as well.
  s.at(3).port = -1;  // stopped: no longer shown
  EXPECT_EQ(s.findShown(guidOf(9), 5), -1);
}

TEST(PreviewSound, OnlyOneWindowIsHeard) {
  PreviewSlots s;
  stream(s, 0, 1, 0);
  stream(s, 1, 1, 1);
  int8_t soundport = 0;  // window 0 is heard
  auto calls = planPlaysound(s, 1, true, soundport);
  // The order matters: the window heard so far is silenced first, then the new one is switched off
  // and on again, so two windows never sound together.
  EXPECT_EQ(calls, (std::vector<SoundCall>{{0, false}, {1, false}, {1, true}}));
  EXPECT_EQ(soundport, 1);
  // Off in a window that is not the heard one leaves the heard one recorded.
  calls = planPlaysound(s, 0, false, soundport);
  EXPECT_EQ(calls, (std::vector<SoundCall>{{0, false}}));
  EXPECT_EQ(soundport, 1);
  // Switching off the heard window itself clears the record to -1, meaning that no window is
  // heard.
  calls = planPlaysound(s, 1, false, soundport);
  EXPECT_EQ(soundport, -1);
  // A window that shows nothing does nothing.
  EXPECT_TRUE(planPlaysound(s, 2, true, soundport).empty());
  EXPECT_EQ(soundport, -1);
}

TEST(PreviewDrop, ChildrenReplaceTheirParentDuplicatesGoAndGroupsCancel) {
  // These variables serve only as distinct addresses that stand for tree nodes; their values are
  // never read.
  int dev, ch[8], cam;
  std::vector<const void *> channels;
  for (int &c : ch) channels.push_back(&c);
  // The device is replaced by its 8 channels, the separately selected third channel is already
  // among them, and the camera has no children and stays itself: 8 + 1 = 9 nodes.
  const std::vector<DropItem> sel = {{&dev, 6, channels}, {&ch[2], 0, {}}, {&cam, 6, {}}};
  const auto nodes = collectDropNodes(sel);
  ASSERT_TRUE(nodes.has_value());
  ASSERT_EQ(nodes->size(), 9u);
  EXPECT_EQ((*nodes)[0], &ch[0]);
  EXPECT_EQ((*nodes)[7], &ch[7]);
  EXPECT_EQ((*nodes)[8], &cam);
  int group;
  // One item of kind 8 cancels the whole drop, including the valid camera next to it.
  EXPECT_FALSE(collectDropNodes({{&cam, 6, {}}, {&group, 8, {}}}).has_value());
  EXPECT_TRUE(collectDropNodes({{&group, 7, {}}}).has_value());  // a platform is not a group
}

TEST(PreviewDrop, FirstIntoTheTargetThenFreeWindowsUpToTheLayout) {
  int ch[8];
  std::vector<const void *> nodes;
  for (int &c : ch) nodes.push_back(&c);
  // Eight nodes into a layout of 4 give four steps and the rest are left out. A window of -1 means
  // any free one, decided when the step is run.
  const auto steps = planDrop(nodes, 1, 4);
  EXPECT_EQ(steps, (std::vector<DropStep>{{&ch[0], 1}, {&ch[1], -1}, {&ch[2], -1}, {&ch[3], -1}}));
  EXPECT_EQ(planDrop(nodes, 0, 16).size(), 8u);
  EXPECT_TRUE(planDrop({}, 0, 4).empty());
}

TEST(PreviewDrop, TheRunnerOpensInOrderAndRefusesDropsMeanwhile) {
  test::qtApp();
  std::vector<DropStep> opened;
  int done = 0;
  DropRunner runner(
      nullptr,
      [&](const void *n, int w) {
        opened.push_back({n, w});
      },
      [&] { ++done; }, 1);
  int a, b, c;
  const std::vector<DropStep> steps = {{&a, 1}, {&b, -1}, {&c, -1}};
  ASSERT_TRUE(runner.begin(steps));
  EXPECT_EQ(opened.size(), 1u);  // the first at once, the others after their pauses
  EXPECT_TRUE(runner.running());
  // Refused while the first drop is running, so two drops cannot mix their steps.
  EXPECT_FALSE(runner.begin({{&a, 0}}));
  QElapsedTimer t;
  t.start();
  // The remaining steps run from timers, so events must be processed here. The time limit keeps a
  // stuck runner from hanging the suite.
  while (runner.running() && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(opened, steps);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(runner.running());
  EXPECT_FALSE(runner.begin({}));  // nothing to open: no drop
  EXPECT_EQ(done, 1);
}

TEST(PreviewDrop, CancelEndsTheDropOnce) {
  test::qtApp();
  int opened = 0, done = 0;
  // The pause of 1000 ms ensures that the second step is still waiting when cancel is called, so
  // only the first window is opened.
  DropRunner runner(
      nullptr, [&](const void *, int) { ++opened; }, [&] { ++done; }, 1000);
  int a, b;
  runner.begin({{&a, 0}, {&b, -1}});
  runner.cancel();
  runner.cancel();
  test::processEvents();
  EXPECT_EQ(opened, 1);
  // The second cancel finds nothing running and must not report the end again.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(runner.running());
}

TEST(PreviewSnapshot, FileNameOfGuidChannelAndLocalTime) {
  TGUID g{};
  g.D1 = 0x01234567;
  g.D2 = 0x89ab;
  g.D3 = 0xcdef;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(0x10 * i + i);
  // The tm structure counts years from 1900 and months from 0, so the name is right only if both
  // are converted back.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 1;
  t.tm_hour = 8;
  t.tm_min = 9;
  t.tm_sec = 10;
  const std::string name = snapshotFileName("/data/cap", g, 5, t);
  const std::string G = GUIDToString(g);
  ASSERT_EQ(G.size(), 32u);
  // The GUID's 32 digits are followed directly by the channel, padded to six digits, so 5 becomes
  // 000005. The time follows as year to second without separators.
  EXPECT_EQ(name, "/data/cap/" + G + "000005-20240301080910.bmp");
  EXPECT_EQ(snapshotFileName("/data/cap/", g, 5, t), name);  // no doubled separator
  const std::string base = std::filesystem::path(name).filename().string();
  EXPECT_TRUE(std::regex_match(base, std::regex("[0-9a-f]{32}[0-9]{6}-[0-9]{14}\\.bmp")));
}

TEST(PreviewSnapshot, DirectoryIsCreatedOrTheFailureTextNamesIt) {
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString() + "/a/b";
  EXPECT_TRUE(ensureSnapshotDir(dir));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // A regular file in the place of a parent directory makes creation fail for any user, which
  // missing permissions would not do for root.
  const std::string blocked = tmp.path().toStdString() + "/file";
  {
    std::FILE *f = std::fopen(blocked.c_str(), "w");
    std::fclose(f);
  }
  EXPECT_FALSE(ensureSnapshotDir(blocked + "/sub"));
  EXPECT_EQ(snapshotFailedText("/x"), "抓图失败，请检查图片保存路径</x>是否存在");
  EXPECT_EQ(snapshotSavedText("/x"), "抓图成功，图片保存在</x>，是否打开文件位置？");
}

}  // namespace
}  // namespace morvane
