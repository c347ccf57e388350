/*
 * Queues sound for a worker thread that writes it to the device, so callers do not wait for
 * playback. Both inputs pass admit(), fill a vector from takeBuffer() and hand it to enqueue();
 * work() writes it out and puts it on the free list for reuse. m_queueMutex guards both lists,
 * m_openMutex serialises Open() and Close(), and Close() joins the worker before it destroys the
 * device the worker uses.
 */
#include "media/waveout.h"

#include "core/logsink.h"
#include "core/sync.h"
#include "media/g711.h"

namespace morvane {

TWaveOut::TWaveOut(PcmOpener opener) : m_opener(std::move(opener)) {}

TWaveOut::~TWaveOut() { Close(); }

bool TWaveOut::Open() {
  std::lock_guard lock(m_openMutex);
  if (m_open.load()) return false;
  m_play.store(true);
  std::unique_ptr<PcmDevice> dev = m_opener ? m_opener(SAMPLE_RATE, N_CHANNEL) : nullptr;
  if (!dev) {
    // m_play stays true after a failed opening, so the next frame tries the opener again; the flag
    // limits this to one log line.
    if (!m_loggedNoDevice) {
      m_loggedNoDevice = true;
      AddLogText("TWaveOut: no sound device, audio stays silent");
    }
    return false;
  }
  m_device = std::move(dev);
  // An earlier Close() leaves m_stop set; without this reset a reopened worker would exit at once.
  m_stop.store(false);
  m_thread = std::thread([this] { work(); });
  m_open.store(true);
  return true;
}

bool TWaveOut::admit() {
  if (m_outnum.load(std::memory_order_relaxed) >= MAX_OUTSTANDING || !m_play.load(std::memory_order_relaxed)) {
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!m_open.load()) {
    // this frame only opens the device; the next one is heard
    Open();
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

std::vector<int16_t> TWaveOut::takeBuffer() {
  std::vector<int16_t> buf;
  std::lock_guard lock(m_queueMutex);
  if (!m_free.empty()) {
    buf = std::move(m_free.back());
    m_free.pop_back();
  }
  return buf;
}

void TWaveOut::enqueue(std::vector<int16_t> buf) {
  m_outnum.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(buf));
  }
  m_queueCond.notify_one();
}

void TWaveOut::PlayBack(const uint8_t *pData, int nSize, int /*ft*/) {
  if (!pData || nSize <= 0 || !admit()) return;
  std::vector<int16_t> buf = takeBuffer();
  buf.resize(static_cast<size_t>(nSize));
  expandALaw(pData, static_cast<size_t>(nSize), buf.data());
  enqueue(std::move(buf));
}

void TWaveOut::PlayPcm(const int16_t *samples, int count) {
  if (!samples || count <= 0 || !admit()) return;
  std::vector<int16_t> buf = takeBuffer();
  buf.assign(samples, samples + count);
  enqueue(std::move(buf));
}

void TWaveOut::work() {
  setCurrentThreadName("waveout");
  std::unique_lock lock(m_queueMutex);
  while (!m_stop.load()) {
    if (m_queue.empty()) {
      m_queueCond.wait(lock, [&] { return m_stop.load() || !m_queue.empty(); });
      continue;
    }
    std::vector<int16_t> buf = std::move(m_queue.front());
    m_queue.pop_front();
    // Unlocked during the write so that callers can still queue. m_outnum drops only afterwards:
    // 19 queued buffers plus one in the device make 20, and admit() refuses more.
    lock.unlock();
    m_device->write(buf.data(), buf.size(), m_stop);
    lock.lock();
    // the buffer is back from the device
    m_free.push_back(std::move(buf));
    m_outnum.fetch_sub(1, std::memory_order_relaxed);
  }
  // queued sound is thrown away on close
  while (!m_queue.empty()) {
    m_free.push_back(std::move(m_queue.front()));
    m_queue.pop_front();
    m_outnum.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool TWaveOut::Close() {
  std::lock_guard lock(m_openMutex);
  m_play.store(false);
  const bool wasOpen = m_open.exchange(false);
  if (!m_thread.joinable()) return wasOpen;
  {
    // Setting the flag under the queue mutex keeps it from falling between the worker's test and
    // its sleep, where the wake-up would be lost and join() would hang.
    std::lock_guard q(m_queueMutex);
    m_stop.store(true);
  }
  m_queueCond.notify_all();
  // the device write gives up within ~50 ms once stop is set
  m_thread.join();
  m_device->drop();
  m_device.reset();
  return wasOpen;
}

}  // namespace morvane
