/*
 * Shows live pictures in a fixed-size panel and lets the user drag a rectangle over them. A timer
 * compares the surface's publication count with the one last painted and asks for a repaint when
 * they differ, so painting stays on the UI thread. A drag keeps its start point and current
 * rectangle in the panel; on release the rectangle becomes an outline and is then handed to
 * onArea. An outline is five thin child frames whose positions come from one AreaShape, and
 * place() must follow whatever changes that shape.
 */
#include "devconfig/previewpanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace morvane {

// The frames are plain QFrames, so this object filters their events to get at the mouse. It takes
// no QObject parent itself, so whoever creates it must delete it.
TMyMotion::TMyMotion(QWidget *parent) : FParent(parent) {
  for (auto &p : m_parts) {
    p = new QFrame(parent);
    p->setAutoFillBackground(true);
    p->installEventFilter(this);
  }
  m_shape.setHost(parent->width(), parent->height());
  setColor(Qt::black);
  setCanMove(true);
  setCanSize(true);
  place();
}

TMyMotion::~TMyMotion() {
  for (auto *p : m_parts) delete p;
}

void TMyMotion::place() {
  for (int i = 0; i < 5; ++i) {
    const Rect r = m_shape.part(static_cast<AreaShape::Part>(i));
    m_parts[i]->setGeometry(r.left, r.top, r.width(), r.height());
  }
  // setVisible() shows all five frames first, and this line then hides the handle again when
  // sizing is off, as it is for the outlines showArea() makes.
  m_parts[AreaShape::Handle]->setVisible(m_shape.canSize() && m_parts[0]->isVisible());
}

// The host size is refreshed first, so the shape works with the panel's present size and not the
// one from construction.
void TMyMotion::setGeometry(const Rect &r) {
  m_shape.setHost(FParent->width(), FParent->height());
  m_shape.setGeometry(r.left, r.top, r.width(), r.height());
  place();
}

void TMyMotion::setColor(const QColor &c) {
  // a style sheet, so the application's theme does not paint over the outline
  for (auto *p : m_parts)
    p->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: none; }").arg(c.name()));
}

void TMyMotion::setCanMove(bool b) {
  m_shape.setCanMove(b);
  m_parts[AreaShape::TopBar]->setCursor(b ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void TMyMotion::setCanSize(bool b) {
  m_shape.setCanSize(b);
  m_parts[AreaShape::Handle]->setCursor(Qt::SizeFDiagCursor);
  place();
}

void TMyMotion::setBold(bool b) {
  m_shape.setBold(b);
  place();
}

void TMyMotion::setVisible(bool v) {
  for (auto *p : m_parts) p->setVisible(v);
  place();
}

void TMyMotion::BringToFront() {
  for (auto *p : m_parts) p->raise();
}

bool TMyMotion::eventFilter(QObject *watched, QEvent *event) {
  const auto part = [&] {
    for (int i = 0; i < 5; ++i)
      if (m_parts[i] == watched) return static_cast<AreaShape::Part>(i);
    return AreaShape::LeftEdge;
  }();
  // only mouse events are cast, and only once their type is known
  auto at = [&] {
    // Host coordinates are used because the frame itself moves during a drag, which would shift
    // the origin of its local ones.
    return m_parts[part]->mapToParent(static_cast<QMouseEvent *>(event)->position().toPoint());
  };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      m_shape.press(part, at().x(), at().y());
      return m_shape.down();
    case QEvent::MouseMove:
      if (!m_shape.down()) return false;
      m_shape.move(part, at().x(), at().y());
      place();
      return true;
    case QEvent::MouseButtonRelease:
      m_shape.release();
      return true;
    default:
      return false;
  }
}

PreviewPanel::PreviewPanel(QWidget *parent) : QWidget(parent) {
  setFixedSize(352, 288);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_repaint = new QTimer(this);
  // Checked every 40 ms, so at most 25 repaints a second come from new pictures, and none while
  // the stream stands still.
  connect(m_repaint, &QTimer::timeout, this, [this] {
    if (published() != m_painted) update();
  });
  m_repaint->start(40);
}

// The frames are also children of this panel. They must be deleted through their outlines before
// ~QWidget deletes the remaining children, or they would be freed twice.
PreviewPanel::~PreviewPanel() { FShapeRects.clear(); }

void PreviewPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // The QImage below only wraps the picture's memory, so the reader has to stay alive until
  // drawImage() is done. Without a picture the panel is filled black, because WA_OpaquePaintEvent
  // means Qt erases nothing beforehand.
  Reader reader = readLatest();
  if (reader) {
    const VideoPicture *pic = reader.picture();
    const QImage img(pic->bits(), pic->width(), pic->height(), pic->stride(), QImage::Format_RGB32);
    p.drawImage(rect(), img);
    m_painted = published();
  } else {
    p.fillRect(rect(), Qt::black);
  }
  if (m_dragging) {
    // the rectangle being drawn, inverted over the picture
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White XORed with a pixel inverts it, so a channel value of 200 becomes 55 and the line shows
    // on dark and bright pictures alike.
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.drawRect(FRect.left, FRect.top, FRect.width(), FRect.height());
  }
}

void PreviewPanel::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  setTargetSize({width(), height()});
}

void PreviewPanel::mousePressEvent(QMouseEvent *e) {
  if (!m_drawing || e->button() != Qt::LeftButton || !(e->modifiers() & Qt::ControlModifier)) return;
  FSourcePoint = e->position().toPoint();
  FRect = normalisedDrag(FSourcePoint.x(), FSourcePoint.y(), FSourcePoint.x(), FSourcePoint.y(),
                         width(), height());
  m_dragging = true;
}

void PreviewPanel::mouseMoveEvent(QMouseEvent *e) {
  if (!m_dragging) return;
  const QPoint p = e->position().toPoint();
  FRect = normalisedDrag(FSourcePoint.x(), FSourcePoint.y(), p.x(), p.y(), width(), height());
  update();
}

void PreviewPanel::mouseReleaseEvent(QMouseEvent *e) {
  if (!m_dragging || e->button() != Qt::LeftButton) return;
  m_dragging = false;
  update();
  // Ctrl must still be down at release. Letting it go first abandons the drag and keeps the
  // previous outline, as does a rectangle without width or height.
  if (!(e->modifiers() & Qt::ControlModifier)) return;
  const QPoint p = e->position().toPoint();
  FRect = normalisedDrag(FSourcePoint.x(), FSourcePoint.y(), p.x(), p.y(), width(), height());
  if (FRect.width() <= 0 || FRect.height() <= 0) return;
  showArea(FRect);
  if (onArea) onArea(FRect);
}

void PreviewPanel::showArea(const std::optional<Rect> &r) {
  FShapeRects.clear();
  if (!r) return;
  auto s = std::make_unique<TMyMotion>(this);
  s->setCanMove(false);
  s->setCanSize(false);
  s->setColor(Qt::blue);
  s->setGeometry(*r);
  // Qt keeps a child added to an already visible widget hidden until it is shown explicitly.
  s->setVisible(true);
  s->BringToFront();
  FShapeRects.push_back(std::move(s));
}

}  // namespace morvane
