#include "tvwall/wallicons.h"

#include "widgets/theme.h"

// Q_INIT_RESOURCE must be used outside any namespace; the page is a static library, so its
// resource is not registered by itself.
static void initWallIconResources() { Q_INIT_RESOURCE(wallicons); }

namespace morvane {

QIcon wallIcon(const QString &name) {
  static const bool done = (initWallIconResources(), true);
  (void)done;
  return uiIcon(QStringLiteral("wall-") + name);
}

}  // namespace morvane
