#pragma once
// "复制到其他摄像机": the chosen pages of the channel shown in the parameter dialog copied to the
// chosen cameras of its platform, one camera at a time: read it, set the pages' values it can
// take, send what "应用" gives, read it back and show the camera's result. UI thread only.

#include <QDialog>
#include <memory>
#include <optional>

#include "devconfig/logic/paramedit.h"
#include "model/nodes.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace morvane {

class QtMessageTarget;

class TfrmParamCopy : public QDialog {
  Q_OBJECT
 public:
  // `source`: the values to copy (the source dialog's keys); `from` the channel they belong to.
  TfrmParamCopy(tNatDevPort *from, KeyValues source, QWidget *parent);
  ~TfrmParamCopy() override;
  MsgHandle handle() const;
  void run();  // "复制"
  void onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Seconds to wait for each answer (60 unless a test shortens it).
  void setTimeout(int ms);

  QCheckBox *cbCamera = nullptr, *cbRecord = nullptr, *cbAlarm = nullptr;
  QListWidget *lvCameras = nullptr, *lvResults = nullptr;
  QLabel *lbSummary = nullptr;
  QPushButton *btCopy = nullptr, *btClose = nullptr;

 private:
  void next();
  bool sendRead(tNatDevPort &ch);
  void result(const QString &text, bool copied);

  tNatDevPort *m_from;
  KeyValues m_source;
  std::unique_ptr<QtMessageTarget> m_target;
  std::vector<tNatDevPort *> m_choices, m_targets;
  std::vector<std::string> m_pages;
  size_t m_at = 0, m_copied = 0;
  bool m_verifying = false;
  std::optional<ParamEdit> m_edit;
  KeyValues m_expected;
  QTimer *m_timer = nullptr;
};

}  // namespace morvane
