/*
 * Wraps a pooled client as a link whose callbacks can be shut off for good. The client's callbacks
 * run through a shared, locked guard that holds the owner's functions and an off flag. release
 * sets the flag under that lock and then stops the client; the destructor calls it too.
 */
#include "map/maplink.h"

#include <atomic>
#include <mutex>

namespace morvane {

namespace {

class PoolMapLink : public MapLink {
 public:
  PoolMapLink(std::shared_ptr<TIOClient> client, MapLinkCallbacks cb)
      : m_client(std::move(client)), m_cb(std::make_shared<Guarded>()) {
    m_cb->cb = std::move(cb);
    // The lambdas hold the guard and not the link, so a late call from the client still finds
    // valid memory after the link is destroyed.
    auto g = m_cb;
    m_client->setConnectedCallback([g](void *) { g->call([](auto &c) { if (c.connected) c.connected(); }); });
    m_client->setStoppedCallback([g](void *) { g->call([](auto &c) { if (c.stopped) c.stopped(); }); });
    m_client->setDataCallback([g](const uint8_t *frame, int offset, void *, uint32_t len) {
      g->call([&](auto &c) { if (c.data) c.data(frame + offset, len); });
    });
  }
  ~PoolMapLink() override { release(); }

  bool isActive() const override { return !m_released.load() && m_client->factive(); }
  bool start() override {
    if (m_released.load()) return false;
    m_client->IOstart(this);
    return m_client->ConnectServer();
  }
  bool send(const void *payload, size_t len) override {
    return !m_released.load() && m_client->postsend(payload, len);
  }
  void release() override {
    // The exchange lets one caller through; a second release, or the destructor after one, returns
    // at once.
    if (m_released.exchange(true)) return;
    {
      // a callback running now finishes first; none starts afterwards
      std::lock_guard lock(m_cb->mutex);
      m_cb->off = true;
    }
    // Runs with the guard's lock dropped, so a worker waiting in call can enter, see the flag and
    // leave.
    m_client->iostop(true);
  }

 private:
  struct Guarded {
    // Recursive, so that a callback may call release on its own thread without blocking itself.
    std::recursive_mutex mutex;
    bool off = false;
    MapLinkCallbacks cb;
    template <class F>
    void call(F &&f) {
      std::lock_guard lock(mutex);
      if (!off) f(cb);
    }
  };
  std::shared_ptr<TIOClient> m_client;
  std::shared_ptr<Guarded> m_cb;
  std::atomic<bool> m_released{false};
};

}  // namespace

MapLinkFactory poolMapLinkFactory(TIOClientMem &pool) {
  return [&pool](const std::string &ip, int port, MapLinkCallbacks cb) -> std::shared_ptr<MapLink> {
    auto client = pool.addclient(0, ip, iotclient, port);
    if (!client) return nullptr;
    return std::make_shared<PoolMapLink>(std::move(client), std::move(cb));
  };
}

}  // namespace morvane
