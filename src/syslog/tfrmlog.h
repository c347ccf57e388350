#pragma once
// TfrmLog: the system-log window. The list lvLog ("设备类型", "日志类型", "时间", "对象",
// "描述") above a bar with the device type cbbDevtype, the object RzEdit1 with "...", the log
// type cbbLogtype, the range dtBegin/dtBeginT to dtEnd/dtEndT and the buttons "查找",
// "Excel导出" and "打印". A search lists the foot-switch alarms of the begin date, then asks
// the platform (99) and replaces the list with its answer. "打印" shows the print preview of
// the report (A4, margins left/top 20 mm, others 12.7 mm, "日志报表" atop each page, page
// numbers; printing to a PDF file is offered); with MORVANE_PRINT_PDF=FILE it writes FILE
// without dialogs. UI thread only.

#include <QWidget>
#include <string>

#include "syslog/logic/logexport.h"
#include "syslog/logic/logquery.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTimeEdit;
class QTreeWidget;

namespace morvane {

class DevTree;
class QtMessageTarget;

class TfrmLog : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmLog(QWidget *parent = nullptr);
  ~TfrmLog() override;
  // The device model and the main tree, once loaded (may be null before).
  void setModel(tDeviceMan *man, const DevTree *tree);
  MsgHandle handle() const;

  QTreeWidget *lvLog = nullptr;
  QComboBox *cbbDevtype = nullptr, *cbbLogtype = nullptr;
  QLineEdit *RzEdit1 = nullptr;
  QPushButton *btSelect = nullptr, *btFind = nullptr, *btExcel = nullptr, *btPrint = nullptr;
  QDateEdit *dtBegin = nullptr, *dtEnd = nullptr;
  QTimeEdit *dtBeginT = nullptr, *dtEndT = nullptr;

  // The chosen object (what "..." sets after the selection dialog).
  void setObject(const LogObject &o);
  const LogObject &object() const { return m_object; }
  // "查找". Returns whether a query was sent.
  bool search();
  // The query awaiting its answer (none once answered).
  const std::optional<tsearchlog> &pendingQuery() const { return m_sent; }
  // The list's texts.
  TextRows rows() const;
  // Writes the export (xlsx, or text for a ".txt" name); false with `error` set.
  bool writeExport(const std::string &file, std::string *error = nullptr) const;
  // The report on `printer` (the preview and the PDF hook paint through it).
  // False when the printer could not be opened (its file cannot be made).
  bool paintReport(QPrinter &printer) const;
  // Writes the report as a PDF file; false (nothing left behind) when it cannot be written.
  bool printToPdf(const std::string &file) const;
  // Where the foot-switch files are read (the run directory).
  void setRunDir(std::string dir) { m_runDir = std::move(dir); }

 private:
  void onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void chooseObject();
  void exportExcel();
  void print();
  void addRow(const LogRow &r);

  tDeviceMan *m_man = nullptr;
  const DevTree *m_tree = nullptr;
  QtMessageTarget *m_target = nullptr;
  LogObject m_object;
  std::optional<tsearchlog> m_sent;
  std::string m_runDir;
};

}  // namespace morvane
