#pragma once
// Shared pieces of the device-model tests: payloads written byte by byte at the offsets of the
// record tables (never through our own structs, so a wrong layout cannot agree with itself),
// a recording message target, a recording command link and a model fixture.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/guid.h"
#include "core/messages.h"
#include "core/remotectrl.h"
#include "model/cells.h"
#include "model/dispatch.h"
#include "model/nodes.h"

namespace morvane::test {

// ---- byte writing -----------------------------------------------------------------------------

struct Bytes {
  std::vector<uint8_t> b;
  size_t size() const { return b.size(); }
  const uint8_t *data() const { return b.data(); }
  // Appends `n` zero bytes and returns the offset of the first.
  size_t grow(size_t n) {
    size_t at = b.size();
    b.resize(at + n, 0);
    return at;
  }
  void u8(size_t at, uint8_t v) { b.at(at) = v; }
  void u16(size_t at, uint16_t v) {
    b.at(at) = v & 0xff;
    b.at(at + 1) = v >> 8;
  }
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = (v >> (8 * i)) & 0xff;
  }
  void text(size_t at, const std::string &s) {
    for (size_t i = 0; i < s.size(); ++i) b.at(at + i) = static_cast<uint8_t>(s[i]);
  }
  // GUID in wire layout: D1 LE, D2 LE, D3 LE, D4 bytes.
  void guid(size_t at, const TGUID &g) {
    u32(at, g.D1);
    u16(at + 4, g.D2);
    u16(at + 6, g.D3);
    for (int i = 0; i < 8; ++i) b.at(at + 8 + i) = g.D4[i];
  }
  void append(const Bytes &o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
};

inline TGUID G(uint32_t n) {
  TGUID g{};
  g.D1 = n;
  g.D2 = 0x1111;
  g.D3 = 0x2222;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(n + i);
  return g;
}

// tRemoteCtrl at offset 0 of a new payload.
struct Cmd {
  uint8_t ftype = 0, fsubtype = 0, fdevtype = 0, fdata = 0, fneedback = 0;
  uint16_t fcmdid = 0;
  TGUID fcmdguid{}, fDevguid{}, fguid{};
  int32_t fport = 0;
  int32_t fHwnd = 0;
};
inline Bytes cmdBytes(const Cmd &c) {
  Bytes p;
  p.grow(68);
  p.u8(0, c.ftype);
  p.u8(1, c.fsubtype);
  p.u8(2, c.fdevtype);
  p.u8(3, c.fdata);
  p.u8(4, c.fneedback);
  p.u16(6, c.fcmdid);
  p.guid(8, c.fcmdguid);
  p.guid(24, c.fDevguid);
  p.guid(40, c.fguid);
  p.u32(56, static_cast<uint32_t>(c.fport));
  p.u32(64, static_cast<uint32_t>(c.fHwnd));
  return p;
}

// tNatDevInfo (148) or tNatDevInfoOld (128).
inline Bytes devInfo(bool newFormat, const std::string &name, const TGUID &g, uint32_t cammers,
                     uint16_t fstate = 1, const std::string &ip = "10.0.0.5") {
  Bytes d;
  if (newFormat) {
    d.grow(148);
    d.text(0, name);
    d.text(50, "admin");
    d.text(70, "pw");
    d.text(90, ip);
    d.u32(108, 37777);
    d.u32(112, 1);
    d.guid(116, g);
    d.u32(132, 7);
    d.u16(136, 2);
    d.u16(138, 1);
    d.u16(140, 3);
    d.u16(142, fstate);
    d.u32(144, cammers);
  } else {
    d.grow(128);
    d.text(0, name);
    d.text(32, "admin");
    d.text(52, "pw");
    d.text(72, ip);
    d.u32(88, 37777);
    d.u32(92, 1);
    d.guid(96, g);
    d.u32(112, 7);
    d.u16(116, 2);
    d.u16(118, 1);
    d.u16(120, 3);
    d.u16(122, fstate);
    d.u32(124, cammers);
  }
  return d;
}

// tRDNatDevPort (92) or tRDNatDevPortOld (72).
inline Bytes chanRec(bool newFormat, const std::string &name, int32_t fport, uint8_t lost = 0,
                     uint8_t capture = 1) {
  Bytes c;
  if (newFormat) {
    c.grow(92);
    c.text(0, name);
    c.u8(50, capture);
    c.u8(53, lost);
    c.u32(56, static_cast<uint32_t>(fport));
    c.u8(60 + 8, 128);  // fBrightness
    c.text(72, "sip-" + std::to_string(fport));
  } else {
    c.grow(72);
    c.text(0, name);
    c.u8(32, capture);
    c.u8(35, lost);
    c.u32(36, static_cast<uint32_t>(fport));
    c.u8(40 + 8, 128);
    c.text(52, "sip-" + std::to_string(fport));
  }
  return c;
}

// tRDDevSensor (108) followed by inputs, outputs (33 bytes each) and one trayinfo per input.
inline Bytes hostBlock(const std::string &name, const TGUID &g, uint32_t nin, uint32_t nout,
                       const TGUID &linkDev = TGUID{}) {
  Bytes h;
  h.grow(108);
  h.guid(0, g);
  h.text(16, name);
  h.u32(68, 3);
  h.text(72, "10.0.0.9");
  h.u32(88, 4001);
  h.u32(92, 9600);
  h.u32(96, nin);
  h.u32(100, nout);
  for (uint32_t i = 0; i < nin; ++i) {
    size_t at = h.grow(33);
    h.text(at, "in" + std::to_string(i));
    h.u8(at + 32, 17);
  }
  for (uint32_t i = 0; i < nout; ++i) {
    size_t at = h.grow(33);
    h.text(at, "out" + std::to_string(i));
    h.u8(at + 32, 20);
  }
  for (uint32_t i = 0; i < nin; ++i) {
    size_t at = h.grow(20);
    h.guid(at, linkDev);
    h.u32(at + 16, i);
  }
  return h;
}

// tNvsInfo (148).
inline Bytes nvsInfo(const TGUID &g, uint8_t nodetype, const std::string &name,
                     uint8_t hascell = 0) {
  Bytes n;
  n.grow(148);
  n.guid(0, g);
  n.u8(16, nodetype);
  n.u32(20, 16688);
  n.u8(63, hascell);
  n.text(91, utf8ToGbk(name));
  return n;
}

// A cell block header + points; children appended by the caller.
struct CellPt {
  TGUID g;
  int32_t port;
};
inline Bytes cellBlock(const std::string &name, int32_t id, const std::vector<CellPt> &cams,
                       uint32_t nsub, const std::vector<CellPt> &ins = {}) {
  Bytes c;
  c.grow(46);
  c.text(0, utf8ToGbk(name));
  c.u16(32, static_cast<uint16_t>(cams.size()));
  c.u16(34, static_cast<uint16_t>(ins.size()));
  c.u16(36, 0);
  c.u32(38, nsub);
  c.u32(42, static_cast<uint32_t>(id));
  for (auto *list : {&cams, &ins})
    for (auto &p : *list) {
      size_t at = c.grow(24);
      c.guid(at, p.g);
      c.u32(at + 16, static_cast<uint32_t>(p.port));
    }
  return c;
}

// ---- recorders --------------------------------------------------------------------------------

struct Msg {
  uint32_t msg;
  uintptr_t w;
  intptr_t l;
  std::vector<uint8_t> bytes;  // what a copy pointed to, when the test asked for it
};

// Records every message; `onMessage` may inspect payloads while they are still valid.
class Recorder : public MessageTarget {
 public:
  void handleMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    std::lock_guard lock(m_mutex);
    Msg m{msg, w, l, {}};
    if (onMessage) onMessage(m);
    m_msgs.push_back(std::move(m));
  }
  std::vector<Msg> take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_msgs, {});
  }
  std::vector<Msg> all() const {
    std::lock_guard lock(m_mutex);
    return m_msgs;
  }
  std::function<void(Msg &)> onMessage;

 private:
  mutable std::mutex m_mutex;
  std::vector<Msg> m_msgs;
};

// A command link that keeps what is sent; starts inactive when asked to.
class RecordingLink : public CmdLink {
 public:
  bool isActive() const override { return m_active; }
  bool start() override {
    m_active = true;
    return true;
  }
  bool reconnect() override {
    ++reconnects;
    m_active = true;
    return true;
  }
  bool send(const void *p, size_t n) override {
    if (!m_active) return false;
    auto *b = static_cast<const uint8_t *>(p);
    sent.emplace_back(b, b + n);
    return true;
  }
  void release() override { m_active = false; }
  void setActive(bool a) { m_active = a; }

  std::vector<std::vector<uint8_t>> sent;
  int reconnects = 0;

 private:
  bool m_active = false;
};

inline tRemoteCtrl readCmd(const std::vector<uint8_t> &payload) {
  tRemoteCtrl c{};
  std::memcpy(&c, payload.data(), sizeof c);
  return c;
}

// A root with one top-level server, a bus of its own and recorders for the main and state
// windows, all on the test thread (sent messages run directly, posted ones on pump()).
class ModelFixture : public ::testing::Test {
 protected:
  ModelFixture() {
    host.bus = &bus;
    host.localGuid = G(0xC11E);
    mainH = bus.registerTarget(&main, disp);
    stateH = bus.registerTarget(&state, disp);
    winH = bus.registerTarget(&win, disp);
    host.mainForm = mainH;
    host.stateForm = stateH;
    host.linkFactory = [this](const std::string &, uint32_t, CmdLinkCallbacks) {
      auto l = std::make_shared<RecordingLink>();
      links.push_back(l);
      return l;
    };
  }
  ~ModelFixture() override {
    man.reset();
    bus.unregisterTarget(mainH);
    bus.unregisterTarget(stateH);
    bus.unregisterTarget(winH);
  }

  // A top-level server of `type` (devices or child servers) with server GUID `g`.
  tNatNvsNodebase &addServer(const TGUID &g, bool withChildren = false, uint8_t hascell = 0) {
    tNatLogin login{};
    std::memcpy(login.sip, "127.0.0.1", 9);
    login.port = 16688;
    login.devtype = withChildren ? 1 : 0;
    std::memcpy(login.suser, "888888", 6);
    tNatNvsNodebase *s = man->addNvsNode(login);
    s->fNvsInfo.fguid = g;
    s->fNvsInfo.fnodetype = withChildren ? ndNatNvsnode : ndNatNvs;
    s->fNvsInfo.fhascell = hascell;
    return *s;
  }
  RecordingLink &link(size_t i = 0) { return *links.at(i); }

  // Feeds one payload through the link's dispatch.
  void feed(tNatNvsNodebase &server, const Bytes &payload) {
    DealNatCmdDataNode(server, payload.data(), payload.size());
  }
  size_t pump() { return disp->processPending(); }

  MessageBus bus;
  std::shared_ptr<QueueDispatcher> disp = std::make_shared<QueueDispatcher>(true);
  Recorder main, state, win;
  MsgHandle mainH = 0, stateH = 0, winH = 0;
  ModelHost host;
  std::vector<std::shared_ptr<RecordingLink>> links;
  std::unique_ptr<tDeviceMan> man = std::make_unique<tDeviceMan>(host);
};

// A reply addressed to this client (own fcmdguid).
inline Cmd own(uint8_t ftype) {
  Cmd c;
  c.ftype = ftype;
  c.fcmdguid = G(0xC11E);
  return c;
}

}  // namespace morvane::test
