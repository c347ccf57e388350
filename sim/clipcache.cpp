/*
 * Hands out clips by camera number while a pool of threads does the encoding. tryGet records a
 * request in m_entries and m_queue, worker takes it, encodes and stores the result, and get waits
 * on m_doneCv for that result. One mutex guards the entries, the queue, the fixed clip, the stop
 * flag and the counter.
 */
#include "sim/clipcache.h"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "core/logsink.h"

namespace morvane::sim {

ClipCache::ClipCache(int workers, int distinct, int clipFrames)
    : m_distinct(std::max(1, distinct)), m_frames(std::max(1, clipFrames)) {
  workers = std::clamp(workers, 1, 64);
  for (int i = 0; i < workers; ++i) {
    m_threads.emplace_back([this, i] {
      const std::string name = "sim-enc-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      worker();
    });
  }
}

ClipCache::~ClipCache() {
  {
    std::lock_guard lk(m_mutex);
    // The flag is set under the lock so that a waiter cannot miss it between its check and its
    // sleep. Keys still queued are abandoned.
    m_stop = true;
  }
  m_cv.notify_all();
  m_doneCv.notify_all();
  for (auto &t : m_threads) t.join();
}

void ClipCache::setFixedClip(std::shared_ptr<const Clip> clip) {
  std::lock_guard lk(m_mutex);
  m_fixed = std::move(clip);
}

int ClipCache::clipNumberOf(int cameraNumber) const {
  // With m_distinct = 8, camera 20 gives 19 % 8 + 1 = 4.
  if (cameraNumber < 1) cameraNumber = 1;
  return (cameraNumber - 1) % m_distinct + 1;
}

std::shared_ptr<const Clip> ClipCache::tryGet(int cameraNumber, bool subStream) {
  std::lock_guard lk(m_mutex);
  if (m_fixed) return m_fixed;
  const int64_t key = keyOf(clipNumberOf(cameraNumber), subStream);
  Entry &e = m_entries[key];
  // A failed encode is remembered and gives null from then on, without a retry.
  if (e.clip || e.failed) return e.clip;
  if (!e.queued) {
    e.queued = true;
    m_queue.push_back(key);
    m_cv.notify_one();
  }
  return nullptr;
}

std::shared_ptr<const Clip> ClipCache::get(int cameraNumber, bool subStream) {
  if (auto c = tryGet(cameraNumber, subStream)) return c;
  std::unique_lock lk(m_mutex);
  const int64_t key = keyOf(clipNumberOf(cameraNumber), subStream);
  m_doneCv.wait(lk, [&] {
    const Entry &e = m_entries[key];
    return m_stop || e.clip || e.failed;
  });
  return m_entries[key].clip;
}

size_t ClipCache::encodedCount() const {
  std::lock_guard lk(m_mutex);
  return m_encoded;
}

void ClipCache::worker() {
  for (;;) {
    int64_t key;
    {
      std::unique_lock lk(m_mutex);
      m_cv.wait(lk, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      key = m_queue.front();
      m_queue.pop_front();
    }
    // Reverses keyOf: key 7 is clip 3, sub stream.
    const int number = static_cast<int>(key / 2);
    const bool sub = key % 2 != 0;
    ClipSpec params = sub ? subStreamSpec(number) : mainStreamSpec(number);
    params.frames = m_frames;
    std::string err;
    // Encoding runs without the lock, so tryGet callers are not held up by it.
    auto clip = encodeClip(params, &err);
    if (!clip) AddLogText("sim: encoding camera " + std::to_string(number) + " failed: " + err);
    {
      std::lock_guard lk(m_mutex);
      Entry &e = m_entries[key];
      e.clip = clip;
      e.failed = !clip;
      if (clip) ++m_encoded;
    }
    // Waiters for different clips share this condition, so all are woken and recheck their own
    // entry.
    m_doneCv.notify_all();
  }
}

}  // namespace morvane::sim
