// The site file reader: INI-like text (sections [kind key] with key=value lines) checked and
// built into a Site, and the users file. What is asked of a loaded site is in site.cpp.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/textutil.h"
#include "sim/site.h"

namespace morvane::sim {

namespace {

// The line of `text` that starts at `pos`, trimmed; `pos` moves past its '\n' (past the end
// of the text after the last line).
std::string_view nextLine(std::string_view text, size_t &pos) {
  const size_t e = text.find('\n', pos);
  const std::string_view line =
      trimText(text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos));
  // A last line without '\n' moves `pos` to size + 1, which ends the callers' `pos <= size` loops.
  // A text ending in '\n' yields one more, empty line, which the callers skip.
  pos = e == std::string_view::npos ? text.size() + 1 : e + 1;
  return line;
}

// Empty items are kept so that positions still count: "a,,c" gives three items. A blank text gives
// an empty list, not one empty item.
std::vector<std::string> splitList(std::string_view s, char sep = ',') {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    out.emplace_back(
        trimText(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b)));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

// Accepts an optional sign followed by digits only, with both bounds inclusive. `out` is written
// only on success, so a caller's earlier value survives a failure.
bool parseInt(std::string_view s, long long lo, long long hi, long long &out) {
  const std::string_view t = trimText(s);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    v = v * 10 + (t[i] - '0');
    // Checked after every digit, so `v` is at most 2^40 before the next multiplication and cannot
    // overflow however long the digit string is.
    if (v > (1LL << 40)) return false;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

struct Section {
  std::string kind, key;
  int line = 0;
  std::vector<std::pair<std::string, std::string>> values;  // key lower-cased
  std::set<std::string> used;

  // Finds a value by its lower-case key; the first of repeated keys wins. Each hit is also
  // recorded in `used`, and run() reports keys that were never asked for as unknown. A newly
  // supported key must therefore be read through here.
  const std::string *get(const std::string &k) {
    for (auto &[n, v] : values)
      if (n == k) {
        used.insert(k);
        return &v;
      }
    return nullptr;
  }
};

// Serves one text per object, since the sections, GUIDs and cell ids collect in the members. After
// tokenize() the section vector no longer grows, so the Sec pointers and references used while
// building stay valid.
class SiteParser {
 public:
  explicit SiteParser(std::string *err) : m_err(err) {}

  // The order matters: GUIDs must exist before the tree is built, walls need the finished tree,
  // and the check for leftovers can only come after every builder has marked what it used.
  std::optional<Site> run(std::string_view text) {
    if (!tokenize(text)) return std::nullopt;
    if (!assignGuids()) return std::nullopt;
    Sec *root = nullptr;
    for (auto &s : m_sections)
      if (s.kind == "server") {
        // A server with no parent=, or an empty one, is the root, and exactly one is required.
        // Servers whose parents form a closed loop are not reachable from it and are reported as
        // not attached.
        const std::string *p = s.get("parent");
        if (!p || p->empty()) {
          if (root) return fail(s.line, "more than one top-level server");
          root = &s;
        }
      }
    if (!root) return fail(1, "no top-level [server ...] section");
    Site site;
    std::set<std::string> visiting;
    auto built = buildServer(*root, visiting);
    if (!built) return std::nullopt;
    site.root = std::move(*built);
    for (auto &s : m_sections) {
      if (s.kind != "wall") continue;
      std::string err;
      auto wall = buildWall(s.key, s.values, site, &err);
      if (!wall) return fail(s.line, err);
      site.walls.push_back(std::move(*wall));
      s.attached = true;
      // buildWall receives the plain values and not the Section, so nothing has been recorded in
      // `used`. Without this the check below would reject every key of a wall.
      for (auto &[k, v] : s.values) s.used.insert(k);
    }
    for (auto &s : m_sections) {
      // Catches references to nothing, such as an encoder whose server= names no section or a cell
      // with a misspelt parent=.
      if (!s.attached)
        return fail(s.line, "section [" + s.kind + " " + s.key +
                                "] is not attached "
                                "to the tree (check server=/parent=)");
      for (auto &[k, v] : s.values)
        if (!s.used.count(k)) return fail(s.line, "unknown key '" + k + "'");
    }
    // Done last because camera numbers follow the order of the complete tree, not the order in
    // which servers appear in the file.
    numberCameras(site);
    return site;
  }

 private:
  struct Sec : Section {
    // Set by the builder that puts the section into the site.
    bool attached = false;
  };

  // Returning nullopt lets functions with any optional result write `return fail(...)`; those
  // returning bool add `, false`. The message is dropped when the caller passed no `err`.
  std::nullopt_t fail(int line, const std::string &msg) {
    if (m_err) *m_err = "line " + std::to_string(line) + ": " + msg;
    return std::nullopt;
  }

  bool tokenize(std::string_view text) {
    int lineNo = 0;
    size_t pos = 0;
    // Skips a UTF-8 byte order mark, which would otherwise hide the '[' of a header on the first
    // line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    Sec *cur = nullptr;
    std::set<std::string> seen;
    while (pos <= text.size()) {
      const std::string_view line = nextLine(text, pos);
      ++lineNo;
      // Only whole lines are comments; a ';' or '#' after the start of a line belongs to the
      // value. Skipped lines are still counted, so messages name the real line.
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[') {
        // Also refuses a lone "[", so the line is at least two characters long when size() - 2 is
        // taken below.
        if (line.back() != ']') return fail(lineNo, "section header without ']'"), false;
        auto words = splitList(line.substr(1, line.size() - 2), ' ');
        // Several spaces between kind and key leave empty words, which are removed. A key itself
        // cannot contain a space.
        std::erase_if(words, [](const std::string &w) { return w.empty(); });
        if (words.size() != 2) return fail(lineNo, "section header must be [kind key]"), false;
        Sec s;
        // The kind is matched without regard to case, but the key is kept as written, so
        // references must repeat its exact case.
        s.kind = lowerAscii(words[0]);
        s.key = words[1];
        s.line = lineNo;
        if (s.kind != "server" && s.kind != "encoder" && s.kind != "alarmhost" && s.kind != "cell" &&
            s.kind != "wall")
          return fail(lineNo, "unknown section kind '" + s.kind + "'"), false;
        // Uniqueness covers kind and key together: [server main] and [cell main] may both exist.
        // The same joined text is the index of m_guids.
        if (!seen.insert(s.kind + " " + s.key).second)
          return fail(lineNo, "duplicate section [" + s.kind + " " + s.key + "]"), false;
        m_sections.push_back(std::move(s));
        // push_back may move the vector's elements, so the pointer is taken anew for each section.
        cur = &m_sections.back();
        continue;
      }
      // Splits at the first '=', so a value may contain more of them.
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) return fail(lineNo, "expected key=value"), false;
      if (!cur) return fail(lineNo, "key outside a section"), false;
      cur->values.emplace_back(lowerAscii(std::string(trimText(line.substr(0, eq)))),
                               std::string(trimText(line.substr(eq + 1))));
    }
    return true;
  }

  // Gives every section its GUID before anything is built, so a link or cell may refer to a device
  // that appears later in the file. A guid= key replaces the derived value.
  bool assignGuids() {
    for (auto &s : m_sections) {
      TGUID g = guidForKey(s.kind, s.key);
      if (const std::string *t = s.get("guid")) {
        if (!selfStringToGUID(*t, g)) return fail(s.line, "guid must be 32 hex digits"), false;
      }
      m_guids[s.kind + " " + s.key] = g;
    }
    return true;
  }

  Sec *find(const std::string &kind, const std::string &key) {
    for (auto &s : m_sections)
      if (s.kind == kind && s.key == key) return &s;
    return nullptr;
  }

  // A missing key yields `def` without a range check, while a key that is present but empty is an
  // error. On failure the message is already stored, so callers just return nullopt.
  bool num(Section &s, const std::string &k, long long lo, long long hi, long long def,
           long long &out) {
    const std::string *v = s.get(k);
    if (!v) {
      out = def;
      return true;
    }
    if (!parseInt(*v, lo, hi, out)) {
      fail(s.line,
           "'" + k + "' must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return false;
    }
    return true;
  }

  // The default applies only when the key is absent; "name=" gives an empty name.
  std::string str(Section &s, const std::string &k, std::string def) {
    const std::string *v = s.get(k);
    return v ? *v : def;
  }

  // "key:port" naming an encoder channel ("encoder") or a host input/output ("alarmhost").
  bool point(Section &s, const std::string &ref, const std::string &kind, SimCellPoint &out,
             bool outputs = false) {
    // Splits at the last colon, so the device key may contain colons itself.
    const size_t colon = ref.rfind(':');
    long long port = 0;
    if (colon == std::string::npos || !parseInt(ref.substr(colon + 1), 0, 1 << 20, port))
      return fail(s.line, "'" + ref + "' must be key:number"), false;
    const std::string key = ref.substr(0, colon);
    Sec *target = find(kind, key);
    if (!target) return fail(s.line, "no [" + kind + " " + key + "] for '" + ref + "'"), false;
    // The count is read from the target's section because the device may not be built yet. The
    // defaults here must match those in buildEncoder and buildHost. A malformed count leaves the
    // limit at 0, so every reference to that device is refused.
    long long limit = 0;
    if (kind == "encoder") {
      num(*target, "channels", 1, 64, 1, limit);
    } else {
      num(*target, outputs ? "outputs" : "inputs", 0, 256, outputs ? 0 : 8, limit);
    }
    // Numbers start at 0: with channels=4, "lobby:3" is the last valid reference and "lobby:4"
    // fails.
    if (port >= limit) return fail(s.line, "'" + ref + "' is beyond the device's count"), false;
    out.guid = m_guids[kind + " " + key];
    out.port = static_cast<int32_t>(port);
    return true;
  }

  // Builds one server and, by recursion, those below it. `visiting` holds the keys on the path
  // from the root to this server; each is removed again on the way out.
  std::optional<SimServerNode> buildServer(Sec &s, std::set<std::string> &visiting) {
    if (!visiting.insert(s.key).second) return fail(s.line, "server parents form a loop");
    s.attached = true;
    SimServerNode n;
    n.key = s.key;
    n.guid = m_guids["server " + s.key];
    n.name = str(s, "name", s.key);
    long long v;
    if (!num(s, "type", 7, 8, 7, v)) return std::nullopt;
    n.nodetype = static_cast<uint8_t>(v);
    if (!num(s, "cells", 0, 8, 0, v)) return std::nullopt;
    // The range check above lets 3 to 7 through, so the four accepted modes are tested one by one.
    if (v != 0 && v != 1 && v != 2 && v != 8) return fail(s.line, "cells must be 0, 1, 2 or 8");
    n.cellMode = static_cast<uint8_t>(v);
    const std::string fmt = lowerAscii(str(s, "format", "new"));
    if (fmt != "new" && fmt != "old") return fail(s.line, "format must be new or old");
    n.newFormat = fmt == "new";
    if (!num(s, "decoders", 0, 1, 0, v)) return std::nullopt;
    n.hasDecode = v != 0;
    n.recordPath = str(s, "recordpath", n.recordPath);
    n.eventIp = str(s, "eventip", n.eventIp);
    if (!num(s, "maxcapcam", 0, 65535, 64, v)) return std::nullopt;
    n.maxCapcam = static_cast<uint16_t>(v);
    if (!num(s, "maxrealcam", 0, 65535, 64, v)) return std::nullopt;
    n.maxRealcam = static_cast<uint16_t>(v);
    // The result is not needed; the call marks the key as used.
    s.get("parent");

    // Scans all sections for those naming this server, so encoders, hosts, cells and child servers
    // keep their file order, which in turn decides the camera numbers.
    for (auto &c : m_sections) {
      if (c.kind == "server") {
        const std::string *p = c.get("parent");
        if (p && *p == s.key) {
          if (n.nodetype != 8)
            return fail(c.line, "parent '" + s.key +
                                    "' is not a server with child servers "
                                    "(type=8)");
          auto child = buildServer(c, visiting);
          if (!child) return std::nullopt;
          n.children.push_back(std::move(*child));
        }
      } else if (c.kind == "encoder" || c.kind == "alarmhost") {
        const std::string *p = c.get("server");
        if (!p) return fail(c.line, "server= is missing");
        // Left for the server it names. If no such server is built, the section stays unattached
        // and run() reports it.
        if (*p != s.key) continue;
        if (n.nodetype != 7)
          return fail(c.line, "devices belong to a server with devices (type=7)");
        c.attached = true;
        if (c.kind == "encoder") {
          auto e = buildEncoder(c);
          if (!e) return std::nullopt;
          n.encoders.push_back(std::move(*e));
        } else {
          auto h = buildHost(c);
          if (!h) return std::nullopt;
          n.hosts.push_back(std::move(*h));
        }
      } else if (c.kind == "cell") {
        const std::string *p = c.get("server");
        const std::string *parent = c.get("parent");
        // Nested cells are collected by buildCell through their parent's key.
        if (parent && !parent->empty()) continue;
        if (!p) return fail(c.line, "a top cell needs server=");
        if (*p != s.key) continue;
        std::set<std::string> cv;
        auto cell = buildCell(c, n.cellMode, cv);
        if (!cell) return std::nullopt;
        n.cells.push_back(std::move(*cell));
      }
    }
    visiting.erase(s.key);
    return n;
  }

  // Text defaults come from the members of SimEncoder, but numeric ones are repeated in the num()
  // calls and must be kept equal to those in site.h.
  std::optional<SimEncoder> buildEncoder(Sec &s) {
    SimEncoder e;
    e.key = s.key;
    e.guid = m_guids["encoder " + s.key];
    e.name = str(s, "name", s.key);
    e.user = str(s, "user", e.user);
    e.pass = str(s, "pass", e.pass);
    e.ip = str(s, "ip", e.ip);
    long long v;
    if (!num(s, "port", 0, 65535, 37777, v)) return std::nullopt;
    e.port = static_cast<int32_t>(v);
    if (!num(s, "type", 0, 255, 1, v)) return std::nullopt;
    e.devtype = static_cast<int32_t>(v);
    if (!num(s, "rdls", 0, 0xFFFFFFFFLL, 0, v)) return std::nullopt;
    e.rdls = static_cast<uint32_t>(v);
    if (!num(s, "sensors", 0, 65535, 0, v)) return std::nullopt;
    e.nsensor = static_cast<uint16_t>(v);
    if (!num(s, "alarmouts", 0, 65535, 0, v)) return std::nullopt;
    e.noutput = static_cast<uint16_t>(v);
    if (!num(s, "online", 0, 1, 1, v)) return std::nullopt;
    e.state = static_cast<uint16_t>(v);
    if (!num(s, "filemin", 1, 1440, 60, v)) return std::nullopt;
    e.fileMinutes = static_cast<int>(v);
    const std::string rec = lowerAscii(str(s, "records", "platform"));
    if (rec == "platform")
      e.records = RecordKind::Platform;
    else if (rec == "device")
      e.records = RecordKind::Device;
    else if (rec == "none")
      e.records = RecordKind::None;
    else
      return fail(s.line, "records must be platform, device or none");
    long long channels;
    if (!num(s, "channels", 1, 64, 1, channels)) return std::nullopt;
    const auto names = splitList(str(s, "channelnames", ""));
    e.channels.resize(static_cast<size_t>(channels));
    for (size_t i = 0; i < e.channels.size(); ++i) {
      // Names go by position: "Hall,,Gate" names channels 0 and 2 and leaves 1 without a name.
      // Names beyond the channel count are ignored.
      if (i < names.size()) e.channels[i].name = names[i];
      e.channels[i].sipId = "3402000000132" + std::to_string(1000000 + i).substr(1);
    }
    for (const auto &l : splitList(str(s, "lost", ""))) {
      long long idx;
      // Channel numbers start at 0. An empty item, as in "0,,2", is an error here, unlike in
      // channelnames=.
      if (!parseInt(l, 0, channels - 1, idx))
        return fail(s.line, "lost= lists channel numbers below channels=");
      e.channels[static_cast<size_t>(idx)].lost = 1;
    }
    // An offline encoder has every channel marked lost, whatever lost= says.
    if (e.state == 0)
      for (auto &c : e.channels) c.lost = 1;
    return e;
  }

  std::optional<SimAlarmHost> buildHost(Sec &s) {
    SimAlarmHost h;
    h.key = s.key;
    h.guid = m_guids["alarmhost " + s.key];
    h.name = str(s, "name", s.key);
    h.ip = str(s, "ip", h.ip);
    long long v;
    if (!num(s, "model", 0, 13, 0, v)) return std::nullopt;
    h.model = static_cast<int32_t>(v);
    if (!num(s, "port", 0, 65535, 4001, v)) return std::nullopt;
    h.port = static_cast<int32_t>(v);
    if (!num(s, "rate", 0, 1000000, 9600, v)) return std::nullopt;
    h.rate = static_cast<int32_t>(v);
    if (!num(s, "udp", 0, 1, 0, v)) return std::nullopt;
    h.udp = v != 0;
    long long ni, no;
    if (!num(s, "inputs", 0, 256, 8, ni) || !num(s, "outputs", 0, 256, 0, no)) return std::nullopt;
    const auto inNames = splitList(str(s, "inputnames", ""));
    const auto outNames = splitList(str(s, "outputnames", ""));
    h.inputs.resize(static_cast<size_t>(ni));
    h.outputs.resize(static_cast<size_t>(no));
    // The numbered fallback covers only positions past the end of the list. With four inputs and
    // "a,,c", the second name stays empty and the fourth is generated.
    for (size_t i = 0; i < h.inputs.size(); ++i)
      h.inputs[i].name = i < inNames.size() ? inNames[i] : "输入" + std::to_string(i + 1);
    for (size_t i = 0; i < h.outputs.size(); ++i)
      h.outputs[i].name = i < outNames.size() ? outNames[i] : "输出" + std::to_string(i + 1);
    const auto links = splitList(str(s, "links", ""));
    if (links.size() > h.inputs.size()) return fail(s.line, "more links than inputs");
    // Item i links input i, and an empty item skips its input: "gate:0,,lobby:1" links inputs 0
    // and 2.
    for (size_t i = 0; i < links.size(); ++i) {
      if (links[i].empty()) continue;
      SimCellPoint p;
      if (!point(s, links[i], "encoder", p)) return std::nullopt;
      h.inputs[i].capture = SimLink{p.guid, static_cast<uint32_t>(p.port)};
    }
    return h;
  }

  // Builds a cell and everything below it. `mode` is the cell mode of the owning server and is
  // passed down unchanged.
  std::optional<SimCell> buildCell(Sec &s, uint8_t mode, std::set<std::string> &visiting) {
    if (!visiting.insert(s.key).second) return fail(s.line, "cell parents form a loop");
    s.attached = true;
    SimCell c;
    c.key = s.key;
    c.name = str(s, "name", "");
    long long v;
    if (!num(s, "id", -2147483648LL, 2147483647LL, static_cast<long long>(m_nextCellId), v))
      return std::nullopt;
    c.id = static_cast<int32_t>(v);
    // Keeps the next default above the highest id so far. Cells without id=, with id=10 and
    // without id= again get 1, 10 and 11. The number is taken before the children are built, so a
    // parent precedes them.
    m_nextCellId = std::max<long long>(m_nextCellId, v + 1);
    for (const auto &r : splitList(str(s, "cameras", ""))) {
      SimCellPoint p;
      if (!point(s, r, "encoder", p)) return std::nullopt;
      c.cams.push_back(p);
    }
    for (const auto &r : splitList(str(s, "inputs", ""))) {
      SimCellPoint p;
      if (!point(s, r, "alarmhost", p)) return std::nullopt;
      c.inputs.push_back(p);
    }
    for (const auto &r : splitList(str(s, "outputs", ""))) {
      SimCellPoint p;
      if (!point(s, r, "alarmhost", p, true)) return std::nullopt;
      c.outputs.push_back(p);
    }
    if (const std::string *d = s.get("device"); d && !d->empty()) {
      if (!find("encoder", *d)) return fail(s.line, "no [encoder " + *d + "]");
      c.device = m_guids["encoder " + *d];
    } else if (mode == 2 && (!s.get("parent") || s.get("parent")->empty())) {
      return fail(s.line, "cell mode 2: a top cell needs device=");
    }
    // Marks the key as used. On a nested cell server= is accepted but has no effect, because its
    // place comes from parent=.
    s.get("server");
    for (auto &k : m_sections) {
      if (k.kind != "cell") continue;
      const std::string *p = k.get("parent");
      // Cell keys are unique over the whole file, so the parent's key alone identifies it.
      if (!p || *p != s.key) continue;
      auto child = buildCell(k, mode, visiting);
      if (!child) return std::nullopt;
      c.children.push_back(std::move(*child));
    }
    visiting.erase(s.key);
    return c;
  }

  std::string *m_err;
  std::vector<Sec> m_sections;
  // Indexed by "kind key". Operator [] would add a zero GUID for an unknown name, so references
  // are checked with find() first.
  std::map<std::string, TGUID> m_guids;
  // Shared by all servers, so default cell ids keep rising over the whole site.
  long long m_nextCellId = 1;
};

}  // namespace

std::optional<Site> parseSite(std::string_view text, std::string *err) {
  SiteParser p(err);
  auto site = p.run(text);
  // No section kind describes users, so a parsed site starts with the default user until the
  // caller replaces the list.
  if (site && site->users.empty()) site->users.push_back(defaultUser());
  return site;
}

// One bad line rejects the whole text; no partial list is returned.
std::optional<std::vector<SimUser>> parseUsers(std::string_view text, std::string *err) {
  std::vector<SimUser> users;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    const std::string_view line = nextLine(text, pos);
    ++lineNo;
    // Only '#' starts a comment here, while site files also accept ';'.
    if (line.empty() || line[0] == '#') continue;
    auto words = splitList(line, ' ');
    // Removes the empty words left by runs of spaces used to align columns. Names and passwords
    // cannot contain spaces.
    std::erase_if(words, [](const std::string &w) { return w.empty(); });
    if (words.size() != 3) {
      if (err) *err = "line " + std::to_string(lineNo) + ": expected 'name password rights'";
      return std::nullopt;
    }
    SimUser u{words[0], words[1], words[2] == "all" ? allRights() : words[2]};
    // The limits count bytes, not characters. A Chinese character usually takes three bytes in
    // UTF-8, so six fit in a name (18 bytes) and seven do not (21).
    if (u.name.size() > 20 || u.password.size() > 20 || u.rights.size() > 256) {
      if (err)
        *err =
            "line " + std::to_string(lineNo) + ": name/password over 20 bytes or rights over 256";
      return std::nullopt;
    }
    users.push_back(std::move(u));
  }
  // A text with only comments or blank lines is an error, so a successful result holds at least
  // one user.
  if (users.empty()) {
    if (err) *err = "no users";
    return std::nullopt;
  }
  return users;
}

}  // namespace morvane::sim
