#pragma once
// TfrmMap, the map page's window ("电子地图"): the map list on the left ("资源列表", "地图列表",
// tvMapDev), on the right the tool bar ("刷新", "放大", "缩小", "原始") over the scroll box that
// holds the chart view. "刷新" fetches every map of the platform into "ClientToPu" (MapFetch);
// selecting a map shows its picture with live symbols; a click on a camera symbol opens its
// floating panel beside it. Beyond that: Ctrl+wheel zooms smoothly about the cursor, a mini-map
// shows where the view is and pans by dragging, and a symbol going into alarm is centred unless
// the operator panned in the last 10 s.
//
// UI thread only. The alarm book is filled on link workers through the model's notice
// listeners; the window reads it on a timer.

#include <QImage>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map/mapfetch.h"
#include "map/mapgeometry.h"
#include "map/mapload.h"
#include "map/mapsymbols.h"

class QLabel;
class QToolButton;
class QTreeWidget;
class QTimer;

namespace morvane {

class MapBox;
class MapSymbolItem;
class MiniMap;
class StatusPanels;
class TMFlowChart;
class tDeviceMan;
class tJQCtrl;
class tJQCtrlMen;
class tVideoPrivew;
class QtDispatcher;

struct TfrmMapDeps {
  tDeviceMan *model = nullptr;  // null: no platform yet, the window stays empty
  std::string runDir;           // with a trailing '/'
  // The live preview manager whose records the panels borrow (may return null).
  std::function<tVideoPrivew *()> preview;
  // The file links; empty: links of the channel streams' pool.
  MapLinkFactory linkFactory;
  // The wait note: show (with its cancel action) or close. Empty: the application's wait dialog.
  std::function<void(bool show, std::function<void()> onCancel)> waitNote;
};

class TfrmMap : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMap(TfrmMapDeps deps, QWidget *parent = nullptr);
  ~TfrmMap() override;

  void setStatusBar(StatusPanels *bar) { fStatusBar = bar; }

  // "刷新", "放大", "缩小", "原始" as the buttons do them.
  bool refresh();
  void zoomInStep();
  void zoomOutStep();
  void actualSize();
  // Smooth zoom by `factor` keeping `anchor` (a point of the scroll box) in place.
  void zoomAbout(double factor, QPoint anchor);
  // Pans the view by `delta` pixels (the operator's drag).
  void pan(QPoint delta);

  // Shows the map of that name; false when it is not in the list.
  bool showMapNamed(const std::string &utf8);
  const std::vector<MapName> &mapNames() const { return fls; }
  std::string currentMap() const { return m_current; }
  // A click on a symbol: a bound camera gets its panel (nothing for anything else).
  tJQCtrl *selectSymbol(MapSymbolItem *symbol);

  TMFlowChart *view() const { return FView; }
  QWidget *scrollBox() const;
  MapZoom zoom() const { return m_zoom; }
  QPoint viewPos() const;
  tJQCtrlMen *panels() const { return m_pool.get(); }
  MapFetch *fetch() const { return m_fetch.get(); }
  MapAlarms &alarms() { return *m_alarms; }
  // Stops the preview of every panel (the shutdown does it before the links and the pool go).
  void stopPanels();
  // Refreshes the symbols' looks now (the timer does it ten times a second).
  void updateSymbols();
  // Repaints of symbols since the start (tests: only changed symbols repaint).
  uint64_t symbolRepaints() const { return m_symbolRepaints; }

 signals:
  // A map is shown (after its files were read).
  void mapShown(const QString &name);
  // A fetch ended (ok or not).
  void fetchEnded(bool ok);

 protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void FormShow();
  void readList();
  void rebuildTree();
  void showMap(const MapName &name);
  void setView(MapZoom z, QPoint pos);
  void focusAlarms();
  void status(const QString &text);
  void info(const QString &text);
  void askRetry();
  MapFetch *ensureFetch();

  TfrmMapDeps m_deps;
  StatusPanels *fStatusBar = nullptr;
  QImage fbackimage;
  TMFlowChart *FView = nullptr;
  [[maybe_unused]] bool fedit = false;  // edit mode: always off (maps are made elsewhere)
  std::vector<MapName> fls;
  MapFolder m_folder;
  std::unique_ptr<MapFetch> m_fetch;
  std::shared_ptr<QtDispatcher> m_dispatcher;
  std::unique_ptr<tJQCtrlMen> m_pool;
  std::shared_ptr<MapAlarms> m_alarms;
  int m_listener = 0;

  QTreeWidget *tvMapDev = nullptr;
  MapBox *m_box = nullptr;
  MiniMap *m_mini = nullptr;
  QToolButton *btRefresh = nullptr;
  QTimer *m_stateTimer = nullptr;
  MapZoom m_zoom;
  std::string m_current;
  bool m_shown = false;
  bool m_blinkOn = false;
  int m_blinkTicks = 0;
  uint64_t m_symbolRepaints = 0;
  std::chrono::steady_clock::time_point m_lastPan{};
};

}  // namespace morvane
