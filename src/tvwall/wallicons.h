#pragma once
// The wall page's own icons (icons/wallicons.qrc, under the kit's ":/icons/" prefix so that the
// kit's renderer draws them at every size and pixel ratio).

#include <QIcon>
#include <QString>

namespace morvane {

// The icon "wall-NAME"; the resource is registered on first use.
QIcon wallIcon(const QString &name);

}  // namespace morvane
