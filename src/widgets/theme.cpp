/*
 * Sets the application's look and renders its icons from the compiled-in resources. The functions
 * that read resources first call initUiResources, so they work in any order. applyTheme sets
 * style, palette, font and style sheet; uiIcon collects the pixmaps that uiPixmap renders from one
 * SVG.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QSvgRenderer>

#include "media/ui/cjkfont.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace morvane {

void initUiResources() {
  // A function static runs its initialiser once, so repeated calls register nothing again.
  static const bool done = (initIconResources(), true);
  (void)done;
}

QString themeStyleSheet() {
  initUiResources();
  QFile f(QStringLiteral(":/style/dark.qss"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

void applyTheme(QApplication &app) {
  initUiResources();
  // create() returns null when the style is not available; the current style then stays. setStyle
  // takes ownership.
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x15, 0x19, 0x1f));
  p.setColor(QPalette::WindowText, QColor(0xd5, 0xdb, 0xe3));
  p.setColor(QPalette::Base, QColor(0x0f, 0x12, 0x17));
  p.setColor(QPalette::AlternateBase, QColor(0x17, 0x1c, 0x22));
  p.setColor(QPalette::Text, QColor(0xd5, 0xdb, 0xe3));
  p.setColor(QPalette::Button, QColor(0x26, 0x2d, 0x37));
  p.setColor(QPalette::ButtonText, QColor(0xd5, 0xdb, 0xe3));
  p.setColor(QPalette::Highlight, QColor(0x1f, 0x6f, 0xb8));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0x26, 0x2d, 0x37));
  p.setColor(QPalette::ToolTipText, QColor(0xd5, 0xdb, 0xe3));
  p.setColor(QPalette::PlaceholderText, QColor(0x5f, 0x6a, 0x78));
  // The calls above without a group set the colour for all groups, so the disabled colours must
  // come after them or be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x5f, 0x6a, 0x78));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x5f, 0x6a, 0x78));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x5f, 0x6a, 0x78));
  app.setPalette(p);
  app.setFont(cjkFont(QStringLiteral("微软雅黑"), 9));
  app.setStyleSheet(themeStyleSheet());
}

QPixmap uiPixmap(const QString &name, int size, qreal dpr) {
  initUiResources();
  QSvgRenderer svg(QStringLiteral(":/icons/%1.svg").arg(name));
  if (!svg.isValid() || size <= 0) return {};
  // Size 24 at ratio 1.5 gives 36 device pixels.
  const int px = qRound(size * dpr);
  QPixmap pm(px, px);
  pm.fill(Qt::transparent);
  {
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, px, px));
  }
  // Set after painting: the drawing above counts in device pixels, and an earlier ratio would
  // scale it a second time.
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QIcon uiIcon(const QString &name) {
  QIcon icon;
  // Four sizes at two ratios give eight pixmaps, 16 to 96 pixels wide. An unknown name fails on
  // the first and yields a null icon.
  for (int size : {16, 24, 32, 48}) {
    for (qreal dpr : {1.0, 2.0}) {
      QPixmap pm = uiPixmap(name, size, dpr);
      if (pm.isNull()) return {};
      icon.addPixmap(pm);
    }
  }
  return icon;
}

}  // namespace morvane
