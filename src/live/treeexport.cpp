/*
 * Exports the device tree either as text into the run directory or as a workbook under a path
 * picked in a save dialog, which is opened once written.
 */
#include "live/treeexport.h"

#include <QFileDialog>
#include <QMessageBox>

#include "live/logic/devexport.h"
#include "live/logic/devtree.h"
#include "widgets/fileexplorer.h"

namespace morvane {

void exportTreeText(const DevTree &tree, const std::string &rundir) {
  if (tree.empty()) return;
  exportDevInfoText(tree, rundir);  // a write failure is logged there
}

void exportTreeExcel(QWidget *parent, const DevTree &tree) {
  QString filter;
  const QString name = QFileDialog::getSaveFileName(
      parent, QString(), QString(),
      QStringLiteral("Excel 工作簿(*.xlsx);;Excel 97-2003工作簿(*.xls)"), &filter);
  if (name.isEmpty()) return;
  // The dialog leaves the chosen entry in filter; only the .xls entry contains 97-2003, so that
  // choice gives 2 and the .xlsx one gives 1.
  const int index = filter.contains(QStringLiteral("97-2003")) ? 2 : 1;
  const std::string file = excelFileName(name.toStdString(), index);
  std::string error;
  if (!exportDevInfoXlsx(tree, file, &error)) {
    QMessageBox::critical(parent, QStringLiteral("Error"), QString::fromUtf8(kExcelStartError));
    return;
  }
  openWithDesktop(file);
}

}  // namespace morvane
