#include "core/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace morvane {

std::string InstanceLock::defaultDirectory() {
  if (const char *rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    struct stat st {};
    if (stat(rt, &st) == 0 && S_ISDIR(st.st_mode)) return rt;
  }
  std::string dir = "/tmp/morvane-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

InstanceLock::InstanceLock(std::string name, std::string dir) {
  if (dir.empty()) dir = defaultDirectory();
  if (dir.back() != '/') dir += '/';
  m_path = dir + name + ".lock";
}

InstanceLock::~InstanceLock() {
  release();
}

bool InstanceLock::tryAcquire() {
  if (m_fd >= 0) return true;
  int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void InstanceLock::release() {
  if (m_fd < 0) return;
  // the file stays: removing it would let a third start lock a fresh file while a second one
  // still holds the old one
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
}

}  // namespace morvane
