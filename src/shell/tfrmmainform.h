#pragma once
// TfrmMainform ("中心客户端"): the borderless, maximised main window. It receives the device
// model's window messages, builds the device tree while the platform's answers arrive, hosts the
// pages (live view first) and the live-view controls. Logic lives in the plain classes it uses
// (TreeLoadCheck, tVideoPrivew rules, livelogic); this class wires widgets to them.
// UI thread only.

#include <QHash>
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "core/app.h"
#include "media/ui/droprunner.h"
#include "media/ui/tvideoprivew.h"
#include "live/logic/cameratour.h"
#include "live/logic/devtree.h"
#include "live/logic/livectrl.h"
#include "live/logic/mainload.h"
#include "live/logic/scenelist.h"
#include "widgets/qttreesink.h"

class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QAction;

namespace morvane {

class QtMessageTarget;
class QtDispatcher;
class tSences;

// What the window needs from the program around it.
struct tMainformDeps {
  tApp *app = nullptr;
  // tApp.start and initDev: brings the services up with this window as the receiver of the
  // model's messages; returns the device model (owned by the caller) or null.
  std::function<tDeviceMan *(MsgHandle mainForm)> start;
  tPreviewStreamOps streamOps;
  // The re-login dialog's check against the local user table.
  std::function<bool(const std::string &name, const std::string &pass)> localLogin;
  // Where snapshots go when the client settings name no directory.
  std::string capdir;
  // The preview scenes (owned by the caller; may be null: no scene page).
  tSences *scenes = nullptr;
  // "关闭报警声音" (may be empty).
  std::function<void()> stopAlarmSound;
};

class TfrmMainform : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMainform(tMainformDeps deps, QWidget *parent = nullptr);
  ~TfrmMainform() override;

  MsgHandle handle() const;
  tVideoPrivew *videoPrivew() const { return m_preview; }
  QTreeWidget *deviceTree() const { return tvDev; }
  bool initOver() const { return m_finalDone; }
  QString statusText(int panel) const;

  // The tree item of channel `port` of `dev`, or null (findnodeBydevPort).
  QTreeWidgetItem *findnodeBydevPort(const tNatNvsDev &dev, int port) const;
  const DevTree &devTree() const { return m_tree; }
  // Shows a server's link state on its tree item: 1 on line, 0 off line. Any thread (the
  // change is carried out on the UI thread); a node without an item is left alone.
  void setTreeIcon(tJqNodebase &node, int online);
  // Layout menu entry with `count` windows.
  void chooseLayout(int count);
  // The operator may choose `count` windows: a layout menu entry with that tag is offered
  // (not above the highest division of Client.ini).
  bool layoutAllowed(int count) const;
  // "全屏" of the video toolbar: the grid alone fills the main window, or goes back.
  void setGridFullScreen(bool on);
  bool gridFullScreen() const { return m_gridFull; }
  // Stream type of the previews opened from now on (0 main, 1 sub) and the stream button's text.
  void setStreamType(int channeltype);
  // Run once, after the final loading step (tree complete, wait dialog closed).
  void setLoadedHook(std::function<void()> fn) { m_loadedHook = std::move(fn); }

  // Controls named as in the operator's manual.
  QToolButton *imgNatPlay = nullptr, *imgNatPreviw = nullptr, *imgMap = nullptr, *imgExit = nullptr,
              *imgSysLog = nullptr, *imgState = nullptr, *imgSet = nullptr, *btTVWall = nullptr;
  QStackedWidget *pgMain = nullptr;
  QTreeWidget *tvDev = nullptr;
  QLineEdit *SearchTextEdit = nullptr;
  QTabWidget *pgCtrl = nullptr;
  QPlainTextEdit *moLog = nullptr;
  QToolButton *tbScrren = nullptr, *tbFull = nullptr, *tbTurn = nullptr, *tbCapture = nullptr,
              *tbSound = nullptr, *btChanneltype = nullptr, *btSceneSave = nullptr,
              *btSceneTurn = nullptr;
  QMenu *pmTool = nullptr, *pmDev = nullptr, *pmDiv = nullptr, *pmChanneltype = nullptr,
        *PmPreview = nullptr, *pmScene = nullptr;
  QTreeWidget *tvScene = nullptr;
  QAction *NFull = nullptr, *N9 = nullptr, *N10 = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // Double-click on the logo minimises; double-click on the run information clears it.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void buildToolStrip(QWidget *parent);
  QWidget *buildLivePage();
  QWidget *buildControlPages();
  void buildMenus();
  void buildShortcuts();
  QWidget *placeholderPage(const QString &title);
  void FormShow();
  void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void onClientCmd(uintptr_t wParam, intptr_t lParam);
  void finalStep();
  void waitfromtimeout();
  void collapseFirstRoot();
  void mirrorChanged(DevTreeItem &item);
  DevTreeItem *itemOf(QTreeWidgetItem *view) const { return m_items.value(view, nullptr); }
  void selectNode(tJqNodebase *node);
  LiveWindowInfo windowInfo(int window) const;
  std::vector<LiveWindowInfo> allWindows() const;
  void currentWindowChanged(int window);
  void showImageParams(bool allowRequest);
  void onPtzPress(uint8_t subcode);
  void onPtzRelease(uint8_t subcode);
  void onPtzClick(uint8_t subcode);
  bool sendToCurrent(const DeviceCommand &c);
  void searchTree();
  void startSequence();
  void switchPage(QWidget *page, GuardedAction action);
  // Shows a page and marks its button on the tool strip.
  void showPage(QWidget *page);
  void appendLog(const QString &line);
  void fillScenes();
  void saveScene();
  void recallScene(QTreeWidgetItem *item);
  void exportText();
  void exportExcel();
  void toggleCameraTour();
  void toggleSceneTour();

  tMainformDeps m_deps;
  QtMessageTarget *m_target = nullptr;
  tDeviceMan *m_man = nullptr;
  std::shared_ptr<QtDispatcher> m_dispatcher;
  tQtTreeSink m_sink{nullptr};
  DevTree m_tree;
  QHash<QTreeWidgetItem *, DevTreeItem *> m_items;
  std::unique_ptr<MainLoadLogic> m_load;
  tVideoPrivew *m_preview = nullptr;
  tDropRunner *m_sequence = nullptr;
  tDropRunner *m_recall = nullptr;
  TreeSearch m_search;
  class TourAdapter;
  class SceneAdapter;
  std::unique_ptr<TourAdapter> m_tourTree;
  std::unique_ptr<CameraTour> m_tour;
  std::unique_ptr<SceneAdapter> m_sceneTarget;
  std::unique_ptr<LiveSceneList> m_sceneList;
  bool m_shown = false;
  bool m_finalDone = false;
  bool m_gridFull = false;
  std::function<void()> m_loadedHook;

  QWidget *TabPreview = nullptr, *tabPlay = nullptr, *TabMap = nullptr, *tabDevState = nullptr,
          *TabLog = nullptr, *tabTVWall = nullptr;
  QWidget *PlMain = nullptr;
  QWidget *m_ctrlHeading = nullptr;
  QWidget *m_logo = nullptr;
  std::array<QLabel *, 6> m_panels{};
  QComboBox *ComboBox1 = nullptr;
  QSlider *TrackBar1 = nullptr;
  QSlider *tbaBrightness = nullptr, *tbarContrast = nullptr, *tbarSaturation = nullptr,
          *tbarhue = nullptr;
};

}  // namespace morvane
