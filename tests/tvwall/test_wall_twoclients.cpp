// Two client cores against the simulated platform: one changes the wall (link, join, a saved
// scene recalled), the other's mirror follows the platform's answers and its window, re-read
// from the mirror, shows the recalled scene.

#include <gtest/gtest.h>

#include <atomic>

#include "integration/harness.h"
#include "test_support/qt_test_app.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallmirror.h"
#include "tvwall/tfrmtvwall.h"

using namespace morvane;
using namespace morvane::itest;

namespace {

constexpr const char *kSite = R"(
[server top]
type = 8
[server a]
parent = top
[encoder e1]
server = a
channels = 9
[wall w]
server = top
rows = 3
cols = 3
outputs = 21,22,23,24,25,26,27,28,29
)";

struct WallClient {
  explicit WallClient(uint16_t port) : c(port) {
    auto hooks = std::make_shared<WallHooks>();
    hooks->changed = [this](const tRemoteCtrl &cmd, const uint8_t *, size_t) {
      if (cmd.ftype == DVM_NatCode) answers.fetch_add(1);
      if (cmd.ftype == DVM_TVSences && cmd.fsubtype == DVM_TVSencesUpdate) saved.fetch_add(1);
    };
    installWallMirror(c.host, hooks);
    EXPECT_EQ(c.preLogin().outcome, PreLoginOutcome::Ok);
    c.startServer();
  }
  tNatDecode *decoder() { return wallDecoder(*c.man); }
  WallSnapshot snap() { return snapshotOf(*decoder()); }
  bool send(const std::optional<WallCommand> &cmd) { return cmd && sendWall(*c.man, *cmd); }
  tNatDevPort *camera(int ch) {
    auto *top = static_cast<tNatNvsNode *>(c.man->getNatNvsbyId(0));
    auto *server = static_cast<tNatNvs *>(top->getNatNvsLs(0));
    return server->GetNatDevInfobyID(0)->readportbyidx(ch);
  }

  Client c;
  std::atomic<int> answers{0}, saved{0};
};

}  // namespace

TEST(WallTwoClients, ChangesOfOneReachTheOther) {
  test::qtApp();
  std::string err;
  auto site = sim::parseSite(kSite, &err);
  ASSERT_TRUE(site) << err;
  auto srv = startSim(std::move(*site));
  ASSERT_TRUE(srv);
  WallClient a(srv->port()), b(srv->port());
  ASSERT_TRUE(eventually([&] { return a.decoder() && b.decoder(); }));
  ASSERT_EQ(b.snap().outputs.size(), 9u);

  // link: 6 then 5 for screen 4's output, as a drop sends them
  const int o = outputOfScreen(a.snap(), 4);
  ASSERT_EQ(o, 4);
  tNatDevPort *cam = a.camera(2);
  ASSERT_TRUE(a.send(wallcmd::linkSurClear(o)));
  ASSERT_TRUE(a.send(wallcmd::linkSur(o, cam->device()->fNatDevInfo.guid, cam->port())));
  ASSERT_TRUE(eventually([&] {
    tNatDevPort *shown = b.snap().outputs[4].fdevport;
    return shown && shown->port() == 2;
  }));

  // join 2 x 2 from screen 0
  ASSERT_TRUE(a.send(wallcmd::links({0, 1, 3, 4}, 2, 2)));
  ASSERT_TRUE(eventually([&] { return b.snap().wall.flinks[0][3] == 4; }));
  EXPECT_EQ(b.snap().wall.flinks[0][4], -1);

  // a 9-screen scene: every output a camera, saved, cleared, recalled
  for (int i = 0; i < 9; ++i) {
    tNatDevPort *ch = a.camera(8 - i);
    ASSERT_TRUE(a.send(wallcmd::linkSur(i, ch->device()->fNatDevInfo.guid, ch->port())));
  }
  ASSERT_TRUE(eventually([&] {
    auto s = a.snap();
    for (int i = 0; i < 9; ++i)
      if (!s.outputs[i].fdevport || s.outputs[i].fdevport->port() != 8 - i) return false;
    return true;
  }));
  const auto details = sceneSaveDetails(a.snap());
  ASSERT_EQ(details.size(), 9u);
  ASSERT_TRUE(a.send(wallcmd::scenesSave("nine", details)));
  ASSERT_TRUE(eventually([&] { return a.saved.load() == 1 && b.saved.load() == 1; }));
  ASSERT_TRUE(a.send(wallcmd::linkSurClearAll()));
  ASSERT_TRUE(eventually([&] {
    for (auto &out : b.snap().outputs)
      if (out.fdevport) return false;
    return true;
  }));
  const int before = b.answers.load();
  ASSERT_TRUE(a.send(wallcmd::scenesDo(1)));
  ASSERT_TRUE(eventually([&] { return b.answers.load() - before == 9; }));  // one per output
  auto s = b.snap();
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(s.outputs[i].fdevport, nullptr) << i;
    EXPECT_EQ(s.outputs[i].fdevport->port(), 8 - i) << i;
  }

  // the other client's window, re-read from its mirror, shows the recalled cameras
  TvWallDeps d;
  d.man = b.c.man.get();
  d.send = [](const WallCommand &) { return true; };
  d.channelText = [](tNatDevPort &ch) -> std::optional<std::string> { return ch.name(); };
  TfrmTVWall w(d);
  w.handleMessage(WM_TVWallChanged, DVM_NatCodeScreenLinkSur, 0);
  for (int sc = 0; sc < 9; ++sc)
    EXPECT_EQ(w.grid()->screenAt(sc)->cameraText().toStdString(),
              s.outputs[static_cast<size_t>(sc)].fdevport->name())
        << sc;
  EXPECT_TRUE(w.grid()->screenAt(1)->isHidden());  // joined into screen 0's block
}
