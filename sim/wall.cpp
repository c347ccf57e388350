// The simulated wall's state and the pure steps of its commands and scenes.

#include "sim/wall.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/gbk.h"
#include "sim/site.h"
#include "sim/wire.h"

namespace morvane::sim {
namespace {

// Turns a config section into a wall, applies client commands to it, stores and recalls its
// scenes, and packs the outcome into wire records. buildWall needs the site tree filled in first,
// because it resolves server and encoder keys to GUIDs there. After that the command and scene
// functions edit the SimWall in place, and the record builders read it, so an answer has to be
// built after the change it reports. The state is a chain: a screen holds an output number, the
// output with that number holds a camera, and -1 marks an unassigned link in either place.
std::vector<std::string> splitCommas(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (c != ' ' && c != '\t') {
      cur += c;
    }
  }
  // An empty string gives no items, but once a comma was seen the last item counts even when
  // empty, so "a," gives "a" and "". Positions matter to buildWall, which matches items to outputs
  // by index.
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  return out;
}

// Unlike splitCommas, this trims only the ends of each item, so "Front, Back door" keeps the space
// inside its second name.
std::vector<std::string> splitNames(const std::string &s) {
  std::vector<std::string> out;
  size_t b = 0;
  if (s.empty()) return out;
  for (;;) {
    const size_t e = s.find(',', b);
    std::string t = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.push_back(t);
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

// Accepts an optional minus and decimal digits only. On failure `out` keeps its old value, so a
// default set by the caller survives.
bool toNum(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stopping above 2^40 keeps the next multiplication by ten far inside the range of long long,
    // however many digits follow.
    if (v > (1LL << 40)) return false;
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Depth-first search that tries a node's own encoders before its children. The result points into
// the site tree, so it is good only while that tree stays unchanged.
const SimEncoder *encoderByKey(const SimServerNode &n, const std::string &key) {
  for (const auto &e : n.encoders)
    if (e.key == key) return &e;
  for (const auto &c : n.children)
    if (const SimEncoder *e = encoderByKey(c, key)) return e;
  return nullptr;
}

const SimServerNode *serverByKey(const SimServerNode &n, const std::string &key) {
  if (n.key == key) return &n;
  for (const auto &c : n.children)
    if (const SimServerNode *s = serverByKey(c, key)) return s;
  return nullptr;
}

bool cameraExists(Site &site, const TGUID &dev, int32_t ch) {
  const SimEncoder *e = site.findEncoder(dev);
  return e && ch >= 0 && ch < static_cast<int32_t>(e->channels.size());
}

// Negative dimensions count as zero, so the result can serve directly as a loop bound or index
// limit.
int screens(const tTVWall &w) { return std::max(0, w.frow) * std::max(0, w.frol); }

// Lays the screens out row by row as 1920x1080 tiles, in left, top, right, bottom order. With 4
// columns, screen 5 is row 1, column 1 and gets {1920, 1080, 3840, 2160}. Rectangles past the last
// screen stay zero, which also wipes those of an earlier, larger layout.
void gridRects(tTVWall &w) {
  for (int s = 0; s < cnWallRects; ++s) w.fVideoRectS[s] = {0, 0, 0, 0};
  if (w.frol <= 0) return;
  for (int s = 0; s < std::min(screens(w), cnWallRects); ++s) {
    const int r = s / w.frol, c = s % w.frol;
    w.fVideoRectS[s] = {c * 1920, r * 1080, (c + 1) * 1920, (r + 1) * 1080};
  }
}

}  // namespace

// Collects the raw values first and interprets them afterwards, so the keys may come in any order.
// The later steps do depend on order: outputs must exist before sources and cameras are assigned
// to them by index, and rows and cols must be set before the screens are counted. A repeated key
// takes its last value.
std::optional<SimWall> buildWall(const std::string &key,
                                 const std::vector<std::pair<std::string, std::string>> &values,
                                 const Site &site, std::string *err) {
  auto fail = [&](const std::string &m) -> std::optional<SimWall> {
    if (err) *err = "[wall " + key + "]: " + m;
    return std::nullopt;
  };
  SimWall w;
  w.key = key;
  w.wall = initialTVWall();
  // A link row ends at its first -1, and 0 is a valid screen index, so an unused row has to hold
  // -1 rather than zero.
  for (auto &row : w.wall.flinks)
    for (int &e : row) e = -1;
  std::string serverKey, rectMode = "grid";
  long long rows = 4, cols = 4;
  std::vector<std::string> outs, cams, scr, tvs, walls, srcs;
  bool haveScreens = false;
  for (const auto &[k, v] : values) {
    if (k == "server") serverKey = v;
    else if (k == "rows") { if (!toNum(v, 0, 16, rows)) return fail("rows must be 0 to 16"); }
    else if (k == "cols") { if (!toNum(v, 0, 16, cols)) return fail("cols must be 0 to 16"); }
    else if (k == "outputs") outs = splitCommas(v);
    else if (k == "cameras") cams = splitCommas(v);
    else if (k == "sources") srcs = splitCommas(v);
    else if (k == "screens") { scr = splitCommas(v); haveScreens = true; }
    else if (k == "rects") rectMode = v;
    else if (k == "tvscenes") tvs = splitNames(v);
    else if (k == "wallscenes") walls = splitNames(v);
    else return fail("unknown key '" + k + "'");
  }
  const SimServerNode *server = serverByKey(site.root, serverKey);
  if (!server) return fail("server= must name a server");
  if (server->nodetype != 8) return fail("the wall's server must have child servers (type=8)");
  w.server = server->guid;
  // Both dimensions may pass their own limit of 16 and still be too large together: 16 x 16 is 256
  // screens.
  if (rows * cols > cnWallScreens) return fail("at most 128 screens");
  w.wall.frow = static_cast<int32_t>(rows);
  w.wall.frol = static_cast<int32_t>(cols);
  for (size_t i = 0; i < outs.size(); ++i) {
    long long n;
    if (!toNum(outs[i], 0, 100000, n)) return fail("outputs= lists output numbers");
    SimWallOutput o;
    o.number = static_cast<int32_t>(n);
    // winId is the output's position in the list, while number is the value from the config.
    // Commands address outputs by position, screens refer to them by number.
    o.winId = static_cast<int32_t>(i);
    w.outputs.push_back(o);
  }
  if (srcs.size() > w.outputs.size()) return fail("more sources than outputs");
  // An output feeds the input of its own number unless sources= overrides it by position. With
  // outputs=11,12 and sources=5, output 11 feeds input 5 and output 12 still feeds input 12.
  for (auto &o : w.outputs) o.source = o.number;
  for (size_t i = 0; i < srcs.size(); ++i) {
    long long v;
    if (!toNum(srcs[i], 0, 100000, v)) return fail("sources= lists input numbers");
    w.outputs[i].source = static_cast<int32_t>(v);
  }
  if (cams.size() > w.outputs.size()) return fail("more cameras than outputs");
  for (size_t i = 0; i < cams.size(); ++i) {
    // An empty item skips that output, so ",enc:0" leaves the first output without a camera and
    // gives one to the second.
    if (cams[i].empty()) continue;
    // Splitting at the last colon lets the encoder key itself contain colons.
    const size_t colon = cams[i].rfind(':');
    long long ch;
    if (colon == std::string::npos || !toNum(cams[i].substr(colon + 1), 0, 63, ch))
      return fail("cameras= lists enc:ch");
    const SimEncoder *e = encoderByKey(site.root, cams[i].substr(0, colon));
    if (!e || ch >= static_cast<long long>(e->channels.size()))
      return fail("no camera '" + cams[i] + "'");
    w.outputs[i].dev = e->guid;
    w.outputs[i].channel = static_cast<int32_t>(ch);
  }
  const int n = screens(w.wall);
  if (haveScreens) {
    if (static_cast<int>(scr.size()) > n) return fail("more screens than rows x cols");
    for (size_t s = 0; s < scr.size(); ++s) {
      long long v;
      // An empty item keeps the value that initialTVWall gave this screen, whereas -1 sets it
      // explicitly to no output.
      if (scr[s].empty()) continue;
      if (!toNum(scr[s], -1, 100000, v)) return fail("screens= lists output numbers or -1");
      w.wall.fScreenlinkOut[s] = static_cast<int32_t>(v);
    }
  } else {
    // Without screens=, screen i shows the i-th output, until either the screens or the outputs
    // run out.
    for (int s = 0; s < n && s < static_cast<int>(w.outputs.size()); ++s)
      w.wall.fScreenlinkOut[s] = w.outputs[static_cast<size_t>(s)].number;
  }
  if (rectMode == "grid") gridRects(w.wall);
  else if (rectMode != "none") return fail("rects must be grid or none");
  // These scenes start with a name and an id but no details, so recalling one finds it and changes
  // no camera until a save under the same name fills it.
  for (const std::string &name : tvs) {
    SimTvScene sc;
    sc.id = w.nextSceneId++;
    sc.name = name;
    w.tvScenes.push_back(std::move(sc));
  }
  // The position in this list is the slot number. `saved` stays false, so recallWallScene reports
  // the slot as not found until saveWallScene fills it.
  for (const std::string &name : walls) {
    SimWallScene sc;
    sc.name = name;
    w.wallScenes.push_back(std::move(sc));
  }
  return w;
}

Bytes wallStateData(const SimWall &w) {
  Bytes out;
  putRecord(out, w.wall);
  appendU16(out, static_cast<uint16_t>(w.outputs.size()));
  for (const SimWallOutput &o : w.outputs) {
    toutputlinkPortx x{};
    x.fnwinId = o.winId;
    x.fsrid = o.srid;
    x.fnouuput = o.number;
    // An output without a camera is sent with a zero device, whatever its dev field holds.
    x.fguid = o.channel >= 0 ? o.dev : TGUID{};
    x.fnport = o.channel;
    putRecord(out, x);
  }
  return out;
}

// Each case makes its checks before its first write, which is what lets a refusal leave the wall
// unchanged. The meaning of the request fields differs by sub-code: fdevtype is a row count, a
// byte count, an output index or a screen index.
bool applyWallCommand(SimWall &w, Site &site, const tRemoteCtrl &req, const uint8_t *data,
                      size_t n, std::string *why) {
  auto no = [&](const std::string &m) {
    if (why) *why = m;
    return false;
  };
  const int nout = static_cast<int>(w.outputs.size());
  switch (req.fsubtype) {
    case DVM_NatCodeScreen: {
      const int r = req.fdevtype, c = req.fdata;
      if (r < 1 || r > 16 || c < 1 || c > 16 || r * c > cnWallScreens)
        return no("layout outside 1..16 x 1..16, 128 screens");
      w.wall.frow = r;
      w.wall.frol = c;
      // Screens that survive keep their output by index, not by row and column. Going from 4x4 to
      // 2x3 keeps screens 0 to 5 and unassigns the rest, so no output stays tied to a screen
      // outside the layout.
      for (int s = r * c; s < cnWallScreens; ++s) w.wall.fScreenlinkOut[s] = -1;
      // Joins list screen indexes, and with another column count the same indexes no longer lie
      // next to each other, so they are all dropped.
      for (auto &row : w.wall.flinks)
        for (int &e : row) e = -1;
      gridRects(w.wall);
      return true;
    }
    case DVM_NatCodeScreenLinksClear: {
      const int first = req.fport;
      if (first < 0 || first >= screens(w.wall)) return no("no such screen");
      if (first < cnWallLinkRows)
        for (int &e : w.wall.flinks[first]) e = -1;
      w.wall.frowlink = w.wall.frollink = 0;
      return true;
    }
    case DVM_NatCodeScreenLinks: {
      const size_t m = req.fdevtype;
      // This check must come first: it guarantees at least one byte and no read past the payload
      // for the loop and for data[0] below. It also means `data` may be null when n is 0.
      if (m == 0 || m > n) return no("join without its screen bytes");
      // For a 2x2 join in the corner of a wall with 4 columns, m is 4, fdata and frel are both 2,
      // and the bytes are 0, 1, 4, 5.
      if (req.fdata * req.frel != static_cast<int>(m)) return no("join count is not rows x cols");
      for (size_t i = 0; i < m; ++i)
        if (data[i] >= screens(w.wall)) return no("join names a screen beyond the wall");
      const int first = req.fport;
      if (first != data[0]) return no("join's first screen is not its first byte");
      // The join is stored in the row named after its first screen, and the rest of the row is
      // filled with -1 to end the list. The bytes 0, 1, 4, 5 make row 0 read 0, 1, 4, 5, -1 and so
      // on.
      if (first < cnWallLinkRows) {
        for (int e = 0; e < cnWallLinkEntries; ++e)
          w.wall.flinks[first][e] = static_cast<size_t>(e) < m ? data[e] : -1;
      }
      w.wall.flinkId++;
      w.wall.frowlink = req.fdata;
      w.wall.frollink = req.frel;
      return true;
    }
    case DVM_NatCodeScreenLinkSur: {
      const int o = req.fdevtype;
      if (o >= nout) return no("no such output");
      if (!cameraExists(site, req.fguid, req.fport)) return no("no such camera");
      w.outputs[static_cast<size_t>(o)].dev = req.fguid;
      w.outputs[static_cast<size_t>(o)].channel = req.fport;
      return true;
    }
    case DVM_NatCodeScreenLinkSurClear: {
      const int o = req.fdevtype;
      if (o >= nout) return no("no such output");
      w.outputs[static_cast<size_t>(o)].dev = {};
      w.outputs[static_cast<size_t>(o)].channel = -1;
      return true;
    }
    case DVM_NatCodeScreenLinkOutPut: {
      const int s = req.fdevtype;
      if (s >= screens(w.wall)) return no("no such screen");
      // the screen shows the controller input fed by that output
      for (const auto &o : w.outputs)
        if (o.source == req.fport) {
          // The request names a controller input, but the screen stores the number of the output
          // feeding it. If output 11 feeds input 5, a request for 5 stores 11. The first matching
          // output wins.
          w.wall.fScreenlinkOut[s] = o.number;
          return true;
        }
      return no("no output feeds source " + std::to_string(req.fport));
    }
    case DVM_NatCodeScreenLinkOutPutClear: {
      const int s = req.fdevtype;
      if (s >= screens(w.wall)) return no("no such screen");
      w.wall.fScreenlinkOut[s] = -1;
      return true;
    }
    case DVM_NatCodeScreenLinkSurClearAll:
      for (auto &o : w.outputs) o.dev = {}, o.channel = -1;
      return true;
    case DVM_NatCodeScreenLinkOutPutClearAll:
      for (int &e : w.wall.fScreenlinkOut) e = -1;
      return true;
    default:
      return no("unknown wall sub-code");
  }
}

// Reads the camera from the wall, not from the request, so it has to run after applyWallCommand to
// report the new assignment.
tRemoteCtrl wallAnswerRecord(const SimWall &w, const tRemoteCtrl &req) {
  tRemoteCtrl r{};
  r.ftype = DVM_NatCode;
  r.fsubtype = req.fsubtype;
  r.fguid = w.server;
  r.fHwnd = req.fHwnd;
  switch (req.fsubtype) {
    case DVM_NatCodeScreenLinkSur:
    case DVM_NatCodeScreenLinkSurClear: {
      const int o = req.fdevtype;
      r.fdata = static_cast<uint8_t>(o);
      if (o < static_cast<int>(w.outputs.size()) && w.outputs[static_cast<size_t>(o)].channel >= 0) {
        r.fport = w.outputs[static_cast<size_t>(o)].channel;
        r.fDevguid = w.outputs[static_cast<size_t>(o)].dev;
      } else {
        r.fport = -1;
      }
      break;
    }
    case DVM_NatCodeScreenLinkOutPut:
    case DVM_NatCodeScreenLinkOutPutClear:
      // Here the request's fport is not echoed, since for an output request it held the controller
      // input; the screen index comes from fdevtype.
      r.fport = req.fdevtype;
      break;
    default:
      r.fport = req.fport;
      break;
  }
  return r;
}

// Makes up a request for the output and lets wallAnswerRecord fill in the rest, so a scene recall
// looks to clients like single camera commands. `o` must be a valid output index.
tRemoteCtrl wallOutputNotice(const SimWall &w, int o) {
  tRemoteCtrl req{};
  const bool cam = w.outputs[static_cast<size_t>(o)].channel >= 0;
  req.fsubtype = cam ? DVM_NatCodeScreenLinkSur : DVM_NatCodeScreenLinkSurClear;
  req.fdevtype = static_cast<uint8_t>(o);
  return wallAnswerRecord(w, req);
}

// Each detail names a screen in fdivid. The screen leads to an output number, and the first output
// with that number takes the detail's camera. Details with a zero device or an index outside the
// screen table are skipped.
std::vector<int> recallTvScene(SimWall &w, int32_t id, bool *found) {
  std::vector<int> changed;
  auto it = std::find_if(w.tvScenes.begin(), w.tvScenes.end(),
                         [id](const SimTvScene &s) { return s.id == id; });
  *found = it != w.tvScenes.end();
  if (!*found) return changed;
  for (const auto &d : it->details) {
    if (d.fguid == TGUID{} || d.fdivid < 0 || d.fdivid >= cnWallScreens) continue;
    const int number = w.wall.fScreenlinkOut[d.fdivid];
    for (size_t o = 0; o < w.outputs.size(); ++o) {
      SimWallOutput &out = w.outputs[o];
      if (out.number != number) continue;
      // An output already showing the camera is not reported, so clients get no notice for it.
      if (out.dev == d.fguid && out.channel == d.fport) break;
      out.dev = d.fguid;
      out.channel = d.fport;
      // Two screens can show the same output, so two details may change it; its index is still
      // listed once.
      if (std::find(changed.begin(), changed.end(), int(o)) == changed.end())
        changed.push_back(static_cast<int>(o));
      break;
    }
  }
  return changed;
}

std::vector<int> recallWallScene(SimWall &w, int32_t slot, bool *found) {
  std::vector<int> changed;
  *found = slot >= 0 && slot < static_cast<int32_t>(w.wallScenes.size()) &&
           w.wallScenes[static_cast<size_t>(slot)].saved;
  if (!*found) return changed;
  const SimWallScene &sc = w.wallScenes[static_cast<size_t>(slot)];
  // The layout, joins and screen links are replaced as a whole even when no camera differs, so an
  // empty result with `found` set is still a completed recall.
  w.wall = sc.wall;
  // Outputs are paired by index, and the shorter list sets the limit in case the counts differ.
  for (size_t o = 0; o < w.outputs.size() && o < sc.outputs.size(); ++o) {
    SimWallOutput &out = w.outputs[o];
    if (out.dev == sc.outputs[o].dev && out.channel == sc.outputs[o].channel) continue;
    out = sc.outputs[o];
    changed.push_back(static_cast<int>(o));
  }
  return changed;
}

// The number of details comes from the payload length, not from a field of the head, and an
// incomplete record at the end is ignored. The id in the head is not used either: the name decides
// whether a scene is replaced or added.
std::optional<SimTvScene> saveTvScene(SimWall &w, const uint8_t *data, size_t n) {
  if (n < wallrec::szRDScense) return std::nullopt;
  wallrec::tRDScense head;
  std::memcpy(&head, data, sizeof head);
  SimTvScene s;
  s.name = gbkToUtf8(fixedText(head.fname));
  const size_t count = (n - wallrec::szRDScense) / wallrec::szRDScenseDetil;
  for (size_t i = 0; i < count; ++i) {
    wallrec::tRDScenseDetil d;
    // Copying each record out avoids reading a struct through a byte pointer that may not be
    // aligned for it.
    std::memcpy(&d, data + wallrec::szRDScense + i * wallrec::szRDScenseDetil, sizeof d);
    s.details.push_back(d);
  }
  for (SimTvScene &old : w.tvScenes)
    if (old.name == s.name) {  // the same name saves over the scene
      // The existing id is kept, so clients that know the scene by id can go on recalling it.
      old.details = s.details;
      return old;
    }
  // Ids only count up, so the id of a deleted scene is not given to a new one.
  s.id = w.nextSceneId++;
  w.tvScenes.push_back(s);
  return s;
}

std::optional<wallrec::tTVWALLScense> saveWallScene(SimWall &w, const uint8_t *data, size_t n) {
  if (n < wallrec::szTVWALLScense) return std::nullopt;
  wallrec::tTVWALLScense r;
  std::memcpy(&r, data, sizeof r);
  if (r.fid < 0 || r.fid >= 64) return std::nullopt;
  // Saving to slot 5 of an empty list creates slots 0 to 5, of which 0 to 4 stay unnamed and
  // unsaved.
  if (w.wallScenes.size() <= static_cast<size_t>(r.fid)) w.wallScenes.resize(static_cast<size_t>(r.fid) + 1);
  SimWallScene &sc = w.wallScenes[static_cast<size_t>(r.fid)];
  sc.name = gbkToUtf8(fixedText(r.fname));
  sc.saved = true;
  // The payload supplies only slot and name; the content is a copy of the wall as it stands now,
  // so later commands don't alter the scene.
  sc.wall = w.wall;
  sc.outputs = w.outputs;
  return wallSceneRecord(w, r.fid);
}

bool deleteTvScene(SimWall &w, int32_t id) {
  return std::erase_if(w.tvScenes, [id](const SimTvScene &s) { return s.id == id; }) > 0;
}

// Describes the head only: fport carries the number of details, not the details themselves.
// Clearing the record first keeps stray memory out of the bytes sent.
wallrec::tRDScense tvSceneRecord(const SimTvScene &s) {
  wallrec::tRDScense r;
  std::memset(&r, 0, sizeof r);
  r.fid = s.id;
  setFixedUtf8(r.fname, s.name);
  r.fport = static_cast<int32_t>(s.details.size());
  return r;
}

// `slot` must exist in wallScenes, as it is used as an index unchecked.
wallrec::tTVWALLScense wallSceneRecord(const SimWall &w, int slot) {
  wallrec::tTVWALLScense r;
  std::memset(&r, 0, sizeof r);
  r.fid = slot;
  setFixedUtf8(r.fname, w.wallScenes[static_cast<size_t>(slot)].name);
  return r;
}

Bytes tvSceneListData(const SimWall &w) {
  Bytes out;
  appendU16(out, static_cast<uint16_t>(w.tvScenes.size()));
  for (const SimTvScene &s : w.tvScenes) putRecord(out, tvSceneRecord(s));
  return out;
}

Bytes wallSceneListData(const SimWall &w) {
  Bytes out;
  appendU16(out, static_cast<uint16_t>(w.wallScenes.size()));
  // Unsaved slots are listed too, so an entry's position always equals its slot number.
  for (size_t i = 0; i < w.wallScenes.size(); ++i) putRecord(out, wallSceneRecord(w, static_cast<int>(i)));
  return out;
}

std::string describeWall(const SimWall &w) {
  std::ostringstream o;
  o << "wall " << w.key << ": " << w.wall.frow << "x" << w.wall.frol << ", " << w.outputs.size()
    << " outputs, " << w.tvScenes.size() << " tv scenes, " << w.wallScenes.size() << " wall scenes\n";
  for (int s = 0; s < screens(w.wall) && s < cnWallScreens; ++s) {
    const int k = w.wall.fScreenlinkOut[s];
    o << "  screen " << s << ": output " << k;
    for (const auto &out : w.outputs)
      if (out.number == k) {
        if (out.channel >= 0)
          o << " camera " << GUIDToString(out.dev) << ":" << out.channel;
        else
          o << " no camera";
      }
    o << '\n';
  }
  for (int r = 0; r < cnWallLinkRows; ++r)
    if (w.wall.flinks[r][0] >= 0 && w.wall.flinks[r][1] >= 0) {
      o << "  link " << r << ":";
      for (int e = 0; e < cnWallLinkEntries && w.wall.flinks[r][e] >= 0; ++e) o << ' ' << w.wall.flinks[r][e];
      o << '\n';
    }
  return o.str();
}

}  // namespace morvane::sim
