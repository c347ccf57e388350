#pragma once
// A real device model for the wall tests: a server with child servers (type 8) holding one
// server with two encoders of four channels, and hand-made wall answers written byte by byte
// at the offsets of the wire tables (not through the records, so a wrong layout cannot agree
// with itself).

#include <cstring>
#include <vector>

#include "core/gbk.h"
#include "core/remotectrl.h"
#include "model/nodes.h"

namespace walltest {

using namespace morvane;

inline TGUID guidOf(uint8_t n) {
  TGUID g{};
  g.D1 = 0x11220000u + n;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(n + i);
  return g;
}

struct WallModel {
  WallModel() : man(host) {
    tNatLogin login{};
    login.devtype = 1;
    login.guid = guidOf(1);
    top = static_cast<tNatNvsNode *>(man.addNvsNode(login, false));
    auto child = std::make_unique<tNatNvs>(top);
    child->fNvsInfo.fguid = guidOf(2);
    server = child.get();
    top->fNatNvsLs.push_back(std::move(child));
    for (uint8_t d = 0; d < 2; ++d) {
      tNatDevInfo info{};
      setFixedUtf8(info.DevName, "enc" + std::to_string(d));
      info.guid = guidOf(static_cast<uint8_t>(10 + d));
      server->fNatNvsDevls.push_back(std::make_unique<tNatNvsDev>(server, info));
      tNatNvsDev *dev = server->fNatNvsDevls.back().get();
      for (int c = 0; c < 4; ++c) {
        tRDNatDevPort rec{};
        setFixedUtf8(rec.fDevName, "cam" + std::to_string(d) + std::to_string(c));
        rec.fport = c;
        dev->fportls.push_back(std::make_unique<tNatDevPort>(dev, rec));
      }
    }
  }
  tNatDevPort *channel(int dev, int ch) { return server->fNatNvsDevls[dev]->fportls[ch].get(); }

  ModelHost host;
  tDeviceMan man;
  tNatNvsNode *top = nullptr;
  tNatNvs *server = nullptr;
};

inline void put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
inline void putGuid(std::vector<uint8_t> &b, size_t at, const TGUID &g) {
  std::memcpy(b.data() + at, &g, 16);
}

// An answer: 68-byte record (sub-code, fdata, fport, fDevguid), a wall of rows x cols with
// every link entry and screen output -1, then the output count and records (number, device,
// channel; -1 channel = none).
struct OutSpec {
  int32_t number;
  int dev;  // -1 none
  int32_t channel;
};
struct Answer {
  std::vector<uint8_t> bytes;
  static constexpr size_t kWall = 68;
  static constexpr size_t kScreens = 68 + 15636;
  static constexpr size_t kRects = 68 + 16148;
  static constexpr size_t kCount = 68 + 17124;

  Answer(uint8_t sub, int rows, int cols, const std::vector<OutSpec> &outs) {
    bytes.assign(kCount + 2 + outs.size() * 32, 0);
    bytes[0] = 44;
    bytes[1] = sub;
    put32(bytes, kWall + 0, rows);
    put32(bytes, kWall + 4, cols);
    for (int r = 0; r < 61; ++r)
      for (int e = 0; e < 64; ++e) put32(bytes, kWall + 20 + (r * 64 + e) * 4, -1);
    for (int s = 0; s < 128; ++s) put32(bytes, kScreens + s * 4, -1);
    bytes[kCount] = static_cast<uint8_t>(outs.size());
    bytes[kCount + 1] = static_cast<uint8_t>(outs.size() >> 8);
    for (size_t i = 0; i < outs.size(); ++i) {
      const size_t at = kCount + 2 + i * 32;
      put32(bytes, at + 0, static_cast<int32_t>(100 + i));  // fnwinId
      put32(bytes, at + 4, -1);                             // fsrid
      put32(bytes, at + 8, outs[i].number);
      if (outs[i].dev >= 0) putGuid(bytes, at + 12, guidOf(static_cast<uint8_t>(10 + outs[i].dev)));
      put32(bytes, at + 28, outs[i].dev >= 0 ? outs[i].channel : -1);
    }
  }
  Answer &screen(int s, int32_t output) {
    put32(bytes, kScreens + s * 4, output);
    return *this;
  }
  Answer &field(uint8_t fdata, int32_t fport, int devForGuid = -1) {
    bytes[3] = fdata;
    put32(bytes, 56, fport);
    if (devForGuid >= 0) putGuid(bytes, 24, guidOf(static_cast<uint8_t>(10 + devForGuid)));
    return *this;
  }
  Answer &link(int row, const std::vector<int> &screens) {
    for (size_t e = 0; e < screens.size(); ++e) put32(bytes, kWall + 20 + (row * 64 + e) * 4, screens[e]);
    return *this;
  }
  Answer &rect(int s, int l, int t, int r, int b) {
    put32(bytes, kRects + s * 16, l);
    put32(bytes, kRects + s * 16 + 4, t);
    put32(bytes, kRects + s * 16 + 8, r);
    put32(bytes, kRects + s * 16 + 12, b);
    return *this;
  }
};

}  // namespace walltest
