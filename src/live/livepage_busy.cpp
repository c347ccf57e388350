#include "live/livepage.h"
#include "widgets/delayedwait.h"

// The wait dialog's text while a grid change runs: from the change until every window that
// streams has painted a picture delivered since the change began. Quick changes do not show it (DelayedWait).

namespace morvane {

namespace {
// A camera that never sends must not keep the dialog up for long.
constexpr std::chrono::milliseconds kBusyLimit{5000};
}  // namespace

const char *const LivePage::kLayoutBusyText = "正在切换画面分割，请等待.......";
const char *const LivePage::kRecallBusyText = "正在调用监控场景，请等待.......";
const char *const LivePage::kTourBusyText = "正在切换轮巡画面，请等待.......";

void LivePage::buildBusy() {
  // The application's single wait dialog; never during the loading (its own text is up) nor
  // the shutdown (its steps' texts are).
  auto quiet = [this] {
    return !m_deps.app || !m_deps.app->fInitOver.load() || m_deps.app->fhShutdownEvent.isSet();
  };
  // Only a dialog this page opened is closed by it.
  m_busy = new DelayedWait(
      [this, quiet](const QString &text) {
        if (quiet()) return;
        m_deps.app->showwaiting(true, text.toStdString());
        m_busyShown = true;
      },
      [this, quiet] {
        if (m_busyShown && !quiet()) m_deps.app->showwaiting(false);
        m_busyShown = false;
      },
      this, DelayedWait::kDelay, kBusyLimit);
}

void LivePage::beginBusy(const char *textUtf8) {
  if (!m_preview || !m_busy) return;
  // A running change keeps the time it began: its windows still owe a picture delivered since.
  if (!m_busy->running()) m_busyBegan = std::chrono::steady_clock::now();
  m_busy->begin(QString::fromUtf8(textUtf8), [this] { return gridSettled(); });
}

bool LivePage::gridSettled() const {
  if (!m_preview) return true;
  tVideoPanel *grid = m_preview->VideoPanel();
  const int64_t began =
      std::chrono::duration_cast<std::chrono::nanoseconds>(m_busyBegan.time_since_epoch()).count();
  for (int w = 0; w < grid->nVideo(); ++w) {
    const PreviewInfo p = m_preview->getJqPewInfolsIDX(w);
    if (p.inuse && p.port >= 0 && grid->paintedDeliveredNs(w) <= began) return false;
  }
  return true;
}

}  // namespace morvane
