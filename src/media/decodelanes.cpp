#include "media/decodelanes.h"

#include <algorithm>
#include <system_error>

#include "core/logsink.h"
#include "core/sync.h"

namespace morvane {

namespace {
constexpr size_t kSpareBuffers = 64;
}

DecodeLanes::DecodeLanes(int lanes, int threads, size_t depth, std::chrono::nanoseconds patience, Sink sink)
    : m_maxThreads(std::max(1, threads)), m_depth(std::max<size_t>(1, depth)), m_patience(patience),
      m_sink(std::move(sink)),
      m_lanes(static_cast<size_t>(std::max(0, lanes))) {}

DecodeLanes::~DecodeLanes() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (Lane &l : m_lanes) l.waiting.clear();
    m_ready.clear();
    for (auto &w : m_workers) w->wake.notify_one();
  }
  m_progress.notify_all();
  {
    // a worker still inside post() (held by a full lane, or copying) leaves before the lanes go
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] { return m_posters == 0; });
  }
  for (auto &w : m_workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

int DecodeLanes::threadsStarted() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_workers.size());
}

bool DecodeLanes::post(int lane, const uint8_t *data, int len, int64_t receivedNs, uint32_t tag) {
  if (!validLane(lane) || !data || len <= 0) return false;
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    ++m_posters;
    if (!m_spare.empty()) {
      bytes = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  // copied outside the lock: the other lanes' threads need it meanwhile
  bytes.assign(data, data + len);
  std::unique_lock lock(m_mutex);
  struct Leave {
    DecodeLanes &self;
    ~Leave() {
      if (--self.m_posters == 0 && self.m_stopping) self.m_progress.notify_all();
    }
  } leave{*this};  // with the lock still held: declared after it
  Lane &l = m_lanes[static_cast<size_t>(lane)];
  m_progress.wait(lock, [&] { return m_stopping || l.waiting.size() < m_depth; });
  if (m_stopping) return false;
  l.waiting.push_back(Frame{std::move(bytes), receivedNs, tag, std::chrono::steady_clock::now()});
  ++l.posted;
  if (!l.running && !l.ready) {
    l.ready = true;
    m_ready.push_back(lane);
  }
  dispatch();
  if (m_workers.empty()) {
    // not a single thread could be started: nothing would ever run this lane
    l.waiting.clear();
    l.done = l.posted;
    l.ready = false;
    m_ready.clear();
    return false;
  }
  return true;
}

void DecodeLanes::dispatch() {
  if (m_ready.empty()) return;
  if (m_active > 0) {
    if (m_active >= m_maxThreads) return;
    const Lane &oldest = m_lanes[static_cast<size_t>(m_ready.front())];
    if (oldest.waiting.empty() || std::chrono::steady_clock::now() - oldest.waiting.front().queued <= m_patience) return;
  }
  wakeOne();
}

bool DecodeLanes::wakeOne() {
  if (!m_idle.empty()) {
    Worker *w = m_idle.back();
    m_idle.pop_back();
    w->woken = true;
    ++m_active;
    w->wake.notify_one();
    return true;
  }
  if (static_cast<int>(m_workers.size()) >= m_maxThreads) return false;
  auto w = std::make_unique<Worker>();
  Worker *self = w.get();
  try {
    w->thread = std::thread([this, self] { run(*self); });
  } catch (const std::system_error &e) {
    AddLogText(std::string("decoding thread not started: ") + e.what(), true);
    return false;
  }
  ++m_active;
  m_workers.push_back(std::move(w));
  return true;
}

void DecodeLanes::run(Worker &self) {
  setCurrentThreadName("decode");
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stopping) return;
    if (m_ready.empty()) {
      self.woken = false;
      --m_active;
      m_idle.push_back(&self);
      self.wake.wait(lock, [&] { return self.woken || m_stopping; });
      if (!self.woken) m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), &self), m_idle.end());
      continue;
    }
    const int id = m_ready.front();
    m_ready.pop_front();
    Lane &l = m_lanes[static_cast<size_t>(id)];
    l.ready = false;
    if (l.waiting.empty()) continue;
    Frame f = std::move(l.waiting.front());
    l.waiting.pop_front();
    l.running = true;
    l.runner = std::this_thread::get_id();
    lock.unlock();
    // room for the poster this frame may have held up
    m_progress.notify_all();
    try {
      m_sink(id, f.bytes.data(), static_cast<int>(f.bytes.size()), f.receivedNs, f.tag);
    } catch (const std::exception &e) {
      AddLogText(std::string("decoding failed: ") + e.what(), true);
    } catch (...) {
      AddLogText("decoding failed", true);
    }
    lock.lock();
    l.running = false;
    l.runner = {};
    ++l.done;
    if (!l.waiting.empty() && !l.ready && !m_stopping) {
      l.ready = true;
      m_ready.push_back(id);
    }
    if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(f.bytes));
    m_progress.notify_all();
    dispatch();
  }
}

void DecodeLanes::discard(int lane) {
  if (!validLane(lane)) return;
  std::unique_lock lock(m_mutex);
  Lane &l = m_lanes[static_cast<size_t>(lane)];
  l.done += l.waiting.size();
  l.waiting.clear();
  if (l.ready) {
    l.ready = false;
    m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), lane), m_ready.end());
  }
  m_progress.notify_all();
  if (l.runner == std::this_thread::get_id()) return;
  m_progress.wait(lock, [&] { return !l.running || m_stopping; });
}

void DecodeLanes::drain(int lane) {
  if (!validLane(lane)) return;
  std::unique_lock lock(m_mutex);
  Lane &l = m_lanes[static_cast<size_t>(lane)];
  if (l.runner == std::this_thread::get_id()) return;
  const uint64_t target = l.posted;
  m_progress.wait(lock, [&] { return l.done >= target || m_stopping; });
}

}  // namespace morvane
