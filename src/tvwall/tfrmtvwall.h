#pragma once
// TfrmTVWall: the TV wall window of the page "电视墙". On the left the camera tree (a copy of
// the main device tree), the source tree and the wall-scene list, below them the TV-scene list
// "电视墙输出预案"; the tool bar; the screen grid (tVidioWall). It works on decoder node 0 of
// the mirror and changes the wall only by the wall commands; the platform's answers reach it
// through the main window's messages (handleMessage). UI thread only.
//
// One class in two files: tfrmtvwall.cpp (layout, mirror, screens, menu) and
// tfrmtvwall_scenes.cpp (the two scene lists and the sequence).

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/app.h"
#include "model/nodes.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallscenes.h"
#include "tvwall/tvidiowall.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

class DevTree;
class StatusPanels;

struct TvWallDeps {
  tApp *app = nullptr;          // tables, rights, big-screen settings, sequence interval
  tDeviceMan *man = nullptr;    // may be null: the window stays inert
  const DevTree *tree = nullptr;  // the live page's device tree, copied into the camera tree
  // Sends a wall command (default: through the model's first platform node).
  std::function<bool(const WallCommand &)> send;
  // Text of a channel as the tree shows it (parent item + channel item); nullopt without item.
  std::function<std::optional<std::string>(tNatDevPort &)> channelText;
  // Sequence timing (default: the settings' interval, two hours, 3 s).
  std::optional<SceneSequence::Timing> sequenceTiming;
  // Pause between the steps of "停止所有输出".
  std::chrono::milliseconds stopStep{100};
  // Live thumbnails: the sub stream of a screen's camera drawn into the screen (`slot` 0..15);
  // start returns a handle (-1: not started), stop ends it. Default: the window's own preview
  // streams over the channel streams the program installed.
  std::function<int(tNatDevPort &ch, WallScreen &surface, int slot)> thumbStart;
  std::function<void(tNatDevPort &ch, int slot, int handle)> thumbStop;
};

class TfrmTVWall : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmTVWall(TvWallDeps deps, QWidget *parent = nullptr);
  ~TfrmTVWall() override;

  void setStatusBar(StatusPanels *bar) { fStatusBar = bar; }
  // Window messages of the wall, forwarded by the page; true when taken.
  bool handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // The device model is there (after the services start).
  void setModel(tDeviceMan *man);

  // Operations of the grid and of the scenes, public for the page and tests.
  void initnatdecode();
  void Screenlinsur(int screen, tNatDevPort &channel);
  void SetLinkOut(int source, int screen);
  void dropCameras(int screen, const std::vector<tJqNodebase *> &nodes);
  void join();
  void split();
  void stopOutput();
  void stopAllOutputs();
  void chooseLayout(int rows, int cols);
  // Ctrl+Z: sends the inverse of the last change the platform confirmed (once).
  bool undo();
  bool canUndo() const { return m_undo.has_value(); }
  void saveTvScene(const QString &name);
  void saveWallScene(const QString &name);
  void setSequence(bool on);
  bool sequenceOn() const { return fturn; }
  // "缩略图": live thumbnails of at most 16 screens' cameras behind their texts.
  void setThumbnails(bool on);
  static constexpr int kMaxThumbnails = 16;

  tVidioWall *grid() const { return fVidioWall; }
  tNatDecode *NatDecode = nullptr;
  const TvSceneList &tvScenes() const { return m_tvScenes; }
  const WallSceneList &wallScenes() const { return m_wallScenes; }
  QTreeWidget *cameraTree() const { return tvDevWall; }
  // The wall-scene list's "ID" column follows its contents within these widths.
  static constexpr int kIdColumnMin = 10, kIdColumnMax = 50;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void FormCreate();
  void attach(tNatDecode &d);
  bool send(const std::optional<WallCommand> &c);
  bool hasRight();
  // Copies the live tree when its item count changed; true when copied.
  bool copyCameraTree(bool force = false);
  QString channelText(tNatDevPort *ch);
  // The camera page's two boxes (name, camera ID) hide the rows that match neither.
  void applyCameraFilter();
  void fitIdColumn();
  int outputIndexOfScreen(int s);
  void setOutputCamera(int o, tNatDevPort *ch);
  tNatDevPort *cameraOfOutput(int o);
  void buildToolBar(QWidget *parent);
  QWidget *buildLeft(QWidget *parent);
  void stopStep();
  void refreshThumbnails();
  // tfrmtvwall_scenes.cpp
  void buildSceneLists();
  void InitTVSences(const uint8_t *records, size_t count);
  void UpdateTVSence(const wallrec::tRDScense &scene);
  void DeleteTVSence(int32_t id);
  void InitTVWallSences(const uint8_t *records, size_t count);
  void UpdateTVWallSence(const wallrec::tTVWALLScense &rec);
  void showTvScenes();
  void showWallScenes();
  void syncSequenceRows();
  void askSaveTvScene();
  void askSaveWallScene();

  TvWallDeps m_deps;
  StatusPanels *fStatusBar = nullptr;
  bool m_created = false;
  TvSceneList m_tvScenes;
  WallSceneList m_wallScenes;
  std::unique_ptr<SceneSequence> m_sequence;
  bool fturn = false;
  int32_t &fDefaultScense() { return m_tvScenes.fDefaultScense; }
  // The change sent last, with its inverse, until the platform confirms it; then the inverse
  // is what Ctrl+Z sends.
  struct Pending {
    uint8_t sub = 0;
    WallCommand inverse;
  };
  void expect(uint8_t sub, std::optional<WallCommand> inverse);
  std::optional<Pending> m_pending;
  std::optional<WallCommand> m_undo;
  struct Thumb {
    int screen = -1;
    tNatDevPort *channel = nullptr;
    int handle = -1;
  };
  bool m_thumbs = false;
  std::vector<Thumb> m_thumbSlots{kMaxThumbnails};
  std::unique_ptr<class PreviewStreams> m_previews;
  std::vector<int> m_stopQueue;
  QTimer *m_stopTimer = nullptr;

  // Controls named as in the operator's manual.
  QTabWidget *PageControl1 = nullptr;
  QTreeWidget *tvDevWall = nullptr, *sourceTree = nullptr, *TVWallScenseList = nullptr,
              *tvSceneWall = nullptr;
  QLineEdit *edFilterName = nullptr, *edFilterId = nullptr;
  QLabel *m_filterNotFound = nullptr;
  QWidget *Panel1 = nullptr;
  tVidioWall *fVidioWall = nullptr;
  QToolButton *btSceneSave = nullptr, *btSceneTurn = nullptr, *tbScrren = nullptr,
              *btTvWallSave = nullptr, *BtnSelectAll = nullptr, *btThumb = nullptr;
  QMenu *PmPreview = nullptr, *pmScene = nullptr;
};

}  // namespace morvane
