// Parsing of the device-tree replies (DVM_DVLoadNvs) of both server classes.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/gbk.h"
#include "core/logsink.h"
#include "model/cells.h"
#include "model/dispatch.h"
#include "model/nodes.h"

namespace morvane {

namespace {

constexpr size_t szInputEntry = 33;  // name[32] + state

// Reads forward through the command data; every read is checked against what is left.
struct Reader {
  const uint8_t *p;
  size_t left;
  // A read that does not fit copies nothing and leaves the position where it was, so the caller
  // can stop and keep what it already has.
  bool take(void *out, size_t n) {
    if (n > left) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  template <class T>
  bool get(T &out) {
    return take(&out, sizeof out);
  }
};

void treeDropped(const tNatNvsNodebase &s, const std::string &why) {
  AddLogText("device tree of " + s.name() + " cut short: " + why);
}

// Reads one device record and its channel records, widening the old layouts so that the model
// holds a single form. Null means the device did not fit; the position of the next one is then
// unknown and the caller has to stop.
std::unique_ptr<tNatNvsDev> readDevice(tNatNvs &owner, Reader &r, bool newFormat) {
  tNatDevInfo info{};
  if (newFormat) {
    if (!r.get(info)) return nullptr;
  } else {
    tNatDevInfoOld old{};
    if (!r.get(old)) return nullptr;
    info = widenNatDevInfo(old);
  }
  const size_t chanSize = newFormat ? sizeof(tRDNatDevPort) : sizeof(tRDNatDevPortOld);
  // The count comes from the reply. Dividing the bytes left avoids an overflowing multiplication,
  // and passing the test means the unchecked reads in the loop below cannot run short.
  if (info.cammers > r.left / chanSize) return nullptr;
  auto dev = std::make_unique<tNatNvsDev>(&owner, info);
  dev->fportls.reserve(info.cammers);
  for (uint32_t i = 0; i < info.cammers; ++i) {
    tRDNatDevPort rec{};
    if (newFormat) {
      r.get(rec);
    } else {
      tRDNatDevPortOld old{};
      r.get(old);
      rec = widenRDNatDevPort(old);
    }
    setdevname(rec);
    dev->fportls.push_back(std::make_unique<tNatDevPort>(dev.get(), rec));
  }
  return dev;
}

// An alarm host is laid out as its record, the input entries, the output entries, and then one
// trayinfo for each input.
std::unique_ptr<tdevsensor> readSensor(tNatNvs &owner, Reader &r) {
  tRDDevSensor rec{};
  if (!r.get(rec)) return nullptr;
  // Widened to 64 bits so that large counts cannot wrap the sum. With 2 inputs and 1 output, 3 *
  // 33 = 99 bytes plus two trayinfo must be left; the reads below rely on this test and ignore
  // their results.
  const uint64_t nin = rec.finput, nout = rec.foutput;
  const uint64_t need = (nin + nout) * szInputEntry + nin * sizeof(trayinfo);
  if (need > r.left) return nullptr;
  auto host = std::make_unique<tdevsensor>(&owner, rec);
  for (uint32_t i = 0; i < rec.finput; ++i) {
    auto in = std::make_unique<tSensorIN>(host.get());
    r.take(in->fRDSensorIN.fname, sizeof in->fRDSensorIN.fname);
    uint8_t state = 0;
    r.get(state);
    in->fstate.store(state);
    in->fRDSensorIN.fport = static_cast<int32_t>(i);
    host->fInlist.push_back(std::move(in));
  }
  for (uint32_t i = 0; i < rec.foutput; ++i) {
    auto out = std::make_unique<tSensorOut>(host.get());
    r.take(out->fRDSensorOut.fname, sizeof out->fRDSensorOut.fname);
    uint8_t state = 0;
    r.get(state);
    out->fstate.store(state);
    out->fRDSensorOut.fport = static_cast<int32_t>(i);
    host->fOutlist.push_back(std::move(out));
  }
  // These lists run parallel to fInlist, one element for each input. Only fraycapinfos is filled
  // here; the other two start empty or zero.
  host->fraycapinfos.resize(rec.finput);
  host->frayOutinfos.resize(rec.finput);
  host->fInEditlist.assign(rec.finput, 0);
  for (uint32_t i = 0; i < rec.finput; ++i) {
    trayinfo link{};
    r.get(link);
    host->fraycapinfos[i].push_back(link);
  }
  return host;
}

}  // namespace

// An empty name is replaced by the one-based port number: fport 0 gives "camera 1". A name from
// the reply is left alone.
void setdevname(tRDNatDevPort &rec) {
  if (rec.fDevName[0] != 0) return;
  char name[32];
  std::snprintf(name, sizeof name, "camera %d", rec.fport + 1);
  setFixedText(rec.fDevName, name);
}

void tNatNvs::DVMDVLoadNvs(const uint8_t *payload, size_t offset, void *, size_t length) {
  // Testing offset against length keeps the unsigned subtraction for the reader from wrapping.
  if (length < sizeof(tNatDevInfo) || offset > length) {
    AddLogText("device tree reply ignored: " + std::to_string(length) + " bytes");
    return;
  }
  if (m_treeClaimed.exchange(true)) {
    // windows may be reading the lists: a second tree is not merged in
    AddLogText("device tree of " + name() + " already loaded; reply ignored");
    return;
  }
  Reader r{payload + offset, length - offset};
  uint16_t head = 0;
  r.get(head);
  // The top bit of the count selects the record layout and the low 15 bits count devices: 0x8003
  // means three devices in the new format.
  const bool newFormat = (head & 0x8000) != 0;
  const int devices = head & 0x7fff;
  std::vector<std::unique_ptr<tNatNvsDev>> devs;
  std::vector<std::unique_ptr<tdevsensor>> hosts;
  bool whole = true;
  for (int i = 0; i < devices; ++i) {
    auto d = readDevice(*this, r, newFormat);
    if (!d) {
      treeDropped(*this, "device " + std::to_string(i) + " of " + std::to_string(devices));
      whole = false;
      break;
    }
    devs.push_back(std::move(d));
  }
  uint16_t sensors = 0;
  // The alarm hosts follow the last device, so they can be found only if every device was read.
  if (whole && !r.get(sensors)) {
    treeDropped(*this, "no alarm-host count");
    whole = false;
  }
  for (int i = 0; whole && i < sensors; ++i) {
    auto s = readSensor(*this, r);
    if (!s) {
      treeDropped(*this, "alarm host " + std::to_string(i) + " of " + std::to_string(sensors));
      break;
    }
    hosts.push_back(std::move(s));
  }
  // What was read before a cut is kept. The lists are stored and indexed before the release store,
  // so a thread that sees fLoadCamOver with an acquire load also sees the finished tree.
  fNatNvsDevls = std::move(devs);
  fdevsensors = std::move(hosts);
  indexChildren();
  fLoadCamOver.store(true, std::memory_order_release);

  ModelHost *h = host();
  if (!h) return;
  if (h->loginInfo.fhascell != 8 && fNvsInfo.fhascell != 0) {
    loadCell();
  } else {
    h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdNvsLoaded,
                        reinterpret_cast<intptr_t>(static_cast<tNatNvsNodebase *>(this)));
  }
}

void tNatNvsNode::DVMDVLoadNvs(const uint8_t *payload, size_t offset, void *, size_t length) {
  if (offset > length) return;
  Reader r{payload + offset, length - offset};
  uint16_t head = 0;
  if (!r.get(head)) return;
  const int count = head & 0x7fff;
  // Returns before anything is claimed, so an empty reply does not block a later one that has
  // children.
  if (count == 0) return;
  if (m_childrenClaimed.load()) {
    AddLogText("child servers of " + name() + " already loaded; reply ignored");
    return;
  }
  std::vector<std::unique_ptr<tNatNvsNodebase>> children;
  for (int i = 0; i < count; ++i) {
    tNvsInfo info{};
    if (!r.get(info)) {
      AddLogText("child servers of " + name() + " cut short: " + std::to_string(i) + " of " +
                 std::to_string(count));
      break;
    }
    std::unique_ptr<tNatNvsNodebase> c;
    if (info.fnodetype == ndNatNvs)
      c = std::make_unique<tNatNvs>(this);
    else
      c = std::make_unique<tNatNvsNode>(this);
    c->fNvsInfo = info;
    // a child never opens a link; its login record names it for addressing and alarm texts
    c->fNatLogin = fNatLogin;
    std::memcpy(c->fNatLogin.DevName, info.fname, sizeof c->fNatLogin.DevName);
    c->fNatLogin.guid = info.fguid;
    c->fNatLogin.devtype = info.fnodetype == ndNatNvs ? 0 : 1;
    children.push_back(std::move(c));
  }
  if (children.empty()) return;
  m_childrenClaimed.store(true);
  fNatNvsLs = std::move(children);
  fChildrenLoaded.store(true, std::memory_order_release);

  ModelHost *h = host();
  if (!h) return;
  h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdChildrenLoaded,
                      reinterpret_cast<intptr_t>(static_cast<tNatNvsNodebase *>(this)));
  // The list cannot be empty here, so back() is valid. loadtree runs for the children only after
  // this call returns, and flogined is set after the last of them.
  waitTreeItem(*fNatNvsLs.back());
  for (auto &c : fNatNvsLs) c->loadtree();
  flogined.store(true);
}

}  // namespace morvane
