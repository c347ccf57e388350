/*
 * Chains single-shot timer ticks: each step opens one camera and rearms the timer, and the tick
 * after the last one finishes the drop.
 */
#include "media/ui/droprunner.h"

namespace morvane {

DropRunner::DropRunner(QObject *parent, StartFn start, DoneFn done, int stepMs)
    : QObject(parent), m_start(std::move(start)), m_done(std::move(done)) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(stepMs);
  connect(&m_timer, &QTimer::timeout, this, &DropRunner::step);
}

bool DropRunner::begin(std::vector<DropStep> steps) {
  if (m_running || steps.empty()) return false;
  m_steps = std::move(steps);
  m_next = 0;
  m_running = true;
  step();
  return true;
}

void DropRunner::step() {
  if (!m_running) return;
  if (m_next >= m_steps.size()) {
    finish();
    return;
  }
  // Copied and counted first, because m_start may call cancel, which empties m_steps.
  const DropStep s = m_steps[m_next++];
  if (m_start) m_start(s.node, s.window);
  if (m_running) m_timer.start();  // the pause after each open, the last one included
}

void DropRunner::cancel() {
  if (m_running) finish();
}

void DropRunner::finish() {
  m_timer.stop();
  // Cleared before m_done runs, so the callback can begin another drop.
  m_running = false;
  m_steps.clear();
  if (m_done) m_done();
}

}  // namespace morvane
