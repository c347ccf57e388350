// State notices (83), device-state notices (89) and state-request replies (88).
#include "model_support.h"

namespace morvane::test {
namespace {

const TGUID kServer = G(0x5E);
const TGUID kDev = G(0xD1);
const TGUID kHost = G(0xA1);
const TGUID kOther = G(0x0BAD);
// The clock counts in days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

// The fixture loads a device with channels 0 to 2 and a host with two inputs and two outputs, and
// puts the clock under the tests' control.
class StateTest : public ModelFixture {
 protected:
  void SetUp() override {
    host.now = [this] { return clock; };
    server = &static_cast<tNatNvs &>(addServer(kServer));
    Cmd c = own(DVM_DVLoadNvs);
    c.fguid = kServer;
    Bytes p = cmdBytes(c);
    size_t at = p.grow(2);
    p.u16(at, 0x8001);
    p.append(devInfo(true, "dev", kDev, 3, 1));
    for (int i = 0; i < 3; ++i) p.append(chanRec(true, "c", i));
    at = p.grow(2);
    p.u16(at, 1);
    p.append(hostBlock("host", kHost, 2, 2));
    feed(*server, p);
    pump();
    main.take();
  }
  tNatNvsDev &dev() { return *server->getdev(kDev); }

  // A device-state notice (89) in either form, with channel records (fport, lost).
  Bytes notice89(uint16_t fstate, std::vector<std::pair<int, uint8_t>> chans, bool newFormat = true,
                 uint32_t announce = 0) {
    Cmd c;
    c.ftype = DVM_RemoteStateChanged;
    c.fcmdguid = kOther;
    c.fguid = kDev;
    c.fDevguid = kServer;
    // The notice flags its format in fHwnd: 0x8000 for new records, 0 for old ones. A tree reply
    // uses bit 15 of its device count instead.
    c.fHwnd = newFormat ? 0x8000 : 0;
    Bytes p = cmdBytes(c);
    // announce overrides the channel count to make a lying notice; 0 stands for the true count.
    p.append(devInfo(newFormat, "dev", kDev, announce ? announce : chans.size(), fstate));
    for (auto &[port, lost] : chans) p.append(chanRec(newFormat, "c", port, lost));
    return p;
  }
  // WM_UpdateDevState messages as (lost, node).
  std::vector<std::pair<uintptr_t, tJqNodebase *>> states() {
    // take() empties what the main window has recorded, so messages of other kinds are lost with
    // this call, and the next call sees newer ones.
    std::vector<std::pair<uintptr_t, tJqNodebase *>> out;
    for (auto &m : main.take())
      if (m.msg == WM_UpdateDevState) out.emplace_back(m.w, reinterpret_cast<tJqNodebase *>(m.l));
    return out;
  }

  double clock = 46000.0;
  tNatNvs *server = nullptr;
};

TEST_F(StateTest, SameStateIsIgnoredForTenMinutes) {
  // The delays add up. The third notice comes 16 minutes after the first and 11 after the ignored
  // one, past 600 s by either measure; the last comes 6 s later and counts because its state
  // differs.
  struct Step {
    double minutesLater;
    uint16_t state;
    bool applied;
  } steps[] = {
      {0, 5, true},    // first notice always applies
      {5, 5, false},   // same state within 600 s
      {11, 5, true},   // same state after 600 s
      {0.1, 0, true},  // a different state at once
  };
  for (auto &s : steps) {
    SCOPED_TRACE(s.minutesLater);
    clock += s.minutesLater * 60 * kSecond;
    feed(*server, notice89(s.state, {{0, 0}}));
    EXPECT_EQ(!states().empty(), s.applied);
    EXPECT_EQ(dev().fState.load(), s.state);
  }
  EXPECT_EQ(dev().fNatDevInfo.fstate, 0);
}

TEST_F(StateTest, OfflineNoticeMarksEveryChannelLost) {
  // State 0 means offline in an 89 notice. The record for channel 1 says not lost, but the
  // device's state overrides it, and the unlisted channels are marked as well.
  feed(*server, notice89(0, {{1, 0}}, false));
  auto s = states();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], std::make_pair(uintptr_t(1), static_cast<tJqNodebase *>(&dev())));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i + 1].first, 1u);
    EXPECT_EQ(s[i + 1].second, dev().readportbyidx(i));
    EXPECT_EQ(dev().readportbyidx(i)->lost(), 1);
    EXPECT_TRUE(dev().readportbyidx(i)->fLostChanged.load());
  }
}

TEST_F(StateTest, OnlineNoticeUpdatesListedChannelsOnly) {
  // Entries are handled in the order of the notice, so channel 2 reports before channel 0.
  feed(*server, notice89(1, {{2, 1}, {9, 1}, {0, 0}}));
  auto s = states();
  ASSERT_EQ(s.size(), 3u);  // the device, channel 2, channel 0; port 9 matches nothing
  EXPECT_EQ(s[0].first, 0u);
  EXPECT_EQ(s[1], std::make_pair(uintptr_t(1), static_cast<tJqNodebase *>(dev().readportbyidx(2))));
  EXPECT_EQ(s[2].second, dev().readportbyidx(0));
  EXPECT_FALSE(dev().readportbyidx(0)->fLostChanged.load()) << "same value: no change";
  EXPECT_TRUE(dev().readportbyidx(2)->fLostChanged.load());
}

TEST_F(StateTest, LyingNoticeIsDropped) {
  // One record is held and 50 are announced. The whole notice is refused, its offline state
  // included, whereas a tree reply keeps what was read before the cut.
  feed(*server, notice89(0, {{0, 1}}, true, 50));
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(dev().readportbyidx(0)->lost(), 0);
}

TEST_F(StateTest, StateReplyUsesTheOppositeEncoding) {
  auto reply88 = [&](uint16_t fstate, std::vector<std::pair<int, uint8_t>> chans) {
    Cmd c = own(DVM_RemoteRequestState);
    c.fguid = kServer;
    Bytes p = cmdBytes(c);
    p.append(devInfo(true, "dev", kDev, chans.size(), fstate));
    for (auto &[port, lost] : chans) p.append(chanRec(true, "c", port, lost));
    return p;
  };
  feed(*server, reply88(1, {}));  // 1 = offline here
  auto s = states();
  // No channels are listed, yet all three are marked lost. The offline 89 notice gives four
  // messages, one of them for the device.
  ASSERT_EQ(s.size(), 3u);
  for (auto &m : s) EXPECT_EQ(m.first, 1u);
  feed(*server, reply88(0, {{1, 0}}));
  s = states();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], std::make_pair(uintptr_t(0), static_cast<tJqNodebase *>(dev().readportbyidx(1))));
  EXPECT_EQ(dev().readportbyidx(1)->lost(), 0);
  // Channel 2 was not listed in the online reply and keeps the loss set by the offline one.
  EXPECT_EQ(dev().readportbyidx(2)->lost(), 1);
}

TEST_F(StateTest, ChannelNoticeSubCodes) {
  struct Row {
    uint8_t sub;
    uint8_t tRDNatDevPort::*field;  // null: nothing changes
  } rows[] = {
      {DVM_RemoteCap, &tRDNatDevPort::fcapture},       {DVM_RemoteCapstop, &tRDNatDevPort::fcapture},
      {DVM_RemoteMotion, &tRDNatDevPort::fmotion},     {DVM_RemoteMotionstop, &tRDNatDevPort::fmotion},
      {DVM_RemoteMotionAlarm, &tRDNatDevPort::fmotion}, {DVM_RemoteMotionAlarmStop, &tRDNatDevPort::fmotion},
      {DVM_RemoteBlind, &tRDNatDevPort::fBlind},       {DVM_RemoteBlindstop, &tRDNatDevPort::fBlind},
      {DVM_RemoteBlindAlarm, &tRDNatDevPort::fBlind},  {DVM_RemoteBlindAlarmStop, &tRDNatDevPort::fBlind},
      {DVM_RemoteLost, nullptr},                       {DVM_RemoteLostAlarm, nullptr},
  };
  // Raised before each notice, so every row writes its own value, 11 to 22, and a value left by
  // the row before cannot pass.
  uint8_t value = 10;
  for (auto &r : rows) {
    SCOPED_TRACE(int(r.sub));
    tNatDevPort &ch = *dev().readportbyidx(2);
    // The whole record is saved, so the two lost codes are held to changing no field at all.
    const tRDNatDevPort before = ch.fRDNatDevPort;
    Cmd c;
    c.ftype = DVM_RemoteInfo;
    c.fsubtype = r.sub;
    c.fdata = ++value;
    c.fcmdguid = kOther;
    c.fguid = kDev;
    c.fDevguid = kServer;
    c.fport = 2;
    feed(*server, cmdBytes(c));
    if (r.field)
      EXPECT_EQ(ch.fRDNatDevPort.*(r.field), value);
    else
      EXPECT_EQ(std::memcmp(&before, &ch.fRDNatDevPort, sizeof before), 0);
    pump();
    EXPECT_EQ(state.take().size(), 1u) << "every notice reaches the state monitor";
  }
  // a channel beyond the device is ignored, but the monitor still hears of it
  Cmd c;
  c.ftype = DVM_RemoteInfo;
  c.fsubtype = DVM_RemoteCap;
  c.fcmdguid = kOther;
  c.fguid = kDev;
  c.fDevguid = kServer;
  c.fport = 3;
  feed(*server, cmdBytes(c));
  pump();
  EXPECT_EQ(state.take().size(), 1u);
}

TEST_F(StateTest, InputAndOutputNotices) {
  tdevsensor &h = *server->Getdevsensor(0);
  auto notice = [&](uint8_t devtype, int port, uint8_t sub) {
    Cmd c;
    c.ftype = DVM_RemoteInfo;
    c.fsubtype = sub;
    c.fdevtype = devtype;
    c.fcmdguid = kOther;
    c.fguid = kHost;
    c.fDevguid = kServer;
    c.fport = port;
    feed(*server, cmdBytes(c));
  };
  // fdevtype 3 addresses inputs and 4 outputs. The host has ports 0 and 1 of each, so input 2 and
  // output 5 hit nothing.
  notice(3, 1, DVM_RemotesensorAlarmStart);
  notice(4, 0, DVM_RemotesensorOutEnable);
  notice(3, 2, DVM_RemotesensorAlarmStart);  // beyond the inputs
  notice(4, 5, DVM_RemotesensorOutEnable);   // beyond the outputs
  EXPECT_EQ(h.GetSensorIN(1)->fstate.load(), DVM_RemotesensorAlarmStart);
  // An input holds 17 and an output 20 after loading, so these values show that the neighbours
  // were left alone.
  EXPECT_EQ(h.GetSensorIN(0)->fstate.load(), 17);
  EXPECT_EQ(h.GetSensorOut(0)->fstate.load(), DVM_RemotesensorOutEnable);
  EXPECT_EQ(h.GetSensorOut(1)->fstate.load(), 20);
  pump();
  EXPECT_EQ(state.take().size(), 4u);
}

TEST_F(StateTest, NoStateWindowNoCopies) {
  bus.unregisterTarget(stateH);
  Cmd c;
  c.ftype = DVM_RemoteInfo;
  c.fcmdguid = kOther;
  c.fguid = kServer;
  feed(*server, cmdBytes(c));
  pump();
  EXPECT_TRUE(state.take().empty());
}

TEST(SetDevEnable, RemembersWhetherItChanged) {
  tRDNatDevPort rec{};
  tNatDevPort ch(nullptr, rec);
  // The flag tells whether the value differs from the one before: 0 to 0 is no change, 0 to 1 is
  // one, and 1 to 1 clears the flag again. A value of 1 means lost.
  setdevenable(ch, 0);
  EXPECT_FALSE(ch.fLostChanged.load());
  setdevenable(ch, 1);
  EXPECT_TRUE(ch.fLostChanged.load());
  EXPECT_EQ(ch.lost(), 1);
  setdevenable(ch, 1);
  EXPECT_FALSE(ch.fLostChanged.load());
}

}  // namespace
}  // namespace morvane::test
