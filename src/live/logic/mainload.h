#pragma once
// The main window's loading: the device model's WM_CLIENTCMD events build the device tree
// (through the model's TreeLoadCheck into any TreeSink, normally a DevTree) and the load check
// runs after each; once loading is complete the window's final step (status panels, run
// information hidden, camera control shown, live-state window, live page, wait dialog closed)
// runs exactly once, whichever event or time-out completes it.
//
// Threads: UI thread only (the window's message handler and the wait dialog's time-out).

#include <cstdint>
#include <functional>
#include <mutex>

#include "model/loadcheck.h"

namespace morvane {

class MainLoadLogic {
 public:
  // `man`, `tree` must outlive this. `finalStep` runs on the UI thread, once.
  MainLoadLogic(tDeviceMan &man, TreeSink &tree, std::function<void()> finalStep);

  // WM_CLIENTCMD with sub-code 1, 2, 5, 10 or 11 (lParam the model object): adds the nodes and
  // runs the load check; true when the sub-code is one of these. Other sub-codes (3, 4, 9) are
  // left to the window (false).
  bool handleClientCmd(uintptr_t wParam, intptr_t lParam);

  // The wait dialog closed by itself or was cancelled: loading counts as finished.
  void waitfromtimeout();

  bool fInitOver() const { return m_check.fInitOver(); }
  bool finalStepDone() const { return m_finalRan; }

 private:
  void afterEvent();

  TreeLoadCheck m_check;
  std::function<void()> m_finalStep;
  bool m_finalRan = false;
  std::recursive_mutex flock;
};

}  // namespace morvane
