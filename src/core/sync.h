#pragma once
// Small threading helpers shared by every module: a manual-reset event (the stop signal of
// every background loop) and thread naming. All members are thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace morvane {

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool signalled = false) : m_signalled(signalled) {}
  ManualResetEvent(const ManualResetEvent &) = delete;
  ManualResetEvent &operator=(const ManualResetEvent &) = delete;

  void set();
  void reset();
  bool isSet() const;
  // Blocks until signalled.
  void wait() const;
  // Returns true when signalled within `timeout`, false on time-out.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cond;
  bool m_signalled;
};

// Names the calling thread (at most 15 characters show in tools like top and gdb).
void setCurrentThreadName(std::string_view name);

}  // namespace morvane
