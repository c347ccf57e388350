/*
 * Runs client links of a TIOClientMem pool against a real loopback peer and checks the exact bytes
 * and callbacks on both sides. The Engine fixture owns the workers, the pool and the listener; a
 * test opens a link, connects it, accepts the peer end and then drives either side. Callbacks
 * arrive on worker threads, so what they record sits behind a mutex or in atomics, and tests wait
 * for it with eventually before they assert. ConnectServer can succeed before accept is called,
 * because the kernel completes the handshake from the listen backlog.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_recorder.h"
#include "loopback.h"
#include "net/ioclient.h"
#include "net/ioclientmem.h"

using namespace morvane;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Linux thread names fit in 16 bytes with the terminator, so 32 is ample; the zeroed buffer gives
// an empty string if the call fails.
std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Shortens the stop pause alone; every other timing keeps its default.
NetTimings quick() {
  NetTimings t;
  t.stopPause = 1ms;
  return t;
}

// Workers and a pool of one test; the owner-side records of callbacks.
struct Engine : ::testing::Test {
  // Declaration order matters: the worker takes appStop and the pool takes the worker, so each is
  // built after what it uses and destroyed before it.
  ManualResetEvent appStop;
  tIOCPworker worker{appStop, 4};
  TIOClientMem pool{worker, quick()};
  test::LoopbackServer server;

  // Guards frames and frameThreads, which workers append to while the test thread reads them.
  std::mutex m;
  std::vector<Bytes> frames;
  std::vector<std::string> frameThreads;
  // Running totals over all links a test opens through open(), not the current state; a reconnect
  // raises connected again.
  std::atomic<int> connected{0}, disconnected{0};
  std::atomic<int> framesBeforeConnected{0};

  void SetUp() override { ASSERT_TRUE(worker.start()); }
  // The callbacks capture the fixture and write to members declared after the pool, which are
  // destroyed before it. Stopping here, while those members still exist, keeps late callbacks off
  // dead records.
  void TearDown() override {
    appStop.set();
    pool.Stop();
    worker.stop();
  }

  // Returns a started but unconnected link; the test calls ConnectServer itself. A port of -1
  // selects the fixture's listener. Callbacks are set before IOstart, and a test may replace one
  // before connecting.
  std::shared_ptr<TIOClient> open(tiotype kind = iotclient, int port = -1) {
    auto c = pool.addclient(0, "127.0.0.1", kind, port < 0 ? server.port() : port);
    c->setDataCallback([this](const uint8_t *frame, int offset, void *, uint32_t len) {
      std::lock_guard lock(m);
      if (connected == 0) ++framesBeforeConnected;
      // The payload starts at frame + offset and is copied during the callback. A frame with len 0
      // still adds an empty entry, so it counts in frameCount().
      frames.emplace_back(frame + offset, frame + offset + len);
      frameThreads.push_back(threadName());
    });
    c->setConnectedCallback([this](void *) { ++connected; });
    c->setDisConnectedCallback([this](void *) { ++disconnected; });
    c->IOstart();
    return c;
  }
  // Takes m itself, and std::mutex is not recursive, so a caller must not already hold it.
  size_t frameCount() {
    std::lock_guard lock(m);
    return frames.size();
  }
};

// Layout: four FF, the payload length as a little-endian 32-bit number (here 1), four FB, the
// payload (7E), then a 12-byte tail. With 12 bytes before the payload and 12 after it, a frame is
// the payload plus 24 bytes, here 25.
const Bytes kOneByteFrame = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB,
                             0x7E, 0xFD, 0xFD, 0xFD, 0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC,
                             0xFC};

}  // namespace

TEST_F(Engine, ClosedPortFailsWithoutConnectedCallback) {
  auto c = open(iotclient, test::closedPort());
  EXPECT_FALSE(c->ConnectServer());
  EXPECT_FALSE(c->factive());
  EXPECT_EQ(connected, 0);
  // still started: the check thread may retry it
  EXPECT_TRUE(c->finited());
  // A failed attempt still records its time.
  EXPECT_NE(c->fconnecttime(), 0);
  EXPECT_FALSE(c->postsend("x", 1));
}

TEST_F(Engine, ConnectsSendsAndReceivesFramesOnWorkers) {
  auto c = open();
  ASSERT_TRUE(c->ConnectServer());
  EXPECT_EQ(connected, 1);
  EXPECT_TRUE(c->factive());
  test::Fd peer = server.accept();
  ASSERT_TRUE(peer.valid());

  // one byte becomes the 25-byte frame of the table
  const uint8_t b = 0x7E;
  ASSERT_TRUE(c->postsend(&b, 1));
  EXPECT_EQ(peer.read(25), kOneByteFrame);

  // garbage, then a frame in pieces, then two frames in one write
  const Bytes garbage = {0x01, 0xFF, 0xFF, 0xFF, 0x02, 0xFB};
  // The garbage holds three FF in a row, one short of the four that open a frame, so the receiver
  // has to drop a near match and find the real start behind it.
  ASSERT_TRUE(peer.writeAll(garbage));
  Bytes f1 = buildFrame("hello", 5);
  for (uint8_t x : f1) {
    ASSERT_TRUE(peer.writeAll(&x, 1));
    std::this_thread::sleep_for(1ms);
  }
  Bytes two = buildFrame("ab", 2);
  // A frame without payload is still 24 bytes on the wire and has to reach the callback with
  // length 0.
  Bytes f3 = buildFrame(nullptr, 0);
  two.insert(two.end(), f3.begin(), f3.end());
  ASSERT_TRUE(peer.writeAll(two));
  ASSERT_TRUE(test::eventually([&] { return frameCount() == 3; }));
  // Locked only after the wait, since frameCount() locks the same mutex.
  std::lock_guard lock(m);
  EXPECT_EQ(frames[0], Bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(frames[1], Bytes({'a', 'b'}));
  EXPECT_EQ(frames[2], Bytes());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  for (const std::string &t : frameThreads) EXPECT_EQ(t.rfind("net-", 0), 0u) << t;
  EXPECT_EQ(framesBeforeConnected, 0);
}

TEST_F(Engine, ConnectedCallbackRunsBeforeTheFirstReceive) {
  auto c = open();
  std::atomic<bool> sentFromCallback{false};
  c->setConnectedCallback([&](void *user) {
    ++connected;
    // open() calls IOstart without an argument, and the callbacks then receive the link itself as
    // the user value.
    EXPECT_EQ(user, static_cast<void *>(c.get()));
    // the owner's first command goes out from here
    sentFromCallback = c->postsend("hi", 2);
  });
  ASSERT_TRUE(c->ConnectServer());
  // Read without waiting: the connected callback has to finish before ConnectServer returns.
  EXPECT_TRUE(sentFromCallback);
  test::Fd peer = server.accept();
  EXPECT_EQ(peer.read(26), buildFrame("hi", 2));
}

TEST_F(Engine, UserValueIsPassedToEveryCallback) {
  int owner = 0;
  auto c = pool.addclient(0, "127.0.0.1", ioclientv, server.port());
  std::atomic<void *> seenData{nullptr}, seenConnected{nullptr}, seenDisconnected{nullptr};
  c->setDataCallback([&](const uint8_t *, int, void *u, uint32_t) { seenData = u; });
  c->setConnectedCallback([&](void *u) { seenConnected = u; });
  c->setDisConnectedCallback([&](void *u) { seenDisconnected = u; });
  c->IOstart(&owner);
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  peer.writeAll(buildFrame("z", 1));
  ASSERT_TRUE(test::eventually([&] { return seenData.load() != nullptr; }));
  // The release runs the disconnected callback before it returns, so the checks below need no
  // wait, and it also clears the stored user value.
  c->iostop(true);
  EXPECT_EQ(seenData.load(), &owner);
  EXPECT_EQ(seenConnected.load(), &owner);
  EXPECT_EQ(seenDisconnected.load(), &owner);
  EXPECT_EQ(c->fdwSelf(), nullptr);
}

TEST_F(Engine, PeerCloseOrResetKeepsTheLinkStartedAndReserved) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    auto c = open();
    // The count carries over between rounds: the iostop ending the first round raises it to 1, so
    // the second compares with 1, not 0.
    const int released = disconnected;
    ASSERT_TRUE(c->ConnectServer());
    test::Fd peer = server.accept();
    ASSERT_TRUE(peer.valid());
    if (reset)
      peer.abort();
    else
      peer.reset();
    ASSERT_TRUE(test::eventually([&] { return !c->factive(); }));
    EXPECT_TRUE(c->finited());
    EXPECT_TRUE(c->finuse());
    EXPECT_EQ(disconnected, released);
    EXPECT_FALSE(c->postsend("x", 1));
    // callbacks kept: a reconnect reaches the same owner
    const int before = connected;
    ASSERT_TRUE(c->ConnectServer());
    EXPECT_EQ(connected, before + 1);
    test::Fd again = server.accept();
    ASSERT_TRUE(again.valid());
    c->iostop(true);
  }
}

TEST_F(Engine, ReleaseCallsDisconnectedExactlyOnce) {
  auto c = open();
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  c->iostop(true);
  EXPECT_EQ(disconnected, 1);
  EXPECT_FALSE(c->factive());
  EXPECT_FALSE(c->finited());
  EXPECT_FALSE(c->finuse());
  c->iostop(true);
  EXPECT_EQ(disconnected, 1);
  // the peer sees the close
  uint8_t x;
  EXPECT_FALSE(peer.readExact(&x, 1, 2000));
}

TEST_F(Engine, ReleaseFromTheDataCallbackStopsDelivery) {
  auto c = open();
  std::atomic<int> calls{0};
  c->setDataCallback([&](const uint8_t *, int, void *, uint32_t) {
    ++calls;
    // Releases the link from inside its own callback, on a worker thread, while the second frame
    // of the same write may already be buffered.
    c->iostop(true);
  });
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  Bytes two = buildFrame("a", 1);
  Bytes f2 = buildFrame("b", 1);
  two.insert(two.end(), f2.begin(), f2.end());
  peer.writeAll(two);
  ASSERT_TRUE(test::eventually([&] { return !c->finuse(); }));
  // Leaves time for a wrongly delivered second frame to show up in calls.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(disconnected, 1);
}

TEST_F(Engine, LargeFramesBothWays) {
  auto c = open(ioclientv);
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  Bytes big(700000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // This same thread reads the peer end afterwards, so postsend must not wait for the peer to take
  // all 700024 bytes.
  ASSERT_TRUE(c->postsend(big.data(), big.size()));
  EXPECT_EQ(peer.read(big.size() + 24), buildFrame(big.data(), big.size()));
  std::thread w([&] { peer.writeAll(buildFrame(big.data(), big.size())); });
  ASSERT_TRUE(test::eventually([&] { return frameCount() == 1; }));
  w.join();
  std::lock_guard lock(m);
  EXPECT_EQ(frames[0], big);
}

// Eight threads post frames on one link at once; the peer checks that every frame arrives
// whole, with its own tail, and that each thread's frames keep their order.
TEST_F(Engine, ConcurrentSendersNeverInterleave) {
  constexpr int kThreads = 8, kPerThread = 300;
  auto c = open();
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();

  std::atomic<int> failures{0};
  // Touched by the reader thread alone, so it needs no lock.
  std::vector<int> nextSeq(kThreads, 0);
  int received = 0;
  std::thread reader([&] {
    for (int i = 0; i < kThreads * kPerThread; ++i) {
      uint8_t head[12];
      if (!peer.readExact(head, 12)) break;
      uint32_t n;
      std::memcpy(&n, head + 4, 4);
      Bytes rest = peer.read(n + 12);
      // read() gives an empty vector on failure, which the size check catches; the n < 8 check
      // protects the two 4-byte copies below.
      if (rest.size() != n + 12 || n < 8) {
        ++failures;
        break;
      }
      Bytes frame(head, head + 12);
      frame.insert(frame.end(), rest.begin(), rest.end());
      int32_t tid, seq;
      std::memcpy(&tid, rest.data(), 4);
      std::memcpy(&seq, rest.data() + 4, 4);
      if (tid < 0 || tid >= kThreads) {
        ++failures;
        break;
      }
      Bytes want(n);
      std::memcpy(want.data(), &tid, 4);
      std::memcpy(want.data() + 4, &seq, 4);
      // Must match the senders' fill below. For tid 2, seq 3 and k 8 the byte is 62 + 3 + 8 = 73.
      for (uint32_t k = 8; k < n; ++k) want[k] = static_cast<uint8_t>(tid * 31 + seq + k);
      if (frame != buildFrame(want.data(), want.size()) || seq != nextSeq[tid]) ++failures;
      // Resumes from the number just seen, so one gap counts as one failure and not as one for
      // every later frame.
      nextSeq[tid] = seq + 1;
      ++received;
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int s = 0; s < kPerThread; ++s) {
        // Sizes run from 8, room for the two numbers, to at most 5007. For t 1 and s 2: 977 + 262
        // = 1239, so n is 1247.
        const uint32_t n = 8 + static_cast<uint32_t>((t * 977 + s * 131) % 5000);
        Bytes p(n);
        std::memcpy(p.data(), &t, 4);
        std::memcpy(p.data() + 4, &s, 4);
        for (uint32_t k = 8; k < n; ++k) p[k] = static_cast<uint8_t>(t * 31 + s + k);
        if (!c->postsend(p.data(), p.size())) ++failures;
      }
    });
  }
  for (auto &s : senders) s.join();
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(received, kThreads * kPerThread);
  EXPECT_TRUE(test::eventually([&] { return c->fsendnum() == 0; }));
}

TEST(Workers, StopReturnsWithIdleWorkersAndActiveLinks) {
  ManualResetEvent appStop;
  tIOCPworker worker(appStop, 16);
  ASSERT_TRUE(worker.start());
  EXPECT_FALSE(worker.start());
  test::LoopbackServer server;
  std::vector<test::Fd> peers;
  {
    TIOClientMem pool(worker, quick());
    std::vector<std::shared_ptr<TIOClient>> links;
    for (int i = 0; i < 3; ++i) {
      auto c = pool.addclient(0, "127.0.0.1", ioclientv, server.port());
      c->IOstart();
      ASSERT_TRUE(c->ConnectServer());
      peers.push_back(server.accept());
      links.push_back(c);
    }
    appStop.set();
    // The workers stop first here, with three links still connected, and the pool after them: the
    // reverse of the fixture's TearDown.
    EXPECT_TRUE(worker.stop());
    pool.Stop();
  }
  // a second stop is harmless
  EXPECT_TRUE(worker.stop());
}

TEST(Workers, ThreadsAreNamed) {
  ManualResetEvent appStop;
  tIOCPworker worker(appStop, 3);
  ASSERT_TRUE(worker.start());
  std::mutex m;
  std::vector<std::string> names;
  std::atomic<int> done{0};
  for (int i = 0; i < 30; ++i)
    asio::post(worker.ioContext(), [&] {
      std::lock_guard lock(m);
      names.push_back(threadName());
      // Raised after the push, so once done reads 30 all names are in place and the loop below can
      // read them without the lock.
      ++done;
    });
  ASSERT_TRUE(test::eventually([&] { return done == 30; }));
  for (const auto &n : names) EXPECT_TRUE(n == "net-0" || n == "net-1" || n == "net-2") << n;
  appStop.set();
  EXPECT_TRUE(worker.stop());
}

TEST_F(Engine, ThrowingCallbackDoesNotStopTheLink) {
  test::LogRecorder log;
  auto c = open();
  std::atomic<int> calls{0};
  c->setDataCallback([&](const uint8_t *, int, void *, uint32_t) {
    // Throws on the first frame only; the second has to arrive on the same, still active link.
    if (++calls == 1) throw std::runtime_error("owner fault");
  });
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  peer.writeAll(buildFrame("1", 1));
  ASSERT_TRUE(test::eventually([&] { return calls == 1; }));
  peer.writeAll(buildFrame("2", 1));
  ASSERT_TRUE(test::eventually([&] { return calls == 2; }));
  EXPECT_TRUE(c->factive());
  EXPECT_EQ(log.count("recv callback error"), 1);
}

// Commands go out while every worker is held in an owner's callback: a send on an idle link is
// written by the caller and needs no worker to finish it, so a second one does not wait either.
TEST_F(Engine, SendsDoNotWaitForABusyWorker) {
  // shared with the callbacks, which may still be leaving when the test body ends
  auto hold = std::make_shared<std::mutex>();
  auto inCallback = std::make_shared<std::atomic<int>>(0);
  // Taken before any link connects, so each data callback blocks on it.
  std::unique_lock held(*hold);
  std::vector<std::shared_ptr<TIOClient>> links;
  std::vector<test::Fd> peers;
  // One link per worker: a blocked worker cannot serve another link, so each callback holds a
  // different one.
  for (int i = 0; i < worker.threadCount(); ++i) {
    auto c = open();
    c->setDataCallback([hold, inCallback](const uint8_t *, int, void *, uint32_t) {
      ++*inCallback;
      std::lock_guard wait(*hold);
    });
    ASSERT_TRUE(c->ConnectServer());
    peers.push_back(server.accept());
    links.push_back(c);
  }
  for (auto &p : peers) p.writeAll(kOneByteFrame);
  ASSERT_TRUE(test::eventually([&] { return *inCallback == worker.threadCount(); }));
  // every worker is blocked now
  ASSERT_TRUE(links[0]->postsend("a", 1));
  ASSERT_TRUE(links[0]->postsend("b", 1));
  Bytes both = buildFrame("a", 1);
  const Bytes b = buildFrame("b", 1);
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(peers[0].read(both.size(), 2000), both);
  // Lets the workers leave their callbacks before TearDown stops them; on an early return from an
  // ASSERT the destructor unlocks instead.
  held.unlock();
}

// A frame larger than the socket takes at once is finished by the workers, and a frame posted
// behind it follows it whole.
TEST_F(Engine, AFrameBehindAPartlyWrittenOneFollowsIt) {
  auto c = open();
  ASSERT_TRUE(c->ConnectServer());
  test::Fd peer = server.accept();
  Bytes big(4 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  ASSERT_TRUE(c->postsend(big.data(), big.size()));
  EXPECT_GE(c->fsendnum(), 1);  // the rest waits for the peer to read
  ASSERT_TRUE(c->postsend("z", 1));
  Bytes want = buildFrame(big.data(), big.size());
  const Bytes z = buildFrame("z", 1);
  want.insert(want.end(), z.begin(), z.end());
  // Expects 4194304 + 24 bytes of the large frame followed directly by the 25 of the small one.
  EXPECT_EQ(peer.read(want.size(), 10000), want);
  EXPECT_TRUE(test::eventually([&] { return c->fsendnum() == 0; }));
}
