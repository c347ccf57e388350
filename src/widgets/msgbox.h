#pragma once
// The client's message boxes and the windowing services the application object calls
// (wait dialog, message boxes, event processing). UI thread only.

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "core/app.h"

class QWidget;

namespace morvane {

class WaitingService;

// The application title used on message boxes ("中心客户端" unless the program sets another).
QString appTitle();

// Yes/No box titled with the application title; idYes or idNo.
int showmsgbox(QWidget *parent, const QString &text);
// Yes/No box with the information icon, owned by `owner`; idYes or idNo.
int Msginfo(QWidget *owner, const QString &text);
// Yes/No box with the given title (the snapshot's question); idYes or idNo.
int msgYesNo(QWidget *parent, const QString &title, const QString &text);
// A box with one OK button, the given title and text (warnings of the windows).
void msgOk(QWidget *parent, const QString &title, const QString &text);

// AppUi over Qt: installed into the application object by the program entry.
class QtAppUi : public AppUi {
 public:
  QtAppUi();
  ~QtAppUi() override;
  void showwaiting(bool show, const std::string &text, std::function<void()> ontimeout,
                   MsgHandle owner, int seconds) override;
  int showmsgbox(const std::string &text) override;
  int Msginfo(MsgHandle owner, const std::string &text) override;
  void processMessages() override;

  WaitingService &waiting() { return *m_waiting; }

 private:
  std::unique_ptr<WaitingService> m_waiting;
};

}  // namespace morvane
