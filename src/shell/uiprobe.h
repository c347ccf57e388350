#pragma once
// Timed grid changes for the UI benchmark (MORVANE_UI_PROBE=1): figures a script cannot take
// from outside, because they end when pictures are painted. On request (SIGUSR1 with the
// switch, or run() in tests) the live grid as it stands, N windows playing, goes through
//   1. a layout change N -> 16 windows, until each of the windows that stay paints a new picture;
//   2. the change back 16 -> N, until those windows paint again;
//   3. a scene recall of the N cameras the grid showed at the start, in reversed window order
//      (every window changes camera), until every window paints a picture of the camera the
//      scene gives it.
// Each step is reported on its own line, to the log file and to stderr:
//   uiprobe: layout<N> <N>-><16> <ms> ms
//   uiprobe: layout<N> <16>-><N> <ms> ms
//   uiprobe: recall<N> <ms> ms
// and a step whose windows have not all painted after 20 s reads "timeout (<k> of <n> painted)".
// The steps are waited for in the event loop (a timer), so the stats and the wait dialog go on.
// UI thread.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace morvane {

class LivePage;
class tJqNodebase;
struct tRDScense;

class UiProbe : public QObject {
  Q_OBJECT
 public:
  // `report` receives each line (default: log file and stderr).
  explicit UiProbe(LivePage &live, std::function<void(const std::string &)> report = {},
                   QObject *parent = nullptr);
  ~UiProbe() override;

  // SIGUSR1 starts run() (once installed; one object per process).
  void listenForSignal();
  // Starts the three steps unless they are running; `done` once the last is reported.
  bool run(std::function<void()> done = {});
  bool running() const { return m_step != Step::idle; }
  const std::vector<std::string> &lines() const { return m_lines; }

  // The longest a step is waited for.
  static constexpr std::chrono::milliseconds kStepLimit{20000};

 private:
  enum class Step { idle, toSixteen, back, recall };
  void begin(Step s);
  void poll();
  void finishStep(bool complete);
  // Waits until each window of `windows` paints a picture delivered since the step began while
  // showing `cameras[i]`.
  void expect(std::vector<int> windows, std::vector<tJqNodebase *> cameras);

  LivePage &m_live;
  std::function<void(const std::string &)> m_report;
  std::function<void()> m_done;
  QTimer m_poll;
  Step m_step = Step::idle;
  int m_count = 0;  // windows of the grid when the run began
  std::chrono::steady_clock::time_point m_started;
  std::vector<int> m_windows;
  std::vector<tJqNodebase *> m_cameras;
  size_t m_paintedNow = 0;  // windows of the step that have painted, at the last poll
  std::unique_ptr<tRDScense> m_scene;       // the grid at the start, windows reversed
  std::vector<tJqNodebase *> m_shown;        // the camera of each window at the start
  std::vector<std::string> m_lines;
  QSocketNotifier *m_notifier = nullptr;
};

}  // namespace morvane
