#include "media/livepacer.h"

namespace morvane {

namespace {
int64_t toUs(LivePacer::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
}  // namespace

void LivePacer::arrive(int64_t mediaUs, TimePoint arrived) {
  const int64_t at = toUs(arrived);
  m_offset = at - mediaUs;
  // the window's smallest offset: a larger one before a smaller one can never be the smallest
  while (!m_window.empty() && m_window.back().offset >= m_offset) m_window.pop_back();
  m_window.push_back({at, m_offset});
  while (m_window.size() > 1 &&
         (m_window.front().arrivedUs < at - m_opt.window.count() || m_window.size() > kMaxSamples))
    m_window.pop_front();
  m_place = arrived - lateness();
}

LivePacer::Decision LivePacer::decide(TimePoint now, Behind behind) {
  const bool late = now - m_place > m_opt.dropLate;
  if (behind == Behind::kBacklog || (behind == Behind::kSome && late)) {
    if (!m_dropping) {
      m_dropping = true;
      m_dropSince = now;
    }
    // a reader that stays behind still shows a picture now and then
    if (now - m_dropSince < m_opt.maxDropSpan) return {Action::kDrop};
  }
  const TimePoint due = m_place + m_opt.allowance;
  if (due > now) return {Action::kWaitUntil, due};
  m_dropping = false;
  return {Action::kShow};
}

void LivePacer::restart() {
  m_window.clear();
  m_dropping = false;
}

}  // namespace morvane
