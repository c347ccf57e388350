#pragma once
// Look and feel of the client: the dark control-room palette and style sheet, the CJK
// application font and the project's own SVG icons. UI thread only, after QApplication exists.

#include <QIcon>
#include <QPixmap>
#include <QString>

class QApplication;

namespace morvane {

// Registers the compiled-in icons and style sheet (needed once: they live in a static library).
void initUiResources();

// Applies palette, style sheet and the CJK application font to `app`.
void applyTheme(QApplication &app);

// The style sheet text of the theme (empty if the resources are missing).
QString themeStyleSheet();

// One of the project's icons by name ("camera", "layout-4", "ptz-up", ...), rendered sharply
// for 1x and 2x screens; a null icon for an unknown name.
QIcon uiIcon(const QString &name);
// The icon drawn at `size` logical pixels for a screen of `dpr` (device pixel ratio).
QPixmap uiPixmap(const QString &name, int size, qreal dpr = 1.0);

}  // namespace morvane
