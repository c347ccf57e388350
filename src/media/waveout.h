#pragma once
// Sound of one decoder back-end: G.711 A-law frames expanded to 8 kHz mono 16-bit PCM and queued
// to the sound device. The device is opened by the first frame after the sound is switched on
// (that frame is not heard). At most 20 buffers are outstanding; beyond that frames are dropped
// so a receive thread never waits for the sound card. Without a sound device everything stays
// silent and one log line says so.
//
// Threads: PlayBack from the receive threads (any, concurrently); the rest from the owner.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/pcmout.h"

namespace morvane {

class TWaveOut {
 public:
  static constexpr int SAMPLE_RATE = 8000;
  static constexpr int N_CHANNEL = 1;
  static constexpr int BITS_PER_SAMPLE = 16;
  static constexpr int MAX_OUTSTANDING = 20;

  explicit TWaveOut(PcmOpener opener = alsaOpener());
  ~TWaveOut();  // Close
  TWaveOut(const TWaveOut &) = delete;
  TWaveOut &operator=(const TWaveOut &) = delete;

  // Opens the device and starts the buffer thread; false when already open or the device fails.
  bool Open();
  // Plays nSize A-law bytes; `ft` (the frame type) is not used. Never blocks on the device.
  void PlayBack(const uint8_t *pData, int nSize, int ft);
  // The same for 16-bit samples already expanded (8 kHz mono).
  void PlayPcm(const int16_t *samples, int count);
  // True when a device was open and is now closed (queued sound is thrown away).
  bool Close();

  bool OpenState() const { return m_open.load(std::memory_order_relaxed); }
  bool playstate() const { return m_play.load(std::memory_order_relaxed); }
  void setplaystate(bool on) { m_play.store(on, std::memory_order_relaxed); }
  // Buffers handed to the device and not yet played.
  int outnum() const { return m_outnum.load(std::memory_order_relaxed); }
  uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

 private:
  void work();
  // The common gate of both inputs: false when the data is dropped (queue full, sound off, or
  // this call only opened the device).
  bool admit();
  void enqueue(std::vector<int16_t> buf);
  std::vector<int16_t> takeBuffer();

  PcmOpener m_opener;
  std::mutex m_openMutex;  // Open/Close against each other and PlayBack's opening
  std::unique_ptr<PcmDevice> m_device;
  std::thread m_thread;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_play{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_outnum{0};
  std::atomic<uint64_t> m_dropped{0};
  bool m_loggedNoDevice = false;

  std::mutex m_queueMutex;
  std::condition_variable m_queueCond;
  std::deque<std::vector<int16_t>> m_queue;
  std::vector<std::vector<int16_t>> m_free;  // played buffers, reused
};

}  // namespace morvane
