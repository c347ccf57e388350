#include "widgets/delayedwait.h"

namespace morvane {

DelayedWait::DelayedWait(Show show, Hide hide, QObject *parent, std::chrono::milliseconds delay,
                         std::chrono::milliseconds limit)
    : QObject(parent), m_show(std::move(show)), m_hide(std::move(hide)), m_delay(delay),
      m_limit(limit) {
  m_timer.setInterval(kPoll);
  connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

DelayedWait::~DelayedWait() {
  end();
}

void DelayedWait::begin(const QString &text, std::function<bool()> done) {
  if (!done) return;
  if (!running()) m_began = std::chrono::steady_clock::now();
  m_done = std::move(done);
  m_text = text;
  if (m_shown && m_show) m_show(m_text);  // already up: the new text
  m_timer.start();
}

void DelayedWait::end() {
  m_timer.stop();
  m_done = nullptr;
  if (m_shown) {
    m_shown = false;
    if (m_hide) m_hide();
  }
}

void DelayedWait::abandon() {
  m_timer.stop();
  m_done = nullptr;
  m_shown = false;
}

void DelayedWait::poll() {
  if (!m_done) return;
  const auto ran = std::chrono::steady_clock::now() - m_began;
  if (m_done() || ran >= m_limit) {
    end();
    return;
  }
  if (!m_shown && ran >= m_delay) {
    m_shown = true;
    if (m_show) m_show(m_text);
  }
}

}  // namespace morvane
