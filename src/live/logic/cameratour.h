#pragma once
// The camera tour ("轮视"): every interval one pass over the device tree starts the checked
// cameras, from where the last pass stopped, one per window of the grid, with a pause after
// each checked node. The timing thread ("cameratour") only waits; every step of a pass runs on
// the UI thread through the dispatcher, where it reads the tree and starts previews.
//
// Threads: construct, start, stop and read on the UI thread. The CameraTourTree calls come on
// the dispatcher's thread (the UI thread).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/messages.h"
#include "core/records.h"
#include "store/sences.h"

namespace morvane {

inline constexpr int kTurnImageOff = 9;  // tour buttons' images
inline constexpr int kTurnImageOn = 11;

// The tour interval of the client settings (fTrunInterval seconds; at least one second, so a
// zero setting cannot spin the tours).
inline std::chrono::milliseconds tourInterval(const tclientinfo &settings) {
  return std::chrono::seconds(settings.fTrunInterval > 0 ? settings.fTrunInterval : 1);
}

// One tree node as the tour sees it.
struct TourNodeView {
  bool checked = false;
  bool camera = false;  // a channel, or a device without children
};

// The tree and grid the tour works on (implemented by the window).
class CameraTourTree {
 public:
  virtual ~CameraTourTree() = default;
  virtual size_t nodeCount() const = 0;  // all tree nodes, in index order
  virtual TourNodeView node(size_t index) const = 0;
  // Starts the node's preview in the next window and selects the node.
  virtual void startAndSelect(size_t index) = 0;
  virtual int windowCount() const = 0;
};

// The pass logic, without threads.
class CameraTourPass {
 public:
  struct Step {
    bool ended = false;  // the pass is over (no pause follows)
    bool pause = false;  // a checked node was handled: pause before the next step
    long started = -1;   // index whose preview was started, or -1
  };
  void beginPass(int windowCount) {
    m_n = windowCount;
    m_k = 0;
  }
  // Handles unchecked nodes up to and including the next checked one.
  Step step(CameraTourTree &tree);
  size_t fcurinx = 0;  // tree index where the tour resumes

 private:
  int m_n = 0;
  int m_k = 0;
};

class CameraTour {
 public:
  // `interval` gives the settings' fTrunInterval (read before every wait).
  CameraTour(CameraTourTree &tree, std::shared_ptr<Dispatcher> uiDispatcher,
             std::function<std::chrono::milliseconds()> interval,
             MessageBus &bus = MessageBus::instance());
  ~CameraTour();  // stop()

  // On: the thread starts and the first pass comes after one interval. Off: stops the thread
  // (at most 3000 ms). The window shows kTurnImageOn/kTurnImageOff on the button.
  void start();
  bool stop();
  bool fturn() const;
  size_t fcurinx() const { return m_pass.fcurinx; }

  // Test hook: the pause after each checked node (500 ms).
  std::chrono::milliseconds pause{500};
  // Longest wait for the thread; the window's destruction allows 10000 ms.
  std::chrono::milliseconds joinLimit{3000};

 private:
  int uiStep();

  CameraTourTree &m_tree;
  std::shared_ptr<Dispatcher> m_dispatcher;
  std::function<std::chrono::milliseconds()> m_interval;
  MessageBus &m_bus;
  CameraTourPass m_pass;
  bool m_inPass = false;
  std::unique_ptr<TourTimer> m_timer;
};

}  // namespace morvane
