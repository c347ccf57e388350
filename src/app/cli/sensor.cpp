// `sensor`: an alarm host's settings and output names, an alarm input's schedule, links and
// name, read and written as the host and input dialogs do.
//
//   sensor HOST-ID | sensor INPUT-ID [--timeout S]
//   sensor HOST-ID set KEY=VALUE... [--no-verify]     (name model ip port udp serial baud async
//                                                      output.N.name)
//   sensor INPUT-ID set KEY=VALUE... [--no-verify]    (name DAY.S links.record links.output)
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/gbk.h"
#include "net/frame.h"
#include "net/sockettool.h"
#include "paramclient.h"

namespace morvane::cli {
namespace {

std::string onOff(bool b) { return b ? "on" : "off"; }

// Builds the key list from a raw record plus name lists, so the same code can describe the model's
// host, a record not yet sent and a host read back. Comparing the three as text works because they
// share this formatting. The form gets no outputs here, since their names come from `outs`.
KeyValues hostValues(const tRDDevSensor &rec, const std::vector<std::string> &outs,
                     const std::vector<std::string> &ins) {
  const HostForm f = hostFormOf(rec, {});
  KeyValues kv{{"name", f.name},
               {"model", rec.ftypeid >= 0 && rec.ftypeid < cnAlarmModels ? sAlarmbox[rec.ftypeid]
                                                                      : std::to_string(rec.ftypeid)}};
  // Only the keys of the connection in use are listed: ip, port and udp for a network host, serial
  // and baud otherwise. The serial port is stored from 0 and shown from 1, so index 0 reads as
  // "1".
  if (f.network) {
    kv.emplace_back("ip", f.ip);
    kv.emplace_back("port", std::to_string(f.netPort));
    kv.emplace_back("udp", onOff(f.udp));
  } else {
    kv.emplace_back("serial", std::to_string(f.serialIndex + 1));
    kv.emplace_back("baud", std::to_string(f.baud));
  }
  kv.emplace_back("async", onOff(f.async));
  for (size_t i = 0; i < outs.size(); ++i) kv.emplace_back("output." + std::to_string(i) + ".name", outs[i]);
  // Input names are listed for reading only; setHostKey takes no input.N.name, as each is changed
  // through its own INPUT-ID.
  for (size_t i = 0; i < ins.size(); ++i) kv.emplace_back("input." + std::to_string(i) + ".name", ins[i]);
  return kv;
}

KeyValues hostValues(const tdevsensor &h) {
  std::vector<std::string> outs, ins;
  for (auto &o : h.fOutlist) outs.push_back(o->name());
  for (auto &i : h.fInlist) ins.push_back(i->name());
  return hostValues(h.fRDDevSensor, outs, ins);
}

// The platform's tree as it stands now, over a blocking link of its own and parsed into a
// detached server node: the model of the session keeps the tree it loaded at the start.
std::unique_ptr<tNatNvs> freshTree(Session &s) {
  tSocketTool tool(s.app().fserverip, s.options().port);
  if (!tool.connect()) return nullptr;
  FrameExtractor ex;
  const TGUID self = newGUID();
  // Sends one command and waits for the reply whose first byte repeats the command's type. The
  // caller's `reply` is overwritten only by such a frame, and a failed send or a silent link gives
  // false.
  auto exchange = [&](uint8_t ftype, const TGUID &g, uint8_t devtype, const Bytes &data,
                      Bytes &reply) {
    tRemoteCtrl c{};
    c.ftype = ftype;
    c.fdevtype = devtype;
    c.fneedback = 1;
    c.fcmdguid = self;
    c.fguid = c.fDevguid = g;
    Bytes p(sizeof c);
    std::memcpy(p.data(), &c, sizeof c);
    p.insert(p.end(), data.begin(), data.end());
    const Bytes f = buildFrame(p.data(), p.size());
    if (!tool.SendMsg(f.data(), f.size())) return false;
    bool got = false;
    std::vector<uint8_t> buf;
    // Only receives that bring nothing count towards the limit of 100, so a long reply arriving in
    // many pieces does not use it up.
    for (int idle = 0; !got && idle < 100;) {
      size_t pos = 0;
      buf.clear();
      if (!tool.RevMsg(buf, pos, 100, ex.nextRecvSize())) {
        ++idle;
        continue;
      }
      ex.feed(buf.data(), pos, [&](const uint8_t *q, size_t n) {
        // Frames of another type, or too short to hold a command record, are skipped. Once a match
        // is kept, later frames from the same feed are ignored so they cannot replace it.
        if (got || n < sizeof(tRemoteCtrl) || q[0] != ftype) return;
        reply.assign(q, q + n);
        got = true;
      });
    }
    return got;
  };
  const tNatLogin login = s.app().makeServerLogin();
  Bytes creds(40, 0), reply;
  // The login data is two fixed 20-byte fields, user at offset 0 and password at offset 20, which
  // fill the 40 zeroed bytes exactly.
  std::memcpy(creds.data(), login.suser, 20);
  std::memcpy(creds.data() + 20, login.spass, 20);
  const uint8_t type = s.app().fnvsinfo.fnodetype;
  // The login has to be answered before the tree is asked for on this link. Failure of either
  // exchange returns null, which the callers treat as having nothing to compare with.
  if (!exchange(DVM_login, TGUID{}, type, creds, reply)) return nullptr;
  const TGUID server = s.app().fnvsinfo.fguid;
  if (!exchange(DVM_DVLoadNvs, server, type, {}, reply)) return nullptr;
  auto nvs = std::make_unique<tNatNvs>(nullptr);
  // Parsing starts behind the command record that heads the reply; the full reply size is passed
  // along as the end of the data.
  nvs->DVMDVLoadNvs(reply.data(), sizeof(tRemoteCtrl), nullptr, reply.size());
  return nvs;
}

struct Target {
  tdevsensor *host = nullptr;
  int input = -1;  // -1: the host itself
};

// Accepts 32 GUID digits for a host, or those plus six decimal digits for one of its inputs. With
// the suffix "000012" the loop builds 0, 0, 0, 0, 1, 12, so input 12 is meant, counted from 0. The
// number must lie inside the host's input list, which lets later code index the list with it
// directly.
bool findTarget(Session &s, const std::string &id, Target &t) {
  TGUID g{};
  if ((id.size() != 32 && id.size() != 38) || !selfStringToGUID(id.substr(0, 32), g)) return false;
  s.onUi([&] {
    tJqNodebase *n = s.model().getNvsNodeByID(g);
    // The node type is checked before the cast, because the GUID may belong to some other kind of
    // node in the tree.
    if (n && n->fnodetype == ndDevsensor) t.host = static_cast<tdevsensor *>(n);
  });
  if (!t.host) return false;
  if (id.size() == 38) {
    t.input = 0;
    for (char c : id.substr(32)) {
      if (c < '0' || c > '9') return false;
      t.input = t.input * 10 + (c - '0');
    }
    if (t.input >= static_cast<int>(t.host->fInlist.size())) return false;
  }
  return true;
}

// What the input dialog reads (59/3), as an edit state.
std::optional<InputEdit> readInput(Session &s, Replies &r, tdevsensor &h, int input, int timeoutS) {
  const TGUID g = h.fRDDevSensor.guid;
  if (!sendWrite(s, h, g, inputReadCommand(input), r.handle(), 1)) return std::nullopt;
  // The edit state starts from the model's record and the answer is loaded over it. What the
  // answer lacks, such as the name, therefore still shows the model's value.
  InputEdit e(h.GetSensorIN(input)->fRDSensorIN);
  auto a = r.wait(
      [&](const Answer &x) {
        // An answer counts only if type, subtype, host and input number all match, so a late reply
        // for another input is not mistaken for this one.
        if (x.cmd.ftype != DVM_RemoteParamDevSensor || x.cmd.fsubtype != DVM_RemoteParamDevSensorINGet ||
            !(x.cmd.fguid == g) || x.cmd.fport != input)
          return false;
        std::string why;
        // An answer that matches but cannot be loaded is reported and passed over; the wait goes
        // on for a usable one until the timeout.
        if (e.loadAnswer(x.cmd.fdevtype, x.cmd.fdata, x.data.data(), x.data.size(), &why)) return true;
        std::fprintf(stderr, "input answer dropped: %s\n", why.c_str());
        return false;
      },
      std::chrono::seconds(timeoutS));
  if (!a) return std::nullopt;
  return e;
}

KeyValues inputValues(const InputEdit &e) {
  // The name has to stay the first entry, because inputSet replaces entry 0 with the name read
  // from the tree.
  KeyValues kv{{"name", fixedToUtf8(e.ESensorIN.fname)}};
  for (int d = 0; d < cnWeekDays; ++d)
    for (int i = 0; i < cnDaySlots; ++i)
      kv.emplace_back(std::string(dayKey(d)) + "." + std::to_string(i + 1),
                      slotText(e.ESensorIN.fweekSchTime[d * cnDaySlots + i], false));
  kv.emplace_back("links.record", linksText(e.fEraycapinfos));
  kv.emplace_back("links.output", linksText(e.fErayOutinfos));
  return kv;
}

// Changes one value in the edit state and sends nothing. On failure it fills `err`, returns false
// and leaves the value as it was.
bool setInputKey(InputEdit &e, const std::string &key, const std::string &value, std::string &err) {
  if (key == "name") {
    if (value.empty() || !e.setName(value)) return err = "name: a text with a GBK form", false;
    return true;
  }
  if (key == "links.record" || key == "links.output") {
    // Parsed into a local list first, so a bad ID in the text does not leave the links half
    // replaced.
    LinkList l;
    if (!parseLinksText(value, l)) return err = key + ": none, or IDs joined by ,", false;
    (key == "links.record" ? e.fEraycapinfos : e.fErayOutinfos) = l;
    return true;
  }
  const size_t dot = key.find('.');
  for (int d = 0; d < cnWeekDays && dot != std::string::npos; ++d) {
    if (key.substr(0, dot) != dayKey(d)) continue;
    const std::string n = key.substr(dot + 1);
    // The slot must be a single digit from 1 to 6; anything else leaves the loop and ends in the
    // "no such key" error.
    if (n.size() != 1 || n[0] < '1' || n[0] > '6') break;
    tTimePoint &t = e.ESensorIN.fweekSchTime[d * cnDaySlots + (n[0] - '1')];
    // The text is parsed into a copy of the slot, which keeps its other content, and is stored
    // only when the whole text is valid.
    tTimePoint probe = t;
    if (!parseSlotText(value, probe, false)) return err = key + ": on|off HH:MM-HH:MM, times 00:00-24:00", false;
    t = probe;
    return true;
  }
  return err = key + ": no such key (name, sun.1 … sat.6, links.record, links.output)", false;
}

bool setHostKey(HostForm &f, const std::string &key, const std::string &value, std::string &err) {
  // The whole value must be a number within the limits: "80" is taken, while "80x" stops at the x
  // and is refused. `out` is written only on success.
  auto num = [&](long lo, long hi, int &out) {
    char *end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || !end || *end || v < lo || v > hi)
      return err = key + ": " + std::to_string(lo) + "-" + std::to_string(hi), false;
    out = static_cast<int>(v);
    return true;
  };
  auto flag = [&](bool &out) {
    if (value != "on" && value != "off") return err = key + ": on or off", false;
    out = value == "on";
    return true;
  };
  if (key == "name") return f.name = value, true;
  if (key == "model") {
    for (int i = 0; i < cnAlarmModels; ++i)
      if (value == sAlarmbox[i]) return f.model = i, true;
    std::string all;
    for (int i = 0; i < cnAlarmModels; ++i) all += (i ? "|" : "") + std::string(sAlarmbox[i]);
    return err = "model: one of " + all, false;
  }
  if (key == "ip") {
    if (value.empty() || value.size() > 15) return err = "ip: an address of at most 15 characters", false;
    // Giving an ip switches the host to a network connection, and giving a serial port switches it
    // back. If both are given, the later one on the command line decides.
    f.network = true;
    return f.ip = value, true;
  }
  if (key == "port") return num(1, 65535, f.netPort);
  if (key == "udp") return flag(f.udp);
  if (key == "async") return flag(f.async);
  if (key == "baud") return num(300, 921600, f.baud);
  if (key == "serial") {
    int p = 0;
    if (!num(1, cnSerialPorts, p)) return false;
    f.network = false;
    f.serialIndex = p - 1;
    return true;
  }
  // The fixed parts "output." and ".name" take 12 characters, so a longer key has a number between
  // them: "output.3.name" has 13 and leaves "3".
  if (key.rfind("output.", 0) == 0 && key.size() > 12 && key.substr(key.size() - 5) == ".name") {
    int i = -1;
    const std::string n = key.substr(7, key.size() - 12);
    char *end = nullptr;
    i = static_cast<int>(std::strtol(n.c_str(), &end, 10));
    if (n.empty() || *end || i < 0 || i >= static_cast<int>(f.outputNames.size()))
      return err = key + ": outputs 0-" + std::to_string(f.outputNames.size() - 1), false;
    f.outputNames[static_cast<size_t>(i)] = value;
    return true;
  }
  return err = key + ": no such key (name model ip port udp serial baud async output.N.name)", false;
}

// The writes' frames leave in order on one link; a read after them, answered, tells they left.
void settle(Session &s, Replies &r, tdevsensor &h, int timeoutS) {
  // The result of the read is ignored, as only its timing matters; a missing answer does not fail
  // the command. A host without inputs has nothing to read, so a short pause stands in.
  if (!h.fInlist.empty()) readInput(s, r, h, 0, timeoutS);
  else std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Compares by formatted text and prints each value that differs before returning, so one run shows
// all that did not take effect. A single difference is enough for kExitNotApplied.
int verifyAgainst(const KeyValues &expected, const KeyValues &now, const std::string &verb) {
  size_t missed = 0;
  for (const auto &[k, want] : expected)
    if (valueOf(now, k) != want) {
      ++missed;
      std::printf("%s: not applied, device has %s\n", k.c_str(), valueOf(now, k).c_str());
    }
  if (missed) {
    std::printf("%s %zu values, %zu not applied\n", verb.c_str(), expected.size(), missed);
    return kExitNotApplied;
  }
  std::printf("%s %zu values, verified\n", verb.c_str(), expected.size());
  return kExitOk;
}

// Applies all keys to a form, lets hostOk turn the form into a record and writes, and only then
// sends. A bad key or a refused form therefore ends the command with nothing sent and the model
// unchanged.
int hostSet(Session &s, Replies &r, tdevsensor &h, const KeyValues &kv, const ParamArgs &o) {
  std::vector<tRDSensorOut> outs;
  for (auto &x : h.fOutlist) outs.push_back(x->fRDSensorOut);
  HostForm f = hostFormOf(h.fRDDevSensor, outs);
  const KeyValues before = hostValues(h);
  KeyValues expected;
  for (const auto &[k, v] : kv) {
    std::string err;
    if (!setHostKey(f, k, v, err)) {
      std::printf("%s\n", err.c_str());
      return kExitUsage;
    }
  }
  std::string err;
  auto a = hostOk(h.fRDDevSensor, outs, f, &err);
  if (!a) {
    std::printf("%s\n", err.c_str());
    return kExitUsage;
  }
  std::vector<std::string> outNames, inNames;
  for (auto &x : a->outs) outNames.push_back(fixedToUtf8(x.fname));
  for (auto &x : h.fInlist) inNames.push_back(x->name());
  // The expected values come from the record about to be sent, not from the typed text, so the
  // comparison uses the form in which the record holds them.
  const KeyValues after = hostValues(a->rec, outNames, inNames);
  for (const auto &[k, v] : kv) {
    std::printf("%s: %s -> %s\n", k.c_str(), valueOf(before, k).c_str(), valueOf(after, k).c_str());
    expected.emplace_back(k, valueOf(after, k));
  }
  // Host settings are sent through the node that owns the host, while input settings in inputSet
  // go through the host node itself.
  tJqNodebase *platform = h.fowner;
  for (const auto &w : a->writes) sendWrite(s, *platform, h.fRDDevSensor.guid, w);
  // the model keeps what was sent, as the dialog does
  s.onUi([&] {
    h.fRDDevSensor = a->rec;
    for (size_t i = 0; i < a->outs.size() && i < h.fOutlist.size(); ++i)
      h.fOutlist[i]->fRDSensorOut = a->outs[i];
  });
  settle(s, r, h, o.timeoutS);
  if (o.noVerify) {
    std::printf("set %zu values, sent\n", expected.size());
    return kExitOk;
  }
  // The session's model was just overwritten with the sent values, so comparing with it would
  // prove nothing; a newly loaded tree shows what the platform holds.
  auto tree = freshTree(s);
  tdevsensor *fresh = nullptr;
  if (tree)
    for (auto &x : tree->fdevsensors)
      if (x->fRDDevSensor.guid == h.fRDDevSensor.guid) fresh = x.get();
  // `fresh` points into `tree`, so the tree has to live until the comparison is done. A failed
  // load and a host absent from the new tree both end here, with all values counted as not
  // applied.
  if (!fresh) {
    std::printf("no read-back\nset %zu values, %zu not applied\n", expected.size(), expected.size());
    return kExitNotApplied;
  }
  return verifyAgainst(expected, hostValues(*fresh), "set");
}

int inputSet(Session &s, Replies &r, tdevsensor &h, int input, const KeyValues &kv,
             const ParamArgs &o) {
  // The current settings are read first because the writes are made from the whole edit state;
  // values the user did not name keep what the device reported.
  auto e = readInput(s, r, h, input, o.timeoutS);
  if (!e) {
    std::printf("no answer\n");
    return kExitNotApplied;
  }
  const KeyValues before = inputValues(*e);
  KeyValues expected;
  for (const auto &[k, v] : kv) {
    std::string err;
    if (!setInputKey(*e, k, v, err)) {
      std::printf("%s\n", err.c_str());
      return kExitUsage;
    }
    // Read back from the edit state, so the expected text has the same formatting as the later
    // read-back, however the user typed it.
    const std::string now = valueOf(inputValues(*e), k);
    std::printf("%s: %s -> %s\n", k.c_str(), valueOf(before, k).c_str(), now.c_str());
    expected.emplace_back(k, now);
  }
  bool bad = false;
  const auto writes = e->ok(&bad);
  // A schedule problem is only reported here; the writes that ok() returned are still sent.
  if (bad) std::printf("%s\n", kBadScheduleText);
  for (const auto &w : writes) sendWrite(s, h, h.fRDDevSensor.guid, w);
  s.onUi([&] {
    storeInputLinks(h, input, e->fraycapinfos, e->frayOutinfos);
    // An empty name leaves the model's name alone; otherwise the whole 32-byte field is copied.
    if (e->fname[0]) std::memcpy(h.GetSensorIN(input)->fRDSensorIN.fname, e->fname, 32);
  });
  // Done even with --no-verify, since an answer to this read shows that the writes queued before
  // it have left.
  auto back = readInput(s, r, h, input, o.timeoutS);
  if (o.noVerify) {
    std::printf("set %zu values, sent\n", expected.size());
    return kExitOk;
  }
  if (!back) {
    std::printf("no read-back\nset %zu values, %zu not applied\n", expected.size(), expected.size());
    return kExitNotApplied;
  }
  KeyValues now = inputValues(*back);
  // the input answer carries no name: the name is read back from the platform's tree
  if (!valueOf(expected, "name").empty()) {
    auto tree = freshTree(s);
    std::string name;
    if (tree)
      for (auto &x : tree->fdevsensors)
        if (x->fRDDevSensor.guid == h.fRDDevSensor.guid && input < static_cast<int>(x->fInlist.size()))
          name = x->fInlist[static_cast<size_t>(input)]->name();
    // Without this the name would come from the model, which was set to the new name above, and
    // would match by itself. If no tree could be loaded the name stays empty and is reported as
    // not applied.
    now[0].second = name;
  }
  return verifyAgainst(expected, now, "set");
}

// The first word picks the host or input. With no more words the values are printed; otherwise the
// second must be "set", followed by at least one assignment.
int runSensor(Session &s) {
  ParamArgs o;
  if (!parseParamArgs(s.options().args, o) || o.words.empty()) {
    std::fprintf(stderr, "usage: sensor HOST-ID|INPUT-ID [set KEY=VALUE...]\n");
    return kExitUsage;
  }
  Target t;
  if (!findTarget(s, o.words[0], t)) {
    std::fprintf(stderr, "no alarm host or input %s (32 GUID digits, + 6-digit input)\n",
                 o.words[0].c_str());
    return kExitUsage;
  }
  Replies r;
  if (o.words.size() > 1) {
    KeyValues kv;
    if (o.words[1] != "set" || o.words.size() < 3 || !splitAssignments(o.words, 2, kv)) return kExitUsage;
    return t.input < 0 ? hostSet(s, r, *t.host, kv, o) : inputSet(s, r, *t.host, t.input, kv, o);
  }
  // A host is printed straight from the session's model without asking the device, whereas an
  // input's schedule and links need a read that may go unanswered.
  if (t.input < 0) {
    printValues(hostValues(*t.host));
    std::printf("host %zu inputs %zu outputs\n", t.host->fInlist.size(), t.host->fOutlist.size());
    return kExitOk;
  }
  auto e = readInput(s, r, *t.host, t.input, o.timeoutS);
  if (!e) {
    std::printf("no answer\n");
    return kExitNotApplied;
  }
  const KeyValues kv = inputValues(*e);
  printValues(kv);
  std::printf("read %zu values, input %d of %s\n", kv.size(), t.input, t.host->name().c_str());
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kSensor, "sensor",
                    "sensor HOST-ID|INPUT-ID [--timeout S] | sensor HOST-ID|INPUT-ID set "
                    "KEY=VALUE... [--no-verify]",
                    &runSensor, true);

}  // namespace morvane::cli
