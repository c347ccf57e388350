// The map fetch against the simulated platform over loopback: the request order, the files
// against what the simulator writes, the refused name, the cut link with Retry, "no such data"
// and the lying list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/gbk.h"
#include "integration/harness.h"
#include "map/mapfetch.h"
#include "model/platformlogin.h"
#include "sim/maps.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using itest::eventually;

// Runs MapFetch against a simulator on loopback and checks the requests it sends, the events it
// raises and the files it leaves. The fetch is created, called and destroyed on the "ui"
// dispatcher thread through onUi, while the test thread waits for results gathered in rec. A test
// calls startSim first, because makeFetch copies the port into the configuration, and then
// runToEnd or its own refresh. Expected files come from sim::writeMaps or from what the test put
// into the served folder.
std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every file of a folder, name -> bytes.
std::map<std::string, std::string> folderFiles(const fs::path &dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code a folder that does not exist gives an empty result instead of an
  // exception. The map sorts by name, so the order of the directory listing does not matter.
  for (const auto &e : fs::directory_iterator(dir, ec)) out[e.path().filename().string()] = slurp(e.path());
  return out;
}

// Carries what the callbacks report over to the test thread. The events stay in the order they
// came, so a test can compare the whole sequence.
struct Record {
  std::mutex mutex;
  std::vector<std::string> events;
  bool ended = false, ok = false;
  std::string why;
  int asks = 0;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
};

class MapFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("mapfetch-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    worker = std::make_unique<tIOCPworker>(stop, 2);
    worker->start();
    pool = std::make_unique<TIOClientMem>(*worker);
    pool->Start();
  }
  void TearDown() override {
    // The fetch goes first and on its own thread. The dispatcher must still be running at this
    // point, because onUi waits until the call has run.
    onUi([&] { fetch.reset(); });
    ui->stop();
    stop.set();
    pool->Stop();
    worker->stop();
    // The pool was built on a reference to the worker, so it is destroyed before it.
    pool.reset();
    worker.reset();
    if (sim) sim->stop();
    fs::remove_all(dir);
  }

  void startSim(std::string mapsDir = {}) {
    sim::SimConfig cfg;
    cfg.noticeInterval = std::chrono::milliseconds(0);
    cfg.logger = [](const std::string &) {};
    cfg.mapsDir = std::move(mapsDir);
    sim = std::make_unique<sim::SimServer>(sim::defaultSite(), cfg);
    port = sim->start(0);
    ASSERT_NE(port, 0);
    ASSERT_EQ(preLoginExchange("127.0.0.1", port, "888888", "888888").outcome, PreLoginOutcome::Ok);
  }

  // With retryAtOnce the question about a cut link is answered from inside the callback; without
  // it the question stays open, which the cancel test needs.
  void makeFetch(bool retryAtOnce = true) {
    MapFetchConfig cfg;
    cfg.folder = mapFolderOf((dir / "run").string() + "/");
    cfg.clientGuid = newGUID();
    cfg.platformGuid = newGUID();
    cfg.ip = "127.0.0.1";
    cfg.port = port;
    cfg.linkFactory = poolMapLinkFactory(*pool);
    cfg.dispatcher = ui;
    MapFetchEvents ev;
    ev.waitNote = [this](bool show) { rec.add(show ? "wait" : "wait closed"); };
    ev.info = [this](const std::string &t) { rec.add("info " + t); };
    ev.askRetry = [this, retryAtOnce] {
      rec.add("ask");
      ++rec.asks;
      if (retryAtOnce) fetch->retry();
    };
    // The raw name is GBK, while the expected texts in the tests are UTF-8.
    ev.refused = [this](const std::string &raw, const std::string &) { rec.add("refused " + gbkToUtf8(raw)); };
    ev.mapDone = [this](const MapName &n, const MapFileSizes &) { rec.add("map " + n.utf8); };
    ev.ended = [this](bool ok, const std::vector<MapName> &, const std::string &why) {
      // The result is written under one lock, so a waiter that sees ended also sees the matching
      // ok and why.
      std::lock_guard lock(rec.mutex);
      rec.ended = true;
      rec.ok = ok;
      rec.why = why;
    };
    onUi([&] { fetch = std::make_unique<MapFetch>(cfg, ev); });
  }

  // refresh only starts the fetch; the result arrives through the ended event. Returns false at
  // once if refresh declines. Before a second run the caller must clear rec.ended, or the wait
  // ends on the old result.
  bool runToEnd() {
    bool started = false;
    onUi([&] { started = fetch->refresh(); });
    return started && eventually([&] {
             std::lock_guard lock(rec.mutex);
             return rec.ended;
           });
  }

  // The sub-codes of the file requests the simulator received, in order.
  std::vector<int> requests() const {
    std::vector<int> out;
    for (const auto &f : sim->received())
      if (f.ftype == DVM_Getfile) out.push_back(f.fsubtype);
    return out;
  }

  // Runs fn on the dispatcher thread and blocks until it is done, which is why fn and the locals
  // here can be captured by reference.
  void onUi(const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ui->dispatch([&] {
      fn();
      // The notification is sent with the lock held, so the waiting thread cannot return and
      // destroy the condition variable while it is still in use.
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

  fs::path clientDir() const { return dir / "run" / "ClientToPu"; }

  fs::path dir;
  ManualResetEvent stop;
  std::unique_ptr<tIOCPworker> worker;
  std::unique_ptr<TIOClientMem> pool;
  std::unique_ptr<sim::SimServer> sim;
  uint16_t port = 0;
  std::shared_ptr<ThreadDispatcher> ui = std::make_shared<ThreadDispatcher>("ui");
  std::unique_ptr<MapFetch> fetch;
  Record rec;
};

TEST_F(MapFetchTest, FetchesEveryMapInOrderIntoFilesLikeTheServers) {
  startSim();
  makeFetch();
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(rec.ok) << rec.why;
  // The list (3) comes first, then picture (0), chart (1) and bindings (2) for each of the two
  // maps.
  EXPECT_EQ(requests(), (std::vector<int>{3, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"wait", "map 园区总图", "map 仓库平面图", "wait closed"}));
  std::string err;
  ASSERT_TRUE(sim::writeMaps((dir / "want").string(), sim::demoMaps(sim::defaultSite()), &err)) << err;
  auto got = folderFiles(clientDir());
  EXPECT_EQ(got["ls.txt"], utf8ToGbk("园区总图\r\n仓库平面图\r\n"));
  // The name list is the client's own file and has no counterpart in the written maps, so it is
  // checked separately above.
  got.erase("ls.txt");
  EXPECT_EQ(got, folderFiles(dir / "want"));
  // No partial file may remain once the maps are in place.
  EXPECT_TRUE(folderFiles(dir / "run" / "ClientToPu.part").empty());
  int links = 0;
  onUi([&] { links = fetch->linksOpened(); });
  // All seven requests went over the same link.
  EXPECT_EQ(links, 1);
}

TEST_F(MapFetchTest, RefreshWithinAMinuteSendsOneListRequest) {
  startSim();
  makeFetch();
  bool first = false, second = false;
  // Both calls sit in one dispatched function, so nothing else can run on that thread between them
  // and the second meets a fetch that has just begun.
  onUi([&] {
    first = fetch->refresh();
    second = fetch->refresh();
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rec.mutex);
    return rec.ended;
  }));
  const std::vector<int> sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 3), 1);
}

TEST_F(MapFetchTest, RefusedNameIsSkippedAndNothingIsWrittenOutside) {
  startSim();
  makeFetch();
  EXPECT_EQ(sim->control("mapname ../x"), "ok\n");
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(rec.ok) << rec.why;
  // Event 0 is the wait note, so the refusal comes before any map is done.
  EXPECT_EQ(rec.events[1], "refused ../x");
  EXPECT_EQ(requests(), (std::vector<int>{3, 0, 1, 2, 0, 1, 2}));
  EXPECT_FALSE(fs::exists(dir / "run" / "x.jpg"));
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
  // Two maps of three files each, and ls.txt.
  EXPECT_EQ(folderFiles(clientDir()).size(), 7u);
  EXPECT_EQ(slurp(clientDir() / "ls.txt"), utf8ToGbk("园区总图\r\n仓库平面图\r\n"));
}

TEST_F(MapFetchTest, CutLinkIsAskedAboutOnceAndRetryGivesIdenticalFiles) {
  startSim();
  makeFetch();
  EXPECT_EQ(sim->control("mapcut"), "ok\n");
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(rec.ok) << rec.why;
  EXPECT_EQ(rec.asks, 1);
  // the picture (3 pieces) was asked twice: once cut, once whole
  EXPECT_EQ(requests(), (std::vector<int>{3, 0, 0, 1, 2, 0, 1, 2}));
  std::string err;
  ASSERT_TRUE(sim::writeMaps((dir / "want").string(), sim::demoMaps(sim::defaultSite()), &err));
  auto got = folderFiles(clientDir());
  got.erase("ls.txt");
  EXPECT_EQ(got, folderFiles(dir / "want"));
  int links = 0;
  onUi([&] { links = fetch->linksOpened(); });
  // The retry needs a link of its own after the first was cut.
  EXPECT_EQ(links, 2);
}

TEST_F(MapFetchTest, CancelAfterACutLeavesThePreviousFiles) {
  startSim();
  // Files of an earlier fetch, which must survive byte for byte when the new one is cancelled
  // halfway.
  fs::create_directories(clientDir());
  std::ofstream(clientDir() / "ls.txt", std::ios::binary) << "old\r\n";
  std::ofstream(clientDir() / "old.jpg", std::ios::binary) << "old picture";
  const auto before = folderFiles(clientDir());
  makeFetch(false);
  EXPECT_EQ(sim->control("mapcut"), "ok\n");
  onUi([&] { fetch->refresh(); });
  ASSERT_TRUE(eventually([&] { return rec.asks == 1; }));
  onUi([&] { fetch->cancel(); });
  // No polling here: cancel has already delivered its events when onUi returns.
  EXPECT_TRUE(rec.ended);
  EXPECT_FALSE(rec.ok);
  EXPECT_EQ(rec.events.back(), "wait closed");
  EXPECT_EQ(folderFiles(clientDir()), before);
}

TEST_F(MapFetchTest, NoSuchDataEndsTheFetchAndClosesTheNote) {
  // a folder whose map lacks its bindings: the third request is answered with 255
  fs::create_directories(dir / "serve");
  std::ofstream(dir / "serve" / "A.jpg") << "jpg";
  std::ofstream(dir / "serve" / "A.pf") << "morvane-chart 1\npicture 10 10\n";
  startSim((dir / "serve").string());
  makeFetch();
  ASSERT_TRUE(runToEnd());
  EXPECT_FALSE(rec.ok);
  EXPECT_EQ(requests(), (std::vector<int>{3, 0, 1, 2}));
  // There is no "map A" event, although picture and chart had arrived before the bindings failed.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"wait", "info 服务器没有该数据，取数据失败。", "wait closed"}));
  EXPECT_FALSE(fs::exists(clientDir() / "A.jpg"));  // nothing of an incomplete map
  EXPECT_FALSE(fs::exists(clientDir() / "ls.txt"));
}

TEST_F(MapFetchTest, EmptyListKeepsTheKnownMapsAndFetchesThemAgain) {
  fs::create_directories(dir / "serve");  // no .pf: the list is empty (fport 0)
  std::ofstream(dir / "serve" / "A.jpg") << "jpg";
  startSim((dir / "serve").string());
  makeFetch();
  // The server's list will be empty, so the names to fetch can only come from here.
  onUi([&] { fetch->setNames({{"A", "A"}}); });
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(requests(), (std::vector<int>{3, 0, 1}));  // the chart then is not there: 255
  EXPECT_FALSE(rec.ok);

  Record &r = rec;
  {
    // runToEnd would return at once on the ended flag of the first run, and the events are
    // compared as a whole below.
    std::lock_guard lock(r.mutex);
    r.ended = false;
    r.events.clear();
  }
  onUi([&] { fetch->setNames({}); });
  ASSERT_TRUE(runToEnd());
  EXPECT_FALSE(rec.ok);
  EXPECT_EQ(rec.why, "no maps");
  EXPECT_EQ(rec.events, (std::vector<std::string>{"wait", "wait closed"}));
}

TEST_F(MapFetchTest, FolderMapsInNameOrderWithAnEmptyFileAndALargeOne) {
  // the names are the folder's charts, sorted; an empty file is one empty piece; a picture of
  // several pieces arrives whole
  fs::create_directories(dir / "serve");
  // This makes 98309 bytes, five more than a multiple of 32 KB, so the picture does not end on a
  // round boundary.
  std::string big(32 * 1024 * 3 + 5, '\0');
  // As 7 and 256 share no factor, the low byte runs through every value, zero, CR and LF included;
  // text handling anywhere on the way would change the file.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Written in reverse order, so the sorted list cannot come from the order of creation. The dot
  // in "b.map" belongs to the name, and the file extension is added after it.
  for (const char *n : {"b.map", "a"}) {
    std::ofstream(dir / "serve" / (std::string(n) + ".jpg"), std::ios::binary) << big;
    std::ofstream(dir / "serve" / (std::string(n) + ".pf")) << "morvane-chart 1\npicture 10 10\n";
    std::ofstream(dir / "serve" / (std::string(n) + ".dat"));  // empty
  }
  startSim((dir / "serve").string());
  makeFetch();
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(rec.ok) << rec.why;
  EXPECT_EQ(slurp(clientDir() / "ls.txt"), "a\r\nb.map\r\n");
  EXPECT_EQ(slurp(clientDir() / "b.map.jpg"), big);
  // An empty file must still be created, or the map would look as if it lacked its bindings.
  EXPECT_TRUE(fs::exists(clientDir() / "a.dat"));
  EXPECT_EQ(fs::file_size(clientDir() / "a.dat"), 0u);
}

TEST_F(MapFetchTest, LyingListFailsTheFetch) {
  startSim();
  makeFetch();
  EXPECT_EQ(sim->control("lie maps"), "ok\n");
  ASSERT_TRUE(runToEnd());
  EXPECT_FALSE(rec.ok);
  EXPECT_NE(rec.why.find("list claims 7 names"), std::string::npos) << rec.why;
  // The fetch stops at the list and asks for none of the maps it names.
  EXPECT_EQ(requests(), (std::vector<int>{3}));
}

}  // namespace
}  // namespace morvane
