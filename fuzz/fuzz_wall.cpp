// deps: tvwall_logic model net core
// TV-wall answers (44) and scene answers (176) of any shape through the command dispatch of a
// server with child servers, with the window messages on; then the mirror's readers (the save
// walk, the layout maths over the wall's rectangles, the join record) on what was applied.
#include <cstring>
#include <memory>
#include <vector>

#include "core/messages.h"
#include "model/dispatch.h"
#include "model/nodes.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallgeometry.h"
#include "tvwall/logic/wallmirror.h"
#include "tvwall/logic/wallscenes.h"
#include "tvwall/logic/wallselect.h"

using namespace morvane;

namespace {

TGUID guidOf(uint32_t n) {
  TGUID g{};
  g.D1 = n;
  return g;
}

struct Env {
  Env() : man(host) {
    host.bus = &bus;
    h = bus.registerTarget(&sink, disp);
    host.mainForm = h;
    tNatLogin l{};
    l.devtype = 1;
    l.guid = guidOf(0x70);
    top = static_cast<tNatNvsNode *>(man.addNvsNode(l, false));
    top->fNvsInfo.fguid = l.guid;
    auto child = std::make_unique<tNatNvs>(top);
    child->fNvsInfo.fguid = guidOf(0x71);
    tNatDevInfo info{};
    info.guid = guidOf(0xD1);
    child->fNatNvsDevls.push_back(std::make_unique<tNatNvsDev>(child.get(), info));
    tNatNvsDev *dev = child->fNatNvsDevls.back().get();
    for (int c = 0; c < 4; ++c) {
      tRDNatDevPort rec{};
      rec.fport = c;
      dev->fportls.push_back(std::make_unique<tNatDevPort>(dev, rec));
    }
    top->fNatNvsLs.push_back(std::move(child));
    auto hooks = std::make_shared<WallHooks>();
    hooks->windowExists = [] { return true; };
    hooks->channelText = [](tNatDevPort &) -> std::optional<std::string> { return "cam"; };
    installWallMirror(host, hooks);
  }
  MessageBus bus;
  std::shared_ptr<QueueDispatcher> disp = std::make_shared<QueueDispatcher>(true);
  TvSceneList tvScenes;
  WallSceneList wallScenes;
  FunctionTarget sink{[this](uint32_t msg, uintptr_t w, intptr_t l) {
    // what the window does with the scene messages
    if (msg == WM_LoadTVSences && l) tvScenes.InitTVSences(reinterpret_cast<const uint8_t *>(l), w);
    if (msg == WM_LoadTVWallSences && l)
      wallScenes.InitTVWallSences(reinterpret_cast<const uint8_t *>(l), w);
    if (msg == WM_DeleteTVSence) tvScenes.DeleteTVSence(static_cast<int32_t>(l));
  }};
  ModelHost host;
  tDeviceMan man;
  tNatNvsNode *top = nullptr;
  MsgHandle h = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env env;
  if (size < 8) return 0;
  tRemoteCtrl cmd{};
  cmd.ftype = data[0] & 1 ? DVM_TVSences : DVM_NatCode;
  cmd.fsubtype = cmd.ftype == DVM_NatCode ? data[1] % 12 : static_cast<uint8_t>(176 + data[1] % 14);
  cmd.fdata = data[2];
  cmd.fguid = env.top->fNvsInfo.fguid;
  cmd.fDevguid = data[3] & 1 ? guidOf(0xD1) : guidOf(0x99);
  std::memcpy(&cmd.fport, data + 4, 4);
  std::vector<uint8_t> p(sizeof cmd);
  std::memcpy(p.data(), &cmd, sizeof cmd);
  if (cmd.ftype == DVM_NatCode && (data[0] & 2)) {
    // a whole wall record, the fuzz bytes laid over it, then what follows (count, records)
    std::vector<uint8_t> wall(szTVWall, 0);
    const size_t at = (size_t(data[3]) * 67) % szTVWall;
    const size_t n = std::min(size - 8, szTVWall - at);
    std::memcpy(wall.data() + at, data + 8, n);
    p.insert(p.end(), wall.begin(), wall.end());
    p.insert(p.end(), data + 8 + n, data + size);
  } else {
    p.insert(p.end(), data + 8, data + size);
  }
  DealNatCmdDataNode(*env.top, p.data(), p.size());
  if (tNatDecode *d = wallDecoder(env.man)) {
    const WallSnapshot s = snapshotOf(*d);
    (void)sceneSaveDetails(s);
    DlpSettings dlp;
    dlp.pixX = 1920, dlp.pixY = 1080, dlp.hasDlp = data[2] & 1, dlp.dlpWidth = data[2] >> 5;
    dlp.dlpHeight = data[3] >> 6, dlp.dlpSp = data[3] & 2 ? 1 : 0;
    const int rows = s.wall.frow > 0 && s.wall.frow <= 16 ? s.wall.frow : 4;
    const int cols = s.wall.frol > 0 && s.wall.frol <= 16 ? s.wall.frol : 4;
    (void)AlignWorkArea(1000, 600, rows, cols, dlp, s.wall.fVideoRectS, 128);
    (void)linkRows(s.wall);
  }
  return 0;
}
