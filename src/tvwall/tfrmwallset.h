#pragma once
// TfrmWallSet ("电视墙布局设置"): the rows and columns of the wall. UI thread.

#include <QDialog>

class QSpinBox;
class QPushButton;

namespace morvane {

class TfrmWallSet : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWallSet(QWidget *parent = nullptr);
  int rows() const;
  int cols() const;
  QSpinBox *edRow = nullptr;  // "行数"
  QSpinBox *edCol = nullptr;  // "列数"
  QPushButton *btOk = nullptr, *btCancel = nullptr;
};

}  // namespace morvane
