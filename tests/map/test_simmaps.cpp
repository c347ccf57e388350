// The simulator's map answers as they cross the wire, read through a bare file link: pieces of
// 32 KiB with fdata 1 on the last only, the list's 50-byte names, and 255 for a missing or unsafe
// name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/gbk.h"
#include "integration/harness.h"
#include "map/mapfile.h"
#include "map/maplink.h"
#include "model/platformlogin.h"
#include "sim/maps.h"

namespace morvane {
namespace {

class SimMapsWire : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = itest::startSim(sim::defaultSite());
    ASSERT_TRUE(sim);
    ASSERT_EQ(preLoginExchange("127.0.0.1", sim->port(), "888888", "888888").outcome, PreLoginOutcome::Ok);
    worker = std::make_unique<tIOCPworker>(stop, 2);
    worker->start();
    pool = std::make_unique<TIOClientMem>(*worker);
    pool->Start();
    MapLinkCallbacks cb;
    cb.data = [this](const uint8_t *p, size_t n) {
      std::lock_guard lock(mutex);
      answers.emplace_back(p, p + n);
      cv.notify_all();
    };
    link = poolMapLinkFactory(*pool)("127.0.0.1", sim->port(), std::move(cb));
    ASSERT_TRUE(link && link->start());
  }
  void TearDown() override {
    if (link) link->release();
    stop.set();
    pool->Stop();
    worker->stop();
    sim->stop();
  }
  // Sends the request and collects answers until one with fdata 1, a list, or a 255.
  std::vector<FileAnswer> ask(uint8_t sub, const std::string &nameGbk) {
    {
      std::lock_guard lock(mutex);
      answers.clear();
    }
    const tcmdFile f = buildFileRequest(sub, nameGbk, newGUID(), {}, 7);
    EXPECT_TRUE(link->send(&f, sizeof f));
    std::vector<FileAnswer> out;
    std::unique_lock lock(mutex);
    for (size_t i = 0;; ++i) {
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() > i; })) break;
      FileAnswer a = parseFileAnswer(answers[i].data(), answers[i].size());
      const bool end = a.kind != FileAnswer::Kind::Piece || a.last;
      out.push_back(std::move(a));
      if (end) break;
    }
    // the pieces' data point into `answers` (moved buffers stay put) until the next ask
    return out;
  }

  std::unique_ptr<sim::SimServer> sim;
  ManualResetEvent stop;
  std::unique_ptr<tIOCPworker> worker;
  std::unique_ptr<TIOClientMem> pool;
  std::shared_ptr<MapLink> link;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> answers;
};

TEST_F(SimMapsWire, PiecesListAndRefusals) {
  const auto list = ask(DVM_Getfilelist, {});
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].kind, FileAnswer::Kind::List);
  EXPECT_EQ(list[0].rec.fHwnd, 7);  // echoed
  EXPECT_EQ(list[0].names, (std::vector<std::string>{utf8ToGbk("园区总图"), utf8ToGbk("仓库平面图")}));

  const sim::SimMap want = sim::demoMaps(sim::defaultSite())[0];
  const auto pieces = ask(DVM_Getfilemap, utf8ToGbk("园区总图"));
  ASSERT_EQ(pieces.size(), (want.jpg.size() + 32767) / 32768);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].kind, FileAnswer::Kind::Piece);
    EXPECT_EQ(pieces[i].rec.fsubtype, DVM_Getfilemap);
    EXPECT_EQ(pieces[i].last, i + 1 == pieces.size());
    EXPECT_LE(pieces[i].size, 32768u);
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(pieces[i].size, 32768u);
    }
    joined.insert(joined.end(), pieces[i].data, pieces[i].data + pieces[i].size);
  }
  EXPECT_EQ(joined, want.jpg);

  for (const std::string &bad : {std::string("../x"), std::string("a/b"), std::string("nothing")}) {
    const auto r = ask(DVM_Getfilemapdev, bad);
    ASSERT_EQ(r.size(), 1u) << bad;
    EXPECT_EQ(r[0].kind, FileAnswer::Kind::NoData) << bad;
  }
}

}  // namespace
}  // namespace morvane
