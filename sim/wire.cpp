/*
 * Turns the simulated site into the byte payloads sent to clients and parses the payloads that
 * come back. Small makers each fill one record, and the data builders append those records to a
 * growing buffer through putRecord and appendBytes, writing counts before the items they announce.
 * The layout has no separators, so a count, a record form or an order changed here must change in
 * the client too. The readers at the end check the length before they use a field.
 */
#include "sim/wire.h"

#include <algorithm>

#include "core/gbk.h"

namespace morvane::sim {

void appendU16(Bytes &out, uint16_t v) {
  putRecord(out, v);
}
void appendU32(Bytes &out, uint32_t v) {
  putRecord(out, v);
}
void appendBytes(Bytes &out, const void *p, size_t n) {
  // An empty vector's data() may be null, and memcpy must not get a null pointer even for zero
  // bytes.
  if (n == 0) return;
  const size_t at = out.size();
  // Growing can move the buffer, so `p` must not point into `out`, and the write position is kept
  // as an offset.
  out.resize(at + n);
  std::memcpy(out.data() + at, p, n);
}

tRemoteCtrl replyTo(const tRemoteCtrl &req) {
  tRemoteCtrl r = req;
  r.fiobase = 0;
  r.fneedback = 0;
  return r;
}

tRemoteCtrl noticeRecord(uint8_t ftype, uint8_t fsubtype, const TGUID &serverGuid,
                         const TGUID &deviceGuid, int32_t port) {
  tRemoteCtrl r{};
  r.ftype = ftype;
  r.fsubtype = fsubtype;
  r.fDevguid = serverGuid;
  r.fguid = deviceGuid;
  r.fport = port;
  return r;
}

Bytes commandPayload(const tRemoteCtrl &rec, const Bytes &data) {
  Bytes out;
  out.reserve(sizeof rec + data.size());
  putRecord(out, rec);
  appendBytes(out, data.data(), data.size());
  return out;
}

namespace {

// Saturates instead of wrapping: 70000 items give 65535, where a bare cast would give 4464.
uint16_t clampU16(size_t v) {
  return static_cast<uint16_t>(std::min<size_t>(v, 0xFFFF));
}

}  // namespace

tNvsInfo makeNvsInfo(const Site &, const SimServerNode &server, int32_t listenPort) {
  size_t cams = 0, inputs = 0, outputs = 0;
  // Totals run over the servers forEachServer visits. The camera and input counts then go through
  // clampU16, while outputs have a 32-bit field.
  forEachServer(server, [&](const SimServerNode &s) {
    for (const auto &e : s.encoders) cams += e.channels.size();
    for (const auto &h : s.hosts) {
      inputs += h.inputs.size();
      outputs += h.outputs.size();
    }
  });
  tNvsInfo n{};
  n.fguid = server.guid;
  n.fnodetype = server.nodetype;
  n.fServerport = listenPort;
  setFixedUtf8(n.frecordpath, server.recordPath);
  n.falarmrecord = 1;
  n.falarmout = 1;
  n.falarmlive = 1;
  n.ncam = clampU16(cams);
  n.ninput = clampU16(inputs);
  n.noutput = static_cast<int32_t>(outputs);
  n.fhascell = server.cellMode;
  n.fhasNatDecode = server.hasDecode ? 1 : 0;
  n.fnMaxCapcam = server.maxCapcam;
  n.fnMaxRealcam = server.maxRealcam;
  n.fwebport = 80;
  setFixedUtf8(n.fonvifEventIP, server.eventIp);
  setFixedUtf8(n.fname, server.name);
  n.frtspenable = 0;
  n.frtspport = 554;
  return n;
}

namespace {
// Both device record forms carry the same fields; only their widths differ.
template <class Rec>
Rec fillDevInfo(const SimEncoder &e, uint16_t fstate) {
  Rec d{};
  setFixedUtf8(d.DevName, e.name);
  setFixedUtf8(d.suser, e.user);
  setFixedUtf8(d.spass, e.pass);
  setFixedUtf8(d.sip, e.ip);
  d.port = e.port;
  d.devtype = e.devtype;
  d.guid = e.guid;
  d.Rdls = e.rdls;
  d.nsensor = e.nsensor;
  d.noutput = e.noutput;
  d.fidx = e.fidx;
  // Passed in, not read from e.state, because replies and notices give the flag opposite meanings.
  d.fstate = fstate;
  d.cammers = static_cast<uint32_t>(e.channels.size());
  return d;
}
}  // namespace

tNatDevInfo makeDevInfo(const SimEncoder &e, uint16_t fstate) {
  return fillDevInfo<tNatDevInfo>(e, fstate);
}

tNatDevInfoOld makeDevInfoOld(const SimEncoder &e, uint16_t fstate) {
  return fillDevInfo<tNatDevInfoOld>(e, fstate);
}

namespace {

// The channel keeps its image settings as raw bytes; the assertion ties the copy to 12 of them, so
// a changed record layout stops the build.
tJqimageParam imageOf(const SimChannel &c) {
  tJqimageParam p{};
  static_assert(sizeof p == 12);
  std::memcpy(&p, c.image.data(), sizeof p);
  return p;
}

}  // namespace

namespace {
// Both channel record forms carry the same fields; only the name width differs.
template <class Rec>
Rec fillChannel(const SimChannel &c, int32_t port) {
  Rec r{};
  setFixedUtf8(r.fDevName, c.name);
  r.fcapture = c.capture;
  r.fmotion = c.motion;
  r.fBlind = c.blind;
  r.flost = c.lost;
  r.fport = port;
  r.fJqimageParam = imageOf(c);
  setFixedUtf8(r.fSipID, c.sipId);
  return r;
}
}  // namespace

tRDNatDevPort makeChannel(const SimChannel &c, int32_t port) {
  return fillChannel<tRDNatDevPort>(c, port);
}

tRDNatDevPortOld makeChannelOld(const SimChannel &c, int32_t port) {
  return fillChannel<tRDNatDevPortOld>(c, port);
}

namespace {

// Writes the device record, then its channels in vector order. A channel's port is its index, so
// reordering e.channels renumbers the ports. The record's `cammers` tells the reader how many
// channel records follow.
void appendDevice(Bytes &out, const SimEncoder &e, bool newFormat, uint16_t fstate) {
  if (newFormat) {
    putRecord(out, makeDevInfo(e, fstate));
    for (size_t i = 0; i < e.channels.size(); ++i)
      putRecord(out, makeChannel(e.channels[i], static_cast<int32_t>(i)));
  } else {
    putRecord(out, makeDevInfoOld(e, fstate));
    for (size_t i = 0; i < e.channels.size(); ++i)
      putRecord(out, makeChannelOld(e.channels[i], static_cast<int32_t>(i)));
  }
}

// Takes 33 bytes: the whole 32-byte name field, whatever the name's length, and one state byte.
void appendNameState(Bytes &out, const std::string &name, uint8_t state) {
  char field[32];
  setFixedUtf8(field, name);
  appendBytes(out, field, sizeof field);
  out.push_back(state);
}

}  // namespace

Bytes treeData(const SimServerNode &server) {
  Bytes out;
  // Bit 15 carries the format flag, which leaves 15 bits for the count: three devices in the new
  // format give 0x8003. The loop uses the same capped number, so count and blocks agree.
  const size_t d = std::min<size_t>(server.encoders.size(), 0x7FFF);
  appendU16(out, static_cast<uint16_t>((server.newFormat ? 0x8000 : 0) | d));
  for (size_t i = 0; i < d; ++i) {
    const auto &e = server.encoders[i];
    appendDevice(out, e, server.newFormat, e.state ? 1 : 0);
  }
  appendU16(out, clampU16(server.hosts.size()));
  for (const auto &h : server.hosts) {
    tRDDevSensor s{};
    s.guid = h.guid;
    setFixedUtf8(s.fname, h.name);
    s.ftypeid = h.model;
    setFixedUtf8(s.fip, h.ip);
    s.fport = h.port;
    s.frate = h.rate;
    s.finput = static_cast<uint32_t>(h.inputs.size());
    s.foutput = static_cast<uint32_t>(h.outputs.size());
    s.fisudp = h.udp ? 1 : 0;
    s.fcomthread = h.comthread;
    putRecord(out, s);
    // Names of all inputs come first, then those of all outputs, then one trayinfo per input.
    // finput and foutput in the record above are what lets a reader split them.
    for (const auto &in : h.inputs) appendNameState(out, in.name, in.state);
    for (const auto &o : h.outputs) appendNameState(out, o.name, o.state);
    for (const auto &in : h.inputs) {
      // An input without a linked camera still sends a zeroed record, so the nth trayinfo belongs
      // to the nth input.
      trayinfo t{};
      if (in.capture) {
        t.fguid = in.capture->guid;
        t.fport = in.capture->port;
      }
      putRecord(out, t);
    }
  }
  return out;
}

Bytes childrenData(const Site &site, const SimServerNode &server, int32_t listenPort) {
  Bytes out;
  // The cap keeps bit 15 clear, the bit treeData uses as its format flag.
  const size_t c = std::min<size_t>(server.children.size(), 0x7FFF);
  appendU16(out, static_cast<uint16_t>(c));
  for (size_t i = 0; i < c; ++i) putRecord(out, makeNvsInfo(site, server.children[i], listenPort));
  return out;
}

// Depth first: name, counts, id, points, then each child's complete block. Nothing gives a block's
// byte length, so a reader has to follow the counts through every level.
void appendCellBlock(Bytes &out, const SimCell &cell) {
  char name[32];
  setFixedUtf8(name, cell.name);
  appendBytes(out, name, sizeof name);
  appendU16(out, clampU16(cell.cams.size()));
  appendU16(out, clampU16(cell.inputs.size()));
  appendU16(out, clampU16(cell.outputs.size()));
  appendU32(out, static_cast<uint32_t>(cell.children.size()));
  putRecord(out, cell.id);
  auto points = [&](const std::vector<SimCellPoint> &v) {
    // The same limit as clampU16 above, so the points written match the count announced.
    for (size_t i = 0; i < std::min<size_t>(v.size(), 0xFFFF); ++i) {
      putRecord(out, v[i].guid);
      putRecord(out, v[i].port);
      appendU32(out, 0);  // fdevport: the client ignores it
    }
  };
  points(cell.cams);
  points(cell.inputs);
  points(cell.outputs);
  for (const auto &c : cell.children) appendCellBlock(out, c);
}

Bytes cellsData(const SimServerNode &server, bool withDeviceGuid) {
  Bytes out;
  // No count of top cells is written; the data ends after the last block. Nested cells never get a
  // device GUID, even when the top ones do.
  for (const auto &c : server.cells) {
    if (withDeviceGuid) putRecord(out, c.device);
    appendCellBlock(out, c);
  }
  return out;
}

Bytes stateReplyData(const SimEncoder &e) {
  Bytes out;
  // Inverted against stateNoticeData: an encoder with `state` set gives 0 here and 1 there.
  appendDevice(out, e, true, e.state ? 0 : 1);
  return out;
}

Bytes stateNoticeData(const SimEncoder &e, bool newFormat) {
  Bytes out;
  appendDevice(out, e, newFormat, e.state ? 1 : 0);
  return out;
}

Bytes presetsData(const std::vector<SimPreset> &presets) {
  Bytes out;
  appendU32(out, static_cast<uint32_t>(presets.size()));
  for (const auto &p : presets) {
    tPreset t{};
    t.index = p.index;
    setFixedUtf8(t.Name, p.name);
    putRecord(out, t);
  }
  return out;
}

std::optional<PreLoginRequest> readLoginFields(const uint8_t *p, size_t n) {
  // One check covers both fields: with the 68-byte record they lie at 68-87 and 88-107.
  if (n < szRemoteCtrl + 40) return std::nullopt;
  PreLoginRequest r;
  r.user = fixedText(reinterpret_cast<const char *>(p + szRemoteCtrl), 20);
  r.password = fixedText(reinterpret_cast<const char *>(p + szRemoteCtrl + 20), 20);
  return r;
}

std::optional<PlayRequest> readPlayRequest(const uint8_t *p, size_t n) {
  PlayRequest r;
  if (!readRecord(p, n, 0, r.rec) || !readRecord(p, n, szRemoteCtrl, r.file) ||
      !readRecord(p, n, szRemoteCtrl + szJQPlayFileinfo, r.start))
    return std::nullopt;
  // The end is optional: the start occupies bytes 1348-1355, so a 1356-byte request stops just
  // before it. Its absence is reported by hasEnd, not by refusing the request.
  r.hasEnd = readRecord(p, n, szRemoteCtrl + szJQPlayFileinfo + 8, r.end);
  if (!r.hasEnd) r.end = 0;
  return r;
}

std::optional<ControlMessage> readControl(const uint8_t *p, size_t n) {
  if (n < 1) return std::nullopt;
  ControlMessage m;
  m.code = p[0];
  // A missing argument does not refuse the message; it clears `complete`, which callers must test
  // before using position or scale. A seek needs 9 bytes, the code and a double. Other codes take
  // no argument and stay complete.
  if (m.code == DVM_PlayChangePos) {
    m.complete = readRecord(p, n, 1, m.position);
  } else if (m.code == DVM_PlayFast || m.code == DVM_PlaySlow) {
    m.complete = n >= 2;
    if (m.complete) m.scale = p[1];
  }
  return m;
}

}  // namespace morvane::sim
