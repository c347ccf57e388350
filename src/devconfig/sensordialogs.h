#pragma once
// The alarm-host dialog ("报警主机"), the alarm-input dialog ("报警输入设置") and the two link
// dialogs ("摄像机" and "输出" lists). The rules are logic/sensor.h's; these windows show and
// forward. UI thread only.

#include <QDialog>
#include <memory>
#include <optional>

#include "core/app.h"
#include "devconfig/logic/sensor.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QRadioButton;

namespace morvane {

class QtMessageTarget;
class SchedulePanel;

// Common part of the two link dialogs: a checked list "lv", "确定" and "取消".
class LinkDialog : public QDialog {
  Q_OBJECT
 public:
  LinkDialog(const QString &column, bool camera, QWidget *parent);
  tNatNvs *fnvsDev = nullptr;
  LinkList ray;
  // Fills the list from fnvsDev and ray (call before exec).
  void fill();
  QListWidget *lv = nullptr;
  void accept() override;

 private:
  bool m_camera;
  std::vector<LinkChoice> m_choices;
};

class TfrmCapWithEdit : public LinkDialog {
  Q_OBJECT
 public:
  explicit TfrmCapWithEdit(QWidget *parent) : LinkDialog(QStringLiteral("摄像机"), true, parent) {
    setObjectName(QStringLiteral("TfrmCapWithEdit"));
  }
};

class TfrmRayOutSet : public LinkDialog {
  Q_OBJECT
 public:
  explicit TfrmRayOutSet(QWidget *parent) : LinkDialog(QStringLiteral("输出"), false, parent) {
    setObjectName(QStringLiteral("TfrmRayOutSet"));
  }
};

// Sends `w` about `guid` through `node` (sendcmdX); `h` the answering window or none.
bool sendParamWrite(tJqNodebase &node, const TGUID &guid, const ParamWrite &w,
                    MsgHandle h = kNoHandle, uint8_t needback = 0);

class TfrmSensorAdd : public QDialog {
  Q_OBJECT
 public:
  TfrmSensorAdd(tdevsensor *host, QWidget *parent);
  void accept() override;  // "确定"
  const std::vector<ParamWrite> &lastWrites() const { return m_lastWrites; }

  tdevsensor *devsensor;
  tRDDevSensor RDDevSensor{};
  std::vector<tRDSensorOut> Outlist;
  QLineEdit *edName = nullptr, *edIp = nullptr, *edInputs = nullptr, *edOutputs = nullptr;
  QComboBox *cbModel = nullptr, *cbSerial = nullptr;
  QSpinBox *edPort = nullptr, *edBaud = nullptr;
  QCheckBox *cbUdp = nullptr, *cbAsync = nullptr;
  QRadioButton *rbNet = nullptr, *rbSerial = nullptr;
  QTableWidget *lvOut = nullptr;

 private:
  std::vector<ParamWrite> m_lastWrites;
};

class TfrmSensorInSet : public QDialog {
  Q_OBJECT
 public:
  TfrmSensorInSet(tApp *app, tdevsensor *host, int input, QWidget *parent);
  ~TfrmSensorInSet() override;
  MsgHandle handle() const;
  void onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void accept() override;  // "确定"
  const std::vector<ParamWrite> &lastWrites() const { return m_lastWrites; }
  // The new name handed back (empty when unchanged).
  std::string newName() const;

  tdevsensor *devsensor;
  int fidx;
  std::unique_ptr<InputEdit> m_edit;
  QLineEdit *edName = nullptr;
  SchedulePanel *plTime = nullptr;
  QListWidget *lbRecord = nullptr, *lbOutput = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void showLinks();
  void editLinks(bool output);
  tApp *m_app;
  std::unique_ptr<QtMessageTarget> m_target;
  bool m_read = false;
  std::vector<ParamWrite> m_lastWrites;
};

}  // namespace morvane
