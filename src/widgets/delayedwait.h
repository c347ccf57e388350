#pragma once
// The wait dialog's text for work that is often quick (a layout change, a tour step, a scene
// recall): the dialog shows only once the work is still running `delay` after it began, so quick
// changes do not flash, and goes as soon as it has ended or after `limit` at the latest (a camera
// that never sends must not keep it up). Whether the work has ended is asked every 20 ms from a
// timer: nothing here waits or runs an event loop of its own. The dialog itself is the single
// wait dialog (WaitingService); `show` and `hide` reach it. UI thread.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace morvane {

class DelayedWait : public QObject {
 public:
  using Show = std::function<void(const QString &text)>;
  using Hide = std::function<void()>;
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kLimit{10000};
  static constexpr std::chrono::milliseconds kPoll{20};

  DelayedWait(Show show, Hide hide, QObject *parent = nullptr,
              std::chrono::milliseconds delay = kDelay, std::chrono::milliseconds limit = kLimit);
  ~DelayedWait() override;

  // Work begins: `done` tells when it has ended. Work that begins while other work is still
  // running takes its place (its text, its end, the time already waited counts on).
  void begin(const QString &text, std::function<bool()> done);
  // The work ends now (the dialog goes if it was shown).
  void end();
  // Forget the work without touching the dialog (someone else owns it now, e.g. the shutdown).
  void abandon();

  bool running() const { return static_cast<bool>(m_done); }
  bool shown() const { return m_shown; }
  QString text() const { return m_text; }

 private:
  void poll();

  Show m_show;
  Hide m_hide;
  std::chrono::milliseconds m_delay;
  std::chrono::milliseconds m_limit;
  QTimer m_timer;
  std::function<bool()> m_done;
  std::chrono::steady_clock::time_point m_began;
  QString m_text;
  bool m_shown = false;
};

}  // namespace morvane
