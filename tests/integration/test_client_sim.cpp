// The client core against the simulated platform over loopback: pre-login, tree loading in
// every cell mode and with child servers, state notices, lying payloads and relogin after a
// server restart.
#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "harness.h"

namespace morvane::itest {
namespace {

using namespace std::chrono_literals;

// Drives the client classes directly, without the CLI, and checks the object tree they build from
// a simulator's answers. Most tests start a simulator for a chosen site, connect a Client to its
// port and call loadAll, which logs in, starts the server link and waits until the tree is
// complete; only then may devices and ports be looked up. Later changes arrive asynchronously, so
// they are awaited with eventually() before the model is read. The simulator's counters show how
// many requests and connections it took.
TEST(PreLoginSim, AcceptsRefusesAndReportsUnreachable) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  Client c(sim->port());
  PreLoginReply ok = c.preLogin();
  ASSERT_EQ(ok.outcome, PreLoginOutcome::Ok);
  EXPECT_EQ(fixedToUtf8(ok.info.fname), "演示平台");
  EXPECT_EQ(ok.info.fnodetype, ndNatNvs);
  EXPECT_EQ(ok.info.fhascell, 1);
  EXPECT_EQ(ok.rights[31], '1');
  EXPECT_EQ(c.preLogin("888888", "wrong").outcome, PreLoginOutcome::Refused);
  EXPECT_EQ(c.preLogin("nobody", "888888").outcome, PreLoginOutcome::Refused);
  // One refusal is for the wrong password and one for the unknown user; the accepted login must
  // not count.
  EXPECT_EQ(sim->counters().preLoginRefused, 2u);
  // nothing listens on port 1 (a stopped simulator's port may be taken by a parallel test)
  EXPECT_EQ(preLoginExchange("127.0.0.1", 1, "888888", "888888").outcome,
            PreLoginOutcome::Unreachable);
}

// The application object lives in an inner block, so its shutdown is finished before the bus is
// opened again and the home folder is deleted. MORVANE_HOME is set before init() so that the
// application works in a temporary folder of its own.
TEST(PreLoginSim, ApplicationLoginOnlyOnce) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  const auto home = std::filesystem::temp_directory_path() /
                    ("morvane-itest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("MORVANE_HOME", home.c_str(), 1);
  {
    tApp app;
    app.init();
    std::vector<std::string> boxes;
    // Stands in for the message box and collects the texts, so a test can check what the user
    // would see.
    auto box = [&](std::string_view t) { boxes.emplace_back(t); };
    const std::string port = std::to_string(sim->port());
    EXPECT_FALSE(platformLogin(app, "127.0.0.1", port, "bad", "888888", box));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "权限校验失败,请检测用户名及密码重新登录.");
    EXPECT_TRUE(platformLogin(app, "127.0.0.1", port, "888888", "888888", box));
    EXPECT_TRUE(app.flogin.load());
    EXPECT_EQ(fixedToUtf8(app.fnvsinfo.fname), "演示平台");
    EXPECT_TRUE(app.userTable().hasright(1, 11));
    // A further login after a success returns false, which here is not a refusal by the platform:
    // the unchanged counter shows that the platform was not asked.
    const auto before = sim->counters().preLogins;
    EXPECT_FALSE(platformLogin(app, "127.0.0.1", port, "888888", "888888", box));
    EXPECT_EQ(sim->counters().preLogins, before) << "no traffic after a success";
    EXPECT_EQ(app.makeServerLogin().port, sim->port());
  }
  // the application's shutdown stops blocking sends on the program-wide bus
  MessageBus::instance().resumeSending();
  std::filesystem::remove_all(home);
}

// Logs in, adds the server and waits for the final loading step.
void loadAll(Client &c) {
  // The ASSERT macros leave the function with a plain return, so a helper that uses them has to
  // return void.
  ASSERT_EQ(c.preLogin().outcome, PreLoginOutcome::Ok);
  c.startServer();
  // Waiting is needed because the tree arrives on the link's own time; looking up a device earlier
  // could find a model that is still half filled.
  ASSERT_TRUE(c.check->waitDone(15s)) << "tree did not complete";
}

TEST(TreeSim, DefaultSiteWithCellsOfModeOne) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &s = static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0));
  EXPECT_TRUE(s.flogined.load());
  EXPECT_EQ(s.GetDevCount(), 4);
  EXPECT_EQ(s.GetSensorcount(), 2);
  EXPECT_EQ(s.Getdevsensor(0)->fInlist.size(), 8u);
  EXPECT_EQ(s.getdev(sim::guidForKey("encoder", "park"))->readportbyidx(7)->lost(), 1);
  auto lines = c.treeLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "演示平台");
  EXPECT_EQ(lines[1], "  门岗(3/3)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  楼宇(11/12)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  仓储(16/16)"), lines.end());
  // Devices, inputs and cells all came from a single request of each kind.
  EXPECT_EQ(sim->counters().treeRequests, 1u);
  EXPECT_EQ(sim->counters().cellRequests, 1u);
  // the wall decoders are asked for once the tree is complete
  EXPECT_TRUE(eventually([&] {
    // Looks through all frames received so far on each poll, as the request may come at any moment
    // after the tree is complete.
    for (auto &f : sim->received())
      if (f.ftype == DVM_NatCode && f.fsubtype == DVM_NatCodeInfo) return true;
    return false;
  }));
}

TEST(TreeSim, NoCellsListsDevicesAndChannels) {
  sim::Site site = sim::defaultSite();
  site.root.cellMode = 0;
  site.root.newFormat = false;  // an older server: the narrow records
  auto sim = startSim(site);
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto lines = c.treeLines();
  EXPECT_EQ(lines[0], "演示平台");
  EXPECT_EQ(lines[1], "  大门");  // one channel: the device is the leaf
  EXPECT_EQ(lines[2], "  一号楼");
  EXPECT_EQ(lines[3], "    一楼大厅");
  EXPECT_EQ(sim->counters().cellRequests, 0u);
  // One server, four devices and 4 + 8 + 16 channels make 33 lines. The gate's only channel adds
  // none, since its device is the leaf.
  EXPECT_EQ(lines.size(), 1u + 4 + 4 + 8 + 16);
}

TEST(TreeSim, CellsPerDeviceInModeTwo) {
  sim::Site site = sim::defaultSite();
  site.root.cellMode = 2;
  sim::SimCell cell;
  cell.name = "库区";
  cell.id = 11;
  // Ties the cell to one device, so it is expected in that device's own cell tree and not in the
  // server's.
  cell.device = site.root.encoders[3].guid;
  for (int i = 0; i < 3; ++i) cell.cams.push_back({site.root.encoders[3].guid, i});
  sim::SimCell sub;
  sub.name = "子库";
  sub.id = 12;
  sub.cams.push_back({site.root.encoders[3].guid, 3});
  cell.children.push_back(sub);
  site.root.cells = {cell};
  auto sim = startSim(site);
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &s = static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0));
  tNatNvsDev *store = s.getdev(site.root.encoders[3].guid);
  ASSERT_TRUE(store->fNatNvsDevCell->fPlatCell.fenable);
  // Channels 0 to 2 belong to the cell itself; channel 3 is in the cell below it and must not be
  // counted here.
  EXPECT_EQ(store->fNatNvsDevCell->fPlatCell.fcams.size(), 3u);
  auto lines = c.treeLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    子库(1/1)"), lines.end());
}

// Builds a group server with two child servers: a full copy of the default site and a small branch
// with one copied encoder. Mode 8 also gives the group a cell that takes one camera from each
// child.
sim::Site childSite(uint8_t cellMode) {
  sim::Site base = sim::defaultSite();
  sim::Site site;
  site.users = base.users;
  auto &top = site.root;
  top.key = "group";
  top.guid = sim::guidForKey("server", "group");
  top.name = "总平台";
  top.nodetype = 8;
  top.cellMode = cellMode;
  sim::SimServerNode a = base.root;
  a.cellMode = 0;
  sim::SimServerNode b;
  b.key = "branch";
  b.guid = sim::guidForKey("server", "branch");
  b.name = "分平台";
  b.nodetype = 7;
  // Copies the encoder known as park, whose channel 7 is lost. It needs a new key and GUID,
  // because the first child still holds the original and a lookup by key must tell them apart.
  b.encoders.push_back(base.root.encoders[2]);
  b.encoders[0].key = "park2";
  b.encoders[0].guid = sim::guidForKey("encoder", "park2");
  // The children are copied into the list, so later changes to a or b would not reach the site.
  top.children = {a, b};
  if (cellMode == 8) {
    sim::SimCell c;
    c.name = "东区";
    c.id = 1;
    c.cams.push_back({a.encoders[0].guid, 0});
    c.cams.push_back({b.encoders[0].guid, 7});
    top.cells = {c};
  }
  // Numbering comes last, when the encoders of both children are in place.
  sim::numberCameras(site);
  return site;
}

TEST(TreeSim, ChildServersAreLoadedThroughTheTopLink) {
  auto sim = startSim(childSite(0));
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &group = static_cast<tNatNvsNode &>(*c.man->getNatNvsbyId(0));
  ASSERT_EQ(group.getcount(), 2);
  auto &b = static_cast<tNatNvs &>(*group.getNatNvsLs(1));
  EXPECT_EQ(b.name(), "分平台");
  EXPECT_EQ(b.GetDevCount(), 1);
  EXPECT_EQ(static_cast<tNatNvs &>(*group.getNatNvsLs(0)).GetDevCount(), 4);
  // Two child servers add no connections of their own: their data comes over the link to the
  // group.
  EXPECT_EQ(sim->counters().connections, 2u) << "pre-login and one command link";
  auto lines = c.treeLines();
  EXPECT_EQ(lines[0], "总平台");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  分平台"), lines.end());
  // a channel of a child server's device is found by its key
  const std::string key = GUIDToString(sim::guidForKey("encoder", "park2")) + "000007";
  // The search starts at the top, so it has to go down into the child servers to find this
  // channel.
  ASSERT_NE(c.man->getnatportbystring(key), nullptr);
  EXPECT_EQ(c.man->getnatportbystring(key)->lost(), 1);
}

TEST(TreeSim, ModeEightCellsOfTheGroupAfterTheWholeTree) {
  auto sim = startSim(childSite(8));
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &group = static_cast<tNatNvsNode &>(*c.man->getNatNvsbyId(0));
  ASSERT_EQ(group.fNatNvsDevCellM->fPlatCell.fSubCells.size(), 1u);
  auto lines = c.treeLines();
  // The cell holds the gate camera, which is on line, and channel 7 of the copied encoder, which
  // is lost, hence 1 of 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  东区(1/2)"), lines.end());
  EXPECT_EQ(sim->counters().cellRequests, 1u);
}

TEST(NoticesSim, StatesReachTheModelAndTheStateMonitor) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &s = static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0));
  tNatNvsDev *lobby = s.getdev(sim::guidForKey("encoder", "lobby"));
  ASSERT_TRUE(sim->cameraNotice("lobby", 2, DVM_RemoteMotionAlarm, 1));
  ASSERT_TRUE(sim->inputNotice("alarm1", 3, DVM_RemotesensorAlarmStart));
  // Waits for both notices before looking at the model, as each is delivered in the background.
  ASSERT_TRUE(eventually([&] { return c.state.count(WM_StateMain) >= 2; }));
  EXPECT_EQ(lobby->readportbyidx(2)->flag(&tRDNatDevPort::fmotion), 1);
  EXPECT_EQ(s.Getdevsensor(0)->GetSensorIN(3)->fstate.load(), DVM_RemotesensorAlarmStart);
  auto seen = c.state.all();
  // The camera notice was sent first, so it must also be the first one seen.
  EXPECT_EQ(seen[0].cmd.fsubtype, DVM_RemoteMotionAlarm);
  EXPECT_EQ(seen[0].cmd.fport, 2);

  // a device going off line: the device and each of its channels are reported lost
  ASSERT_TRUE(sim->setDeviceOnline("lobby", false));
  // Five messages are due: one for the device and one for each of its four channels.
  ASSERT_TRUE(eventually([&] { return c.other.count(WM_UpdateDevState) >= 5; }))
      << c.other.count(WM_UpdateDevState) << " state " << lobby->fState.load() << " seen " << c.other.all().size();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lobby->readportbyidx(i)->lost(), 1);
  EXPECT_EQ(lobby->fState.load(), 0);
}

// Nothing in the model should change on a bad payload, so there is no event to wait for. The test
// therefore sends one good notice after the bad ones: once its value 7 shows on the last channel,
// the link has got past them and still works.
TEST(FaultsSim, LyingPayloadsAreDroppedAndTheLinkStaysUsable) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  Client c(sim->port());
  loadAll(c);
  auto &s = static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0));
  for (auto kind : {sim::LieKind::Tree, sim::LieKind::Cells, sim::LieKind::State,
                    sim::LieKind::Presets, sim::LieKind::Notice})
    sim->sendLyingPayload(kind);
  sim->sendGarbage(300);
  ASSERT_TRUE(sim->cameraNotice("store", 15, DVM_RemoteCap, 7));
  ASSERT_TRUE(eventually([&] {
    return s.getdev(sim::guidForKey("encoder", "store"))->readportbyidx(15)->flag(
               &tRDNatDevPort::fcapture) == 7;
  }));
  // The device and channel counts must be those of the default site, so no bad tree or cell data
  // has been taken over.
  EXPECT_EQ(s.GetDevCount(), 4);
  EXPECT_EQ(s.getdev(sim::guidForKey("encoder", "store"))->getportcount(), 16);
}

TEST(RestartSim, LinkLogsInAgainWithoutReloadingTheTree) {
  auto sim = startSim(sim::defaultSite());
  ASSERT_TRUE(sim);
  NetTimings t;
  // Shortens the check and retry times, so that the new login comes within the test's 15 seconds.
  t.checkCycle = 50ms;
  t.retryAfter = 300ms;  // a minute in the program
  Client c(sim->port(), t);
  loadAll(c);
  const auto before = sim->counters();
  EXPECT_EQ(before.logins, 1u);
  // Refuses the client for longer than one retry interval, so a first attempt may still fail and
  // the client has to keep trying.
  sim->refuseFor(400ms);
  ASSERT_TRUE(eventually([&] { return sim->counters().logins >= before.logins + 1; }, 15s))
      << "no second login";
  // the new link carries notices again, and nothing was reloaded
  ASSERT_TRUE(eventually([&] {
    // Sends the notice again on each poll, because a counted login does not yet mean that the new
    // link is ready to pass notices on.
    sim->cameraNotice("gate", 0, DVM_RemoteCap, 3);
    auto &s = static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0));
    return s.getdev(sim::guidForKey("encoder", "gate"))->readportbyidx(0)->flag(
               &tRDNatDevPort::fcapture) == 3;
  }));
  // Compared with the counts taken before the break, these show that the tree and cells were kept,
  // not fetched again.
  EXPECT_EQ(sim->counters().treeRequests, before.treeRequests);
  EXPECT_EQ(sim->counters().cellRequests, before.cellRequests);
  EXPECT_TRUE(c.man->getNatNvsbyId(0)->flogined.load());
  EXPECT_EQ(static_cast<tNatNvs &>(*c.man->getNatNvsbyId(0)).GetDevCount(), 4);
}

}  // namespace
}  // namespace morvane::itest
