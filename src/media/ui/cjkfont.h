#pragma once
// Chinese texts are drawn in the family the window asks for ("黑体", "宋体", "微软雅黑") when the
// machine has it, else in the first installed CJK family. UI thread only (needs QGuiApplication).

#include <QFont>
#include <QString>
#include <QStringList>

namespace morvane {

// Families tried after the wanted one, best first.
QStringList cjkFallbackFamilies();

// A font of `pointSize` points whose family list starts with `family` (when installed) and
// continues with the installed CJK fallbacks, so every Chinese glyph has a face.
QFont cjkFont(const QString &family, int pointSize);
// The same with a size in pixels (for fixed-height strips such as the video captions).
QFont cjkPixelFont(const QString &family, int pixelSize);

// The first installed family of `family` followed by the fallbacks; empty when none is.
QString resolvedCjkFamily(const QString &family);

}  // namespace morvane
