// Routing of incoming commands, lifting, reply copies for windows, stamping and addressing.
#include "../net/log_recorder.h"
#include "model_support.h"

namespace morvane::test {
namespace {

const TGUID kServer = G(0x5E);
const TGUID kDev = G(0xD1);
const TGUID kHost = G(0xA1);
const TGUID kOther = G(0x0BAD);  // another client

// Each test starts from a loaded tree: one server, one device with channels 0 and 1, and one alarm
// host with two inputs and one output. The tree is built by feeding a real load reply, not by
// filling in the objects.
class DispatchTest : public ModelFixture {
 public:
  void SetUp() override {
    server = &static_cast<tNatNvs &>(addServer(kServer));
    Cmd c = own(DVM_DVLoadNvs);
    c.fguid = kServer;
    Bytes p = cmdBytes(c);
    size_t at = p.grow(2);
    // Bit 15 announces records in the new format and the low bits count the devices, so 0x8001
    // means one new-format device. The records below must be built with true to match.
    p.u16(at, 0x8001);
    p.append(devInfo(true, "dev", kDev, 2));
    p.append(chanRec(true, "c0", 0));
    p.append(chanRec(true, "c1", 1));
    at = p.grow(2);
    p.u16(at, 1);
    p.append(hostBlock("host", kHost, 2, 1));
    feed(*server, p);
    pump();
    // Messages and packets caused by loading the tree are thrown away, so the counts and sent[0]
    // in the tests refer to their own traffic.
    main.take();
    link().sent.clear();
  }
  tNatNvsDev &dev() { return *server->getdev(kDev); }
  tNatNvs *server = nullptr;
};

// Which node handles a command, by sender, code and addressed object.
TEST_F(DispatchTest, TargetSearchAndLiftingTable) {
  struct Row {
    const char *what;
    uint8_t code;
    bool mine;
    TGUID fguid, fDevguid;
    tJqNodebase *(*expect)(DispatchTest &);
  };
  auto srv = [](DispatchTest &t) -> tJqNodebase * { return t.server; };
  auto devn = [](DispatchTest &t) -> tJqNodebase * { return &t.dev(); };
  auto hostn = [](DispatchTest &t) -> tJqNodebase * { return t.server->Getdevsensor(0); };
  auto none = [](DispatchTest &) -> tJqNodebase * { return nullptr; };
  const Row rows[] = {
      {"reply about the server", DVM_RemoteParamDev, true, kServer, TGUID{}, srv},
      {"reply about a device is lifted to the server", DVM_RemoteParamDev, true, kDev, kServer, srv},
      {"reply about an alarm host is lifted too", DVM_RemoteLog, true, kHost, kServer, srv},
      {"state notice about a device stays with it", DVM_RemoteInfo, true, kDev, kServer, devn},
      {"device-state notice stays with the device", DVM_RemoteStateChanged, false, kDev, kServer,
       devn},
      {"state notice about a host stays with it", DVM_RemoteInfo, false, kHost, kServer, hostn},
      {"unknown object", DVM_RemoteParamDev, true, G(0x999), kServer, none},
      {"a login reply echoes the login's zero GUIDs", DVM_login, true, TGUID{}, kServer, srv},
      {"unknown routing server", DVM_RemoteParamDev, true, kDev, G(0x998), none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    tRemoteCtrl cmd{};
    cmd.ftype = r.code;
    cmd.fguid = r.fguid;
    cmd.fDevguid = r.fDevguid;
    // findCommandTarget() looks up the object, then liftTarget() may move the result to the
    // parent, depending on the code: kDev with DVM_RemoteParamDev ends at the server, kDev with
    // DVM_RemoteInfo stays at the device. An unknown GUID has to come out of both steps as
    // nullptr.
    EXPECT_EQ(liftTarget(findCommandTarget(*server, cmd), r.code), r.expect(*this));
  }
  // channels, inputs and outputs hand over one level up
  EXPECT_EQ(liftTarget(dev().readportbyidx(0), DVM_RemoteInfo), &dev());
  EXPECT_EQ(liftTarget(server->Getdevsensor(0)->GetSensorIN(0), DVM_RemoteStateChanged),
            server->Getdevsensor(0));
  EXPECT_EQ(liftTarget(&dev(), DVM_PlayQry), server);
}

TEST_F(DispatchTest, ForeignCommandsOnlyStatesAndWallReachTheModel) {
  // a state notice of another client about a channel updates it and reaches the monitor
  Cmd n;
  n.ftype = DVM_RemoteInfo;
  n.fsubtype = DVM_RemoteCap;
  n.fdata = 2;
  n.fcmdguid = kOther;
  n.fguid = kDev;
  n.fDevguid = kServer;
  n.fport = 1;
  feed(*server, cmdBytes(n));
  // Read before pump(): the model is changed inside feed(), while the monitor's copy is collected
  // after pump(). fport 1 picks the channel and fdata 2 becomes the flag.
  EXPECT_EQ(dev().readportbyidx(1)->flag(&tRDNatDevPort::fcapture), 2);
  pump();
  auto st = state.take();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].w, uintptr_t(DVM_RemoteInfo));

  // a foreign search reply (55) is ignored
  Cmd q;
  q.ftype = DVM_PlayQry;
  q.fcmdguid = kOther;
  q.fguid = kServer;
  q.fHwnd = winH;
  Bytes p = cmdBytes(q);
  // The reply is complete, holds one entry and names a valid window, so it is the foreign fcmdguid
  // that keeps it from the window.
  size_t at = p.grow(4 + 1280);
  p.u32(at, 1);
  feed(*server, p);
  pump();
  EXPECT_TRUE(win.take().empty());
}

TEST_F(DispatchTest, ShortPayloadsAreDropped) {
  LogRecorder log;
  // 60 bytes: not even a command record (a 96 reply of that size never reaches a window)
  Bytes p = cmdBytes(own(DVM_RemoteParamDev));
  // A command record takes 68 bytes, so 60 cuts into the record itself and none of its fields may
  // be acted on.
  p.b.resize(60);
  feed(*server, p);
  pump();
  EXPECT_TRUE(win.take().empty());
  EXPECT_EQ(log.countContaining("command dropped"), 1);
}

TEST_F(DispatchTest, ParameterReplyCopiesGoToTheRequestingWindow) {
  Cmd c = own(DVM_RemoteParamDev);
  c.fguid = kDev;
  c.fDevguid = kServer;
  c.fHwnd = winH;
  c.fport = 3;
  Bytes p = cmdBytes(c);
  size_t at = p.grow(5);
  p.text(at, "ABCDE");
  win.onMessage = [](Msg &m) {
    // The pointers are followed while the message is being handled, so the test does not rely on
    // the buffers living on until take().
    auto *data = reinterpret_cast<const uint8_t *>(m.w);
    m.bytes.assign(data, data + replyBytesLength(data));
    m.bytes.push_back(static_cast<uint8_t>(reinterpret_cast<const tRemoteCtrl *>(m.l)->fport));
  };
  feed(*server, p);
  pump();
  auto msgs = win.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg, WM_StateMain);
  // the data copy, then the record copy whose fport now holds the data length
  EXPECT_EQ(msgs[0].bytes, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 5}));
}

TEST_F(DispatchTest, SearchRepliesByKind) {
  // count is what the reply announces and entries is what it holds, so a lying reply can be built.
  // After the 68-byte record come a 4-byte count and entries of 1280 bytes.
  auto reply = [&](uint32_t count, size_t entries, uint8_t devtype, uint8_t tag) {
    Cmd c = own(DVM_PlayQry);
    c.fguid = kServer;
    c.fHwnd = winH;
    c.fdevtype = devtype;
    c.fdata = tag;
    Bytes p = cmdBytes(c);
    size_t at = p.grow(4 + entries * 1280);
    p.u32(at, count);
    // Entry i gets i + 7 at its offset 272, which the window reads back as fJQFileFlag.fport.
    // Entry 1 therefore carries 8, and finding it there shows that the 1280-byte stride matches
    // tJQPlayFileinfo.
    for (size_t i = 0; i < entries; ++i) p.u16(at + 4 + i * 1280 + 272, static_cast<uint16_t>(i + 7));
    return p;
  };
  feed(*server, reply(0, 0, 0, 4));
  pump();
  {
    // an empty answer still reaches the window, which empties the row it asked for
    auto empty = win.take();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].msg, WM_PLayMain);
    // The parameter packs two numbers, the entry count plus 10000 times the tag sent in fdata: 0 +
    // 40000 here, 2 + 30000 below.
    EXPECT_EQ(empty[0].l, 10000 * 4);
  }

  // Set after the empty answer, which has no entry [1] to read. The check of the message code
  // keeps the handler from reading the later WM_StateMain message as an array of entries.
  win.onMessage = [](Msg &m) {
    if (m.msg == WM_PLayMain)
      m.bytes.push_back(static_cast<uint8_t>(
          reinterpret_cast<const tJQPlayFileinfo *>(m.w)[1].fJQFileFlag.fport));
  };
  feed(*server, reply(2, 2, 0, 3));
  pump();
  auto msgs = win.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg, WM_PLayMain);
  EXPECT_EQ(msgs[0].l, 2 + 10000 * 3);
  EXPECT_EQ(msgs[0].bytes, std::vector<uint8_t>{8});

  feed(*server, reply(5, 2, 0, 0));  // announces more entries than it holds
  pump();
  EXPECT_TRUE(win.take().empty());

  // device-side results: the payload minus one byte, for the window to read
  Bytes dev = reply(1, 1, 1, 0);
  feed(*server, dev);
  pump();
  msgs = win.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg, WM_StateMain);
  EXPECT_EQ(msgs[0].l, static_cast<intptr_t>(dev.size() - 1));
}

TEST_F(DispatchTest, PresetsAreSentEvenWhenEmpty) {
  main.onMessage = [](Msg &m) {
    auto *p = reinterpret_cast<const tPreset *>(m.l);
    for (uintptr_t i = 0; i < m.w; ++i) m.bytes.push_back(static_cast<uint8_t>(p[i].index));
  };
  auto presets = [&](uint32_t n, uint32_t held) {
    Cmd c = own(DVM_Ptz);
    c.fsubtype = DVM_PtzPresets;
    c.fguid = kDev;
    c.fDevguid = kServer;
    Bytes p = cmdBytes(c);
    size_t at = p.grow(4 + held * 132);
    p.u32(at, n);
    for (uint32_t i = 0; i < held; ++i) {
      p.u32(at + 4 + i * 132, 10 + i);
      p.text(at + 8 + i * 132, "preset");
    }
    return p;
  };
  feed(*server, presets(0, 0));
  feed(*server, presets(2, 2));
  feed(*server, presets(3, 2));  // lying count: dropped
  auto msgs = main.take();  // sent, so already handled
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].msg, WM_PresetsBack);
  EXPECT_EQ(msgs[0].w, 0u);
  EXPECT_EQ(msgs[1].w, 2u);
  EXPECT_EQ(msgs[1].bytes, (std::vector<uint8_t>{10, 11}));
}

TEST_F(DispatchTest, SceneSubCodes) {
  // A non-negative n builds a list, with a 2-byte count before the records. A negative n builds
  // one bare record, and recsize 0 then leaves the command record alone.
  auto scenes = [&](uint8_t sub, int n, size_t recsize) {
    Cmd c;
    c.ftype = DVM_TVSences;
    c.fsubtype = sub;
    c.fcmdguid = kOther;  // scenes are handled whoever caused them
    c.fport = 42;
    Bytes p = cmdBytes(c);
    if (n >= 0) {
      size_t at = p.grow(2 + n * recsize);
      p.u16(at, static_cast<uint16_t>(n));
    } else {
      p.grow(recsize);
    }
    return p;
  };
  // Seven commands go in and five messages come out: an empty scene list and DVM_TVSencesDo post
  // nothing. An empty preset list, by contrast, is passed on.
  feed(*server, scenes(DVM_TVSencesLoad, 0, 72));
  feed(*server, scenes(DVM_TVSencesLoad, 2, 72));
  feed(*server, scenes(DVM_TVSencesUpdate, -1, 72));
  feed(*server, scenes(DVM_TVSencesDel, -1, 0));
  feed(*server, scenes(DVM_TVWALLSencesLoad, 3, 56));
  feed(*server, scenes(DVM_TVWALLSencesUpdate, -1, 56));
  feed(*server, scenes(DVM_TVSencesDo, -1, 0));
  auto msgs = main.take();
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[0].msg, WM_LoadTVSences);
  EXPECT_EQ(msgs[0].w, 2u);
  EXPECT_EQ(msgs[1].msg, WM_UpdateTVSences);
  EXPECT_EQ(msgs[2].msg, WM_DeleteTVSence);
  EXPECT_EQ(msgs[2].l, 42);
  EXPECT_EQ(msgs[3].msg, WM_LoadTVWallSences);
  EXPECT_EQ(msgs[3].w, 3u);
  EXPECT_EQ(msgs[4].msg, WM_UpdateTVWallSences);
}

TEST_F(DispatchTest, PictureControlsGoToTheFirstChannel) {
  Cmd c = own(DVM_GetImageParam);
  c.fguid = kDev;
  c.fDevguid = kServer;
  c.fHwnd = winH;
  Bytes p = cmdBytes(c);
  size_t at = p.grow(12);
  for (int i = 0; i < 12; ++i) p.u8(at + i, static_cast<uint8_t>(i + 1));
  feed(*server, p);
  pump();
  // The twelve bytes run from 1 to 12 and fhue takes the last one. The command names the device,
  // yet the values land in channel 0, and the message below carries the device's pointer.
  EXPECT_EQ(dev().readportbyidx(0)->fRDNatDevPort.fJqimageParam.fhue, 12);
  auto msgs = win.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].w, uintptr_t(cmdImageParam));
  EXPECT_EQ(msgs[0].l, reinterpret_cast<intptr_t>(&dev()));
}

TEST_F(DispatchTest, LoginFailureShowsTheServerAddress) {
  std::vector<std::string> shown;
  host.messageBox = [&](std::string_view t) { shown.emplace_back(t); };
  Cmd c = own(DVM_Failed);
  c.fdata = DVM_FailedLogin;
  c.fguid = kServer;
  feed(*server, cmdBytes(c));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "登录服务器失败。服务器IP127.0.0.1。");
}

TEST_F(DispatchTest, CommandNumbersWrapAndCarryTheOwnGuid) {
  // The counter is raised first and then stamped, in 16 bits: 65534 gives 65535, then 0. Zero is a
  // normal number and is not skipped.
  server->fcmdid = 65534;
  tRemoteCtrl a{}, b{};
  localcmd(*server, a);
  localcmd(*server, b);
  EXPECT_EQ(a.fcmdid, 65535);
  EXPECT_EQ(b.fcmdid, 0);
  EXPECT_EQ(a.fcmdguid, G(0xC11E));
}

TEST_F(DispatchTest, AddressingAndRestartOfADownLink) {
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_RemoteParamDev;
  // fDevguid, fcmdguid and fcmdid are left empty here; sendcmdX() has to fill them in from the
  // device's server and the client's GUID.
  cmd.fguid = kDev;
  const uint8_t data[3] = {1, 2, 3};
  link().setActive(false);
  ASSERT_TRUE(dev().sendcmdX(cmd, data, 3));
  EXPECT_EQ(link().reconnects, 1) << "a down link is restarted before sending";
  ASSERT_EQ(link().sent.size(), 1u);
  const auto &sent = link().sent[0];
  ASSERT_EQ(sent.size(), 71u);
  tRemoteCtrl r = readCmd(sent);
  EXPECT_EQ(r.fDevguid, kServer);
  EXPECT_EQ(r.fguid, kDev);
  EXPECT_EQ(r.fcmdguid, G(0xC11E));
  EXPECT_EQ(r.fcmdid, 1);
  EXPECT_EQ(sent[68], 1);
  EXPECT_EQ(sent[70], 3);
  // the server itself routes through its own GUID
  tRemoteCtrl s{};
  s.ftype = DVM_RemoteLog;
  ASSERT_TRUE(server->sendcmdX(s));
  EXPECT_EQ(readCmd(link().sent[1]).fDevguid, kServer);
  // The counter is the server's and is shared with its devices, so the device's command took 1 and
  // this one takes 2.
  EXPECT_EQ(readCmd(link().sent[1]).fcmdid, 2);
}

}  // namespace
}  // namespace morvane::test
