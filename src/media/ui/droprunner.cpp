#include "media/ui/droprunner.h"

namespace morvane {

tDropRunner::tDropRunner(QObject *parent, StartFn start, DoneFn done, int stepMs)
    : QObject(parent), m_start(std::move(start)), m_done(std::move(done)) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(stepMs);
  connect(&m_timer, &QTimer::timeout, this, &tDropRunner::step);
}

bool tDropRunner::begin(std::vector<tDropStep> steps) {
  if (m_running || steps.empty()) return false;
  m_steps = std::move(steps);
  m_next = 0;
  m_running = true;
  step();
  return true;
}

void tDropRunner::step() {
  if (!m_running) return;
  if (m_next >= m_steps.size()) {
    finish();
    return;
  }
  const tDropStep s = m_steps[m_next++];
  if (m_start) m_start(s.node, s.window);
  if (m_running) m_timer.start();  // the pause after each open, the last one included
}

void tDropRunner::cancel() {
  if (m_running) finish();
}

void tDropRunner::finish() {
  m_timer.stop();
  m_running = false;
  m_steps.clear();
  if (m_done) m_done();
}

}  // namespace morvane
