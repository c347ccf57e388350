#pragma once
// The single wait dialog: TfrmWaiting is the window (395x137, borderless, on top, centred on the
// screen, gradient panel, Label1 and "取消"); WaitingService keeps at most one of them and
// applies the timing and callback rules of WaitTimer. UI thread only.

#include <QDialog>
#include <QPointer>
#include <functional>

#include "core/waittimer.h"

class QLabel;
class QPushButton;
class QTimer;

namespace morvane {

class TfrmWaiting : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWaiting(QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const;
  QLabel *Label1 = nullptr;
  QPushButton *btCancall = nullptr;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

class WaitingService {
 public:
  // `clock` as for WaitTimer (tests inject one).
  explicit WaitingService(WaitTimer::Clock clock = {});
  ~WaitingService();

  // showwaiting(true, ...): opens the dialog or updates it (empty text keeps the label).
  void show(const QString &text, std::function<void()> onClose, int seconds = 0);
  // showwaiting(false).
  void hide();
  // One 10 ms step (run by the service's own timer; public so tests can step it).
  void tick();

  bool isOpen() const { return m_timer.isOpen(); }
  TfrmWaiting *window() const { return m_window; }
  const WaitTimer &timer() const { return m_timer; }

 private:
  void cancel();
  void afterClose();

  WaitTimer m_timer;
  QPointer<TfrmWaiting> m_window;
  QTimer *m_tick = nullptr;
};

}  // namespace morvane
