#include "media/ui/tvideopanel.h"

#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "media/ui/cjkfont.h"

namespace morvane {
namespace {

const QColor kFrameColor(50, 50, 50);
const QColor kAreaColor(20, 20, 20);
const QColor kNoSignalColor(100, 100, 100);
const QColor kSelectColor(0, 255, 0);  // lime
constexpr int kRateLabelWidth = 72;
// New pictures are looked for at about 33 Hz; faster streams simply skip pictures.
constexpr int kPaintPollMs = 30;
constexpr int kRateRefreshMs = 1000;

// Plain colour panels painted by hand, so an application style sheet cannot recolour them.
class SolidPanel : public QFrame {
 public:
  SolidPanel(QWidget *parent, const QColor &c) : QFrame(parent), m_color(c) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void setColor(const QColor &c) {
    m_color = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_color); }

 private:
  QColor m_color;
};

QString labelStyle() {
  return QStringLiteral("color: rgb(150, 150, 150); background: transparent; padding: 0 3px;");
}

QString noSignalText() {
  return QStringLiteral("无视频信号");
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- VideoArea -------------------------------------------------------------------------------

VideoArea::VideoArea(int index, tVideoPanel *grid, QWidget *parent)
    : QWidget(parent), m_index(index), m_grid(grid), m_noSignalFont(cjkFont(QStringLiteral("黑体"), 20)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  // A click on a window takes the keyboard from the tree, so Delete then closes the window.
  setFocusPolicy(Qt::ClickFocus);
}

void VideoArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  Reader reader = readLatest();
  if (reader) {
    const VideoPicture *pic = reader.picture();
    const QImage img(pic->bits(), pic->width(), pic->height(), pic->stride(), QImage::Format_RGB32);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), img);
    if (pic->sequence() != m_lastPainted) {
      m_lastPainted = pic->sequence();
      const int64_t delivered = m_deliveredNs.load(std::memory_order_relaxed);
      if (m_grid) m_grid->notePainted(m_index, delivered ? steadyNs() - delivered : -1);
    }
    return;
  }
  p.fillRect(rect(), kAreaColor);
  p.setPen(kNoSignalColor);
  p.setFont(m_noSignalFont);
  p.drawText(rect(), Qt::AlignCenter, noSignalText());
}

void VideoArea::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  const qreal dpr = devicePixelRatioF();
  setTargetSize({qRound(width() * dpr), qRound(height() * dpr)});
}

void VideoArea::pictureReady(const VideoPicture &) {
  m_deliveredNs.store(steadyNs(), std::memory_order_relaxed);
  m_dirty.store(true, std::memory_order_release);
}

// ---- tVideoPanel ------------------------------------------------------------------------------

tVideoPanel::tVideoPanel(QWidget *owner) : QWidget(owner), m_statsSinceNs(steadyNs()) {
  for (auto &f : fFlowinfo) f.store(-1, std::memory_order_relaxed);
  setAttribute(Qt::WA_OpaquePaintEvent);
  QWidget **sides[] = {&plLeft, &plRight, &plTop, &plBottom};
  for (QWidget **side : sides) {
    *side = new SolidPanel(this, kSelectColor);
    (*side)->hide();
  }
}

tVideoPanel::~tVideoPanel() = default;

void tVideoPanel::notePainted(int index, int64_t latencyNs) {
  if (!validIndex(index)) return;
  ++m_painted[index];
  if (latencyNs < 0) return;
  if (m_latencyNs.size() < kLatencyRing) {
    m_latencyNs.push_back(latencyNs);
  } else {
    m_latencyNs[m_latencyNext] = latencyNs;
    m_latencyNext = (m_latencyNext + 1) % kLatencyRing;
  }
}

PaintStats tVideoPanel::takePaintStats() {
  PaintStats s;
  const int64_t now = steadyNs();
  s.seconds = double(now - m_statsSinceNs) / 1e9;
  m_statsSinceNs = now;
  for (int i = 0; i < fnVideo && i < cnWindows; ++i)
    if (getFlowinfo(i) != -1) s.painted.push_back(m_painted[i]);
  m_painted.fill(0);
  s.latencyMs.reserve(m_latencyNs.size());
  for (int64_t ns : m_latencyNs) s.latencyMs.push_back(double(ns) / 1e6);
  m_latencyNs.clear();
  m_latencyNext = 0;
  return s;
}

void tVideoPanel::SethasChaild(bool on) {
  if (on == fhasChaild) return;
  fhasChaild = on;
  if (!on) return;  // the windows, once made, live as long as the grid
  createWindows();
  m_rateTimer = new QTimer(this);
  connect(m_rateTimer, &QTimer::timeout, this, &tVideoPanel::refreshFlowinfo);
  m_rateTimer->start(kRateRefreshMs);
  m_paintTimer = new QTimer(this);
  connect(m_paintTimer, &QTimer::timeout, this, &tVideoPanel::pollPictures);
  m_paintTimer->start(kPaintPollMs);
  updatepanel();
}

void tVideoPanel::createWindows() {
  const QFont labelFont = cjkPixelFont(QString(), 10);
  for (int i = 0; i < cnWindows; ++i) {
    Window &w = m_windows[i];
    w.frame = new SolidPanel(this, kFrameColor);
    w.frame->setFrameShape(QFrame::NoFrame);
    w.frame->setProperty("videoIndex", i);
    w.frame->setAcceptDrops(true);
    w.frame->setFocusPolicy(Qt::ClickFocus);
    for (QLabel **l : {&w.caption, &w.rate}) {
      *l = new QLabel(w.frame);
      (*l)->setFont(labelFont);
      (*l)->setStyleSheet(labelStyle());
      (*l)->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    w.caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    w.rate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    w.area = new VideoArea(i, this, w.frame);
    w.area->setProperty("videoIndex", i);
    w.frame->installEventFilter(this);
    w.area->installEventFilter(this);
    w.frame->hide();
  }
}

void tVideoPanel::setkeycolor(const QColor &c) {
  fkeycolor = c;
  update();
}

void tVideoPanel::paintEvent(QPaintEvent *) {
  QPainter(this).fillRect(rect(), fkeycolor);
}

void tVideoPanel::setnVideo(int n) {
  if (n < cnMinVideo || n > cnMaxVideo) return;
  if (n == fnVideo) {
    if (fFullScreen) toggleFullSize(fcur);
    return;
  }
  fnVideo = n;
  // A new layout always starts as a grid; staying "full size" would hide the new windows.
  fFullScreen = 0;
  updatepanel();
}

void tVideoPanel::updatepanel() {
  if (fnVideo >= 1) fVideoRectS = videoLayoutRects(fnVideo, width(), height());
  if (!fhasChaild) return;
  for (int i = 0; i < cnWindows; ++i) {
    QFrame *f = m_windows[i].frame;
    if (i < fnVideo && i < static_cast<int>(fVideoRectS.size())) {
      f->hide();
      placeFrame(i, fVideoRectS[i]);
      f->raise();
      f->show();
    } else {
      f->lower();
      f->hide();
    }
  }
  if (fFullScreen && fcur < fnVideo) {
    enterFullSize();  // a resize in full size keeps the selected window filling the grid
    return;
  }
  drawSelection();
}

void tVideoPanel::placeFrame(int index, const VideoRect &r) {
  m_windows[index].frame->setGeometry(r.left, r.top, r.width(), r.height());
  layoutFrameContents(index);
}

void tVideoPanel::layoutFrameContents(int index) {
  Window &w = m_windows[index];
  const int fw = w.frame->width();
  const int fh = w.frame->height();
  const int rateW = std::min(kRateLabelWidth, fw / 2);
  w.caption->setGeometry(0, 0, std::max(0, fw - rateW), cnVideoCaptionHeight);
  w.rate->setGeometry(fw - rateW, 0, rateW, cnVideoCaptionHeight);
  w.area->setGeometry(0, cnVideoCaptionHeight, fw, std::max(0, fh - cnVideoCaptionHeight));
  if (m_resized && fJqPewInfo[index]) m_resized(index, fw, fh);
}

void tVideoPanel::drawSelection() {
  const bool show = fhasChaild && !fFullScreen && fcur >= 0 && fcur < fnVideo &&
                    fcur < static_cast<int>(fVideoRectS.size()) && m_selectVisibleAllowed;
  if (!show) {
    for (QWidget *s : {plLeft, plRight, plTop, plBottom}) s->hide();
    m_selectVisible = false;
    return;
  }
  const QRect g = m_windows[fcur].frame->geometry();
  const VideoRect bounds{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  const auto sides = selectionFrameRects(bounds);
  QWidget *panels[] = {plLeft, plRight, plTop, plBottom};
  for (int k = 0; k < 4; ++k) {
    panels[k]->setGeometry(sides[k].left, sides[k].top, sides[k].width(), sides[k].height());
    panels[k]->raise();
    panels[k]->show();
  }
  m_selectVisible = true;
}

void tVideoPanel::setcur(int index) {
  if (!validIndex(index) || index == fcur) return;
  fcur = index;
  drawSelection();
  if (FPreviewselectBack) FPreviewselectBack(index);
}

void tVideoPanel::enterFullSize() {
  for (QWidget *s : {plLeft, plRight, plTop, plBottom}) s->hide();
  m_selectVisible = false;
  for (int i = 0; i < fnVideo; ++i)
    if (i != fcur) m_windows[i].frame->hide();
  QFrame *f = m_windows[fcur].frame;
  f->setGeometry(0, 0, width(), height());
  layoutFrameContents(fcur);
  f->raise();
  f->show();
  fFullScreen = 1;
}

void tVideoPanel::leaveFullSize() {
  fFullScreen = 0;
  if (fcur < static_cast<int>(fVideoRectS.size())) placeFrame(fcur, fVideoRectS[fcur]);
  for (int i = 0; i < fnVideo; ++i) m_windows[i].frame->show();
  drawSelection();
}

void tVideoPanel::toggleFullSize(int index) {
  if (!fhasChaild || !validIndex(index) || index >= fnVideo) return;
  setcur(index);
  if (!fFullScreen)
    enterFullSize();
  else
    leaveFullSize();
  RefreshPannel(index);
}

void tVideoPanel::fullid(int index) {
  if (!fhasChaild || !validIndex(index) || index >= fnVideo) return;
  if (fFullScreen && fcur == index) return;
  if (fFullScreen) leaveFullSize();
  toggleFullSize(index);
}

VideoSurface *tVideoPanel::getchild(int index) const {
  return validIndex(index) ? m_windows[index].area : nullptr;
}
QWidget *tVideoPanel::videoWidget(int index) const {
  return validIndex(index) ? m_windows[index].area : nullptr;
}
QWidget *tVideoPanel::frameWidget(int index) const {
  return validIndex(index) ? m_windows[index].frame : nullptr;
}

tJqPewInfo *tVideoPanel::getJQchild(int index) const {
  return validIndex(index) ? fJqPewInfo[index] : nullptr;
}
void tVideoPanel::setjqchild(int index, tJqPewInfo *record) {
  if (validIndex(index)) fJqPewInfo[index] = record;
}

int tVideoPanel::getFlowinfo(int index) const {
  return validIndex(index) ? fFlowinfo[index].load(std::memory_order_relaxed) : -1;
}
void tVideoPanel::setFlowinfo(int index, int bytes) {
  if (validIndex(index)) fFlowinfo[index].store(bytes, std::memory_order_relaxed);
}
void tVideoPanel::addFlowinfo(int index, int bytes) {
  if (!validIndex(index)) return;
  int v = fFlowinfo[index].load(std::memory_order_relaxed);
  while (v != -1 &&
         !fFlowinfo[index].compare_exchange_weak(v, v + bytes, std::memory_order_relaxed)) {
  }
}

void tVideoPanel::refreshFlowinfo() {
  if (!fhasChaild) return;
  for (int i = 0; i < fnVideo && i < cnWindows; ++i) {
    int v = fFlowinfo[i].load(std::memory_order_relaxed);
    // Reset to 0 only if no one marked the window idle meanwhile.
    while (v != -1 && !fFlowinfo[i].compare_exchange_weak(v, 0, std::memory_order_relaxed)) {
    }
    m_windows[i].rate->setText(v == -1 ? QString() : QString::asprintf("%dKB/s", v / 1024));
  }
}

void tVideoPanel::setlbouts(int index, const QString &text) {
  if (!validIndex(index)) return;
  fDevName[index] = text;
  if (fhasChaild) m_windows[index].caption->setText(text);
}
QString tVideoPanel::getlbouts(int index) const {
  if (!validIndex(index)) return {};
  return fhasChaild ? m_windows[index].caption->text() : fDevName[index];
}
void tVideoPanel::SetSpeedinfo(int index, const QString &text) {
  if (!validIndex(index)) return;
  fSpeed[index] = text;
  if (fhasChaild)
    m_windows[index].caption->setText(fDevName[index] + QStringLiteral("----") + text);
}
void tVideoPanel::setlflowinfo(int index, const QString &text) {
  if (validIndex(index) && fhasChaild) m_windows[index].rate->setText(text);
}
QString tVideoPanel::getlflowinfo(int index) const {
  return validIndex(index) && fhasChaild ? m_windows[index].rate->text() : QString();
}

bool tVideoPanel::sinpic(const QString &sfile) {
  if (!fhasChaild || !validIndex(fcur)) return false;
  const QPixmap shot = m_windows[fcur].frame->grab();
  if (shot.isNull()) return false;
  return shot.toImage().convertToFormat(QImage::Format_RGB888).save(sfile, "BMP");
}

void tVideoPanel::RefreshPannel(int index) {
  if (!validIndex(index) || !fhasChaild) return;
  m_windows[index].frame->update();
  m_windows[index].area->update();
}

void tVideoPanel::setselectvisible(bool visible) {
  m_selectVisibleAllowed = visible;
  drawSelection();
}
bool tVideoPanel::selectvisible() const {
  return m_selectVisible;
}

VideoRect tVideoPanel::layoutRect(int index) const {
  if (index < 0 || index >= static_cast<int>(fVideoRectS.size())) return {};
  return fVideoRectS[index];
}

void tVideoPanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  updatepanel();
}

int tVideoPanel::indexOf(QObject *o) const {
  const QVariant v = o->property("videoIndex");
  return v.isValid() ? v.toInt() : -1;
}

bool tVideoPanel::eventFilter(QObject *watched, QEvent *event) {
  const int idx = indexOf(watched);
  if (!validIndex(idx)) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      setcur(idx);
      return false;
    case QEvent::MouseButtonDblClick:
      toggleFullSize(idx);
      return true;
    case QEvent::ContextMenu:
      setcur(idx);
      if (fPreviewMenu) {
        fPreviewMenu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
      }
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto *e = static_cast<QDragMoveEvent *>(event);
      if (m_dragOver && m_dragOver(idx, e))
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto *e = static_cast<QDropEvent *>(event);
      if (m_drop) {
        e->acceptProposedAction();
        m_drop(idx, e);
      }
      return true;
    }
    case QEvent::Resize:
      if (watched == m_windows[idx].frame) layoutFrameContents(idx);
      return false;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void tVideoPanel::pollPictures() {
  for (int i = 0; i < fnVideo && i < cnWindows; ++i)
    if (m_windows[i].area->takeDirty() && m_windows[i].frame->isVisible())
      m_windows[i].area->update();
}

}  // namespace morvane
