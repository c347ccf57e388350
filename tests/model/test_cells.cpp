// Organisation cells: block parsing, the three modes, counts and the cell view.
#include "../net/log_recorder.h"
#include "model_support.h"

namespace morvane::test {
namespace {

// G() derives D1 and the D4 bytes from its number, so these keys differ from each other and from
// the client's own G(0xC11E).
const TGUID kServer = G(0x5E);
const TGUID kDev = G(0xD1);
const TGUID kDev2 = G(0xD2);
const TGUID kHost = G(0xA1);

class CellTest : public ModelFixture {
 protected:
  // A server with two encoders (4 and 2 channels; channel 1 of the first is lost) and a host.
  tNatNvs &loadServer(uint8_t hascell) {
    // The cast holds because a server added without children is made as a tNatNvs.
    auto &s = static_cast<tNatNvs &>(addServer(kServer, false, hascell));
    Cmd c = own(DVM_DVLoadNvs);
    c.fguid = kServer;
    Bytes p = cmdBytes(c);
    size_t at = p.grow(2);
    // Two encoders follow, each a device record and then as many channel records as its camera
    // count says.
    p.u16(at, 0x8002);
    p.append(devInfo(true, "dev1", kDev, 4));
    // Channel 1 is marked lost and channel 3 has an empty name; the count and label tests rely on
    // both.
    for (int i = 0; i < 4; ++i) p.append(chanRec(true, i == 3 ? "" : "cam" + std::to_string(i), i, i == 1));
    p.append(devInfo(true, "dev2", kDev2, 2, 1, "10.0.0.6"));
    for (int i = 0; i < 2; ++i) p.append(chanRec(true, "d2cam" + std::to_string(i), i));
    at = p.grow(2);
    p.u16(at, 1);
    p.append(hostBlock("host", kHost, 1, 1));
    feed(s, p);
    // Loading posts messages of its own. They are delivered and thrown away here, so a test sees
    // only what its cell reply causes.
    pump();
    main.take();
    return s;
  }
  Bytes cellReply(const Bytes &data) {
    Cmd c = own(DVM_DVLoadNvsCell);
    c.fguid = kServer;
    Bytes p = cmdBytes(c);
    p.append(data);
    return p;
  }
  // Reduces the tree to label and depth, in display order.
  std::vector<std::pair<std::string, int>> view(TreeModel &t) {
    std::vector<std::pair<std::string, int>> out;
    for (auto &[item, depth] : t.flatten()) out.emplace_back(item->desc.text, depth);
    return out;
  }
};

TEST_F(CellTest, CountsIncludeChildCells) {
  tNatNvs &s = loadServer(1);
  // root "区域" holds 2 cameras (one lost) and a child with 3 online cameras
  Bytes data = cellBlock("区域", 1, {{kDev, 0}, {kDev, 1}}, 1);
  data.append(cellBlock("子区", 2, {{kDev, 2}, {kDev2, 0}, {kDev2, 1}}, 0));
  // A block is followed directly by its child blocks, so nesting is built by appending: top, the
  // unnamed cell, 区域, then 子区.
  Bytes outer = cellBlock("top", 0, {}, 1);
  outer.append(cellBlock("", 9, {}, 1));  // an unnamed level, flattened in the view
  outer.append(data);
  feed(s, cellReply(outer));
  pump();
  auto msgs = main.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].w, uintptr_t(cmdCellsLoaded));

  // Cell 1 lies two levels below the root, so the lookup by id has to descend.
  tNatNvsDevCell *area = s.fNatNvsDevCell->findchild(1);
  ASSERT_NE(area, nullptr);
  int total = 0, online = 0;
  // 2 cameras in the cell plus 3 in its child make 5; the lost cam1 leaves 4 online. The label
  // below shows them as (online/total).
  GetCamsCount(area->fPlatCell, &s, total, online);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(online, 4);

  TreeModel tree;
  inittree(*s.fNatNvsDevCell, tree, nullptr, &s);
  // the unnamed cell is flattened: its child is a top item
  auto v = view(tree);
  // Two cells and five cameras. Neither the root cell "top" nor the unnamed one gets an item of
  // its own.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], std::make_pair(std::string("区域(4/5)"), 0));
  EXPECT_EQ(v[1], std::make_pair(std::string("cam0"), 1));
  EXPECT_EQ(v[2], std::make_pair(std::string("cam1"), 1));
  EXPECT_EQ(v[3], std::make_pair(std::string("子区(3/3)"), 1));
  EXPECT_EQ(v[6], std::make_pair(std::string("d2cam1"), 2));
  // a plain server shows every camera with the normal icon, and channels keep their items
  auto flat = tree.flatten();
  // flat[2] is cam1, the lost camera. Under a group node a lost camera gets image 4 and is
  // disabled instead, as CellsOfANode checks.
  EXPECT_EQ(flat[2].first->desc.image, 2);
  EXPECT_EQ(flat[2].first->desc.selectedImage, 3);
  EXPECT_EQ(s.getdev(kDev)->readportbyidx(1)->fTreeNode.load(), flat[2].first);
  EXPECT_EQ(area->fTotalCams, 5);
  EXPECT_EQ(area->fTotalOnlineCams, 4);
  EXPECT_EQ(s.fNatNvsDevCell->findchildGuid(kDev2, 1)->fport, 1);
  // The encoder is known but has no point with port 7, so the search ends in null.
  EXPECT_EQ(s.fNatNvsDevCell->findchildGuid(kDev2, 7), nullptr);
}

TEST_F(CellTest, UnknownDeviceIsLoggedAndEmptyNameFallsBackToTheAddress) {
  LogRecorder log;
  tNatNvs &s = loadServer(1);
  // Three points, one usable: the first names a device that was never loaded, and kDev has
  // channels 0 to 3, so 9 does not exist.
  feed(s, cellReply(cellBlock("top", 1, {{G(0x404), 0}, {kDev, 3}, {kDev, 9}}, 0)));
  // With no channel name left, the label falls back to the address of dev1.
  s.getdev(kDev)->readportbyidx(3)->fRDNatDevPort.fDevName[0] = 0;
  TreeModel tree;
  inittree(*s.fNatNvsDevCell, tree, nullptr, &s);
  auto v = view(tree);
  ASSERT_EQ(v.size(), 1u);  // unknown device and missing channel skipped
  EXPECT_EQ(v[0].first, "10.0.0.5");
  EXPECT_TRUE(log.shown("inittreeM error"));
}

// In this mode the reply is a run of pairs, a 16-byte GUID and then a cell block, and each block
// goes to the encoder named before it. The host's GUID ends the reading, so the valid pair for
// kDev behind it must leave that encoder untouched.
TEST_F(CellTest, ModeTwoReadsOneBlockPerEncoderAndStopsAtAHost) {
  tNatNvs &s = loadServer(2);
  Bytes data;
  size_t at = data.grow(16);
  data.guid(at, kDev2);
  data.append(cellBlock("dev2 cells", 5, {{kDev2, 0}}, 0));
  at = data.grow(16);
  data.guid(at, kHost);  // an alarm host ends the reply
  data.append(cellBlock("never", 6, {}, 0));
  at = data.grow(16);
  data.guid(at, kDev);
  data.append(cellBlock("never", 7, {}, 0));
  feed(s, cellReply(data));
  EXPECT_TRUE(s.getdev(kDev2)->fNatNvsDevCell->fPlatCell.fenable);
  EXPECT_EQ(s.getdev(kDev2)->fNatNvsDevCell->fPlatCell.fcellid, 5);
  EXPECT_FALSE(s.getdev(kDev)->fNatNvsDevCell->fPlatCell.fenable);
  pump();
  EXPECT_EQ(main.take().size(), 1u);
}

TEST_F(CellTest, ModeEightRepliesOnAPlainServerAreIgnored) {
  // The client's login mode decides here: the server's own fhascell is 1, with which the other
  // tests get the same kind of reply parsed.
  host.loginInfo.fhascell = 8;
  tNatNvs &s = loadServer(1);
  main.take();
  feed(s, cellReply(cellBlock("x", 1, {{kDev, 0}}, 0)));
  pump();
  EXPECT_TRUE(main.take().empty());
  EXPECT_FALSE(s.fNatNvsDevCell->fPlatCell.fenable);
}

TEST_F(CellTest, LyingBlocksAreDroppedWhole) {
  tNatNvs &s = loadServer(1);
  struct Case {
    const char *what;
    Bytes data;
    bool kept;
  };
  Bytes moreCams = cellBlock("a", 1, {{kDev, 0}}, 0);
  // Offset 32 holds the camera count and 34 the input count. The block now claims 5000 points but
  // carries one.
  moreCams.u16(32, 5000);
  Bytes moreInputs = cellBlock("a", 1, {{kDev, 0}}, 0);
  moreInputs.u16(34, 2);
  Bytes moreSubs = cellBlock("a", 1, {{kDev, 0}}, 3);
  moreSubs.append(cellBlock("b", 2, {}, 0));
  Bytes hugeSubs = cellBlock("a", 1, {}, 0xffffffffu);
  Bytes deep;
  // Each count in this chain is truthful, so only a limit on depth can refuse it; 201 nested
  // levels have to exceed that limit.
  for (int i = 0; i < 200; ++i) deep.append(cellBlock("d", i, {}, 1));
  deep.append(cellBlock("leaf", 999, {}, 0));
  Bytes ok = cellBlock("a", 1, {{kDev, 0}}, 1);
  ok.append(cellBlock("b", 2, {{kDev, 2}}, 0));
  const Case cases[] = {
      {"camera points beyond the data", moreCams, false},
      {"input points beyond the data", moreInputs, false},
      {"more child cells than held", moreSubs, false},
      {"four billion child cells", hugeSubs, false},
      {"nesting without end", deep, false},
      {"well formed", ok, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh cell for each case, so fenable can only come from this parse.
    tNatNvsDevCell holder(&s, nullptr);
    // Copying normally sheds the spare capacity left by appending, so a read past the end leaves
    // the allocation, where a memory checker can notice it.
    std::vector<uint8_t> exact(c.data.b);
    size_t pos = 0;
    EXPECT_EQ(setnetinfo(holder, exact.data(), exact.size(), pos), c.kept);
    EXPECT_EQ(holder.fPlatCell.fenable, c.kept);
    // A refused block leaves pos at 0. The good one moves it to the end: two blocks of 46 + 24
    // bytes, 140 in all.
    EXPECT_EQ(pos, c.kept ? exact.size() : 0u);
  }
}

TEST_F(CellTest, SeveralTopBlocksFillOneCell) {
  tNatNvs &s = loadServer(1);
  Bytes data = cellBlock("one", 1, {{kDev, 0}}, 0);
  data.append(cellBlock("two", 2, {{kDev, 2}}, 0));
  feed(s, cellReply(data));
  // Cameras add up across the blocks, while the name is overwritten by the last one.
  EXPECT_EQ(s.fNatNvsDevCell->fPlatCell.fcams.size(), 2u);
  EXPECT_EQ(s.fNatNvsDevCell->getname(), "two");
}

TEST(CellsOfANode, BlocksBecomeChildCellsAndLostCamerasAreDisabled) {
  MessageBus bus;
  auto ui = std::make_shared<ThreadDispatcher>("ui");
  ModelHost host;
  host.bus = &bus;
  host.localGuid = G(0xC11E);
  tDeviceMan man(host);
  tNatLogin login{};
  login.devtype = 1;
  auto &group = static_cast<tNatNvsNode &>(*man.addNvsNode(login, false));
  group.fNvsInfo.fguid = G(0x60);
  auto child = std::make_unique<tNatNvs>(&group);
  child->fNvsInfo.fguid = G(0x61);
  tNatDevInfo di{};
  di.guid = kDev;
  // The parent pointers are taken before the owners are moved. Moving a unique_ptr does not move
  // the object, so they stay valid.
  auto dev = std::make_unique<tNatNvsDev>(child.get(), di);
  tRDNatDevPort rec{};
  rec.fport = 0;
  rec.flost = 1;
  // Only the four letters are copied; the zeroed record supplies the terminator.
  std::memcpy(rec.fDevName, "lost", 4);
  dev->fportls.push_back(std::make_unique<tNatDevPort>(dev.get(), rec));
  child->fNatNvsDevls.push_back(std::move(dev));
  group.fNatNvsLs.push_back(std::move(child));

  Cmd c = own(DVM_DVLoadNvsCell);
  c.fguid = G(0x60);
  Bytes p = cmdBytes(c);
  p.append(cellBlock("北区", 1, {{kDev, 0}}, 0));
  p.append(cellBlock("南区", 2, {}, 0));
  DealNatCmdDataNode(group, p.data(), p.size());
  // Unlike on a plain server, where top blocks merge into one cell, each block here becomes its
  // own child with the group's cell as parent.
  ASSERT_EQ(group.fNatNvsDevCellM->fPlatCell.fSubCells.size(), 2u);
  EXPECT_EQ(group.fNatNvsDevCellM->fPlatCell.fSubCells[1]->fCellParent,
            group.fNatNvsDevCellM.get());

  TreeModel tree;
  inittree(*group.fNatNvsDevCellM, tree, nullptr, &group);
  auto flat = tree.flatten();
  ASSERT_EQ(flat.size(), 3u);
  // The only camera is lost, so none of 1 is online; the empty cell still gets an item, labelled
  // (0/0).
  EXPECT_EQ(flat[0].first->desc.text, "北区(0/1)");
  EXPECT_EQ(flat[1].first->desc.image, 4);
  EXPECT_FALSE(flat[1].first->desc.enabled);
  EXPECT_EQ(flat[2].first->desc.text, "南区(0/0)");
  ui->stop();
}

TEST(SelectionTrees, ServersAndAlarmHosts) {
  MessageBus bus;
  ModelHost host;
  host.bus = &bus;
  tDeviceMan man(host);
  tNatLogin login{};
  auto &s = static_cast<tNatNvs &>(*man.addNvsNode(login, false));
  std::memcpy(s.fNvsInfo.fname, "平台", 6);
  tRDDevSensor hr{};
  std::memcpy(hr.fname, "box", 3);
  auto h = std::make_unique<tdevsensor>(&s, hr);
  for (int i = 0; i < 2; ++i) {
    auto in = std::make_unique<tSensorIN>(h.get());
    in->fRDSensorIN.fname[0] = static_cast<char>('a' + i);
    h->fInlist.push_back(std::move(in));
  }
  s.fdevsensors.push_back(std::move(h));
  TreeModel nvs, sensors;
  InitTreeNvs(man, nvs);
  InitTreesensor(man, sensors);
  ASSERT_EQ(nvs.top().size(), 1u);
  EXPECT_EQ(nvs.top()[0]->desc.stateIndex, 1);
  auto f = sensors.flatten();
  // The host and its two inputs. The server has no level of its own in this tree, so inputs sit at
  // depth 1.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].first->desc.text, "box");
  EXPECT_EQ(f[2].first->desc.text, "b");
  EXPECT_EQ(f[2].second, 1);
  EXPECT_EQ(f[2].first->desc.data->fnodetype, ndSensorIN);
}

}  // namespace
}  // namespace morvane::test
