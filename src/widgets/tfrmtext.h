#pragma once
// The one-line text dialog every page uses to name what it saves (scenes, maps). UI thread.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace morvane {

// Asks for one line of text; the opener sets the caption and the length limit.
class Tfrmtext : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrmtext(QWidget *parent = nullptr);
  QLineEdit *Edit1 = nullptr;
  QPushButton *btOk = nullptr;
  QPushButton *btCancel = nullptr;
};

}  // namespace morvane
