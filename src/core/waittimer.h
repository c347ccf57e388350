#pragma once
// The timing and callback rules of the single wait dialog, without the window. The dialog
// window owns one WaitTimer, forwards its show/hide requests and its "取消" button here, drives
// tick() from a 10 ms timer, and closes itself when tick() reports a time-out.
//
// Rules: at most one dialog is open. Showing while open keeps it and only replaces the callback
// and, when a text is given, the text. The time-out is counted in whole seconds from the first
// show: the dialog closes on the first tick at which more than `timeout` whole seconds have
// passed (default 60; a non-zero seconds argument of the opening show replaces it). Every close
// (time-out, cancel, hide) calls the stored callback, if any, exactly once.
//
// Use from one thread (the UI thread). The callback runs after the timer has become closed,
// so it may show the dialog again.

#include <chrono>
#include <functional>
#include <string>

namespace morvane {

class WaitTimer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Callback = std::function<void()>;
  enum class CloseReason { None, Timeout, Cancel, Hide };

  static constexpr int kDefaultTimeoutSeconds = 60;
  // The label's text when the opener gives none.
  static constexpr const char *kDefaultText = "正在等待执行结果，请等待.......";

  // `clock` defaults to the steady clock; tests inject their own.
  explicit WaitTimer(Clock clock = {});

  // showwaiting(true, ...). Returns true when this opened the dialog (the window should be
  // created and shown), false when it was already open and was only updated. An empty `text`
  // keeps the current (or the default) text.
  bool show(const std::string &text, Callback onClose, int seconds = 0);
  // showwaiting(false): closes with CloseReason::Hide. False when it was not open.
  bool hide();
  // The "取消" button: closes with CloseReason::Cancel. False when it was not open.
  bool cancel();
  // Call every 10 ms while open. True when this tick closed the dialog by time-out.
  bool tick();

  bool isOpen() const { return m_open; }
  const std::string &text() const { return m_text; }
  int timeoutSeconds() const { return m_timeout; }
  CloseReason lastCloseReason() const { return m_lastReason; }

 private:
  bool close(CloseReason why);

  Clock m_clock;
  bool m_open = false;
  std::string m_text;
  Callback m_callback;
  int m_timeout = kDefaultTimeoutSeconds;
  std::chrono::steady_clock::time_point m_started{};
  CloseReason m_lastReason = CloseReason::None;
};

}  // namespace morvane
