#pragma once
// TMFlowChart: the map's chart view over QGraphicsView. The scene is in picture pixels: the
// background picture at (0, 0) and the symbols where the chart puts them, so the symbols stay on
// their place of the picture at any size; the view stretches the scene over its own client
// area (the map window sizes the view for the zoom and moves it to pan). The background is drawn
// from the part of the picture that is exposed only, so a large picture pans at blit cost.
//
// MapSymbolItem: one symbol with its live look; it repaints only when its look changes.
// UI thread only.

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>
#include <functional>

#include "map/mapload.h"
#include "map/mapsymbols.h"

namespace morvane {

class MapSymbolItem : public QGraphicsItem {
 public:
  MapSymbolItem(const LoadedSymbol &s, int index);
  QRectF boundingRect() const override;
  void paint(QPainter *p, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

  const ChartSymbol &symbol() const { return m_symbol; }
  tJqNodebase *node() const { return m_node; }
  int index() const { return m_index; }
  const std::string &alarmKey() const { return m_key; }
  const SymbolLook &look() const { return m_look; }
  // Sets the look and the blink phase; repaints only when what is drawn changes.
  void setLook(const SymbolLook &look, bool blinkOn);
  void setMarked(bool on);
  bool marked() const { return m_marked; }
  // The icon drawn now (for tests): empty for a label.
  const std::string &iconName() const { return m_icon; }

 private:
  ChartSymbol m_symbol;
  tJqNodebase *m_node;
  int m_index;
  std::string m_key;
  SymbolLook m_look;
  std::string m_icon;
  bool m_marked = false;
};

class TMFlowChart : public QGraphicsView {
  Q_OBJECT
 public:
  explicit TMFlowChart(QWidget *parent);

  // setbackimage: the picture (not owned; may be null: no background) and the size the chart's
  // positions refer to.
  void setbackimage(const QImage *picture, QSize pictureSize);
  const QImage *backimage() const { return fbackimage; }
  QSize pictureSize() const { return m_pictureSize; }
  // Clears the chart (the symbols go; nothing may keep pointers to them after this).
  void clearChart();
  void addSymbols(const std::vector<LoadedSymbol> &symbols);
  const std::vector<MapSymbolItem *> &symbols() const { return m_symbols; }
  // The symbol under a point of the view, or null.
  MapSymbolItem *symbolAt(QPoint viewPos) const;
  // Where a symbol's top left lies in view pixels (the zoom applied).
  QPointF toView(QPointF picturePoint) const;

  // Mouse: pressing sets the hand cursor and remembers the point; moving then pans (the owner
  // moves the view); a release without movement is a click on the symbol under it.
  std::function<void(QPoint delta)> onPan;
  std::function<void(MapSymbolItem *symbol)> onClick;

 protected:
  void drawBackground(QPainter *p, const QRectF &rect) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  void fitScene();

  QGraphicsScene *m_scene;
  const QImage *fbackimage = nullptr;
  QSize m_pictureSize{1, 1};
  std::vector<MapSymbolItem *> m_symbols;
  QPoint m_press;      // global press point; null: no pan
  QPoint m_last;
  bool m_moved = false;
};

}  // namespace morvane
