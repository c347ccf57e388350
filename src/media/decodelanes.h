#pragma once
// Decoding threads shared by many streams. Each stream is a lane: its frames run one at a time
// and in the order given, on whichever decoding thread is free.
//
// Waking a thread costs far more than a frame waiting a few milliseconds, so a frame wakes a
// thread only when none is at work; another joins only once the oldest waiting frame has waited
// longer than the pool's patience, and so on up to the pool's size: a heavy load still uses every
// core, a light one stays on one or two threads. Parked threads are woken last in, first out, so
// the ones that ran last, on warm cores and caches, take the work, and threads are started only
// when no parked one is left.
//
// A lane holds a bounded number of frames: past it, post() waits until the lane drains, so a
// slow decoder slows the connection that feeds it (TCP flow control) instead of growing memory.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

class DecodeLanes {
 public:
  // Runs one frame of a lane: its bytes, and the receipt time and tag given to post().
  using Sink = std::function<void(int lane, const uint8_t *data, int len, int64_t receivedNs, uint32_t tag)>;

  // `lanes` streams (0..lanes-1), at most `threads` decoding threads (at least 1), at most
  // `depth` frames waiting per lane (at least 1); `patience`: how long the oldest waiting frame
  // may wait before another thread is woken for it.
  DecodeLanes(int lanes, int threads, size_t depth, std::chrono::nanoseconds patience, Sink sink);
  // Drops what waits, lets callers held in post() return false, and joins the threads once
  // their current frames are done.
  ~DecodeLanes();
  DecodeLanes(const DecodeLanes &) = delete;
  DecodeLanes &operator=(const DecodeLanes &) = delete;

  // Queues a copy of the frame on its lane; false (nothing queued) for an unknown lane or after
  // shutdown began. Waits while the lane is full.
  bool post(int lane, const uint8_t *data, int len, int64_t receivedNs, uint32_t tag = 0);
  // Drops the frames waiting on the lane and waits for one that runs to finish (at once on the
  // lane's own decoding thread).
  void discard(int lane);
  // Waits until every frame posted to the lane so far has run.
  void drain(int lane);

  // Decoding threads started so far (they stay until the pool ends).
  int threadsStarted() const;

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    int64_t receivedNs = 0;
    uint32_t tag = 0;
    std::chrono::steady_clock::time_point queued;
  };
  struct Lane {
    std::deque<Frame> waiting;
    bool ready = false;    // in m_ready
    bool running = false;  // a thread runs one of its frames
    uint64_t posted = 0, done = 0;
    std::thread::id runner;
  };
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
    std::thread thread;
  };

  void run(Worker &self);
  // With the lock held: wakes or starts a thread when ready lanes have nobody at work, or have
  // waited past the patience.
  void dispatch();
  // With the lock held: one more thread at work, parked or new; false when none can be had.
  bool wakeOne();
  bool validLane(int lane) const { return lane >= 0 && lane < static_cast<int>(m_lanes.size()); }

  const int m_maxThreads;
  const size_t m_depth;
  const std::chrono::nanoseconds m_patience;
  const Sink m_sink;
  mutable std::mutex m_mutex;
  std::condition_variable m_progress;  // a lane ran a frame or was emptied
  std::vector<Lane> m_lanes;
  std::deque<int> m_ready;                        // lanes with frames and no runner, in turn
  std::vector<Worker *> m_idle;                   // parked threads; the back one ran last
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<std::vector<uint8_t>> m_spare;      // buffers of run frames, reused
  int m_active = 0;   // threads not parked
  int m_posters = 0;  // callers inside post()
  bool m_stopping = false;
};

}  // namespace morvane
