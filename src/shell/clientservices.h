#pragma once
// The services the desktop client starts once the main window is first shown: settings row,
// completion-port workers, connection pool, decoders and channel streams, device model with
// the logged-in server's node. Stopping runs the application object's shutdown sequence
// (previews, links, pool, workers); the objects are freed after the windows are gone.
// UI thread.

#include <functional>
#include <memory>

#include "core/app.h"
#include "media/alarmsound.h"
#include "media/channelstream.h"
#include "media/decodemem.h"
#include "media/ui/tvideoprivew.h"
#include "model/host.h"
#include "model/nodes.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"
#include "shell/tfrmmainform.h"
#include "store/clientdb.h"
#include "store/sences.h"

namespace morvane {

class ClientServices {
 public:
  explicit ClientServices(tApp &app);
  ~ClientServices();  // stop() when still running

  // The client database and its preview scenes (before the main window is made). A database
  // that cannot be opened is logged; the scenes are then empty.
  void openStore();
  tSences *scenes() const { return m_scenes.get(); }

  // The main window's dependencies on these services (start, streams, scenes, re-login).
  MainformDeps mainformDeps();
  // The main window that runs on them: it receives the model's messages, its grid gets the
  // byte counters and its previews stop first at shutdown. Before the window is first shown.
  void attach(TfrmMainform *window) { m_window = window; }

  // The live grid's stream operations (valid for the life of this object).
  PreviewStreamOps streamOps();
  // The grid whose "%dKB/s" counters the live streams feed (null: none).
  void setLiveGrid(tVideoPanel *grid) { m_liveGrid.store(grid); }

  // tApp.start and initDev with `mainForm` as the receiver of the model's messages;
  // `setTreeIcon` shows a server's link state (called on workers, must not block). Returns the
  // device model.
  tDeviceMan *start(MsgHandle mainForm, std::function<void(tJqNodebase &, int)> setTreeIcon);
  // The application object's shutdown sequence (its texts in the wait dialog): live previews
  // stop (`stopLive`), the links are released, the pool and the workers stop (at most 20 s).
  // The objects themselves stay until the destructor, after the windows are gone.
  void stop();
  // What stops every live preview (the main window's preview manager).
  void setStopLive(std::function<void()> fn) { m_stopLive = std::move(fn); }

  tDeviceMan *model() const { return m_man.get(); }
  tClientDb &db() { return m_db; }

  // Timings of the connection pool (retry, silence watchdog) and of the stream stop; the
  // defaults are the program's. Tests shorten them. Before start().
  void setNetTimings(const NetTimings &t) { m_netTimings = t; }
  void setStreamStopWaits(std::chrono::milliseconds stopWait, std::chrono::milliseconds release) {
    m_streamHost.stopWait = stopWait;
    m_streamHost.releaseWait = release;
  }

 private:
  tApp &m_app;
  tClientDb m_db;
  bool m_dbOpen = false;
  std::unique_ptr<tSences> m_scenes;
  std::unique_ptr<tIOCPworker> m_worker;
  std::unique_ptr<TIOClientMem> m_pool;
  NetTimings m_netTimings;
  ModelHost m_host;
  std::unique_ptr<tDeviceMan> m_man;
  std::unique_ptr<tDecodeMem> m_decoders;
  std::unique_ptr<tAlarmSound> m_alarm;
  ChannelStreamHost m_streamHost;
  std::unique_ptr<PreviewStreams> m_previewStreams = std::make_unique<PreviewStreams>();
  std::atomic<tVideoPanel *> m_liveGrid{nullptr};
  std::function<void(tJqNodebase &, int)> m_setTreeIcon;
  std::function<void()> m_stopLive;
  TfrmMainform *m_window = nullptr;
  void addShutdownSteps();
  bool m_stopped = false;
};

}  // namespace morvane
