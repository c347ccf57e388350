/*
 * Builds the client's modal message boxes and adapts them, together with the wait dialog and event
 * processing, to the AppUi interface. The Yes/No functions share one helper, which sets the
 * captions and turns the result into idYes or idNo. The QtAppUi methods convert std::string to
 * QString and use the active window as the parent. Each box runs its own event loop, so timers and
 * posted events still run while the caller waits.
 */
#include "widgets/msgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "widgets/tfrmwaiting.h"

namespace morvane {

// Qt returns the application name when no display name was set, so a display name equal to it
// counts as not set.
QString appTitle() {
  const QString t = QGuiApplication::applicationDisplayName();
  return t.isEmpty() || t == QCoreApplication::applicationName() ? QStringLiteral("中心客户端") : t;
}

namespace {
int yesNo(QWidget *parent, QMessageBox::Icon icon, const QString &text,
          const QString &title = appTitle()) {
  QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否"));
  for (QAbstractButton *b : box.buttons()) b->setIcon(QIcon());  // plain text buttons
  // Escape or closing the box counts as the No button, so both give idNo.
  return box.exec() == QMessageBox::Yes ? idYes : idNo;
}
}  // namespace

int showmsgbox(QWidget *parent, const QString &text) {
  return yesNo(parent, QMessageBox::NoIcon, text);
}

int Msginfo(QWidget *owner, const QString &text) {
  return yesNo(owner, QMessageBox::Information, text);
}

int msgYesNo(QWidget *parent, const QString &title, const QString &text) {
  return yesNo(parent, QMessageBox::NoIcon, text, title);
}

void msgOk(QWidget *parent, const QString &title, const QString &text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  box.exec();
}

QtAppUi::QtAppUi() : m_waiting(std::make_unique<WaitingService>()) {}
QtAppUi::~QtAppUi() = default;

void QtAppUi::showwaiting(bool show, const std::string &text, std::function<void()> ontimeout,
                           MsgHandle, int seconds) {
  if (show)
    m_waiting->show(QString::fromStdString(text), std::move(ontimeout), seconds);
  else
    m_waiting->hide();
}

int QtAppUi::showmsgbox(const std::string &text) {
  // The namespace must be spelled out: the plain name would find this member function instead.
  return morvane::showmsgbox(QApplication::activeWindow(), QString::fromStdString(text));
}

int QtAppUi::Msginfo(MsgHandle, const std::string &text) {
  // Handles do not name widgets; the active window owns the box.
  return morvane::Msginfo(QApplication::activeWindow(), QString::fromStdString(text));
}

void QtAppUi::processMessages() {
  // Handlers run inside this call, user input included, so a caller must expect its own state to
  // change.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace morvane
