// The scene lists (ids, default, wall slots) and the scene sequence on shortened timing.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "tvwall/logic/wallscenes.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// Packs the scenes as 72 byte records, id at 0 and name at 4. The zero fill ends each name, since
// strlen leaves out the terminator.
std::vector<uint8_t> tvScenes(const std::vector<std::pair<int32_t, const char *>> &list) {
  std::vector<uint8_t> b(list.size() * 72, 0);
  for (size_t i = 0; i < list.size(); ++i) {
    std::memcpy(b.data() + i * 72, &list[i].first, 4);
    std::memcpy(b.data() + i * 72 + 4, list[i].second, std::strlen(list[i].second));
  }
  return b;
}

// Wall scenes use 56 byte records, and the id of each is its position in the list.
std::vector<uint8_t> wallScenes(const std::vector<const char *> &names) {
  std::vector<uint8_t> b(names.size() * 56, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t id = static_cast<int32_t>(i);
    std::memcpy(b.data() + i * 56, &id, 4);
    std::memcpy(b.data() + i * 56 + 4, names[i], std::strlen(names[i]));
  }
  return b;
}

wallrec::tRDScense scene(int32_t id, const char *name) {
  wallrec::tRDScense s;
  std::memset(&s, 0, sizeof s);
  s.fid = id;
  std::memcpy(s.fname, name, std::strlen(name));
  return s;
}

// Collects the recalled ids. The sequence adds them while the test thread polls, so both sides
// take the mutex and get hands out a copy.
class Recalls {
 public:
  void add(int32_t id) {
    std::lock_guard l(m);
    ids.push_back(id);
  }
  std::vector<int32_t> get() {
    std::lock_guard l(m);
    return ids;
  }
  // Polls until at least n ids are there and returns false at the time limit. More than n may have
  // arrived by then, so callers should not expect an exact number.
  bool waitFor(size_t n, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (get().size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  std::mutex m;
  std::vector<int32_t> ids;
};

}  // namespace

TEST(TvSceneList, LoadUpdateDeleteAndDefault) {
  TvSceneList l;
  const auto b = tvScenes({{4, "a"}, {9, "b"}, {300, "far"}, {-1, "neg"}});
  l.InitTVSences(b.data(), 4);
  ASSERT_EQ(l.rows().size(), 2u);  // ids outside 0..255 are not listed
  // The first listed scene becomes the default after a load.
  EXPECT_TRUE(l.rows()[0].isDefault);
  EXPECT_EQ(l.fDefaultScense, 4);
  // This table is indexed by scene id and holds the id itself, or -1 where no such scene is
  // listed.
  EXPECT_EQ(l.senceIds[9], 9);
  EXPECT_EQ(l.senceIds[5], -1);
  // A known id is renamed in its row, an unknown one is added at the end, and 256 is just past the
  // range and ignored.
  l.UpdateTVSence(scene(9, "renamed"));
  l.UpdateTVSence(scene(12, "new"));
  l.UpdateTVSence(scene(256, "no"));
  ASSERT_EQ(l.rows().size(), 3u);
  EXPECT_EQ(l.rows()[1].name, "renamed");
  EXPECT_EQ(l.rows()[2].name, "new");
  // The argument is a row index, not a scene id: row 2 holds scene 12.
  l.setDefault(2);
  EXPECT_EQ(l.fDefaultScense, 12);
  EXPECT_FALSE(l.rows()[0].isDefault);
  // deleting the default scene keeps its id as the default
  l.DeleteTVSence(12);
  EXPECT_EQ(l.rows().size(), 2u);
  EXPECT_EQ(l.senceIds[12], -1);
  EXPECT_EQ(l.fDefaultScense, 12);
}

TEST(WallSceneList, LoadKeepsExtraRowsAndUpdatesBySlot) {
  WallSceneList l;
  const auto five = wallScenes({"r0", "r1", "r2", "r3", "r4"});
  l.InitTVWallSences(five.data(), 5);
  const auto three = wallScenes({"n0", "n1", "n2"});
  // The shorter list overwrites rows 0 to 2 and does not remove rows 3 and 4.
  l.InitTVWallSences(three.data(), 3);
  ASSERT_EQ(l.rows().size(), 5u);
  EXPECT_EQ(l.rows()[2].name, "n2");
  EXPECT_EQ(l.rows()[3].name, "r3");
  EXPECT_EQ(l.rows()[4].caption, "4");
  wallrec::tTVWALLScense r;
  std::memset(&r, 0, sizeof r);
  r.fid = 4;
  std::memcpy(r.fname, "slot4", 5);
  l.UpdateTVWallSence(r);
  EXPECT_EQ(l.rows()[4].name, "slot4");
  r.fid = 9;  // no such row: nothing happens
  l.UpdateTVWallSence(r);
  EXPECT_EQ(l.rows().size(), 5u);
}

TEST(SceneSequence, CheckedRowsThenDefaultEachPass) {
  Recalls rec;
  SceneSequence seq([&](int32_t id) { rec.add(id); });
  seq.setRows({{1, true}, {2, false}, {3, true}}, 7);
  // The first time is the step between recalls, the second the pause after the default has ended a
  // pass.
  seq.start({5ms, 20ms, 3000ms});
  ASSERT_TRUE(rec.waitFor(6));
  seq.stop();
  const auto ids = rec.get();
  // Two passes of 1, 3 and the default 7. Only the first six are compared because another recall
  // can slip in before stop takes effect.
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 6),
            (std::vector<int32_t>{1, 3, 7, 1, 3, 7}));
}

TEST(SceneSequence, NoCheckedRowsRecallsOnlyTheDefault) {
  Recalls rec;
  SceneSequence seq([&](int32_t id) { rec.add(id); });
  seq.setRows({{1, false}, {2, false}}, 5);
  seq.start({2ms, 10ms, 3000ms});
  ASSERT_TRUE(rec.waitFor(3));
  seq.stop();
  for (int32_t id : rec.get()) EXPECT_EQ(id, 5);
}

TEST(SceneSequence, StopDuringTheLongPauseEndsAtOnceAndRestartRunsOne) {
  Recalls rec;
  SceneSequence seq([&](int32_t id) { rec.add(id); });
  seq.setRows({{1, true}}, 9);
  seq.start({1ms, std::chrono::milliseconds(7'200'000), 3000ms});
  ASSERT_TRUE(rec.waitFor(2));  // 1, then the default, then the two-hour pause
  const auto t0 = std::chrono::steady_clock::now();
  seq.stop();
  // The pause has two hours to go, so stop can only return within a second if it wakes the waiting
  // sequence.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_FALSE(seq.running());
  seq.start({1ms, std::chrono::milliseconds(7'200'000), 3000ms});
  seq.start({1ms, std::chrono::milliseconds(7'200'000), 3000ms});  // restarting replaces it
  ASSERT_TRUE(rec.waitFor(4));
  // Far longer than the 1 ms step, so a second sequence left running would have time to add its
  // ids.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.get(), (std::vector<int32_t>{1, 9, 1, 9}));  // exactly one sequence ran
  seq.stop();
}
