#pragma once
// The parameter dialog's black 352 x 288 preview panel: a video surface the channel's own
// stream draws into, the motion-area drawing (Ctrl + left button while "设置区域" is checked)
// and the area outlines (TMyMotion). UI thread only; pictures arrive from a worker through the
// surface and are painted on a timer.

#include <QFrame>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "devconfig/logic/motion.h"
#include "media/videosurface.h"

class QTimer;

namespace morvane {

// The area outline: four edges, a 10-pixel top bar and a resize handle, children of the host
// so the video underneath stays visible. Geometry and dragging are AreaShape's.
class TMyMotion : public QObject {
  Q_OBJECT
 public:
  explicit TMyMotion(QWidget *parent);
  ~TMyMotion() override;
  void setGeometry(const Rect &r);
  void setColor(const QColor &c);
  void setCanMove(bool b);
  void setCanSize(bool b);
  void setBold(bool b);
  void setVisible(bool v);
  void BringToFront();
  const AreaShape &shape() const { return m_shape; }
  int Index = 0;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void place();
  AreaShape m_shape;
  QWidget *FParent;
  QFrame *m_parts[5]{};
};

class PreviewPanel : public QWidget, public VideoSurface {
  Q_OBJECT
 public:
  explicit PreviewPanel(QWidget *parent);
  ~PreviewPanel() override;

  // Drawing is allowed ("设置区域" checked).
  void setDrawing(bool on) { m_drawing = on; }
  // The area drawn (released with Ctrl and the left button, with width and height).
  std::function<void(const Rect &)> onArea;
  // Replaces the outlines by one blue outline at `r`, or removes them (nullopt).
  void showArea(const std::optional<Rect> &r);
  bool hasShapes() const { return !FShapeRects.empty(); }

 protected:
  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;
  void mousePressEvent(QMouseEvent *) override;
  void mouseMoveEvent(QMouseEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;

 private:
  bool m_drawing = false;
  bool m_dragging = false;
  QPoint FSourcePoint;
  Rect FRect{};
  std::vector<std::unique_ptr<TMyMotion>> FShapeRects;
  QTimer *m_repaint = nullptr;
  uint64_t m_painted = 0;
};

}  // namespace morvane
