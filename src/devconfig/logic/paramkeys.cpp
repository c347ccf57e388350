// The channel parameters as `key = value` texts (headless client, export and import, the
// pending-changes list) and their parsing back into the working copy.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/textutil.h"
#include "core/gbk.h"
#include "devconfig/logic/paramedit.h"

namespace morvane {

namespace {

// The position in this table is the alarm's number throughout: it picks the ray in valuesOf(), is
// cast to AlarmKind in set(), and indexes the link lists, capture at k and output at k + 3.
// Reordering the names would tie the keys to the wrong alarms.
const char *kAlarmKeys[] = {"motion", "loss", "cover"};

std::string onOff(bool b) { return b ? "on" : "off"; }

bool parseOnOff(const std::string &v, bool &out) {
  if (v == "on") out = true;
  else if (v == "off") out = false;
  else return false;
  return true;
}

// The whole text must be one decimal number within lo..hi, and out is written only on success.
// Where long has 32 bits, strtol clamps a ten-digit overflow to the limits of long, which the
// range check then refuses because the callers' hi values are far smaller.
bool parseInt(const std::string &v, long lo, long hi, long &out) {
  if (v.empty() || v.size() > 10) return false;
  char *end = nullptr;
  const long x = std::strtol(v.c_str(), &end, 10);
  // A non-zero *end means that characters were left over, so "25x" is refused rather than read as
  // 25.
  if (!end || *end || x < lo || x > hi) return false;
  out = x;
  return true;
}

std::string join(const std::vector<std::string> &items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "|" : "") + items[i];
  return s;
}

// The week is one flat array, day after day, while the keys count slots from 1. Day 1, slot index
// 2 is element 1 * 6 + 2 = 8 and gets the key "<prefix>.mon.3". parseSlotKey() undoes this
// numbering.
void scheduleKeys(KeyValues &kv, const std::string &prefix, const tTimePoint *week, bool sub) {
  for (int d = 0; d < cnWeekDays; ++d)
    for (int s = 0; s < cnDaySlots; ++s)
      kv.emplace_back(prefix + "." + dayKey(d) + "." + std::to_string(s + 1),
                      slotText(week[d * cnDaySlots + s], sub));
}

// "record.mon.3" -> day 1, slot 2.
bool parseSlotKey(const std::string &rest, int &day, int &slot) {
  const size_t dot = rest.find('.');
  if (dot == std::string::npos) return false;
  const std::string dk = rest.substr(0, dot);
  day = -1;
  for (int d = 0; d < cnWeekDays; ++d)
    if (dk == dayKey(d)) day = d;
  // The range check on 1..cnDaySlots, together with the day check, keeps day * cnDaySlots + slot
  // inside the week array, so callers index with the results directly. On failure day may already
  // be overwritten, and the callers then don't use it.
  long s = 0;
  if (day < 0 || !parseInt(rest.substr(dot + 1), 1, cnDaySlots, s)) return false;
  slot = static_cast<int>(s) - 1;
  return true;
}

// Returns false in every case so that a caller can report and leave in one statement. A null err
// just drops the text.
bool fail(std::string *err, const std::string &text) {
  if (err) *err = text;
  return false;
}

}  // namespace

// The number is padded with zeros to six digits, so fport 37 ends the ID with "000037".
// parseLinkId() depends on that fixed width, as there is no separator between the GUID and the
// number.
std::string linkId(const trayinfo &t) {
  char n[16];
  std::snprintf(n, sizeof n, "%.6u", t.fport);
  return GUIDToString(t.fguid) + n;
}

// Cuts the text by position: characters 0-31 are the GUID, 32-37 the number. The link is built in
// a zeroed local and copied to out at the end, so a refused text leaves out unchanged.
bool parseLinkId(const std::string &text, trayinfo &out) {
  if (text.size() != 38) return false;
  for (char c : text.substr(0, 32))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  long port = 0;
  if (!parseInt(text.substr(32), 0, 999999, port)) return false;
  trayinfo t{};
  if (!selfStringToGUID(text.substr(0, 32), t.fguid)) return false;
  t.fport = static_cast<uint32_t>(port);
  out = t;
  return true;
}

// An empty list gets a word of its own, because parseLinksText() refuses an empty text.
std::string linksText(const LinkList &l) {
  if (l.empty()) return "none";
  std::string s;
  for (size_t i = 0; i < l.size(); ++i) s += (i ? "," : "") + linkId(l[i]);
  return s;
}

bool parseLinksText(const std::string &text, LinkList &out) {
  LinkList l;
  if (text != "none") {
    size_t at = 0;
    // The bound is <= so that a trailing comma, or an empty text, still yields one empty piece,
    // which parseLinkId() refuses. With < the text "ID," would pass as a list of one.
    while (at <= text.size()) {
      const size_t comma = text.find(',', at);
      const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      trayinfo t{};
      if (!parseLinkId(one, t)) return false;
      bool dup = false;
      // A repeated link is dropped without an error and the first one keeps its place, so the text
      // read back later can be shorter than the one given.
      for (const auto &x : l) dup = dup || sameLink(x, t);
      if (!dup) l.push_back(t);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  out = std::move(l);
  return true;
}

KeyValues ParamEdit::values(const ChannelContext &ctx) const {
  return valuesOf(edonvifparam, fEray, ctx);
}

// Builds the list from the record and links passed in, not from the working copy, but m_family
// still decides how the stream fields are read. The order of the keys matters to copyPages(),
// which applies them in turn: main comes before sub because a DH sub-stream's resolutions depend
// on the main one selected.
KeyValues ParamEdit::valuesOf(const tonvifparam &r, const std::array<LinkList, cnLinkLists> &links,
                              const ChannelContext &ctx) const {
  KeyValues kv;
  const auto &dev = r.fonvifDev;
  kv.emplace_back("info.maker", fixedToUtf8(dev.fproname));
  kv.emplace_back("info.standard", dev.byJqPal ? "NTSC" : "PAL");
  kv.emplace_back("info.video_inputs", std::to_string(dev.byVideoChanNum));
  kv.emplace_back("info.version", fixedToUtf8(dev.fdevver));
  kv.emplace_back("info.serial", fixedToUtf8(dev.fdevsri));
  kv.emplace_back("channel.name",
                  m_family == Family::Onvif ? fixedToUtf8(dev.fproname) : ctx.channelName);
  for (bool sub : {false, true}) {
    const std::string p = sub ? "sub." : "main.";
    const tonvifjqPro &s = sub ? r.fsubjqPro : r.fmastjqPro;
    const tonvifjqPro &m = r.fmastjqPro;
    // The main list and selection are worked out in both passes, since resolutionList() needs the
    // main selection to find the sub-stream's list.
    const auto mainList = resolutionList(m_family, m, false, m, -1);
    const int mainSel = resolutionSelection(m_family, m, mainList);
    const auto list = sub ? resolutionList(m_family, s, true, m, mainSel) : mainList;
    const int sel = resolutionSelection(m_family, s, list);
    // A stored value that is not on its list has selection -1 and gives an empty text. The check
    // also keeps -1 from being cast to a huge index.
    kv.emplace_back(p + "resolution", sel >= 0 ? list[static_cast<size_t>(sel)].text : "");
    const auto q = qualityList(s, !sub && m_family == Family::HIK);
    kv.emplace_back(p + "quality", q.selected >= 0 ? q.items[static_cast<size_t>(q.selected)] : "");
    const auto f = frameRateList(s);
    kv.emplace_back(p + "framerate", f.selected >= 0 ? f.items[static_cast<size_t>(f.selected)] : "");
    kv.emplace_back(p + "bitrate", std::to_string(s.fBitrateLimit));
    // Here fHeight is the bit-rate type and not a height, so the key exists only for families that
    // have a rate type.
    if (hasRateType()) kv.emplace_back(p + "ratetype", rateTypes()[s.fHeight ? 1 : 0]);
  }
  kv.emplace_back("osd.time.show", onOff(r.fTimeOSD.bShow));
  kv.emplace_back("osd.time.left", std::to_string(r.fTimeOSD.left));
  kv.emplace_back("osd.time.top", std::to_string(r.fTimeOSD.top));
  kv.emplace_back("osd.name.show", onOff(r.fChannelOSD.bShow));
  kv.emplace_back("osd.name.left", std::to_string(r.fChannelOSD.left));
  kv.emplace_back("osd.name.top", std::to_string(r.fChannelOSD.top));
  scheduleKeys(kv, "record", r.fweekSchTime, true);
  const tAlarmRayDevx *rays[] = {&r.fAlarmRayx.MotionRay, &r.fAlarmRayx.LostRay,
                                 &r.fAlarmRayx.blindRay};
  for (int k = 0; k < 3; ++k) {
    const std::string a = kAlarmKeys[k];
    kv.emplace_back(a + ".enable", onOff(rays[k]->enable));
    // The loss alarm (k == 1) has no level key, and set() refuses "loss.level" to match.
    if (k != 1) kv.emplace_back(a + ".level", std::to_string(rays[k]->Level));
    if (k == 0) {
      kv.emplace_back("motion.cells", std::to_string(markedCount(r.fAlarmRayx.fbyDetected)));
      kv.emplace_back("motion.area", spanText(r.fAlarmRayx.fbyDetected));
    }
    scheduleKeys(kv, a, rays[k]->fweekSchTime, false);
    kv.emplace_back(a + ".links.record", linksText(links[static_cast<size_t>(k)]));
    kv.emplace_back(a + ".links.output", linksText(links[static_cast<size_t>(k + 3)]));
  }
  const auto &net = r.fonvifnet;
  kv.emplace_back("network.ip", ctx.ip);
  kv.emplace_back("network.gateway", fixedToUtf8(net.fgate));
  kv.emplace_back("network.http", std::to_string(net.fHttp));
  kv.emplace_back("network.http.on", onOff(net.fHttped));
  kv.emplace_back("network.rtsp", std::to_string(net.fRtsp));
  kv.emplace_back("network.rtsp.on", onOff(net.fRtsped));
  return kv;
}

// Each prefix includes its dot and must match at position 0, so "main." does not catch a key that
// merely contains it. An unknown page name owns no keys.
bool ParamEdit::keyOnPage(const std::string &key, const std::string &page) {
  auto starts = [&](const char *p) { return key.rfind(p, 0) == 0; };
  if (page == "info") return starts("info.");
  if (page == "camera") return starts("channel.") || starts("main.") || starts("sub.") || starts("osd.");
  if (page == "record") return starts("record.");
  if (page == "alarm") return starts("motion.") || starts("loss.") || starts("cover.");
  if (page == "network") return starts("network.");
  return false;
}

// Finds the value's text in the list currently offered and hands its index to the matching choose
// method, so the accepted values are exactly the texts that valuesOf() can produce. Bit rate is
// the exception, being a free number.
bool ParamEdit::setStreamKey(bool sub, const std::string &field, const std::string &value,
                             std::string *err) {
  const std::string key = (sub ? "sub." : "main.") + field;
  auto notIn = [&](const std::vector<std::string> &items) {
    return fail(err, key + ": " + value + " is not offered; allowed: " +
                         (items.empty() ? std::string("(none)") : join(items)));
  };
  if (m_family == Family::Other) return fail(err, key + ": this device family's streams are not written");
  if (field == "resolution") {
    const auto list = resolutions(sub);
    std::vector<std::string> texts;
    for (const auto &e : list)  // several HIK codes share a size: name it once
      if (std::find(texts.begin(), texts.end(), e.text) == texts.end()) texts.push_back(e.text);
    const int cur = resolutionIndex(sub);
    // Without this check, setting the size already in use could change its code. HIK codes 27, 37
    // and 39 are all 1920*1080, and the search below stops at the first match, so a stream on 39
    // could move to 27.
    if (cur >= 0 && list[static_cast<size_t>(cur)].text == value) return true;  // keeps its code
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].text == value) return chooseResolution(sub, static_cast<int>(i));
    return notIn(texts);
  }
  if (field == "quality" || field == "framerate") {
    const ChoiceList c = field == "quality" ? quality(sub) : frameRate(sub);
    for (size_t i = 0; i < c.items.size(); ++i)
      if (c.items[i] == value) {
        // The present choice counts as success without calling the choose method, so nothing is
        // rewritten.
        if (static_cast<int>(i) == c.selected) return true;
        return field == "quality" ? chooseQuality(sub, static_cast<int>(i))
                                  : chooseFrameRate(sub, static_cast<int>(i));
      }
    // A long run of numbers is given by its ends, such as "1-25", instead of naming each item.
    if (c.items.size() > 12)
      return fail(err, key + ": " + value + " is not offered; allowed: " + c.items.front() + "-" +
                           c.items.back());
    return notIn(c.items);
  }
  if (field == "bitrate") {
    long v = 0;
    // The upper limit is the largest value a uint16_t holds, so the cast below loses nothing.
    if (!parseInt(value, 1, 65535, v)) return fail(err, key + ": a number of kbps, 1-65535");
    setBitrate(sub, static_cast<uint16_t>(v));
    return true;
  }
  if (field == "ratetype") {
    if (!hasRateType()) return fail(err, key + ": not offered by this device family");
    for (int i = 0; i < 2; ++i)
      if (value == rateTypes()[static_cast<size_t>(i)]) return setRateType(sub, i);
    return notIn(rateTypes());
  }
  return fail(err, key + ": no such key");
}

// Changes one key in the working copy and returns false with a reason in err if it can't. The
// words "read-only" in these messages carry meaning: copyPages() searches for them to tell keys
// that are never settable from values that were refused. Rewording them would fill its skipped
// list.
bool ParamEdit::set(const std::string &key, const std::string &value, std::string *err) {
  if (!m_loaded) return fail(err, key + ": nothing read yet");
  auto starts = [&](const char *p) { return key.rfind(p, 0) == 0; };
  if (starts("info.") || starts("network.") || key == "channel.name")
    return fail(err, key + ": read-only (this page is not written to the device)");
  if (starts("main.")) return setStreamKey(false, key.substr(5), value, err);
  if (starts("sub.")) return setStreamKey(true, key.substr(4), value, err);
  if (starts("osd.")) {
    const bool time = starts("osd.time.");
    if (!time && !starts("osd.name.")) return fail(err, key + ": no such key");
    // "osd.time." and "osd.name." are both nine characters long, so one offset serves both.
    const std::string f = key.substr(9);
    // HIK and DH show the time text as it is but place it; the others write no OSD
    if (!osdNameEditable() || (time && f == "show"))
      return fail(err, key + ": read-only for this device family" +
                           std::string(osdNameEditable() ? " (the time text is always shown as read)" : ""));
    TJQOsdWIDGET &w = time ? edonvifparam.fTimeOSD : edonvifparam.fChannelOSD;
    if (f == "show") {
      bool b;
      if (!parseOnOff(value, b)) return fail(err, key + ": on or off");
      w.bShow = b;
      return true;
    }
    long v = 0;
    if ((f != "left" && f != "top")) return fail(err, key + ": no such key");
    if (!parseInt(value, 0, 10000, v)) return fail(err, key + ": a position, 0-10000");
    (f == "left" ? w.left : w.top) = static_cast<int32_t>(v);
    return true;
  }
  if (starts("record.")) {
    int d, s;
    if (!parseSlotKey(key.substr(7), d, s)) return fail(err, key + ": no such key (record.sun.1 … record.sat.6)");
    // The slot is parsed into a copy and stored only on success, so a refused text leaves the
    // schedule as it was.
    tTimePoint t = edonvifparam.fweekSchTime[d * cnDaySlots + s];
    if (!parseSlotText(value, t, true))
      return fail(err, key + ": on|off HH:MM-HH:MM [sub], times 00:00-24:00");
    edonvifparam.fweekSchTime[d * cnDaySlots + s] = t;
    return true;
  }
  // Once a prefix matches, every path in the body returns, so at most one alarm is handled.
  // "loss.level" passes the level test because of k != 1, has no dot for parseSlotKey() to split
  // at, and ends as "no such key".
  for (int k = 0; k < 3; ++k) {
    const std::string a = std::string(kAlarmKeys[k]) + ".";
    if (!starts(a.c_str())) continue;
    const std::string f = key.substr(a.size());
    tAlarmRayDevx &ray = alarm(static_cast<AlarmKind>(k));
    if (f == "enable") {
      bool b;
      if (!parseOnOff(value, b)) return fail(err, key + ": on or off");
      ray.enable = b;
      return true;
    }
    if (f == "level" && k != 1) {
      long v = 0;
      if (!parseInt(value, 1, 6, v)) return fail(err, key + ": 1-6");
      ray.Level = static_cast<uint8_t>(v);
      return true;
    }
    if (f == "links.record" || f == "links.output") {
      LinkList l;
      if (!parseLinksText(value, l))
        return fail(err, key + ": none, or IDs (32 GUID digits + 6-digit number) joined by ,");
      // Capture lists take places 0-2 and output lists 3-5, so "cover.links.output" goes to 2 + 3
      // = 5.
      fEray[static_cast<size_t>(k + (f == "links.output" ? 3 : 0))] = l;
      return true;
    }
    if (k == 0 && f == "area") {
      if (!writesArea()) return fail(err, key + ": this device family does not write the motion area");
      std::optional<CellSpan> span;
      if (!parseSpan(value, span))
        return fail(err, key + ": none or R1,C1-R2,C2 (rows 0-17, columns 0-21)");
      if (span) markCells(grid(), *span);
      else std::memset(grid(), 0, sizeof grid());
      return true;
    }
    // The count can't be turned back into cell positions. It follows from the area, so a copy
    // loses nothing by passing over it.
    if (k == 0 && f == "cells") return fail(err, key + ": read-only (set motion.area)");
    int d, s;
    if (parseSlotKey(f, d, s)) {
      tTimePoint t = ray.fweekSchTime[d * cnDaySlots + s];
      if (!parseSlotText(value, t, false))
        return fail(err, key + ": on|off HH:MM-HH:MM, times 00:00-24:00");
      ray.fweekSchTime[d * cnDaySlots + s] = t;
      return true;
    }
    return fail(err, key + ": no such key");
  }
  return fail(err, key + ": no such key");
}

// Applies the differing keys of the chosen pages to dst and returns what dst then holds for each,
// ready for notApplied() after the device has been read again. A refused key does not stop the
// rest. One that dst lacks compares as empty, so a non-empty source value is still tried and its
// refusal reported.
KeyValues copyPages(const KeyValues &src, ParamEdit &dst, const std::vector<std::string> &pages,
                    const ChannelContext &dstCtx, std::vector<std::string> *skipped) {
  auto valueIn = [](const KeyValues &kv, const std::string &k) {
    for (const auto &[key, v] : kv)
      if (key == k) return v;
    return std::string();
  };
  const KeyValues cur = dst.values(dstCtx);
  KeyValues expected;
  for (const auto &[key, value] : src) {
    bool onPage = false;
    for (const auto &p : pages) onPage = onPage || ParamEdit::keyOnPage(key, p);
    if (!onPage || valueIn(cur, key) == value) continue;
    std::string err;
    if (!dst.set(key, value, &err)) {
      if (skipped && err.find("read-only") == std::string::npos) skipped->push_back(err);
      continue;
    }
    // The value is read back from dst rather than taken from src, because set() may store it in
    // another form, for instance a link list without its duplicates. Expecting the source text
    // would report a false difference later.
    expected.emplace_back(key, valueIn(dst.values(dstCtx), key));
  }
  return expected;
}

// A key that is absent from now compares as empty, so it is reported unless an empty value was
// expected.
std::vector<std::string> notApplied(const KeyValues &expected, const KeyValues &now) {
  std::vector<std::string> out;
  for (const auto &[key, want] : expected) {
    std::string got;
    for (const auto &[k, v] : now)
      if (k == key) got = v;
    if (got != want) out.push_back(key + ": not applied, device has " + got);
  }
  return out;
}

// ---- JSON ---------------------------------------------------------------------------------

namespace {

void jsonString(std::string &o, const std::string &s) { o += jsonQuoted(s); }

// A cursor over the text for the one shape accepted here, an object of string values. It holds a
// reference, so the text must outlive the reader.
struct JsonIn {
  const std::string &t;
  size_t i = 0;
  void ws() {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  }
  // Skips blanks first, and on a mismatch consumes nothing else, so the caller can try another
  // character at the same place.
  bool eat(char c) {
    ws();
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool str(std::string &out) {
    if (!eat('"')) return false;
    out.clear();
    while (i < t.size() && t[i] != '"') {
      char c = t[i++];
      if (c == '\\') {
        if (i >= t.size()) return false;
        c = t[i++];
        if (c == 'u') {
          if (i + 4 > t.size()) return false;
          const long v = std::strtol(t.substr(i, 4).c_str(), nullptr, 16);
          i += 4;
          if (v >= 0x80) return false;  // our files only escape control characters
          out += static_cast<char>(v);
          continue;
        }
        // The accepted escapes end here; others, such as \r or \b, fail the whole string.
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c != '"' && c != '\\' && c != '/') return false;
      }
      out += c;
    }
    // The loop ends at the closing quote or at the end of the text. The test separates the two,
    // and the increment steps over the quote.
    return i++ < t.size();
  }
};

}  // namespace

std::string toJson(const KeyValues &kv) {
  std::string o = "{";
  for (size_t i = 0; i < kv.size(); ++i) {
    o += i ? ",\n  " : "\n  ";
    jsonString(o, kv[i].first);
    o += ": ";
    jsonString(o, kv[i].second);
  }
  o += "\n}";
  return o;
}

// Pairs keep their order and repeated keys are kept as well. "{}" gives an empty list, which
// differs from the nullopt of a failure.
std::optional<KeyValues> fromJson(const std::string &text, std::string *why) {
  JsonIn in{text};
  KeyValues kv;
  if (!in.eat('{')) {
    if (why) *why = "not a JSON object";
    return std::nullopt;
  }
  if (!in.eat('}')) {
    // After a comma another pair is required, so a trailing comma before '}' is an error.
    do {
      std::string k, v;
      if (!in.str(k) || !in.eat(':') || !in.str(v)) {
        if (why) *why = "a key and a string value expected at byte " + std::to_string(in.i);
        return std::nullopt;
      }
      kv.emplace_back(std::move(k), std::move(v));
    } while (in.eat(','));
    if (!in.eat('}')) {
      if (why) *why = "'}' expected at byte " + std::to_string(in.i);
      return std::nullopt;
    }
  }
  in.ws();
  if (in.i != text.size()) {
    if (why) *why = "text after the object";
    return std::nullopt;
  }
  return kv;
}

}  // namespace morvane
