/*
 * Builds fonts from an ordered family list: the requested name first, then the fallbacks this
 * machine has. Both font makers share familiesFor and differ only in the unit of size, while
 * resolvedCjkFamily reports a single name and leaves out a requested family that is not installed.
 */
#include "media/ui/cjkfont.h"

#include <QFontDatabase>

namespace morvane {
namespace {

QStringList installedOf(const QStringList &wanted) {
  const QStringList have = QFontDatabase::families();
  QStringList out;
  // Keeps the order of preference and ignores case, so asking for "simhei" does not list SimHei a
  // second time.
  for (const QString &f : wanted)
    if (have.contains(f, Qt::CaseInsensitive) && !out.contains(f, Qt::CaseInsensitive)) out << f;
  return out;
}

QStringList familiesFor(const QString &family) {
  QStringList wanted;
  if (!family.isEmpty()) wanted << family;
  wanted << cjkFallbackFamilies();
  QStringList list = installedOf(wanted);
  // Keep the asked-for name first even when absent: fontconfig may still map it.
  if (!family.isEmpty() && !list.contains(family, Qt::CaseInsensitive)) list.prepend(family);
  return list;
}

}  // namespace

QStringList cjkFallbackFamilies() {
  // Chinese and Latin names of the same face are both listed, since a system may report either
  // one.
  return {QStringLiteral("黑体"),
          QStringLiteral("SimHei"),
          QStringLiteral("微软雅黑"),
          QStringLiteral("Microsoft YaHei"),
          QStringLiteral("宋体"),
          QStringLiteral("SimSun"),
          QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("Noto Sans SC"),
          QStringLiteral("WenQuanYi Micro Hei"),
          QStringLiteral("Noto Serif CJK SC")};
}

QString resolvedCjkFamily(const QString &family) {
  QStringList wanted;
  if (!family.isEmpty()) wanted << family;
  wanted << cjkFallbackFamilies();
  const QStringList have = installedOf(wanted);
  return have.isEmpty() ? QString() : have.first();
}

QFont cjkFont(const QString &family, int pointSize) {
  QFont f;
  f.setFamilies(familiesFor(family));
  f.setPointSize(pointSize);
  return f;
}

QFont cjkPixelFont(const QString &family, int pixelSize) {
  QFont f;
  f.setFamilies(familiesFor(family));
  f.setPixelSize(pixelSize);
  return f;
}

}  // namespace morvane
