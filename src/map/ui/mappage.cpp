/*
 * Creates the map window on first use and drives it from the test switches. The page looks for the
 * live page in the same main window and passes its device model and preview manager on to the map
 * window. The switches open the page by clicking its strip button, then act on the window they
 * find.
 */
#include "map/ui/mappage.h"

#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "core/app.h"
#include "live/livepage.h"
#include "map/ui/tfrmmap.h"
#include "map/ui/tjqctrl.h"
#include "map/ui/tmflowchart.h"
#include "model/nodes.h"

namespace morvane {

const PageInfo MapPage::kInfo{"TabMap", "电子地图", "imgMap", "map", GuardedAction::mapPage, true};

QWidget *MapPage::widget(QWidget *tab) {
  if (m_frm) return m_frm;
  TfrmMapDeps deps;
  LivePage *live = tab ? tab->window()->findChild<LivePage *>() : nullptr;
  if (live) {
    deps.model = live->deviceModel();
    // The live page may be destroyed before the map window; the guarded pointer then makes the
    // function return null.
    QPointer<LivePage> guard(live);
    deps.preview = [guard]() -> tVideoPrivew * { return guard ? guard->videoPrivew() : nullptr; };
  }
  deps.runDir = gApp ? gApp->frundir : std::string("./");
  m_frm = new TfrmMap(std::move(deps), tab);
  // The bar may arrive before or after the window exists. It is kept in m_status and handed over
  // here, or passed on directly by setStatusBar.
  m_frm->setStatusBar(m_status);
  return m_frm;
}

void MapPage::setStatusBar(StatusPanels *bar) {
  m_status = bar;
  if (m_frm) m_frm->setStatusBar(bar);
}

std::unique_ptr<MainPage> makeMapPage() { return std::make_unique<MapPage>(); }

namespace {

// Once a map shows: the camera symbol of `popup` is clicked and "P" pressed.
void popupOnce(TfrmMap *frm, const std::string &popup) {
  // Context object of the connection: deleting it after the first match ends the connection, so
  // later maps open no panel. Without a match it stays and tries again on the next map shown.
  auto *once = new QObject(frm);
  QObject::connect(frm, &TfrmMap::mapShown, once, [frm, popup, once](const QString &) {
    for (MapSymbolItem *s : frm->view()->symbols()) {
      if (s->symbol().kind != SymbolKind::Camera || !s->node()) continue;
      const auto *ch = static_cast<const tNatDevPort *>(s->node());
      if (popup != "first" && ch->cameraId() != popup) continue;
      once->deleteLater();
      // after the map has been laid out
      QTimer::singleShot(300, frm, [frm, s] {
        if (tJQCtrl *p = frm->selectSymbol(s)) p->preview();
      });
      return;
    }
    std::fprintf(stderr, "morvane: MORVANE_MAP_POPUP: no camera symbol %s on this map\n", popup.c_str());
  });
}

}  // namespace

void applyMapHooks(QWidget *mainWindow, const std::string &map, const std::string &popup) {
  if (map.empty() || !mainWindow) return;
  auto *button = mainWindow->findChild<QToolButton *>(QStringLiteral("imgMap"));
  if (!button) return;
  button->click();
  auto *frm = mainWindow->findChild<TfrmMap *>();
  if (!frm) return;
  // Connected before any map is chosen, because showMapNamed can emit mapShown before it returns.
  if (!popup.empty()) popupOnce(frm, popup);
  if (map == "refresh") {
    QTimer::singleShot(0, frm, [frm] { frm->refresh(); });
  } else if (!frm->showMapNamed(map)) {
    std::fprintf(stderr, "morvane: MORVANE_MAP: no map %s\n", map.c_str());
  }
}

}  // namespace morvane
