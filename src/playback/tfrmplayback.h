#pragma once
// TfrmPlayBack ("多媒体中心", the "历史回放" page): the camera tree, the search range and the file
// list on the left; the playback grid (tVideoPlay), its toolbar and the time axis on the
// right. A picked camera gets an axis row and the playback window of the same index; the
// platform's answers fill the list and the axis; playback follows the axis (next segment at a
// file's end, a drag seeks); downloads go to the download manager. UI thread only; workers
// reach it through posted messages.
//
// One class in two files: tfrmplayback.cpp (layout, tree, search answers, downloads),
// tfrmplayback_play.cpp (playing, play controls, axis events, status texts),
// tfrmplayback_grid.cpp (grid menu, drops, full screen), tfrmplayback_dump.cpp (test dump).

#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "core/messages.h"
#include "playback/logic/playsearch.h"
#include "playback/logic/timeaxismodel.h"
#include "widgets/mainpage.h"

class QDateEdit;
class QLineEdit;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QMenu;
class QAction;
class QBoxLayout;

namespace morvane {

class tApp;
class tDeviceMan;
class tNatNvsDev;
class tNatDevPort;
class tVideoPlay;
class TTimeAxis;
class QtMessageTarget;
class StatusPanels;

class TfrmPlayBack : public QWidget, public MainPage {
  Q_OBJECT
 public:
  static const PageInfo kInfo;

  explicit TfrmPlayBack(QWidget *parent = nullptr);
  ~TfrmPlayBack() override;

  // MainPage
  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *tab) override;
  void setStatusBar(StatusPanels *bar) override { fStatusBar = bar; }

  // Made on the first visit, with the services of the session (null in tests without them).
  void build(tApp *app, tDeviceMan *model);

  // Picking a camera as by a double-click; false when no row is free.
  bool pickCamera(tNatDevPort *ch);
  void setRange(double from, double to);
  // The toolbar (tags 5, 6, 7, 8, 10).
  void play();
  void stopPlay();
  void pause();
  void faster();
  // "单帧": every playing row shows its next frame and stands still.
  void step();
  void slower();
  // The grid: the tree's selected cameras opened as by a drop on `window` (how many), the
  // top-most full screen ("全屏" of the grid's menu).
  int openSelected(int window);
  // Full size, one at a time: the grid over the whole form ("全屏" of the toolbar, selection
  // frame hidden) or a top-most window over the whole screen ("全屏" of the grid's menu). Both
  // show the one check mark of the menu item and the toolbar button; either one, or Esc,
  // brings the grid back to its place.
  enum class FullMode { None, Form, Screen };
  void setFull(FullMode mode);
  FullMode fullMode() const { return m_full; }
  void setTopFullScreen(bool on) { setFull(on ? FullMode::Screen : FullMode::None); }
  bool topFullScreen() const { return m_full == FullMode::Screen; }
  QMenu *gridMenu() const { return m_gridMenu; }
  // An axis drag ending at `t`.
  void dragTo(double t);
  // File-list rows of axis row `row`.
  int fileCount() const { return static_cast<int>(m_files.size()); }
  int fileCountOfRow(int row) const;
  bool fPlaying = false;

  tVideoPlay *player() const { return m_play; }
  TTimeAxis *axis() const { return mTimeAxis; }
  QTreeWidget *fileList() const { return lvFile; }
  QTreeWidget *tree() const { return tvPlayDev; }
  MsgHandle handle() const;
  // The devices' cameras in tree order (MORVANE_PLAY_OPEN=all:N).
  std::vector<tNatDevPort *> cameras() const;
  // Every camera's search has been answered.
  bool repliesIn() const { return m_pending == 0; }

  // Window messages (also called by tests).
  void onMessage(uint32_t msg, uintptr_t w, intptr_t l);

 private:
  struct FileEntry {
    int id = 0;  // what the axis segments point at
    RecordingRow row;
    int axisRow = -1;
  };
  const FileEntry *fileById(int id) const;
  void buildLayout();
  void buildTree();
  void loadTreeIfEmpty();
  void query(int row, tNatDevPort *ch);
  void onPlatformReply(const tJQPlayFileinfo *e, int count, int row);
  void onDeviceReply(const uint8_t *bytes, size_t n);
  void onPoints(const tJQPlayFileinfo &e, const tRemoteCtrl &cmd);
  void addSegments(int row, const std::vector<TVideoInfo> &segs);
  void removeRowFiles(int row);
  int addFile(const RecordingRow &r, int row);
  tNatNvsDev *deviceOf(const TGUID &g) const;
  void sendPoints(const tJQPlayFileinfo &e, int index, int row);

  void StartPlayPort(int row);
  void PlayFile(int row, int segIndex);
  // Where and how a row's segment starts (false when its file or device is unknown).
  struct SegmentStart {
    const tJQPlayFileinfo *entry = nullptr;
    tNatNvsDev *dev = nullptr;
    double start = 0, end = 0;
    bool needsPoints = false;  // a platform file listed without its index points
  };
  bool segmentStart(int row, int segIndex, SegmentStart &out);
  static constexpr double kAheadSeconds = 3;
  void openNextAhead(int window, double position);
  // Stops these rows' windows in one batch (before they start anew).
  void stopRowsTogether(const std::vector<int> &rows);
  void seekRow(int r, double t);
  void onPlayTime(const tPlayFrameHeader &h, int window, bool atEnd);
  void closeRow(int row, bool requery);
  void clearPort(int row);
  void setButtons(int tag);
  void showSpeed(int window);
  void showStatus(int window);
  // The sound button's picture: on when the selected window is the one heard.
  void showSound();
  void applyCtrl(uint8_t fctrl);
  void downloadFile();
  void buildGridMenu();
  std::vector<tNatDevPort *> selectedCameras() const;
  void closeWindow(int window);
  void closeAllWindows();
  void downloadWindowFile(int window);
  void setTreeChecks();
  bool eventFilter(QObject *o, QEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void downloadAll();
  void applyHooks();
  void startDump();
  void writeDump() const;
  double rangeFrom() const;
  double rangeTo() const;

  tApp *m_app = nullptr;
  tDeviceMan *m_model = nullptr;
  StatusPanels *fStatusBar = nullptr;
  QtMessageTarget *m_target = nullptr;
  tVideoPlay *m_play = nullptr;
  TTimeAxis *mTimeAxis = nullptr;
  QTreeWidget *tvPlayDev = nullptr;
  QTreeWidget *lvFile = nullptr;
  QLineEdit *SearchTextEdit = nullptr;
  QDateEdit *dtBegin = nullptr, *dtEnd = nullptr;
  QTimeEdit *dtBeginT = nullptr, *dtEndT = nullptr;
  QWidget *pLMainPlay = nullptr;
  QWidget *plPlaytool = nullptr;
  std::array<QToolButton *, 16> m_tools{};
  QMenu *m_fileMenu = nullptr;
  QMenu *m_gridMenu = nullptr;
  QAction *m_fullAction = nullptr;
  FullMode m_full = FullMode::None;
  QWidget *m_gridRight = nullptr;       // where the grid lives when not full screen
  QBoxLayout *m_gridPlace = nullptr;
  int m_gridIndex = -1;
  int fQueryPort = -1;
  int fcursearchIndex = 0;
  int m_pending = 0;
  std::vector<FileEntry> m_files;  // the file list's rows, in list order
  std::array<tNatDevPort *, 16> m_rowCamera{};
  std::array<bool, 16> m_rowAsked{};  // a search went out and its answer has not come
  bool m_built = false;
  int m_nextFileId = 0;
  // each window's position as its last play-time report gave it (0: none since its start)
  std::array<double, 16> m_winTime{};
  QString m_dumpFile;  // MORVANE_PLAY_DUMP
};

}  // namespace morvane
