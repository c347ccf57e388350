#pragma once
// The download manager without its window: the task table (states, slots, duplicates), one
// pooled media connection per streaming task with its own connected and data handlers, the
// index-point request before a platform start, the faster command after a delay, the timer's
// start of waiting tasks and reconnect of stalled ones, and the end of a task.
//
// Threads: every public function on the owner's UI thread (`ui`), except the snapshots, which
// any thread may read. Frames are written on the connection workers under the task's slot
// lock. Connections are released and the delayed commands sent by the engine's own thread, so
// the UI thread never waits for the server and no connection stops inside its own callback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "core/records.h"
#include "model/nodes.h"
#include "net/ioclientmem.h"
#include "playback/logic/downloadwriter.h"

namespace morvane {

// Task states, as the list's column "下载状态" shows them.
enum DownloadState : int { dsDownloading = 0, dsPaused = 1, dsStopped = 2, dsWaiting = 3, dsDone = 4 };
const char *downloadStateText(int state);

struct DownloadSettings {
  std::chrono::milliseconds timer{3000};       // the manager's tick
  std::chrono::milliseconds fastDelay{5000};   // the faster command after a start
  std::chrono::milliseconds stall{21000};      // no data this long: reconnect
  std::chrono::milliseconds stopWait{200};     // stop byte → connection released
  int maxDownload = 40;                        // tasks in state 0 at once
  int slotCount = 10;                             // tasks streaming (writing) at once
  int maxReconnects = 0;                       // >0: a task reconnected this often without data fails
};

struct DownloadRequest {
  tNatNvsDev *dev = nullptr;
  std::string devName;
  double begin = 0, end = 0;
  bool device = false;           // a device entry (deviceEntry), else a platform entry (entry)
  tJQPlayFileinfo entry{};
  tJQPlayFileinfox deviceEntry{};
  std::string path;              // target file
  int cutType = 0;               // 0 TS, 1 raw H.264
};

// What the list shows of a task.
struct DownloadView {
  int id = 0;
  int state = dsWaiting;
  int percent = 0;
  std::string devName, location, path;
  double begin = 0, end = 0;
  int cutType = 0;
  int slot = -1;
  uint64_t bytes = 0, frames = 0;
  int reconnects = 0;
  bool failed = false;
};

class DownloadEngine {
 public:
  struct Host {
    TIOClientMem *pool = nullptr;
    std::shared_ptr<Dispatcher> ui;  // the owner's UI thread
    DownloadSettings settings;
    // A task's view changed (state, progress); on the UI thread.
    std::function<void(int id)> changed;
  };
  explicit DownloadEngine(Host host);
  // Stops every task (bounded), closes the files.
  ~DownloadEngine();

  // The id of a task with the same name, location, begin and end (as shown), or -1.
  int findDuplicate(const DownloadRequest &r) const;
  // Adds and, when there is room, starts the task; the new id.
  int addTask(const DownloadRequest &r);
  void deleteTask(int id);
  // "开始下载": state 0 and play (66) when there is room, else waiting.
  void resumeTask(int id);
  // One timer tick: waiting tasks start while there is room, stalled ones reconnect.
  void tick();
  // Fewer than maxDownload tasks in state 0.
  bool CheckFree() const;

  std::vector<DownloadView> views() const;
  bool view(int id, DownloadView &out) const;
  bool requestOf(int id, DownloadRequest &out) const;
  // No task is waiting or downloading.
  bool idle() const;
  MsgHandle handle() const { return m_handle; }
  const DownloadSettings &settings() const { return m_host.settings; }

  // Lists a saved task without starting it: waiting (its file is written anew when it
  // starts), or finished as it ended.
  int restoreTask(const DownloadRequest &r, int state = dsWaiting);

 private:
  struct Task;
  void startTask(Task &t);
  void startStream(Task &t);
  void closeStream(Task &t, bool keepFile);
  void finishTask(int id, bool ok);
  void failTask(Task &t);
  void onData(const std::shared_ptr<Task> &t, uint64_t gen, const uint8_t *p, size_t n);
  void onConnected(const std::shared_ptr<Task> &t, uint64_t gen);
  void onPoints(const tJQPlayFileinfo &info, const tRemoteCtrl &cmd);
  int takeSlot();
  void later(std::chrono::milliseconds after, std::function<void()> fn);
  void delayLoop();
  void setState(Task &t, int state);
  void notify(int id);
  int downloadingCount() const;

  Host m_host;
  mutable std::recursive_mutex m_mutex;  // the table (UI thread mostly; views from anywhere)
  std::map<int, std::shared_ptr<Task>> m_tasks;
  int m_nextId = 0;
  std::vector<bool> fUsePort;
  std::vector<std::unique_ptr<std::mutex>> flockLs;
  std::unique_ptr<FunctionTarget> m_target;
  MsgHandle m_handle = kNoHandle;

  // the delayer thread
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  std::mutex m_delayMutex;
  std::condition_variable m_delayCv;
  std::vector<Delayed> m_delayed;
  bool m_stopping = false;
  std::thread m_delayThread;
};

}  // namespace morvane
