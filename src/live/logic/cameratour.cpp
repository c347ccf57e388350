/*
 * Spreads a walk over the device tree across many timer ticks. The timer calls uiStep, which opens
 * a pass when none is running and asks it for one step; the answer becomes either the wait before
 * the next tick or the end of the pass. The tree position outlives both a pass and stop(), while
 * the window count is read anew for each pass.
 */
#include "live/logic/cameratour.h"

namespace morvane {

CameraTourPass::Step CameraTourPass::step(CameraTourTree &tree) {
  Step s;
  while (m_k < m_n) {
    if (fcurinx >= tree.nodeCount()) {
      // The end of the tree ends the pass even when windows are left over, so one pass does not
      // wrap round to the first nodes.
      fcurinx = 0;
      s.ended = true;
      return s;
    }
    TourNodeView v = tree.node(fcurinx);
    if (!v.checked) {
      ++fcurinx;
      continue;
    }
    if (v.camera) {
      tree.startAndSelect(fcurinx);
      s.started = static_cast<long>(fcurinx);
      // Only cameras use up the window count; a checked node that is no camera costs a pause but
      // no window.
      ++m_k;
    }
    ++fcurinx;
    s.pause = true;
    return s;
  }
  s.ended = true;
  return s;
}

CameraTour::CameraTour(CameraTourTree &tree, std::shared_ptr<Dispatcher> uiDispatcher,
                       std::function<std::chrono::milliseconds()> interval, MessageBus &bus)
    : m_tree(tree),
      m_dispatcher(std::move(uiDispatcher)),
      m_interval(std::move(interval)),
      m_bus(bus) {}

CameraTour::~CameraTour() {
  stop();
}

int CameraTour::uiStep() {
  if (!m_inPass) {
    m_pass.beginPass(m_tree.windowCount());
    m_inPass = true;
  }
  CameraTourPass::Step s = m_pass.step(m_tree);
  if (s.ended || !s.pause) {
    m_inPass = false;
    return TourTimer::kTickDone;
  }
  return static_cast<int>(pause.count());
}

void CameraTour::start() {
  if (m_timer && m_timer->running()) return;
  m_inPass = false;
  TourTimer::Config c;
  c.threadName = "cameratour";
  c.tickFirst = false;
  c.interval = m_interval;
  c.step = [this] { return uiStep(); };
  c.dispatcher = m_dispatcher;
  c.bus = &m_bus;
  c.joinLimit = joinLimit;
  m_timer = std::make_unique<TourTimer>(std::move(c));
  m_timer->start();
}

bool CameraTour::stop() {
  if (!m_timer) return true;
  bool ended = m_timer->stop();
  m_timer.reset();
  m_inPass = false;  // a pass cut short starts afresh, from where it stopped
  return ended;
}

bool CameraTour::fturn() const {
  return m_timer && m_timer->running();
}

}  // namespace morvane
