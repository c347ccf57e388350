#pragma once
// The login dialog (519x295, borderless, centred, its own background picture) and the re-login
// dialog of the tool menu. The login itself is done by LoginLogic; the windows only collect the
// fields and show the outcome. UI thread only.

#include <QDialog>
#include <functional>

#include "shell/logic/loginlogic.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace morvane {

class TfrmLogin : public QDialog {
  Q_OBJECT
 public:
  TfrmLogin(LoginLogic logic, QWidget *parent = nullptr);

  // Shows a failure text (a message box unless replaced, e.g. by tests).
  void setMessageBox(std::function<void(const QString &)> box) { m_box = std::move(box); }

  // Logs in with the fields; on success the dialog is accepted, else the failure text is shown
  // and the dialog stays open. Enter in any field or on the form does the same.
  bool Login();

  QLineEdit *Edit1 = nullptr;          // user name
  QLineEdit *Edit2 = nullptr;          // password
  QLineEdit *Edit3 = nullptr;          // server address or host name
  QSpinBox *RzNumericEdit1 = nullptr;  // server port
  QPushButton *Image2 = nullptr;       // log in
  QPushButton *Image3 = nullptr;       // cancel

 protected:
  void showEvent(QShowEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;

 private:
  void loadValues();
  LoginLogic m_logic;
  std::function<void(const QString &)> m_box;
  QPoint m_dragFrom;
  bool m_loaded = false;
};

// Checks a name and password against the local user table ("换身份登录").
class TfrmRelogin : public QDialog {
  Q_OBJECT
 public:
  using LocalLogin = std::function<bool(const std::string &name, const std::string &pass)>;
  explicit TfrmRelogin(LocalLogin localLogin, QWidget *parent = nullptr);
  void setMessageBox(std::function<void(const QString &)> box) { m_box = std::move(box); }
  // "确定": accepted on success, else the failure text and the dialog stays open.
  bool confirm();
  QString enteredName() const;

  QLineEdit *Edit1 = nullptr;
  QLineEdit *Edit2 = nullptr;
  QPushButton *Button1 = nullptr;
  QPushButton *Button2 = nullptr;

 private:
  LocalLogin m_localLogin;
  std::function<void(const QString &)> m_box;
};

}  // namespace morvane
