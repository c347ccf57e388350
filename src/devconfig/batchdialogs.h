#pragma once
// "相机智能批量设置" and "报警输入批量设置": a template camera or alarm input and the ticked
// kinds of settings the platform copies to the others, one kind at a time (BatchSequencer).
// UI thread only.

#include <QDialog>
#include <memory>

#include "core/app.h"
#include "devconfig/logic/sensor.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace morvane {

class QtMessageTarget;

class BatchDialog : public QDialog {
  Q_OBJECT
 public:
  // `camera`: the camera dialog (40), else the input dialog (41).
  BatchDialog(tApp *app, bool camera, QWidget *parent);
  ~BatchDialog() override;
  MsgHandle handle() const;
  // The template: device or alarm host, channel or input number; the two names shown.
  tJqNodebase *fdv = nullptr;
  uint8_t fport = 0;
  void setNames(const QString &parent, const QString &tpl);
  void run();  // "执行"
  void onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Kinds sent, in order (tests look at them).
  const std::vector<int> &sent() const { return m_sent; }

  QLineEdit *Edit1 = nullptr, *Edit2 = nullptr;
  QListWidget *CheckListBox1 = nullptr;
  QLabel *Label4 = nullptr, *Label5 = nullptr;
  QPushButton *btRun = nullptr, *btCancel = nullptr;

 private:
  void send(std::optional<int> kind);
  // A kind's caption, with its result ("完成", "无应答") or none.
  void mark(int kind, const char *result);
  tApp *m_app;
  bool m_camera;
  std::unique_ptr<QtMessageTarget> m_target;
  std::unique_ptr<BatchSequencer> m_seq;
  std::vector<int> m_sent;
};

class TfrmBchset : public BatchDialog {
  Q_OBJECT
 public:
  TfrmBchset(tApp *app, QWidget *parent) : BatchDialog(app, true, parent) {}
};

class TfrmSensorBchset : public BatchDialog {
  Q_OBJECT
 public:
  TfrmSensorBchset(tApp *app, QWidget *parent) : BatchDialog(app, false, parent) {}
};

}  // namespace morvane
