#pragma once
// TfrmCamID ("摄像机ID编码"): the cameras of the live-state camera table with an editable
// camera-ID column. A double-click on a camera row opens the one-line editor CamID (at most 20
// characters) over its "摄像机ID" cell; a click on the table or another double-click commits it.
// "保存" keeps the IDs in the client database (table JQRDNatDevPort: fparentguid, fport,
// fSipID); "从文件导入" reads "CAMERA-ID,ID" lines and lists the lines it could not use. The
// column starts with the stored ID, else the channel's own SIP ID. UI thread, modal.

#include <QDialog>
#include <string>

#include "devstate/logic/statetables.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

class TfrmCamID : public QDialog {
  Q_OBJECT
 public:
  // `dbFile`: the client database ("" keeps nothing).
  TfrmCamID(const StateTable &cameras, std::string dbFile, QWidget *parent = nullptr);

  QTreeWidget *tvDev = nullptr;
  QLineEdit *CamID = nullptr;
  QTreeWidgetItem *feditnode = nullptr;

  // The double-click on a row: rows with children open nothing.
  void startEdit(QTreeWidgetItem *item);
  // Writes the editor's text into the remembered row when it differs; hides the editor.
  void commitEdit();
  // "保存": false (after a message) when the IDs could not be kept.
  bool save();
  // "从文件导入" of a file's text: the unknown camera IDs and unusable lines.
  QStringList importText(const std::string &text);
  // The row of a camera ID, or null.
  QTreeWidgetItem *itemOf(const std::string &cameraId) const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void copyRows(const StateRow &row, QTreeWidgetItem *parent);
  std::string m_dbFile;
  std::map<std::string, std::string> m_stored;
};

// The camera ID a leaf of the camera table stands for ("" for other rows).
std::string cameraIdOfRow(const tJqNodebase *node);

}  // namespace morvane
