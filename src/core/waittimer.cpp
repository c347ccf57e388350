/*
 * Runs the wait dialog's open and closed states; hide(), cancel() and a late tick() all end in
 * close(), which alone runs the callback.
 */
#include "core/waittimer.h"

namespace morvane {

WaitTimer::WaitTimer(Clock clock) : m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

bool WaitTimer::show(const std::string &text, Callback onClose, int seconds) {
  m_callback = std::move(onClose);
  if (m_open) {
    if (!text.empty()) m_text = text;
    return false;
  }
  m_open = true;
  m_text = text.empty() ? std::string(kDefaultText) : text;
  m_timeout = seconds != 0 ? seconds : kDefaultTimeoutSeconds;
  m_started = m_clock();
  return true;
}

bool WaitTimer::hide() {
  return close(CloseReason::Hide);
}

bool WaitTimer::cancel() {
  return close(CloseReason::Cancel);
}

bool WaitTimer::tick() {
  if (!m_open) return false;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_started).count();
  // Fractions are dropped, so a limit of 60 still holds at 60.9 s and closes at 61 s.
  if (whole <= m_timeout) return false;
  return close(CloseReason::Timeout);
}

bool WaitTimer::close(CloseReason why) {
  if (!m_open) return false;
  m_open = false;
  m_lastReason = why;
  // Taken out before the call, because the callback may call show() and store a new one.
  Callback cb = std::move(m_callback);
  m_callback = nullptr;
  if (cb) cb();
  return true;
}

}  // namespace morvane
