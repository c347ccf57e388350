/*
 * Turns alarm notices into bits per point and turns a node's state plus those bits into an icon
 * name. onNotice updates the book under its lock, and readers fetch bits by the key that
 * alarmKeyOf builds for a symbol. Both sides must build keys the same way or an alarm never
 * reaches its symbol. symbolLook reads the node's state, and symbolIcon picks a name from that
 * look without touching the node.
 */
#include "map/mapsymbols.h"

#include <cstdio>

#include "model/nodes.h"

namespace morvane {

std::string pointKey(const TGUID &guid, int number) {
  char num[16];
  // The precision pads with zeros to six digits: 3 becomes "000003". Larger numbers are not cut,
  // and 16 bytes hold any 32-bit int.
  std::snprintf(num, sizeof num, "%.6d", number);
  return GUIDToString(guid) + num;
}

void MapAlarms::onNotice(const tRemoteCtrl &cmd) {
  if (cmd.ftype != DVM_RemoteInfo) return;
  int set = 0, clear = 0;
  if (cmd.fdevtype == 0) {
    switch (cmd.fsubtype) {
      case 9: set = 1; break;
      case 10: set = 2; break;
      case 11: set = 4; break;
      case 12: clear = 1; break;
      case 13: clear = 2; break;
      case 14: clear = 4; break;
      default: return;
    }
  } else if (cmd.fdevtype == 3) {
    if (cmd.fsubtype == 16)
      set = 1;
    else if (cmd.fsubtype == 15)
      clear = 1;
    else
      return;
  } else {
    return;
  }
  // The "i" keeps input 3 of a device apart from camera 3 of the same GUID; alarmKeyOf adds the
  // same letter.
  const std::string key = pointKey(cmd.fguid, cmd.fport) + (cmd.fdevtype == 3 ? "i" : "");
  std::lock_guard lock(m_mutex);
  int &b = m_bits[key];
  const int before = b;
  // Example for a camera: bits 1, then sub-code 10 gives 3, sub-code 12 leaves 2 and sub-code 13
  // gives 0. The point enters m_started once, at the step from 0, and its entry is erased at the
  // end.
  b = (b | set) & ~clear;
  if (before == b) return;
  ++m_version;
  if (before == 0) m_started.push_back(key);
  if (b == 0) m_bits.erase(key);
}

int MapAlarms::bits(const std::string &key) const {
  std::lock_guard lock(m_mutex);
  auto it = m_bits.find(key);
  return it == m_bits.end() ? 0 : it->second;
}

uint64_t MapAlarms::version() const {
  std::lock_guard lock(m_mutex);
  return m_version;
}

std::vector<std::string> MapAlarms::takeStarted() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_started, {});
}

std::string alarmKeyOf(SymbolKind kind, const tJqNodebase *node) {
  if (!node) return {};
  // The casts here and in symbolLook trust that the kind matches the node's real type, as
  // resolveBinding arranges it.
  if (kind == SymbolKind::Camera) {
    const auto *ch = static_cast<const tNatDevPort *>(node);
    return pointKey(ch->device()->fNatDevInfo.guid, ch->port());
  }
  if (kind == SymbolKind::Input) {
    const auto *in = static_cast<const tSensorIN *>(node);
    const auto *host = static_cast<const tdevsensor *>(in->fowner);
    return pointKey(host->fRDDevSensor.guid, in->fRDSensorIN.fport) + "i";
  }
  return {};
}

SymbolLook symbolLook(SymbolKind kind, const tJqNodebase *node, int alarmBits) {
  SymbolLook l;
  l.kind = kind;
  l.bound = node != nullptr;
  if (!node) return l;
  switch (kind) {
    case SymbolKind::Camera: {
      const auto *ch = static_cast<const tNatDevPort *>(node);
      l.online = ch->lost() == 0;
      l.recording = ch->flag(&tRDNatDevPort::fcapture) != 0;
      l.alarm = alarmBits != 0;
      break;
    }
    case SymbolKind::Input: {
      const uint8_t s = static_cast<const tSensorIN *>(node)->fstate.load();
      l.online = true;
      l.armed = s != 18;
      l.alarm = alarmBits != 0;
      break;
    }
    case SymbolKind::Output:
      l.online = true;
      l.on = static_cast<const tSensorOut *>(node)->fstate.load() == 19;
      break;
    case SymbolKind::Label:
      break;
  }
  return l;
}

std::string symbolIcon(const SymbolLook &l, bool blinkOn) {
  // An alarm icon shows in one half of the blink; in the other half the symbol falls back to its
  // lost, recording or armed icon, so that state stays visible.
  const bool flash = l.alarm && blinkOn;
  switch (l.kind) {
    case SymbolKind::Camera:
      if (!l.bound) return "map-camera-unbound";
      if (flash) return "map-camera-alarm";
      if (!l.online) return "map-camera-lost";
      return l.recording ? "map-camera-rec" : "map-camera";
    case SymbolKind::Input:
      if (!l.bound) return "map-input-unbound";
      if (flash) return "map-input-alarm";
      return l.armed ? "map-input-armed" : "map-input";
    case SymbolKind::Output:
      if (!l.bound) return "map-output-unbound";
      return l.on ? "map-output-on" : "map-output";
    case SymbolKind::Label:
      return {};
  }
  return {};
}

}  // namespace morvane
