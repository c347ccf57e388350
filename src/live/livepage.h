#pragma once
// The live page ("实时监控", tab TabPreview): on the left the cameras heading, the tree search,
// the device tree tvDev (the master copy of the tree the other pages copy) and the camera
// control pages (PTZ, colour, scenes); on the right the video toolbar, the live grid and the
// run information. It answers the window messages of the live view (log lines, camera states,
// presets, the map's "show this camera", redraws) and runs the camera and scene tours. The
// logic is in live/logic; this class wires widgets to it. UI thread only.
//
// One class in several files: livepage.cpp (layout, first show, messages, tree),
// livepage_controls.cpp (PTZ, colour and scene pages), livepage_view.cpp (menus, keyboard,
// layouts, full screen, tours).

#include <QHash>
#include <chrono>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/app.h"
#include "live/logic/cameratour.h"
#include "live/logic/devtree.h"
#include "live/logic/livectrl.h"
#include "live/logic/scenelist.h"
#include "live/logic/tilealarms.h"
#include "media/ui/droprunner.h"
#include "media/ui/tvideoprivew.h"
#include "widgets/mainpage.h"
#include "widgets/qttreesink.h"

class QAction;
class QLabel;
class QTimer;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSlider;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

class DelayedWait;
class QtDispatcher;
class tSences;

struct LivePageDeps {
  tApp *app = nullptr;
  PreviewStreamOps streamOps;
  // Where snapshots go when the client settings name no directory.
  std::string capdir;
  // The preview scenes (owned by the caller; may be null: no scene page).
  tSences *scenes = nullptr;
};

class LivePage : public QWidget, public MainPage {
  Q_OBJECT
 public:
  static const PageInfo kInfo;

  LivePage(LivePageDeps deps, QWidget *parent);
  ~LivePage() override;

  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *) override { return this; }
  void setStatusBar(StatusPanels *bar) override { m_status = bar; }
  bool handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // The window this page lives in: its keyboard (F11, Esc, Delete, Ctrl+1/4/9/6) and its size
  // (the full-screen grid covers it). Once, before the first show.
  void attachWindow(QWidget *window);
  // Brings this page to the front (the frame's page switch); used by "show this camera".
  void setActivate(std::function<void()> fn) { m_activate = std::move(fn); }
  // The frame's first show, before the services start: layout entries within `fndiv`, the
  // preview manager on the grid area, answers addressed to `frame`, control page 0.
  void FormShow(MsgHandle frame);
  // After the services started with device model `man` (may be null): snapshot folder of the
  // settings, the grid's window count, the scene list.
  void started(tDeviceMan *man);
  // The tours stop before the grid and tree they walk go. Idempotent.
  void stopTours();
  // The layout and each window's camera and stream type go to "Client.ini" (at exit, before
  // the previews stop) and come back after the next login once the tree is loaded, unless the
  // operator turned "启动时恢复上次画面" off. Cameras that no longer exist are named in the
  // status bar; the rest open. Returns the windows opened.
  void saveLastView();
  int restoreLastView();
  // The frame's final loading step has run: when a server's tree has not arrived (the wait
  // gave up) the tree and the status bar say "设备列表未加载完成" with a "重新加载" action;
  // then the last view is restored.
  void loadFinished();
  // Every top-level server's device tree (or list of child servers) has arrived.
  bool treeComplete() const;

  tVideoPrivew *videoPrivew() const { return m_preview; }
  // The device model the page was started with (null before).
  tDeviceMan *deviceModel() const { return m_man; }
  QTreeWidget *deviceTree() const { return tvDev; }
  DevTree &devTree() { return m_tree; }
  const DevTree &devTree() const { return m_tree; }
  // The tree item of channel `port` of `dev`, or null (findnodeBydevPort).
  QTreeWidgetItem *findnodeBydevPort(const tNatNvsDev &dev, int port) const;
  // Shows a server's link state on its tree item: 1 on line, 0 off line. Any thread (the
  // change is carried out on the UI thread); a node without an item is left alone.
  void setTreeIcon(tJqNodebase &node, int online);
  // Collapses the first root node with all its descendants.
  void collapseFirstRoot();

  // The wait dialog's texts of the grid changes (shown only when a change takes a while).
  static const char *const kLayoutBusyText;
  static const char *const kRecallBusyText;
  static const char *const kTourBusyText;
  // The grid change that may show them (null before the page is made).
  DelayedWait *gridBusy() const { return m_busy; }

  // Layout menu entry with `count` windows.
  void chooseLayout(int count);
  // A double-click on a scene of the list: the scene's layout, then each saved camera in its
  // saved window.
  void recallScene(tRDScense &scene);
  // What each window of the current layout shows, in window order (as a scene saves it).
  std::vector<LiveWindowInfo> allWindows() const;
  // The operator may choose `count` windows: a layout menu entry with that tag is offered
  // (not above the highest division of Client.ini).
  bool layoutAllowed(int count) const;
  // "全屏" of the video toolbar: the grid alone fills the window, or goes back.
  void setGridFullScreen(bool on);
  bool gridFullScreen() const { return m_gridFull; }
  // Stream type of the previews opened from now on (0 main, 1 sub) and the stream button's text.
  void setStreamType(int channeltype);
  // "像机控制" and "运行信息" of the tool menu.
  void setControlsVisible(bool on);
  void setLogVisible(bool on);
  // "远程设置" of the device menu: the frame hands over the parameter dialog's opener; the item
  // is enabled once there is one. openParams runs it for `node` as the item does (right check,
  // a node without children).
  void setParamsOpener(std::function<void(tJqNodebase *node)> fn);
  void openParams(DevTreeItem *item);

 protected:
  // Double-click on the run information clears it; the window's size follows the full grid.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // livepage.cpp
  QWidget *buildTreeColumn(QWidget *parent);
  QWidget *buildGridColumn(QWidget *parent);
  void onClientCmd(uintptr_t wParam, intptr_t lParam);
  void mirrorChanged(DevTreeItem &item);
  DevTreeItem *itemOf(QTreeWidgetItem *view) const { return m_items.value(view, nullptr); }
  void selectNode(tJqNodebase *node);
  void searchTree();
  void startSequence();
  LiveWindowInfo windowInfo(int window) const;
  void currentWindowChanged(int window);
  // livepage_controls.cpp
  QTabWidget *buildControlPages(QWidget *parent);
  void showImageParams(bool allowRequest);
  void onPtzPress(uint8_t subcode);
  void onPtzRelease(uint8_t subcode);
  void onPtzClick(uint8_t subcode);
  bool sendToCurrent(const DeviceCommand &c);
  void fillScenes();
  void saveScene();
  void recallScene(QTreeWidgetItem *item);
  void deleteScene();
  // livepage_link.cpp
  QLabel *buildLinkBanner(QWidget *parent);
  void onLinkState(bool up, tNatNvsNodebase *node);
  void refreshLinkBanner();
  // Windows of the live grid showing a camera of `server`.
  std::vector<int> windowsOfServer(const tNatNvsNodebase *server) const;
  // livepage_tree.cpp
  void applyTreeFilter();
  void openFirstMatch();
  void setCameraTooltip(DevTreeItem &item);
  // Cameras shown in a window are bold in the tree.
  void markCamerasOnScreen();
  // livepage_alarm.cpp
  void onCameraAlarm(int subcode, tJqNodebase *node);
  // Every window of a camera in alarm shows it; the others do not. Run after each notice and
  // by the blink timer (so a window opened on a camera in alarm shows it too).
  void syncAlarmTiles();
  void blinkAlarmItems();
  // livepage_busy.cpp
  void buildBusy();
  // A grid change begins: the wait dialog shows `textUtf8` if, after a short delay, a window
  // that streams has not yet painted a picture since.
  void beginBusy(const char *textUtf8);
  bool gridSettled() const;
  // livepage_view.cpp
  void buildMenus();
  void checkStreamType(int channeltype);
  void toggleSound();
  void toggleCameraTour();
  void toggleSceneTour();

  class TourAdapter;
  class SceneAdapter;

  LivePageDeps m_deps;
  std::shared_ptr<QtDispatcher> m_dispatcher;
  MsgHandle m_frame = kNoHandle;
  tDeviceMan *m_man = nullptr;
  StatusPanels *m_status = nullptr;
  QWidget *m_window = nullptr;
  std::function<void()> m_activate;
  QtTreeSink m_sink{nullptr};
  DevTree m_tree;
  QHash<QTreeWidgetItem *, DevTreeItem *> m_items;
  tVideoPrivew *m_preview = nullptr;
  DropRunner *m_sequence = nullptr;
  DropRunner *m_recall = nullptr;
  TreeSearch m_search;
  std::unique_ptr<TourAdapter> m_tourTree;
  std::unique_ptr<CameraTour> m_tour;
  std::unique_ptr<SceneAdapter> m_sceneTarget;
  std::unique_ptr<LiveSceneList> m_sceneList;
  QLabel *m_notFound = nullptr;
  QWidget *m_treeIncomplete = nullptr;
  QTimer *m_treeWatch = nullptr;
  void reloadTree();
  QTimer *m_markTimer = nullptr;
  std::vector<QTreeWidgetItem *> m_marked;
  TileAlarms m_alarms;
  QTimer *m_alarmTimer = nullptr;
  bool m_blinkOn = false;
  std::vector<QTreeWidgetItem *> m_blinking;
  QLabel *m_linkBanner = nullptr;
  QTimer *m_linkTimer = nullptr;
  std::vector<tNatNvsNodebase *> m_lostServers;
  DelayedWait *m_busy = nullptr;
  std::chrono::steady_clock::time_point m_busyBegan{};
  bool m_busyShown = false;  // the wait dialog was opened by a grid change
  bool m_gridFull = false;
  bool m_toursStopped = false;

  // Controls named as in the operator's manual.
  QTreeWidget *tvDev = nullptr;
  QAction *N15 = nullptr;
  std::function<void(tJqNodebase *)> m_paramsOpener;
  QLineEdit *SearchTextEdit = nullptr;
  QWidget *m_ctrlHeading = nullptr;
  QTabWidget *pgCtrl = nullptr;
  QWidget *PlMain = nullptr;
  QPlainTextEdit *moLog = nullptr;
  QToolButton *tbScrren = nullptr, *tbFull = nullptr, *tbTurn = nullptr, *tbCapture = nullptr,
              *tbSound = nullptr, *btChanneltype = nullptr, *btSceneSave = nullptr,
              *btSceneTurn = nullptr;
  QMenu *pmDev = nullptr, *pmDiv = nullptr, *pmChanneltype = nullptr, *PmPreview = nullptr,
        *pmScene = nullptr;
  QAction *NFull = nullptr;
  QTreeWidget *tvScene = nullptr;
  QComboBox *ComboBox1 = nullptr;
  QSlider *TrackBar1 = nullptr;
  QSlider *tbaBrightness = nullptr, *tbarContrast = nullptr, *tbarSaturation = nullptr,
          *tbarhue = nullptr;
};

}  // namespace morvane
