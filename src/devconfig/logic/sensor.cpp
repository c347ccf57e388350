/*
 * Turns what the operator edited on an alarm host or alarm input into the writes to send, and
 * steps through batch commands one at a time. Host edits are a pure conversion: hostFormOf fills a
 * form, and hostOk compares the form with the current record and returns the new record with its
 * writes. Input edits live in InputEdit, which holds a read copy and an edited copy; ok() sends
 * the differences and then brings the read copy up to date. The link choices are built from the
 * platform's devices, and rebuildLinks turns the ticks back into a link list.
 */
#include "devconfig/logic/sensor.h"

#include <cstring>

#include "core/gbk.h"

namespace morvane {

// A character that GBK cannot hold does not survive the round trip, so the result differs from the
// input.
bool gbkWritable(const std::string &utf8) { return gbkToUtf8(utf8ToGbk(utf8)) == utf8; }

HostForm hostFormOf(const tRDDevSensor &rec, const std::vector<tRDSensorOut> &outs) {
  HostForm f;
  f.name = fixedToUtf8(rec.fname);
  f.model = rec.ftypeid;
  f.ip = fixedToUtf8(rec.fip);
  // The address alone decides the kind of connection: a record without one is a serial host, and
  // its fport is then a serial port number instead of a network port.
  f.network = !f.ip.empty();
  if (f.network) {
    f.netPort = rec.fport;
    f.udp = rec.fisudp;
  } else {
    // Serial ports are stored from 1 but listed from 0, so port 3 becomes index 2; a stored 0 also
    // shows the first entry.
    f.serialIndex = rec.fport > 0 ? rec.fport - 1 : 0;
    f.baud = rec.frate;
  }
  f.async = rec.fcomthread == 0;
  for (const auto &o : outs) f.outputNames.push_back(fixedToUtf8(o.fname));
  return f;
}

std::optional<HostApply> hostOk(const tRDDevSensor &cur, const std::vector<tRDSensorOut> &outs,
                                const HostForm &form, std::string *err) {
  auto refuse = [&](const std::string &what) {
    if (err) *err = what + ": not writable in GBK";
    return std::nullopt;
  };
  if (!gbkWritable(form.name)) return refuse("name");
  if (!gbkWritable(form.ip)) return refuse("ip");
  for (const auto &n : form.outputNames)
    if (!gbkWritable(n)) return refuse("output name " + n);
  if (form.model < 0 || form.model >= cnAlarmModels) {
    if (err) *err = "model: 0-13";
    return std::nullopt;
  }
  HostApply a;
  // Starting from the current record keeps what the form does not set: a network host keeps its
  // old frate, a serial host its old fisudp.
  a.rec = cur;
  if (a.rec.guid.isNull()) a.rec.guid = newGUID();
  setFixedUtf8(a.rec.fname, form.name);
  a.rec.ftypeid = form.model;
  if (form.network) {
    setFixedUtf8(a.rec.fip, form.ip);
    a.rec.fport = form.netPort;
    a.rec.fisudp = form.udp;
  } else {
    std::memset(a.rec.fip, 0, sizeof a.rec.fip);
    a.rec.fport = form.serialIndex + 1;
    a.rec.frate = form.baud;
  }
  a.rec.fcomthread = form.async ? 0 : 1;
  // A GUID created above counts as a difference too, so a host that had none is written even when
  // the operator changed nothing.
  if (std::memcmp(&a.rec, &cur, sizeof cur) != 0) {
    ParamWrite w;
    w.ftype = DVM_RemoteParamDevSensor;
    w.fsubtype = DVM_RemoteParamDevSensorSet;
    w.data = bytesOf(a.rec);
    a.writes.push_back(std::move(w));
  }
  a.outs = outs;
  ParamWrite names;
  names.ftype = DVM_RemoteParamDevSensor;
  names.fsubtype = DVM_RemoteParamDevSensorOutSet;
  // The output's index travels in one byte, which limits renames to the first 256 outputs.
  for (size_t i = 0; i < a.outs.size() && i < form.outputNames.size() && i < 256; ++i) {
    char field[32];
    setFixedUtf8(field, form.outputNames[i]);
    if (std::memcmp(field, a.outs[i].fname, sizeof field) == 0) continue;
    std::memcpy(a.outs[i].fname, field, sizeof field);
    names.data.push_back(static_cast<uint8_t>(i));
    names.data.insert(names.data.end(), field, field + sizeof field);
    // Here fport counts the renames in the block: renaming outputs 0 and 3 gives fport 2 and 2 *
    // 33 = 66 bytes of data.
    ++names.fport;
  }
  if (names.fport > 0) a.writes.push_back(std::move(names));
  return a;
}

ParamWrite inputReadCommand(int32_t input) {
  ParamWrite w;
  w.ftype = DVM_RemoteParamDevSensor;
  w.fsubtype = DVM_RemoteParamDevSensorINGet;
  w.fdevtype = 1;
  w.fport = input;
  return w;
}

void InputEdit::fromModel(const LinkList &cap, const LinkList &out) {
  fraycapinfos = fEraycapinfos = cap;
  frayOutinfos = fErayOutinfos = out;
  // Drops name and schedule edits made so far, so that both copies start out equal.
  ESensorIN = SensorIN;
}

bool InputEdit::loadAnswer(uint8_t c, uint8_t o, const uint8_t *p, size_t n, std::string *why) {
  // The answer is parsed into a separate result, so a refused one leaves both copies alone. An
  // accepted one replaces the edited schedule and links as well, but not the name.
  auto a = parseInputAnswer(c, o, p, n, why);
  if (!a) return false;
  std::memcpy(SensorIN.fweekSchTime, a->sch, szWeekSch);
  std::memcpy(ESensorIN.fweekSchTime, a->sch, szWeekSch);
  fraycapinfos = fEraycapinfos = a->capture;
  frayOutinfos = fErayOutinfos = a->output;
  return true;
}

bool InputEdit::setName(const std::string &utf8) {
  if (utf8.empty()) return true;
  if (!gbkWritable(utf8)) return false;
  setFixedUtf8(ESensorIN.fname, utf8);
  return true;
}

std::vector<ParamWrite> InputEdit::ok(bool *badSchedule) {
  std::vector<ParamWrite> out;
  if (badSchedule) *badSchedule = false;
  // Cleared on each call, so a name handed back by an earlier ok() is not reported again.
  std::memset(fname, 0, sizeof fname);
  auto links = [&](uint8_t sub, LinkList &e, LinkList &r) {
    for (auto &b : changeLists(e, r)) {
      ParamWrite w;
      w.ftype = DVM_RemoteParamDevSensor;
      w.fsubtype = sub;
      w.fdevtype = 1;
      w.fport = input();
      w.data = std::move(b);
      out.push_back(std::move(w));
    }
    // The read list takes the edited one, so a second ok() without new edits finds no link
    // changes.
    r = e;
  };
  links(DVM_RemoteParamDevSensorINRayCapSet, fEraycapinfos, fraycapinfos);
  links(DVM_RemoteParamDevSensorINRayOutSet, fErayOutinfos, frayOutinfos);
  // A bad schedule holds back only the slot write; links and name still go out. The read slots
  // stay as they were, so the slot changes are found again at the next ok().
  if (!scheduleValid(ESensorIN.fweekSchTime)) {
    if (badSchedule) *badSchedule = true;
  } else {
    ParamWrite w;
    w.ftype = DVM_RemoteParamDevSensor;
    w.fsubtype = DVM_RemoteParamDevSensorINSchSet;
    w.fport = input();
    for (int i = 0; i < cnWeekSlots; ++i) {
      const tTimePoint &e = ESensorIN.fweekSchTime[i];
      if (std::memcmp(&e, &SensorIN.fweekSchTime[i], sizeof e) == 0) continue;
      const auto *b = reinterpret_cast<const uint8_t *>(&e);
      // The whole slot goes out, Id included, and fdata counts the slots: three changed slots make
      // one write with fdata 3.
      w.data.insert(w.data.end(), b, b + sizeof e);
      SensorIN.fweekSchTime[i] = e;
      ++w.fdata;
    }
    if (w.fdata) out.push_back(std::move(w));
  }
  if (std::memcmp(ESensorIN.fname, SensorIN.fname, sizeof fname) != 0) {
    ParamWrite w;
    w.ftype = DVM_RemoteParamDevSensor;
    w.fsubtype = DVM_RemoteParamDevSensorINNameSet;
    w.fport = input();
    w.data.assign(ESensorIN.fname, ESensorIN.fname + sizeof fname);
    std::memcpy(SensorIN.fname, ESensorIN.fname, sizeof fname);
    std::memcpy(fname, ESensorIN.fname, sizeof fname);
    out.push_back(std::move(w));
  }
  return out;
}

void storeInputLinks(tdevsensor &host, int input, const LinkList &cap, const LinkList &out) {
  if (input < 0) return;
  const auto i = static_cast<size_t>(input);
  if (i < host.fraycapinfos.size()) host.fraycapinfos[i] = cap;
  if (i < host.frayOutinfos.size()) host.frayOutinfos[i] = out;
}

std::vector<LinkChoice> cameraChoices(const tNatNvs &nvs, const LinkList &ray) {
  std::vector<LinkChoice> out;
  for (const auto &dev : nvs.fNatNvsDevls) {
    const TGUID &g = dev->fNatDevInfo.guid;
    if (dev->getportcount() == 1) {
      LinkChoice c{fixedToUtf8(dev->fNatDevInfo.sip), trayinfo{g, 0}, false, true};
      // For a single-channel device a link to any port number ticks the entry, while the entry's
      // own link uses port 0.
      for (const auto &r : ray) c.ticked = c.ticked || r.fguid == g;
      out.push_back(std::move(c));
      continue;
    }
    for (const auto &ch : dev->fportls) {
      LinkChoice c{ch->name(), trayinfo{g, static_cast<uint32_t>(ch->port())}, false};
      for (const auto &r : ray) c.ticked = c.ticked || sameLink(r, c.link);
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<LinkChoice> outputChoices(const tNatNvs &nvs, const LinkList &ray) {
  std::vector<LinkChoice> out;
  if (nvs.fdevsensors.empty()) return out;
  const tdevsensor &h = *nvs.fdevsensors.front();
  for (size_t i = 0; i < h.fOutlist.size(); ++i) {
    // An output is linked by the host's GUID and its position in fOutlist.
    LinkChoice c{h.fOutlist[i]->name(), trayinfo{h.fRDDevSensor.guid, static_cast<uint32_t>(i)},
                 false};
    for (const auto &r : ray) c.ticked = c.ticked || sameLink(r, c.link);
    out.push_back(std::move(c));
  }
  return out;
}

LinkList rebuildLinks(const std::vector<LinkChoice> &choices, const LinkList &ray, bool camera) {
  LinkList out;
  for (const auto &c : choices)
    if (c.ticked) out.push_back(c.link);
  for (const auto &r : ray) {
    // An unticked entry counts as listed too, which is how unticking removes a link. For a
    // single-channel device the GUID is enough: a stored link to its port 2 is dropped, and a
    // ticked entry puts back port 0 in its place.
    bool listed = false;
    for (const auto &c : choices)
      listed = listed || sameLink(c.link, r) || (camera && c.wholeDevice && c.link.fguid == r.fguid);
    if (!listed) out.push_back(r);
  }
  return out;
}

const std::vector<std::string> &cameraBatchCaptions() {
  static const std::vector<std::string> t{
      "录像时间段",       "移动侦测时间段",     "遮挡侦测时间段",     "视频丢失侦测时间段",
      "移动侦测关联录像", "移动侦测关联输出",   "遮挡侦测关联录像",   "遮挡侦测关联输出",
      "视频丢失侦测关联录像", "视频丢失侦测关联输出", "图像参数"};
  return t;
}

const std::vector<std::string> &inputBatchCaptions() {
  static const std::vector<std::string> t{"布防时间段", "录像联动", "输出联动"};
  return t;
}

std::optional<int> BatchSequencer::start() {
  fi = 0;
  m_done = false;
  return step();
}

std::optional<int> BatchSequencer::step() {
  // The scan starts at fi and includes it. With kinds 1 and 3 ticked, start() gives 1, its answer
  // moves fi to 2 and the scan gives 3; the answer to 3 ends the sequence.
  for (int i = fi; i < static_cast<int>(m_ticked.size()); ++i)
    if (m_ticked[static_cast<size_t>(i)]) {
      fi = i;
      m_inflight = i;
      return i;
    }
  m_inflight = -1;
  m_done = true;
  return std::nullopt;
}

std::optional<int> BatchSequencer::onAnswer(const tRemoteCtrl &cmd, bool *accepted) {
  const bool mine = m_inflight >= 0 && cmd.ftype == m_type && cmd.fsubtype == m_inflight;
  if (accepted) *accepted = mine;
  if (!mine) {
    // After stop() or the end no answer matches, and the result is nullopt in both cases; done()
    // tells them apart, as stop() does not set it.
    if (m_inflight < 0) return std::nullopt;
    return m_inflight;
  }
  fi = m_inflight + 1;
  return step();
}

ParamWrite BatchSequencer::command(int kind, int32_t port) const {
  ParamWrite w;
  w.ftype = m_type;
  w.fsubtype = static_cast<uint8_t>(kind);
  w.fport = port;
  return w;
}

}  // namespace morvane
