#pragma once
// tVidioWall: the drawing of the wall's screens inside the wall window's grid panel. One
// panel per screen (made on demand, hidden beyond rows x columns), each with the signal-source
// label at the top right, the link label at the top left and the camera text in its middle;
// placed by AlignWorkArea (tvwall/logic/wallgeometry.h). Mouse-down selects (Shift: a block),
// a drop from a tree view is handed to the window. UI thread only.

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/wallrecords.h"
#include "media/videosurface.h"
#include "tvwall/logic/wallgeometry.h"

class QMenu;
class QTreeWidget;

namespace morvane {

class tVidioWall;

// One screen panel; also the surface a live thumbnail of its camera is drawn into.
class WallScreen : public QWidget, public VideoSurface {
  Q_OBJECT
 public:
  WallScreen(tVidioWall *wall, int screen);
  int screen() const { return m_screen; }
  QString sourceText() const { return m_source; }
  QString linkText() const { return m_link; }
  QString cameraText() const { return m_camera; }
  bool isBlue() const { return m_blue; }
  void setSourceText(const QString &t);
  void setLinkText(const QString &t);
  void setCameraText(const QString &t);
  // The camera ID of the screen's output (device GUID + channel), for the tooltip.
  void setCameraId(const QString &id);
  QString cameraId() const { return m_cameraId; }
  void setBlue(bool on);
  // Draws the surface's newest picture behind the texts (a live thumbnail).
  void setThumbnailShown(bool on);
  void setSpanning(bool on) { m_spanning = on; }

 protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dragLeaveEvent(QDragLeaveEvent *e) override;
  void dropEvent(QDropEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void pictureReady(const VideoPicture &) override;

 private:
  void updateTip();
  tVidioWall *m_wall;
  int m_screen;
  QString m_source, m_link, m_camera, m_cameraId;
  bool m_thumbShown = false;
  bool m_blue = false, m_drop = false, m_spanning = false;
};

class tVidioWall : public QWidget {
  Q_OBJECT
 public:
  tVidioWall(QWidget *owner, QMenu *previewMenu, DlpSettings dlp);

  // What the grid hands to its window.
  std::function<void(int screen, QTreeWidget *source)> onDrop;
  std::function<void(int rows, int cols)> onLayoutSent;  // setRow(..., send)
  // The source label of output or source number k ("信号源" + number).
  std::function<QString(int k)> sourceLabel;

  // Layout; with `send` the window is told to send the new layout.
  void setRow(int rows, int cols, bool send);
  void AlignWorkArea();
  // Signal-source label of screen s from an output number as text; an empty text clears it.
  void setoutput(int s, const QString &text);
  // Camera text of screen s (-1: every screen); an empty text clears it.
  void setsurlink(int s, const QString &text);
  void setLinkLabel(int s, const QString &text);
  // The wall record whose controller rectangles and links the drawing follows.
  void setWallRecord(const tTVWall &w) { m_wall = w; m_haveWall = true; }
  void clearSelection();
  void mouseDownOn(int s, bool shift);
  // The selected (blue) screens, ascending.
  std::vector<int> blueScreens() const;
  void hidePanel(int s);
  // Panels hidden by a join come back (a split); the mirror's links still decide.
  void showJoinedPanels() { std::fill(m_hidden.begin(), m_hidden.end(), false); }

  int rows() const { return frow; }
  int cols() const { return frol; }
  int fnchild() const { return frow * frol; }
  int fcur = -1;              // current screen (last clicked), -1 none
  int preLinkport = -1;       // first corner of the block
  int currLinkport = -1;      // second corner
  WallScreen *screenAt(int s) const;
  int panelCount() const { return static_cast<int>(fchilds.size()); }
  bool emptyWall() const { return m_empty; }
  QMenu *fPreviewMenu = nullptr;

 protected:
  void resizeEvent(QResizeEvent *) override;
  void paintEvent(QPaintEvent *) override;

 private:
  void createpanels(int n);
  std::vector<WallScreen *> fchilds;
  std::vector<WallCell> fVideoRectS;
  DlpSettings m_dlp;
  tTVWall m_wall{};
  bool m_haveWall = false;
  std::vector<bool> m_hidden;  // panels hidden by a join
  int frow = 0, frol = 0;
  bool m_empty = false;
  bool m_followResize = false;
};

}  // namespace morvane
