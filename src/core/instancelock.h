#pragma once
// The single-instance lock: an exclusive advisory lock (flock) on "<name>.lock" in the user's
// runtime directory ($XDG_RUNTIME_DIR, else /tmp/morvane-<uid>/, created with mode 0700).
// The lock belongs to the open file, so it ends when the process ends, however it ends; a
// leftover lock file from a crashed run does not block a new start.
// One object per attempt; use it from one thread.

#include <string>

namespace morvane {

class InstanceLock {
 public:
  // `dir` empty: the runtime directory above.
  explicit InstanceLock(std::string name, std::string dir = {});
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // Takes the lock without waiting. False when another holder (this or another process) has
  // it, or the lock file cannot be opened. Calling it again while holding returns true.
  bool tryAcquire();
  void release();
  bool held() const { return m_fd >= 0; }
  const std::string &path() const { return m_path; }

  // The directory used when none is given.
  static std::string defaultDirectory();

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace morvane
