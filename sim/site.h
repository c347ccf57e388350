#pragma once
// The site the simulated platform serves: servers (a server with child servers holds further
// servers), encoders with camera channels, alarm hosts with inputs and outputs, organisation
// cells and the users who may log in. Texts are UTF-8 here; the wire writers convert them.
//
// A Site is a plain value built once (default, generated or read from a file) and then owned
// by the server, which changes the mutable states (channel flags, presets, inputs) under its
// own lock.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guid.h"
#include "sim/wall.h"

namespace morvane::sim {

enum class RecordKind : uint8_t { None, Platform, Device };

struct SimPreset {
  int32_t index = 0;
  std::string name;
};

struct SimChannel {
  std::string name;
  int cameraNumber = 0;  // 1-based over the whole site, drawn in the picture
  uint8_t capture = 1;   // DevRD bits
  uint8_t motion = 0;
  uint8_t blind = 0;
  uint8_t lost = 0;
  // min (4), max (4), current (4): brightness, saturation, contrast, hue
  std::array<uint8_t, 12> image{0, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128, 128};
  std::string sipId;
  std::vector<SimPreset> presets;
  int32_t ptzLastCommand = -1;  // last PTZ sub-code received, -1 none
  int32_t ptzPosition = 0;      // last preset called
};

struct SimEncoder {
  std::string key;
  TGUID guid{};
  std::string name, user = "admin", pass = "admin", ip = "192.168.1.100";
  int32_t port = 37777;
  int32_t devtype = 1;
  uint32_t rdls = 0;
  uint16_t nsensor = 0, noutput = 0, fidx = 0;
  uint16_t state = 1;  // device-state notice form: 0 offline, non-zero online
  RecordKind records = RecordKind::Platform;
  int fileMinutes = 60;  // length of a recording file ("filemin")
  std::vector<SimChannel> channels;
};

struct SimLink {
  TGUID guid{};
  uint32_t port = 0;
};

struct SimInput {
  std::string name;
  uint8_t state = 17;  // last sub-code: 15 stop, 16 alarm, 17 armed, 18 disarmed
  std::optional<SimLink> capture;
};

struct SimOutput {
  std::string name;
  uint8_t state = 20;  // 19 on, 20 off
};

struct SimAlarmHost {
  std::string key;
  TGUID guid{};
  std::string name, ip = "192.168.1.200";
  int32_t model = 0;  // index into the alarm-host model list
  int32_t port = 4001, rate = 9600;
  bool udp = false;
  uint8_t comthread = 0;
  std::vector<SimInput> inputs;
  std::vector<SimOutput> outputs;
};

struct SimCellPoint {
  TGUID guid{};
  int32_t port = 0;
};

struct SimCell {
  std::string key;
  std::string name;
  int32_t id = 0;
  std::vector<SimCellPoint> cams, inputs, outputs;
  std::vector<SimCell> children;
  TGUID device{};  // cell mode 2: the encoder whose tree this top cell is
};

struct SimServerNode {
  std::string key;
  TGUID guid{};
  std::string name;
  uint8_t nodetype = 7;  // 7 server with devices, 8 server with child servers
  uint8_t cellMode = 0;  // fhascell: 0, 1, 2, 8
  bool newFormat = true;
  bool hasDecode = false;
  std::string recordPath = "D:\\NVSCapture";
  std::string eventIp = "127.0.0.1";
  uint16_t maxCapcam = 64, maxRealcam = 64;
  std::vector<SimEncoder> encoders;
  std::vector<SimAlarmHost> hosts;
  std::vector<SimServerNode> children;
  std::vector<SimCell> cells;  // top-level cell blocks of this server (modes 1, 2, 8)
};

struct SimUser {
  std::string name, password;
  std::string rights;  // 256-byte rights string ('1' = allowed), shorter is zero-padded
};

struct Site {
  SimServerNode root;
  std::vector<SimUser> users;
  std::vector<SimWall> walls;  // [wall KEY] sections (sim/wall.h)

  // Counts over the whole tree.
  size_t cameraCount() const;
  size_t encoderCount() const;
  size_t inputCount() const;
  size_t outputCount() const;
  // Lookups (null when absent). Pointers stay valid while the site is not restructured.
  SimServerNode *findServer(const TGUID &g);
  SimEncoder *findEncoder(const TGUID &g);
  SimAlarmHost *findHost(const TGUID &g);
  // The server that directly holds the encoder or host, or null.
  SimServerNode *ownerOf(const TGUID &deviceGuid);
  // Every encoder in tree order.
  std::vector<SimEncoder *> allEncoders();
  const SimUser *findUser(std::string_view name) const;
};

// Calls `f` on server `n` and on every server below it, a parent before its children.
template <class F>
void forEachServer(SimServerNode &n, F &&f) {
  f(n);
  for (auto &c : n.children) forEachServer(c, f);
}
template <class F>
void forEachServer(const SimServerNode &n, F &&f) {
  f(n);
  for (const auto &c : n.children) forEachServer(c, f);
}

// A deterministic GUID for a site key (same key, same GUID across runs).
TGUID guidForKey(std::string_view kind, std::string_view key);

// The rights string granting every function of every group.
std::string allRights();

// The user of a site that names none: 888888 with every right.
SimUser defaultUser();

// One server, encoders with 1, 4, 8 and 16 channels, two alarm hosts, mode-1 cells.
Site defaultSite();

// `devices` encoders of `channels` channels each under one server, with cells grouping
// 25 encoders each (mode 1) and two alarm hosts.
Site generatedSite(int devices, int channels);

// Parses a site file (INI form, described in docs/sim.md). On error returns nullopt and a
// message naming the line.
std::optional<Site> parseSite(std::string_view text, std::string *err);

// Users file: one user a line, "name password rights" (rights: a 0/1 string or "all");
// '#' starts a comment. Replaces the users of the site.
std::optional<std::vector<SimUser>> parseUsers(std::string_view text, std::string *err);

// Assigns camera numbers 1..n in tree order (called by the builders and the parser).
void numberCameras(Site &site);

}  // namespace morvane::sim
