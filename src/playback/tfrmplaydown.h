#pragma once
// The two download dialogs of the playback window: TfrmPlayDown ("历史录像下载") confirms the
// range, type and target of one file; TtfrmMuitiDownlodad ("文件批量下载") the type and folder
// of "下载所有文件". Both turn the answer into the download manager's tasks. UI thread.

#include <QDialog>
#include <string>
#include <vector>

#include "playback/logic/downloadengine.h"
#include "playback/logic/playsearch.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

namespace morvane {

class tApp;

class TfrmPlayDown : public QDialog {
  Q_OBJECT
 public:
  TfrmPlayDown(QWidget *parent, std::string recordPath);
  std::string sDevName;
  std::string sPath;
  // The file's begin and end into the pickers (a new name is proposed).
  void setRange(double begin, double end);
  double begin() const;
  double end() const;
  int type() const;  // 0 TS, 1 raw
  QString fileName() const;
  // "确定": false with the message when no file is named.
  bool confirm();
  // The tasks of the answer: a platform file in 30-minute pieces named after the device and
  // the piece, a device file as one task under the dialog's name.
  std::vector<DownloadRequest> tasks(tNatNvsDev *dev, const RecordingRow &row) const;

  QLineEdit *Edit1 = nullptr;
  QComboBox *ComboBox1 = nullptr;

 private:
  void proposeName();
  std::string m_recordPath;
  QDateEdit *dtBegin = nullptr, *dtEnd = nullptr;
  QTimeEdit *dtBeginT = nullptr, *dtEndT = nullptr;
  bool m_filling = false;
};

class TtfrmMuitiDownlodad : public QDialog {
  Q_OBJECT
 public:
  TtfrmMuitiDownlodad(QWidget *parent, tApp *app);
  int type() const;
  std::string folder() const;
  // One task for the whole file, in a sub-folder of the device.
  std::vector<DownloadRequest> tasksFor(tNatNvsDev *dev, const RecordingRow &row) const;

  QComboBox *ComboBox1 = nullptr;
  QLineEdit *Edit1 = nullptr;

 private:
  tApp *m_app;
};

}  // namespace morvane
