#pragma once
// The tool menu's exports of the device tree: "导出设备信息" (devinfo.txt in the program folder)
// and "导出设备信息至EXCEL" (a workbook under a name the operator chooses, then opened with the
// desktop's program). UI thread.

#include <string>

class QWidget;

namespace morvane {

class DevTree;

// Nothing when the tree is empty; a write failure is logged.
void exportTreeText(const DevTree &tree, const std::string &rundir);
// Asks for the file (cancel: nothing); a workbook that cannot be written shows the error box.
void exportTreeExcel(QWidget *parent, const DevTree &tree);

}  // namespace morvane
