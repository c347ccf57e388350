/*
 * Adapts pooled connections to the CmdLink interface. The factory reserves a client and wraps it
 * in a link whose constructor installs the callbacks, so they are in place before start connects.
 * When the connection is lost, the platform's media streams are put on hold, and loggedIn reopens
 * them after the next login.
 */
#include "model/poollink.h"

namespace morvane {

namespace {

class PoolCmdLink : public CmdLink {
 public:
  PoolCmdLink(TIOClientMem &pool, std::shared_ptr<TIOClient> client, CmdLinkCallbacks cb)
      : m_pool(pool),
        m_client(std::move(client)),
        m_cb(std::make_shared<CmdLinkCallbacks>(std::move(cb))) {
    // The lambdas share ownership of the callback set, so they do not depend on the link object
    // still existing.
    auto cbs = m_cb;
    TIOClientMem *poolp = &m_pool;
    // A raw pointer, because a shared one held in the client's own callback would keep the client
    // alive for ever.
    TIOClient *c = m_client.get();
    m_client->setLostCallback([cbs, poolp, c](void *) {
      // the platform's streams fail with its command link: they wait for its next login
      poolp->holdMedia(c->fremoteip(), c->fremoteport());
      if (cbs->lost) cbs->lost();
    });
    m_client->setConnectedCallback([cbs](void *) {
      if (cbs->connected) cbs->connected();
    });
    m_client->setDisConnectedCallback([cbs](void *) {
      if (cbs->disconnected) cbs->disconnected();
    });
    m_client->setDataCallback([cbs](const uint8_t *frame, int offset, void *, uint32_t len) {
      if (cbs->data) cbs->data(frame + offset, len);
    });
  }
  ~PoolCmdLink() override { release(); }

  bool isActive() const override { return m_client->factive(); }
  bool start() override {
    m_client->IOstart(this);
    return m_client->ConnectServer();
  }
  bool reconnect() override {
    m_client->iostop(false);
    return m_client->ConnectServer();
  }
  bool send(const void *payload, size_t len) override { return m_client->postsend(payload, len); }
  void loggedIn() override {
    if (m_pool.mediaHeld(m_client->fremoteip(), m_client->fremoteport()))
      m_pool.reopenMedia(m_client->fremoteip(), m_client->fremoteport());
  }
  void release() override {
    // The exchange lets one caller through, so an explicit release followed by the destructor
    // stops the client once.
    if (m_released.exchange(true)) return;
    m_client->iostop(true);
  }

 private:
  TIOClientMem &m_pool;
  std::shared_ptr<TIOClient> m_client;
  std::shared_ptr<CmdLinkCallbacks> m_cb;
  std::atomic<bool> m_released{false};
};

}  // namespace

CmdLinkFactory poolLinkFactory(TIOClientMem &pool) {
  return [&pool](const std::string &ip, uint32_t port,
                 CmdLinkCallbacks cb) -> std::shared_ptr<CmdLink> {
    auto client = pool.addclient(0, ip, iotclient, static_cast<int>(port));
    // Given a null link, ioStart leaves the node without a connection.
    if (!client) return nullptr;
    return std::make_shared<PoolCmdLink>(pool, std::move(client), std::move(cb));
  };
}

}  // namespace morvane
