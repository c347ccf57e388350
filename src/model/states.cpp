// Device, channel, input and output state updates (83, 88, 89).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/logsink.h"
#include "model/nodes.h"

namespace morvane {

namespace {

// The channel records of a state payload, widened to the new form. False when the payload
// holds fewer records than the device record announces.
bool readStateRecords(const uint8_t *data, size_t dlen, bool newFormat, tNatDevInfo &info,
                      std::vector<tRDNatDevPort> &chans) {
  // Both record sizes follow the format, because the old and new forms differ in layout; the
  // checks below must use the sizes of the form received.
  const size_t devSize = newFormat ? sizeof(tNatDevInfo) : sizeof(tNatDevInfoOld);
  const size_t chanSize = newFormat ? sizeof(tRDNatDevPort) : sizeof(tRDNatDevPortOld);
  if (dlen < devSize) return false;
  if (newFormat) {
    std::memcpy(&info, data, devSize);
  } else {
    tNatDevInfoOld old;
    std::memcpy(&old, data, devSize);
    info = widenNatDevInfo(old);
  }
  // Bounds the announced count by the whole records that fit: with room for 3, a count of 3 passes
  // and 4 is refused. This comes before the resize, so a false count neither allocates nor reads
  // past the data.
  if (info.cammers > (dlen - devSize) / chanSize) return false;
  chans.resize(info.cammers);
  const uint8_t *p = data + devSize;
  for (auto &c : chans) {
    if (newFormat) {
      std::memcpy(&c, p, chanSize);
    } else {
      tRDNatDevPortOld old;
      std::memcpy(&old, p, chanSize);
      c = widenRDNatDevPort(old);
    }
    p += chanSize;
  }
  return true;
}

// Tells the main window about a device or one of its channels; lost is 0 for online and 1 for
// offline.
void sendState(ModelHost &h, uint8_t lost, tJqNodebase *node) {
  h.bus->sendMessage(h.mainHandle(), WM_UpdateDevState, lost, reinterpret_cast<intptr_t>(node));
}

}  // namespace

namespace {
void postAlarm(ModelHost *h, uint8_t subcode, tJqNodebase &node) {
  if (h && h->bus)
    h->bus->postMessage(h->mainHandle(), WM_CameraAlarm, subcode, reinterpret_cast<intptr_t>(&node));
}
}  // namespace

void tNatNvsDev::DVMRemoteCam(const tRemoteCtrl &cmd) {
  // The notice's channel number is used as an index into fportls, so it must lie from 0 to the
  // count less one.
  if (cmd.fport < 0 || cmd.fport >= getportcount()) {
    AddLogText("camera notice " + std::to_string(cmd.fsubtype) + " for channel " +
               std::to_string(cmd.fport) + " of " + name() + " dropped: no such channel");
    return;
  }
  tNatDevPort &ch = *fportls[cmd.fport];
  // Relies on the alarm codes being numbered in one run from the motion alarm to the end of the
  // lost alarm; codes in that range are posted as alarms as well as handled below.
  if (cmd.fsubtype >= DVM_RemoteMotionAlarm && cmd.fsubtype <= DVM_RemoteLostAlarmStop)
    postAlarm(host(), cmd.fsubtype, ch);
  // Start and stop codes share a branch because the new flag value comes from fdata, not from the
  // code.
  switch (cmd.fsubtype) {
    case DVM_RemoteCap:
    case DVM_RemoteCapstop:
      ch.setFlag(&tRDNatDevPort::fcapture, cmd.fdata);
      break;
    case DVM_RemoteMotion:
    case DVM_RemoteMotionstop:
    case DVM_RemoteMotionAlarm:
    case DVM_RemoteMotionAlarmStop:
      ch.setFlag(&tRDNatDevPort::fmotion, cmd.fdata);
      break;
    case DVM_RemoteBlind:
    case DVM_RemoteBlindstop:
    case DVM_RemoteBlindAlarm:
    case DVM_RemoteBlindAlarmStop:
      ch.setFlag(&tRDNatDevPort::fBlind, cmd.fdata);
      break;
    default:
      break;
  }
}

void tNatNvsDev::UpdateDevState(const tRemoteCtrl &cmd, const uint8_t *payload, size_t offset,
                                size_t length) {
  ModelHost *h = host();
  if (!h || offset > length) return;
  // In this notice fHwnd serves as a format mark, not as a window: 0x8000 announces the new record
  // layout.
  const bool newFormat = cmd.fHwnd == 0x8000;
  tNatDevInfo info{};
  std::vector<tRDNatDevPort> chans;
  if (!readStateRecords(payload + offset, length - offset, newFormat, info, chans)) {
    AddLogText("device state notice dropped: " + std::to_string(length) + " bytes");
    return;
  }
  const int s = info.fstate;
  const double now = h->nowOle();
  // whole seconds since the last accepted change
  const double elapsedMs = std::round((now - tmUpdate.load()) * 86400000.0);
  // A repeat of the known state is ignored for ten minutes, along with its channel records: after
  // 5 minutes elapsedMs is 300000, below 600000. A different state passes at once, and an ignored
  // repeat does not restart the time.
  if (s == fState.load() && elapsedMs < 600000.0) return;
  fState.store(s);
  fNatDevInfo.fstate = static_cast<uint16_t>(s);
  tmUpdate.store(now);
  if (s != 0) {
    sendState(*h, 0, this);
    for (auto &rec : chans) {
      // Channels are matched by their port number, not by position in the list; a record for an
      // unknown port is skipped.
      tNatDevPort *ch = findportbyfport(rec.fport);
      if (!ch) continue;
      setdevenable(*ch, rec.flost);
      sendState(*h, rec.flost, ch);
    }
  } else {
    // With the device offline the received records are not used: every channel is marked lost.
    sendState(*h, 1, this);
    for (auto &ch : fportls) {
      setdevenable(*ch, 1);
      sendState(*h, 1, ch.get());
    }
  }
}

// Applies a requested state reply to the matching device. Unlike the device notice it expects the
// new layout throughout, has no repeat filter and leaves the device's own fState and tmUpdate
// untouched.
void tNatNvs::UpdateDevState(const tRemoteCtrl &, const uint8_t *payload, size_t offset,
                             size_t length) {
  ModelHost *h = host();
  if (!h || offset > length) return;
  tNatDevInfo info{};
  std::vector<tRDNatDevPort> chans;
  if (!readStateRecords(payload + offset, length - offset, true, info, chans)) {
    AddLogText("state reply dropped: " + std::to_string(length) + " bytes");
    return;
  }
  for (auto &dev : fNatNvsDevls) {
    // The search goes on after a match, so each entry with this guid is updated.
    if (!(dev->fNatDevInfo.guid == info.guid)) continue;
    // here 1 means offline, the opposite of the device-state notice
    if (info.fstate == 1) {
      for (auto &ch : dev->fportls) {
        setdevenable(*ch, 1);
        sendState(*h, 1, ch.get());
      }
      continue;
    }
    // Channels absent from the records keep their present state.
    for (auto &rec : chans) {
      tNatDevPort *ch = dev->findportbyfport(rec.fport);
      if (!ch) continue;
      setdevenable(*ch, rec.flost);
      sendState(*h, rec.flost, ch);
    }
  }
}

void tdevsensor::DVMRemoteSensor(const tRemoteCtrl &cmd) {
  if (cmd.fport < 0 || cmd.fport >= static_cast<int>(fInlist.size())) {
    AddLogText("input notice for input " + std::to_string(cmd.fport) + " dropped: no such input");
    return;
  }
  // The notice's subtype is itself stored as the state, before the alarm is posted, so a window
  // reacting to the alarm finds it current.
  fInlist[cmd.fport]->fstate.store(cmd.fsubtype);
  if (cmd.fsubtype == DVM_RemotesensorAlarmStart || cmd.fsubtype == DVM_RemotesensorAlarmStop)
    postAlarm(host(), cmd.fsubtype, *fInlist[cmd.fport]);
}

// Outputs raise no alarm, and a number outside the list is dropped without a log line.
void tdevsensor::DVMRemoteSensorOut(const tRemoteCtrl &cmd) {
  if (cmd.fport < 0 || cmd.fport >= static_cast<int>(fOutlist.size())) return;
  fOutlist[cmd.fport]->fstate.store(cmd.fsubtype);
}

}  // namespace morvane
