#include "shell/clientservices.h"

#include "playback/playbackservices.h"

#include "core/guid.h"
#include "core/logsink.h"
#include "model/apphost.h"
#include "tvwall/tvwallpage.h"

namespace morvane {

ClientServices::ClientServices(tApp &app) : m_app(app) {}

ClientServices::~ClientServices() {
  stop();
  tvWallContext().man = nullptr;
  m_previewStreams.reset();  // every stream stops while pool and decoders still exist
  ChannelStream::install(nullptr);
  m_scenes.reset();
  m_man.reset();
  m_pool.reset();
  m_worker.reset();
  m_db.Destroy();
}

void ClientServices::openStore() {
  const std::string dbFile = m_app.runFile("ClientDb.dat");
  m_dbOpen = m_db.Create(dbFile, m_app.frundir).ok();
  if (!m_dbOpen) AddLogText("client database not available: " + dbFile, true);
  m_scenes =
      std::make_unique<tSences>(m_db, [this] { return int(m_app.fclientinfo.fTrunInterval); });
  if (m_dbOpen && !m_scenes->Create().ok()) AddLogText("preview scenes not read", true);
}

tDeviceMan *ClientServices::start(MsgHandle mainForm,
                                   std::function<void(tJqNodebase &, int)> setTreeIcon) {
  m_setTreeIcon = std::move(setTreeIcon);
  tApp &app = m_app;
  // 1. settings row of the client database
  if (m_dbOpen && !m_db.getsystem(app.fclientinfo).ok())
    AddLogText("client settings not read", true);
  const TGUID none{};
  if (app.fclientinfo.fguid == none) app.fclientinfo.fguid = newGUID();
  // 2-4. workers, pool
  m_worker = std::make_unique<tIOCPworker>(app.fhShutdownEvent, app.f_nThreads);
  m_worker->start();
  m_pool = std::make_unique<TIOClientMem>(*m_worker, m_netTimings);
  app.factive = true;
  app.fhShutdownEvent.reset();
  m_pool->Start();
  // 2. decoders and the channel streams over the pool
  m_decoders = std::make_unique<tDecodeMem>(app.frundir);
  m_streamHost.pool = m_pool.get();
  m_streamHost.decoders = m_decoders.get();
  m_streamHost.addBytes = [this](bool playback, int showport, uint32_t bytes) {
    if (playback) return;
    if (tVideoPanel *grid = m_liveGrid.load()) grid->addFlowinfo(showport, static_cast<int>(bytes));
  };
  ChannelStream::install(&m_streamHost);
  // 5. the alarm sound (looped while an alarm is active, "关闭报警声音" stops it)
  m_alarm = std::make_unique<tAlarmSound>(alsaOpener(), app.runFile("ALARM.wav"));
  // 6. the device model and the logged-in server's node
  app.fMainform = mainForm;
  initModelHost(m_host, app, *m_pool);
  m_host.setTreeIcon = m_setTreeIcon;
  m_host.messageBox = [](std::string_view text) {
    // Workers must not open windows: the text goes to the run information instead.
    AddLogText(std::string(text), true);
  };
  installTvWall(m_host);
  m_man = std::make_unique<tDeviceMan>(m_host);
  TvWallContext &wall = tvWallContext();
  wall.app = &app;
  wall.man = m_man.get();
  wall.tree = m_window ? &m_window->livePage()->devTree() : nullptr;
  if (wall.changed) wall.changed();
  addShutdownSteps();
  startPlaybackServices(app, *m_man, *m_pool);
  m_man->addNvsNode(app.makeServerLogin());
  return m_man.get();
}

void ClientServices::addShutdownSteps() {
  using namespace shutdown_order;
  auto step = [this](int order, const char *name, std::function<void()> action) {
    ShutdownStep s;
    s.order = order;
    s.name = name;
    s.action = std::move(action);
    m_app.addShutdownStep(std::move(s));
  };
  step(kStopLive + 10, "live previews", [this] {
    m_liveGrid.store(nullptr);
    if (m_stopLive) m_stopLive();
  });
  step(kFreeResources + 5, "alarm sound", [this] { m_alarm.reset(); });
  step(kStopNetwork + 5, "links", [this] {
    m_host.active = false;
    if (m_man) m_man->releaseLinks();
  });
  step(kStopNetwork + 10, "pool", [this] {
    if (m_pool) m_pool->Stop();
  });
  step(kStopNetwork + 20, "workers", [this] {
    if (m_worker) m_worker->stop();
  });
}

MainformDeps ClientServices::mainformDeps() {
  MainformDeps deps;
  deps.app = &m_app;
  deps.streamOps = streamOps();
  deps.scenes = m_scenes.get();
  deps.db = &m_db;
  deps.capdir = m_app.frundir + "capture/";
  deps.localLogin = [this](const std::string &n, const std::string &p) {
    return m_app.userTable().localLogin(n, p);
  };
  deps.stopAlarmSound = [this] {
    if (m_alarm) m_alarm->stop();
  };
  deps.playAlarmSound = [this] {
    if (m_alarm) m_alarm->play();
  };
  deps.start = [this](MsgHandle h) {
    if (m_window && m_window->livePage()->videoPrivew())
      setLiveGrid(m_window->livePage()->videoPrivew()->VideoPanel());
    setStopLive([this] {
      if (m_window && m_window->livePage()->videoPrivew()) {
        m_window->livePage()->saveLastView();
        m_window->livePage()->videoPrivew()->DVStopPreviewAll();
      }
    });
    // Workers call this; the window carries the change over to the UI thread.
    return start(h, [this](tJqNodebase &node, int online) {
      if (m_window) m_window->livePage()->setTreeIcon(node, online);
    });
  };
  return deps;
}

PreviewStreamOps ClientServices::streamOps() {
  PreviewStreamOps ops;
  ops.start = [this](tNatNvsDev &dev, int channel, uint8_t type, VideoSurface &surface, int w) {
    // Once the shutdown sequence has begun, tours and drops that still step (the sequence
    // lets UI events run between its pauses) must not open streams on a pool that is going.
    if (m_stopped) return -1;
    return m_previewStreams->start(dev, channel, type, surface, w);
  };
  ops.stop = [this](tNatNvsDev &dev, int w, int port) { m_previewStreams->stop(dev, w, port); };
  ops.stopMany = [this](const std::vector<int> &windows) { m_previewStreams->stopMany(windows); };
  ops.playSound = [this](tNatNvsDev &dev, int port, bool on) {
    m_previewStreams->playSound(dev, port, on);
  };
  ops.record = [this](int w) { return &m_previewStreams->record(w); };
  return ops;
}

void ClientServices::stop() {
  if (m_stopped) return;
  m_stopped = true;
  m_app.shutdown();
}

}  // namespace morvane
