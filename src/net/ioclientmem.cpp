/*
 * Keeps one list of connections, lends them out by reservation and runs a thread that revives
 * broken ones. A link enters the list in addclient, stays marked while an owner has it, and
 * becomes reusable once the mark is cleared and it has rested long enough. The check thread walks
 * the list by index and takes the lock only to copy a pointer, so connecting and stopping happen
 * outside it. A hold on an address suspends media retries there until reopenMedia ends it and
 * reconnects the broken links.
 */
#include "net/ioclientmem.h"

#include <algorithm>
#include <cstdio>

#include "core/logsink.h"

namespace morvane {

TIOClientMem::TIOClientMem(tIOCPworker &worker, const NetTimings &timings)
    : m_worker(worker), m_timings(timings) {}

TIOClientMem::~TIOClientMem() {
  if (m_active || fconnectth.joinable()) Stop();
  std::lock_guard lock(flock);
  fioclientls.clear();
}

void TIOClientMem::Start() {
  if (fconnectth.joinable()) return;
  m_active = true;
  fhShutdownEvent.reset();
  m_checkEnded.reset();
  fconnectth = std::thread([this] { checkLoop(); });
}

void TIOClientMem::Stop() {
  // Ends the loop's cycle wait and the reconnect pause early, since both wait on this event.
  fhShutdownEvent.set();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (fconnectth.joinable()) {
    if (m_checkEnded.waitFor(std::chrono::milliseconds(3000)))
      fconnectth.join();
    else
      fconnectth.detach();
  }
  m_active = false;
  // The copy lets iostop run without the pool lock and keeps each connection alive even if a
  // callback removes it from the list.
  std::vector<std::shared_ptr<TIOClient>> all;
  {
    std::lock_guard lock(flock);
    all = fioclientls;
  }
  for (auto &c : all) c->iostop(true);
}

void TIOClientMem::setDefaultDataCallback(tIOClientBase::DataCallback cb) {
  std::lock_guard lock(flock);
  fDealNatdata = std::move(cb);
}

size_t TIOClientMem::clientCount() const {
  std::lock_guard lock(flock);
  return fioclientls.size();
}

int TIOClientMem::inuseCount() const {
  std::lock_guard lock(flock);
  return static_cast<int>(std::count_if(fioclientls.begin(), fioclientls.end(),
                                        [](const auto &c) { return c->finuse(); }));
}

int64_t TIOClientMem::wholeSeconds(int64_t sinceMs) const {
  // The floor of 1 prevents a division by zero, and the division drops fractions. With a 1000 ms
  // unit, 5999 ms counts as 5, so a rule of more than 5 is first met at 6000 ms.
  const int64_t unit = std::max<int64_t>(1, m_timings.second.count());
  return (tIOClientBase::nowMs() - sinceMs) / unit;
}

std::shared_ptr<TIOClient> TIOClientMem::getfreeclient(tiotype kind) {
  AddLogText("client iuse num==" + std::to_string(inuseCount()), true);
  std::lock_guard lock(flock);
  for (auto &c : fioclientls) {
    if (c->finuse() || c->fiotype() != kind) continue;
    if (wholeSeconds(c->fusetime()) <= m_timings.recycleSeconds) continue;
    c->clearCallbacks();
    // Reserving under the same lock as the test keeps two callers from getting one connection.
    c->setInuse(true);
    return c;
  }
  return nullptr;
}

std::shared_ptr<TIOClient> TIOClientMem::addclient(int /*id*/, const std::string &ip, tiotype kind,
                                                   int port) {
  std::shared_ptr<TIOClient> c = getfreeclient(kind);
  if (c) {
    c->setRemote(ip, port);
  } else {
    c = std::make_shared<TIOClient>(m_worker, this, port, ip, kind, m_timings);
    c->setInuse(true);
    size_t n;
    {
      std::lock_guard lock(flock);
      fioclientls.push_back(c);
      n = fioclientls.size();
    }
    char text[48];
    std::snprintf(text, sizeof text, "client number--%d", static_cast<int>(n));
    AddLogText(text, true);
  }
  // checkOne skips an inactive link that is not started, so the check thread leaves it alone until
  // IOstart.
  c->setInited(false);
  c->setRecordDownload(false);
  tIOClientBase::DataCallback def;
  {
    std::lock_guard lock(flock);
    def = fDealNatdata;
  }
  c->setDataCallback(std::move(def));
  return c;
}

void TIOClientMem::freeIOclient(const std::shared_ptr<TIOClient> &client) {
  std::lock_guard lock(flock);
  fioclientls.erase(std::remove(fioclientls.begin(), fioclientls.end(), client), fioclientls.end());
}

void TIOClientMem::holdMedia(const std::string &ip, int port) {
  std::lock_guard lock(flock);
  const std::pair<std::string, int> key{ip, port};
  if (std::find(m_heldMedia.begin(), m_heldMedia.end(), key) == m_heldMedia.end())
    m_heldMedia.push_back(key);
}

bool TIOClientMem::mediaHeld(const std::string &ip, int port) const {
  std::lock_guard lock(flock);
  return std::find(m_heldMedia.begin(), m_heldMedia.end(), std::pair{ip, port}) !=
         m_heldMedia.end();
}

int TIOClientMem::reopenMedia(const std::string &ip, int port) {
  std::vector<std::shared_ptr<TIOClient>> broken;
  {
    std::lock_guard lock(flock);
    m_heldMedia.erase(std::remove(m_heldMedia.begin(), m_heldMedia.end(), std::pair{ip, port}),
                      m_heldMedia.end());
    for (auto &c : fioclientls)
      if (c->finuse() && c->finited() && !c->factive() && c->fiotype() == ioclientv &&
          !c->fRecordDownload() && c->fremoteport() == port && c->fremoteip() == ip)
        broken.push_back(c);
  }
  if (broken.empty() || !m_worker.appRunning()) return 0;
  // side by side: 64 windows must not wait 64 connect times
  std::vector<std::thread> threads;
  threads.reserve(broken.size());
  for (auto &c : broken) {
    // An exception leaving a thread's function would end the process, so it is caught here.
    auto reopen = [c] {
      try {
        c->ConnectServerIfInactive();
      } catch (...) {
        AddLogText("media reopen failed", false);
      }
    };
    try {
      threads.emplace_back(reopen);
    } catch (...) {
      // When no thread can be started, this link is reconnected on the calling thread instead.
      reopen();
    }
  }
  for (std::thread &t : threads) t.join();
  AddLogText(ip + " 媒体连接重开 " + std::to_string(broken.size()), true);
  return static_cast<int>(broken.size());
}

void TIOClientMem::release(TIOClient &client) {
  std::lock_guard lock(flock);
  client.setInuse(false);
}

void TIOClientMem::checkLoop() {
  setCurrentThreadName("netcheck");
  while (!fhShutdownEvent.waitFor(m_timings.checkCycle) && m_worker.appRunning()) {
    // Links added during a pass wait for the next one; the index is tested again below because the
    // list may shrink meanwhile.
    size_t n;
    {
      std::lock_guard lock(flock);
      n = fioclientls.size();
    }
    for (size_t i = 0; i < n && m_worker.appRunning() && !fhShutdownEvent.isSet(); ++i) {
      std::shared_ptr<TIOClient> c;
      {
        std::lock_guard lock(flock);
        if (i >= fioclientls.size()) break;
        c = fioclientls[i];
      }
      try {
        checkOne(c);
      } catch (...) {
        AddLogText("netcheck error", false);
      }
    }
  }
  // Stop waits for this before joining; without it, Stop would wait its full 3000 ms and detach
  // the thread.
  m_checkEnded.set();
}

void TIOClientMem::checkOne(const std::shared_ptr<TIOClient> &c) {
  if (!c->finuse()) return;
  const tiotype kind = c->fiotype();
  if (c->factive()) {
    // silence watchdog: media links only; a command link is caught by its next failed send
    if (kind != ioclientv || wholeSeconds(c->fdatatime()) <= m_timings.silenceSeconds) return;
    // The reservation and callbacks survive this, so the same object can reconnect. With a limit
    // of 60 and a 1000 ms unit, silence leads here from 61000 ms on.
    c->iostop(false);
    if (c->fRecordDownload()) {
      // the download ends here; keep it out of the retry rule as well
      c->setInited(false);
      return;
    }
    if (fhShutdownEvent.waitFor(m_timings.reconnectPause)) return;
    // the platform's login may have reopened it during the pause: never drop a fresh link
    c->ConnectServerIfInactive();
    AddLogText(c->fremoteip() + " 断线重连.", true);
    // If that connect failed, the link is still started, so later passes retry it under the rule
    // below.
    return;
  }
  if (!c->finited() || (kind != ioclientv && kind != iotclient && kind != ioserverClient)) return;
  const int64_t tried = c->fconnecttime();
  // A cleared attempt time means no retry. Otherwise the wait must be exceeded: with 2000 ms, an
  // attempt 2000 ms old returns here and one 2001 ms old goes on.
  if (tried == 0 || tIOClientBase::nowMs() - tried <= c->retryWaitMs()) return;
  // a media link waits for its platform's login, which reopens it (reopenMedia)
  if (kind == ioclientv && mediaHeld(c->fremoteip(), c->fremoteport())) return;
  // No stop first: the link was inactive when tested above, and a reopen after the platform's
  // login may have connected it since; stopping it then would drop that link and send its
  // stream request a second time. The connect itself re-tests under the connect lock.
  if (!c->ConnectServerIfInactive()) c->backOff();
}

}  // namespace morvane
