// The live-state monitor's rules without widgets: the tables built from the main tree, what
// each state report changes, the alarm list, the sound and linked-camera decisions, the menus
// and the commands they send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "devstate/logic/alarmstore.h"
#include "devstate/logic/monitor.h"
#include "devstate/logic/mainrows.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "test_support/tree_fixture.h"

using namespace morvane;
using namespace logictest;

namespace {

// "中心平台" with "门岗" (3 channels), "仓库" (1 channel) and an alarm host "主机" with three
// inputs (input 1 linked to 门岗 channel 2) and two outputs; loaded into the main tree through
// the model's events as the main window loads it.
class Monitor : public ::testing::Test {
 protected:
  // The records are filled in before the two loader events, and the events come before build,
  // because build takes its rows from the loaded tree. Anything a test needs as a row belongs
  // above the events.
  void SetUp() override {
    m.server->fNvsInfo.fguid = devGuid(200);
    setFixedUtf8(m.server->fNatLogin.DevName, "平台登录名");
    gate = m.addDevice("门岗", 1, 3);
    store = m.addDevice("仓库", 2, 1);
    // These two values are what the 仓库 row must show in the first table test, 报警录像 and 开启. The 门岗
    // channels keep their defaults and give the contrasting 未录 and 未开启.
    store->fportls[0]->setFlag(&tRDNatDevPort::fcapture, DevRDAlarm);
    store->fportls[0]->setFlag(&tRDNatDevPort::fmotion, 1);
    tRDDevSensor rec{};
    rec.guid = devGuid(50);
    setFixedUtf8(rec.fname, "主机");
    rec.finput = 3;
    rec.foutput = 2;
    m.server->fdevsensors.push_back(std::make_unique<tdevsensor>(m.server, rec));
    host = m.server->fdevsensors.back().get();
    for (int i = 0; i < 3; ++i) {
      auto in = std::make_unique<tSensorIN>(host);
      setFixedUtf8(in->fRDSensorIN.fname, "防区" + std::to_string(i));
      // Record ports start at 10 so they cannot be mistaken for list positions. Reports handed to
      // apply name an input by its position, 0 to 2, while planned commands carry this port, 10 to
      // 12.
      in->fRDSensorIN.fport = 10 + i;
      in->fstate = DVM_RemotesensorAlarmEnable;
      host->fInlist.push_back(std::move(in));
    }
    for (int i = 0; i < 2; ++i) {
      auto out = std::make_unique<tSensorOut>(host);
      setFixedUtf8(out->fRDSensorOut.fname, "警铃" + std::to_string(i));
      out->fRDSensorOut.fport = 20 + i;
      host->fOutlist.push_back(std::move(out));
    }
    host->fraycapinfos.resize(3);
    host->setraycapinfo({trayinfo{gate->fNatDevInfo.guid, 2}}, 1);
    m.server->fLoadCamOver.store(true, std::memory_order_release);
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
    // A fixed clock lets the alarm test compare an entry's time with localTimeText of the same
    // number.
    mon.setClock([] { return int64_t{1'700'000'000'000}; });
    mon.build(mainTreeRows(tree));
  }

  // Builds a report as if the fixture's platform had sent it. In these tests devtype 0 addresses a
  // camera, 1 the platform, 3 an alarm input and 4 an output; guid names the device or host, and
  // port the position below it. In a platform load report port is a figure instead, such as the 40
  // that becomes 40%.
  tRemoteCtrl report(uint8_t devtype, uint8_t sub, const TGUID &guid, int32_t port,
                     uint8_t data = 0) const {
    tRemoteCtrl r{};
    r.ftype = DVM_RemoteInfo;
    r.fsubtype = sub;
    r.fdevtype = devtype;
    r.fDevguid = m.server->fNvsInfo.fguid;
    r.fguid = guid;
    r.fport = port;
    r.fdata = data;
    return r;
  }
  StateRow *camRow(tJqNodebase *n) { return mon.tables().cameras.firstRowOf(n); }
  StateRow *inRow(int i) { return mon.tables().inputs.firstRowOf(host->fInlist[i].get()); }

  Model m;
  DevTree tree;
  // loader takes m.man and tree, and mon takes m.man. Members are initialised in declaration
  // order, so m and tree have to stay above them.
  MainLoadLogic loader{m.man, tree, [] {}};
  DevStateMonitor mon{m.man};
  tNatNvsDev *gate = nullptr, *store = nullptr;
  tdevsensor *host = nullptr;
};

TEST_F(Monitor, TablesMirrorTheTreeWithStatesFromTheRecords) {
  // A line holds the table's kind, the name indented by two spaces per tree level, then the state
  // columns. Camera columns are recording, motion, blind and lost. The single-channel 仓库 has no
  // leaf below it, so its device row carries the channel's state.
  const std::vector<std::string> expected = {
      "server\t中心平台\t\t\t\t",
      "camera\t中心平台\t\t\t\t",
      "camera\t  门岗\t\t\t\t",
      "camera\t    门岗-0\t未录\t未开启\t未开启\t未开启",
      "camera\t    门岗-1\t未录\t未开启\t未开启\t未开启",
      "camera\t    门岗-2\t未录\t未开启\t未开启\t未开启",
      "camera\t  仓库\t报警录像\t开启\t未开启\t未开启",
      "input\t中心平台\t",
      "input\t  主机\t",
      "input\t    防区0\t布防开启",
      "input\t    防区1\t布防开启",
      "input\t    防区2\t布防开启",
      "output\t中心平台\t",
      "output\t  主机\t",
      "output\t    警铃0\t正常",
      "output\t    警铃1\t正常",
  };
  std::vector<std::string> lines = mon.dumpLines();
  // the tree's camera leaves carry the channel names; the first row is the server
  EXPECT_EQ(lines, expected);
}

TEST_F(Monitor, CameraReportsChangeTheirColumnAndAddAlarms) {
  struct Case {
    uint8_t sub, data;
    int col;  // -1: image
    const char *value;
    const char *alarm;  // "" none
  };
  // Order matters: the cases run against one row, and a text differs from what the earlier cases
  // left in its column. Column 1 goes from 未开启 to 开启, 未开启, 报警 and 开启. The last step shows that the
  // end of an alarm returns to the enabled text and not to 未开启.
  const Case cases[] = {
      {DVM_RemoteCap, DevRDNormal, 0, "正常录像", ""},
      {DVM_RemoteCapstop, 0, 0, "未录", ""},
      {DVM_RemoteCap, 103, 0, "断线重连", ""},
      {DVM_RemoteCap, DevRDSch, 0, "计划录像", ""},
      {DVM_RemoteMotion, 1, 1, "开启", ""},
      {DVM_RemoteMotionstop, 0, 1, "未开启", ""},
      {DVM_RemoteBlind, 1, 2, "开启", ""},
      {DVM_RemoteBlindstop, 0, 2, "未开启", ""},
      {DVM_RemoteLost, 1, 3, "开启", ""},
      {DVM_RemoteLoststop, 0, 3, "未开启", ""},
      {DVM_RemoteMotionAlarm, 1, 1, "报警", "移动侦测报警"},
      {DVM_RemoteBlindAlarm, 1, 2, "报警", "视频遮挡报警"},
      {DVM_RemoteLostAlarm, 1, 3, "报警", "视频丢失报警"},
      {DVM_RemoteMotionAlarmStop, 0, 1, "开启", "移动侦测报警停止"},
      {DVM_RemoteBlindAlarmStop, 0, 2, "开启", "视频遮挡报警停止"},
      {DVM_RemoteLostAlarmStop, 0, 3, "开启", "视频丢失报警停止"},
      {DVM_RemoteNodeOnlineOff, 0, -1, "4", "掉线"},
      {DVM_RemoteNodeOnline, 0, -1, "2", "上线"},
  };
  StateRow *ch1 = camRow(gate->fportls[1].get());
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.sub));
    ReportEffect fx = mon.apply(report(0, c.sub, gate->fNatDevInfo.guid, 1, c.data));
    ASSERT_TRUE(fx.applied);
    if (c.col >= 0)
      EXPECT_EQ(ch1->cols[c.col], c.value);
    else
      EXPECT_EQ(std::to_string(ch1->image), c.value);
    if (*c.alarm) {
      ASSERT_TRUE(fx.alarm);
      EXPECT_EQ(fx.alarm->type, "紧急");
      // The entry names the platform and the device, not the channel: the report is for channel 1,
      // whose own row is called 门岗-1.
      EXPECT_EQ(fx.alarm->object, "NVS:中心平台摄像机:门岗");
      EXPECT_EQ(fx.alarm->text, c.alarm);
      EXPECT_EQ(fx.alarm->time, localTimeText(1'700'000'000'000));
    } else {
      EXPECT_FALSE(fx.alarm);
    }
  }
  // the single-channel device's own row takes its reports
  mon.apply(report(0, DVM_RemoteMotionAlarm, store->fNatDevInfo.guid, 0, 1));
  EXPECT_EQ(camRow(store)->cols[1], "报警");
}

TEST_F(Monitor, ReportsForUnknownOrOutOfRangeObjectsAreDropped) {
  const size_t alarms = mon.alarms().size();
  // An entry is valid but for one detail. The bad ports are the first past the end, as 门岗 has
  // channels 0 to 2 and the host inputs 0 to 2 and outputs 0 to 1, plus -1 for a negative index.
  // Sub-codes are checked against the device type too: an input's alarm code sent with type 4 is
  // refused.
  const tRemoteCtrl dropped[] = {
      report(0, DVM_RemoteMotionAlarm, devGuid(99), 0),           // unknown device
      report(0, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, 3),  // no channel 3
      report(0, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, -1),
      report(0, 77, gate->fNatDevInfo.guid, 0),                   // unknown sub-code
      report(3, DVM_RemotesensorAlarmStart, host->fRDDevSensor.guid, 3),  // no input 3
      report(3, DVM_RemotesensorAlarmStart, gate->fNatDevInfo.guid, 0),   // not a host
      report(4, DVM_RemotesensorOutEnable, host->fRDDevSensor.guid, 2),   // no output 2
      report(4, DVM_RemotesensorAlarmStart, host->fRDDevSensor.guid, 0),  // not an output code
      report(2, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, 0),        // other kind
  };
  for (const tRemoteCtrl &r : dropped) EXPECT_FALSE(mon.apply(r).applied);
  tRemoteCtrl otherPlatform = report(1, DVM_RemoteNodeStatus, devGuid(98), 0);
  otherPlatform.fDevguid = devGuid(98);
  EXPECT_FALSE(mon.apply(otherPlatform).applied);
  EXPECT_EQ(mon.alarms().size(), alarms);
}

TEST_F(Monitor, LoadFiguresAndDiskReport) {
  struct Case {
    uint32_t rx;
    int32_t tx;
    const char *rxText, *txText;
  };
  // The unit changes above 1024, not at it: 1024 is still written in K, while 1025 / 1024 = 1.001
  // becomes 1.00 M/s. 1536 / 1024 gives 1.50.
  const Case cases[] = {{2048, 512, "2.00 M/s", "512 K/s"},
                        {1024, 1025, "1024 K/s", "1.00 M/s"},
                        {0, 1536, "0 K/s", "1.50 M/s"}};
  for (const Case &c : cases) {
    tRemoteCtrl r = report(1, DVM_RemoteNodeStatus, m.server->fNvsInfo.fguid, 40);
    // A load report reuses general fields for its figures: fcmdid fills the first column, fport
    // the second, fiobase the third and fHwnd the fourth.
    r.fcmdid = 7;
    r.fiobase = c.rx;
    r.fHwnd = c.tx;
    ASSERT_TRUE(mon.apply(r).applied);
    const StateRow *row = mon.tables().computers.firstRowOf(m.server);
    EXPECT_EQ(row->cols, (std::vector<std::string>{"7%", "40%", c.rxText, c.txText}));
  }
  ReportEffect fx =
      mon.apply(report(1, DVM_NvsFileReportDiskCreatefile, m.server->fNvsInfo.fguid, 0));
  ASSERT_TRUE(fx.alarm);
  // A disk entry takes the name from the platform's login record, whereas camera and input entries
  // use 中心平台, the name shown in the tree. SetUp gives the two different values, so a mix-up shows.
  EXPECT_EQ(fx.alarm->object, "NVS:平台登录名");
  EXPECT_EQ(fx.alarm->text, "磁盘分配文件失败，可能是磁盘系统出问题。");
}

// The steps build on one another: input 0 and then input 1 go into alarm, and they end in the same
// order. The sound decision depends on what is still alarming, so moving a step changes the later
// expectations.
TEST_F(Monitor, InputAlarmsSoundAndLinkedCamera) {
  const TGUID hg = host->fRDDevSensor.guid;
  // input 0 has no capture link: an entry, no sound, nothing shown
  ReportEffect a = mon.apply(report(3, DVM_RemotesensorAlarmStart, hg, 0));
  EXPECT_EQ(inRow(0)->cols[0], "报警触发");
  ASSERT_TRUE(a.alarm);
  EXPECT_EQ(a.alarm->object, "NVS:中心平台报警输入:防区0");
  EXPECT_EQ(a.alarm->text, "输入报警触发");
  EXPECT_EQ(a.sound, SoundAction::None);
  EXPECT_EQ(a.showChannel, nullptr);
  // input 1 is linked to 门岗 channel 2: sound and the camera shown
  ReportEffect b = mon.apply(report(3, DVM_RemotesensorAlarmStart, hg, 1));
  EXPECT_EQ(b.sound, SoundAction::Play);
  EXPECT_EQ(b.showChannel, gate->fportls[2].get());
  EXPECT_EQ(b.showCameraId, gate->fportls[2]->cameraId());
  // the first end leaves the sound on while input 1 still alarms
  ReportEffect c = mon.apply(report(3, DVM_RemotesensorAlarmStop, hg, 0, 0));
  EXPECT_EQ(inRow(0)->cols[0], "布防关闭");
  EXPECT_EQ(c.alarm->text, "输入报警停止");
  EXPECT_EQ(c.sound, SoundAction::None);
  ReportEffect d = mon.apply(report(3, DVM_RemotesensorAlarmStop, hg, 1, 1));
  EXPECT_EQ(inRow(1)->cols[0], "布防开启");
  EXPECT_EQ(d.sound, SoundAction::Stop);
  // arming changes the text and adds no entry
  ReportEffect e = mon.apply(report(3, DVM_RemotesensorAlarmDisEnable, hg, 2));
  EXPECT_EQ(inRow(2)->cols[0], "布防关闭");
  EXPECT_FALSE(e.alarm);
  mon.apply(report(3, DVM_RemotesensorAlarmEnable, hg, 2));
  EXPECT_EQ(inRow(2)->cols[0], "布防开启");
  // outputs
  mon.apply(report(4, DVM_RemotesensorOutEnable, hg, 1));
  EXPECT_EQ(mon.tables().outputs.firstRowOf(host->fOutlist[1].get())->cols[0], "正在输出");
  mon.apply(report(4, DVM_RemotesensorOutDisEnable, hg, 1));
  EXPECT_EQ(mon.tables().outputs.firstRowOf(host->fOutlist[1].get())->cols[0], "正常");
}

TEST_F(Monitor, SoundDisabledNeverPlays) {
  mon.setAlarmSound(false);
  // Input 1 is used because its camera link makes it play when sound is on; input 0 would give
  // None either way.
  EXPECT_EQ(mon.apply(report(3, DVM_RemotesensorAlarmStart, host->fRDDevSensor.guid, 1)).sound,
            SoundAction::None);
}

TEST_F(Monitor, AlarmListKeepsTheNewestEntriesAndAcknowledgement) {
  // Five more than the list holds. Ids count from 1, so entries 1 to 5 are pushed out and the
  // oldest one left has id 6.
  for (size_t i = 0; i < kMaxAlarmEntries + 5; ++i)
    mon.apply(report(0, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, 0, 1));
  ASSERT_EQ(mon.alarms().size(), kMaxAlarmEntries);
  EXPECT_EQ(mon.alarms().front().id, 6u);
  EXPECT_EQ(mon.unacknowledged(), kMaxAlarmEntries);
  // The result lists the ids that were newly acknowledged; 999999 matches no entry and is skipped
  // without failing the others.
  auto done = mon.acknowledge({6, 7, 999999}, "888888", "查看过");
  EXPECT_EQ(done, (std::vector<uint64_t>{6, 7}));
  EXPECT_EQ(mon.alarms().front().ackUser, "888888");
  EXPECT_EQ(mon.alarms().front().ackNote, "查看过");
  EXPECT_EQ(mon.unacknowledged(), kMaxAlarmEntries - 2);
  // acknowledging again changes nothing
  EXPECT_TRUE(mon.acknowledge({6}, "x", "y").empty());
}

TEST_F(Monitor, MenuEnablingByRowKind) {
  using M = MenuItem;
  StateRow *platform = mon.tables().cameras.firstRowOf(m.server);
  StateRow *device = camRow(gate);
  StateRow *channel = camRow(gate->fportls[0].get());
  StateRow *hostRow = mon.tables().inputs.firstRowOf(host);
  StateRow *inputRow = inRow(0);
  StateRow *platformIn = mon.tables().inputs.firstRowOf(m.server);
  StateRow *outRow = mon.tables().outputs.firstRowOf(host->fOutlist[0].get());
  struct Case {
    M item;
    const StateRow *row;
    bool enabled;
  };
  // ncamCapAll works on the platform's camera row and ncamCap on a device row, not the reverse.
  // Inputs differ: nsensorAll belongs to the host row, and the platform row refuses it. Enabled
  // does not promise a command, since ncamCap is enabled on 门岗 but planMenuCommands returns
  // nothing for that three-channel device.
  const Case cases[] = {
      {M::ncamCapAll, platform, true},     {M::ncamCapAll, device, false},
      {M::ncamCap, platform, false},       {M::ncamCap, device, true},
      {M::ncamMotion, channel, true},      {M::ncamMotionStopAll, channel, false},
      {M::N1, platform, true},             {M::N5, nullptr, true},
      {M::nCamSet, device, true},          {M::nCamBtchSet, channel, true},
      {M::nCamSet, platform, false},       {M::nCamBtchSet, platform, false},
      {M::nSensorDevSet, hostRow, true},   {M::nSensorDevSet, inputRow, false},
      {M::nsensorSet, inputRow, true},     {M::nsensorBch, inputRow, true},
      {M::nsensorSet, hostRow, false},     {M::nsensorBch, platformIn, false},
      {M::nsensorAll, hostRow, true},      {M::nsensorAll, inputRow, false},
      {M::nsensor, inputRow, true},        {M::nsensorDis, hostRow, false},
      {M::nsensor, platformIn, false},     {M::nsensorAll, platformIn, false},
      {M::nOUtBegin, outRow, true},
      {M::nOUtEnd, hostRow, false},        {M::ncamCap, nullptr, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(menuItemEnabled(c.item, c.row), c.enabled) << menuItem(c.item).name;
}

TEST_F(Monitor, ArmAllSendsOneCommandPerInputWithItsPort) {
  auto cmds = planMenuCommands(MenuItem::nsensorAll, mon.tables().inputs.firstRowOf(host));
  ASSERT_EQ(cmds.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cmds[i].via, host);
    EXPECT_EQ(cmds[i].cmd.ftype, DVM_RemoteCtrl);
    EXPECT_EQ(cmds[i].cmd.fsubtype, DVM_RemotesensorAlarmEnable);
    EXPECT_EQ(cmds[i].cmd.fdevtype, 3);
    EXPECT_EQ(cmds[i].cmd.fneedback, 0);
    EXPECT_EQ(cmds[i].cmd.fguid, host->fRDDevSensor.guid);
    EXPECT_EQ(cmds[i].cmd.fport, static_cast<int32_t>(10 + i));
  }
  auto out = planMenuCommands(MenuItem::nOUtBegin,
                              mon.tables().outputs.firstRowOf(host->fOutlist[1].get()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cmd.fdevtype, 4);
  EXPECT_EQ(out[0].cmd.fport, 21);
  EXPECT_EQ(out[0].cmd.fsubtype, DVM_RemotesensorOutEnable);
}

TEST_F(Monitor, CameraCommandsAndAllOnAPlatformReachEveryCameraOnce) {
  auto dev = planMenuCommands(MenuItem::ncamCap, camRow(store));
  ASSERT_EQ(dev.size(), 1u);
  EXPECT_EQ(dev[0].via, store);
  EXPECT_EQ(dev[0].cmd.fport, 0);
  EXPECT_EQ(dev[0].cmd.fdevtype, 0);
  auto ch = planMenuCommands(MenuItem::N4, camRow(gate->fportls[2].get()));
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].cmd.fsubtype, DVM_RemoteBlindAlarm);
  EXPECT_EQ(ch[0].cmd.fport, 2);
  EXPECT_EQ(ch[0].cmd.fguid, gate->fNatDevInfo.guid);
  // a row with children refuses the single action
  EXPECT_TRUE(planMenuCommands(MenuItem::ncamCap, camRow(gate)).empty());
  auto all = planMenuCommands(MenuItem::ncamCapAll, mon.tables().cameras.firstRowOf(m.server));
  std::vector<std::pair<tJqNodebase *, int32_t>> got;
  for (auto &p : all) got.emplace_back(p.via, p.cmd.fport);
  EXPECT_EQ(got, (std::vector<std::pair<tJqNodebase *, int32_t>>{
                     {gate, 0}, {gate, 1}, {gate, 2}, {store, 0}}));
}

TEST_F(Monitor, ConfirmationsMatchGuidPortAndSubcode) {
  ConfirmTracker t;
  auto cmds = planMenuCommands(MenuItem::nsensorAll, mon.tables().inputs.firstRowOf(host));
  const auto now = ConfirmTracker::Clock::now();
  for (auto &c : cmds) t.expect(c.cmd, c.object, now + std::chrono::seconds(5));
  // Three commands wait. The right guid and port with the wrong sub-code must not use up an entry,
  // otherwise the matching report after it would find none. The port is the record's 10 for input
  // 0, because it is compared with the command that was sent.
  tRemoteCtrl wrongSub = report(3, DVM_RemotesensorAlarmDisEnable, host->fRDDevSensor.guid, 10);
  EXPECT_TRUE(t.confirm(wrongSub).empty());
  auto ok = t.confirm(report(3, DVM_RemotesensorAlarmEnable, host->fRDDevSensor.guid, 10));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].object, "防区0");
  EXPECT_TRUE(t.expired(now + std::chrono::seconds(4)).empty());
  // An entry expires at its deadline, not after it: nothing at 4 s, the two unconfirmed ones at 5
  // s. They are removed as they are returned, which leaves none pending.
  EXPECT_EQ(t.expired(now + std::chrono::seconds(5)).size(), 2u);
  EXPECT_EQ(t.pending(), 0u);
}

// A node group above a platform, and organisation cells holding channels.
TEST(MonitorTables, NodeGroupsCellsAndChannelsInCells) {
  Model m;
  m.server->fNvsInfo.fguid = devGuid(200);
  tNatNvsDev *d = m.addDevice("门岗", 1, 2);
  tNatNvsDev *single = m.addDevice("仓库", 2, 1);
  tNatLogin groupLogin{};
  groupLogin.devtype = 1;
  groupLogin.guid = devGuid(201);
  auto *group = static_cast<tNatNvsNode *>(m.man.addNvsNode(groupLogin, false));
  setFixedUtf8(group->fNvsInfo.fname, "分组");
  tNatNvsDevCell cell(m.server, nullptr);
  tNatNvsDevCell sub(m.server, &cell);
  // The rows are written by hand in display order; the fourth field is the depth, which becomes
  // two spaces of indent per step in the dump. 门岗-1 and 仓库 appear twice, in a cell and in the
  // device part.
  const std::vector<MainTreeRow> rows = {
      {m.server, "中心平台", 1, 0, true},
      {&cell, "一楼(1/2)", 1, 1, true},
      {&sub, "大厅", 1, 2, true},
      {d->fportls[1].get(), "门岗-1", 2, 3, false},
      {single->fportls[0].get(), "仓库", 2, 3, false},
      {d, "门岗", 2, 1, true},
      {d->fportls[0].get(), "门岗-0", 2, 2, false},
      {d->fportls[1].get(), "门岗-1", 2, 2, false},
      {single, "仓库", 2, 1, false},
      {group, "分组", 1, 0, false},
  };
  DevStateMonitor mon(m.man);
  mon.build(rows);
  std::vector<std::string> cams;
  for (const std::string &l : mon.dumpLines())
    if (l.rfind("camera\t", 0) == 0) cams.push_back(l.substr(7, l.find('\t', 7) - 7));
  EXPECT_EQ(cams, (std::vector<std::string>{"中心平台", "  一楼(1/2)", "    大厅", "      门岗-1",
                                            "      仓库", "  门岗", "    门岗-0", "    门岗-1",
                                            "  仓库", "分组"}));
  EXPECT_EQ(mon.tables().computers.count(), 2u);
  EXPECT_EQ(mon.tables().inputs.count(), 2u);  // the group's row is bare
  // a report reaches the channel under its device and in the cell
  tRemoteCtrl r{};
  r.ftype = DVM_RemoteInfo;
  r.fsubtype = DVM_RemoteLostAlarm;
  r.fDevguid = m.server->fNvsInfo.fguid;
  r.fguid = d->fNatDevInfo.guid;
  r.fport = 1;
  EXPECT_EQ(mon.apply(r).changed.size(), 2u);
  // "全部…" on the platform: every camera below it once, cells included
  auto all = planMenuCommands(MenuItem::ncamMotionAll, mon.tables().cameras.firstRowOf(m.server));
  // Five rows stand for cameras, but 门岗 channel 1 and 仓库 have two each, which leaves three
  // commands.
  EXPECT_EQ(all.size(), 3u);
}

}  // namespace

namespace {

TEST(AlarmHistory, UnacknowledgedEntriesComeBackWithTheirIds) {
  TempDir dir;
  const std::string file = dir.file("AlarmHistory.dat");
  {
    // The inner scope ends before the file is opened again, so what the second store reads has
    // come from the file and not from this object.
    AlarmHistoryStore s;
    ASSERT_TRUE(s.open(file));
    for (uint64_t i = 1; i <= 3; ++i) {
      AlarmEntry e;
      e.id = i;
      e.time = "2026-12-18 10:00:0" + std::to_string(i);
      e.object = "对象" + std::to_string(i);
      e.text = "输入报警触发";
      ASSERT_TRUE(s.add(e));
    }
    // Only the id and the acknowledgement fields are set: the stored entry is found by its id, and
    // object and text need not be repeated.
    AlarmEntry two;
    two.id = 2;
    two.ackUser = "888888";
    two.ackTime = "2026-12-18 11:00:00";
    two.ackNote = "已处理";
    ASSERT_TRUE(s.acknowledge({two}));
  }
  AlarmHistoryStore s;
  ASSERT_TRUE(s.open(file));
  EXPECT_EQ(s.maxId(), 3u);
  auto back = s.unacknowledged();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, 1u);
  EXPECT_EQ(back[1].object, "对象3");
  Model m;
  DevStateMonitor mon(m.man);
  mon.restore(back);
  // New alarms continue at 4, past the ids already in the file, so a later acknowledgement cannot
  // hit an older entry with the same number.
  mon.setNextId(s.maxId() + 1);
  EXPECT_EQ(mon.unacknowledged(), 2u);
  EXPECT_FALSE(s.open("/nonexistent-dir/AlarmHistory.dat"));
}

TEST(CamIds, SavedLoadedAndImported) {
  TempDir dir;
  const std::string db = dir.file("ClientDb.dat");
  {
    // The handle owns the connection and closes it at the end of this scope, before saveCamIds
    // opens the same file.
    SqliteHandle h;
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    h.reset(raw);
    ASSERT_TRUE(sqliteExec(raw, "CREATE TABLE JQRDNatDevPort ([Id] INTEGER PRIMARY KEY, [DevName] "
                                "VARCHAR (50), [fcapture] INTEGER, [fmotion] INTEGER, [fBlind] "
                                "INTEGER, [flost] INTEGER, [fport] INTEGER, [fSipID] VARCHAR "
                                "(38), [fparentguid] VARCHAR (38))"));
  }
  ASSERT_TRUE(saveCamIds(db, {{devGuid(1), 0, "34020000001320000001"}, {devGuid(1), 2, "X2"}}));
  ASSERT_TRUE(saveCamIds(db, {{devGuid(1), 2, "Y2"}}));  // replaces, never duplicates
  auto rows = loadCamIds(db);
  // Device and port together identify a row: ports 0 and 2 of one device stay apart, and the
  // second save of port 2 only changes its id.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "34020000001320000001");
  EXPECT_EQ(rows[1].port, 2);
  EXPECT_EQ(rows[1].id, "Y2");
  std::string err;
  EXPECT_FALSE(saveCamIds(dir.file("none/x.dat"), {{devGuid(1), 0, "a"}}, &err));

  // The camera key is the device guid followed by the port in six digits, here port 2.
  const std::string id = GUIDToString(devGuid(1)) + "000002";
  // Five lines go in. The first gives the pair, with the CR stripped after ABC; the blank one is
  // ignored; the other three count as bad: an unknown key, an empty id and an id of 21 characters.
  auto imp = parseCamIdFile(id + ",ABC\r\n\r\nnot-a-camera,1\n" + id + ",\n" +
                            GUIDToString(devGuid(1)) + "000000,123456789012345678901\n");
  ASSERT_EQ(imp.pairs.size(), 1u);
  EXPECT_EQ(imp.pairs[0].second, "ABC");
  EXPECT_EQ(imp.badLines.size(), 3u);
}

}  // namespace
