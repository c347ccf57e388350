#pragma once
// Opens the cameras of a dropped tree selection one after another on the UI thread, with a pause
// after each open so every stream can connect before the next one starts. The event loop keeps
// running meanwhile (a timer, not a sleep). While it runs, further drops are refused
// (`fDragDropping`).

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "media/ui/previewlogic.h"

namespace morvane {

class DropRunner : public QObject {
  Q_OBJECT
 public:
  using StartFn = std::function<void(const void *node, int window)>;
  using DoneFn = std::function<void()>;

  DropRunner(QObject *parent, StartFn start, DoneFn done, int stepMs = cnDropStepMs);

  // fDragDropping: true from the first accepted step until the drop ends.
  bool running() const { return m_running; }
  // Starts the steps (the first one at once). False, doing nothing, while a drop runs or when
  // there is nothing to open.
  bool begin(std::vector<DropStep> steps);
  // Ends the drop early (no further steps, `done` still called once).
  void cancel();

 private:
  void step();
  void finish();

  StartFn m_start;
  DoneFn m_done;
  QTimer m_timer;
  std::vector<DropStep> m_steps;
  size_t m_next = 0;
  bool m_running = false;
};

}  // namespace morvane
