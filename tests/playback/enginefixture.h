/*
 * Starts an in-process simulator and joins a client core to it, so playback tests run the network
 * and model code without a window. A test calls startSim, passes the simulator's port to Core,
 * then calls load() to log in and wait for the device tree. Model work then goes through onUi,
 * which runs a callback on the "ui" thread and blocks until it is done. The worker and pool share
 * one stop event, and teardown sets it before stopping them.
 */
#pragma once
// The client core the download manager runs on — workers, pool, device model with the
// headless load check, a UI thread — against the in-process simulator on a loopback port.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/gbk.h"
#include "core/messages.h"
#include "core/sync.h"
#include "model/loadcheck.h"
#include "model/platformlogin.h"
#include "model/poollink.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"
#include "sim/simserver.h"

namespace morvane::pbtest {

inline bool eventually(const std::function<bool()> &pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check, so a condition that turned true during the final sleep still counts.
  return pred();
}

inline std::unique_ptr<sim::SimServer> startSim(sim::Site site) {
  sim::SimConfig cfg;
  cfg.noticeInterval = std::chrono::milliseconds(0);
  cfg.distinctClips = 4;
  cfg.logger = [](const std::string &) {};
  auto s = std::make_unique<sim::SimServer>(std::move(site), cfg);
  // A zero from start() means failure, so callers must test the result for null before asking for
  // its port.
  if (s->start(0) == 0) return nullptr;
  return s;
}

class Core {
 public:
  explicit Core(uint16_t port) : m_port(port) {
    m_worker = std::make_unique<tIOCPworker>(m_stop, 4);
    m_worker->start();
    m_pool = std::make_unique<TIOClientMem>(*m_worker);
    m_pool->Start();
    host.localGuid = newGUID();
    host.linkFactory = poolLinkFactory(*m_pool);
    host.treeItemWaitMs = 10000;
    man = std::make_unique<tDeviceMan>(host);
    check = std::make_unique<TreeLoadCheck>(*man, tree);
    // Registration needs check, which in turn needs man, so mainForm can be filled in only at the
    // end.
    mainH = MessageBus::instance().registerTarget(check.get(), ui);
    host.mainForm = mainH;
  }
  // The links are released while the pool still exists. The bus lets go of check before check is
  // destroyed, and each object goes before the one it was built on: check before man, pool before
  // worker.
  ~Core() {
    host.active = false;
    m_stop.set();
    man->releaseLinks();
    m_pool->Stop();
    m_worker->stop();
    MessageBus::instance().unregisterTarget(mainH);
    ui->stop();
    check.reset();
    man.reset();
    m_pool.reset();
    m_worker.reset();
  }

  // Pre-login, the server node, and the whole tree.
  bool load() {
    PreLoginReply r = preLoginExchange("127.0.0.1", m_port, "888888", "888888");
    if (r.outcome != PreLoginOutcome::Ok) return false;
    host.loginInfo = r.info;
    tNatLogin l{};
    setFixedText(l.DevName, fixedText(host.loginInfo.fname));
    l.devtype = host.loginInfo.fnodetype != ndNatNvs ? 1 : 0;
    setFixedText(l.suser, "888888");
    setFixedText(l.spass, "888888");
    setFixedText(l.sip, "127.0.0.1");
    l.port = m_port;
    onUi([&] { man->addNvsNode(l); });
    // Waits on the calling thread, not inside onUi, which leaves the UI thread free while the tree
    // loads.
    return check->waitDone(std::chrono::seconds(15));
  }

  void onUi(const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ui->dispatch([&] {
      fn();
      std::lock_guard lock(m);
      done = true;
      // Notifying under the lock keeps the waiter from returning, and destroying cv, while
      // notify_all is still running.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

  TIOClientMem &pool() { return *m_pool; }

  ModelHost host;
  std::unique_ptr<tDeviceMan> man;
  TreeModel tree;
  std::unique_ptr<TreeLoadCheck> check;
  MsgHandle mainH = kNoHandle;
  std::shared_ptr<ThreadDispatcher> ui = std::make_shared<ThreadDispatcher>("ui");

 private:
  uint16_t m_port;
  ManualResetEvent m_stop;
  std::unique_ptr<tIOCPworker> m_worker;
  std::unique_ptr<TIOClientMem> m_pool;
};

}  // namespace morvane::pbtest
