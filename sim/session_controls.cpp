// A session's controls of the devices: remote control of channels and alarm-host points, PTZ
// and presets, and the image parameters.

#include <algorithm>
#include <cctype>

#include "core/gbk.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

// Changes the addressed channel or alarm-host point and tells the clients by a broadcast notice;
// the sender gets no reply of its own. The notice is built under siteMutex and sent after it is
// released. The early returns leave without a notice.
void Session::handleRemoteCtrl(const tRemoteCtrl &rec) {
  bump(m_srv.counters.remoteCtrl);
  std::optional<Bytes> notice;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const uint8_t sub = rec.fsubtype;
    if (SimEncoder *e = m_srv.site.findEncoder(rec.fguid)) {
      // Ports count from 0: an encoder with 4 channels takes 0 to 3. The sign is tested first
      // because the cast would turn -1 into a huge index.
      if (rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) return;
      SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
      uint8_t value = 0;
      switch (sub) {
        case DVM_RemoteCap:
          // The chained assignment stores the new state and puts the same value in the notice, so
          // the two cannot differ.
          c.capture = value = DevRDNormal;
          break;
        case DVM_RemoteCapstop:
          c.capture = value = DevRDNone;
          break;
        case DVM_RemoteMotion:
          c.motion = value = 1;
          break;
        case DVM_RemoteMotionstop:
          c.motion = value = 0;
          break;
        case DVM_RemoteBlind:
          c.blind = value = 1;
          break;
        case DVM_RemoteBlindstop:
          c.blind = value = 0;
          break;
        // Echoed without touching the channel, as with the loss alarm items below.
        case DVM_RemoteLost:
          value = 1;
          break;
        case DVM_RemoteLoststop:
          value = 0;
          break;
        // the state window's loss and blind alarm items, echoed with their own sub-code
        case DVM_RemoteBlindAlarm:
          c.blind = value = 1;
          break;
        case DVM_RemoteBlindAlarmStop:
          c.blind = value = 0;
          break;
        // the channel's lost flag means "no picture" here, so the loss alarm only echoes
        case DVM_RemoteLostAlarm:
          value = 1;
          break;
        case DVM_RemoteLostAlarmStop:
          value = 0;
          break;
        default:
          bump(m_srv.counters.ignored);
          return;
      }
      const SimServerNode *owner = m_srv.site.ownerOf(e->guid);
      // The notice names the server that holds the encoder, or a null GUID if none is found, and
      // repeats the request's sub-code so that clients can tell which state changed.
      tRemoteCtrl r =
          noticeRecord(DVM_RemoteInfo, sub, owner ? owner->guid : TGUID{}, e->guid, rec.fport);
      r.fdata = value;
      notice = commandPayload(r);
    } else if (SimAlarmHost *h = m_srv.site.findHost(rec.fguid)) {
      const SimServerNode *owner = m_srv.site.ownerOf(h->guid);
      const TGUID sg = owner ? owner->guid : TGUID{};
      if (sub == DVM_RemotesensorAlarmEnable || sub == DVM_RemotesensorAlarmDisEnable) {
        notice = hostPointNotice(*h, sg, HostPoint::Input, rec.fport, sub,
                                 sub == DVM_RemotesensorAlarmEnable ? 1 : 0);
      } else if (sub == DVM_RemotesensorOutEnable || sub == DVM_RemotesensorOutDisEnable) {
        notice = hostPointNotice(*h, sg, HostPoint::Output, rec.fport, sub, 0);
      } else {
        bump(m_srv.counters.ignored);
        return;
      }
    } else {
      bump(m_srv.counters.ignored);
      return;
    }
  }
  if (notice) m_srv.broadcastNotice(*notice);
}

// Moves, stops and preset changes alter the channel silently; only the preset query fills presets
// and so gets a reply, sent after the lock is released.
void Session::handlePtz(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.ptzCommands);
  std::optional<Bytes> presets;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e || rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) {
      bump(m_srv.counters.ignored);
      return;
    }
    SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
    if (rec.ftype == DVM_PtzStop) {
      // -1 stands for no movement under way; any other PTZ command stores its sub-code here.
      c.ptzLastCommand = -1;
      return;
    }
    c.ptzLastCommand = rec.fsubtype;
    switch (rec.fsubtype) {
      case 15: {  // set preset: the text "index,name" or a bare name
        // fdata gives the text length, cut to what the frame holds and to 255. onFrame has already
        // read a whole record from the frame, so the subtraction does not wrap.
        const size_t len = std::min<size_t>({rec.fdata, n - szRemoteCtrl, 255});
        std::string text =
            gbkToUtf8(fixedText(reinterpret_cast<const char *>(p + szRemoteCtrl), len));
        int32_t index = 0;
        std::string name = text;
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
          // At most 9 digits count as an index, so the largest, 999999999, fits an int32_t and
          // stoi cannot throw. "3,Gate" gives index 3 and the name "Gate"; "Gate,3" has no number
          // in front and stays a name as a whole.
          bool digits = comma > 0 && comma < 10;
          for (size_t i = 0; i < comma && digits; ++i)
            digits = std::isdigit(static_cast<unsigned char>(text[i]));
          if (digits) {
            index = std::stoi(text.substr(0, comma));
            name = text.substr(comma + 1);
          }
        }
        // No index, or 0, means one past the highest in use: with presets 1 and 4 a bare "Gate"
        // becomes 5, and with none it becomes 1.
        if (index <= 0) {
          index = 1;
          for (const auto &pr : c.presets) index = std::max(index, pr.index + 1);
        }
        auto it = std::find_if(c.presets.begin(), c.presets.end(),
                               [&](const SimPreset &pr) { return pr.index == index; });
        // An index already in use is renamed, so it does not appear twice in the list.
        if (it != c.presets.end())
          it->name = name;
        else
          c.presets.push_back({index, name});
        break;
      }
      case 16:
        // Stored as given, without a check that such a preset exists.
        c.ptzPosition = rec.fdata;
        break;
      case 17:
        std::erase_if(c.presets, [&](const SimPreset &pr) { return pr.index == rec.fdata; });
        break;
      case DVM_PtzPresets:
        presets = presetsData(c.presets);
        break;
      default:
        break;
    }
  }
  if (presets) reply(rec, *presets);
}

// Get and set share the ending: both answer with the channel's stored parameters, so a set is
// confirmed by the values now in force.
void Session::handleImage(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.imageRequests);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e) {
      bump(m_srv.counters.ignored);
      return;
    }
    size_t ch = rec.fport >= 0 ? static_cast<size_t>(rec.fport) : 0;
    if (ch >= e->channels.size()) ch = 0;
    SimChannel &c = e->channels[ch];
    if (rec.ftype == DVM_SetImageParam) {
      const size_t have = n - szRemoteCtrl;
      // Twelve bytes or more replace the whole block. With 4 to 11 only the first four are used
      // and go to offsets 8 to 11: a 6-byte body changes those four and its last two bytes are
      // ignored. Fewer than 4 change nothing and get no reply.
      if (have >= 12) {
        std::copy(p + szRemoteCtrl, p + szRemoteCtrl + 12, c.image.begin());
      } else if (have >= 4) {  // the four current values only
        std::copy(p + szRemoteCtrl, p + szRemoteCtrl + 4, c.image.begin() + 8);
      } else {
        bump(m_srv.counters.malformed);
        return;
      }
    }
    appendBytes(data, c.image.data(), c.image.size());
  }
  reply(rec, data);
}

}  // namespace morvane::sim
