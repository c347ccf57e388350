// Preview scenes against a real database file: saving, loading, deleting, the tour step on a
// recording grid and the tour thread with a shortened interval.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/gbk.h"
#include "store/clientdb.h"
#include "store/sences.h"
#include "store_test_support.h"

using namespace morvane;
using namespace storetest;

namespace {

// Different b give different D1, so the guids never collide. guidOf(1) has D1 0x11223301 and D4
// running from 1 to 8.
TGUID guidOf(uint8_t b) {
  TGUID g{};
  g.D1 = 0x11223300u + b;
  g.D2 = 0x4455;
  g.D3 = 0x6677;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b + i);
  return g;
}

// Stand-ins for channel objects: the store only keeps and hands back their addresses.
alignas(64) unsigned char g_channels[16][64];
// Valid for i from 0 to 15. The result may be compared and passed on but never dereferenced,
// because no tNatDevPort lives at that address.
tNatDevPort *channel(int i) {
  return reinterpret_cast<tNatDevPort *>(g_channels[i]);
}

// The live grid as the tour step sees it. Device b (guidOf(b)) has `portsOf[b]` channels; a
// resolved channel is channel(b * 4 + port) (b < 4, port < 4).
class RecordingGrid : public ScenePreviewTarget {
 public:
  void stopAllPreviews() override { log("stop"); }
  int windowCount() const override { return m_windows; }
  void setWindowCount(int n) override {
    m_windows = n;
    // A change of the division is logged with its number, so a test can tell a switched grid
    // ("div9") from one that already fitted.
    log("div" + std::to_string(n));
  }
  tNatDevPort *resolveChannel(const TGUID &dev, int32_t port) override {
    // Counted for hits and misses alike, so that a test can see how many lookups the cached
    // channels save.
    ++resolves;
    // Only devices 0 to 3 can match. With the portsOf below, device 1 port 3 gives channel 1 * 4 +
    // 3 = 7, while device 0 port 1 gives null because that device has one port.
    for (int b = 0; b < 4; ++b)
      if (dev == guidOf(static_cast<uint8_t>(b)) && port >= 0 && port < portsOf[b])
        return channel(b * 4 + port);
    return nullptr;
  }
  void startPreview(tNatDevPort &c) override {
    // The channel is an address without content, so its number is recovered by comparing it with
    // each of the 16 slots.
    for (int i = 0; i < 16; ++i)
      if (&c == channel(i)) log("start" + std::to_string(i));
    // Atomic because the steps may run on the dispatcher's thread while the test reads the value
    // from its own.
    thread = std::this_thread::get_id();
  }
  // Returns the log and empties it, so each call yields only what happened since the previous one.
  // count() leaves the log as it is.
  std::vector<std::string> take() {
    std::lock_guard l(m_mutex);
    auto v = std::move(m_log);
    // A moved-from vector is only guaranteed to be valid, not empty, hence the explicit clear.
    m_log.clear();
    return v;
  }
  size_t count(const std::string &what) {
    std::lock_guard l(m_mutex);
    return static_cast<size_t>(std::count(m_log.begin(), m_log.end(), what));
  }

  int portsOf[4] = {1, 4, 0, 2};
  int resolves = 0;
  std::atomic<std::thread::id> thread{};

 private:
  void log(std::string s) {
    std::lock_guard l(m_mutex);
    m_log.push_back(std::move(s));
  }
  // Four windows to start with, so scenes with a division of 4 cause no "div" entry.
  int m_windows = 4;
  std::mutex m_mutex;
  std::vector<std::string> m_log;
};

struct DetailArgs {
  int divid;
  uint8_t dev;
  int port;
};

tRDScense makeScene(const std::string &nameUtf8, int div, std::vector<DetailArgs> details) {
  tRDScense s;
  setFixedUtf8(s.fname, nameUtf8);
  s.fdiv = div;
  // On the scene, fport is the number of details; on a detail it is the port on the device. Ids
  // are left unset because the store assigns them on saving.
  s.fport = static_cast<int32_t>(details.size());
  for (auto &d : details) {
    tRDScenseDetil x;
    x.fdivid = d.divid;
    x.fguid = guidOf(d.dev);
    x.fport = d.port;
    s.fRDScenseDetil.push_back(x);
  }
  return s;
}

class Sences : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = m_db.Create(m_dir.file("ClientDb.dat"), m_dir.path().string() + "/");
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The store loads its scenes from the database, so the database has to be open before this
    // call.
    ASSERT_TRUE(m_store.Create().ok());
  }
  // A separate connection to the same file, so the tests see what has reached the file and not
  // what the store holds in memory.
  RawDb raw() { return RawDb(m_dir.file("ClientDb.dat")); }
  // Returns the store's own entry, not the argument, so the assigned ids can be read from it. It
  // is null if the store did not set it.
  tRDScense *save(const tRDScense &s) {
    tRDScense *stored = nullptr;
    auto r = m_store.insertsencse(s, &stored);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return stored;
  }

  TempDir m_dir;
  tClientDb m_db;
  // Declared after m_db because it refers to it: members are destroyed in reverse order, so the
  // store goes first.
  tSences m_store{m_db, [] { return 60; }};
};

}  // namespace

TEST_F(Sences, SavingWithoutDetailsStoresNothing) {
  tRDScense s = makeScene("空", 4, {});
  auto r = m_store.insertsencse(s);
  ASSERT_TRUE(r.ok());
  // A scene without details is no error: the call succeeds, and the value false says that nothing
  // was saved. A negative count is treated the same way.
  EXPECT_FALSE(r.value());
  s.fport = -3;
  EXPECT_FALSE(m_store.insertsencse(s).value());
  EXPECT_TRUE(m_store.fRDScenses().empty());
  EXPECT_EQ(raw().scalar("select count(*) from JQScencs"), "0");
}

TEST_F(Sences, SavedScenesGetTheNextIdsAndTheirRowsHoldBracedGuids) {
  tRDScense *a = save(makeScene("大门", 4, {{0, 1, 2}, {1, 3, 1}, {2, 0, 0}, {3, 0, 0}}));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->fid, 1);
  ASSERT_EQ(a->fRDScenseDetil.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Detail ids run on across all scenes: this scene takes 1 to 4, so the first detail of the
    // next one gets 5.
    EXPECT_EQ(a->fRDScenseDetil[i].fid, i + 1);
    EXPECT_EQ(a->fRDScenseDetil[i].fScenceid, 1);
  }
  EXPECT_EQ(raw().query("select fId,fname,fdiv,fport from JQScencs"),
            (Rows{{"1", "大门", "4", "4"}}));
  Rows details = raw().query(
      "select fId,fScenceid,fdivId,fguid,fport from JQScencsDetil "
      "order by fId");
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0], (std::vector<std::string>{"1", "1", "0", GUIDToBraced(guidOf(1)), "2"}));
  EXPECT_EQ(details[1], (std::vector<std::string>{"2", "1", "1", GUIDToBraced(guidOf(3)), "1"}));
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(details[1][3].size(), 38u);
  EXPECT_EQ(details[1][3].front(), '{');

  tRDScense *b = save(makeScene("后门", 1, {{0, 1, 0}}));
  EXPECT_EQ(b->fid, 2);
  EXPECT_EQ(b->fRDScenseDetil[0].fid, 5);

  // deleting the highest scene frees its id for the next one
  ASSERT_TRUE(m_store.Delsencse(*b).ok());
  tRDScense *c = save(makeScene("侧门", 1, {{0, 3, 1}}));
  // With scene 2 and its detail 5 gone, the highest ids left are 1 and 4, so 2 and 5 are given out
  // again.
  EXPECT_EQ(c->fid, 2);
  EXPECT_EQ(c->fRDScenseDetil[0].fid, 5);
  EXPECT_EQ(m_store.fRDScenses().size(), 2u);
}

TEST_F(Sences, ScenesComeBackFromTheFileInIdOrderWithTheirDetailsAndTourOff) {
  save(makeScene("一号场景", 4, {{0, 1, 2}, {1, 3, 1}, {2, 0, 0}, {3, 0, 0}}));
  save(makeScene("Two", 9, {{0, 0, 0}}));
  // A second store on the same database starts with an empty memory, so everything checked below
  // must have come from the file.
  tSences again(m_db, [] { return 60; });
  ASSERT_TRUE(again.Create().ok());
  ASSERT_EQ(again.fRDScenses().size(), 2u);
  const tRDScense &a = *again.fRDScenses()[0];
  EXPECT_EQ(a.fid, 1);
  EXPECT_EQ(a.nameUtf8(), "一号场景");
  EXPECT_EQ(fixedText(a.fname), utf8ToGbk("一号场景"));  // held as GBK bytes
  EXPECT_EQ(a.fdiv, 4);
  EXPECT_EQ(a.fport, 4);
  ASSERT_EQ(a.fRDScenseDetil.size(), 4u);
  EXPECT_EQ(a.fRDScenseDetil[0].fguid, guidOf(1));
  EXPECT_EQ(a.fRDScenseDetil[0].fport, 2);
  EXPECT_EQ(a.fRDScenseDetil[1].fdivid, 1);
  EXPECT_EQ(a.fRDScenseDetil[1].fguid, guidOf(3));
  // The device and port come back from the file, but fnode starts out null.
  EXPECT_EQ(a.fRDScenseDetil[1].fnode, nullptr);
  EXPECT_FALSE(a.fenable);
  EXPECT_FALSE(again.fturn());

  auto items = again.show();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].caption, "一号场景");
  EXPECT_EQ(items[1].caption, "Two");
  // The list item points at the store's own scene object, not at a copy.
  EXPECT_EQ(items[1].scene, again.fRDScenses()[1].get());
  EXPECT_FALSE(items[0].checked);
}

TEST_F(Sences, ALongNameIsCutToFiftyGbkBytesWithoutSplittingACharacter) {
  std::string name;
  for (int i = 0; i < 30; ++i) name += "场";  // 60 GBK bytes
  save(makeScene(name, 1, {{0, 0, 0}}));
  std::string stored = raw().scalar("select fname from JQScencs");
  // The cut is made on 50 GBK bytes, which is 25 characters. The database returns UTF-8, where the
  // same characters take 3 bytes each, hence 75.
  EXPECT_EQ(stored, name.substr(0, 25 * 3));  // 25 characters of 2 GBK bytes each
}

TEST_F(Sences, DeletingRemovesTheRowsAndOnlyThatScene) {
  save(makeScene("A", 1, {{0, 0, 0}}));
  save(makeScene("B", 4, {{0, 1, 0}, {1, 1, 1}}));
  save(makeScene("C", 1, {{0, 3, 0}}));
  ASSERT_TRUE(m_store.Delsencse(2).ok());
  auto items = m_store.show();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].caption, "A");
  EXPECT_EQ(items[1].caption, "C");
  // The remaining scenes keep their ids; nothing is renumbered to close the gap.
  EXPECT_EQ(raw().query("select fId from JQScencs order by fId"), (Rows{{"1"}, {"3"}}));
  EXPECT_EQ(raw().query("select fScenceid from JQScencsDetil order by fId"), (Rows{{"1"}, {"3"}}));
  // an unknown id changes nothing
  ASSERT_TRUE(m_store.Delsencse(77).ok());
  EXPECT_EQ(m_store.fRDScenses().size(), 2u);
}

TEST_F(Sences, AStoredSceneWithMoreDetailRowsThanItsCountLoadsOnlyItsCount) {
  auto db = raw();
  // The count says two details, but the loop below writes three rows, with ports 1, 2 and 3.
  db.exec("insert into JQScencs (fId,fname,fdiv,fport) values (4,'x',4,2)");
  for (int i = 1; i <= 3; ++i)
    db.exec("insert into JQScencsDetil (fId,fScenceid,fdivId,fguid,fport) values (" +
            std::to_string(i) + ",4," + std::to_string(i - 1) + ",'" + GUIDToBraced(guidOf(1)) +
            "'," + std::to_string(i) + ")");
  tSences s(m_db, [] { return 60; });
  ASSERT_TRUE(s.Create().ok());
  ASSERT_EQ(s.fRDScenses().size(), 1u);
  ASSERT_EQ(s.fRDScenses()[0]->fRDScenseDetil.size(), 2u);
  // The details are taken in id order, so the two that are kept are ports 1 and 2, and the third
  // is dropped.
  EXPECT_EQ(s.fRDScenses()[0]->fRDScenseDetil[1].fport, 2);
}

TEST_F(Sences, AFailedSaveLeavesNeitherRowsNorAStoreEntry) {
  save(makeScene("ok", 1, {{0, 0, 0}}));
  // Without the detail table a scene cannot be saved completely, although the table for the scene
  // row itself is still there.
  raw().exec("drop table JQScencsDetil");
  auto r = m_store.insertsencse(makeScene("broken", 4, {{0, 1, 0}, {1, 1, 1}}));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(m_store.fRDScenses().size(), 1u);
  // Only the earlier scene is counted, so no row of the broken one stays behind: scene and details
  // are saved together or not at all.
  EXPECT_EQ(raw().scalar("select count(*) from JQScencs"), "1");
  // and a failed delete keeps the scene
  EXPECT_FALSE(m_store.Delsencse(1).ok());
  EXPECT_EQ(m_store.fRDScenses().size(), 1u);
  EXPECT_EQ(raw().scalar("select count(*) from JQScencs"), "1");
}

// ---- tour steps -------------------------------------------------------------------------------

TEST_F(Sences, TourStepShowsOnlyEnabledScenesAndComesBackToTheSameOne) {
  save(makeScene("A", 4, {{0, 1, 0}}));
  save(makeScene("B", 4, {{0, 1, 1}}));
  save(makeScene("C", 4, {{0, 3, 1}, {1, 1, 3}}));
  RecordingGrid grid;
  // The return value is the index of the shown scene in fRDScenses(), not its id; -1 means that
  // none is enabled. The grid is then not even stopped.
  EXPECT_EQ(m_store.tourStep(grid), -1);  // nothing enabled: nothing shown
  EXPECT_TRUE(grid.take().empty());

  m_store.fRDScenses()[2]->fenable = true;
  EXPECT_EQ(m_store.tourStep(grid), 2);
  // Device 3 port 1 is channel 13 and device 1 port 3 is channel 7. There is no "div" entry
  // because the grid already has 4 windows.
  EXPECT_EQ(grid.take(), (std::vector<std::string>{"stop", "start13", "start7"}));
  EXPECT_EQ(m_store.tourStep(grid), 2);
  EXPECT_EQ(grid.take(), (std::vector<std::string>{"stop", "start13", "start7"}));

  m_store.fRDScenses()[0]->fenable = true;
  // The search goes on behind the scene shown last and wraps around: from 2 it reaches 0, and the
  // next step passes over the disabled 1 to reach 2 again.
  EXPECT_EQ(m_store.tourStep(grid), 0);
  EXPECT_EQ(m_store.tourStep(grid), 2);
}

TEST_F(Sences, TourStepSwitchesTheGridAndSkipsChannelsThatDoNotResolve) {
  // device 2 has no channels, device 0 only one, device 5 does not exist
  save(makeScene("nine", 9,
                 {{0, 2, 0},
                  {1, 0, 1},
                  {2, 5, 0},
                  {3, 0, 0},
                  {4, 1, 3},
                  {5, 0, 0},
                  {6, 0, 0},
                  {7, 0, 0},
                  {8, 0, 0}}));
  m_store.fRDScenses()[0]->fenable = true;
  RecordingGrid grid;
  m_store.tourStep(grid);
  // Details 0, 1 and 2 resolve to nothing and start nothing; the other six do, with device 1 port
  // 3 as start7. The grid is stopped before its division changes.
  EXPECT_EQ(grid.take(), (std::vector<std::string>{"stop", "div9", "start0", "start7", "start0",
                                                   "start0", "start0", "start0"}));
  // resolved channels are cached: the second step resolves only what failed before
  int before = grid.resolves;
  m_store.tourStep(grid);
  // Failed lookups are not remembered, so a device that turns up later is found by a later step.
  EXPECT_EQ(grid.resolves - before, 3);
}

TEST_F(Sences, TourStepUsesNoMoreDetailsThanWindowsOrTheSceneDivision) {
  save(makeScene("four of six", 4,
                 {{0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 0, 0}, {5, 0, 0}}));
  m_store.fRDScenses()[0]->fenable = true;
  RecordingGrid grid;
  m_store.tourStep(grid);
  // Six details are stored, but division and grid both allow 4. Device 1 with ports 0 to 3 gives
  // channels 4 to 7, and the last two details are never started.
  EXPECT_EQ(grid.take(),
            (std::vector<std::string>{"stop", "start4", "start5", "start6", "start7"}));
}

// The tour thread only times; the steps run on the grid's own thread.
TEST_F(Sences, TourThreadStepsOnTheGridThreadUntilSwitchedOff) {
  save(makeScene("A", 1, {{0, 1, 0}}));
  save(makeScene("B", 1, {{0, 1, 1}}));
  m_store.fRDScenses()[0]->fenable = true;
  m_store.fRDScenses()[1]->fenable = true;
  RecordingGrid grid;
  grid.setWindowCount(1);
  // Throws away the "div1" entry made by the setup. With one window and a division of 1, the steps
  // add no further one.
  grid.take();
  auto ui = std::make_shared<ThreadDispatcher>("gridui");
  MessageBus bus;
  // The target and its dispatcher have to be in place before the tour is switched on, because the
  // first step may follow at once.
  m_store.setPreviewTarget(&grid, ui, bus);
  m_store.setIntervalOverride(std::chrono::milliseconds(5));
  m_store.ctrlturnjq(true);
  EXPECT_TRUE(m_store.fturn());
  // Waits until both scenes were shown twice, which takes at least one full round. The limit of
  // 2000 turns of 2 ms keeps a tour that does not run from blocking the test for good.
  for (int i = 0; i < 2000 && (grid.count("start4") < 2 || grid.count("start5") < 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  m_store.ctrlturnjq(false);
  EXPECT_FALSE(m_store.fturn());
  EXPECT_GE(grid.count("start4"), 2u);
  EXPECT_GE(grid.count("start5"), 2u);
  std::thread::id uiThread;
  ManualResetEvent seen;
  // The dispatcher's thread id is learned by running a job on it. The event makes sure that
  // uiThread is written before this thread reads it.
  ui->dispatch([&] {
    uiThread = std::this_thread::get_id();
    seen.set();
  });
  ASSERT_TRUE(seen.waitFor(std::chrono::seconds(10)));
  ui->stop();
  EXPECT_EQ(grid.thread.load(), uiThread);
  // switched off, it stays off
  size_t starts = grid.take().size();
  // 30 ms would hold several of the 5 ms intervals, so a tour still running would leave entries in
  // the log just emptied.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(grid.take().empty()) << starts;
}

TEST_F(Sences, TourStopsAtOnceEvenWithALongInterval) {
  save(makeScene("A", 1, {{0, 1, 0}}));
  m_store.fRDScenses()[0]->fenable = true;
  RecordingGrid grid;
  auto ui = std::make_shared<ThreadDispatcher>("gridui");
  MessageBus bus;
  m_store.setPreviewTarget(&grid, ui, bus);
  m_store.ctrlturnjq(true);  // 60 s interval
  for (int i = 0; i < 2000 && grid.count("start4") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The first step comes without waiting for the interval, and the second would be a minute away,
  // so exactly one start is logged.
  EXPECT_EQ(grid.count("start4"), 1u);
  // Destroy switches the tour off and empties the scene list. The grid and its dispatcher must
  // outlive this call, since a step may still be using them.
  m_store.Destroy();  // must not wait out the interval
  EXPECT_FALSE(m_store.fturn());
  EXPECT_TRUE(m_store.fRDScenses().empty());
  ui->stop();
}

TEST(TourTimer, AStopWhileTheStepWaitsForItsThreadReturnsPromptly) {
  // The step's thread is busy in stop() itself: the waiting send must be released.
  MessageBus bus;
  auto ui = std::make_shared<QueueDispatcher>();  // this thread, never pumped
  TourTimer::Config c;
  c.threadName = "t";
  c.interval = [] { return std::chrono::milliseconds(1); };
  // Would finish a tick in a single call, but it never runs because nobody pumps the queue.
  c.step = [] { return TourTimer::kTickDone; };
  c.dispatcher = ui;
  c.bus = &bus;
  TourTimer t(c);
  t.start();
  // Gives the timer thread time to pass its 1 ms interval and reach the send that nobody answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(t.stop());
  // A step that was sent but released without running must not count as a tick.
  EXPECT_EQ(t.ticks(), 0);
  EXPECT_FALSE(t.running());
}

TEST(TourTimer, PausesBetweenCallsOfOneTickAndWaitsTheIntervalFirstWhenAsked) {
  std::atomic<int> calls{0};
  TourTimer::Config c;
  c.threadName = "t";
  // The timer waits one interval before its first tick; by default it would tick at once.
  c.tickFirst = false;
  c.interval = [] { return std::chrono::milliseconds(1); };
  // Calls 1 and 2 return 1, which asks for another call within the same tick after a pause; call 3
  // gives remainder 0 and ends the tick. The counter is atomic because the timer's thread raises
  // it.
  c.step = [&] { return (++calls % 3) ? 1 : TourTimer::kTickDone; };  // three calls per tick
  TourTimer t(c);
  t.start();
  for (int i = 0; i < 2000 && t.ticks() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(t.stop());
  EXPECT_GE(t.ticks(), 2);
  // Two finished ticks of three calls each make at least 6; a third tick may have begun before the
  // stop.
  EXPECT_GE(calls.load(), 6);
}
