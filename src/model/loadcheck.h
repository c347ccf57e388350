#pragma once
// The main window's side of tree loading, without widgets: it receives the device model's
// WM_CLIENTCMD events, builds the device tree into a TreeSink exactly as the main window adds
// its nodes (servers, devices, channels, cells), and runs the load check until the final step.
// The desktop window and the headless client both drive loading through it.
//
// Threads: handleMessage runs on the dispatcher thread of the target registered for it (the UI
// thread); the query functions are for that thread too, except waitDone/isDone (any thread).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/messages.h"
#include "model/cells.h"
#include "model/nodes.h"

namespace morvane {

class TreeLoadCheck : public MessageTarget {
 public:
  TreeLoadCheck(tDeviceMan &man, TreeSink &tree) : m_man(man), m_tree(tree) {}

  // WM_CLIENTCMD (1, 2, 5, 10, 11); other messages go to `fallback` when set.
  void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)> fallback;

  // The wait dialog gave up: mark the model loaded and run the load check (UI thread).
  void waitTimedOut();

  // Adding a platform node (sub-code 2) and its devices (sub-code 1).
  void AddDev(tNatNvsNodebase &node);
  void Nvsloadback(tNatNvs &server);
  void nvsnodeLoadback(tNatNvsNode *node);
  void NvsLoadcellback(tNatNvs &server);
  void NvsnodeLoadcellback(tNatNvsNode &node);
  void checkload();

  bool isDone() const;
  // Waits until the final step ran; false on time-out.
  bool waitDone(std::chrono::milliseconds timeout) const;
  bool fInitOver() const { return m_initOver; }

 private:
  void addDevice(tNatNvsDev &dev, void *parent);
  void addChannels(tNatNvsDev &dev, void *item);
  void finalStep();

  tDeviceMan &m_man;
  TreeSink &m_tree;
  bool m_initOver = false;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cond;
  bool m_done = false;
};

}  // namespace morvane
