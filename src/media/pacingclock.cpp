#include "media/pacingclock.h"

#include <algorithm>

namespace morvane {

namespace {

constexpr int kMaxSpeedLevel = 4;        // 16 times faster or slower
constexpr int64_t kFrameUs = 40000;      // 25 frames/s when the stream has no times
constexpr int64_t kMaxJumpUs = 1000000;  // a larger jump in stream time is a discontinuity
constexpr std::chrono::microseconds kMaxLate{500000};  // further off: rebase instead of rushing

}  // namespace

void PacingClock::play() {
  m_paused = false;
  m_steps = 0;
  m_speedLevel = 0;
  m_rebase = true;
}

void PacingClock::pause(bool on) {
  m_paused = on;
  m_steps = 0;
  m_rebase = true;
}

void PacingClock::changeSpeed(int levels) {
  m_speedLevel = std::clamp(m_speedLevel + levels, -kMaxSpeedLevel, kMaxSpeedLevel);
  m_rebase = true;
}

void PacingClock::step() {
  m_paused = true;
  ++m_steps;
}

void PacingClock::restart() {
  m_rebase = true;
  // the stream starts again (reopen, seek, clear): its times are no longer compared with the
  // last picture's, which would make every new time look like a step back
  m_haveMedia = false;
  m_lastUs = 0;
}

double PacingClock::speed() const {
  return m_speedLevel >= 0 ? double(1 << m_speedLevel) : 1.0 / double(1 << -m_speedLevel);
}

int64_t PacingClock::stamp(std::optional<int64_t> streamUs) {
  int64_t mediaUs;
  if (streamUs) {
    mediaUs = *streamUs;
    if (m_haveMedia && (mediaUs <= m_lastUs || mediaUs - m_lastUs > kMaxJumpUs)) {
      mediaUs = m_lastUs + kFrameUs;  // no usable time: keep the nominal rate
    }
  } else {
    mediaUs = m_haveMedia ? m_lastUs + kFrameUs : 0;
  }
  // times without a real step (raw streams count 0, 0, 0 ...) fall back to the nominal rate
  m_lastUs = mediaUs;
  m_haveMedia = true;
  return mediaUs;
}

PacingClock::Decision PacingClock::decide(int64_t mediaUs, TimePoint now, bool backlog) {
  if (m_paused) {
    if (m_steps == 0) return {Action::kHold};
    --m_steps;
    m_rebase = true;
    return {Action::kShow};
  }
  if (backlog) {
    // the stream comes in faster than its times say (a camera at another rate than the
    // nominal one, a burst after a stall): show at once until the backlog is gone, rather
    // than let the source buffer overflow and lose data
    m_rebase = true;
    return {Action::kShow};
  }
  if (m_rebase) {
    m_rebase = false;
    return rebase(mediaUs, now);
  }
  const TimePoint due =
      m_refWall +
      std::chrono::microseconds(static_cast<int64_t>(double(mediaUs - m_refMediaUs) / speed()));
  // a jump in the stream's clock or a long stall: start timing afresh from this picture. At
  // slow speeds one picture lasts longer than the fixed bound (640 ms at 1/16): the bound
  // grows to two picture times so slow motion stays paced
  const auto maxLate = std::max(kMaxLate, std::chrono::microseconds(static_cast<int64_t>(2 * kFrameUs / speed())));
  if (now + maxLate < due || due + maxLate < now) return rebase(mediaUs, now);
  if (due <= now) return {Action::kShow};
  return {Action::kWaitUntil, due};
}

PacingClock::Decision PacingClock::rebase(int64_t mediaUs, TimePoint now) {
  m_refWall = now;
  m_refMediaUs = mediaUs;
  return {Action::kShow};
}

}  // namespace morvane
