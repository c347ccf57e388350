#pragma once
// The system-log page ("系统日志", tab TabLog; its right is rbgSys/rbsysLog): the window
// TfrmLog, made on first use; it reaches the device model once the tree has loaded. UI thread.

#include <QObject>
#include <QPointer>

#include "syslog/tfrmlog.h"
#include "widgets/mainpage.h"

namespace morvane {

class LogPage : public QObject, public MainPage {
  Q_OBJECT
 public:
  static const PageInfo kInfo;
  explicit LogPage(QObject *parent = nullptr) : QObject(parent) {}
  ~LogPage() override;
  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *tab) override;
  void treeLoaded(const PageContext &ctx) override;
  TfrmLog *window() const { return m_window; }

 private:
  PageContext m_ctx;
  bool m_loaded = false;
  QPointer<TfrmLog> m_window;
};

}  // namespace morvane
