// Device-tree replies, lookups, channel keys and the load check.
#include "../net/log_recorder.h"
#include "core/gbk.h"
#include "model_support.h"

namespace morvane::test {
namespace {

const TGUID kServer = G(0x5E);

// A tree reply for the server: header, devices (each with its channels), hosts.
Bytes treeReply(bool newFormat, const std::vector<Bytes> &devices, const std::vector<Bytes> &hosts,
                int announcedDevices = -1, int announcedHosts = -1) {
  Cmd c;
  c.ftype = DVM_DVLoadNvs;
  c.fcmdguid = G(0xC11E);
  c.fguid = kServer;
  Bytes p = cmdBytes(c);
  size_t at = p.grow(2);
  // -1 announces the true count; another value makes the reply lie about what follows. Bit 15 of
  // the device count selects the record format.
  const int d = announcedDevices < 0 ? static_cast<int>(devices.size()) : announcedDevices;
  p.u16(at, static_cast<uint16_t>(d | (newFormat ? 0x8000 : 0)));
  for (auto &b : devices) p.append(b);
  at = p.grow(2);
  p.u16(at, static_cast<uint16_t>(announcedHosts < 0 ? hosts.size() : announcedHosts));
  for (auto &h : hosts) p.append(h);
  // pad to the minimum payload the reply must have
  while (p.size() < 148) p.grow(1);
  return p;
}

Bytes device(bool nf, const std::string &name, const TGUID &g, int channels,
             std::vector<uint8_t> lost = {}) {
  Bytes d = devInfo(nf, name, g, static_cast<uint32_t>(channels));
  for (int i = 0; i < channels; ++i)
    d.append(chanRec(nf, "ch" + std::to_string(i), i, i < (int)lost.size() ? lost[i] : 0));
  return d;
}

class TreeTest : public ModelFixture {
 protected:
  // Looked up at each call; the cast holds because SetUp() adds a plain server, not one with
  // children.
  tNatNvs &server() { return static_cast<tNatNvs &>(*man->getNatNvsbyId(0)); }
  void SetUp() override { addServer(kServer); }
};

TEST_F(TreeTest, OldAndNewFormatGiveTheSameDevice) {
  const std::string name32(32, 'N');  // fills the old name field without a terminator
  tNatNvsDev *devs[2];
  tNatDevInfo infos[2];
  tRDNatDevPort chans[2];
  for (int nf = 0; nf < 2; ++nf) {
    // Each format gets its own manager, so the second reply builds a new device instead of meeting
    // the first one.
    ModelHost h;
    h.bus = &bus;
    h.localGuid = G(0xC11E);
    tDeviceMan m(h);
    tNatLogin login{};
    auto *s = static_cast<tNatNvs *>(m.addNvsNode(login, false));
    s->fNvsInfo.fguid = kServer;
    Bytes p = treeReply(nf, {device(nf, name32, G(0xD1), 2)}, {});
    DealNatCmdDataNode(*s, p.data(), p.size());
    ASSERT_EQ(s->GetDevCount(), 1);
    devs[nf] = s->fNatNvsDevls[0].get();
    EXPECT_EQ(devs[nf]->name(), name32);
    EXPECT_EQ(devs[nf]->fNatDevInfo.guid, G(0xD1));
    EXPECT_EQ(devs[nf]->fNatDevInfo.port, 37777);
    EXPECT_EQ(devs[nf]->fNatDevInfo.fidx, 3);
    EXPECT_EQ(devs[nf]->fNatDevInfo.nsensor, 2);
    EXPECT_EQ(fixedText(devs[nf]->fNatDevInfo.sip), "10.0.0.5");
    ASSERT_EQ(devs[nf]->getportcount(), 2);
    EXPECT_EQ(devs[nf]->readportbyidx(1)->port(), 1);
    EXPECT_EQ(devs[nf]->readportbyidx(1)->fRDNatDevPort.fcapture, 1);
    EXPECT_EQ(devs[nf]->readportbyidx(1)->fRDNatDevPort.fJqimageParam.fBrightness, 128);
    EXPECT_EQ(fixedText(devs[nf]->readportbyidx(1)->fRDNatDevPort.fSipID), "sip-1");
    // m ends with this pass and takes its nodes along, so the comparison after the loop works on
    // copies and must not follow devs[].
    infos[nf] = devs[nf]->fNatDevInfo;
    chans[nf] = devs[nf]->readportbyidx(1)->fRDNatDevPort;
  }
  // identical records, byte for byte
  EXPECT_EQ(std::memcmp(&infos[0], &infos[1], sizeof(tNatDevInfo)), 0);
  // memcmp also sees padding and the unused ends of text fields, so both readers have to leave
  // those bytes alike.
  EXPECT_EQ(std::memcmp(&chans[0], &chans[1], sizeof(tRDNatDevPort)), 0);
  {
  }
}

TEST_F(TreeTest, AlarmHostConsumesItsExactByteCount) {
  // 8 inputs, 4 outputs: 108 + 8*33 + 4*33 + 8*20 bytes, then a second host that must parse
  Bytes h1 = hostBlock("host1", G(0xA1), 8, 4, G(0xD1));
  // 108 + 264 + 132 + 160 = 664. Reading one byte too many or too few would shift the start of
  // host2.
  EXPECT_EQ(h1.size(), 108u + 8 * 33 + 4 * 33 + 8 * 20);
  Bytes h2 = hostBlock("host2", G(0xA2), 1, 1);
  feed(server(), treeReply(true, {device(true, "dev", G(0xD1), 1)}, {h1, h2}));
  ASSERT_EQ(server().GetSensorcount(), 2);
  tdevsensor *a = server().Getdevsensor(0);
  EXPECT_EQ(a->fInlist.size(), 8u);
  EXPECT_EQ(a->fOutlist.size(), 4u);
  EXPECT_EQ(a->GetSensorIN(7)->name(), "in7");
  EXPECT_EQ(a->GetSensorIN(7)->fRDSensorIN.fport, 7);
  EXPECT_EQ(a->GetSensorIN(7)->fstate.load(), 17);
  EXPECT_EQ(a->GetSensorOut(3)->name(), "out3");
  EXPECT_EQ(a->GetSensorOut(3)->fstate.load(), 20);
  ASSERT_EQ(a->getraycapinfo(5).size(), 1u);
  EXPECT_EQ(a->getraycapinfo(5)[0].fguid, G(0xD1));
  // The link names port 5 of a device that has one channel; loading keeps it without requiring
  // that the channel exists.
  EXPECT_EQ(a->getraycapinfo(5)[0].fport, 5u);
  EXPECT_TRUE(a->getrayoutinfo(5).empty());
  EXPECT_EQ(server().Getdevsensor(1)->name(), "host2");
  EXPECT_EQ(server().findchildguid(G(0xA2)), server().Getdevsensor(1));
  // linkage setters: an empty list keeps the old one, an index beyond the inputs does nothing
  a->setraycapinfo({}, 5);
  EXPECT_EQ(a->getraycapinfo(5).size(), 1u);
  a->setraycapinfo({trayinfo{}, trayinfo{}}, 8);
  // Eight inputs have indexes 0 to 7, so 8 is the first one out of range, and the getter answers
  // it with an empty list.
  EXPECT_TRUE(a->getraycapinfo(8).empty());
}

TEST_F(TreeTest, EmptyReplyPostsLoadedButLoadStaysIncomplete) {
  feed(server(), treeReply(true, {}, {}));
  pump();
  auto msgs = main.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg, WM_CLIENTCMD);
  EXPECT_EQ(msgs[0].w, uintptr_t(cmdNvsLoaded));
  EXPECT_EQ(msgs[0].l, reinterpret_cast<intptr_t>(&server()));
  // A server without devices does not count as loaded, even though the window was told that the
  // reply came.
  EXPECT_FALSE(man->checkloadAll());
}

TEST_F(TreeTest, CellModeRequestsCellsInsteadOfPostingLoaded) {
  server().fNvsInfo.fhascell = 1;
  feed(server(), treeReply(true, {device(true, "d", G(0xD1), 1)}, {}));
  pump();
  // The loaded message is held back while the cells are asked for. Both GUIDs in that request name
  // the server itself.
  EXPECT_TRUE(main.take().empty());
  ASSERT_EQ(link().sent.size(), 1u);
  tRemoteCtrl c = readCmd(link().sent[0]);
  EXPECT_EQ(c.ftype, DVM_DVLoadNvsCell);
  EXPECT_EQ(c.fguid, kServer);
  EXPECT_EQ(c.fDevguid, kServer);
  EXPECT_EQ(c.fdevtype, ndNatNvs);
}

TEST_F(TreeTest, ShortOrLyingRepliesAreCutWithoutOverRead) {
  test::LogRecorder log;
  struct Case {
    const char *what;
    Bytes payload;
    int devices, hosts;
  };
  Bytes lyingChannels = devInfo(true, "liar", G(0xD2), 1000);  // announces 1000, holds 1
  lyingChannels.append(chanRec(true, "c", 0));
  Bytes lyingHost = hostBlock("h", G(0xA1), 2, 1);
  // Offset 96 of a host block holds the input count. 0x7fffffff times 33 bytes does not fit in 32
  // bits, so a size check done in that width could be fooled.
  lyingHost.u32(96, 0x7fffffff);  // inputs far beyond the data
  // A record is kept whole or not at all. The liar holds one channel of 1000 and is dropped
  // together with it, while device a before it stays; a host with too few inputs goes the same
  // way.
  std::vector<Case> cases = {
      {"more devices than held", treeReply(true, {device(true, "a", G(0xD1), 2)}, {}, 3), 1, 0},
      {"more channels than held",
       treeReply(true, {device(true, "a", G(0xD1), 1), lyingChannels}, {}), 1, 0},
      {"more inputs than held", treeReply(true, {device(true, "a", G(0xD1), 1)}, {lyingHost}), 1,
       0},
      {"more hosts than held",
       treeReply(true, {device(true, "a", G(0xD1), 1)}, {hostBlock("h", G(0xA1), 1, 1)}, -1, 9),
       1, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh manager for each case keeps one case's nodes out of the next one's counts.
    ModelHost h;
    h.bus = &bus;
    h.localGuid = G(0xC11E);
    tDeviceMan m(h);
    tNatLogin login{};
    auto *s = static_cast<tNatNvs *>(m.addNvsNode(login, false));
    s->fNvsInfo.fguid = kServer;
    // exact-size heap copy so ASan sees any read past the end
    std::vector<uint8_t> exact(c.payload.b);
    DealNatCmdDataNode(*s, exact.data(), exact.size());
    EXPECT_EQ(s->GetDevCount(), c.devices);
    EXPECT_EQ(s->GetSensorcount(), c.hosts);
  }
  EXPECT_GE(log.countContaining("cut short"), 4);

  // below 148 bytes the reply is ignored altogether
  Bytes tiny = cmdBytes(own(DVM_DVLoadNvs));
  tiny.grow(10);
  // The header announces one new-format device, so it is the length of 78 bytes that gets the
  // reply ignored.
  tiny.u16(68, 0x8001);
  feed(server(), tiny);
  EXPECT_EQ(server().GetDevCount(), 0);
}

TEST_F(TreeTest, ChannelKeysAndLookups) {
  feed(server(), treeReply(true, {device(true, "a", G(0xD1), 5)}, {hostBlock("h", G(0xA1), 1, 0)}));
  const std::string dev = GUIDToString(G(0xD1));
  // A key is the device's GUID text followed by six digits. With channels 0 to 4, 000005 is one
  // past the end, 00003 has a digit too few, and a host's GUID is known to the server but leads to
  // no channel.
  struct {
    std::string key;
    int expect;  // channel index or -1 for none
  } cases[] = {
      {dev + "000003", 3},  {dev + "000000", 0},      {dev + "000005", -1},
      {dev + "00000x", -1}, {dev + "00003", -1},      {GUIDToString(G(0xA1)) + "000000", -1},
      {GUIDToString(G(0x99)) + "000001", -1},
  };
  tNatNvsDev *d = server().getdev(G(0xD1));
  ASSERT_NE(d, nullptr);
  for (auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(man->getnatportbystring(c.key), c.expect < 0 ? nullptr : d->readportbyidx(c.expect));
  }
  // cameraId() builds the same key that getnatportbystring() reads, so the two must change
  // together.
  EXPECT_EQ(d->readportbyidx(3)->cameraId(), dev + "000003");
  EXPECT_EQ(man->getNvsNodePortByID(G(0xD1), 4), d->readportbyidx(4));
  EXPECT_EQ(man->getNvsNodePortByID(G(0xD1), 5), nullptr);
  EXPECT_EQ(man->getNvsNodeByID(G(0xA1)), server().Getdevsensor(0));
  EXPECT_EQ(man->findchild(kServer), &server());
  EXPECT_EQ(man->findchild(G(0x77)), nullptr);
  EXPECT_EQ(man->getNatNvsbyId(1), nullptr);
}

TEST_F(TreeTest, EmptyChannelNameGetsTheDefault) {
  Bytes d = devInfo(true, "a", G(0xD1), 2);
  d.append(chanRec(true, "", 0));
  d.append(chanRec(true, "", 2));
  feed(server(), treeReply(true, {d}, {}));
  tNatNvsDev *dev = server().getdev(G(0xD1));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->readportbyidx(0)->name(), "camera 1");
  // The number is the port plus one: the second channel has port 2 and becomes camera 3, not
  // camera 2 from its place in the list.
  EXPECT_EQ(dev->readportbyidx(1)->name(), "camera 3");
}

TEST_F(TreeTest, LoadCheckNeedsEveryDeviceWithAChannel) {
  // Device b has no channel, and that alone keeps the load incomplete. The first check sends
  // nothing; the single packet counted later comes from the second check.
  feed(server(), treeReply(true, {device(true, "a", G(0xD1), 2), device(true, "b", G(0xD2), 0)}, {}));
  EXPECT_FALSE(man->checkloadAll());
  EXPECT_FALSE(man->floadover.load());
  // the given-up wait counts as loaded and asks for the wall decoders
  man->floadover = true;
  EXPECT_TRUE(man->checkloadAll());
  ASSERT_EQ(link().sent.size(), 1u);
  tRemoteCtrl c = readCmd(link().sent[0]);
  EXPECT_EQ(c.ftype, DVM_NatCode);
  EXPECT_EQ(c.fsubtype, DVM_NatCodeInfo);
  EXPECT_EQ(c.fguid, kServer);
  EXPECT_EQ(c.fdevtype, ndNatNvs);
}

// A server with child servers: children are created, the main window is told (code 5), and
// once it has given the last child a tree item each child's tree is requested.
TEST(TreeNode, ChildServersWaitForTheirTreeItems) {
  MessageBus bus;
  // The reply's handling waits for tree items that the main window sets, so the window needs a
  // dispatcher thread of its own. Were its handler queued on the waiting thread, the wait could
  // not end.
  auto ui = std::make_shared<ThreadDispatcher>("ui");
  std::vector<std::shared_ptr<RecordingLink>> links;
  ModelHost host;
  host.bus = &bus;
  host.localGuid = G(0xC11E);
  host.linkFactory = [&](const std::string &, uint32_t, CmdLinkCallbacks) {
    links.push_back(std::make_shared<RecordingLink>());
    return links.back();
  };
  tDeviceMan man(host);
  std::atomic<int> code5{0};
  FunctionTarget mainWin([&](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg != WM_CLIENTCMD || w != uintptr_t(cmdChildrenLoaded)) return;
    ++code5;
    auto *node = reinterpret_cast<tNatNvsNode *>(l);
    // Serves as a non-null address for the items, static so that it stays valid after the handler
    // returns.
    static int item;
    for (auto &c : node->fNatNvsLs) c->fTreeNode.store(&item);
  });
  // man was built before this line, so the message reaches mainWin only if man works with this
  // very host object and not with a copy. host must therefore outlive man.
  host.mainForm = bus.registerTarget(&mainWin, ui);

  tNatLogin login{};
  // devtype 1 makes addNvsNode() create a tNatNvsNode, on which the cast below relies.
  login.devtype = 1;
  auto &group = static_cast<tNatNvsNode &>(*man.addNvsNode(login));
  group.fNvsInfo.fguid = G(0x60);

  Cmd c;
  c.ftype = DVM_DVLoadNvs;
  c.fcmdguid = G(0xC11E);
  c.fguid = G(0x60);
  Bytes none = cmdBytes(c);
  none.grow(2);  // C = 0
  DealNatCmdDataNode(group, none.data(), none.size());
  EXPECT_EQ(group.getcount(), 0);

  Bytes p = cmdBytes(c);
  size_t at = p.grow(2);
  p.u16(at, 0x8002);  // bit 15 is ignored
  p.append(nvsInfo(G(0x61), ndNatNvs, "child-a"));
  p.append(nvsInfo(G(0x62), ndNatNvsnode, "child-b"));
  DealNatCmdDataNode(group, p.data(), p.size());
  // The window is taken off the bus before its dispatcher is stopped, and both come before the
  // checks, so that no handler touches the tree while they read it.
  bus.unregisterTarget(host.mainForm);
  ui->stop();

  ASSERT_EQ(group.getcount(), 2);
  EXPECT_EQ(group.getNatNvsLs(0)->fnodetype, ndNatNvs);
  EXPECT_EQ(group.getNatNvsLs(1)->fnodetype, ndNatNvsnode);
  EXPECT_EQ(group.getNatNvsLs(1)->name(), "child-b");
  // The reply with no children posted nothing, otherwise the count would be 2.
  EXPECT_EQ(code5.load(), 1);
  EXPECT_TRUE(group.flogined.load());
  // both tree requests go out on the group's own link, addressed through the group
  ASSERT_EQ(links.size(), 1u);
  ASSERT_EQ(links[0]->sent.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    tRemoteCtrl r = readCmd(links[0]->sent[i]);
    EXPECT_EQ(r.ftype, DVM_DVLoadNvs);
    EXPECT_EQ(r.fguid, G(0x61 + i));
    EXPECT_EQ(r.fDevguid, G(0x60));
    EXPECT_EQ(r.fdevtype, i == 0 ? ndNatNvs : ndNatNvsnode);
  }
  // incomplete until each child has its devices
  EXPECT_FALSE(man.checkloadAll());
  // The manager's lookup goes down through the group to its child servers.
  EXPECT_EQ(man.getNvsNodeByID(G(0x62)), group.getNatNvsLs(1));
}

}  // namespace
}  // namespace morvane::test
