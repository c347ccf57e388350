/*
 * Converts the shorter old device and channel records into the current layouts. Fields are copied
 * singly because the longer name shifts every later offset.
 */
#include "core/records.h"

#include <cstring>

namespace morvane {

tNatDevInfo widenNatDevInfo(const tNatDevInfoOld &old) {
  tNatDevInfo d{};
  // The old array's size bounds the copy; using the new size would read past the name into suser.
  // Zero-initialisation above clears the remaining bytes.
  std::memcpy(d.DevName, old.DevName, sizeof(old.DevName));
  std::memcpy(d.suser, old.suser, sizeof(d.suser));
  std::memcpy(d.spass, old.spass, sizeof(d.spass));
  std::memcpy(d.sip, old.sip, sizeof(d.sip));
  d.port = old.port;
  d.devtype = old.devtype;
  d.guid = old.guid;
  d.Rdls = old.Rdls;
  d.nsensor = old.nsensor;
  d.noutput = old.noutput;
  d.fidx = old.fidx;
  d.fstate = old.fstate;
  d.cammers = old.cammers;
  return d;
}

tRDNatDevPort widenRDNatDevPort(const tRDNatDevPortOld &old) {
  tRDNatDevPort d{};
  std::memcpy(d.fDevName, old.fDevName, sizeof(old.fDevName));
  d.fcapture = old.fcapture;
  d.fmotion = old.fmotion;
  d.fBlind = old.fBlind;
  d.flost = old.flost;
  d.fport = old.fport;
  d.fJqimageParam = old.fJqimageParam;
  std::memcpy(d.fSipID, old.fSipID, sizeof(d.fSipID));
  return d;
}

}  // namespace morvane
