/*
 * Measures how long the live grid takes to show new pictures after a layout change, the change
 * back and a scene recall. run() records the grid and enters the first step; begin() sets the
 * expected windows and cameras, triggers the change and starts the timer; poll() checks the paints
 * and hands over to finishStep(), which reports and queues the next step. m_step drives this and
 * stays off idle between steps, so a second run() is refused until the last is reported. A signal
 * reaches run() through a process-wide pipe.
 */
#include "shell/uiprobe.h"

#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/logsink.h"
#include "live/livepage.h"
#include "live/logic/livectrl.h"
#include "store/sences.h"

namespace morvane {
namespace {

constexpr int kPollMs = 5;
constexpr int kSmallLayout = 16;

// The signal handler only writes a byte to this pipe; the notifier reads it on the UI thread.
int g_signalPipe[2] = {-1, -1};

// Restricted to calls allowed in a signal handler. errno is put back because the interrupted code
// may be about to read it. The pipe does not block, so when it is full the byte is dropped, and
// those already waiting still wake the notifier.
extern "C" void onProbeSignal(int) {
  const int saved = errno;
  const char b = 1;
  if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

void defaultReport(const std::string &line) {
  AddLogText(line, false);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

UiProbe::UiProbe(LivePage &live, std::function<void(const std::string &)> report, QObject *parent)
    : QObject(parent), m_live(live), m_report(report ? std::move(report) : defaultReport) {
  m_poll.setInterval(kPollMs);
  m_poll.setTimerType(Qt::PreciseTimer);
  connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
}

UiProbe::~UiProbe() {
  // Only the object that installed the handler has a notifier. The handler is removed before the
  // pipe closes, so it cannot write to a closed or reused descriptor; after that SIGUSR1 has its
  // default effect and ends the process.
  if (m_notifier) {
    std::signal(SIGUSR1, SIG_DFL);
    delete m_notifier;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
}

void UiProbe::listenForSignal() {
  if (m_notifier || g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    AddLogText("uiprobe: no pipe for the signal", true);
    return;
  }
  m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    // Empties the pipe until the non-blocking read fails, so several signals that arrived together
    // start one run.
    while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    run();
  });
  // Installed last, when the pipe and its reader are ready. SA_RESTART lets restartable system
  // calls resume after the signal.
  struct sigaction sa {};
  sa.sa_handler = onProbeSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

bool UiProbe::run(std::function<void()> done) {
  if (running() || !m_live.videoPrivew()) return false;
  m_done = std::move(done);
  m_count = m_live.videoPrivew()->VideoPanel()->nVideo();
  // The recall's scene is the grid as it is now: the layout change stops windows 16 and up.
  std::vector<LiveWindowInfo> shown = m_live.allWindows();
  m_shown.clear();
  for (int w = 0; w < int(shown.size()); ++w) m_shown.push_back(m_live.videoPrivew()->windowNode(w));
  std::reverse(shown.begin(), shown.end());
  m_scene = buildScene("uiprobe", shown);
  begin(Step::toSixteen);
  return true;
}

void UiProbe::begin(Step s) {
  m_step = s;
  tVideoPrivew *preview = m_live.videoPrivew();
  // A grid of fewer than 16 windows keeps its size: with 9 windows the first two steps are both
  // 9->9.
  const int small = std::min(kSmallLayout, m_count);
  std::vector<int> windows;
  std::vector<tJqNodebase *> cameras;
  switch (s) {
    case Step::toSixteen:
    case Step::back: {
      // the windows that stay keep their cameras
      for (int w = 0; w < small; ++w)
        if (tJqNodebase *n = preview->windowNode(w)) {
          windows.push_back(w);
          cameras.push_back(n);
        }
      // The clock and the expectations are set before the change is triggered, so a picture
      // delivered during the call already counts and the cameras are those from before it.
      m_started = std::chrono::steady_clock::now();
      expect(windows, cameras);
      m_live.chooseLayout(s == Step::toSixteen ? small : m_count);
      break;
    }
    case Step::recall: {
      // Mirrors the reversed scene: with cameras A, B, C, D in windows 0 to 3, window 0 waits for
      // m_shown[3], which is D. Windows whose counterpart had no camera are not waited for.
      for (int w = 0; w < int(m_shown.size()); ++w)
        if (tJqNodebase *n = m_shown[m_shown.size() - 1 - size_t(w)]) {
          windows.push_back(w);
          cameras.push_back(n);
        }
      m_started = std::chrono::steady_clock::now();
      expect(windows, cameras);
      m_live.recallScene(*m_scene);
      break;
    }
    case Step::idle:
      return;
  }
  m_poll.start();
  poll();  // an empty step ends at once
}

void UiProbe::expect(std::vector<int> windows, std::vector<tJqNodebase *> cameras) {
  m_windows = std::move(windows);
  m_cameras = std::move(cameras);
}

void UiProbe::poll() {
  if (m_step == Step::idle) return;
  tVideoPrivew *preview = m_live.videoPrivew();
  tVideoPanel *grid = preview->VideoPanel();
  // a picture delivered since the step began: one painted then but delivered before is old
  const int64_t began =
      std::chrono::duration_cast<std::chrono::nanoseconds>(m_started.time_since_epoch()).count();
  // A reference to the member, so that finishStep() can give the count in a timeout line.
  size_t &painted = m_paintedNow;
  painted = 0;
  for (size_t i = 0; i < m_windows.size(); ++i) {
    const int w = m_windows[i];
    // The node check keeps a late picture of the former camera from counting in a recall. The
    // delivery time must be in steady_clock nanoseconds to be comparable with began.
    if (preview->windowNode(w) == m_cameras[i] && grid->paintedDeliveredNs(w) > began) ++painted;
  }
  if (painted == m_windows.size()) {
    finishStep(true);
    return;
  }
  // Tested after the paint count, so a step found complete on a late poll is still reported with
  // its time.
  if (std::chrono::steady_clock::now() - m_started > kStepLimit) {
    finishStep(false);
  }
}

void UiProbe::finishStep(bool complete) {
  m_poll.stop();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
  std::string figure;
  if (complete) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
    figure = buf;
  } else {
    figure = "timeout (" + std::to_string(m_paintedNow) + " of " +
             std::to_string(m_windows.size()) + " painted)";
  }
  const int small = std::min(kSmallLayout, m_count);
  const std::string n = std::to_string(m_count);
  std::string line;
  switch (m_step) {
    case Step::toSixteen:
      line = "uiprobe: layout" + n + " " + n + "->" + std::to_string(small) + " " + figure;
      break;
    case Step::back:
      line = "uiprobe: layout" + n + " " + std::to_string(small) + "->" + n + " " + figure;
      break;
    case Step::recall:
      line = "uiprobe: recall" + n + " " + figure;
      break;
    case Step::idle:
      return;
  }
  m_lines.push_back(line);
  m_report(line);
  const Step next = m_step == Step::toSixteen ? Step::back
                    : m_step == Step::back    ? Step::recall
                                              : Step::idle;
  if (next != Step::idle) {
    // the next step from the event loop, so this one's paint and the report are out first
    QTimer::singleShot(0, this, [this, next] { begin(next); });
    return;
  }
  m_step = Step::idle;
  m_scene.reset();
  // The state is already idle and the callback moved out of the member, so done may call run()
  // again.
  if (auto done = std::move(m_done)) done();
}

}  // namespace morvane
