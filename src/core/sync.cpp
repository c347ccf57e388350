/*
 * Implements a latched flag under one mutex: set() releases every waiter, and later waits return
 * at once until reset().
 */
#include "core/sync.h"

#include <pthread.h>

#include <string>

namespace morvane {

void ManualResetEvent::set() {
  {
    std::lock_guard lock(m_mutex);
    m_signalled = true;
  }
  m_cond.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard lock(m_mutex);
  m_signalled = false;
}

bool ManualResetEvent::isSet() const {
  std::lock_guard lock(m_mutex);
  return m_signalled;
}

void ManualResetEvent::wait() const {
  std::unique_lock lock(m_mutex);
  m_cond.wait(lock, [this] { return m_signalled; });
}

bool ManualResetEvent::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [this] { return m_signalled; });
}

void setCurrentThreadName(std::string_view name) {
  // Linux thread names hold 16 bytes with the terminator; a longer one is refused, not shortened,
  // hence the cut.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace morvane
