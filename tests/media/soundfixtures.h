/*
 * Devices made by recordingOpener() all write into one shared RecordedSound, which the test keeps
 * and can read even after a device is gone. Its mutex guards the fields, and its condition
 * variable wakes both a writer held at the gate and a test waiting for writes.
 */
#pragma once
// A sound device that keeps what it was given, with a gate that holds writes (a sound card that
// has stopped taking buffers), and a log sink that records lines.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logsink.h"
#include "media/pcmout.h"

namespace morvane::testing {

struct RecordedSound {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<int16_t> samples;
  int writes = 0;
  int opens = 0;
  bool gateClosed = false;
  bool failOpen = false;

  void openGate() {
    {
      std::lock_guard l(mutex);
      gateClosed = false;
    }
    cond.notify_all();
  }
  // Returns false when fewer than n writes have been made within 10 s.
  bool waitWrites(int n) {
    std::unique_lock l(mutex);
    return cond.wait_for(l, std::chrono::seconds(10), [&] { return writes >= n; });
  }
};

class RecordingPcm : public PcmDevice {
 public:
  explicit RecordingPcm(std::shared_ptr<RecordedSound> s) : m_s(std::move(s)) {}
  bool write(const int16_t *samples, size_t frames, const std::atomic<bool> &stop) override {
    // The wait goes in steps of 5 ms because setting `stop` does not signal the condition
    // variable. A stopped write records nothing and returns false.
    std::unique_lock l(m_s->mutex);
    while (m_s->gateClosed && !stop.load()) m_s->cond.wait_for(l, std::chrono::milliseconds(5));
    if (stop.load()) return false;
    // One sample per frame is taken, so the sound is mono.
    m_s->samples.insert(m_s->samples.end(), samples, samples + frames);
    ++m_s->writes;
    m_s->cond.notify_all();
    return true;
  }
  void drop() override {}

 private:
  std::shared_ptr<RecordedSound> m_s;
};

inline PcmOpener recordingOpener(std::shared_ptr<RecordedSound> s) {
  return [s](unsigned, unsigned) -> std::unique_ptr<PcmDevice> {
    std::lock_guard l(s->mutex);
    // Failed opens are counted too.
    ++s->opens;
    if (s->failOpen) return nullptr;
    return std::make_unique<RecordingPcm>(s);
  };
}

class RecordingLog : public LogSink {
 public:
  // The sink is installed as a plain pointer, and the destructor clears it whatever is installed
  // then, so instances must not overlap.
  RecordingLog() { installLogSink(this); }
  ~RecordingLog() override { installLogSink(nullptr); }
  void AddLogText(std::string_view text, bool) override { add(std::string(text)); }
  void AddLogText1(std::string_view text, bool) override { add(std::string(text)); }
  void AddLog(int code, int) override { add("code " + std::to_string(code)); }
  std::vector<std::string> lines() {
    std::lock_guard l(m_mutex);
    return m_lines;
  }
  int count(const std::string &text) {
    int n = 0;
    for (auto &l : lines()) n += (l == text);
    return n;
  }

 private:
  void add(std::string s) {
    std::lock_guard l(m_mutex);
    m_lines.push_back(std::move(s));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace morvane::testing
