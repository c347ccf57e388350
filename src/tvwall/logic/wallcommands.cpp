/*
 * Turns wall operations into command records with an optional payload and sends them. Each builder
 * starts from make(), which fixes the type and sub-code, then fills the fields its sub-code uses;
 * bulk data such as screen lists and scene records goes into the payload as raw bytes. Builders
 * with one-byte fields check them through fits() before the cast and return nullopt on a bad
 * value. Nothing is sent until sendWall() is called, and for a saved scene the details come from
 * sceneSaveDetails().
 */
#include "tvwall/logic/wallcommands.h"

#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"

namespace morvane::wallcmd {
namespace {

// Zeroes the whole record first, so fields a builder leaves alone go out as 0.
WallCommand make(uint8_t type, uint8_t sub) {
  WallCommand c;
  std::memset(&c.cmd, 0, sizeof c.cmd);
  c.cmd.ftype = type;
  c.cmd.fsubtype = sub;
  return c;
}

// A byte field: 0..255, else refused with a log line.
bool fits(int v, const char *what) {
  // Without this test the casts in the builders would turn 256 into 0 and 257 into 1, which are
  // valid numbers of something else.
  if (v >= 0 && v <= 255) return true;
  AddLogText(std::string("TV wall: ") + what + " " + std::to_string(v) +
             " does not fit the command's byte field, not sent");
  return false;
}

// Copies the record's memory as it stands, so T must be a plain record whose layout in memory is
// the layout to be sent.
template <class T>
void append(std::vector<uint8_t> &out, const T &rec) {
  const auto *p = reinterpret_cast<const uint8_t *>(&rec);
  out.insert(out.end(), p, p + sizeof rec);
}

}  // namespace

std::optional<WallCommand> info(uint8_t nodetype, const TGUID &serverGuid) {
  WallCommand c = make(DVM_NatCode, DVM_NatCodeInfo);
  c.cmd.fdevtype = nodetype;
  c.cmd.fguid = serverGuid;
  return c;
}

std::optional<WallCommand> screen(int rows, int cols) {
  if (!fits(rows, "rows") || !fits(cols, "columns")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreen);
  c.cmd.fdevtype = static_cast<uint8_t>(rows);
  c.cmd.fdata = static_cast<uint8_t>(cols);
  return c;
}

// fport is wider than a byte, so fits() is not needed here; a negative number is refused without a
// log line.
std::optional<WallCommand> linksClear(int first) {
  if (first < 0) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinksClear);
  c.cmd.fport = first;
  return c;
}

// Screens 5, 6, 9, 10 as 2 rows by 2 columns give fdevtype 4, fdata 2, frel 2, fport 5 and the
// payload bytes 5, 6, 9, 10. The count shares the byte limit, so at most 255 screens go into one
// command, and one bad screen refuses them all.
std::optional<WallCommand> links(const std::vector<int> &screens, int rows, int cols) {
  if (screens.empty()) return std::nullopt;
  if (!fits(static_cast<int>(screens.size()), "screen count") || !fits(rows, "rows") ||
      !fits(cols, "columns"))
    return std::nullopt;
  for (int s : screens)
    if (!fits(s, "screen")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinks);
  c.cmd.fdevtype = static_cast<uint8_t>(screens.size());
  c.cmd.fdata = static_cast<uint8_t>(rows);
  c.cmd.frel = static_cast<uint8_t>(cols);
  c.cmd.fport = screens.front();
  for (int s : screens) c.payload.push_back(static_cast<uint8_t>(s));
  return c;
}

std::optional<WallCommand> linkSur(int output, const TGUID &device, int32_t channel) {
  if (!fits(output, "output")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinkSur);
  c.cmd.fdevtype = static_cast<uint8_t>(output);
  c.cmd.fguid = device;
  c.cmd.fport = channel;
  return c;
}

std::optional<WallCommand> linkSurClear(int output) {
  if (!fits(output, "output")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinkSurClear);
  c.cmd.fdevtype = static_cast<uint8_t>(output);
  return c;
}

std::optional<WallCommand> linkOutPut(int screen, int32_t source) {
  if (!fits(screen, "screen")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinkOutPut);
  c.cmd.fdevtype = static_cast<uint8_t>(screen);
  c.cmd.fport = source;
  return c;
}

std::optional<WallCommand> linkOutPutClear(int screen) {
  if (!fits(screen, "screen")) return std::nullopt;
  WallCommand c = make(DVM_NatCode, DVM_NatCodeScreenLinkOutPutClear);
  c.cmd.fdevtype = static_cast<uint8_t>(screen);
  // make() leaves 0 here, which linkOutPut() can send as a source number, so clearing needs a
  // value of its own.
  c.cmd.fport = -1;
  return c;
}

WallCommand linkSurClearAll() { return make(DVM_NatCode, DVM_NatCodeScreenLinkSurClearAll); }
WallCommand linkOutPutClearAll() { return make(DVM_NatCode, DVM_NatCodeScreenLinkOutPutClearAll); }

WallCommand scenesLoad() { return make(DVM_TVSences, DVM_TVSencesLoad); }

// The payload is one scene header followed by the details in the given order, without a count
// between them.
WallCommand scenesSave(const std::string &nameGbk,
                       const std::vector<wallrec::tRDScenseDetil> &details) {
  WallCommand c = make(DVM_TVSences, DVM_TVSencesSave);
  wallrec::tRDScense s;
  std::memset(&s, 0, sizeof s);
  setFixedText(s.fname, nameGbk);
  append(c.payload, s);
  for (const auto &d : details) append(c.payload, d);
  return c;
}

WallCommand scenesDo(int32_t id) {
  WallCommand c = make(DVM_TVSences, DVM_TVSencesDo);
  c.cmd.fport = id;
  return c;
}

WallCommand scenesDel(int32_t id) {
  WallCommand c = make(DVM_TVSences, DVM_TVSencesDel);
  c.cmd.fport = id;
  return c;
}

WallCommand wallScenesLoad() { return make(DVM_TVSences, DVM_TVWALLSencesLoad); }

WallCommand wallScenesSave(int32_t slot, const std::string &nameGbk) {
  WallCommand c = make(DVM_TVSences, DVM_TVWALLSencesSave);
  wallrec::tTVWALLScense r;
  std::memset(&r, 0, sizeof r);
  // The slot travels inside the record here, while wallScenesDo() puts it into fport.
  r.fid = slot;
  setFixedText(r.fname, nameGbk);
  append(c.payload, r);
  return c;
}

WallCommand wallScenesDo(int32_t slot) {
  WallCommand c = make(DVM_TVSences, DVM_TVWALLSencesDo);
  c.cmd.fport = slot;
  return c;
}

WallCommand scenesUpdate(const wallrec::tRDScense &scene) {
  WallCommand c = make(DVM_TVSences, DVM_TVSencesUpdate);
  append(c.payload, scene);
  return c;
}

WallCommand wallScenesUpdate(const wallrec::tTVWALLScense &rec) {
  WallCommand c = make(DVM_TVSences, DVM_TVWALLSencesUpdate);
  append(c.payload, rec);
  return c;
}

}  // namespace morvane::wallcmd

namespace morvane {

// On a 2 x 2 wall with screen 0 unbound, camera A on 1, an output without a camera on 2 and camera
// B on 3, record 0 gets fdivid 1 and A, record 1 stays zero, record 2 gets fdivid 3 and B, and
// record 3 stays zero. A record's index is therefore not its screen; fdivid is.
std::vector<wallrec::tRDScenseDetil> sceneSaveDetails(const WallSnapshot &snap) {
  // Negative sizes count as 0, since the cast to size_t would make them huge.
  const int rows = std::max(0, snap.wall.frow), cols = std::max(0, snap.wall.frol);
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  std::vector<wallrec::tRDScenseDetil> out(n);
  std::memset(out.data(), 0, n * sizeof(wallrec::tRDScenseDetil));
  size_t cursor = 0;
  for (size_t s = 0; s < n && s < static_cast<size_t>(cnWallScreens); ++s) {
    const int o = outputOfScreen(snap, static_cast<int>(s));
    if (o < 0) continue;
    if (tNatDevPort *ch = snap.outputs[static_cast<size_t>(o)].fdevport) {
      out[cursor].fdivid = static_cast<int32_t>(s);
      out[cursor].fguid = ch->device()->fNatDevInfo.guid;
      out[cursor].fport = ch->port();
    }
    // Moves for every bound screen, with or without a camera. It grows at most once per screen, so
    // it never passes s and stays inside out.
    ++cursor;
  }
  return out;
}

std::optional<std::string> sceneNameGbk(const std::string &utf8) {
  // The limit applies to the converted bytes, not to characters: 25 Chinese characters of two
  // bytes each already fill 50.
  std::string g = utf8ToGbk(utf8);
  if (g.empty() || g.size() > static_cast<size_t>(cnWallNameBytes)) return std::nullopt;
  return g;
}

bool sendWall(tDeviceMan &man, const WallCommand &c) {
  // The call gets a copy, so the built command stays as it is and can be sent again. An empty
  // payload goes as null with length 0.
  tRemoteCtrl cmd = c.cmd;
  return man.natdecodeCtrl(cmd, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
}

}  // namespace morvane
