#pragma once
// TfrmMainform ("中心客户端"): the borderless, maximised main window. It is the frame of the
// pages: the tool strip with a button per page, the page stack, the status bar, the tool menu,
// and the routing of the device model's window messages — the loading of the device tree and
// its final step are its own, everything else is offered to the pages (live view first). It
// knows a page only through MainPage and one table of pages (shell/pages.h). UI thread only.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "core/app.h"
#include "live/livepage.h"

class QAction;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace morvane {

class tClientDb;

class MainLoadLogic;
class QtMessageTarget;
class StatusPanels;

// What the window needs from the program around it.
struct MainformDeps {
  tApp *app = nullptr;
  // tApp.start and initDev: brings the services up with this window as the receiver of the
  // model's messages; returns the device model (owned by the caller) or null.
  std::function<tDeviceMan *(MsgHandle mainForm)> start;
  PreviewStreamOps streamOps;
  // The re-login dialog's check against the local user table.
  std::function<bool(const std::string &name, const std::string &pass)> localLogin;
  // Where snapshots go when the client settings name no directory.
  std::string capdir;
  // The preview scenes (owned by the caller; may be null: no scene page).
  tSences *scenes = nullptr;
  // "关闭报警声音" (may be empty).
  std::function<void()> stopAlarmSound;
  // The live-state window's alarm sound (may be empty).
  std::function<void()> playAlarmSound;
  // The client database, where "系统设置" stores the settings row (may be null).
  tClientDb *db = nullptr;
};

class TfrmMainform : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMainform(MainformDeps deps, QWidget *parent = nullptr);
  ~TfrmMainform() override;

  MsgHandle handle() const;
  bool initOver() const { return m_finalDone; }
  QString statusText(int panel) const;
  // The live page: the device tree's master copy and the live grid.
  LivePage *livePage() const { return m_live; }
  // Opens the page whose icon name is `key` ("live", "tvwall", ...), its right checked as the
  // strip does; false when there is no such page.
  bool openPage(const std::string &key);
  // Run once, after the final loading step (tree complete, wait dialog closed).
  void setLoadedHook(std::function<void()> fn) { m_loadedHook = std::move(fn); }

 protected:
  void showEvent(QShowEvent *event) override;
  // Double-click on the logo minimises.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct Page {
    std::unique_ptr<MainPage> page;  // null for the live page, which is a child widget
    MainPage *view = nullptr;
    QWidget *tab = nullptr;
    QToolButton *button = nullptr;
  };
  void buildToolStrip(QWidget *parent);
  void buildPages();
  void buildToolMenu();
  void FormShow();
  void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  bool onClientCmd(uintptr_t wParam, intptr_t lParam);
  void finalStep();
  // The strip's page switch: the page's right first, then its window (made on first use).
  void switchPage(Page &p);
  void showPage(Page &p);
  Page &livePageEntry() { return m_pages.front(); }

  MainformDeps m_deps;
  QtMessageTarget *m_target = nullptr;
  tDeviceMan *m_man = nullptr;
  std::unique_ptr<MainLoadLogic> m_load;
  LivePage *m_live = nullptr;
  std::vector<Page> m_pages;  // strip order, the live page first
  bool m_shown = false;
  bool m_finalDone = false;
  std::function<void()> m_loadedHook;

  QWidget *m_strip = nullptr;
  QWidget *m_logo = nullptr;
  QStackedWidget *pgMain = nullptr;
  StatusPanels *sbarInfo = nullptr;
  QToolButton *imgSet = nullptr, *imgExit = nullptr;
  QMenu *pmTool = nullptr;
  QAction *N9 = nullptr, *N10 = nullptr, *N12 = nullptr;
};

}  // namespace morvane
