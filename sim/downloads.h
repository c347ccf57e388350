#pragma once
// The recording side of downloads: where a recorded stream starts in its camera's clip (true
// to the position, so a restart at a time sends the same bytes again), the download speed,
// and the faults a test injects into downloads (a stall with the socket open, a drop).
// Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/clip.h"

namespace morvane::sim {

// Frame k of a file is clip frame k mod the clip's length; a stream that starts or seeks to
// `position` begins at the key frame at or before it. Returns that clip frame's index and
// moves `position` back onto it.
size_t alignToKey(const Clip &clip, double fileBegin, double &position);

class DownloadFaults {
 public:
  // Scale of download streams: 0 as the client asks, N fixed, -1 unpaced.
  std::atomic<int> speed{0};

  // "stall downloads SECONDS [after FRAMES]": every camera's download stalls once after
  // FRAMES video frames of a stream.
  void armStall(int seconds, uint64_t afterFrames);
  // The stall a stream of `camera` that has sent `frames` frames begins now; zero for none.
  std::chrono::milliseconds stallFor(int camera, uint64_t frames);

 private:
  std::mutex m_mutex;
  int m_seconds = 0;
  uint64_t m_after = 0;
  bool m_armed = false;
  std::set<int> m_stalled;
};

}  // namespace morvane::sim
