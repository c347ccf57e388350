// The login on a server's command link and the two forms of its reply.
#include "model_support.h"

namespace morvane::test {
namespace {

const TGUID kServer = G(0x5E);

class ServerLoginTest : public ModelFixture {
 protected:
  Bytes loginReply(uint8_t nodetype, const TGUID &g = kServer) {
    Cmd c = own(DVM_login);
    Bytes p = cmdBytes(c);
    p.append(nvsInfo(g, nodetype, "平台"));
    return p;
  }
};

TEST_F(ServerLoginTest, LoginCommandLayout) {
  tNatLogin login{};
  std::memcpy(login.suser, "uuuuuuuuuuuuuuuuuuuu", 20);  // 20 bytes, no terminator
  std::memcpy(login.spass, "pw", 2);
  login.guid = G(0x42);
  tNatNvsNodebase *s = man->addNvsNode(login);
  ASSERT_EQ(links.size(), 1u);
  s->ClientConnected(s);  // what the link runs on every connect
  s->fNvsInfo.fguid = kServer;
  s->ClientConnected(s);
  ASSERT_EQ(link().sent.size(), 2u);
  const auto &p = link().sent[0];
  ASSERT_EQ(p.size(), 108u);
  EXPECT_EQ(p[0], DVM_login);
  EXPECT_EQ(p[2], ndNatNvs);
  tRemoteCtrl first = readCmd(p);
  EXPECT_EQ(first.fguid, G(0x42));
  EXPECT_EQ(first.fDevguid, G(0x42)) << "the login's own GUID until a reply names the server";
  EXPECT_EQ(first.fcmdid, 1);
  EXPECT_EQ(first.fcmdguid, G(0xC11E));
  EXPECT_EQ(std::string(p.begin() + 68, p.begin() + 88), std::string(20, 'u'));
  EXPECT_EQ(p[88], 'p');
  EXPECT_EQ(p[90], 0);
  // a later login carries the GUID the reply gave
  EXPECT_EQ(readCmd(link().sent[1]).fDevguid, kServer);
  EXPECT_EQ(readCmd(link().sent[1]).fcmdid, 2);
}

TEST_F(ServerLoginTest, FirstReplyLoadsTheTreeLaterRepliesOnlyRefresh) {
  tNatNvsNodebase &s = addServer(TGUID{});
  s.fNvsInfo.fguid = TGUID{};
  feed(s, loginReply(ndNatNvs));
  pump();
  EXPECT_TRUE(s.flogined.load());
  EXPECT_EQ(s.fNvsInfo.fguid, kServer);
  EXPECT_EQ(s.name(), "平台");
  ASSERT_EQ(link().sent.size(), 1u);
  EXPECT_EQ(readCmd(link().sent[0]).ftype, DVM_DVLoadNvs);
  EXPECT_EQ(readCmd(link().sent[0]).fguid, kServer);
  auto msgs = main.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].w, uintptr_t(cmdNodeLogined));

  // a reconnection before the tree came asks for it again, without announcing the node again
  feed(s, loginReply(ndNatNvs));
  pump();
  ASSERT_EQ(link().sent.size(), 2u);
  EXPECT_EQ(readCmd(link().sent[1]).ftype, DVM_DVLoadNvs);
  EXPECT_TRUE(main.take().empty());

  // once the tree (and the cells) have arrived, a reconnection's reply only refreshes the
  // description
  static_cast<tNatNvs &>(s).fLoadCamOver.store(true);
  Cmd cells = own(DVM_DVLoadNvsCell);
  cells.fguid = kServer;
  feed(s, cmdBytes(cells));
  pump();
  main.take();
  Bytes again = loginReply(ndNatNvs);
  again.u8(68 + 63, 2);  // fhascell changed on the server
  feed(s, again);
  pump();
  EXPECT_EQ(link().sent.size(), 2u);
  EXPECT_TRUE(main.take().empty());
  EXPECT_EQ(s.fNvsInfo.fhascell, 2);

  // only a released link clears the login
  ClientDisConnected(s);
  EXPECT_FALSE(s.flogined.load());
}

TEST_F(ServerLoginTest, ShortReplyIsDropped) {
  tNatNvsNodebase &s = addServer(kServer);
  Bytes p = loginReply(ndNatNvs);
  p.b.resize(68 + 100);
  feed(s, p);
  EXPECT_FALSE(s.flogined.load());
  EXPECT_TRUE(link().sent.empty());
}

TEST_F(ServerLoginTest, NodeWithChildrenNeedsTheRightNodeType) {
  tNatNvsNodebase &n = addServer(kServer, true);
  feed(n, loginReply(ndNatNvs));  // not a node with children: nothing more
  EXPECT_FALSE(n.flogined.load());
  EXPECT_TRUE(link().sent.empty());

  // the right type: code 2, then the tree request once the item exists
  static int item;
  n.fTreeNode.store(&item);
  feed(n, loginReply(ndNatNvsnode));
  EXPECT_TRUE(n.flogined.load());
  ASSERT_EQ(link().sent.size(), 1u);
  EXPECT_EQ(readCmd(link().sent[0]).ftype, DVM_DVLoadNvs);
  EXPECT_EQ(readCmd(link().sent[0]).fdevtype, ndNatNvsnode);
  pump();
  EXPECT_EQ(main.take().size(), 1u);
}

TEST_F(ServerLoginTest, TreeItemWaitEndsWithoutAMainWindow) {
  tNatNvsNodebase &n = addServer(kServer, true);
  bus.unregisterTarget(mainH);
  feed(n, loginReply(ndNatNvsnode));  // would wait for ever for an item nobody makes
  EXPECT_TRUE(n.flogined.load());
}

}  // namespace
}  // namespace morvane::test
