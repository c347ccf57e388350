/*
 * Chooses the folder for screenshots and draws a synthetic picture for video surfaces. The picture
 * is painted into a Qt image of the surface's target size, then copied into an acquired picture
 * and published. The seed shifts colours, building and clock, so several surfaces can be told
 * apart.
 */
#pragma once
// Helpers of the screenshot runs: where to write, and a synthetic camera picture.

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstring>

#include "media/videosurface.h"

namespace morvane::test {

inline QString shotDir() {
  QString d = qEnvironmentVariable("MORVANE_SHOT_DIR");
  if (d.isEmpty()) d = QDir::tempPath();
  QDir().mkpath(d);
  return d;
}

// Publishes a scene-like picture (sky, ground, a building, a timestamp) into `s`.
inline void publishPattern(VideoSurface &s, int seed) {
  const PictureSize size = s.targetSize();
  VideoPicture *pic = s.acquire(size);
  if (!pic) return;
  QImage img(size.width, size.height, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient sky(0, 0, 0, size.height);
  sky.setColorAt(0, QColor::fromHsv((200 + seed * 23) % 360, 90, 190));
  sky.setColorAt(0.6, QColor::fromHsv((200 + seed * 23) % 360, 40, 230));
  sky.setColorAt(0.61, QColor(70 + seed * 9, 80, 70));
  sky.setColorAt(1, QColor(40, 48, 40));
  p.fillRect(img.rect(), sky);
  p.setBrush(QColor(120 + seed * 15, 110, 100));
  p.setPen(Qt::NoPen);
  const int bw = size.width / 3, bh = size.height / 3;
  p.drawRect(size.width / 4 + seed * 10, size.height * 6 / 10 - bh, bw, bh);
  p.setBrush(QColor(240, 220, 120));
  for (int k = 0; k < 6; ++k)
    p.drawRect(size.width / 4 + seed * 10 + 10 + k * (bw / 6), size.height * 6 / 10 - bh + 12,
               bw / 12, bh / 5);
  p.setPen(Qt::white);
  // Seed 2 gives 15:42:06. The time keeps its form only for seeds 0 to 9, and beyond 9 the
  // building's red also passes 255.
  p.drawText(10, 22, QStringLiteral("2026-12-18 15:4%1:0%2").arg(seed).arg(seed * 3 % 10));
  p.end();
  // Copied row by row because the two strides may differ; an RGB32 pixel takes 4 bytes.
  for (int y = 0; y < size.height; ++y)
    std::memcpy(pic->bits() + y * pic->stride(), img.constScanLine(y), size.width * 4);
  s.publish(pic);
}

}  // namespace morvane::test
