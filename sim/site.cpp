// The questions asked of a loaded site (counts, look-ups, owners), the GUIDs of site keys, and
// the built-in sites. The site file reader is in site_parser.cpp.
#include "sim/site.h"

#include <algorithm>

namespace morvane::sim {

namespace {

// Hashes with 64-bit FNV-1a. Passing an earlier result as `h` continues that hash, so two chained
// calls give the hash of the joined texts. The loop variable is unsigned because a negative char
// would be sign-extended by the XOR and change the hash of UTF-8 text.
uint64_t fnv1a(std::string_view s, uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

// ---- Site ----------------------------------------------------------------------------------

size_t Site::cameraCount() const {
  size_t n = 0;
  forEachServer(root, [&](const SimServerNode &s) {
    for (const auto &e : s.encoders) n += e.channels.size();
  });
  return n;
}

size_t Site::encoderCount() const {
  size_t n = 0;
  forEachServer(root, [&](const SimServerNode &s) { n += s.encoders.size(); });
  return n;
}

size_t Site::inputCount() const {
  size_t n = 0;
  forEachServer(root, [&](const SimServerNode &s) {
    for (const auto &h : s.hosts) n += h.inputs.size();
  });
  return n;
}

size_t Site::outputCount() const {
  size_t n = 0;
  forEachServer(root, [&](const SimServerNode &s) {
    for (const auto &h : s.hosts) n += h.outputs.size();
  });
  return n;
}

SimServerNode *Site::findServer(const TGUID &g) {
  SimServerNode *hit = nullptr;
  forEachServer(root, [&](SimServerNode &s) {
    // forEachServer cannot be stopped early, so `!hit` keeps the first match in tree order while
    // the rest is walked without effect.
    if (!hit && s.guid == g) hit = &s;
  });
  return hit;
}

SimEncoder *Site::findEncoder(const TGUID &g) {
  SimEncoder *hit = nullptr;
  forEachServer(root, [&](SimServerNode &s) {
    for (auto &e : s.encoders)
      if (!hit && e.guid == g) hit = &e;
  });
  return hit;
}

SimAlarmHost *Site::findHost(const TGUID &g) {
  SimAlarmHost *hit = nullptr;
  forEachServer(root, [&](SimServerNode &s) {
    for (auto &h : s.hosts)
      if (!hit && h.guid == g) hit = &h;
  });
  return hit;
}

// Matches encoder and alarm-host GUIDs only; the GUID of a server itself gives null.
SimServerNode *Site::ownerOf(const TGUID &g) {
  SimServerNode *hit = nullptr;
  forEachServer(root, [&](SimServerNode &s) {
    if (hit) return;
    for (auto &e : s.encoders)
      if (e.guid == g) hit = &s;
    for (auto &h : s.hosts)
      if (h.guid == g) hit = &s;
  });
  return hit;
}

// The order is the one numberCameras walks, so camera numbers rise along this list.
std::vector<SimEncoder *> Site::allEncoders() {
  std::vector<SimEncoder *> out;
  forEachServer(root, [&](SimServerNode &s) {
    for (auto &e : s.encoders) out.push_back(&e);
  });
  return out;
}

// The comparison is exact, including case, and the first of several equal names wins. The pointer
// refers into `users` and must not be kept across a change of that vector.
const SimUser *Site::findUser(std::string_view name) const {
  for (const auto &u : users)
    if (u.name == name) return &u;
  return nullptr;
}

// Hashing the kind before the key gives an encoder and a server with the same key different GUIDs.
// The second hash is seeded from the first and fills D4.
TGUID guidForKey(std::string_view kind, std::string_view key) {
  const uint64_t a = fnv1a(key, fnv1a(kind));
  const uint64_t b = fnv1a("morvane-sim", a ^ 0x9E3779B97F4A7C15ULL);
  TGUID g{};
  g.D1 = static_cast<uint32_t>(a);
  g.D2 = static_cast<uint16_t>(a >> 32);
  // Sets the version digit to 4 and keeps the other twelve bits: 0xABCD becomes 0x4BCD.
  g.D3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b >> (8 * i));
  // Sets the top two bits to binary 10, the standard GUID variant: 0xFF becomes 0xBF and 0x00
  // becomes 0x80.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

std::string allRights() {
  return std::string(6 * 20, '1');
}

// One counter runs across all servers. In the default site the encoders with 1, 4, 8 and 16
// channels get cameras 1, 2-5, 6-13 and 14-29. Adding or removing channels later calls for another
// run.
void numberCameras(Site &site) {
  int n = 0;
  forEachServer(site.root, [&](SimServerNode &s) {
    for (auto &e : s.encoders)
      for (auto &c : e.channels) c.cameraNumber = ++n;
  });
}

namespace {

SimEncoder makeEncoder(const std::string &key, const std::string &name, int devtype, int channels,
                       const std::string &ip) {
  SimEncoder e;
  e.key = key;
  // The parser derives GUIDs from the same kind and key, so [encoder gate] in a site file without
  // guid= gets the GUID of the built-in "gate".
  e.guid = guidForKey("encoder", key);
  e.name = name;
  e.devtype = devtype;
  e.ip = ip;
  e.channels.resize(static_cast<size_t>(channels));
  for (size_t i = 0; i < e.channels.size(); ++i) {
    // Adding 1000000 and dropping the leading 1 pads the index to six digits: channel 7 ends in
    // 000007.
    e.channels[i].sipId = "3402000000132" + std::to_string(1000000 + i).substr(1);
    e.channels[i].presets = {{1, "预置点1"}, {2, "预置点2"}, {3, "预置点3"}};
  }
  return e;
}

SimAlarmHost makeHost(const std::string &key, const std::string &name, int model, int inputs,
                      int outputs) {
  SimAlarmHost h;
  h.key = key;
  h.guid = guidForKey("alarmhost", key);
  h.name = name;
  h.model = model;
  h.inputs.resize(static_cast<size_t>(inputs));
  h.outputs.resize(static_cast<size_t>(outputs));
  // Names count from 1 while links and cell points count from 0, so input 0 is shown with number
  // 1.
  for (size_t i = 0; i < h.inputs.size(); ++i) h.inputs[i].name = "防区" + std::to_string(i + 1);
  for (size_t i = 0; i < h.outputs.size(); ++i)
    h.outputs[i].name = "继电器" + std::to_string(i + 1);
  return h;
}

SimCellPoint pt(const SimEncoder &e, int port) {
  return SimCellPoint{e.guid, port};
}

}  // namespace

SimUser defaultUser() {
  return SimUser{"888888", "888888", allRights()};
}

// Encoders and hosts come first because links and cells copy their GUIDs. The fixed indexes below
// depend on the order of these push_back calls.
Site defaultSite() {
  Site site;
  auto &s = site.root;
  s.key = "main";
  s.guid = guidForKey("server", "main");
  s.name = "演示平台";
  s.nodetype = 7;
  s.cellMode = 1;
  s.encoders.push_back(makeEncoder("gate", "大门", 1, 1, "192.168.1.101"));
  s.encoders.push_back(makeEncoder("lobby", "一号楼", 0, 4, "192.168.1.102"));
  s.encoders.push_back(makeEncoder("park", "停车场", 3, 8, "192.168.1.103"));
  s.encoders.push_back(makeEncoder("store", "仓库", 1, 16, "192.168.1.104"));
  s.encoders[1].records = RecordKind::Device;
  s.encoders[1].channels[0].name = "一楼大厅";
  s.encoders[1].channels[1].name = "电梯口";
  s.encoders[2].channels[7].lost = 1;
  s.hosts.push_back(makeHost("alarm1", "报警主机一", 3, 8, 4));
  s.hosts.push_back(makeHost("alarm2", "报警主机二", 0, 4, 2));
  // Inputs 0-3 of the first host point to channel 0 of encoders 0-3; its other four inputs stay
  // unlinked.
  for (int i = 0; i < 4; ++i)
    s.hosts[0].inputs[static_cast<size_t>(i)].capture =
        SimLink{s.encoders[static_cast<size_t>(i)].guid, 0};

  const auto &E = s.encoders;
  SimCell top;
  top.key = "campus";
  top.name = "园区";
  top.id = 1;
  // The initialisers are positional and follow the member order of SimCell, so a member inserted
  // there shifts them.
  SimCell gate{"gatecell",
               "门岗",
               2,
               {pt(E[0], 0), pt(E[1], 0), pt(E[1], 1)},
               {SimCellPoint{s.hosts[0].guid, 0}},
               {SimCellPoint{s.hosts[0].guid, 0}},
               {},
               {}};
  SimCell building{"building", "楼宇", 3, {}, {}, {}, {}, {}};
  for (int i = 0; i < 4; ++i) building.cams.push_back(pt(E[1], i));
  for (int i = 0; i < 8; ++i) building.cams.push_back(pt(E[2], i));
  SimCell store{"storecell", "仓储", 4, {}, {SimCellPoint{s.hosts[1].guid, 0}}, {}, {}, {}};
  for (int i = 0; i < 16; ++i) store.cams.push_back(pt(E[3], i));
  // The list copies the cells, so their cameras must be filled in before this line.
  top.children = {gate, building, store};
  s.cells.push_back(std::move(top));
  site.users.push_back(defaultUser());
  numberCameras(site);
  return site;
}

Site generatedSite(int devices, int channels) {
  // Out-of-range requests are clamped, not refused: 0 devices becomes 1, which also keeps the
  // loops below from running empty.
  devices = std::clamp(devices, 1, 100000);
  channels = std::clamp(channels, 1, 64);
  Site site;
  auto &s = site.root;
  s.key = "main";
  s.guid = guidForKey("server", "main");
  s.name = "模拟平台";
  s.nodetype = 7;
  s.cellMode = 1;
  s.maxCapcam = s.maxRealcam = 65535;
  for (int d = 0; d < devices; ++d) {
    const std::string key = "dev" + std::to_string(d + 1);
    const std::string ip = "10." + std::to_string(1 + d / 65536) + "." +
                           std::to_string((d / 256) % 256) + "." + std::to_string(d % 256);
    static constexpr int kTypes[] = {1, 0, 3, 1, 24};
    s.encoders.push_back(
        makeEncoder(key, "设备" + std::to_string(d + 1), kTypes[d % 5], channels, ip));
  }
  s.hosts.push_back(makeHost("alarm1", "报警主机一", 3, 8, 4));
  s.hosts.push_back(makeHost("alarm2", "报警主机二", 6, 16, 16));
  // Bounded by both lists: with three devices only the first three inputs get a link.
  for (size_t i = 0; i < s.hosts[0].inputs.size() && i < s.encoders.size(); ++i)
    s.hosts[0].inputs[i].capture = SimLink{s.encoders[i].guid, 0};
  SimCell all;
  all.key = "all";
  all.name = "全部区域";
  all.id = 1;
  int nextId = 2;
  // Sixty devices give areas of 25, 25 and 10 encoders with ids 2, 3 and 4; id 1 belongs to the
  // top cell.
  for (int d = 0; d < devices; d += 25) {
    SimCell area;
    area.key = "area" + std::to_string(d / 25 + 1);
    area.name = "区域" + std::to_string(d / 25 + 1);
    area.id = nextId++;
    for (int k = d; k < std::min(devices, d + 25); ++k)
      for (int c = 0; c < channels; ++c)
        area.cams.push_back(pt(s.encoders[static_cast<size_t>(k)], c));
    all.children.push_back(std::move(area));
  }
  s.cells.push_back(std::move(all));
  site.users.push_back(defaultUser());
  numberCameras(site);
  return site;
}

}  // namespace morvane::sim
