/*
 * Lets a test assert on what the code under it logged. The sink overrides all funnel into add,
 * which stores the text and its show flag under one mutex, so worker threads may log while the
 * test thread queries. Queries take the same lock and scan the whole recording from its start.
 */
#pragma once
// A LogSink that keeps every line, installed for the lifetime of the object.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/logsink.h"

namespace morvane::test {

class LogRecorder : public LogSink {
 public:
  LogRecorder() { installLogSink(this); }
  ~LogRecorder() override { installLogSink(nullptr); }

  void AddLogText(std::string_view text, bool show) override { add(std::string(text), show); }
  void AddLogText1(std::string_view text, bool show) override { add(std::string(text), show); }
  void AddLog(int code, int errcode) override {
    // AddLog(5, 10) is stored as "code 5 10" and counts as not shown.
    add("code " + std::to_string(code) + " " + std::to_string(errcode), false);
  }

  int count(const std::string &text) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), text));
  }
  int countContaining(const std::string &part) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string &l) {
      return l.find(part) != std::string::npos;
    }));
  }
  bool shown(const std::string &text) const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_lines.size(); ++i)
      if (m_lines[i] == text && m_shown[i]) return true;
    return false;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  void add(std::string line, bool show) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_shown.push_back(show);
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  // Parallel to m_lines: entry i is the flag of line i, so both must grow together under m_mutex.
  std::vector<bool> m_shown;
};

}  // namespace morvane::test
