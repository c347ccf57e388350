#pragma once
// TfrmNvsSelect ("选择NVS"): picks one platform (ftype 0), camera (1) or alarm input (2) for
// the log window from a tree with check boxes: the platforms, a copy of the main device tree
// with every tick cleared, or the platforms with their alarm hosts and inputs. On "确定" the
// first ticked object of a fitting kind, in tree order, is the result. UI thread, modal.

#include <QDialog>

#include "syslog/logic/logquery.h"

class QTreeWidget;

namespace morvane {

class DevTree;

class TfrmNvsSelect : public QDialog {
  Q_OBJECT
 public:
  TfrmNvsSelect(int ftype, tDeviceMan *man, const DevTree *mainTree, QWidget *parent = nullptr);
  int ftype = 0;
  QTreeWidget *RzCheckTree1 = nullptr;
  // The result after "确定" (empty when nothing suitable was ticked).
  LogObject result;
  // "确定": reads the ticks into `result` and closes.
  void takeResult();
};

}  // namespace morvane
