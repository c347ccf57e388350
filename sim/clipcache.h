#pragma once
// Clips of the cameras, encoded lazily on worker threads and kept for the run. Camera numbers
// above `distinct` reuse the clip of (number - 1) % distinct + 1, so a site of 10 000 cameras
// costs at most `distinct` encodes per stream kind. With a fixed clip (an H.264 file given by
// the operator) every camera gets that clip.
//
// Thread-safe: tryGet may be called from any thread; the destructor stops the workers after
// the encode in progress (bounded by one clip's encode time).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/clip.h"

namespace morvane::sim {

class ClipCache {
 public:
  ClipCache(int workers, int distinct, int clipFrames);
  ~ClipCache();
  ClipCache(const ClipCache &) = delete;
  ClipCache &operator=(const ClipCache &) = delete;

  // Every camera streams `clip` (main and sub).
  void setFixedClip(std::shared_ptr<const Clip> clip);

  // The clip when it is ready; otherwise null and the encode is queued (once).
  std::shared_ptr<const Clip> tryGet(int cameraNumber, bool subStream);
  // Blocks until the clip is encoded (for tests and warm-up). Null when encoding failed.
  std::shared_ptr<const Clip> get(int cameraNumber, bool subStream);

  // Number of clips encoded so far.
  size_t encodedCount() const;
  int clipNumberOf(int cameraNumber) const;

 private:
  struct Entry {
    std::shared_ptr<const Clip> clip;
    bool queued = false;
    bool failed = false;
  };
  void worker();
  static int64_t keyOf(int number, bool sub) { return static_cast<int64_t>(number) * 2 + (sub ? 1 : 0); }

  const int m_distinct;
  const int m_frames;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;      // work queued or stopping
  std::condition_variable m_doneCv;  // an encode finished
  std::map<int64_t, Entry> m_entries;
  std::deque<int64_t> m_queue;
  std::shared_ptr<const Clip> m_fixed;
  bool m_stop = false;
  size_t m_encoded = 0;
  std::vector<std::thread> m_threads;
};

}  // namespace morvane::sim
