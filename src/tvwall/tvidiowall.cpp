/*
 * Draws the TV wall as a grid of screen panels and turns mouse and drop events on them into
 * selection and callbacks. Layout goes through AlignWorkArea, which makes missing panels, computes
 * a cell for each, merges the cells of joined screens and then places or hides every panel. The
 * panels keep their own texts and paint themselves; they report presses back to the grid, which
 * holds the current screen and the two corners of the selected block. A screen's number is its
 * index in fchilds and in m_hidden, so these two must grow together.
 */
#include "tvwall/tvidiowall.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTreeWidget>

#include "tvwall/logic/wallselect.h"

namespace morvane {
namespace {

// Colours keep the roles of the wall's panels: the panel grey is the bezel, the highlight
// colour the face of a screen, pure blue a selected screen.
const QColor kPanelGrey(0xBF, 0xBF, 0xBF);
const QColor kHighlight(0x1F, 0x4E, 0x79);
const QColor kSelected(0x00, 0x00, 0xFF);
const QColor kDrop(0x3F, 0xA9, 0xF5);

}  // namespace

// ---- one screen ------------------------------------------------------------------------------

WallScreen::WallScreen(tVidioWall *wall, int screen)
    : QWidget(wall), m_wall(wall), m_screen(screen) {
  setObjectName(QStringLiteral("screen%1").arg(screen));
  setAcceptDrops(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
  updateTip();
}

void WallScreen::setSourceText(const QString &t) {
  // An unchanged text costs neither a tooltip rebuild nor a repaint, so the same text can be set
  // repeatedly; the setters below follow the same pattern.
  if (t == m_source) return;
  m_source = t;
  updateTip();
  update();
}
void WallScreen::setLinkText(const QString &t) {
  if (t == m_link) return;
  m_link = t;
  updateTip();
  update();
}
void WallScreen::setCameraText(const QString &t) {
  if (t == m_camera) return;
  m_camera = t;
  updateTip();
  update();
}
// No repaint here: the ID appears in the tooltip only, paintEvent does not draw it.
void WallScreen::setCameraId(const QString &id) {
  if (id == m_cameraId) return;
  m_cameraId = id;
  updateTip();
}
void WallScreen::setBlue(bool on) {
  if (on == m_blue) return;
  m_blue = on;
  update();
}
// Without an early return, a repeated "off" still clears the surface.
void WallScreen::setThumbnailShown(bool on) {
  m_thumbShown = on;
  if (!on) clear();
  update();
}

void WallScreen::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  const qreal dpr = devicePixelRatioF();
  // The target is in device pixels, cut down to even numbers: a width of 161 at ratio 1.5 gives
  // 241.5, then 241, then 240.
  setTargetSize({static_cast<int>(width() * dpr) & ~1, static_cast<int>(height() * dpr) & ~1});
}

void WallScreen::pictureReady(const VideoPicture &) {
  // the decoder's thread: the repaint is carried over to the UI thread
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void WallScreen::updateTip() {
  QString tip = QStringLiteral("屏幕 %1").arg(m_screen);
  if (!m_link.isEmpty()) tip += QStringLiteral("\n") + m_link;
  if (!m_source.isEmpty()) tip += QStringLiteral("\n") + m_source;
  if (!m_camera.isEmpty()) tip += QStringLiteral("\n摄像机 ") + m_camera;
  if (!m_cameraId.isEmpty()) tip += QStringLiteral("\n摄像机ID ") + m_cameraId;
  setToolTip(tip);
}

void WallScreen::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of the one-pixel outline on pixel centres and keeps it
  // inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // bezel
  QLinearGradient bezel(r.topLeft(), r.bottomLeft());
  bezel.setColorAt(0, kPanelGrey.darker(230));
  bezel.setColorAt(1, kPanelGrey.darker(330));
  p.setPen(QPen(m_drop ? kDrop : kPanelGrey.darker(160), m_drop ? 2.0 : 1.0));
  p.setBrush(bezel);
  p.drawRoundedRect(r, 3, 3);
  // face
  const qreal b = std::max<qreal>(3.0, std::min(width(), height()) * 0.04);
  // The bezel takes 4% of the shorter side but at least 3: a 200 x 100 panel gets 4, a 60 x 50 one
  // gets 3 instead of 2.
  const QRectF face = r.adjusted(b, b, -b, -b);
  const QColor base = m_blue ? kSelected : kHighlight;
  QLinearGradient g(face.topLeft(), face.bottomRight());
  g.setColorAt(0, base.lighter(m_blue ? 120 : 135));
  g.setColorAt(1, base.darker(m_blue ? 130 : 180));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRect(face);
  if (m_thumbShown) {
    // Inside this block r is the reader and hides the rectangle r above. The QImage only wraps the
    // picture's bits without copying them, so it must be drawn while the reader is still in scope.
    if (VideoSurface::Reader r = readLatest()) {
      const VideoPicture *pic = r.picture();
      const QImage img(pic->bits(), pic->width(), pic->height(), pic->stride(), QImage::Format_RGB32);
      p.drawImage(face, img);
      p.fillRect(face, QColor(0, 0, 0, 90));  // the texts stay readable over the picture
    }
  }
  // labels: link top left, source top right, camera centred
  QFont f = font();
  // Height / 11, held between 7 and 10 points: a height of 88 gives 8, 220 gives 10 and 44 gives
  // 7.
  f.setPointSizeF(std::max(7.0, std::min(10.0, height() / 11.0)));
  p.setFont(f);
  const QRectF top = face.adjusted(4, 2, -4, 0);
  p.setPen(QColor(0xFF, 0xD2, 0x6A));
  p.drawText(top, Qt::AlignLeft | Qt::AlignTop, m_link);
  p.setPen(QColor(0x9F, 0xE8, 0xFF));
  p.drawText(top, Qt::AlignRight | Qt::AlignTop, m_source);
  QFont cf = f;
  cf.setBold(true);
  cf.setPointSizeF(f.pointSizeF() * (m_spanning ? 1.4 : 1.1));
  p.setFont(cf);
  p.setPen(Qt::white);
  p.drawText(face.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, m_camera);
  if (m_camera.isEmpty()) {
    p.setPen(QColor(255, 255, 255, 70));
    p.setFont(f);
    p.drawText(face, Qt::AlignCenter, QString::number(m_screen + 1));
  }
}

// Any button counts: a right press outside the selected block drops the block, while one inside it
// keeps the block for the menu.
void WallScreen::mousePressEvent(QMouseEvent *e) {
  m_wall->mouseDownOn(m_screen, e->modifiers() & Qt::ShiftModifier);
  QWidget::mousePressEvent(e);
}

void WallScreen::mouseDoubleClickEvent(QMouseEvent *e) {
  m_wall->fcur = m_screen;
  QWidget::mouseDoubleClickEvent(e);
}

void WallScreen::contextMenuEvent(QContextMenuEvent *e) {
  m_wall->fcur = m_screen;
  if (m_wall->fPreviewMenu) m_wall->fPreviewMenu->popup(e->globalPos());
}

void WallScreen::dragEnterEvent(QDragEnterEvent *e) {
  // source() is null for a drag from another program, so only trees of this program get through.
  if (!qobject_cast<QTreeWidget *>(e->source())) return e->ignore();
  m_drop = true;
  update();
  e->acceptProposedAction();
}

void WallScreen::dragLeaveEvent(QDragLeaveEvent *) {
  m_drop = false;
  update();
}

void WallScreen::dropEvent(QDropEvent *e) {
  // Qt sends no dragLeaveEvent after a drop, so the highlight has to be reset here as well.
  m_drop = false;
  update();
  auto *tree = qobject_cast<QTreeWidget *>(e->source());
  if (!tree) return e->ignore();
  e->acceptProposedAction();
  if (m_wall->onDrop) m_wall->onDrop(m_screen, tree);
}

// ---- the grid --------------------------------------------------------------------------------

tVidioWall::tVidioWall(QWidget *owner, QMenu *previewMenu, DlpSettings dlp)
    : QWidget(owner), fPreviewMenu(previewMenu), m_dlp(dlp) {
  setObjectName(QStringLiteral("fVidioWall"));
  setAutoFillBackground(false);
}

// Null for -1 and for numbers without a panel; callers rely on this to ignore them. A hidden panel
// is still returned.
WallScreen *tVidioWall::screenAt(int s) const {
  return s >= 0 && s < static_cast<int>(fchilds.size()) ? fchilds[static_cast<size_t>(s)] : nullptr;
}

// Panels are added and never removed, so a smaller grid keeps its surplus panels, with their
// texts, for later. The size before the push is the new screen's number.
void tVidioWall::createpanels(int n) {
  while (static_cast<int>(fchilds.size()) < n) {
    fchilds.push_back(new WallScreen(this, static_cast<int>(fchilds.size())));
    m_hidden.push_back(false);
  }
}

// A real change of size forgets which panels were hidden by a join; the same size returns before
// touching anything. With send, the layout goes out through onLayoutSent and m_followResize stays
// as it was; without it, the grid realigns on every later resize.
void tVidioWall::setRow(int rows, int cols, bool send) {
  if (rows == frow && cols == frol) return;
  frow = rows;
  frol = cols;
  std::fill(m_hidden.begin(), m_hidden.end(), false);
  AlignWorkArea();
  if (send) {
    if (onLayoutSent) onLayoutSent(rows, cols);
    return;
  }
  m_followResize = true;
}

void tVidioWall::resizeEvent(QResizeEvent *) {
  if (m_followResize) AlignWorkArea();
}

// Negative sizes count as 0 and no more than cnWallScreens screens are shown. Cells are requested
// for all existing panels, not just the shown ones, because the last loop indexes them by panel.
void tVidioWall::AlignWorkArea() {
  const int n = std::max(0, frow) * std::max(0, frol);
  const int shown = std::min(n, cnWallScreens);
  createpanels(shown);
  const WallLayout l = ::morvane::AlignWorkArea(width(), height(), frow, frol, m_dlp,
                                               m_haveWall ? m_wall.fVideoRectS : nullptr,
                                               panelCount());
  m_empty = l.empty;
  fVideoRectS = l.cells;
  // A joined block is drawn as one screen: its first screen covers the cells of its members.
  std::vector<bool> member(fchilds.size(), false), spanning(fchilds.size(), false);
  if (m_haveWall) {
    // For each joined row the first screen's cell grows to the union of all its members. With
    // cells of 100 x 100, joining a 2 x 2 block at the origin gives the first screen 0,0 to
    // 200,200, and the other three are marked as members and hidden below.
    for (const auto &row : linkRows(m_wall)) {
      if (row.empty() || row.front() >= shown) continue;
      WallCell u = fVideoRectS[static_cast<size_t>(row.front())];
      for (int s : row) {
        if (s >= shown) continue;
        const WallCell &c = fVideoRectS[static_cast<size_t>(s)];
        u.left = std::min(u.left, c.left), u.top = std::min(u.top, c.top);
        u.right = std::max(u.right, c.right), u.bottom = std::max(u.bottom, c.bottom);
        if (s != row.front()) member[static_cast<size_t>(s)] = true;
      }
      u.front = true;
      fVideoRectS[static_cast<size_t>(row.front())] = u;
      spanning[static_cast<size_t>(row.front())] = true;
    }
  }
  // Runs over all panels, so those left from a larger grid get hidden too.
  for (size_t s = 0; s < fchilds.size(); ++s) {
    WallScreen *w = fchilds[s];
    const WallCell &c = fVideoRectS[s];
    if (static_cast<int>(s) < shown && c.visible && !member[s] && !m_hidden[s]) {
      // The 2 pixels taken off leave a gap between neighbours; the minimum of 1 keeps very small
      // cells valid.
      w->setGeometry(c.left, c.top, std::max(1, c.width() - 2), std::max(1, c.height() - 2));
      w->setSpanning(spanning[s] || c.front);
      w->show();
      if (c.front) w->raise();
    } else {
      w->hide();
    }
  }
  update();
}

void tVidioWall::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x10, 0x14, 0x1a));
  g.setColorAt(1, QColor(0x07, 0x09, 0x0c));
  p.fillRect(rect(), g);
  if (m_empty) {
    p.setPen(QColor(0x9a, 0xa6, 0xb4));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("电视墙没有屏幕（行数或列数为 0）"));
  }
}

// Text that is not a number leaves both labels as they are. "5" sets the link label to 输出5 and the
// source label to what sourceLabel(5) returns, or 信号源5 without that callback.
void tVidioWall::setoutput(int s, const QString &text) {
  WallScreen *w = screenAt(s);
  if (!w) return;
  if (text.isEmpty()) {
    w->setSourceText(QString());  // a cleared output has no source
    w->setLinkText(QString());
    return;
  }
  bool ok = false;
  const int k = text.toInt(&ok);
  if (!ok) return;
  w->setSourceText(sourceLabel ? sourceLabel(k) : QStringLiteral("信号源%1").arg(k));
  w->setLinkText(QStringLiteral("输出%1").arg(k));
}

void tVidioWall::setsurlink(int s, const QString &text) {
  // For -1 the text is not used: every camera text is cleared.
  if (s == -1) {
    for (WallScreen *w : fchilds) w->setCameraText(QString());
    return;
  }
  if (WallScreen *w = screenAt(s)) w->setCameraText(text);
}

void tVidioWall::setLinkLabel(int s, const QString &text) {
  if (WallScreen *w = screenAt(s)) w->setLinkText(text);
}

void tVidioWall::clearSelection() {
  for (WallScreen *w : fchilds) w->setBlue(false);
}

void tVidioWall::mouseDownOn(int s, bool shift) {
  fcur = s;
  WallScreen *w = screenAt(s);
  if (!w) return;
  if (!shift) {
    // A plain press sets the anchor and does not colour the screen itself. Pressing a screen that
    // is already blue keeps the block, so a menu can still act on all of it.
    if (!w->isBlue()) clearSelection();
    preLinkport = s;
    currLinkport = s;
    return;
  }
  currLinkport = s;
  if (preLinkport < 0) preLinkport = s;
  // The block is worked out afresh from the unchanged anchor, so another Shift press can shrink it
  // as well as extend it. The limit keeps it to grid positions that have a panel.
  const std::vector<int> block = blockBetween(preLinkport, s, frol, std::min(fnchild(), panelCount()));
  for (WallScreen *x : fchilds)
    x->setBlue(std::find(block.begin(), block.end(), x->screen()) != block.end());
}

std::vector<int> tVidioWall::blueScreens() const {
  std::vector<int> out;
  for (WallScreen *w : fchilds)
    if (w->isBlue()) out.push_back(w->screen());
  return out;
}

// The flag outlasts this hide: AlignWorkArea keeps the panel hidden until showJoinedPanels or a
// new grid size resets it.
void tVidioWall::hidePanel(int s) {
  if (s >= 0 && s < static_cast<int>(m_hidden.size())) {
    m_hidden[static_cast<size_t>(s)] = true;
    fchilds[static_cast<size_t>(s)]->hide();
  }
}

}  // namespace morvane
