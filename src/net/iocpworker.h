#pragma once
// The shared completion machinery: one asio::io_context whose handlers run on f_nThreads worker
// threads ("net-0", "net-1", ...). Every receive and send completion of every connection, with
// the frame extraction and the owners' data callbacks, runs on these threads.
//
// Threads: start/stop from the owning (UI) thread only; ioContext() and running() from any.
// Ownership: the worker outlives every connection created on it (the pool is destroyed first).

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/sync.h"

namespace morvane {

class tIOCPworker {
 public:
  // `appStop` is the application's stop event; every worker loop and every background loop of
  // the network layer ends once it is set. It must outlive the worker.
  explicit tIOCPworker(const ManualResetEvent &appStop, int f_nThreads = 16);
  ~tIOCPworker();
  tIOCPworker(const tIOCPworker &) = delete;
  tIOCPworker &operator=(const tIOCPworker &) = delete;

  // Starts the threads; false when they are already running.
  bool start();
  // Wakes every worker and waits for them at most `bound`. Returns true when all ended in
  // time; workers still busy in a callback after the bound are left to finish on their own.
  bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(20000));

  asio::io_context &ioContext() { return m_io; }
  const ManualResetEvent &appStop() const { return m_appStop; }
  // The application is running (its stop event is not set).
  bool appRunning() const { return !m_appStop.isSet(); }
  int threadCount() const { return m_nThreads; }

 private:
  void workerLoop(int index);

  const ManualResetEvent &m_appStop;
  const int m_nThreads;
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
  std::vector<std::thread> f_phWorkerThreads;
  std::atomic<bool> m_stopping{false};
  std::mutex m_exitMutex;
  std::condition_variable m_exitCond;
  int m_exited = 0;
};

}  // namespace morvane
