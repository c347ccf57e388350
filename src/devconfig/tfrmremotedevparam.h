#pragma once
// "设备远程设置": the parameter dialog of one camera channel. The working state and every rule
// are ParamEdit's (logic/paramedit.h); this window fills its pages from it, forwards each edit
// and sends what "应用" gives. The read answer arrives as WM_StateMain at handle(). The dialog
// runs the channel's own preview (its own stream record and decoder port) on the camera page
// and the motion page. UI thread only.

#include <QDialog>
#include <memory>
#include <optional>

#include "core/app.h"
#include "devconfig/logic/paramedit.h"
#include "media/channelstream.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace morvane {

class PreviewPanel;
class QtMessageTarget;
class SchedulePanel;

class TfrmRemoteDEVParamOnvif : public QDialog {
  Q_OBJECT
 public:
  TfrmRemoteDEVParamOnvif(tApp *app, QWidget *parent);
  ~TfrmRemoteDEVParamOnvif() override;

  // The device and channel (before the read request).
  void init(tNatNvsDev *dv, int port);
  MsgHandle handle() const;
  // Sends the read request (96 with the group mask) answered to this window.
  bool sendRead();
  // The answer message (also the entry point of tests).
  void onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // "应用": sends the writes; the schedule message when it was held back.
  void apply();
  ParamEdit *edit() { return m_edit ? &*m_edit : nullptr; }
  // Shows page `index` of pgDevParam (0 info, 1 camera, 2 alarm, 3 recording, 4 network) and
  // alarm sub-page `alarm` (0 motion, 1 loss, 2 cover).
  void showPage(int index, int alarm = 0);
  // Writes sent by the last "应用" (tests look at them).
  const std::vector<ParamWrite> &lastWrites() const { return m_lastWrites; }

 protected:
  void showEvent(QShowEvent *e) override;
  void done(int r) override;

 private:
  QWidget *buildInfo();
  QWidget *buildCamera();
  QWidget *buildAlarm();
  QWidget *buildRecord();
  QWidget *buildNetwork();
  void fillAll();
  void fillStreams();
  void fillAlarm();
  void fillLinks();
  void pageChanged();
  void changed();
  void startPreview();
  void stopPreview();
  void editLinks(bool output);
  void copyToOthers();
  AlarmKind currentAlarm() const;

  tApp *m_app;
  std::unique_ptr<QtMessageTarget> m_target;
  tNatNvsDev *fdv = nullptr;
  int fport = 0, fcurCamera = 0;
  std::optional<ParamEdit> m_edit;
  bool m_filling = false;
  std::vector<ParamWrite> m_lastWrites;
  tJqPewInfo m_pew;  // the dialog's own preview slot
  bool m_previewing = false;

 public:
  // Controls named as in the operator's manual.
  QPushButton *btApply = nullptr, *btExit = nullptr, *btCopy = nullptr;
  QLabel *lbPending = nullptr;
  QWidget *plCamId = nullptr;
  QLineEdit *edCamId = nullptr, *Edit2 = nullptr;
  QTabWidget *pgDevParam = nullptr, *pgAlarm = nullptr;
  PreviewPanel *plCamaraPreview = nullptr;
  SchedulePanel *plTimeRecord = nullptr, *plTimeAlarm = nullptr;
  QLineEdit *edMaker = nullptr, *edStandard = nullptr, *edInputs = nullptr, *edDisks = nullptr,
            *edDecoders = nullptr, *edVersion = nullptr, *edSerial = nullptr, *edPackLen = nullptr;
  QComboBox *Cb_CIF = nullptr, *Cb_CIF1 = nullptr, *Cb_PicQuality = nullptr,
            *Cb_PicQuality1 = nullptr, *Cb_RateType = nullptr, *Cb_RateType1 = nullptr,
            *Cb_FrameRate = nullptr, *Cb_FrameRate1 = nullptr, *Cb_StreamType = nullptr,
            *Cb_StreamType1 = nullptr;
  QSpinBox *Cb_RateRange = nullptr, *Cb_RateRange1 = nullptr;
  QCheckBox *cbShowTime = nullptr, *cbShowName = nullptr;
  QSpinBox *edTimeLeft = nullptr, *edTimeTop = nullptr, *edNameLeft = nullptr, *edNameTop = nullptr;
  QCheckBox *cbMotionOn = nullptr, *cbLossOn = nullptr, *cbCoverOn = nullptr;
  QComboBox *cbMotionLevel = nullptr, *cbCoverLevel = nullptr;
  QCheckBox *cbShowArea = nullptr, *cbSetArea = nullptr;
  QListWidget *lbRecord = nullptr, *lbOutput = nullptr;
  QPushButton *btEditRecord = nullptr, *btEditOutput = nullptr;
  QLineEdit *edIp = nullptr, *edGate = nullptr, *edHttp = nullptr, *edRtsp = nullptr,
            *edDvrName = nullptr;
  QCheckBox *cbHttpOn = nullptr, *cbRtspOn = nullptr;
  QWidget *m_rateTypeRow[2]{};
  QWidget *m_alarmSide = nullptr;
};

}  // namespace morvane
