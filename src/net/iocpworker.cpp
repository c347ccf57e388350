#include "net/iocpworker.h"

#include <string>

#include "core/logsink.h"

namespace morvane {

namespace {
// system message codes of the worker loop
constexpr int erIOCPWorkerThreadRunER = 8;
}  // namespace

tIOCPworker::tIOCPworker(const ManualResetEvent &appStop, int f_nThreads)
    : m_appStop(appStop), m_nThreads(f_nThreads > 0 ? f_nThreads : 1) {}

tIOCPworker::~tIOCPworker() { stop(); }

bool tIOCPworker::start() {
  if (!f_phWorkerThreads.empty()) return false;
  m_io.restart();
  m_work.emplace(m_io.get_executor());
  m_stopping = false;
  {
    std::lock_guard lock(m_exitMutex);
    m_exited = 0;
  }
  for (int i = 0; i < m_nThreads; ++i) f_phWorkerThreads.emplace_back([this, i] { workerLoop(i); });
  return true;
}

bool tIOCPworker::stop(std::chrono::milliseconds bound) {
  if (f_phWorkerThreads.empty()) return true;
  m_stopping = true;
  m_work.reset();
  // wakes every worker blocked in run_one; pending completions are dropped at shutdown
  m_io.stop();
  bool all;
  {
    std::unique_lock lock(m_exitMutex);
    all = m_exitCond.wait_for(lock, bound, [this] { return m_exited == m_nThreads; });
  }
  for (std::thread &t : f_phWorkerThreads) {
    if (all)
      t.join();
    else
      t.detach();
  }
  f_phWorkerThreads.clear();
  return all;
}

void tIOCPworker::workerLoop(int index) {
  setCurrentThreadName("net-" + std::to_string(index));
  while (!m_appStop.isSet() && !m_stopping) {
    try {
      if (m_io.run_one() == 0 && m_io.stopped()) break;
    } catch (...) {
      // handlers catch their own errors; this only keeps the worker alive
      AddLog(erIOCPWorkerThreadRunER, -1);
    }
  }
  std::lock_guard lock(m_exitMutex);
  ++m_exited;
  m_exitCond.notify_all();
}

}  // namespace morvane
