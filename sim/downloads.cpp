#include "sim/downloads.h"

#include <cmath>

#include "core/codes.h"
#include "sim/recordings.h"

namespace morvane::sim {

size_t alignToKey(const Clip &clip, double fileBegin, double &position) {
  const size_t n = clip.frames.size();
  if (n == 0) return 0;
  constexpr double kFrameOle = 1.0 / (cnRecordFps * 86400.0);
  // OLE times near 46 000 days carry about 1e-11 days of rounding: a hundredth of a frame
  // absorbs it, so a time computed as whole frames from the begin lands on that frame
  const double offset = (position - fileBegin) / kFrameOle;
  const int64_t k = offset > 0 ? static_cast<int64_t>(std::floor(offset + 0.01)) : 0;
  size_t idx = static_cast<size_t>(k % static_cast<int64_t>(n));
  int64_t back = 0;
  while (idx > 0 && clip.frames[idx].ftype != ftIFrame) {
    --idx;
    ++back;
  }
  // the clip opens with a key frame, so the walk always ends on one
  position = fileBegin + static_cast<double>(k - back) * kFrameOle;
  return idx;
}

void DownloadFaults::armStall(int seconds, uint64_t afterFrames) {
  std::lock_guard lk(m_mutex);
  m_seconds = seconds;
  m_after = afterFrames;
  m_armed = seconds > 0;
  m_stalled.clear();
}

std::chrono::milliseconds DownloadFaults::stallFor(int camera, uint64_t frames) {
  std::lock_guard lk(m_mutex);
  if (!m_armed || frames < m_after || m_stalled.count(camera)) return std::chrono::milliseconds(0);
  m_stalled.insert(camera);
  return std::chrono::milliseconds(static_cast<int64_t>(m_seconds) * 1000);
}

}  // namespace morvane::sim
