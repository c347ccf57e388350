/*
 * Holds the session's one download manager window in a function-local static, next to a view of
 * plain pointers that other code reads. Starting fills both and registers a shutdown step, and
 * that step stops the tasks, frees the window and blanks the view. The playback page's grid is
 * kept apart, since its lifetime is the page's and not the session's.
 */
#include "playback/playbackservices.h"

#include <QPointer>
#include <memory>

#include "core/app.h"
#include "core/logsink.h"
#include "playback/logic/downloadengine.h"
#include "media/ui/tvideopanel.h"
#include "playback/tfrmjqdownload.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

struct Running {
  PlaybackServices view;
  std::unique_ptr<TfrmJQDownLoad> window;
};
Running &running() {
  static Running r;
  return r;
}

void stopPlaybackServices() {
  Running &r = running();
  // tasks stop (files closed, list saved) while the pool still runs
  if (r.window) r.window->shutdown();
  r.window.reset();
  r.view = PlaybackServices{};
}

}  // namespace

void startPlaybackServices(tApp &app, tDeviceMan &model, TIOClientMem &pool) {
  Running &r = running();
  // A second start changes nothing, so the window is not replaced and the stop step is registered
  // once.
  if (r.window) return;
  r.view.app = &app;
  r.view.model = &model;
  r.view.pool = &pool;
  r.window = std::make_unique<TfrmJQDownLoad>(app, model, pool);
  r.view.downloadWindow = r.window.get();
  r.view.downloads = &r.window->engine();
  ShutdownStep s;
  s.order = shutdown_order::kStopPlayback + 20;
  s.name = "downloads";
  s.action = [] { stopPlaybackServices(); };
  app.addShutdownStep(std::move(s));
}

const PlaybackServices &playbackServices() { return running().view; }

namespace {
// QPointer turns null by itself when the grid widget is destroyed.
QPointer<tVideoPanel> &gridRef() {
  static QPointer<tVideoPanel> g;
  return g;
}
}  // namespace

tVideoPanel *playbackGrid() { return gridRef().data(); }
void setPlaybackGrid(tVideoPanel *grid) { gridRef() = grid; }

void showDownloadList() {
  if (TfrmJQDownLoad *w = running().window.get()) {
    w->show();
    w->raise();
    w->activateWindow();
  }
}

}  // namespace morvane
