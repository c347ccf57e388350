/*
 * Draws a chart's background picture and its symbols in one graphics scene and turns mouse input
 * into pan steps and symbol clicks. fitScene stretches the scene over the widget, so resizing the
 * widget is the zoom, and paint reads that scale back from the painter to pick an icon size.
 * setbackimage fixes the scene size that scaling, background drawing and hit tests rely on. The
 * picture is held by pointer, so it has to stay alive until another one, or null, is set. To
 * replace the symbols, call clearChart before addSymbols.
 */
#include "map/ui/tmflowchart.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QSvgRenderer>
#include <QWheelEvent>
#include <cmath>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initMapIconResources() {
  Q_INIT_RESOURCE(mapicons);
}

namespace morvane {

namespace {

void initMapIcons() {
  // The static initialiser registers the resources once, at the first icon that is not in the
  // cache; the comma expression only turns the void call into a value.
  static const bool done = (initMapIconResources(), true);
  (void)done;
}

// The icon at `px` device pixels, rendered once per size.
QPixmap iconPixmap(const std::string &name, int px) {
  // The size is part of the key, so one icon at 24 and at 48 pixels takes two entries. The cache
  // may drop an entry, and the icon is then rendered again.
  const QString key = QStringLiteral("mapicon:%1:%2").arg(QString::fromStdString(name)).arg(px);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  initMapIcons();
  QSvgRenderer svg(QStringLiteral(":/mapicons/%1.svg").arg(QString::fromStdString(name)));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, which would show through the icon's transparent parts.
  img.fill(Qt::transparent);
  QPainter p(&img);
  svg.render(&p);
  p.end();
  pm = QPixmap::fromImage(img);
  QPixmapCache::insert(key, pm);
  return pm;
}

// Manhattan distance in pixels: 1 right and 1 down is 2 and still a click, 2 right and 1 down is 3
// and starts a pan.
constexpr int kClickSlop = 3;

}  // namespace

MapSymbolItem::MapSymbolItem(const LoadedSymbol &s, int index)
    : m_symbol(s.symbol), m_node(s.node), m_index(index), m_key(alarmKeyOf(s.symbol.kind, s.node)) {
  setPos(m_symbol.x, m_symbol.y);
  m_look.kind = m_symbol.kind;
  m_look.bound = m_node != nullptr;
  m_icon = symbolIcon(m_look, false);
}

QRectF MapSymbolItem::boundingRect() const {
  // the text below the icon
  const qreal textH = m_symbol.kind == SymbolKind::Label ? 0 : m_symbol.h * 0.45;
  // paint() gives the text a box three symbol widths wide, hence one extra width on each side. A
  // 32 by 32 symbol gets x -32, width 96 and height 46.4; change both places together.
  const qreal extra = m_symbol.kind == SymbolKind::Label ? 0 : m_symbol.w;
  return QRectF(-extra, 0, m_symbol.w + 2 * extra, m_symbol.h + textH);
}

void MapSymbolItem::paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) {
  const QRectF box(0, 0, m_symbol.w, m_symbol.h);
  const QString text = QString::fromStdString(m_symbol.text);
  if (m_symbol.kind == SymbolKind::Label) {
    QFont f = p->font();
    f.setPixelSize(std::max(4, m_symbol.h * 2 / 3));
    f.setBold(true);
    p->setFont(f);
    p->setPen(QColor(40, 44, 52));
    p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
    return;
  }
  // Rendering at the device size keeps the icon sharp: 32 units at scale 1.5 give a 48 pixel
  // pixmap. Above 256 pixels the pixmap is stretched instead, which bounds the size of a cached
  // icon.
  const qreal scale = p->worldTransform().m11();
  const int px = std::clamp(static_cast<int>(std::lround(m_symbol.w * scale)), 4, 256);
  p->drawPixmap(box, iconPixmap(m_icon, px), QRectF(0, 0, px, px));
  if (m_marked) {
    p->setPen(QPen(QColor(255, 193, 7), std::max(1.0, m_symbol.w / 16.0)));
    p->setBrush(Qt::NoBrush);
    p->drawRect(box.adjusted(-2, -2, 2, 2));
  }
  if (!text.isEmpty() && px >= 16) {
    QFont f = p->font();
    f.setPixelSize(std::max(4, static_cast<int>(m_symbol.h * 0.32)));
    p->setFont(f);
    const QRectF tr(-m_symbol.w, m_symbol.h, m_symbol.w * 3.0, m_symbol.h * 0.45);
    // The light copy, one unit down and right, goes first so that the dark text stays readable on
    // a dark picture.
    p->setPen(QColor(255, 255, 255, 200));
    p->drawText(tr.translated(1, 1), Qt::AlignHCenter | Qt::AlignTop, text);
    p->setPen(QColor(20, 24, 32));
    p->drawText(tr, Qt::AlignHCenter | Qt::AlignTop, text);
  }
}

void MapSymbolItem::setLook(const SymbolLook &look, bool blinkOn) {
  const std::string icon = symbolIcon(look, blinkOn);
  // The look is stored even when the icon stays the same, so look() is current although nothing is
  // repainted.
  m_look = look;
  if (icon == m_icon) return;
  m_icon = icon;
  update();
}

void MapSymbolItem::setMarked(bool on) {
  if (on == m_marked) return;
  m_marked = on;
  update();
}

TMFlowChart::TMFlowChart(QWidget *parent) : QGraphicsView(parent), m_scene(new QGraphicsScene(this)) {
  setObjectName(QStringLiteral("FView"));
  setScene(m_scene);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
  // The painter is not restored between items, so a pen, brush or font set by one item is still
  // there when the next one paints.
  setOptimizationFlags(QGraphicsView::DontSavePainterState);
  setCacheMode(QGraphicsView::CacheNone);
  setBackgroundBrush(QColor(246, 246, 240));
  m_scene->setItemIndexMethod(QGraphicsScene::BspTreeIndex);
  m_scene->setSceneRect(0, 0, 1, 1);
}

void TMFlowChart::setbackimage(const QImage *picture, QSize pictureSize) {
  fbackimage = picture;
  // The 1 by 1 fallback keeps the divisors in fitScene and drawBackground above zero.
  m_pictureSize = pictureSize.isValid() && !pictureSize.isEmpty() ? pictureSize : QSize(1, 1);
  m_scene->setSceneRect(0, 0, m_pictureSize.width(), m_pictureSize.height());
  fitScene();
  viewport()->update();
}

void TMFlowChart::clearChart() {
  // The scene deletes the items, so the list of pointers to them is emptied first.
  m_symbols.clear();
  m_scene->clear();
}

void TMFlowChart::addSymbols(const std::vector<LoadedSymbol> &symbols) {
  m_symbols.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    // The scene takes ownership of the item. Indexes start at 0 in each call, so they match
    // positions in m_symbols only after clearChart.
    auto *item = new MapSymbolItem(symbols[i], static_cast<int>(i));
    m_scene->addItem(item);
    m_symbols.push_back(item);
  }
}

MapSymbolItem *TMFlowChart::symbolAt(QPoint viewPos) const {
  const QPointF sp = mapToScene(viewPos);
  // Where icons overlap, the symbol added first wins. The text below an icon does not count as a
  // hit.
  for (MapSymbolItem *s : m_symbols) {
    const ChartSymbol &c = s->symbol();
    if (c.kind != SymbolKind::Label && QRectF(c.x, c.y, c.w, c.h).contains(sp)) return s;
  }
  return nullptr;
}

// The scroll offset is left out, which is right only because fitScene keeps both scroll bars at
// their minimum.
QPointF TMFlowChart::toView(QPointF picturePoint) const { return transform().map(picturePoint); }

void TMFlowChart::fitScene() {
  // The axes scale separately, so the picture's proportions follow the widget: 1600 by 1200 in an
  // 800 by 300 view gives 0.5 and 0.25.
  const qreal sx = width() / static_cast<qreal>(m_pictureSize.width());
  const qreal sy = height() / static_cast<qreal>(m_pictureSize.height());
  setTransform(QTransform::fromScale(sx, sy));
  // the scene's top left stays at the view's top left whatever the scroll state
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void TMFlowChart::resizeEvent(QResizeEvent *event) {
  QGraphicsView::resizeEvent(event);
  fitScene();
}

void TMFlowChart::drawBackground(QPainter *p, const QRectF &rect) {
  p->fillRect(rect, backgroundBrush());
  if (!fbackimage || fbackimage->isNull()) return;
  const QRectF all(0, 0, m_pictureSize.width(), m_pictureSize.height());
  const QRectF part = rect.intersected(all);
  if (part.isEmpty()) return;
  // the exposed part only: scene units are picture pixels when the picture has the chart's size
  const qreal kx = fbackimage->width() / all.width(), ky = fbackimage->height() / all.height();
  // With a picture 800 wide on a chart 1600 wide, kx is 0.5, and an exposed part at x 400, width
  // 200, reads 100 picture pixels from x 200.
  const QRectF src(part.x() * kx, part.y() * ky, part.width() * kx, part.height() * ky);
  p->drawImage(part, *fbackimage, src);
}

void TMFlowChart::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  setCursor(Qt::PointingHandCursor);
  // Global points are used because the view itself moves during a pan, which would shift local
  // coordinates under a resting cursor.
  m_press = m_last = event->globalPosition().toPoint();
  m_moved = false;
}

void TMFlowChart::mouseMoveEvent(QMouseEvent *event) {
  if (m_press.isNull()) return;
  const QPoint g = event->globalPosition().toPoint();
  if (!m_moved && (g - m_press).manhattanLength() < kClickSlop) return;
  m_moved = true;
  // m_last is still the press point on the first step past the slop, so the distance held back
  // until then is included.
  const QPoint delta = g - m_last;
  m_last = g;
  if (onPan && !delta.isNull()) onPan(delta);
}

void TMFlowChart::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  unsetCursor();
  const bool click = !m_press.isNull() && !m_moved;
  m_press = {};
  if (click && onClick) onClick(symbolAt(event->position().toPoint()));
}

void TMFlowChart::wheelEvent(QWheelEvent *event) {
  // the map window zooms; the view itself never scrolls
  event->ignore();
}

}  // namespace morvane
