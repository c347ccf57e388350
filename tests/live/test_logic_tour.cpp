// The camera tour: the pass over the checked tree nodes (table of trees) and the timing thread
// that carries each step to the UI thread; and the scene round trip of the live page: a scene
// built from the grid, saved into a real database file, loaded again and recalled.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "store/clientdb.h"
#include "store/sences.h"
#include "test_support/tree_fixture.h"
#include "live/logic/cameratour.h"
#include "live/logic/livectrl.h"
#include "live/logic/scenelist.h"

using namespace morvane;
using namespace logictest;

namespace {

// Nodes described by a string: 'c' checked camera, 'u' unchecked camera, 'f' checked folder,
// '-' unchecked folder.
class FakeTree : public CameraTourTree {
 public:
  FakeTree(std::string nodes, int windows) : m_nodes(std::move(nodes)), m_windows(windows) {}
  size_t nodeCount() const override { return m_nodes.size(); }
  TourNodeView node(size_t i) const override {
    // at() throws when the index lies beyond the string, so a pass that asks for a node the tree
    // lacks fails the test instead of reading past the end.
    char c = m_nodes.at(i);
    // The first field is the check mark and the second tells a camera from a folder: 'c' gives
    // {true, true}, 'f' gives {true, false}, 'u' gives {false, true} and '-' gives {false, false}.
    return {c == 'c' || c == 'f', c == 'c' || c == 'u'};
  }
  // In the CameraTour tests this runs on the dispatcher's thread while the test thread polls
  // started(), so both the list and the thread id are kept under the mutex. Only the latest thread
  // id is held.
  void startAndSelect(size_t i) override {
    std::lock_guard l(m_mutex);
    m_started.push_back(static_cast<int>(i));
    m_thread = std::this_thread::get_id();
  }
  int windowCount() const override { return m_windows; }
  // Returns a copy taken under the lock, so the caller can compare or iterate it while the tour
  // goes on adding starts.
  std::vector<int> started() {
    std::lock_guard l(m_mutex);
    return m_started;
  }
  std::thread::id thread() {
    std::lock_guard l(m_mutex);
    return m_thread;
  }

 private:
  std::string m_nodes;
  int m_windows;
  std::mutex m_mutex;
  std::vector<int> m_started;
  std::thread::id m_thread;
};

struct PassResult {
  std::vector<int> started;
  int pauses = 0;
  size_t resume = 0;
};

// Drives one pass by hand, with no thread and no waiting: beginPass() gets the window count, then
// step() is called until it reports the end. A requested pause is only counted.
PassResult runPass(CameraTourPass &p, FakeTree &t) {
  PassResult r;
  p.beginPass(t.windowCount());
  // The trees here have at most six nodes, so 1000 steps are far more than a pass needs. The bound
  // turns a pass that never ends into a failed comparison instead of a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    CameraTourPass::Step s = p.step(t);
    if (s.ended) break;
    if (s.pause) ++r.pauses;
  }
  r.started = t.started();
  // The pass leaves its resume point in fcurinx, and the next pass would begin there.
  r.resume = p.fcurinx;
  return r;
}

}  // namespace

TEST(CameraTourPass, PassesOverTreesOfCheckedAndUncheckedNodes) {
  // Each row gives the tree, the window count, the node to start from, and the expected starts,
  // pauses and resume point. In "fcfc-c" the checked nodes are 0, 1, 2, 3 and 5, which makes five
  // pauses, but only 1, 3 and 5 are cameras. In "ccccc" with two windows from node 2, nodes 2 and
  // 3 fill the grid and the pass resumes at 4.
  struct Case {
    const char *tree;
    int windows;
    size_t from;
    std::vector<int> started;
    int pauses;
    size_t resume;
  } cases[] = {
      {"uuuuu", 4, 0, {}, 0, 0},         // nothing checked: no preview, no pause
      {"cucuc", 4, 0, {0, 2, 4}, 3, 0},  // end of tree: back to the top
      {"ccccc", 2, 0, {0, 1}, 2, 2},     // the grid is full: resume after the last one
      {"ccccc", 2, 2, {2, 3}, 2, 4},
      {"fcfc-c", 4, 0, {1, 3, 5}, 5, 0},  // a checked folder costs a pause, starts nothing
      {"ccc", 4, 7, {}, 0, 0},            // a resume point beyond a shrunken tree
      {"", 4, 0, {}, 0, 0},
  };
  for (const Case &c : cases) {
    FakeTree t(c.tree, c.windows);
    CameraTourPass p;
    // The resume point must be set before runPass() calls beginPass(), as if an earlier pass had
    // stopped there.
    p.fcurinx = c.from;
    PassResult r = runPass(p, t);
    EXPECT_EQ(r.started, c.started) << c.tree << " from " << c.from;
    EXPECT_EQ(r.pauses, c.pauses) << c.tree << " from " << c.from;
    EXPECT_EQ(r.resume, c.resume) << c.tree << " from " << c.from;
  }
}

TEST(CameraTour, TheThreadTimesPassesThatRunOnTheUiThread) {
  // With one window a pass is full after one camera, so the starts show the resume point moving on
  // from pass to pass and skipping the unchecked node 1.
  FakeTree t("cuc", 1);
  auto ui = std::make_shared<ThreadDispatcher>("tourui");
  MessageBus bus;
  CameraTour tour(
      t, ui, [] { return std::chrono::milliseconds(2); }, bus);
  tour.pause = std::chrono::milliseconds(1);
  EXPECT_FALSE(tour.fturn());
  tour.start();
  EXPECT_TRUE(tour.fturn());
  // Waits for four starts in 1 ms sleeps, up to 3000 of them. Running out is not reported here but
  // by the size check below.
  for (int i = 0; i < 3000 && t.started().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(tour.stop());
  EXPECT_FALSE(tour.fturn());
  auto s = t.started();
  // This has to be fatal, because the next comparison forms s.begin() + 4, which is invalid for a
  // shorter list.
  ASSERT_GE(s.size(), 4u);
  // one window per pass: 0, then 2, then 0 again
  EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 4), (std::vector<int>{0, 2, 0, 2}));
  std::thread::id uiThread;
  ManualResetEvent seen;
  // The dispatcher's own thread id can only be read from a task running on it. The event makes the
  // write of uiThread visible before the comparison reads it.
  ui->dispatch([&] {
    uiThread = std::this_thread::get_id();
    seen.set();
  });
  ASSERT_TRUE(seen.waitFor(std::chrono::seconds(10)));
  EXPECT_EQ(t.thread(), uiThread);
  ui->stop();
}

TEST(CameraTour, StopsAtOnceDuringTheIntervalAndDuringAPause) {
  FakeTree t("cccc", 4);
  auto ui = std::make_shared<ThreadDispatcher>("tourui");
  MessageBus bus;
  {
    // The one-hour interval means stop() can only return promptly by breaking the wait. The inner
    // scope destroys this tour before the second one uses the same tree and dispatcher.
    CameraTour tour(
        t, ui, [] { return std::chrono::hours(1); }, bus);
    tour.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(tour.stop());
    EXPECT_TRUE(t.started().empty());  // the first pass waits one interval
  }
  CameraTour tour(
      t, ui, [] { return std::chrono::milliseconds(1); }, bus);
  // With an hour's pause the pass is held after its first camera, so exactly one start is recorded
  // although four windows are free.
  tour.pause = std::chrono::hours(1);
  tour.start();
  for (int i = 0; i < 3000 && t.started().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(tour.stop());
  EXPECT_EQ(t.started(), (std::vector<int>{0}));
  // The position already stands on node 1, the one after the camera that was started, even though
  // the pass was cut short.
  EXPECT_EQ(tour.fcurinx(), 1u);
  ui->stop();
}

// ---- scenes of the live page --------------------------------------------------------------------

TEST(LiveScenes, SavedFromTheGridLoadedAgainAndRecalledIntoTheFirstWindows) {
  Model m;
  tNatNvsDev *a = m.addDevice("A", 1, 4);
  tNatNvsDev *b = m.addDevice("B", 2, 2);
  TempDir dir;
  tClientDb db;
  ASSERT_TRUE(db.Create(dir.file("ClientDb.dat"), dir.dir()).ok());
  {
    tSences scenes(db, [] { return 60; });
    ASSERT_TRUE(scenes.Create().ok());
    // Four entries make a four-window scene. Windows 0 and 2 stay unused, so the recall has gaps
    // to close.
    std::vector<LiveWindowInfo> grid(4);
    grid[1].port = grid[1].showport = 1;
    grid[1].inuse = true;
    grid[1].devGuid = devGuid(2);
    grid[1].devPort = 1;
    grid[3].port = grid[3].showport = 3;
    grid[3].inuse = true;
    grid[3].devGuid = devGuid(1);
    grid[3].devPort = 3;
    auto r = scenes.insertsencse(buildScene("巡逻", grid));
    ASSERT_TRUE(r.ok() && r.value());
  }
  // A new tSences on the same database starts with nothing in memory from the first, so the scene
  // found here was read back from the file.
  tSences scenes(db, [] { return 60; });
  ASSERT_TRUE(scenes.Create().ok());
  ASSERT_EQ(scenes.show().size(), 1u);
  tRDScense *s = scenes.show()[0].scene;
  EXPECT_EQ(s->nameUtf8(), "巡逻");
  EXPECT_EQ(s->fdiv, 4);
  // The result holds only the used windows in window order: B's channel 1 from window 1 comes
  // first, A's channel 3 from window 3 second.
  auto channels = recallScene(*s, m.man);
  EXPECT_EQ(channels, (std::vector<tNatDevPort *>{b->readportbyidx(1), a->readportbyidx(3)}));
}

namespace {
// A preview target that resolves no channel and starts nothing, enough to let the scene tour be
// switched on and off.
class IdleGrid : public ScenePreviewTarget {
 public:
  void stopAllPreviews() override {}
  int windowCount() const override { return 4; }
  void setWindowCount(int) override {}
  tNatDevPort *resolveChannel(const TGUID &, int32_t) override { return nullptr; }
  void startPreview(tNatDevPort &) override {}
};
}  // namespace

TEST(LiveScenes, ListSaveCheckDeleteAndTheTourButton) {
  TempDir dir;
  tClientDb db;
  ASSERT_TRUE(db.Create(dir.file("ClientDb.dat"), dir.dir()).ok());
  tSences scenes(db, [] { return 60; });
  ASSERT_TRUE(scenes.Create().ok());
  LiveSceneList list(scenes);
  std::string longName;
  // Each character takes three bytes in UTF-8 and two in GBK, so the name is 120 GBK bytes long. A
  // caption of 50 GBK bytes holds 25 characters, which are 75 bytes of UTF-8.
  for (int i = 0; i < 60; ++i) longName += "名";
  std::vector<LiveWindowInfo> grid(1);
  ASSERT_TRUE(list.save(longName, grid).value());
  ASSERT_TRUE(list.save("second", grid).value());
  auto items = list.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].caption, longName.substr(0, 25 * 3));  // 50 GBK bytes
  // The items are a snapshot, so the check mark set here is looked for in a fresh items() call.
  list.setChecked(items[1].scene, true);
  EXPECT_TRUE(list.items()[1].checked);
  ASSERT_TRUE(list.remove(items[0].scene).ok());
  ASSERT_EQ(list.items().size(), 1u);
  EXPECT_EQ(list.items()[0].caption, "second");
  EXPECT_TRUE(list.remove(nullptr).ok());

  // the scene tour stops a running camera tour first
  FakeTree tree("c", 1);
  auto ui = std::make_shared<ThreadDispatcher>("tourui");
  MessageBus bus;
  CameraTour camTour(
      tree, ui, [] { return std::chrono::hours(1); }, bus);
  // The one-hour interval keeps this tour running but idle, so only toggleTour() can be what ends
  // it.
  camTour.start();
  IdleGrid idle;
  scenes.setPreviewTarget(&idle, ui, bus);
  SceneTourView v = list.toggleTour(&camTour);
  EXPECT_FALSE(camTour.fturn());
  EXPECT_TRUE(v.on);
  EXPECT_FALSE(v.saveEnabled);
  EXPECT_EQ(v.image, 11);
  v = list.toggleTour(&camTour);
  EXPECT_FALSE(v.on);
  EXPECT_TRUE(v.saveEnabled);
  EXPECT_EQ(v.image, 9);
  EXPECT_FALSE(scenes.fturn());
  ui->stop();
}

// The setting counts in seconds: 60 gives 60 s, while 0 is raised to 1 s so that the timing thread
// still waits between passes.
TEST(CameraTour, TheIntervalComesFromTheSettingsAndIsNeverZero) {
  tclientinfo c;
  c.fTrunInterval = 60;
  EXPECT_EQ(tourInterval(c), std::chrono::seconds(60));
  c.fTrunInterval = 0;
  EXPECT_EQ(tourInterval(c), std::chrono::seconds(1));
}
