#include "core/logrecord.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include "core/gbk.h"
#include "core/oletime.h"
#include "core/sync.h"

namespace morvane {

namespace {

constexpr auto kPass = std::chrono::milliseconds(500);
constexpr auto kStopWait = std::chrono::milliseconds(3000);

void lowerMyPriority() {
  sched_param p{};
  p.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) != 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

void writeAll(int fd, const std::string &bytes) {
  const char *p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // failures to write are not reported
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

struct tLogRecord::Shared {
  std::mutex fLock;  // guards both queues
  std::deque<std::string> flist;
  std::deque<tJQDevRecord> fdblist;
  ManualResetEvent fhShutdownEvent;
  ManualResetEvent finished;
  std::mutex fileLock;  // one writer of the file at a time
  int fLogHD = -1;
  std::thread fhWorkerThread;
  bool detached = false;  // owner side only

  ~Shared() {
    if (fLogHD >= 0) ::close(fLogHD);
  }

  // Writes and forgets every queued line.
  void pass() {
    std::deque<std::string> lines;
    {
      std::lock_guard lock(fLock);
      lines.swap(flist);
    }
    if (lines.empty()) return;
    std::string bytes;
    for (const std::string &l : lines) bytes += utf8ToGbk(l);
    std::lock_guard lock(fileLock);
    if (fLogHD >= 0) writeAll(fLogHD, bytes);
  }

  void run() {
    setCurrentThreadName("log");
    lowerMyPriority();
    try {
      while (!fhShutdownEvent.waitFor(kPass)) pass();
      pass();
    } catch (...) {
      // out of memory while formatting: the log is not worth the process
    }
    finished.set();
  }
};

tLogRecord::tLogRecord(std::string path)
    : m_path(std::move(path)), m_shared(std::make_shared<Shared>()) {
  ::unlink(m_path.c_str());
  int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // other writers are kept out as far as advisory locks go
    flock(fd, LOCK_EX | LOCK_NB);
    m_shared->fLogHD = fd;
  }
  m_shared->fhWorkerThread = std::thread([s = m_shared] { s->run(); });
}

tLogRecord::~tLogRecord() {
  stop();
  if (!m_shared->detached) m_shared->pass();
  // When the thread could not be joined in time it keeps the shared state (and the file)
  // alive until it ends; its own last pass writes what is queued by then.
}

void tLogRecord::addLog(std::string_view text) {
  std::string line = formatOleDateTime(nowOle());
  line.reserve(line.size() + text.size() + 3);
  line += ' ';
  line += text;
  line += "\r\n";
  std::lock_guard lock(m_shared->fLock);
  m_shared->flist.push_back(std::move(line));
}

void tLogRecord::addsyslog(const tJQDevRecord &record) {
  std::lock_guard lock(m_shared->fLock);
  if (m_shared->fdblist.size() >= kMaxSysLogs) m_shared->fdblist.pop_front();
  m_shared->fdblist.push_back(record);
}

size_t tLogRecord::syslogCount() const {
  std::lock_guard lock(m_shared->fLock);
  return m_shared->fdblist.size();
}

void tLogRecord::stop() {
  Shared &s = *m_shared;
  if (!s.fhWorkerThread.joinable()) return;
  s.fhShutdownEvent.set();
  if (s.finished.waitFor(kStopWait))
    s.fhWorkerThread.join();
  else {
    s.detached = true;
    s.fhWorkerThread.detach();
  }
}

bool tLogRecord::isOpen() const {
  return m_shared->fLogHD >= 0;
}

}  // namespace morvane
