/*
 * Shows a grid of video windows and carries each decoder's newest picture to the screen. A decoder
 * thread stamps the time, raises a flag and queues one request; on the UI thread that request
 * takes the flag and schedules a repaint, and the paint reads the surface and reports its timing
 * back to the grid's counters. Layout runs beside this: the rectangles are computed for the window
 * count and size, the frames are placed, and then either the selection border is drawn or the
 * selected window fills the grid again. The windows exist only after SethasChaild(true), so code
 * that touches a frame, label or area depends on that call.
 */
#include "media/ui/tvideopanel.h"

#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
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
// A window repaints when its picture arrives (one queued request per window); this slow poll
// only catches a picture whose request was lost, e.g. while the window was hidden.
constexpr int kPaintPollMs = 250;
// The rate label divides the bytes of one interval by 1024 and not by the elapsed time, so "KB/s"
// holds only while this stays at one second.
constexpr int kRateRefreshMs = 1000;
// How long a "正在重连" notice waits for the window's first picture.
constexpr int64_t kNoticeLimitNs = 10'000'000'000;

// Plain colour panels painted by hand, so an application style sheet cannot recolour them.
class SolidPanel : public QFrame {
 public:
  SolidPanel(QWidget *parent, const QColor &c) : QFrame(parent), m_color(c) {
    // Qt does not erase an opaque widget before painting, so paintEvent must fill the whole
    // rectangle.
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

// The times here are used as differences or deadlines, and this clock does not jump when the
// system time is set. A picture's receivedNs() has to come from the same clock for the receipt
// time to mean anything.
int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- VideoArea -------------------------------------------------------------------------------

VideoArea::VideoArea(int index, tVideoPanel *grid, QWidget *parent)
    : QWidget(parent), m_index(index), m_grid(grid), m_noSignalFont(cjkFont(QStringLiteral("黑体"), 20)) {
  // With no erasing by Qt, every branch of paintContent has to cover the full rectangle, or old
  // pixels would stay.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  // A click on a window takes the keyboard from the tree, so Delete then closes the window.
  setFocusPolicy(Qt::ClickFocus);
}

void VideoArea::setNotice(const QString &text) {
  if (text == m_notice) return;
  m_notice = text;
  update();
}

void VideoArea::setAlarm(bool on, const QString &text) {
  if (on == m_alarm && text == m_alarmText) return;
  m_alarm = on;
  // Switching off drops the text, so alarmText() is empty whenever the alarm is off.
  m_alarmText = on ? text : QString();
  update();
}

void VideoArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintContent(p);
  // Drawn last so that the frame and badge lie over a picture and over a notice alike.
  if (m_alarm) paintAlarm(p);
}

void VideoArea::paintAlarm(QPainter &p) {
  const QColor red(230, 30, 30);
  p.setPen(QPen(red, 3));
  p.setBrush(Qt::NoBrush);
  // The 3-pixel pen is centred on the outline, so the rectangle is drawn inset. In a
  // 100-pixel-wide area the outline runs from x = 1 to 98 and the pen covers 0 to 99, touching
  // both edges without being cut.
  p.drawRect(rect().adjusted(1, 1, -2, -2));
  // the badge: a warning triangle and the alarm's name and time
  const QFont f = cjkPixelFont(QString(), 12);
  p.setFont(f);
  const int h = 20;
  const int tw = QFontMetrics(f).horizontalAdvance(m_alarmText);
  // The text starts h + 6 = 26 pixels in, after the triangle, and keeps 4 pixels on its right: a
  // 100-pixel text gives a 130-pixel badge. A narrow window caps the badge at its width less a
  // 4-pixel margin on both sides.
  const QRect badge(4, 4, std::min(width() - 8, tw + h + 10), h);
  p.fillRect(badge, QColor(180, 0, 0, 220));
  p.setRenderHint(QPainter::Antialiasing);
  // The base runs from 4 to 20 pixels and the apex sits at 12, which is also the centre of the
  // 16-pixel box the exclamation mark is drawn in below.
  const QPointF tri[3] = {QPointF(badge.left() + 4, badge.bottom() - 3),
                          QPointF(badge.left() + h / 2.0 + 2, badge.top() + 3),
                          QPointF(badge.left() + h, badge.bottom() - 3)};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 210, 0));
  p.drawPolygon(tri, 3);
  p.setPen(Qt::black);
  p.drawText(QRectF(badge.left() + 4, badge.top() + 5, h - 4, h - 6), Qt::AlignCenter,
             QStringLiteral("!"));
  p.setPen(Qt::white);
  p.drawText(badge.adjusted(h + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_alarmText);
}

void VideoArea::paintContent(QPainter &p) {
  if (!m_notice.isEmpty()) {
    // a lost camera shows why, not a frozen or black picture
    p.fillRect(rect(), kAreaColor);
    p.setPen(QColor(220, 160, 60));
    p.setFont(m_noSignalFont);
    p.drawText(rect(), Qt::AlignCenter, m_notice);
    // Leaving here keeps m_lastPainted and the grid's counters as they are, so a picture hidden by
    // a notice is not counted as painted.
    return;
  }
  Reader reader = readLatest();
  if (reader) {
    const VideoPicture *pic = reader.picture();
    // The image borrows the picture's memory and copies nothing, so reader has to stay in scope
    // until drawImage returns.
    const QImage img(pic->bits(), pic->width(), pic->height(), pic->stride(), QImage::Format_RGB32);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the area's shape; its own aspect ratio is not kept.
    p.drawImage(rect(), img);
    // Resizing or uncovering the window paints the same picture again; comparing the sequence
    // counts it once.
    if (pic->sequence() != m_lastPainted) {
      m_lastPainted = pic->sequence();
      const int64_t delivered = m_deliveredNs.load(std::memory_order_relaxed);
      // The clock is read after the delivery time, so a delivery landing in between cannot make
      // the difference negative. That matters because -1 tells notePainted that there is no time
      // to record.
      const int64_t now = steadyNs();
      const int64_t received = pic->receivedNs();
      if (m_grid)
        m_grid->notePainted(m_index, delivered ? now - delivered : -1, received > 0 ? now - received : -1);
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
  // The target is in physical pixels: 400 logical pixels at a ratio of 1.5 ask for 600.
  setTargetSize({qRound(width() * dpr), qRound(height() * dpr)});
}

void VideoArea::pictureReady(const VideoPicture &) {
  // Stored before the release on m_dirty, so a UI thread that takes the flag also sees this
  // delivery time.
  m_deliveredNs.store(steadyNs(), std::memory_order_relaxed);
  m_dirty.store(true, std::memory_order_release);
  // paint on arrival: one request in flight per window, later pictures ride on it
  if (!m_updateQueued.exchange(true, std::memory_order_acq_rel))
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the picture is taken: one that arrives from here on queues its own
          // request. Clearing afterwards could swallow that request and leave the picture to the
          // slow poll.
          m_updateQueued.store(false, std::memory_order_release);
          if (m_grid) m_grid->pictureArrived(m_index);
        },
        Qt::QueuedConnection);
}

// ---- tVideoPanel ------------------------------------------------------------------------------

tVideoPanel::tVideoPanel(QWidget *owner) : QWidget(owner), m_statsSinceNs(steadyNs()) {
  // The counters have no initialiser in the class, and windows must start idle (-1) rather than at
  // 0, which would show a rate.
  for (auto &f : fFlowinfo) f.store(-1, std::memory_order_relaxed);
  setAttribute(Qt::WA_OpaquePaintEvent);
  QWidget **sides[] = {&plLeft, &plRight, &plTop, &plBottom};
  for (QWidget **side : sides) {
    *side = new SolidPanel(this, kSelectColor);
    (*side)->hide();
  }
}

tVideoPanel::~tVideoPanel() = default;

namespace {
// Keeps the last kLatencyRing samples: the ring stops growing once full.
void addSample(std::vector<int64_t> &ring, size_t &next, size_t cap, int64_t ns) {
  // Once full, the oldest sample is overwritten. With a cap of 3, samples a, b, c are appended, d
  // replaces a and next becomes 1. The vector is then no longer in time order, and next has to
  // return to 0 whenever the ring is emptied.
  if (ring.size() < cap) {
    ring.push_back(ns);
  } else {
    ring[next] = ns;
    next = (next + 1) % cap;
  }
}
}  // namespace

void tVideoPanel::notePainted(int index, int64_t latencyNs, int64_t receiptNs) {
  if (!validIndex(index)) return;
  // Counted even when both times are -1; those only keep a sample out of the rings.
  ++m_painted[index];
  ++m_paintedTotal[index];
  if (latencyNs >= 0) m_paintedDeliveredNs[index] = steadyNs() - latencyNs;
  if (latencyNs >= 0) addSample(m_latencyNs, m_latencyNext, kLatencyRing, latencyNs);
  if (receiptNs >= 0) addSample(m_receiptNs, m_receiptNext, kLatencyRing, receiptNs);
}

PaintStats tVideoPanel::takePaintStats() {
  PaintStats s;
  const int64_t now = steadyNs();
  s.seconds = double(now - m_statsSinceNs) / 1e9;
  m_statsSinceNs = now;
  for (int i = 0; i < fnVideo && i < cnWindows; ++i)
    // playback windows count no bytes: theirs stream while they hold a stream record
    if (getFlowinfo(i) != -1 || getJQchild(i)) s.painted.push_back(m_painted[i]);
  // Clears every window, also those not reported above, so that counts from an idle window do not
  // turn up in a later period.
  m_painted.fill(0);
  s.latencyMs.reserve(m_latencyNs.size());
  for (int64_t ns : m_latencyNs) s.latencyMs.push_back(double(ns) / 1e6);
  m_latencyNs.clear();
  m_latencyNext = 0;
  s.receiptMs.reserve(m_receiptNs.size());
  for (int64_t ns : m_receiptNs) s.receiptMs.push_back(double(ns) / 1e6);
  m_receiptNs.clear();
  m_receiptNext = 0;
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
  // The frames were created hidden. A count chosen earlier through setnVideo has only produced
  // rectangles so far, and this call puts the frames into them.
  updatepanel();
}

void tVideoPanel::createWindows() {
  const QFont labelFont = cjkPixelFont(QString(), 10);
  for (int i = 0; i < cnWindows; ++i) {
    Window &w = m_windows[i];
    w.frame = new SolidPanel(this, kFrameColor);
    w.frame->setFrameShape(QFrame::NoFrame);
    // eventFilter finds the window through this property. Frame and area both carry it because
    // both are watched: the strip belongs to the frame, the picture to the area.
    w.frame->setProperty("videoIndex", i);
    w.frame->setAcceptDrops(true);
    w.frame->setFocusPolicy(Qt::ClickFocus);
    // The labels let the mouse through, so a click on the caption strip reaches the frame and
    // selects the window.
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
  // The selection is left alone. With window 9 selected and a change to 4 windows, fcur stays 9
  // and no border is drawn until a window of the new layout is selected.
  fnVideo = n;
  // A new layout always starts as a grid; staying "full size" would hide the new windows.
  fFullScreen = 0;
  updatepanel();
}

void tVideoPanel::updatepanel() {
  // Computed even before the windows exist, so layoutRect already answers for the chosen layout.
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
  // A narrow frame is split in half: 200 pixels give 128 for the caption and 72 for the rate, 100
  // pixels give 50 and 50.
  const int rateW = std::min(kRateLabelWidth, fw / 2);
  w.caption->setGeometry(0, 0, std::max(0, fw - rateW), cnVideoCaptionHeight);
  w.rate->setGeometry(fw - rateW, 0, rateW, cnVideoCaptionHeight);
  w.area->setGeometry(0, cnVideoCaptionHeight, fw, std::max(0, fh - cnVideoCaptionHeight));
  // placeFrame calls this after setGeometry, whose resize event may already have come here through
  // the event filter. The callback must therefore cope with the same size reported twice.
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
  // QRect::right() is one less than left plus width, so the far edges are computed: a frame at 100
  // that is 50 wide ends at 150, not 149.
  const VideoRect bounds{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  const auto sides = selectionFrameRects(bounds);
  QWidget *panels[] = {plLeft, plRight, plTop, plBottom};
  for (int k = 0; k < 4; ++k) {
    panels[k]->setGeometry(sides[k].left, sides[k].top, sides[k].width(), sides[k].height());
    // updatepanel raises the frames, so the border has to be raised again to stay above them.
    panels[k]->raise();
    panels[k]->show();
  }
  m_selectVisible = true;
}

void tVideoPanel::setcur(int index) {
  if (!validIndex(index) || index == fcur) return;
  fcur = index;
  drawSelection();
  // Called last, when fcur and the border already show the new window; selecting the current
  // window again does not call it.
  if (FPreviewselectBack) FPreviewselectBack(index);
}

void tVideoPanel::enterFullSize() {
  for (QWidget *s : {plLeft, plRight, plTop, plBottom}) s->hide();
  m_selectVisible = false;
  // The other frames are hidden but keep their grid rectangles, so leaveFullSize has just one
  // frame to put back.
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
  // Cleared before drawSelection, which keeps the border hidden while this is set.
  fFullScreen = 0;
  if (fcur < static_cast<int>(fVideoRectS.size())) placeFrame(fcur, fVideoRectS[fcur]);
  for (int i = 0; i < fnVideo; ++i) m_windows[i].frame->show();
  drawSelection();
}

void tVideoPanel::toggleFullSize(int index) {
  if (!fhasChaild || !validIndex(index) || index >= fnVideo) return;
  // Selected first because enterFullSize works on fcur; the selection callback therefore runs
  // before the size changes.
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
  // Must come before the selection moves, because leaveFullSize puts back the frame that fcur
  // names. toggleFullSize then finds the grid restored and enlarges the new window.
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
  // The pointer is never dereferenced or freed here. While it is set, the window counts as
  // streaming in takePaintStats and its size changes are reported.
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
  // A plain atomic add would wake an idle window: -1 plus 1500 bytes would read 1499. A failed
  // exchange reloads v, so the loop also stops when another thread marks the window idle
  // meanwhile.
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
    const bool noticed = !m_windows[i].area->notice().isEmpty();
    // v is the count taken out by the exchange, so bytes added during the reset fall into the next
    // second. The division drops the remainder: 204800 bytes show as 200KB/s, 1000 bytes as 0KB/s.
    m_windows[i].rate->setText(v == -1 || noticed ? QString()
                                                  : QString::asprintf("%dKB/s", v / 1024));
  }
}

void tVideoPanel::setWindowNotice(int index, const QString &text, bool untilPicture) {
  if (!validIndex(index) || !fhasChaild) return;
  // An empty text removes the notice, so there is nothing left to wait for and the deadline goes
  // back to 0.
  m_noticeUntilPicture[index] = untilPicture && !text.isEmpty();
  m_noticeDeadlineNs[index] = m_noticeUntilPicture[index] ? steadyNs() + kNoticeLimitNs : 0;
  m_windows[index].area->setNotice(text);
  // Blanks the rate at once; refreshFlowinfo then keeps it blank for as long as the notice stands.
  if (!text.isEmpty()) m_windows[index].rate->clear();
}

QString tVideoPanel::windowNotice(int index) const {
  return validIndex(index) && fhasChaild ? m_windows[index].area->notice() : QString();
}

void tVideoPanel::setWindowAlarm(int index, bool on, const QString &text) {
  if (!validIndex(index) || !fhasChaild) return;
  m_windows[index].area->setAlarm(on, text);
  m_windows[index].caption->setStyleSheet(
      on ? QStringLiteral("color: rgb(255, 80, 80); background: transparent; padding: 0 3px;")
         : labelStyle());
}

bool tVideoPanel::windowAlarm(int index) const {
  return validIndex(index) && fhasChaild && m_windows[index].area->alarm();
}

QString tVideoPanel::windowAlarmText(int index) const {
  return validIndex(index) && fhasChaild ? m_windows[index].area->alarmText() : QString();
}

void tVideoPanel::setlbouts(int index, const QString &text) {
  if (!validIndex(index)) return;
  fDevName[index] = text;
  if (fhasChaild) m_windows[index].caption->setText(text);
}
QString tVideoPanel::getlbouts(int index) const {
  if (!validIndex(index)) return {};
  // Once the windows exist this is the caption as shown, including a speed suffix: "Gate" after
  // SetSpeedinfo with "2x" reads "Gate----2x".
  return fhasChaild ? m_windows[index].caption->text() : fDevName[index];
}
void tVideoPanel::SetSpeedinfo(int index, const QString &text) {
  if (!validIndex(index)) return;
  // The caption is rebuilt from the stored name, so repeated calls replace the suffix instead of
  // adding to it. setlbouts shows the bare name again, so a caller that wants both sets the name
  // first.
  fSpeed[index] = text;
  if (fhasChaild)
    m_windows[index].caption->setText(fDevName[index] + QStringLiteral("----") + text);
}
void tVideoPanel::setlflowinfo(int index, const QString &text) {
  // For a window in the layout this text lasts until the next rate refresh.
  if (validIndex(index) && fhasChaild) m_windows[index].rate->setText(text);
}
QString tVideoPanel::getlflowinfo(int index) const {
  return validIndex(index) && fhasChaild ? m_windows[index].rate->text() : QString();
}

bool tVideoPanel::sinpic(const QString &sfile) {
  if (!fhasChaild || !validIndex(fcur)) return false;
  // Renders the frame with its children at screen size, not at the camera's resolution, so a
  // notice or alarm badge is in the picture. The selection border belongs to the grid and is left
  // out.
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
  // Tells whether the border is really shown: false in full size even when setselectvisible
  // allowed it.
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
    // The press is not consumed, so one on the area travels on to its frame and arrives here
    // again; setcur then finds the window already selected and returns.
    case QEvent::MouseButtonPress:
      setcur(idx);
      return false;
    // Consumed, because passing it on from the area to the frame would toggle a second time and
    // undo the first.
    case QEvent::MouseButtonDblClick:
      toggleFullSize(idx);
      return true;
    case QEvent::ContextMenu:
      setcur(idx);
      if (fPreviewMenu) {
        // popup returns at once and the actions run later, so the window is selected beforehand
        // for cur() to name it.
        fPreviewMenu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
      }
      return false;
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. The enter event has to
    // be answered too, since Qt sends no moves or drop to a widget that refused it.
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
        // Accepted before the handler runs, so the handler can still change the answer on the
        // event.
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

void tVideoPanel::pictureArrived(int i) {
  // takeDirty is tested last on purpose: a window outside the layout keeps its flag, and the poll
  // finds the picture once a larger layout includes that window.
  if (!validIndex(i) || i >= fnVideo || !m_windows[i].area->takeDirty()) return;
  if (m_noticeUntilPicture[i]) {
    m_noticeUntilPicture[i] = false;
    m_windows[i].area->setNotice(QString());
  }
  // A hidden frame needs no request, since Qt paints it when it is shown again.
  if (m_windows[i].frame->isVisible()) m_windows[i].area->update();
}

void tVideoPanel::pollPictures() {
  const int64_t now = steadyNs();
  // Covers windows outside the layout as well, so their notices expire too. Expiry is noticed at
  // the next poll, up to about a quarter of a second late.
  for (int i = 0; i < cnWindows && fhasChaild; ++i) {
    if (m_noticeUntilPicture[i] && now > m_noticeDeadlineNs[i]) {
      m_noticeUntilPicture[i] = false;
      m_windows[i].area->setNotice(QString());
    }
  }
  for (int i = 0; i < fnVideo && i < cnWindows; ++i) {
    // pictureArrived takes the same flag, so a picture handled there is not repainted from here.
    if (!m_windows[i].area->takeDirty()) continue;
    if (m_noticeUntilPicture[i]) {
      m_noticeUntilPicture[i] = false;
      m_windows[i].area->setNotice(QString());
    }
    if (m_windows[i].frame->isVisible()) m_windows[i].area->update();
  }
}

}  // namespace morvane
