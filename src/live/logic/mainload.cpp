#include "live/logic/mainload.h"

#include "core/codes.h"
#include "core/logsink.h"

namespace morvane {

MainLoadLogic::MainLoadLogic(tDeviceMan &man, TreeSink &tree, std::function<void()> finalStep)
    : m_check(man, tree), m_finalStep(std::move(finalStep)) {}

bool MainLoadLogic::handleClientCmd(uintptr_t wParam, intptr_t lParam) {
  switch (static_cast<int>(wParam)) {
    case cmdNvsLoaded:
    case cmdNodeLogined:
    case cmdChildrenLoaded:
    case cmdCellsLoaded:
    case cmdNodeCellsLoaded:
      break;
    default:
      return false;
  }
  std::lock_guard lock(flock);
  m_check.handleMessage(WM_CLIENTCMD, wParam, lParam);
  afterEvent();
  return true;
}

void MainLoadLogic::waitfromtimeout() {
  std::lock_guard lock(flock);
  m_check.waitTimedOut();
  afterEvent();
}

void MainLoadLogic::afterEvent() {
  // The model may report completion more than once (cells arriving after the check); the
  // window's final step must not repeat.
  if (m_finalRan || !m_check.isDone()) return;
  m_finalRan = true;
  if (!m_finalStep) return;
  try {
    m_finalStep();
  } catch (...) {
    AddLogText("final loading step failed", true);
  }
}

}  // namespace morvane
