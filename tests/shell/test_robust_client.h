#pragma once
// The whole desktop client in one process against an in-process simulated platform, with the
// retry and watchdog timings shortened so that failures and recoveries happen within a test,
// plus a meter of the UI thread's event-loop gaps (a frozen UI shows as one long gap).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "media/ui/tvideoprivew.h"
#include "model/nodes.h"
#include "model/platformlogin.h"
#include "shell/clientservices.h"
#include "shell/tfrmmainform.h"
#include "sim/simserver.h"
#include "sim/site.h"
#include "test_support/qt_test_app.h"
#include "widgets/msgbox.h"
#include "widgets/tfrmwaiting.h"

namespace morvane::robust {

using test::pumpFor;
using test::pumpUntil;

// A 10 ms timer on the UI thread; the longest time between two of its ticks is the longest
// stretch during which the UI thread handled no events.
class LoopGapMeter {
 public:
  LoopGapMeter() {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.elapsed();
      m_maxGap = std::max(m_maxGap, now - m_last);
      m_last = now;
      ++m_ticks;
    });
  }
  void start() {
    m_clock.start();
    m_last = 0;
    m_maxGap = 0;
    m_ticks = 0;
    m_timer.start();
  }
  void stop() {
    // the stretch since the last tick counts too
    if (m_timer.isActive()) m_maxGap = std::max(m_maxGap, m_clock.elapsed() - m_last);
    m_timer.stop();
  }
  qint64 maxGapMs() const { return m_maxGap; }
  int ticks() const { return m_ticks; }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_maxGap = 0;
  int m_ticks = 0;
};

// The longest event-loop gap the scenarios accept: far above any single UI step of the client,
// far below the waits that a blocking call on a dead peer would cause.
constexpr qint64 kFrozenMs = 1500;

// The program's windowing services with the wait dialog's give-up time shortened.
class ShortWaitUi : public QtAppUi {
 public:
  explicit ShortWaitUi(int seconds) : m_seconds(seconds) {}
  void showwaiting(bool show, const std::string &text, std::function<void()> ontimeout,
                   MsgHandle owner, int seconds) override {
    QtAppUi::showwaiting(show, text, std::move(ontimeout), owner,
                          seconds != 0 ? seconds : m_seconds);
  }

 private:
  int m_seconds;
};

inline NetTimings shortTimings() {
  NetTimings t;
  t.second = std::chrono::milliseconds(200);
  t.recycleSeconds = 2;
  t.silenceSeconds = 6;  // more than 1.2 s without a byte
  t.checkCycle = std::chrono::milliseconds(100);
  t.retryAfter = std::chrono::milliseconds(700);
  t.reconnectPause = std::chrono::milliseconds(50);
  t.stopPause = std::chrono::milliseconds(20);
  return t;
}

inline sim::SimConfig quietSim() {
  sim::SimConfig cfg;
  cfg.noticeInterval = std::chrono::milliseconds(0);
  cfg.distinctClips = 2;
  cfg.audio = false;
  cfg.logger = [](const std::string &) {};
  return cfg;
}

inline bool hasBrightPixels(const QImage &img) {
  int bright = 0;
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7)
      if (qGray(img.pixel(x, y)) > 60) ++bright;
  return bright > 20;
}

class WholeClient {
 public:
  explicit WholeClient(sim::Site site = sim::defaultSite(), int waitSeconds = 60,
                       sim::SimConfig cfg = quietSim())
      : m_site(site), m_cfg(cfg), ui(waitSeconds) {
    test::qtApp();
    qputenv("MORVANE_HOME", home.path().toUtf8());
    sim = std::make_unique<sim::SimServer>(std::move(site), cfg);
    port = sim->start(0);
    app = std::make_unique<tApp>();
    app->init();
    app->setUi(&ui);
  }
  ~WholeClient() {
    shutdown();
    if (sim) sim->stop();
    qunsetenv("MORVANE_HOME");
  }

  bool login(const std::string &user = "888888", const std::string &pass = "888888") {
    return platformLogin(*app, "127.0.0.1", std::to_string(port), pass, user,
                         [this](std::string_view t) { boxes.emplace_back(t); });
  }

  // The services and the main window, shown (loading starts). `beforeWindow` runs once the
  // store is open, before the window exists.
  void openMain(const std::function<void()> &beforeWindow = {}) {
    services = std::make_unique<ClientServices>(*app);
    services->setNetTimings(shortTimings());
    services->setStreamStopWaits(std::chrono::milliseconds(20), std::chrono::milliseconds(5));
    services->openStore();
    if (beforeWindow) beforeWindow();
    main = std::make_unique<TfrmMainform>(services->mainformDeps());
    services->attach(main.get());
    main->resize(1280, 800);
    main->show();
  }

  bool loaded(int limitMs = 30000) {
    return pumpUntil([&] { return main->initOver(); }, limitMs);
  }

  // The application's shutdown sequence with the window still there, then the window, the
  // services and the application object, in the program's order. Bounded: returns the time it
  // took in milliseconds.
  qint64 shutdown() {
    QElapsedTimer t;
    t.start();
    if (services) {
      services->stop();
      services->attach(nullptr);
    }
    main.reset();
    services.reset();
    if (app) {
      app->setUi(nullptr);
      app.reset();
    }
    return t.elapsed();
  }

  // A new simulator on the same port (the old one must be stopped).
  // A fresh platform process on the same port. `warmCameras` > 0: the clips of cameras 1..N are
  // encoded before it listens, so those streams send from their request on (a platform that is
  // slow to send its first bytes trips the shortened silence watchdog, which then asks again).
  bool restartSim(int warmCameras = 0) {
    sim.reset();
    sim::SimConfig cfg = m_cfg;
    cfg.warmCameras = std::max(cfg.warmCameras, warmCameras);
    sim = std::make_unique<sim::SimServer>(m_site, cfg);
    if (warmCameras > 0) sim->waitForWarmClips();
    return sim->start(port) == port;
  }

  tVideoPrivew *live() const { return main->livePage()->videoPrivew(); }
  tVideoPanel *grid() const { return main->livePage()->videoPrivew()->VideoPanel(); }

  // Camera leaves of the tree (channels, single-channel devices) in tree order, each once;
  // `deviceName` non-empty: only the channels of that device.
  std::vector<tJqNodebase *> cameras(const std::string &deviceName = {}) const {
    std::vector<tJqNodebase *> out;
    std::set<tJqNodebase *> seen;
    for (DevTreeItem *i : main->livePage()->devTree().items()) {
      tJqNodebase *n = i->node;
      if (i->hasChildren() || !n) continue;
      tNatNvsDev *dev = nullptr;
      if (n->fnodetype == ndNatDevPort)
        dev = static_cast<tNatDevPort *>(n)->device();
      else if (n->fnodetype == ndNatNvsDev)
        dev = static_cast<tNatNvsDev *>(n);
      else
        continue;
      if (!deviceName.empty() && (!dev || dev->name() != deviceName)) continue;
      if (seen.insert(n).second) out.push_back(n);
    }
    return out;
  }

  // Opens the cameras in free windows; the number that started.
  int open(const std::vector<tJqNodebase *> &cams) {
    int started = 0;
    for (tJqNodebase *c : cams) started += live()->DVStartPreview(c, -1) == 0;
    return started;
  }

  // The window holds a decoded picture and draws it (not "无视频信号", which it draws when it
  // holds none).
  bool windowShowsPicture(int w) const {
    VideoSurface *s = grid()->getchild(w);
    return s && s->readLatest() && hasBrightPixels(grid()->videoWidget(w)->grab().toImage());
  }
  bool windowShowsNoSignal(int w) const {
    VideoSurface *s = grid()->getchild(w);
    return s && !s->readLatest();
  }
  // Every window 0..n-1 shows a picture (true) or "无视频信号" (false).
  bool allWindows(int n, bool picture) const {
    for (int w = 0; w < n; ++w)
      if (picture ? !windowShowsPicture(w) : !windowShowsNoSignal(w)) return false;
    return true;
  }

  // The client log as written so far (the writer flushes in batches; call after shutdown for
  // the whole log).
  std::string clientLog() const {
    QFile f(home.path() + QStringLiteral("/clientLog.txt"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }

  QTemporaryDir home;
  sim::Site m_site;
  sim::SimConfig m_cfg;
  std::unique_ptr<sim::SimServer> sim;
  uint16_t port = 0;
  ShortWaitUi ui;
  std::unique_ptr<tApp> app;
  std::vector<std::string> boxes;
  std::unique_ptr<ClientServices> services;
  std::unique_ptr<TfrmMainform> main;
};

}  // namespace morvane::robust
