// The simulated platform's event log and its remote-log answers (99), the remote-control echo of
// the state window's loss and blind items (82), the disk-failure report and the notice burst,
// over loopback with a raw link.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

#include "core/oletime.h"
#include "core/records.h"
#include "core/remotectrl.h"
#include "net/frame.h"
#include "sim/eventlog.h"
#include "sim/simserver.h"
#include "sim/wire.h"

using namespace morvane;
using namespace morvane::sim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// A blocking test client on one TCP connection. Received bytes go into the frame extractor, which
// hands each complete payload to a queue; next() empties the queue before it reads the socket
// again, so several frames arriving in one read are all kept.
class Link {
 public:
  ~Link() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool connect(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  bool send(const tRemoteCtrl &r, const void *data = nullptr, size_t n = 0) {
    // The record and its data go out as one payload in one frame, with the data starting right
    // behind the record.
    Bytes p(sizeof r + n);
    std::memcpy(p.data(), &r, sizeof r);
    if (n) std::memcpy(p.data() + sizeof r, data, n);
    const Bytes f = buildFrame(p.data(), p.size());
    return ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
  }
  // The next payload whose command code is `ftype` (others skipped).
  std::optional<Bytes> next(uint8_t ftype, std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is fixed once, so frames that are skipped do not prolong the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (!m_frames.empty()) {
        Bytes b = std::move(m_frames.front());
        m_frames.pop_front();
        // A payload with another code is dropped for good, so a test has to ask for answers in the
        // order in which they arrive.
        if (!b.empty() && b[0] == ftype) return b;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      // The extractor owns the receive buffer and says how much it can take now; commit() must
      // follow with the count really read.
      const ssize_t n = ::recv(m_fd, m_ex.recvPtr(), m_ex.nextRecvSize(), 0);
      if (n <= 0) return std::nullopt;
      m_ex.commit(static_cast<size_t>(n),
                  [&](const uint8_t *d, size_t len) { m_frames.emplace_back(d, d + len); });
    }
  }
  size_t countWithin(uint8_t ftype, std::chrono::milliseconds timeout) {
    // The time-out starts anew for each frame, so this counts until the link has been without a
    // matching frame for that long. Other frames met on the way are discarded.
    size_t n = 0;
    while (next(ftype, timeout)) ++n;
    return n;
  }

 private:
  int m_fd = -1;
  FrameExtractor m_ex{cnNetRecvBufSize};
  std::deque<Bytes> m_frames;
};

tRemoteCtrl command(uint8_t ftype, const TGUID &guid, const TGUID &dev, int32_t port = 0) {
  tRemoteCtrl r{};
  r.ftype = ftype;
  r.fneedback = 1;
  r.fcmdguid.D1 = 0xC11E47;
  r.fguid = guid;
  r.fDevguid = dev;
  r.fport = port;
  r.fHwnd = 0x77;
  return r;
}

// Each test gets its own server with fresh history and a link that is already logged in, so record
// counts do not depend on other tests.
class SimEventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    SimConfig cfg;
    cfg.logger = [](const std::string &) {};
    // The exact record counts in the query test rest on this: with two days seeded, one recording
    // start a day makes two records for a camera.
    cfg.historyDays = 2;
    srv = std::make_unique<SimServer>(defaultSite(), cfg);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the port
    // really used is returned.
    port = srv->start(0);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(link.connect(port));
    // The login payload is 108 bytes in all: the 68-byte record, then the user name at 0 and the
    // password at 20 of the remaining 40. The zero fill ends both texts.
    Bytes login(108 - sizeof(tRemoteCtrl), 0);
    std::memcpy(login.data(), "888888", 6);
    std::memcpy(login.data() + 20, "888888", 6);
    tRemoteCtrl l = command(DVM_login, {}, {});
    l.fdevtype = ndNatNvs;
    ASSERT_TRUE(link.send(l, login.data(), login.size()));
    ASSERT_TRUE(link.next(DVM_login));
  }
  // The records of a query's answer, after checking that the answer echoes it.
  std::vector<tJQDevRecord> ask(const tsearchlog &q) {
    EXPECT_TRUE(link.send(command(DVM_RemoteLog, server, server), &q, sizeof q));
    auto a = link.next(DVM_RemoteLog);
    EXPECT_TRUE(a);
    if (!a) return {};
    // The answer is a 68-byte record, the 48-byte query head and 48 bytes a record, so the
    // remainder is 20 whatever the count: two records make 212 bytes, and 212 % 48 = 20.
    EXPECT_EQ(a->size() % 48, 68u % 48);
    tsearchlog head;
    std::memcpy(&head, a->data() + 68, sizeof head);
    EXPECT_EQ(head.fbt, q.fbt);
    EXPECT_EQ(head.fguid, q.fguid);
    std::vector<tJQDevRecord> out(static_cast<size_t>(head.flogcount));
    EXPECT_EQ(a->size(), 68 + 48 + out.size() * 48);
    if (!out.empty()) std::memcpy(out.data(), a->data() + 116, out.size() * 48);
    return out;
  }
  tsearchlog query(uint16_t devtype, uint16_t logtype, const TGUID &g, int32_t p, double from,
                   double to, int32_t count = 0) {
    // flogcount has two roles: in a query it caps the answer, with 0 asking for no cap of its own,
    // and in the answer's head it is the number of records that follow.
    tsearchlog q{};
    q.fbt = from;
    q.fet = to;
    q.fdevtype = devtype;
    q.flogtype = logtype;
    q.fguid = g;
    q.fport = p;
    q.flogcount = count;
    return q;
  }

  std::unique_ptr<SimServer> srv;
  uint16_t port = 0;
  Link link;
  const TGUID server = guidForKey("server", "main");
  const TGUID park = guidForKey("encoder", "park");
  const TGUID host = guidForKey("alarmhost", "alarm1");
};

TEST_F(SimEventLog, QueriesFilterByObjectClassAndTimeInOrderAndHonourTheCap) {
  const double now = nowOle();
  // the history: every camera has one recording start a day, alarms and their ends
  auto rec = ask(query(1, 1, park, 2, now - 3, now));
  ASSERT_EQ(rec.size(), 2u);
  for (const auto &r : rec) {
    EXPECT_EQ(r.fguid, park);
    EXPECT_EQ(r.fport, 2);
    EXPECT_EQ(r.fctrltype, DVM_DataCap);
    EXPECT_EQ(r.flogtype, lgtyCapture);
  }
  auto alarms = ask(query(1, 0, park, 2, now - 3, now));
  // With log type 0 the same camera and range give more than the recording starts: four records
  // instead of two. The later count of five is these plus the one live notice.
  ASSERT_EQ(alarms.size(), 4u);
  for (size_t i = 1; i < alarms.size(); ++i) EXPECT_LE(alarms[i - 1].ftime, alarms[i].ftime);
  // live events happen now and are found
  ASSERT_TRUE(srv->cameraNotice("park", 2, DVM_RemoteLostAlarm, 1));
  ASSERT_TRUE(srv->inputNotice("alarm1", 3, DVM_RemotesensorAlarmStart, 1));
  // The end of the range is taken anew and moved 0.001 day, about 86 seconds, ahead; with the
  // earlier value of now the event just logged would lie outside.
  auto after = ask(query(1, 0, park, 2, now - 3, nowOle() + 0.001));
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after.back().fctrltype, DVM_RemoteLostAlarm);
  auto input = ask(query(2, 0, host, 3, now - 3, nowOle() + 0.001));
  ASSERT_EQ(input.size(), 5u);
  EXPECT_EQ(input.back().fctrltype, DVM_RemotesensorAlarmStart);
  EXPECT_EQ(input.back().fdevtype, lgdvsensor);
  // a server covers every device and input below it; the count caps the answer
  auto all = ask(query(0, 0, server, 0, now - 3, nowOle() + 0.001));
  EXPECT_GT(all.size(), 100u);
  EXPECT_EQ(ask(query(0, 0, server, 0, now - 3, nowOle() + 0.001, 7)).size(), 7u);
  // nothing outside the range, nothing for an unknown object
  EXPECT_TRUE(ask(query(1, 0, park, 2, now - 10, now - 5)).empty());
  EXPECT_TRUE(ask(query(0, 0, guidForKey("server", "none"), 0, now - 3, now)).empty());
}

TEST(SimEventLogStore, HistoryIsDeterministicAndAnswersStopAtTheCap) {
  Site site = defaultSite();
  EventLog a, b;
  // A fixed time instead of the clock: both logs are seeded from the same inputs, so their record
  // times must agree exactly.
  const double now = oleFromLocal(2026, 12, 18, 12, 0, 0);
  a.seedHistory(site, 3, now);
  b.seedHistory(site, 3, now);
  tsearchlog q{};
  q.fbt = now - 4;
  q.fet = now;
  q.fguid = site.root.guid;
  const auto ra = a.query(site, q), rb = b.query(site, q);
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t i = 0; i < ra.size(); ++i) EXPECT_EQ(ra[i].ftime, rb[i].ftime);
  EventLog big;
  // These records all carry the time that is also q.fet, so they are found only because the end of
  // the range is inclusive.
  for (int i = 0; i < 20005; ++i)
    big.add(eventRecord(site.root.guid, lgdvServer, 0, DVM_NvsFileReportDiskCreatefile, now));
  EXPECT_EQ(big.query(site, q).size(), kMaxLogAnswer);
}

TEST_F(SimEventLog, LossAndBlindItemsAreEchoedWithTheirSubcode) {
  for (uint8_t sub : {DVM_RemoteBlindAlarm, DVM_RemoteLostAlarm, DVM_RemoteBlindAlarmStop,
                      DVM_RemoteLostAlarmStop}) {
    tRemoteCtrl c = command(DVM_RemoteCtrl, park, server, 4);
    c.fsubtype = sub;
    c.fneedback = 0;
    ASSERT_TRUE(link.send(c));
    // Waiting for each echo before the next command goes out ties every notice to its own
    // sub-code.
    auto n = link.next(DVM_RemoteInfo);
    ASSERT_TRUE(n);
    tRemoteCtrl r;
    std::memcpy(&r, n->data(), sizeof r);
    EXPECT_EQ(r.fsubtype, sub);
    EXPECT_EQ(r.fguid, park);
    EXPECT_EQ(r.fport, 4);
  }
  const Site s = srv->siteSnapshot();
  EXPECT_EQ(s.root.encoders[2].channels[4].blind, 0);  // set, then cleared again
  EXPECT_EQ(s.root.encoders[2].channels[4].lost, 0);   // the picture stays
}

TEST_F(SimEventLog, DiskFailureAndBurst) {
  EXPECT_EQ(srv->control("diskfail"), "ok\n");
  auto d = link.next(DVM_RemoteInfo);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[1], DVM_NvsFileReportDiskCreatefile);
  EXPECT_EQ((*d)[2], 1);
  const std::string answer = srv->control("burst 90");
  // rfind with position 0 is a starts-with test; the text after "first " is left open.
  EXPECT_EQ(answer.rfind("burst: 90 sent, first ", 0), 0u) << answer;
  // The count ends after a quiet second, which also drains the first burst: its device-state
  // notices are dropped here and cannot add to the count of the second one, where 18 / 9 = 2 are
  // expected.
  EXPECT_EQ(link.countWithin(DVM_RemoteInfo, 1000ms), 90u);
  // the device-state notices come on top: one after every nine
  const std::string paced = srv->control("burst 18 1000");
  EXPECT_EQ(paced.rfind("burst: 18 sent", 0), 0u);
  EXPECT_EQ(link.countWithin(DVM_RemoteStateChanged, 1000ms), 2u);
  EXPECT_EQ(srv->control("burst x"), "error: usage, see help\n");
}

}  // namespace
