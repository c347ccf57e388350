#pragma once
// The two scene lists of the wall window as plain state (the window mirrors them into its
// list views) and the scene sequence thread.
//
// Threads: the lists are UI-thread state. The sequence thread only waits and sends; it reads
// which rows are checked from a copy the UI thread keeps (setChecked), under its own mutex.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/wallrecords.h"

namespace morvane {

struct TvSceneRow {
  int32_t id = 0;
  std::string name;  // UTF-8
  bool checked = false;
  bool isDefault = false;  // icon 0
};

class TvSceneList {
 public:
  TvSceneList() { senceIds.fill(-1); }
  // Records as their wire bytes (72 each).
  void InitTVSences(const uint8_t *records, size_t count);
  void UpdateTVSence(const wallrec::tRDScense &scene);
  void DeleteTVSence(int32_t id);
  // "设置为默认" on row `row`.
  void setDefault(int row);
  void setChecked(int row, bool on);
  int rowOf(int32_t id) const;

  const std::vector<TvSceneRow> &rows() const { return m_rows; }
  int32_t fDefaultScense = 0;
  std::array<int32_t, cnWallSceneIds> senceIds{};

 private:
  void add(const wallrec::tRDScense &s);
  std::vector<TvSceneRow> m_rows;
};

struct WallSceneRow {
  std::string caption;  // slot number, decimal
  std::string name;     // UTF-8
};

class WallSceneList {
 public:
  void InitTVWallSences(const uint8_t *records, size_t count);
  void UpdateTVWallSence(const wallrec::tTVWALLScense &rec);
  // Rows the window adds itself (none here, but a list may already hold rows).
  std::vector<WallSceneRow> &rows() { return m_rows; }
  const std::vector<WallSceneRow> &rows() const { return m_rows; }

 private:
  std::vector<WallSceneRow> m_rows;
};

// The sequence ("场景轮视"). Passes: per checked row, wait the interval then recall it; after a
// pass, recall the default scene, then pause (two hours) before the next pass. Every wait ends
// at once on stop(). Timing injectable for tests.
class SceneSequence {
 public:
  struct Timing {
    std::chrono::milliseconds interval{5000};          // fTrunInterval seconds
    std::chrono::milliseconds pause{7'200'000};        // after each pass
    std::chrono::milliseconds stopWait{3000};          // longest join on stop
  };
  // `recall(id)` sends 176/180; called on the sequence thread.
  explicit SceneSequence(std::function<void(int32_t id)> recall) : m_recall(std::move(recall)) {}
  ~SceneSequence() { stop(); }

  // UI thread: the rows (ids, checked) and the default id, copied for the thread.
  void setRows(std::vector<std::pair<int32_t, bool>> rows, int32_t defaultId);
  void start(Timing t);
  // Sets the stop event and joins (at most stopWait; a thread still running then is detached
  // and exits at its next wake-up). Idempotent.
  void stop();
  bool running() const { return m_running.load(); }

 private:
  void run(Timing t, std::shared_ptr<struct SequenceStop> stop);
  // Waits `d` on the stop event; true when stopped.
  std::function<void(int32_t)> m_recall;
  std::mutex m_rowsMutex;
  std::vector<std::pair<int32_t, bool>> m_rows;
  int32_t m_default = 0;
  std::shared_ptr<struct SequenceStop> m_stop;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::chrono::milliseconds m_stopWait{3000};
};

}  // namespace morvane
