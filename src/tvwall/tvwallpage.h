#pragma once
// The TV-wall page of the main window ("电视墙", tab tabTVWall): it makes TfrmTVWall on first
// use and forwards the wall's window messages to it while it exists. The program installs the
// wall mirror into its model host with installTvWall (before the first link starts) and hands
// the page its model and the live page once they exist (TvWallContext). UI thread, except the
// hooks installTvWall puts into the host (workers).

#include <QMetaObject>

#include <atomic>
#include <functional>
#include <memory>

#include "core/app.h"
#include "model/host.h"
#include "widgets/mainpage.h"

namespace morvane {

class DevTree;
class TfrmTVWall;
class tDeviceMan;

// What the page needs from the program, filled in as the services come up.
struct TvWallContext {
  tApp *app = nullptr;
  tDeviceMan *man = nullptr;
  const DevTree *tree = nullptr;  // the live page's device tree
  std::atomic<bool> windowExists{false};
  std::function<void()> changed;  // the page attaches the model when it arrives
};
TvWallContext &tvWallContext();

// Installs the mirror's apply and link texts behind host.natCodeBack; texts are the tree's.
void installTvWall(ModelHost &host);

class TvWallPage : public MainPage {
 public:
  static const PageInfo kInfo;
  TvWallPage();
  ~TvWallPage() override;
  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *tab) override;
  void setStatusBar(StatusPanels *bar) override { m_status = bar; }
  bool handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  TfrmTVWall *window() const { return m_window; }

 private:
  StatusPanels *m_status = nullptr;
  TfrmTVWall *m_window = nullptr;
  // The tab may delete the window after this page: the page leaves its signal first.
  QMetaObject::Connection m_windowGone;
};

}  // namespace morvane
