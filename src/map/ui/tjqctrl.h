#pragma once
// The floating camera panel of the map (tJQCtrl) and its pool (tJQCtrlMen). A panel is a title
// bar with the camera's name that can be dragged, the buttons "F", "P", "X", and on "P" a live
// picture of the camera in a 4:3 area; "F" adds four direction buttons that drive the camera's
// pan and tilt while pressed.
//
// The preview borrows a record of the live preview manager (GetfreeJqport), so the live grid
// does not offer that window while the panel shows video, but the stream itself is the panel's
// own record: the grid never counts, replaces or stops it, and the panel stops it before it
// gives the record back. The pool stops every preview before its panels go.
// UI thread only.

#include <QFrame>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "map/mapgeometry.h"
#include "media/channelstream.h"
#include "media/videosurface.h"

class QLabel;
class QPushButton;
class QTimer;

namespace morvane {

class tNatDevPort;
class tVideoPrivew;
class MapSymbolItem;

// What the panels need from the program: the live preview manager whose records they borrow
// (may be null: no preview), and the status bar.
struct PanelEnv {
  std::function<tVideoPrivew *()> preview;
  std::function<void(const QString &text)> status;
};

// The panel's video area: paints the newest picture, or "无视频信号" when none came lately.
class PanelVideo : public QWidget, public VideoSurface {
  Q_OBJECT
 public:
  explicit PanelVideo(QWidget *parent);
  // Pictures published so far (tests and the screenshot checks).
  uint64_t pictures() const { return published(); }
  bool showsNoSignal() const { return m_noSignal; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void pictureReady(const VideoPicture &picture) override;

 private:
  void poll();
  QTimer *m_timer;
  std::atomic<bool> m_dirty{false};
  std::atomic<int64_t> m_lastNs{0};
  bool m_noSignal = true;
};

class tJQCtrl : public QFrame {
  Q_OBJECT
 public:
  tJQCtrl(QWidget *host, PanelEnv env);
  ~tJQCtrl() override;  // StopPreview

  tNatDevPort *curCamera() const { return fcurCamera; }
  void SetCamera(tNatDevPort *channel);
  MapSymbolItem *curobj() const { return fcurobj; }
  void Setobj(MapSymbolItem *symbol);
  // The map symbol goes (a new map): forget it.
  void forgetObj() { fcurobj = nullptr; }
  int StartPreview();
  int StopPreview();
  bool previewing() const { return fbpreview; }
  PanelVideo *videoArea() const { return fplshow; }
  // "P", "F" and "X" as the buttons do them.
  void preview();
  void showPtz();
  void closePanel();

  // "X" was pressed (the pool frees the panel).
  std::function<void(tJQCtrl *)> onClosed;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void layoutButtons();
  void ptz(uint8_t subcode, bool press);

  PanelEnv m_env;
  int m_slot = -1;  // the borrowed record of the preview manager
  tJqPewInfo fJqPewInfo;
  tNatDevPort *fcurCamera = nullptr;
  PanelVideo *fplshow = nullptr;
  QWidget *fpltitle = nullptr;
  QLabel *flbtitle = nullptr;
  QPushButton *fbtclose = nullptr, *fbtPreview = nullptr, *fbtPTZ = nullptr;
  QPushButton *fbtLeft = nullptr, *fbtRight = nullptr, *fbtTop = nullptr, *fbtBot = nullptr;
  int fx = 0, fy = 0;  // drag start in the title bar; fx 0: no drag
  MapSymbolItem *fcurobj = nullptr;
  bool fbpreview = false;
  bool m_resizing = false;
};

class tJQCtrlMen {
 public:
  tJQCtrlMen(QWidget *host, PanelEnv env);
  ~tJQCtrlMen();  // previews stop before the panels go

  // A panel for `channel`, or null when an open panel already shows it.
  tJQCtrl *getJQCtrl(tNatDevPort *channel);
  const std::vector<tJQCtrl *> &panels() const { return fJQCtrlLs; }
  // A new map: no panel keeps a pointer to a symbol of the old one.
  void forgetSymbols();
  bool inUse(const tJQCtrl *panel) const;

 private:
  QPointer<QWidget> fonwner;
  PanelEnv m_env;
  JQCtrlPool m_pool;
  std::vector<tJQCtrl *> fJQCtrlLs;
};

}  // namespace morvane
