#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "log_recorder.h"
#include "loopback.h"
#include "net/ioclientmem.h"
#include "net/sockettool.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// The production rules with a 50 ms "second": recycle after > 5 units, silence > 4 units.
NetTimings shortened() {
  NetTimings t;
  t.second = 50ms;
  t.recycleSeconds = 5;
  t.silenceSeconds = 4;
  t.checkCycle = 20ms;
  t.retryAfter = 300ms;
  t.reconnectPause = 10ms;
  t.stopPause = 1ms;
  return t;
}

struct Pool : ::testing::Test {
  test::LogRecorder log;
  ManualResetEvent appStop;
  tIOCPworker worker{appStop, 4};
  TIOClientMem pool{worker, shortened()};
  test::LoopbackServer server;
  std::atomic<int> connected{0}, disconnected{0};

  void SetUp() override { ASSERT_TRUE(worker.start()); }
  void TearDown() override {
    appStop.set();
    pool.Stop();
    worker.stop();
  }
  std::shared_ptr<TIOClient> open(tiotype kind, int port = -1) {
    auto c = pool.addclient(0, "127.0.0.1", kind, port < 0 ? server.port() : port);
    c->setConnectedCallback([this](void *) { ++connected; });
    c->setDisConnectedCallback([this](void *) { ++disconnected; });
    c->IOstart();
    return c;
  }
};

}  // namespace

TEST_F(Pool, RecyclesAReleasedLinkOnlyAfterTheRecycleTime) {
  auto first = open(ioclientv);
  ASSERT_TRUE(first->ConnectServer());
  test::Fd peer = server.accept();
  EXPECT_EQ(log.count("client number--1"), 1);
  EXPECT_TRUE(log.shown("client number--1"));
  first->iostop(true);
  EXPECT_FALSE(first->finuse());

  // at once: a second object, logged as the second one
  auto second = pool.addclient(0, "127.0.0.1", ioclientv, server.port());
  EXPECT_NE(second, first);
  EXPECT_EQ(log.count("client number--2"), 1);
  EXPECT_EQ(log.count("client iuse num==0"), 2);  // before the first and the second request
  // a command link never gets a media object
  auto cmd = pool.addclient(0, "127.0.0.1", iotclient, server.port());
  EXPECT_NE(cmd, first);

  // after more than five whole units the released object comes back, reserved and clean
  std::this_thread::sleep_for(350ms);
  auto third = pool.addclient(0, "127.0.0.2", ioclientv, 7000);
  EXPECT_EQ(third, first);
  EXPECT_TRUE(third->finuse());
  EXPECT_FALSE(third->finited());
  EXPECT_FALSE(third->fRecordDownload());
  EXPECT_EQ(third->fremoteip(), "127.0.0.2");
  EXPECT_EQ(third->fremoteport(), 7000);
  EXPECT_EQ(pool.clientCount(), 3u);
  EXPECT_EQ(log.count("client iuse num==2"), 1);
  // the old owner's callbacks are gone
  third->setRemote("127.0.0.1", server.port());
  third->IOstart();
  const int before = connected;
  ASSERT_TRUE(third->ConnectServer());
  EXPECT_EQ(connected, before);
}

TEST_F(Pool, SilentMediaLinkIsReconnectedAndLogged) {
  auto media = open(ioclientv);
  auto command = open(iotclient);
  ASSERT_TRUE(media->ConnectServer());
  test::Fd mediaPeer = server.accept();
  ASSERT_TRUE(command->ConnectServer());
  test::Fd commandPeer = server.accept();
  ASSERT_EQ(connected, 2);
  pool.Start();

  // nothing arrives: the media link is stopped and connected again, the owner's callback re-runs
  test::Fd again = server.accept();
  ASSERT_TRUE(again.valid());
  ASSERT_TRUE(test::eventually([&] { return connected == 3 && media->factive(); }));
  ASSERT_TRUE(test::eventually([&] { return log.count("127.0.0.1 断线重连.") >= 1; }));
  EXPECT_TRUE(log.shown("127.0.0.1 断线重连."));
  EXPECT_EQ(disconnected, 0);
  // the command link has no silence rule
  EXPECT_TRUE(command->factive());
  uint8_t x;
  EXPECT_FALSE(commandPeer.readExact(&x, 1, 10));
}

TEST_F(Pool, MediaLinkWithDataIsLeftAlone) {
  auto media = open(ioclientv);
  ASSERT_TRUE(media->ConnectServer());
  test::Fd peer = server.accept();
  pool.Start();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(peer.writeAll(buildFrame("d", 1)));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(server.accept(0).valid());
  EXPECT_EQ(connected, 1);
}

TEST_F(Pool, SilentDownloadLinkIsOnlyStopped) {
  auto dl = open(ioclientv);
  dl->setRecordDownload(true);
  ASSERT_TRUE(dl->ConnectServer());
  test::Fd peer = server.accept();
  pool.Start();
  ASSERT_TRUE(test::eventually([&] { return !dl->factive(); }));
  // closed on our side, and never dialled again, not even by the retry rule
  uint8_t x;
  EXPECT_FALSE(peer.readExact(&x, 1, 2000));
  EXPECT_FALSE(server.accept(800).valid());
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(disconnected, 0);
  EXPECT_TRUE(dl->finuse());
  EXPECT_EQ(log.countContaining("断线重连"), 0);
  dl->iostop(true);
  EXPECT_FALSE(dl->finuse());
}

TEST_F(Pool, BrokenCommandLinkIsRetriedUntilItConnects) {
  auto link = open(iotclient);
  ASSERT_TRUE(link->ConnectServer());
  pool.Start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test::Fd peer = server.accept();
    ASSERT_TRUE(peer.valid());
    const int before = connected;
    peer.reset();  // the server goes away
    ASSERT_TRUE(test::eventually([&] { return !link->factive(); }));
    EXPECT_TRUE(link->finited());
    // reconnected by the check thread after the retry time; the owner hears of it again
    ASSERT_TRUE(test::eventually([&] { return connected == before + 1; }));
  }
  EXPECT_EQ(disconnected, 0);
}

TEST_F(Pool, UnreachableLinkIsRetriedRepeatedly) {
  auto link = open(iotclient, test::closedPort());
  EXPECT_FALSE(link->ConnectServer());
  const int64_t first = link->fconnecttime();
  pool.Start();
  ASSERT_TRUE(test::eventually([&] { return link->fconnecttime() != first; }));
  const int64_t second = link->fconnecttime();
  ASSERT_TRUE(test::eventually([&] { return link->fconnecttime() != second; }));
  EXPECT_GE(second - first, 300);  // not before the retry time
  EXPECT_EQ(connected, 0);
}

TEST_F(Pool, StopReleasesEveryLink) {
  auto a = open(ioclientv);
  auto b = open(iotclient);
  ASSERT_TRUE(a->ConnectServer());
  ASSERT_TRUE(b->ConnectServer());
  pool.Start();
  appStop.set();
  pool.Stop();
  EXPECT_EQ(disconnected, 2);
  EXPECT_FALSE(a->factive());
  EXPECT_FALSE(b->factive());
}

// ---- blocking socket tool --------------------------------------------------------------------

TEST(SocketTool, RevMsgTimeOutLeavesThePositionUnchanged) {
  test::LoopbackServer server;
  tSocketTool tool("127.0.0.1", server.port());
  ASSERT_TRUE(tool.connect());
  test::Fd peer = server.accept();
  std::vector<uint8_t> buf(4, 0xAA);
  size_t pos = 4;
  EXPECT_FALSE(tool.RevMsg(buf, pos, 50, 100));
  EXPECT_EQ(pos, 4u);
  EXPECT_TRUE(tool.connected());
}

TEST(SocketTool, ExchangeAppendsAtThePosition) {
  test::LoopbackServer server;
  tSocketTool tool("127.0.0.1", server.port());
  const auto frame = buildFrame("ping", 4);
  ASSERT_TRUE(tool.SendMsg(frame.data(), frame.size()));
  test::Fd peer = server.accept();
  EXPECT_EQ(peer.read(frame.size()), frame);

  ASSERT_TRUE(peer.writeAll("abcdef", 6));
  std::vector<uint8_t> buf = {'x', 'y'};
  size_t pos = 2;
  ASSERT_TRUE(tool.RevMsg(buf, pos, 2000, 4));
  EXPECT_EQ(pos, 6u);
  ASSERT_TRUE(tool.RevMsg(buf, pos, 2000, 100));
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 8), "xyabcdef");

  // the peer leaves: a false result, and the next call dials again
  peer.reset();
  EXPECT_FALSE(tool.RevMsg(buf, pos, 2000, 100));
  EXPECT_EQ(pos, 8u);
  EXPECT_FALSE(tool.connected());
}

TEST(SocketTool, ClosedPortIsAFalseResult) {
  tSocketTool tool("127.0.0.1", test::closedPort());
  EXPECT_FALSE(tool.connect());
  EXPECT_FALSE(tool.SendMsg("x", 1));
  std::vector<uint8_t> buf;
  size_t pos = 0;
  EXPECT_FALSE(tool.RevMsg(buf, pos, 10, 10));
  EXPECT_EQ(pos, 0u);
}

TEST_F(Pool, ReleasingABrokenLinkEndsItsRetries) {
  auto link = open(iotclient, test::closedPort());
  EXPECT_FALSE(link->ConnectServer());
  link->iostop(true);
  EXPECT_FALSE(link->finuse());
  EXPECT_FALSE(link->finited());
  EXPECT_EQ(link->fconnecttime(), 0);
  EXPECT_EQ(disconnected, 0);  // it never came up
  pool.Start();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(link->fconnecttime(), 0);
}

// A broken link is retried after the first wait, then every failed retry doubles the wait up to
// the cap; a successful connect starts the steps again.
TEST(PoolBackoff, RetriesDoubleTheirWaitUpToTheCapAndAConnectResetsIt) {
  ManualResetEvent appStop;
  tIOCPworker worker{appStop, 2};
  ASSERT_TRUE(worker.start());
  NetTimings t = shortened();
  t.retryFirst = 100ms;
  t.retryAfter = 800ms;
  t.refusedRetryCap = 800ms;  // the closed port refuses: let its retries double to the cap
  t.checkCycle = 5ms;
  TIOClientMem pool{worker, t};
  test::LoopbackServer server;
  const int port = test::closedPort();
  auto link = pool.addclient(0, "127.0.0.1", iotclient, port);
  link->IOstart();
  EXPECT_FALSE(link->ConnectServer());
  EXPECT_EQ(link->retryWaitMs(), 100);
  pool.Start();
  std::vector<int64_t> attempts{link->fconnecttime()};
  while (attempts.size() < 7) {
    const int64_t last = attempts.back();
    ASSERT_TRUE(test::eventually([&] { return link->fconnecttime() != last; }, 5s));
    attempts.push_back(link->fconnecttime());
  }
  const int64_t steps[] = {100, 200, 400, 800, 800, 800};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int64_t gap = attempts[i + 1] - attempts[i];
    EXPECT_GE(gap, steps[i]);              // never before its step
    EXPECT_LT(gap, steps[i] * 2 + 100);    // and not the next step's wait either
  }
  // Connected again: the next break starts from the first step.
  link->setRemote("127.0.0.1", server.port());
  link->IOstart();  // resolves the new address
  ASSERT_TRUE(link->ConnectServer());
  EXPECT_EQ(link->retryWaitMs(), 100);
  appStop.set();
  pool.Stop();
  worker.stop();
}

// Media links to a platform whose command link is down are held: the check thread leaves them,
// and the platform's login reopens every one of them at once.
TEST(PoolHold, HeldMediaLinksWaitForTheLoginThenReopenTogether) {
  ManualResetEvent appStop;
  tIOCPworker worker{appStop, 4};
  ASSERT_TRUE(worker.start());
  NetTimings t = shortened();
  t.silenceSeconds = 1000;  // these links carry no data: keep the watchdog out of the count
  TIOClientMem pool{worker, t};
  test::LoopbackServer server;
  std::atomic<int> connected{0};
  auto open = [&](tiotype kind) {
    auto c = pool.addclient(0, "127.0.0.1", kind, server.port());
    c->setConnectedCallback([&](void *) { ++connected; });
    c->IOstart();
    return c;
  };
  pool.Start();
  std::vector<std::shared_ptr<TIOClient>> media;
  std::vector<test::Fd> peers;
  for (int i = 0; i < 4; ++i) {
    media.push_back(open(ioclientv));
    ASSERT_TRUE(media.back()->ConnectServer());
    peers.push_back(server.accept());
  }
  pool.holdMedia("127.0.0.1", server.port());
  EXPECT_TRUE(pool.mediaHeld("127.0.0.1", server.port()));
  const int before = connected;
  peers.clear();  // the platform goes away
  ASSERT_TRUE(test::eventually([&] {
    for (auto &m : media)
      if (m->factive()) return false;
    return true;
  }));
  std::this_thread::sleep_for(1s);  // more than the retry time: nothing may reconnect
  EXPECT_EQ(connected, before);
  EXPECT_FALSE(server.accept(0).valid());

  EXPECT_EQ(pool.reopenMedia("127.0.0.1", server.port()), 4);
  EXPECT_FALSE(pool.mediaHeld("127.0.0.1", server.port()));
  EXPECT_EQ(connected, before + 4);  // all of them, before reopenMedia returned
  for (auto &m : media) EXPECT_TRUE(m->factive());
  for (int i = 0; i < 4; ++i) {
    peers.push_back(server.accept());
    EXPECT_TRUE(peers.back().valid());
  }
  EXPECT_FALSE(server.accept(300).valid()) << "a link was opened twice";
  EXPECT_EQ(pool.reopenMedia("127.0.0.1", server.port()), 0) << "nothing left to reopen";
  appStop.set();
  pool.Stop();
  worker.stop();
}

// A retry the host refuses outright (the service restarting) waits no longer than the refusal
// cap, so the link is back moments after the service listens again.
TEST(PoolBackoff, RefusedRetriesStopDoublingAtTheRefusalCap) {
  ManualResetEvent appStop;
  tIOCPworker worker{appStop, 2};
  ASSERT_TRUE(worker.start());
  NetTimings t = shortened();
  t.retryFirst = 100ms;
  t.retryAfter = 2000ms;
  t.refusedRetryCap = 200ms;
  t.checkCycle = 5ms;
  TIOClientMem pool{worker, t};
  auto link = pool.addclient(0, "127.0.0.1", iotclient, test::closedPort());
  link->IOstart();
  EXPECT_FALSE(link->ConnectServer());
  pool.Start();
  std::vector<int64_t> attempts{link->fconnecttime()};
  while (attempts.size() < 5) {
    const int64_t last = attempts.back();
    ASSERT_TRUE(test::eventually([&] { return link->fconnecttime() != last; }, 5s));
    attempts.push_back(link->fconnecttime());
  }
  const int64_t steps[] = {100, 200, 200, 200};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(attempts[i + 1] - attempts[i], steps[i]);
    EXPECT_LT(attempts[i + 1] - attempts[i], steps[i] * 2 + 100);
  }
  appStop.set();
  pool.Stop();
  worker.stop();
}
