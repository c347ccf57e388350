#pragma once
// Preview scenes: named arrangements of the live grid (window count and the camera of each
// window), kept in the client database (JQScencs, JQScencsDetil) and in memory by tSences,
// plus the timed scene tour. Also TourTimer, the timing thread that every tour of the client
// (scene tour, camera tour) runs on.
//
// Threads: tSences is used from the UI thread only (its list is changed there and nowhere
// else). The tour thread only times: each tour step is carried to the dispatcher given to
// setPreviewTarget (the UI thread) and runs there, so the step may touch the grid.
//
// The store does not know the device model: a scene detail keeps its resolved channel as an
// opaque pointer that the caller's resolver fills (see ScenePreviewTarget).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/guid.h"
#include "core/messages.h"
#include "core/sync.h"
#include "store/clientdb.h"

namespace morvane {

class tNatDevPort;  // a camera channel of the device model; never dereferenced here

// ---- the tour timing thread ------------------------------------------------------------------

// A named thread that runs a step function every interval until stopped. One tick runs the
// step once, or several times when the step asks for a pause before it is called again (a tour
// pass that pauses between cameras). The step runs on `dispatcher`'s thread through a blocking
// send on the message bus, so the timing thread never touches what the step touches.
class TourTimer {
 public:
  // What the step answers: kTickDone ends the tick; a value >= 0 pauses that many
  // milliseconds (the stop event cuts the pause short) and calls the step again.
  static constexpr int kTickDone = -1;

  struct Config {
    std::string threadName = "tour";  // at most 15 characters show
    // true: a tick right after start, then the interval; false: the interval first.
    bool tickFirst = true;
    // Read before every wait, so a changed setting applies to the next wait.
    std::function<std::chrono::milliseconds()> interval;
    // Runs on the dispatcher's thread. Exceptions are caught by the bus and end the tick.
    std::function<int()> step;
    // Thread the step runs on (normally the UI thread). Null: on the timer thread itself.
    std::shared_ptr<Dispatcher> dispatcher;
    MessageBus *bus = &MessageBus::instance();
    // Longest wait for the thread when stopping; after it the thread is left to end alone.
    std::chrono::milliseconds joinLimit{3000};
  };

  explicit TourTimer(Config config);
  ~TourTimer();  // stop()
  TourTimer(const TourTimer &) = delete;
  TourTimer &operator=(const TourTimer &) = delete;

  // Starts the thread; does nothing while it runs. Call from the dispatcher's thread (or any
  // one thread when there is no dispatcher).
  void start();
  // Signals the stop event and waits at most joinLimit for the thread. A step already queued on
  // the dispatcher is dropped without running. Returns true when the thread has ended; false
  // when it was abandoned (it ends by itself at its next wait). Same thread as start().
  bool stop();
  bool running() const { return m_thread.joinable(); }
  // Number of completed ticks since construction (for observers; any thread).
  int ticks() const;

 private:
  struct Shared;
  Config m_config;
  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
  MsgHandle m_handle = kNoHandle;
};

// ---- scene records ---------------------------------------------------------------------------

// One window of a scene.
struct tRDScenseDetil {
  int32_t fid = 0;               // the detail's fId
  int32_t fScenceid = 0;         // the owning scene's fId
  int32_t fdivid = 0;            // window index when saved (not used on recall)
  TGUID fguid{};                 // the camera's device
  int32_t fport = 0;             // channel number on that device
  tNatDevPort *fnode = nullptr;  // resolved channel, cached; never stored
};

// One scene. Its details belong to the store once the scene is handed over.
struct tRDScense {
  int32_t fid = 0;
  char fname[50] = {};  // GBK, NUL-padded
  int32_t fdiv = 0;     // window count of the grid when saved
  int32_t fport = 0;    // number of details
  std::vector<tRDScenseDetil> fRDScenseDetil;
  bool fenable = false;  // takes part in the scene tour

  std::string nameUtf8() const;
};

// What a tour step (and the window) does with the live grid. Implemented by the window on the
// UI thread; every call comes on that thread.
class ScenePreviewTarget {
 public:
  virtual ~ScenePreviewTarget() = default;
  virtual void stopAllPreviews() = 0;
  virtual int windowCount() const = 0;
  virtual void setWindowCount(int count) = 0;
  // The channel `port` of the encoder device `device`, or null when the device is missing,
  // is no encoder or has no such channel.
  virtual tNatDevPort *resolveChannel(const TGUID &device, int32_t port) = 0;
  // Starts the channel in the next free window.
  virtual void startPreview(tNatDevPort &channel) = 0;
};

// One row of the scene list.
struct SceneListItem {
  std::string caption;         // UTF-8 name
  tRDScense *scene = nullptr;  // owned by the store; valid until the scene is deleted
  bool checked = false;        // the scene's fenable
};

class tSences {
 public:
  // `db` must outlive the store. `intervalSeconds` gives the tour interval (the settings'
  // fTrunInterval); it is read before every wait.
  tSences(tClientDb &db, std::function<int()> intervalSeconds);
  ~tSences();  // Destroy()
  tSences(const tSences &) = delete;
  tSences &operator=(const tSences &) = delete;

  // Loads every scene with its details; the tour is off and no scene is enabled. A database
  // error leaves the store empty and is returned.
  DbResult<void> Create();

  // Stores a new scene: nothing happens (false) when its fport is 0 or less. Otherwise the
  // scene and detail rows are written, the ids set, and the scene appended (true). The scene's
  // details are cut or padded to fport records. On a database error the store is unchanged.
  // Returns the stored record (owned by the store) through `stored` when given.
  DbResult<bool> insertsencse(std::unique_ptr<tRDScense> scene, tRDScense **stored = nullptr);
  DbResult<bool> insertsencse(const tRDScense &scene, tRDScense **stored = nullptr);

  // Deletes the scene with `id` from the database and removes the first store entry with that
  // id. On a database error the store is unchanged.
  DbResult<void> Delsencse(int32_t id);
  DbResult<void> Delsencse(const tRDScense &scene) { return Delsencse(scene.fid); }

  // One item per scene, in store order.
  std::vector<SceneListItem> show() const;
  const std::vector<std::unique_ptr<tRDScense>> &fRDScenses() const { return m_scenes; }
  tRDScense *findScene(int32_t id) const;

  // Where the tour steps go: the grid they work on and the dispatcher of its thread. Set before
  // the tour is switched on; the target must outlive the tour (Destroy or ctrlturnjq(false)).
  void setPreviewTarget(ScenePreviewTarget *target, std::shared_ptr<Dispatcher> dispatcher,
                        MessageBus &bus = MessageBus::instance());
  // Scene tour on or off. On: fcur = 0 and the tour thread "scenetour" starts (first step at
  // once, then one per interval). Off: waits at most 3000 ms for the thread.
  void ctrlturnjq(bool on);
  bool fturn() const { return m_turn.load(); }

  // One tour step on the grid (UI thread). Returns the index of the scene shown, or -1. With
  // `whileTurning` the cameras stop starting as soon as the tour is switched off.
  int tourStep(ScenePreviewTarget &target, bool whileTurning = false);
  int fcur() const { return m_cur; }

  // Test hook: shortens the tour interval (0 = use the setting).
  void setIntervalOverride(std::chrono::milliseconds ms) { m_intervalOverride = ms.count(); }

  // Stops the tour and frees every scene.
  void Destroy();

 private:
  std::chrono::milliseconds interval() const;

  tClientDb &m_db;
  std::function<int()> m_intervalSeconds;
  std::vector<std::unique_ptr<tRDScense>> m_scenes;
  int m_cur = 0;
  std::atomic<bool> m_turn{false};
  ScenePreviewTarget *m_target = nullptr;
  std::shared_ptr<Dispatcher> m_dispatcher;
  MessageBus *m_bus = &MessageBus::instance();
  std::unique_ptr<TourTimer> m_tour;
  std::atomic<std::chrono::milliseconds::rep> m_intervalOverride{0};
};

}  // namespace morvane
