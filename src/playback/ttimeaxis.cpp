/*
 * Shows the recordings of each row as bars along a time ruler and lets the user drag the time. The
 * model holds the times, the zoom and the conversion between time and x; the widget passes input
 * to it and draws the result. Changes end in mDraw, which paints the whole panel into mBitmap, and
 * paintEvent only copies that image. A drag runs from press through moves to release, and while it
 * lasts SetPlayTime is ignored. Closing, clearing and seeking are left to the owner through
 * callbacks.
 */
#include "playback/ttimeaxis.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "core/oletime.h"

namespace morvane {

namespace {

// Top of the first row. Row i starts at kTop + kRow * i in the drawing, the close buttons and the
// mouse text, so all three must use the same values.
constexpr int kTop = 39;
constexpr int kRow = TimeAxisModel::iTimeHeight;
constexpr int kLabel = TimeAxisModel::iLabelwidth;

QFont axisFont(const char *family, int points, bool bold = false) {
  QFont f(QString::fromUtf8(family));
  f.setPointSize(points);
  f.setBold(bold);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QString timeText(double t, const char *fmt) { return QString::fromStdString(formatOle(t, fmt)); }

// A small caption button that turns white under the mouse.
class AxisButton : public QLabel {
 public:
  // The colour is kept so that it can be restored when the mouse leaves.
  AxisButton(const QString &text, const QColor &c, QWidget *parent) : QLabel(text, parent), m_color(c) {
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setFont(axisFont("宋体", 8, true));
    paintColor(m_color);
  }
  // May stay empty; the release handler tests it before calling.
  std::function<void()> clicked;

 protected:
  void enterEvent(QEnterEvent *) override { paintColor(Qt::white); }
  void leaveEvent(QEvent *) override { paintColor(m_color); }
  void mouseReleaseEvent(QMouseEvent *e) override {
    // A release outside the button doesn't count, so a press can be called off by moving away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
  }

 private:
  void paintColor(const QColor &c) {
    setStyleSheet(QStringLiteral("QLabel{background:%1;color:#303030;}").arg(c.name()));
  }
  QColor m_color;
};

}  // namespace

TTimeAxis::TTimeAxis(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlTimePanel"));
  setFixedHeight(kPanelHeight);
  // Move events are needed without a pressed button too, for the text under the mouse.
  setMouseTracking(true);
  // Qt then doesn't clear the background, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_model.SetPlayTime(nowOle());
  mScaleMinusBtn = button(QStringLiteral("-"), QString(), 14, QColor(190, 190, 190));
  mScaleAddBtn = button(QStringLiteral("+"), QString(), 14, QColor(190, 190, 190));
  mCloseAllBtn = button(QStringLiteral("x"), QStringLiteral("关闭所有"), 14, QColor(190, 190, 190));
  mScaleMinusBtn->setObjectName(QStringLiteral("mScaleMinusBtn"));
  mScaleAddBtn->setObjectName(QStringLiteral("mScaleAddBtn"));
  mCloseAllBtn->setObjectName(QStringLiteral("mCloseAllBtn"));
  // The cast holds because button() creates an AxisButton and returns it as a QLabel.
  static_cast<AxisButton *>(mScaleAddBtn)->clicked = [this] {
    m_model.zoomIn();
    mDraw();
  };
  static_cast<AxisButton *>(mScaleMinusBtn)->clicked = [this] {
    m_model.zoomOut();
    mDraw();
  };
  static_cast<AxisButton *>(mCloseAllBtn)->clicked = [this] {
    for (int i = 0; i < TimeAxisModel::iMaxNum; ++i)
      if (OnClosedVideo) OnClosedVideo(i, false);
    Refresh();
  };
  for (int i = 0; i < TimeAxisModel::iMaxNum; ++i) {
    mCloseBtn[i] = button(QStringLiteral("x"), QStringLiteral("关闭"), 12, QColor(224, 224, 224));
    mCloseBtn[i]->move(0, kTop + kRow * i);
    // The row number is captured by value, as the loop variable is gone when the click comes.
    static_cast<AxisButton *>(mCloseBtn[i])->clicked = [this, i] {
      if (OnClosedVideo) OnClosedVideo(i, true);
      Refresh();
    };
  }
}

// Gives no position: the row buttons are placed once in the constructor, the three at the top by
// placeButtons at each resize.
QLabel *TTimeAxis::button(const QString &text, const QString &hint, int size, const QColor &color) {
  auto *b = new AxisButton(text, color, this);
  b->setFixedSize(size, size);
  b->setToolTip(hint);
  return b;
}

// Keeps the buttons at the right edge in steps of 18, which leaves 4 pixels between them. At a
// width of 800 they stand at 746, 764 and 782.
void TTimeAxis::placeButtons() {
  const int w = width();
  mScaleMinusBtn->move(w - 54, 6);
  mScaleAddBtn->move(w - 36, 6);
  mCloseAllBtn->move(w - 18, 6);
}

void TTimeAxis::resizeEvent(QResizeEvent *) {
  // The model needs the new width before mDraw asks it for marks and bars.
  m_model.setWidth(width());
  placeButtons();
  mDraw();
}

void TTimeAxis::SetPlayTime(double t) {
  // Otherwise the time of the running picture would pull the axis away from under the mouse.
  if (m_model.dragging()) return;
  m_model.SetPlayTime(t);
  mDraw();
}

void TTimeAxis::Refresh() {
  m_model.Refresh();
  mDraw();
}

// Offers each empty row to the owner for clearing, then reads the model again once for all of
// them.
void TTimeAxis::ClearNotUsedList() {
  for (int i = 0; i < TimeAxisModel::iMaxNum; ++i)
    if (m_model.rowEmpty(i) && OnClearPort) OnClearPort(i, true);
  Refresh();
}

// Gives -1 when the camera has no row.
int TTimeAxis::Getport(void *dev) const {
  for (auto &[row, p] : mVidoelistmap)
    if (p == dev) return row;
  return -1;
}

// Names the row whose play time leads the axis. Without an entry it gives 0, so callers always get
// a valid row number.
int TTimeAxis::GetFirstPlay() const {
  for (auto &[row, p] : mVidoelistmap)
    if (row >= 0 && row < TimeAxisModel::iMaxNum) return row;
  return 0;
}

// Gives the text for the mouse position and, in box, where to draw it. An empty text means there
// is nothing to show, as over the ruler.
QString TTimeAxis::mouseText(int x, int y, QRect &box) const {
  if (mCloseAllBtn->geometry().contains(x, y)) {
    // Set to the left of the mouse, since the button is at the right edge: at x 785 the box runs
    // from 585 to 765.
    box = QRect(x - 200, 0, 180, 20);
    return QStringLiteral("关闭所有");
  }
  if (y < kTop) return {};
  box = QRect(x - 50, 0, 180, 20);
  if (x < kLabel) {
    for (int k = 0; k < TimeAxisModel::iMaxNum; ++k) {
      // Both limits are exclusive, so the line between two rows belongs to neither and falls
      // through to the time text.
      if (kTop + kRow * k < y && y < kTop + kRow + kRow * k) {
        // 12 is the width of the row's close button.
        if (x < 12) return QStringLiteral("关闭");
        return m_model.rowEmpty(k) ? QStringLiteral("Channel%1").arg(k)
                                   : QString::fromStdString(m_model.rowLabel(k));
      }
    }
  }
  return timeText(m_model.GetTimeByX(x), "yyyy-mm-dd hh:nn:ss");
}

// Paints in layers, and later ones cover earlier ones: ruler lines, then bars, then the centre
// line and the texts. If the model's end isn't after its begin, the panel stays white.
void TTimeAxis::mDraw() {
  const int W = width(), H = height();
  if (W <= 0 || H <= 0) return;
  // A new image is made only when the size has changed; otherwise the old one is filled again.
  if (mBitmap.size() != size()) mBitmap = QImage(size(), QImage::Format_RGB32);
  mBitmap.fill(Qt::white);
  const TimeAxisModel &m = m_model;
  if (m.EndTime() > m.BeginTime()) {
    QPainter p(&mBitmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area(kLabel, 0, W - kLabel, H);
    p.setClipRect(QRect(0, 0, W, H));
    // 1. background bars
    p.fillRect(QRectF(kLabel, 36, W - kLabel, 3), QColor(48, 48, 48));
    p.fillRect(QRectF(kLabel, 264, W - kLabel, 4), QColor(48, 48, 48));
    // 2. ruler
    p.setFont(axisFont("微软雅黑", 9));
    for (const TTimeMark &mk : m.marks()) {
      // The mark's location counts from the right edge of the label column.
      const double x = kLabel + mk.fLocation;
      if (x > W) continue;
      p.setPen(QColor(128, 128, 128));
      // The box is centred on the mark: at x 300 it runs from 277 to 323.
      p.drawText(QRectF(x - 23, 20, 46, 15), Qt::AlignCenter | Qt::TextDontClip, timeText(mk.dtTime, "hh:nn"));
      p.fillRect(QRectF(x - 1, 38, 2, 249), QColor(75, 75, 75));
    }
    // 3. rows
    for (int i = 0; i < TimeAxisModel::iMaxNum; ++i) {
      const int y = kTop + kRow * i;
      p.fillRect(QRectF(kLabel, y, W - kLabel, 1), QColor(151, 151, 41));
      p.fillRect(QRectF(kLabel, y + 14, W - kLabel, 1), QColor(151, 151, 41));
      p.setFont(axisFont("宋体", 8));
      p.setPen(QColor(128, 128, 128));
      p.drawText(QRectF(0, y, kLabel, 15), Qt::AlignCenter | Qt::TextDontClip,
                 QString::fromStdString(m.rowLabel(i)));
      for (const TVideoInfo &v : m.row(i)) {
        AxisBar bar;
        if (!m.barOf(v, bar)) continue;
        // Cut to the time area, so a bar that begins before the visible range doesn't run over the
        // row's label.
        p.fillRect(QRectF(bar.x, y + 2, bar.width, 12).intersected(area), QColor(99, 125, 236));
      }
    }
    // 4. centre line and the play time
    const double cx = kLabel + (W - kLabel) / 2.0 + 49;
    p.fillRect(QRectF(cx, 0, 2, H), QColor(185, 66, 71));
    p.setFont(axisFont("微软雅黑", 9));
    p.setPen(QColor(50, 50, 50));
    p.drawText(QRectF(cx - 90, 10, 180, 15), Qt::AlignCenter | Qt::TextDontClip,
               timeText(m.PlayTime(), "yyyy-mm-dd hh:nn:ss"));
    // 5. the text under the mouse
    if (m_mouseIn && m_mouseX >= 0) {
      QRect box;
      const QString t = mouseText(m_mouseX, m_mouseY, box);
      if (!t.isEmpty()) {
        p.setFont(axisFont("宋体", 9));
        p.drawText(box, Qt::AlignCenter | Qt::TextDontClip, t);
      }
    }
  }
  update();
}

void TTimeAxis::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // Nothing has been drawn before the first mDraw with a real size, so the widget is filled white.
  if (mBitmap.isNull()) {
    p.fillRect(rect(), Qt::white);
    return;
  }
  p.drawImage(0, 0, mBitmap);
}

void TTimeAxis::mousePressEvent(QMouseEvent *e) {
  if (e->button() != Qt::LeftButton) return;
  m_model.beginDrag(static_cast<int>(e->position().x()));
  setCursor(Qt::ClosedHandCursor);
}

void TTimeAxis::mouseMoveEvent(QMouseEvent *e) {
  m_mouseIn = true;
  m_mouseX = static_cast<int>(e->position().x());
  m_mouseY = static_cast<int>(e->position().y());
  // Also called while no button is down; the model decides whether the move needs a new picture.
  if (m_model.moveTo(m_mouseX, m_mouseY)) mDraw();
}

void TTimeAxis::mouseReleaseEvent(QMouseEvent *e) {
  if (e->button() != Qt::LeftButton) return;
  unsetCursor();
  // The owner hears of a release only if the model reports a finished drag. It gets the new play
  // time and the visible range.
  if (m_model.endDragAt(static_cast<int>(e->position().x())) && OnDraging) OnDraging(m_model.PlayTime(), m_model.BeginTime(), m_model.EndTime());
}

void TTimeAxis::leaveEvent(QEvent *) {
  // Cleared before drawing, so the text under the mouse disappears.
  m_mouseIn = false;
  mDraw();
}

}  // namespace morvane
