/*
 * Assembles a complete client in the test process and records the messages it produces. A test
 * usually starts a simulator with startSim, builds a Client on its port, calls preLogin and then
 * startServer, and polls with eventually until the expected state appears. Messages for the main
 * window go to the load check, whose fallback hands them to `other`, while those for the state
 * monitor land in `state`. Work on the device model and the tree goes through onUi, which runs it
 * on the dispatcher and waits.
 */
#pragma once
// The client core against the in-process simulated platform: workers, pool, device model and
// the headless load check, wired the way the program wires them, with recording targets for
// the main window and the state monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/gbk.h"
#include "core/messages.h"
#include "core/sync.h"
#include "model/loadcheck.h"
#include "model/platformlogin.h"
#include "model/poollink.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"
#include "sim/simserver.h"

namespace morvane::itest {

struct Seen {
  uint32_t msg;
  uintptr_t w;
  intptr_t l;
  tRemoteCtrl cmd{};  // for WM_StateMain 83: the record copy
};

// The mutex lets a test read the list while messages are still being delivered on another thread;
// all() returns a copy, so callers iterate without holding it.
class SeenList : public MessageTarget {
 public:
  void handleMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    Seen s{msg, w, l, {}};
    // The record is copied during delivery, so a test can read it later without relying on the
    // pointer in `l` still being good.
    if (msg == WM_StateMain && w == DVM_RemoteInfo && l)
      s.cmd = *reinterpret_cast<const tRemoteCtrl *>(l);
    std::lock_guard lock(m_mutex);
    m_seen.push_back(s);
  }
  std::vector<Seen> all() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  size_t count(uint32_t msg) const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto &s : m_seen) n += s.msg == msg;
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// Polls `pred` every 10 ms for at most `limit`.
inline bool eventually(const std::function<bool()> &pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check catches a condition that came true during the final sleep, and gives a zero
  // limit its single try.
  return pred();
}

class Client {
 public:
  explicit Client(uint16_t port, NetTimings timings = {}) : m_port(port) {
    // The worker comes first because the pool is built on it, and the pool before the link factory
    // that uses it.
    m_worker = std::make_unique<tIOCPworker>(m_stop, 4);
    m_worker->start();
    m_pool = std::make_unique<TIOClientMem>(*m_worker, timings);
    m_pool->Start();
    host.bus = &MessageBus::instance();
    host.localGuid = newGUID();
    host.linkFactory = poolLinkFactory(*m_pool);
    host.treeItemWaitMs = 10000;
    man = std::make_unique<tDeviceMan>(host);
    check = std::make_unique<TreeLoadCheck>(*man, tree);
    check->fallback = [this](uint32_t m, uintptr_t w, intptr_t l) { other.handleMessage(m, w, l); };
    mainH = MessageBus::instance().registerTarget(check.get(), m_ui);
    stateH = MessageBus::instance().registerTarget(&state, m_ui);
    // The handles exist only after registration, so they enter host last, after the model was
    // built.
    host.mainForm = mainH;
    host.stateForm = stateH;
  }
  // The order matters: links are released while pool and worker still run, and the targets are
  // unregistered and the dispatcher stopped before the objects behind them go. The objects then go
  // in reverse order of construction, users before what they use.
  ~Client() {
    host.active = false;
    m_stop.set();
    man->releaseLinks();
    m_pool->Stop();
    m_worker->stop();
    MessageBus::instance().unregisterTarget(mainH);
    MessageBus::instance().unregisterTarget(stateH);
    m_ui->stop();
    check.reset();
    man.reset();
    m_pool.reset();
    m_worker.reset();
  }

  PreLoginReply preLogin(const std::string &user = "888888", const std::string &pass = "888888") {
    PreLoginReply r = preLoginExchange("127.0.0.1", m_port, user, pass);
    // Any other outcome leaves host.loginInfo as it was. startServer takes the name and node type
    // from it, so a successful preLogin has to come first.
    if (r.outcome == PreLoginOutcome::Ok) host.loginInfo = r.info;
    return r;
  }

  // Adds the server node as the application does after the pre-login.
  tNatNvsNodebase &startServer() {
    tNatLogin l{};
    setFixedText(l.DevName, fixedText(host.loginInfo.fname));
    l.devtype = host.loginInfo.fnodetype != ndNatNvs ? 1 : 0;
    setFixedText(l.suser, "888888");
    setFixedText(l.spass, "888888");
    setFixedText(l.sip, "127.0.0.1");
    l.port = m_port;
    tNatNvsNodebase *n = nullptr;
    // onUi returns only after the lambda has run, so `n` is assigned before it is dereferenced.
    onUi([&] { n = man->addNvsNode(l); });
    return *n;
  }

  void onUi(const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    m_ui->dispatch([&] {
      fn();
      std::lock_guard lock(m);
      done = true;
      // Notifying under the lock keeps the waiter from returning and destroying `cv` and `m` while
      // this call still uses them.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate covers a task that finished before the wait began, as well as spurious
    // wake-ups.
    cv.wait(lock, [&] { return done; });
  }

  // The tree items as "text" lines with two spaces per level.
  std::vector<std::string> treeLines() {
    std::vector<std::string> out;
    onUi([&] {
      for (auto &[item, depth] : tree.flatten())
        out.push_back(std::string(depth * 2, ' ') + item->desc.text);
    });
    return out;
  }

  ModelHost host;
  std::unique_ptr<tDeviceMan> man;
  TreeModel tree;
  std::unique_ptr<TreeLoadCheck> check;
  SeenList state, other;
  MsgHandle mainH = kNoHandle, stateH = kNoHandle;

 private:
  uint16_t m_port;
  ManualResetEvent m_stop;
  std::shared_ptr<ThreadDispatcher> m_ui = std::make_shared<ThreadDispatcher>("ui");
  std::unique_ptr<tIOCPworker> m_worker;
  std::unique_ptr<TIOClientMem> m_pool;
};

// A simulator with timed notices off, on a free loopback port.
inline std::unique_ptr<sim::SimServer> startSim(sim::Site site) {
  sim::SimConfig cfg;
  cfg.noticeInterval = std::chrono::milliseconds(0);
  cfg.distinctClips = 1;
  cfg.logger = [](const std::string &) {};
  auto s = std::make_unique<sim::SimServer>(std::move(site), cfg);
  // A start result of 0 means failure and becomes a null pointer, which tests assert on before
  // using the simulator.
  if (s->start(0) == 0) return nullptr;
  return s;
}

}  // namespace morvane::itest
