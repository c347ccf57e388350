#pragma once
// A small device model for the model's fuzz targets: one server with two encoders and an alarm
// host loaded from a well-formed tree, windows that take every message on this thread, and a
// command link that drops what is sent.

#include <cstring>
#include <memory>
#include <vector>

#include "core/messages.h"
#include "model/cells.h"
#include "model/dispatch.h"
#include "model/nodes.h"

namespace morvane::fuzz {

class NullLink : public CmdLink {
 public:
  bool isActive() const override { return true; }
  bool start() override { return true; }
  bool reconnect() override { return true; }
  bool send(const void *, size_t) override { return true; }
  void release() override {}
};

inline TGUID guidOf(uint32_t n) {
  TGUID g{};
  g.D1 = n;
  return g;
}

struct Env {
  MessageBus bus;
  std::shared_ptr<QueueDispatcher> disp = std::make_shared<QueueDispatcher>(true);
  FunctionTarget sink{[](uint32_t, uintptr_t, intptr_t) {}};
  ModelHost host;
  std::unique_ptr<tDeviceMan> man;
  tNatNvs *server = nullptr;
  MsgHandle h = 0;

  Env() {
    host.bus = &bus;
    host.localGuid = guidOf(0xC11E);
    h = bus.registerTarget(&sink, disp);
    host.mainForm = h;
    host.stateForm = h;
    host.treeItemWaitMs = 0;
    host.linkFactory = [](const std::string &, uint32_t, CmdLinkCallbacks) {
      return std::make_shared<NullLink>();
    };
  }
  ~Env() {
    man.reset();
    bus.unregisterTarget(h);
  }

  static void put(std::vector<uint8_t> &b, const void *p, size_t n) {
    auto *c = static_cast<const uint8_t *>(p);
    b.insert(b.end(), c, c + n);
  }

  static std::vector<uint8_t> command(uint8_t ftype, const TGUID &fguid, const TGUID &fdevguid,
                                      bool own) {
    tRemoteCtrl c{};
    c.ftype = ftype;
    c.fguid = fguid;
    c.fDevguid = fdevguid;
    if (own) c.fcmdguid = guidOf(0xC11E);
    std::vector<uint8_t> b(sizeof c);
    std::memcpy(b.data(), &c, sizeof c);
    return b;
  }

  // A fresh model: server 0x5E with encoders 0xD1 (4 channels), 0xD2 (1) and host 0xA1.
  void reset(uint8_t hascell = 1) {
    man = std::make_unique<tDeviceMan>(host);
    tNatLogin login{};
    server = static_cast<tNatNvs *>(man->addNvsNode(login));
    server->fNvsInfo.fguid = guidOf(0x5E);
    server->fNvsInfo.fhascell = hascell;
    std::vector<uint8_t> p = command(DVM_DVLoadNvs, guidOf(0x5E), TGUID{}, true);
    uint16_t head = 0x8002;
    put(p, &head, 2);
    for (uint32_t d = 0; d < 2; ++d) {
      tNatDevInfo di{};
      di.guid = guidOf(0xD1 + d);
      di.cammers = d == 0 ? 4 : 1;
      di.fstate = 1;
      put(p, &di, sizeof di);
      for (uint32_t i = 0; i < di.cammers; ++i) {
        tRDNatDevPort ch{};
        ch.fport = static_cast<int32_t>(i);
        put(p, &ch, sizeof ch);
      }
    }
    uint16_t hosts = 1;
    put(p, &hosts, 2);
    tRDDevSensor hs{};
    hs.guid = guidOf(0xA1);
    hs.finput = 2;
    hs.foutput = 1;
    put(p, &hs, sizeof hs);
    p.resize(p.size() + 3 * 33 + 2 * 20, 0);
    DealNatCmdDataNode(*server, p.data(), p.size());
    disp->processPending();
  }

  // Feeds a payload whose bytes are an exact-size heap copy, so any over-read is caught.
  void feed(tNatNvsNodebase &node, const std::vector<uint8_t> &payload) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() ? payload.size() : 1]);
    if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
    DealNatCmdDataNode(node, exact.get(), payload.size());
    disp->processPending();
  }
};

}  // namespace morvane::fuzz
