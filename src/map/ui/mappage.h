#pragma once
// The map page of the main window ("电子地图", tab TabMap, strip button imgMap): TfrmMap made on
// first use inside its tab, with the frame's status bar, over the live page's device model and
// preview manager. And the test switches of the map (MORVANE_MAP, MORVANE_MAP_POPUP).
// UI thread only.

#include <memory>
#include <string>

#include "widgets/mainpage.h"

class QWidget;

namespace morvane {

class TfrmMap;

class MapPage : public MainPage {
 public:
  static const PageInfo kInfo;
  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *tab) override;
  void setStatusBar(StatusPanels *bar) override;
  TfrmMap *window() const { return m_frm; }

 private:
  TfrmMap *m_frm = nullptr;
  StatusPanels *m_status = nullptr;
};

std::unique_ptr<MainPage> makeMapPage();

// The switches, applied once the tree has loaded in `mainWindow`: `map` "refresh" opens the map
// page and runs "刷新", another text opens the page on the map of that name; `popup` "first" or a
// camera ID: once a map shows, that camera's symbol (or the first camera symbol) is clicked and
// its panel's "P" pressed. Empty values do nothing.
void applyMapHooks(QWidget *mainWindow, const std::string &map, const std::string &popup);

}  // namespace morvane
