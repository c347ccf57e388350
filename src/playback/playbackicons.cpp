#include "playback/playbackicons.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <QVariant>

#include "widgets/theme.h"

// Q_INIT_RESOURCE must be used outside any namespace; the page is a static library, so its
// resource is not registered by itself.
static void initPlaybackIconResources() { Q_INIT_RESOURCE(pbicons); }

namespace morvane {

namespace {
constexpr int kFtSize = 32;  // the small picture's side

void registerIcons() {
  static const bool done = (initPlaybackIconResources(), true);
  (void)done;
}

// NAME for the normal state and NAME-x for the checked one.
QIcon pairIcon(const QString &name, bool down) {
  registerIcons();
  const QString base = QStringLiteral("pb-") + name;
  const QString pressed = base + QStringLiteral("-x");
  QIcon icon;
  for (int size : {16, 20, 24, 32}) {
    for (qreal dpr : {1.0, 2.0}) {
      icon.addPixmap(uiPixmap(down ? pressed : base, size, dpr), QIcon::Normal, QIcon::Off);
      icon.addPixmap(uiPixmap(pressed, size, dpr), QIcon::Normal, QIcon::On);
    }
  }
  return icon;
}

void showPictures(QToolButton *b) {
  const QString name = b->property("pbIcon").toString();
  if (!name.isEmpty()) b->setIcon(pairIcon(name, b->isDown()));
}
}  // namespace

QIcon playbackIcon(const QString &name) {
  registerIcons();
  return uiIcon(QStringLiteral("pb-") + name);
}

void setPressedPictures(QToolButton *b, const QString &name) {
  if (!b) return;
  b->setProperty("pbIcon", name);
  if (!b->property("pbWired").toBool()) {
    b->setProperty("pbWired", true);
    QObject::connect(b, &QToolButton::pressed, b, [b] { showPictures(b); });
    QObject::connect(b, &QToolButton::released, b, [b] { showPictures(b); });
  }
  showPictures(b);
}

bool saveFtPicture(const std::string &dir) {
  const QString file = QString::fromStdString(dir) + QStringLiteral("ft.BMP");
  if (QFileInfo::exists(file)) return true;
  registerIcons();
  QImage img(kFtSize, kFtSize, QImage::Format_RGB32);
  img.fill(QColor(0x1b, 0x24, 0x30));  // the toolbar's ground: a BMP has no transparency
  {
    QPainter p(&img);
    p.drawPixmap(0, 0, uiPixmap(QStringLiteral("pb-ft"), kFtSize));
  }
  return img.save(file, "BMP");
}

}  // namespace morvane
