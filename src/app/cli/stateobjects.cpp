/*
 * Turns the IDs that users type into pointers into the loaded device tree. findObject splits an ID
 * into GUID and number and searches the servers recursively through node groups; inputOf and
 * outputOf then resolve the number on the host it found. The pointers belong to the model.
 */
#include "stateobjects.h"

#include <cctype>

#include "core/guid.h"

namespace morvane::cli {

namespace {

bool allDigits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

tdevsensor *findHost(tNatNvsNodebase &s, const TGUID &g) {
  if (s.fnodetype == ndNatNvsnode) {
    for (auto &c : static_cast<tNatNvsNode &>(s).fNatNvsLs)
      if (tdevsensor *h = findHost(*c, g)) return h;
    return nullptr;
  }
  for (auto &h : static_cast<tNatNvs &>(s).fdevsensors)
    if (h->fRDDevSensor.guid == g) return h.get();
  return nullptr;
}

// Tests the node before its children, so a group can be named as well as a platform.
tNatNvsNodebase *findPlatform(tNatNvsNodebase &s, const TGUID &g) {
  if (s.fNvsInfo.fguid == g) return &s;
  if (s.fnodetype == ndNatNvsnode)
    for (auto &c : static_cast<tNatNvsNode &>(s).fNatNvsLs)
      if (tNatNvsNodebase *p = findPlatform(*c, g)) return p;
  return nullptr;
}

tNatNvsDev *findDevice(tNatNvsNodebase &s, const TGUID &g) {
  if (s.fnodetype == ndNatNvsnode) {
    for (auto &c : static_cast<tNatNvsNode &>(s).fNatNvsLs)
      if (tNatNvsDev *d = findDevice(*c, g)) return d;
    return nullptr;
  }
  return static_cast<tNatNvs &>(s).getdev(g);
}

}  // namespace

NamedObject findObject(tDeviceMan &man, const std::string &id) {
  NamedObject o;
  TGUID g{};
  if (id.size() < 32 || !selfStringToGUID(id.substr(0, 32), g)) return o;
  if (id.size() == 32) {
    for (auto &s : man.fNatNvsLs) {
      if (!o.platform) o.platform = findPlatform(*s, g);
      if (!o.host) o.host = findHost(*s, g);
    }
    return o;
  }
  const std::string tail = id.substr(32);
  if (tail.size() != 6 || !allDigits(tail)) return o;
  // Six checked digits reach 999999 at most, so stoi cannot overflow; "000012" gives 12.
  const int n = std::stoi(tail);
  for (auto &s : man.fNatNvsLs) {
    if (tNatNvsDev *d = findDevice(*s, g)) {
      tNatDevPort *ch = d->findportbyfport(n);
      // The number is matched as a port first and used as an index only if that fails. A matching
      // device ends the search even without a channel.
      o.channel = ch ? ch : d->readportbyidx(n);
      return o;
    }
    if (tdevsensor *h = findHost(*s, g)) {
      o.host = h;
      o.number = n;
      return o;
    }
  }
  return o;
}

tSensorIN *inputOf(const NamedObject &o) {
  // The number is -1 when the ID was a bare host GUID, which names no input.
  if (!o.host || o.number < 0) return nullptr;
  for (auto &in : o.host->fInlist)
    if (in->fRDSensorIN.fport == o.number) return in.get();
  return o.host->GetSensorIN(o.number);
}

tSensorOut *outputOf(const NamedObject &o) {
  if (!o.host || o.number < 0) return nullptr;
  for (auto &out : o.host->fOutlist)
    if (out->fRDSensorOut.fport == o.number) return out.get();
  return o.host->GetSensorOut(o.number);
}

}  // namespace morvane::cli
