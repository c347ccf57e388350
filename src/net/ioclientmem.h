#pragma once
// The connection pool: hands out reserved connections, recycles released ones and runs the
// check thread ("netcheck") that reconnects broken links and watches media links for silence.
//
// Threads: addclient/getfreeclient/freeIOclient from any thread (normally the UI thread);
// Start/Stop from the owning thread. The pool lock guards the list and every connection's
// reservation and is never held while calling into a connection.
// Ownership: the pool owns every connection it ever created (they stay in the list for the
// whole run and are reused); owners hold the shared_ptr only while reserved. The pool must be
// destroyed before the tIOCPworker it was given.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "net/ioclient.h"
#include "net/iocpworker.h"
#include "net/nettimings.h"

namespace morvane {

class TIOClientMem {
 public:
  explicit TIOClientMem(tIOCPworker &worker, const NetTimings &timings = {});
  ~TIOClientMem();
  TIOClientMem(const TIOClientMem &) = delete;
  TIOClientMem &operator=(const TIOClientMem &) = delete;

  // Starts the check thread.
  void Start();
  // Ends the check thread (bounded by 3 s) and releases every connection with iostop(true).
  // The application signals its stop event first.
  void Stop();

  // A connection of `kind` to ip:port reserved for the caller (`id` is not used): a recycled one
  // when one qualifies, else a new one. Not started, not a download, with the pool's default
  // data callback. The caller installs its callbacks, then calls IOstart and ConnectServer.
  std::shared_ptr<TIOClient> addclient(int id, const std::string &ip, tiotype kind, int port);
  // A released connection of `kind` stopped more than the recycle time ago, reserved and with
  // its callbacks cleared; nullptr when none qualifies.
  std::shared_ptr<TIOClient> getfreeclient(tiotype kind);
  // Removes a connection from the list.
  void freeIOclient(const std::shared_ptr<TIOClient> &client);

  // Media links to ip:port are held while the platform's command link there is down: the check
  // thread does not retry them (the platform would refuse streams before the login anyway).
  void holdMedia(const std::string &ip, int port);
  // The command link to ip:port has logged in again: the hold ends and every broken media link
  // to it reconnects now, all at once (each on a thread of its own, joined before returning,
  // so this blocks for about one connect time). Returns how many were reopened.
  int reopenMedia(const std::string &ip, int port);
  bool mediaHeld(const std::string &ip, int port) const;

  // The data callback given to every connection handed out.
  void setDefaultDataCallback(tIOClientBase::DataCallback cb);

  size_t clientCount() const;
  int inuseCount() const;
  bool factive() const { return m_active.load(); }
  const NetTimings &timings() const { return m_timings; }

 private:
  friend class TIOClient;
  void release(TIOClient &client);  // clears finuse under flock
  void checkLoop();
  void checkOne(const std::shared_ptr<TIOClient> &c);
  int64_t wholeSeconds(int64_t sinceMs) const;

  tIOCPworker &m_worker;
  const NetTimings m_timings;
  std::atomic<bool> m_active{false};
  mutable std::recursive_mutex flock;
  tIOClientBase::DataCallback fDealNatdata;
  std::vector<std::shared_ptr<TIOClient>> fioclientls;
  std::vector<std::pair<std::string, int>> m_heldMedia;  // flock
  ManualResetEvent fhShutdownEvent;
  ManualResetEvent m_checkEnded;
  std::thread fconnectth;
};

}  // namespace morvane
