#pragma once
// A small real device model for the main-window logic tests: one server with encoders and
// their channels, built from the records the tree reply would carry, without any link.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/guid.h"
#include "model/cells.h"
#include "model/nodes.h"

namespace logictest {

using namespace morvane;

inline TGUID devGuid(uint8_t n) {
  TGUID g{};
  g.D1 = 0xa0b0c000u + n;
  g.D2 = 0x0102;
  g.D3 = 0x0304;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(0x10 * i + n);
  return g;
}

class Model {
 public:
  Model() : man(host) {
    tNatLogin login{};
    login.devtype = 0;
    login.guid = devGuid(200);
    server = static_cast<tNatNvs *>(man.addNvsNode(login, false));
    setFixedUtf8(server->fNvsInfo.fname, "中心平台");
  }

  // An encoder with `channels` channels named "<name>-<i>"; `online` its state word.
  tNatNvsDev *addDevice(const std::string &name, uint8_t id, int channels, bool online = true) {
    tNatDevInfo info{};
    setFixedUtf8(info.DevName, name);
    info.guid = devGuid(id);
    info.fstate = online ? 1 : 0;
    info.cammers = static_cast<uint32_t>(channels);
    server->fNatNvsDevls.push_back(std::make_unique<tNatNvsDev>(server, info));
    tNatNvsDev *d = server->fNatNvsDevls.back().get();
    for (int i = 0; i < channels; ++i) {
      tRDNatDevPort rec{};
      setFixedUtf8(rec.fDevName, name + "-" + std::to_string(i));
      rec.fport = i;
      d->fportls.push_back(std::make_unique<tNatDevPort>(d, rec));
    }
    return d;
  }

  ModelHost host;
  tDeviceMan man;
  tNatNvs *server = nullptr;
};

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "morvane-logic-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    m_path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string dir() const { return m_path.string() + "/"; }
  std::string file(const std::string &n) const { return (m_path / n).string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace logictest
