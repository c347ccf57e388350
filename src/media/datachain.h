#pragma once
// TDataChain: a window's first-in first-out queue of recorded frames, used by single-frame
// stepping. The queue owns what it holds: every frame carries its own copy of the payload.
// Thread-safe: every operation takes the queue's lock (workers add, the UI thread takes).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/records.h"

namespace morvane {

// A frame together with the payload it points at.
struct OwnedPlayFrame {
  tPlayFrameHeader header;      // header.fdata points into payload
  std::vector<uint8_t> payload;
};

class TDataChain {
 public:
  // Appends a copy of `len` bytes at `data`; total grows by `len`.
  void AddData(uint16_t type, double time, const uint8_t *data, uint32_t len);
  // The head frame (ownership to the caller) or null when empty; total shrinks by its length.
  std::unique_ptr<OwnedPlayFrame> GetData();
  // Frees every queued frame; total becomes 0.
  void CleanData();
  // Bytes queued (sum of fdatalen).
  uint32_t total() const;
  size_t count() const;

 private:
  mutable std::mutex fDatalock;
  std::deque<std::unique_ptr<OwnedPlayFrame>> m_frames;
  uint32_t ftotal = 0;
};

}  // namespace morvane
