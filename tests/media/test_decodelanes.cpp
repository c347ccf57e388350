/*
 * Tests a pool of worker threads that passes posted frames to a sink, in order within a lane and
 * in parallel across lanes. The constructor takes the number of lanes, the largest number of
 * threads, how many frames may wait per lane, the patience before another thread is brought in,
 * and the sink. Tests post numbered frames, slow or block the sink with sleeps or a gate, then
 * drain, discard or destroy the pool and check which numbers ran. Sinks run on worker threads, so
 * what they record is guarded by a mutex or atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/decodelanes.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Holds the frames that reach it until opened.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  // Testing the flag under the mutex lets a frame that arrives after open() go straight through,
  // and a spurious wakeup does not release one early.
  void pass() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

struct Ran {
  int lane;
  uint32_t seq;
  int64_t received;
  uint32_t tag;
};

// Packs seq into four bytes and derives the receipt time from it, so frame 3 carries 1003. The
// array ends with this call while the sink may read the frame later, so the tests depend on post
// keeping its own copy.
bool postSeq(DecodeLanes &lanes, int lane, uint32_t seq, uint32_t tag = 0) {
  uint8_t bytes[4];
  std::memcpy(bytes, &seq, 4);
  return lanes.post(lane, bytes, 4, 1000 + seq, tag);
}

TEST(DecodeLanes, EachLaneRunsInOrderOneFrameAtATimeWhileLanesRunSideBySide) {
  constexpr int kLanes = 8;
  constexpr uint32_t kFrames = 400;
  std::mutex mutex;
  std::vector<std::vector<Ran>> ran(kLanes);
  std::atomic<int> inLane[kLanes] = {};
  std::atomic<int> overlaps{0};
  DecodeLanes lanes(kLanes, 4, 3, 0ns, [&](int lane, const uint8_t *data, int len, int64_t received, uint32_t tag) {
    // A previous count other than 0 means that another thread is inside the same lane.
    if (inLane[lane].fetch_add(1) != 0) ++overlaps;
    uint32_t seq = 0;
    if (len == 4) std::memcpy(&seq, data, 4);
    // Gives other threads a chance to run inside the counted section, which makes an overlap more
    // likely to be seen.
    std::this_thread::yield();
    {
      std::lock_guard lock(mutex);
      ran[static_cast<size_t>(lane)].push_back({lane, seq, received, tag});
    }
    inLane[lane].fetch_sub(1);
  });
  std::vector<std::thread> posters;
  for (int lane = 0; lane < kLanes; ++lane) {
    // One poster per lane, so each lane has a defined order. With 400 frames and room for 3
    // waiting, posters can also run into full lanes.
    posters.emplace_back([&, lane] {
      for (uint32_t i = 0; i < kFrames; ++i) EXPECT_TRUE(postSeq(lanes, lane, i, static_cast<uint32_t>(lane) * 7));
    });
  }
  for (auto &t : posters) t.join();
  // Joining the posters only means that everything was accepted. After the drains the sink is done
  // too, and ran can be read without the mutex.
  for (int lane = 0; lane < kLanes; ++lane) lanes.drain(lane);
  EXPECT_EQ(overlaps.load(), 0);
  for (int lane = 0; lane < kLanes; ++lane) {
    SCOPED_TRACE(lane);
    const auto &r = ran[static_cast<size_t>(lane)];
    ASSERT_EQ(r.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
      EXPECT_EQ(r[i].seq, i);
      EXPECT_EQ(r[i].received, 1000 + static_cast<int64_t>(i));
      EXPECT_EQ(r[i].tag, static_cast<uint32_t>(lane) * 7);
    }
  }
  EXPECT_GE(lanes.threadsStarted(), 1);
  EXPECT_LE(lanes.threadsStarted(), 4);
}

TEST(DecodeLanes, ALightLoadStaysOnOneThreadAndABackedUpOneBringsMore) {
  struct Case {
    const char *name;
    std::chrono::nanoseconds patience;
    int lanes;
    bool slow;
    // A range, because the number of threads started under a backlog depends on timing. The upper
    // limit of 3 is the pool size.
    int wantMin, wantMax;
  };
  const Case cases[] = {
      // one stream at a time: the parked thread is woken again, no other is started
      {"one frame at a time", std::chrono::hours(1), 1, false, 1, 1},
      // a backlog that never waits past the patience does not wake anybody
      {"backlog within patience", std::chrono::hours(1), 6, true, 1, 1},
      // frames wait behind a busy thread past the patience: the pool grows, up to its size
      {"backlog past patience", 0ns, 6, true, 2, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeLanes lanes(8, 3, 4, c.patience, [&](int, const uint8_t *, int, int64_t, uint32_t) {
      if (c.slow) std::this_thread::sleep_for(5ms);
    });
    for (uint32_t round = 0; round < 10; ++round) {
      for (int lane = 0; lane < c.lanes; ++lane) ASSERT_TRUE(postSeq(lanes, lane, round));
      // The lane is empty again before the next post, so the fast case never builds a backlog.
      if (!c.slow) lanes.drain(0);
    }
    for (int lane = 0; lane < c.lanes; ++lane) lanes.drain(lane);
    EXPECT_GE(lanes.threadsStarted(), c.wantMin);
    EXPECT_LE(lanes.threadsStarted(), c.wantMax);
  }
}

TEST(DecodeLanes, AFullLaneHoldsItsPosterUntilAFrameIsDone) {
  Gate gate;
  std::mutex mutex;
  std::vector<uint32_t> ran;
  DecodeLanes lanes(2, 2, 2, 0ns, [&](int, const uint8_t *data, int, int64_t, uint32_t) {
    gate.pass();
    uint32_t seq;
    std::memcpy(&seq, data, 4);
    std::lock_guard lock(mutex);
    ran.push_back(seq);
  });
  // If no worker has taken frame 0 yet, the third post waits until one has.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(postSeq(lanes, 0, i));  // one running, two waiting
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    EXPECT_TRUE(postSeq(lanes, 0, 3));
    posted = true;
  });
  // another lane is not held up by the full one
  std::thread other([&] { EXPECT_TRUE(postSeq(lanes, 1, 100)); });
  other.join();
  // Gives a post that wrongly got through time to set the flag. A post that is held correctly
  // passes however long this takes.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(posted.load()) << "the lane was full";
  gate.open();
  poster.join();
  lanes.drain(0);
  lanes.drain(1);
  std::lock_guard lock(mutex);
  std::vector<uint32_t> lane0;
  for (uint32_t s : ran)
    if (s < 100) lane0.push_back(s);
  EXPECT_EQ(lane0, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ran.size(), 5u);
}

TEST(DecodeLanes, DiscardDropsWhatWaitsAndReturnsOnlyOnceTheRunningFrameIsDone) {
  Gate gate;
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<uint32_t> ran;
  DecodeLanes lanes(1, 2, 8, 0ns, [&](int, const uint8_t *data, int, int64_t, uint32_t) {
    uint32_t seq;
    std::memcpy(&seq, data, 4);
    // Only frame 0 is held. Frames 1 to 4 would finish at once if they were run.
    if (seq == 0) {
      ++started;
      gate.pass();
    }
    std::lock_guard lock(mutex);
    ran.push_back(seq);
  });
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(postSeq(lanes, 0, i));
  while (started.load() == 0) std::this_thread::yield();
  // Reached only when frame 0 is in the sink. Before that, discard could drop it along with the
  // waiting ones.
  std::atomic<bool> discarded{false};
  // Needs its own thread, because discard blocks until the gate opens and this thread is the one
  // that opens it.
  std::thread closer([&] {
    lanes.discard(0);
    discarded = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(discarded.load()) << "frame 0 still runs";
  gate.open();
  closer.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<uint32_t>{0}));
  }
  // the lane goes on with what comes next
  ASSERT_TRUE(postSeq(lanes, 0, 9));
  lanes.drain(0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<uint32_t>{0, 9}));
}

TEST(DecodeLanes, BadLanesAndEmptyFramesAreRefusedAndShutdownDropsTheBacklog) {
  std::atomic<int> ran{0};
  // Each lane gets 250 frames and has room for 1000, so posting never blocks. The single worker
  // would need at least 500 ms to run them all.
  auto lanes = std::make_unique<DecodeLanes>(2, 1, 1000, std::chrono::hours(1),
                                             [&](int, const uint8_t *, int, int64_t, uint32_t) {
                                               std::this_thread::sleep_for(1ms);
                                               ++ran;
                                             });
  const uint8_t byte = 1;
  EXPECT_FALSE(lanes->post(-1, &byte, 1, 0));
  EXPECT_FALSE(lanes->post(2, &byte, 1, 0));
  EXPECT_FALSE(lanes->post(0, nullptr, 1, 0));
  EXPECT_FALSE(lanes->post(0, &byte, 0, 0));
  // Lane numbers out of range have to return without effect, and drain must not wait on them.
  lanes->discard(5);
  lanes->drain(-3);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_TRUE(postSeq(*lanes, static_cast<int>(i % 2), i));
  lanes.reset();  // does not run the 500 frames first
  EXPECT_LT(ran.load(), 500);
}

TEST(DecodeLanes, ShutdownReleasesAWorkerHeldByAFullLane) {
  Gate gate;
  auto lanes = std::make_unique<DecodeLanes>(1, 1, 1, 0ns, [&](int, const uint8_t *, int, int64_t, uint32_t) {
    gate.pass();
  });
  // The closer empties the unique_ptr while the poster is still in its call, so the poster needs a
  // pointer of its own.
  DecodeLanes *raw = lanes.get();
  ASSERT_TRUE(postSeq(*raw, 0, 0));  // runs, held by the gate
  while (raw->threadsStarted() == 0) std::this_thread::yield();
  // A started thread may not have taken frame 0 yet. The pause makes it likely that it has.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(postSeq(*raw, 0, 1));  // waits: the lane is full
  // -1 means post has not returned, 0 that it refused the frame, and 1 that it accepted it.
  std::atomic<int> result{-1};
  std::thread poster([&] { result = postSeq(*raw, 0, 2) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), -1) << "held by the full lane";
  std::thread closer([&] { lanes.reset(); });
  poster.join();  // released by the shutdown while the running frame still runs
  EXPECT_EQ(result.load(), 0);
  // Opened only after the poster has returned, so no finished frame can have made room for it.
  gate.open();
  closer.join();
}

TEST(DecodeLanes, ASinkThatThrowsCostsOnlyItsFrame) {
  std::atomic<int> ran{0};
  DecodeLanes lanes(1, 1, 4, 0ns, [&](int, const uint8_t *data, int, int64_t, uint32_t) {
    // On a little-endian machine data[0] is the low byte of seq, so frame 1 is the one that
    // throws.
    if (data[0] == 1) throw std::runtime_error("bad frame");
    ++ran;
  });
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(postSeq(lanes, 0, i));
  // Returns only if the frame that threw also counts as finished. Frame 2 then shows that the
  // single worker survived.
  lanes.drain(0);
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace morvane
