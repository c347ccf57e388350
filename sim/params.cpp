// The simulated platform's parameter store and its commands: channel reads (96) and writes
// (97), alarm-host settings and inputs (59), and the batch copies (40, 41).
#include "sim/params.h"

#include <cstring>
#include <sstream>

#include "core/gbk.h"
#include "devconfig/logic/paramedit.h"
#include "devconfig/logic/resolution.h"
#include "devconfig/logic/schedule.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

std::string keyOf(const TGUID &g) { return GUIDToString(g); }

// Lets a check give its reason and its false result in one return statement; why may be null.
bool fail(std::string *why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

bool weekOk(const tTimePoint *w) { return scheduleValid(w); }

bool raysOk(const tAlarmRayx &a) {
  return weekOk(a.MotionRay.fweekSchTime) && weekOk(a.LostRay.fweekSchTime) &&
         weekOk(a.blindRay.fweekSchTime);
}

// A stream as written is checked against the capabilities the device reported (the stored
// record), never against those in the write.
bool streamOk(Family f, const tonvifjqPro &cap, const tonvifjqPro &w, bool sub,
              const tonvifjqPro &capMain, const tonvifjqPro &wMain, std::string *why) {
  // Takes the stored capabilities and puts only the written choices on top. The list functions
  // then offer what the device can do and report which entry the choice matches; a negative
  // selection means that it matches none.
  tonvifjqPro probe = cap;
  probe.fWidth = w.fWidth;
  probe.fHeight = w.fHeight;
  probe.fQuality = w.fQuality;
  probe.fFrameRateLimit = w.fFrameRateLimit;
  // The sub stream's resolutions depend on the main stream's selection, so that selection is
  // worked out first, from the main width being written.
  tonvifjqPro mainProbe = capMain;
  mainProbe.fWidth = wMain.fWidth;
  const auto mainList = resolutionList(f, mainProbe, false, mainProbe, -1);
  const int mainSel = resolutionSelection(f, mainProbe, mainList);
  // A main stream is checked against the list already built; a sub stream gets one of its own,
  // made with the main selection.
  const auto list = sub ? resolutionList(f, probe, true, capMain, mainSel) : mainList;
  if (resolutionSelection(f, probe, list) < 0) return fail(why, "resolution off the list");
  if (qualityList(probe, !sub && f == Family::HIK).selected < 0) return fail(why, "quality out of range");
  if (frameRateList(probe).selected < 0) return fail(why, "frame rate out of range");
  return true;
}

}  // namespace

// A channel's record is built from the site at its first use and kept in the store, so later
// writes change the stored copy. The pointer returned belongs to the store; nullptr means that the
// encoder or channel does not exist.
ChannelParams *ParamStore::channel(Site &site, const TGUID &encoder, int32_t ch) {
  const auto k = std::make_pair(keyOf(encoder), ch);
  auto it = m_channels.find(k);
  if (it != m_channels.end()) return &it->second;
  const SimEncoder *e = site.findEncoder(encoder);
  // The test for a negative index has to come before the cast, which would turn -1 into a huge
  // number.
  if (!e || ch < 0 || static_cast<size_t>(ch) >= e->channels.size()) return nullptr;
  return &m_channels.emplace(k, initialParams(site, *e, ch)).first->second;
}

// Works like channel(): an input's settings are created when they are first asked for and found by
// host and index afterwards.
InputParams *ParamStore::input(Site &site, const TGUID &host, int32_t in) {
  const auto k = std::make_pair(keyOf(host), in);
  auto it = m_inputs.find(k);
  if (it != m_inputs.end()) return &it->second;
  const SimAlarmHost *h = site.findHost(host);
  if (!h || in < 0 || static_cast<size_t>(in) >= h->inputs.size()) return nullptr;
  InputParams p;
  for (int i = 0; i < cnWeekSlots; ++i) {
    // Ids start at 1 and are numbered by input: input 2 has 201 for its first slot and 206 for its
    // sixth. Slot writes find their target by this Id, so it has to be unique within the input.
    p.sch[i].Id = static_cast<uint32_t>(in) * 100u + static_cast<uint32_t>(i) + 1;
    if (i % cnDaySlots == 0) {
      // The first slot of each day runs from 0 to 1440 minutes and is enabled, so a new input is
      // armed round the clock; the other slots keep their defaults.
      p.sch[i].fend = 1440;
      p.sch[i].fenable = 1;
    }
  }
  if (const auto &c = h->inputs[static_cast<size_t>(in)].capture) p.capture = {trayinfo{c->guid, c->port}};
  return &m_inputs.emplace(k, std::move(p)).first->second;
}

// Applies one write to the record. Each case copies the data into a local, checks length and
// content, and stores it as its last step, so a refused write changes nothing. The family decides
// the shape: HIK and DH send the whole record, Onvif sends single parts.
bool ParamStore::write(ChannelParams &p, int32_t devtype, uint8_t sub, const uint8_t *data,
                       size_t n, std::string *why) {
  const Family f = familyOf(devtype);
  const bool whole = f == Family::HIK || f == Family::DH;
  // Lengths must match exactly; a longer block is refused just like a shorter one. This check
  // comes before each memcpy from data.
  auto sized = [&](size_t want) {
    return n == want ? true : fail(why, "length " + std::to_string(n) + " for sub-code " +
                                            std::to_string(sub) + " of family " + familyName(f));
  };
  tonvifparam &r = p.rec;
  switch (sub) {
    case DVM_RemoteParamDevCHANNEL:
      if (whole) {
        if (!sized(sztonvifparam)) return false;
        tonvifparam w;
        std::memcpy(&w, data, sizeof w);
        // The sub stream is checked against the main stream of the same write, not the stored one,
        // since both are about to change together.
        if (!streamOk(f, r.fmastjqPro, w.fmastjqPro, false, r.fmastjqPro, w.fmastjqPro, why) ||
            !streamOk(f, r.fsubjqPro, w.fsubjqPro, true, r.fmastjqPro, w.fmastjqPro, why))
          return false;
        if (!weekOk(w.fweekSchTime) || !raysOk(w.fAlarmRayx))
          return fail(why, "a slot ends before it begins or past 24:00");
        // the device keeps its own information, network and capabilities
        w.fonvifDev = r.fonvifDev;
        w.fonvifnet = r.fonvifnet;
        for (auto [to, from] : {std::pair{&w.fmastjqPro, &r.fmastjqPro}, std::pair{&w.fsubjqPro, &r.fsubjqPro}}) {
          // The write carries capability fields as well, but the stored ones are put back for both
          // streams. Otherwise a client could widen the limits that its next write is checked
          // against.
          std::memcpy(to->fJqRul, from->fJqRul, sizeof to->fJqRul);
          to->fRfesolutions = from->fRfesolutions;
          to->fQualityRange = from->fQualityRange;
          to->fFrameRateRange = from->fFrameRateRange;
        }
        r = w;
        return true;
      }
      [[fallthrough]];
    case DVM_RemoteParamDevCHANNELsub: {
      // Reached for both stream sub-codes. HIK and DH arrive here just with the sub stream code,
      // because their whole record returned above, and they are refused.
      if (f != Family::Onvif) return fail(why, "sub-code " + std::to_string(sub) + " not for family " + familyName(f));
      if (!sized(szonvifjqPro)) return false;
      const bool isSub = sub == DVM_RemoteParamDevCHANNELsub;
      tonvifjqPro s;
      std::memcpy(&s, data, sizeof s);
      tonvifjqPro &cur = isSub ? r.fsubjqPro : r.fmastjqPro;
      // A single stream write brings nothing about the other stream, so the stored main stream
      // serves both as capability and as current choice.
      if (!streamOk(f, cur, s, isSub, r.fmastjqPro, r.fmastjqPro, why)) return false;
      std::memcpy(s.fJqRul, cur.fJqRul, sizeof s.fJqRul);
      s.fRfesolutions = cur.fRfesolutions;
      s.fQualityRange = cur.fQualityRange;
      s.fFrameRateRange = cur.fFrameRateRange;
      cur = s;
      return true;
    }
    case DVM_RemoteParamDevRECORD: {
      if (!sized(szWeekSch)) return false;
      tTimePoint w[cnWeekSlots];
      // The data is a plain byte buffer without alignment guarantees, so structures are copied out
      // of it and not read in place.
      std::memcpy(w, data, sizeof w);
      if (!weekOk(w)) return fail(why, "a slot ends before it begins or past 24:00");
      std::memcpy(r.fweekSchTime, w, sizeof w);
      return true;
    }
    case DVM_RemoteParamDevALARM:
      // The first alarm code means different things by family: HIK refuses it, DH sends all three
      // alarms in one block, and the rest fall through and send the motion alarm alone.
      if (f == Family::HIK) return fail(why, "HIK alarms travel in the whole record");
      if (f == Family::DH) {
        if (!sized(szAlarmRayx)) return false;
        tAlarmRayx a;
        std::memcpy(&a, data, sizeof a);
        if (!raysOk(a)) return fail(why, "a slot ends before it begins or past 24:00");
        r.fAlarmRayx = a;
        return true;
      }
      [[fallthrough]];
    case DVM_RemoteParamDevALARML:
    case DVM_RemoteParamDevALARMb: {
      if (whole) return fail(why, "single alarms are not for family " + std::string(familyName(f)));
      if (!sized(szAlarmRayDevx)) return false;
      tAlarmRayDevx a;
      std::memcpy(&a, data, sizeof a);
      if (!weekOk(a.fweekSchTime)) return fail(why, "a slot ends before it begins or past 24:00");
      // The order follows the sub-codes: the distance from DVM_RemoteParamDevALARM picks motion,
      // loss or cover. The three codes therefore have to stay consecutive.
      tAlarmRayDevx *to[] = {&r.fAlarmRayx.MotionRay, &r.fAlarmRayx.LostRay, &r.fAlarmRayx.blindRay};
      *to[sub - DVM_RemoteParamDevALARM] = a;
      return true;
    }
    default:
      // The link lists also have consecutive codes, and the distance from the first is the index
      // into links.
      if (sub >= DVM_RemoteParamDevALARMRAY && sub <= DVM_RemoteParamDevALARMOUTB) {
        auto c = parseChangeList(data, n, why);
        if (!c) return false;
        // A change list has 8 bytes in front and 20 for each entry, so two removed and one added
        // make 8 + 60 = 68 bytes. Anything beyond that is refused before the change is applied.
        if (8 + 20 * (c->removed.size() + c->added.size()) != n) return fail(why, "bytes after the change list");
        applyChange(p.links[static_cast<size_t>(sub - DVM_RemoteParamDevALARMRAY)], *c);
        return true;
      }
      return fail(why, "unknown sub-code " + std::to_string(sub));
  }
}

// ---- session side ---------------------------------------------------------------------------

namespace {

// Batch kinds of 40 as captioned: 2, 6, 7 are the cover settings and 3, 8, 9 the loss ones.
void copyKind(ChannelParams &to, const ChannelParams &from, int kind) {
  // Copies just the one setting chosen by kind, leaving the rest of the target as it was; an
  // unknown kind copies nothing.
  auto &t = to.rec.fAlarmRayx;
  const auto &f = from.rec.fAlarmRayx;
  switch (kind) {
    case 0: std::memcpy(to.rec.fweekSchTime, from.rec.fweekSchTime, szWeekSch); break;
    case 1: std::memcpy(t.MotionRay.fweekSchTime, f.MotionRay.fweekSchTime, szWeekSch); break;
    case 2: std::memcpy(t.blindRay.fweekSchTime, f.blindRay.fweekSchTime, szWeekSch); break;
    case 3: std::memcpy(t.LostRay.fweekSchTime, f.LostRay.fweekSchTime, szWeekSch); break;
    // The kinds go motion, cover, loss, two lists each, while links holds motion, loss, cover at 0
    // to 2 and again at 3 to 5. That is why kinds 6 and 7 take lists 2 and 5, and kinds 8 and 9
    // take 1 and 4.
    case 4: to.links[0] = from.links[0]; break;
    case 5: to.links[3] = from.links[3]; break;
    case 6: to.links[2] = from.links[2]; break;
    case 7: to.links[5] = from.links[5]; break;
    case 8: to.links[1] = from.links[1]; break;
    case 9: to.links[4] = from.links[4]; break;
    case 10: to.rec.fJqimageParam = from.rec.fJqimageParam; break;
    default: break;
  }
}

}  // namespace

// Handles one parameter command: the site and store are read or changed under siteMutex, the
// answer is encoded there as well, and it is sent after the lock is released. The caller must pass
// at least a full tRemoteCtrl, since n minus its size would wrap around otherwise.
void Session::handleParams(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  const uint8_t *data = p + sizeof(tRemoteCtrl);
  const size_t dn = n - sizeof(tRemoteCtrl);
  // No value means no reply, while an empty value means a reply without data; the batch copies use
  // the latter.
  std::optional<Bytes> answer;
  tRemoteCtrl r = replyTo(rec);
  {
    std::lock_guard lk(m_srv.siteMutex);
    ParamStore &ps = m_srv.params;
    Site &site = m_srv.site;
    std::string why;
    // Counts and logs a refusal. Since it returns nothing, "return refused(...)" ends the command
    // without any reply, and the client sees only silence.
    auto refused = [&](const std::string &what) {
      ++ps.stats.refused;
      m_srv.log("sim: " + std::to_string(rec.ftype) + "/" + std::to_string(rec.fsubtype) +
                " refused: " + what);
    };
    switch (rec.ftype) {
      case DVM_RemoteParamDev: {
        ChannelParams *c = ps.channel(site, rec.fguid, rec.fport);
        if (!c) return refused("no such channel");
        ++ps.stats.reads;
        ParamAnswer a;
        a.rec = c->rec;
        a.links = c->links;
        r.fsubtype = 1;  // whatever was asked, the whole record and the lists
        answer = encodeParamAnswer(a);
        break;
      }
      case DVM_RemoteParamDevSet: {
        ChannelParams *c = ps.channel(site, rec.fguid, rec.fport);
        // The channel alone is not enough: the encoder supplies the device type that decides how
        // the data is read.
        const SimEncoder *e = site.findEncoder(rec.fguid);
        if (!c || !e) return refused("no such channel");
        if (!ps.write(*c, e->devtype, rec.fsubtype, data, dn, &why)) return refused(why);
        ++ps.stats.writes;
        return;  // writes are not answered
      }
      case DVM_RemoteParamDevSensor: {
        SimAlarmHost *h = site.findHost(rec.fguid);
        if (!h) return refused("no such alarm host");
        // The port field has two uses below: an input index in most sub-codes, and the number of
        // names when output names are set.
        const int32_t in = rec.fport;
        switch (rec.fsubtype) {
          case DVM_RemoteParamDevSensorSet: {
            if (dn != sizeof(tRDDevSensor)) return refused("host record of " + std::to_string(dn) + " bytes");
            tRDDevSensor s;
            std::memcpy(&s, data, sizeof s);
            h->name = fixedToUtf8(s.fname);
            h->model = s.ftypeid;
            h->ip = fixedToUtf8(s.fip);
            h->port = s.fport;
            h->rate = s.frate;
            h->udp = s.fisudp;
            h->comthread = s.fcomthread;
            break;
          }
          case DVM_RemoteParamDevSensorOutSet: {
            // Each name takes 33 bytes, one for the output index and 32 for the text, so two names
            // need 66.
            if (in < 0 || dn != 33u * static_cast<size_t>(in)) return refused("output names of wrong length");
            // All indexes are checked before the first name is stored, so one bad index leaves
            // every output name as it was.
            for (int i = 0; i < in; ++i) {
              const size_t idx = data[33 * i];
              if (idx >= h->outputs.size()) return refused("no output " + std::to_string(idx));
            }
            for (int i = 0; i < in; ++i)
              h->outputs[data[33 * i]].name = fixedToUtf8(reinterpret_cast<const char *>(data + 33 * i + 1), 32);
            break;
          }
          case DVM_RemoteParamDevSensorINGet: {
            InputParams *ip = ps.input(site, h->guid, in);
            if (!ip) return refused("no such input");
            ++ps.stats.reads;
            InputAnswer a;
            std::memcpy(a.sch, ip->sch, szWeekSch);
            a.capture = ip->capture;
            a.output = ip->output;
            // The header carries both counts in single bytes. Cutting the lists before they are
            // counted and encoded keeps the counts in step with the data.
            if (a.capture.size() > 255) a.capture.resize(255);
            if (a.output.size() > 255) a.output.resize(255);
            r.fdevtype = static_cast<uint8_t>(a.capture.size());
            r.fdata = static_cast<uint8_t>(a.output.size());
            answer = encodeInputAnswer(a);
            break;
          }
          case DVM_RemoteParamDevSensorINRayCapSet:
          case DVM_RemoteParamDevSensorINRayOutSet: {
            InputParams *ip = ps.input(site, h->guid, in);
            if (!ip) return refused("no such input");
            auto c = parseChangeList(data, dn, &why);
            if (!c) return refused(why);
            const bool cap = rec.fsubtype == DVM_RemoteParamDevSensorINRayCapSet;
            applyChange(cap ? ip->capture : ip->output, *c);
            if (cap) {
              // The site description holds one capture link for each input, so the first of the
              // list is copied back to it, or the link is cleared when the list is empty.
              auto &slot = h->inputs[static_cast<size_t>(in)].capture;
              if (ip->capture.empty()) slot.reset();
              else slot = SimLink{ip->capture.front().fguid, ip->capture.front().fport};
            }
            break;
          }
          case DVM_RemoteParamDevSensorINNameSet:
            if (in < 0 || static_cast<size_t>(in) >= h->inputs.size()) return refused("no such input");
            if (dn != 32) return refused("name of " + std::to_string(dn) + " bytes");
            h->inputs[static_cast<size_t>(in)].name = fixedToUtf8(reinterpret_cast<const char *>(data), 32);
            break;
          case DVM_RemoteParamDevSensorINSchSet: {
            InputParams *ip = ps.input(site, h->guid, in);
            if (!ip) return refused("no such input");
            // The header gives the number of slots, at 16 bytes each: three slots need 48 bytes.
            if (dn != 16u * rec.fdata) return refused("slots of wrong length");
            tTimePoint w[cnWeekSlots];
            // The slots are merged into a copy of the week, which replaces the stored one only
            // when each Id was found and the resulting week is valid.
            std::memcpy(w, ip->sch, sizeof w);
            for (int i = 0; i < rec.fdata; ++i) {
              tTimePoint t;
              std::memcpy(&t, data + 16 * i, 16);
              bool found = false;
              for (auto &s : w)
                if (s.Id == t.Id) {
                  s = t;
                  found = true;
                }
              if (!found) return refused("no slot with Id " + std::to_string(t.Id));
            }
            if (!weekOk(w)) return refused("a slot ends before it begins or past 24:00");
            std::memcpy(ip->sch, w, sizeof w);
            break;
          }
          default:
            return refused("unknown sub-code");
        }
        // Only the read goes on to send an answer; the other sub-codes that get this far have
        // changed something and end here.
        if (rec.fsubtype != DVM_RemoteParamDevSensorINGet) {
          ++ps.stats.writes;
          return;
        }
        break;
      }
      case DVM_RemoteParamDevASALL:
      case DVM_RemoteParamSensorASALL: {
        // the platform copies the template's setting to every other camera (input) it holds
        SimServerNode *owner = site.ownerOf(rec.fguid);
        const bool cams = rec.ftype == DVM_RemoteParamDevASALL;
        // Cameras have kinds 0 to 10 and inputs 0 to 2. The targets are those of the server node
        // that owns the template, not of the whole site.
        if (!owner || rec.fsubtype > (cams ? 10 : 2)) return refused("no such template or kind");
        if (cams) {
          ChannelParams *from = ps.channel(site, rec.fguid, rec.fport);
          if (!from) return refused("no such template channel");
          // A copy of the template, so the source stays fixed while the loop creates and changes
          // records in the store.
          const ChannelParams tpl = *from;
          for (auto &e : owner->encoders)
            for (size_t c = 0; c < e.channels.size(); ++c) {
              if (e.guid == rec.fguid && static_cast<int32_t>(c) == rec.fport) continue;
              // The pointer can be used unchecked because encoder and index come from the site
              // itself, which is just what channel() tests for.
              copyKind(*ps.channel(site, e.guid, static_cast<int32_t>(c)), tpl, rec.fsubtype);
            }
        } else {
          InputParams *from = ps.input(site, rec.fguid, rec.fport);
          if (!from) return refused("no such template input");
          const InputParams tpl = *from;
          for (auto &h : owner->hosts)
            for (size_t i = 0; i < h.inputs.size(); ++i) {
              if (h.guid == rec.fguid && static_cast<int32_t>(i) == rec.fport) continue;
              InputParams &to = *ps.input(site, h.guid, static_cast<int32_t>(i));
              if (rec.fsubtype == 0) {
                // slots keep their own Ids: a copied day is written by Id later
                for (int k = 0; k < cnWeekSlots; ++k) {
                  const uint32_t id = to.sch[k].Id;
                  to.sch[k] = tpl.sch[k];
                  to.sch[k].Id = id;
                }
              }
              if (rec.fsubtype == 1) to.capture = tpl.capture;
              if (rec.fsubtype == 2) to.output = tpl.output;
            }
        }
        // Counts the command once, however many targets it reached.
        ++ps.stats.batches;
        answer = Bytes{};
        break;
      }
      default:
        return;
    }
    // Tested after the work is done: a command on this list still takes effect and is counted, and
    // only its answer is held back.
    if (ps.noAnswer.count(rec.ftype)) return;
  }
  // Sent outside the block above, so a slow connection does not keep others waiting for siteMutex.
  if (answer) reply(r, *answer);
}

// Runs a control line already split into words, of which there must be at least one. It holds
// siteMutex throughout, so the text it returns shows one consistent state.
std::string paramControl(SimServer::Impl &srv, const std::vector<std::string> &w) {
  std::lock_guard lk(srv.siteMutex);
  ParamStore &ps = srv.params;
  if (w[0] == "noanswer") {
    long code = -1;
    if (w.size() == 3) code = std::strtol(w[1].c_str(), nullptr, 10);
    // With any other number of words code stays -1, and the test stops there before it reaches
    // w[2].
    if (code < 0 || code > 255 || (w[2] != "on" && w[2] != "off")) return "error: noanswer CODE on|off\n";
    if (w[2] == "on") ps.noAnswer.insert(static_cast<uint8_t>(code));
    else ps.noAnswer.erase(static_cast<uint8_t>(code));
    return "ok\n";
  }
  if (w.size() == 2 && w[1] == "stats") {
    std::ostringstream o;
    o << "reads=" << ps.stats.reads << "\nwrites=" << ps.stats.writes << "\nrefused="
      << ps.stats.refused << "\nbatches=" << ps.stats.batches << '\n';
    return o.str();
  }
  if (w.size() != 3) return "error: params ENC CH | params stats\n";
  SimEncoder *e = nullptr;
  for (SimEncoder *x : srv.site.allEncoders())
    if (x->key == w[1]) e = x;
  char *end = nullptr;
  const long ch = std::strtol(w[2].c_str(), &end, 10);
  // The index must be digits to the end, so "5x" gives no channel; the range is left to channel(),
  // which answers nullptr.
  ChannelParams *c = e && end && !*end ? ps.channel(srv.site, e->guid, static_cast<int32_t>(ch)) : nullptr;
  if (!c) return "error: no such device or index\n";
  // The stored record is encoded as for a read command and loaded into a ParamEdit, so the listing
  // shows the values as that class reads them from an answer, not the raw fields.
  ParamEdit view(e->devtype, static_cast<int32_t>(ch));
  ParamAnswer a;
  a.rec = c->rec;
  a.links = c->links;
  const Bytes b = encodeParamAnswer(a);
  view.loadAnswer(b.data(), b.size(), nullptr);
  std::ostringstream o;
  for (const auto &[k, v] : view.values({e->ip, e->channels[static_cast<size_t>(ch)].name}))
    o << k << " = " << v << '\n';
  return o.str();
}

}  // namespace morvane::sim
