#pragma once
// The client's log file writer. The file is deleted and created empty when the writer is
// made (no rotation), then written by one idle-priority thread named "log" in passes every
// 500 ms. Each line is the time it was queued ("yyyy-mm-dd hh:MM:ss"), one blank, the text and
// CR LF, converted to GBK for the file.
//
// addLog and addsyslog may be called from any thread; they only append to a queue under the
// lock and never wait for the file. Create and destroy the writer on one thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/records.h"

namespace morvane {

class tLogRecord {
 public:
  // Deletes and re-creates the file at `path` and starts the writer thread. When the file
  // cannot be created the writer still runs and lines are dropped.
  explicit tLogRecord(std::string path);
  // stop(), then writes every line still queued, closes the file and frees the queues.
  ~tLogRecord();
  tLogRecord(const tLogRecord &) = delete;
  tLogRecord &operator=(const tLogRecord &) = delete;

  // Queues "<now> <text>\r\n"; `text` is UTF-8.
  void addLog(std::string_view text);
  // Queues an event record. These records are kept, never written; the queue holds at most
  // kMaxSysLogs of them (the oldest are dropped) so a long run cannot grow it without bound.
  void addsyslog(const tJQDevRecord &record);
  static constexpr size_t kMaxSysLogs = 4096;
  size_t syslogCount() const;

  // Signals the writer thread and waits up to 3000 ms for it. Lines queued afterwards are
  // written by the destructor.
  void stop();

  bool isOpen() const;
  const std::string &path() const { return m_path; }

 private:
  struct Shared;
  std::string m_path;
  std::shared_ptr<Shared> m_shared;  // shared with the writer thread (it may outlive a stop)
};

}  // namespace morvane
