// The simulated TV wall over loopback, driven with raw link frames: the whole state on 44/1,
// applied changes going to every logged-in link (the requester's copy with its sender id),
// the refusals, and the scene store (lists, save, delete, recalls with one notice per output).
// Requests and answers are read and written at the byte offsets of the wire tables.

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

#include "net/frame.h"
#include "sim/simserver.h"

using namespace morvane;
using namespace morvane::sim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char *kSite = R"(
[server top]
type = 8
[server a]
parent = top
[encoder e1]
server = a
channels = 4
[wall w]
server = top
rows = 3
cols = 3
outputs = 21,22,23,24,25,26,27,28,29
sources = 1,2,3,4,5,6,7,8,9
cameras = e1:0,e1:1
tvscenes = morning
wallscenes = day,night
)";

class Link {
 public:
  Link() : m_ex(cnNetRecvBufSize) {}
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
  void send(const Bytes &payload) {
    const Bytes f = buildFrame(payload.data(), payload.size());
    ASSERT_EQ(::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
  }
  std::optional<Bytes> next(std::chrono::milliseconds timeout = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (m_frames.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(m_fd, m_ex.recvPtr(), m_ex.nextRecvSize(), 0);
      if (n <= 0) return std::nullopt;
      m_ex.commit(static_cast<size_t>(n),
                  [&](const uint8_t *d, size_t len) { m_frames.emplace_back(d, d + len); });
    }
    Bytes b = std::move(m_frames.front());
    m_frames.pop_front();
    return b;
  }
  // The next payload whose command code is `ftype`.
  std::optional<Bytes> nextOf(uint8_t ftype, std::chrono::milliseconds timeout = 3000ms) {
    for (;;) {
      auto f = next(timeout);
      if (!f || (f->size() >= 68 && (*f)[0] == ftype)) return f;
    }
  }

 private:
  int m_fd = -1;
  FrameExtractor m_ex;
  std::deque<Bytes> m_frames;
};

// A 68-byte record written byte by byte: code, sub-code, fdevtype, fdata, frel, fcmdid 7,
// sender id byte `who` at 8..23, fport at 56.
Bytes rec(uint8_t type, uint8_t sub, uint8_t devtype = 0, uint8_t data = 0, uint8_t rel = 0,
          int32_t port = 0, uint8_t who = 0x5a) {
  Bytes b(68, 0);
  b[0] = type, b[1] = sub, b[2] = devtype, b[3] = data, b[5] = rel, b[6] = 7;
  for (int i = 8; i < 24; ++i) b[i] = who;
  std::memcpy(b.data() + 56, &port, 4);
  return b;
}

int32_t i32(const Bytes &b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t u16(const Bytes &b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Offsets of a 44 answer: record 0..67, wall from 68.
constexpr size_t kRows = 68, kCols = 72, kLinks = 68 + 20, kScreens = 68 + 15636,
                 kRects = 68 + 16148, kCount = 68 + 17124, kOuts = kCount + 2;

Bytes login(uint8_t who) {
  Bytes b = rec(49 /* DVM_login */, 0, 7, 0, 0, 0, who);
  b.resize(108, 0);
  std::memcpy(b.data() + 68, "888888", 6);
  std::memcpy(b.data() + 88, "888888", 6);
  return b;
}

class SimWallLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    auto site = parseSite(kSite, &err);
    ASSERT_TRUE(site) << err;
    srv = std::make_unique<SimServer>(std::move(*site));
    port = srv->start(0);
    ASSERT_NE(port, 0);
    for (Link *l : {&a, &b}) {
      ASSERT_TRUE(l->connect(port));
      l->send(login(l == &a ? 0x5a : 0x6b));
      ASSERT_TRUE(l->nextOf(49));
    }
  }
  void TearDown() override { srv->stop(); }
  std::unique_ptr<SimServer> srv;
  uint16_t port = 0;
  Link a, b;
};

}  // namespace

TEST_F(SimWallLink, InfoAnswersTheWholeStateToTheRequester) {
  a.send(rec(44, 1, 8));
  auto r = a.nextOf(44);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), kOuts + 9 * 32);
  EXPECT_EQ((*r)[1], 1);
  EXPECT_EQ((*r)[8], 0x5a);  // the requester's sender id
  EXPECT_EQ(i32(*r, kRows), 3);
  EXPECT_EQ(i32(*r, kCols), 3);
  EXPECT_EQ(i32(*r, kLinks), -1);
  EXPECT_EQ(i32(*r, kScreens + 0), 21);
  EXPECT_EQ(i32(*r, kScreens + 8 * 4), 29);
  EXPECT_EQ(i32(*r, kScreens + 9 * 4), -1);
  // grid rectangles of 1920 x 1080 screens: screen 4 is the middle one
  EXPECT_EQ(i32(*r, kRects + 4 * 16), 1920);
  EXPECT_EQ(i32(*r, kRects + 4 * 16 + 12), 2160);
  EXPECT_EQ(u16(*r, kCount), 9);
  EXPECT_EQ(i32(*r, kOuts + 8), 21);            // output 0's number
  EXPECT_EQ(i32(*r, kOuts + 32 + 28), 1);       // output 1 shows channel 1
  EXPECT_EQ(i32(*r, kOuts + 2 * 32 + 28), -1);  // output 2 shows none
  EXPECT_FALSE(b.nextOf(44, 200ms));            // only the requester hears it
}

TEST_F(SimWallLink, ChangesGoToEveryLinkWithTheAnswerFields) {
  // camera channel 3 of e1 on output index 2: the guid comes from the 44/1 answer
  a.send(rec(44, 1, 8));
  auto info = a.nextOf(44);
  ASSERT_TRUE(info);
  Bytes req = rec(44, 5, 2, 0, 0, 3);
  std::memcpy(req.data() + 40, info->data() + kOuts + 12, 16);  // fguid = e1
  a.send(req);
  auto mine = a.nextOf(44), theirs = b.nextOf(44);
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ((*mine)[1], 5);
  EXPECT_EQ((*mine)[3], 2);  // fdata = output index
  EXPECT_EQ(i32(*mine, 56), 3);
  EXPECT_EQ(std::memcmp(mine->data() + 24, info->data() + kOuts + 12, 16), 0);  // fDevguid
  EXPECT_EQ((*mine)[8], 0x5a);
  EXPECT_EQ((*theirs)[8], 0);  // another client's change: no sender id
  EXPECT_EQ(i32(*theirs, kOuts + 2 * 32 + 28), 3);
  // join 2 x 2 from screen 1: four bytes 1, 2, 4, 5
  Bytes join = rec(44, 4, 4, 2, 2, 1);
  join.insert(join.end(), {1, 2, 4, 5});
  a.send(join);
  auto j = b.nextOf(44);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)[1], 4);
  EXPECT_EQ(i32(*j, kLinks + 64 * 4), 1);  // link row 1
  EXPECT_EQ(i32(*j, kLinks + 64 * 4 + 12), 5);
  EXPECT_EQ(i32(*j, kLinks + 64 * 4 + 16), -1);
  // source 7 on screen 8: the output feeding input 7 is number 27
  a.send(rec(44, 7, 8, 0, 0, 7));
  auto s = b.nextOf(44);
  ASSERT_TRUE(s);
  EXPECT_EQ(i32(*s, 56), 8);
  EXPECT_EQ(i32(*s, kScreens + 8 * 4), 27);
  // layout 2 x 4
  a.send(rec(44, 2, 2, 4));
  auto l = b.nextOf(44);
  ASSERT_TRUE(l);
  EXPECT_EQ(i32(*l, kRows), 2);
  EXPECT_EQ(i32(*l, kCols), 4);
  // stop all
  a.send(rec(44, 9));
  auto c = b.nextOf(44);
  ASSERT_TRUE(c);
  for (int o = 0; o < 9; ++o) EXPECT_EQ(i32(*c, kOuts + o * 32 + 28), -1) << o;
}

TEST_F(SimWallLink, BadRequestsChangeNothing) {
  Bytes shortJoin = rec(44, 4, 4, 2, 2, 1);
  shortJoin.insert(shortJoin.end(), {1, 2});  // four announced, two sent
  const Bytes bad[] = {
      shortJoin,
      rec(44, 5, 9, 0, 0, 0),   // no output index 9
      rec(44, 6, 200),          // no output index 200
      rec(44, 2, 0, 4),         // 0 rows
      rec(44, 2, 16, 16),       // 256 screens
      rec(44, 7, 3, 0, 0, 99),  // no output feeds source 99
  };
  for (const Bytes &r : bad) a.send(r);
  EXPECT_FALSE(b.nextOf(44, 300ms));
  a.send(rec(44, 1, 8));
  auto s = a.nextOf(44);
  ASSERT_TRUE(s);
  EXPECT_EQ(i32(*s, kRows), 3);
  EXPECT_EQ(i32(*s, kScreens + 3 * 4), 24);
}

TEST_F(SimWallLink, SceneStore) {
  a.send(rec(176, 177));
  auto list = a.nextOf(176);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 68u + 2 + 72);
  EXPECT_EQ(u16(*list, 68), 1);
  EXPECT_EQ(i32(*list, 70), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(list->data() + 74)), "morning");
  a.send(rec(176, 182));
  auto walls = a.nextOf(176);
  ASSERT_TRUE(walls);
  ASSERT_EQ(walls->size(), 68u + 2 + 2 * 56);
  EXPECT_EQ(i32(*walls, 70 + 56), 1);  // slot 1
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(walls->data() + 70 + 56 + 4)), "night");

  // save a scene of 9 details: output of screen 4 (number 25) gets e1:2, of screen 0 e1:3
  a.send(rec(44, 1, 8));
  auto info = a.nextOf(44);
  ASSERT_TRUE(info);
  Bytes save = rec(176, 178);
  Bytes head(72, 0);
  std::memcpy(head.data() + 4, "evening", 7);
  save.insert(save.end(), head.begin(), head.end());
  for (int i = 0; i < 9; ++i) {
    Bytes d(36, 0);
    if (i < 2) {
      const int32_t screen = i == 0 ? 4 : 0, ch = i == 0 ? 2 : 3;
      std::memcpy(d.data() + 8, &screen, 4);
      std::memcpy(d.data() + 12, info->data() + kOuts + 12, 16);
      std::memcpy(d.data() + 28, &ch, 4);
    }
    save.insert(save.end(), d.begin(), d.end());
  }
  a.send(save);
  auto upd = b.nextOf(176);
  ASSERT_TRUE(upd);
  EXPECT_EQ((*upd)[1], 179);
  EXPECT_EQ(i32(*upd, 68), 2);  // the new id
  EXPECT_EQ(i32(*upd, 68 + 60), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(upd->data() + 72)), "evening");
  ASSERT_TRUE(a.nextOf(176));

  // recall: one 5 notice per changed output (indexes 4 and 0), to every link
  a.send(rec(176, 180, 0, 0, 0, 2));
  for (Link *l : {&a, &b}) {
    auto n1 = l->nextOf(44), n2 = l->nextOf(44);
    ASSERT_TRUE(n1 && n2);
    EXPECT_EQ((*n1)[1], 5);
    EXPECT_EQ((*n1)[3], 4);
    EXPECT_EQ(i32(*n1, 56), 2);
    EXPECT_EQ((*n2)[3], 0);
    EXPECT_EQ(i32(*n2, 56), 3);
    EXPECT_FALSE(l->nextOf(44, 150ms));
  }

  // wall scene: save slot 0, change, restore; each changed output gets its notice
  Bytes ws = rec(176, 183);
  Bytes wrec(56, 0);
  std::memcpy(wrec.data() + 4, "saved", 5);
  ws.insert(ws.end(), wrec.begin(), wrec.end());
  a.send(ws);
  auto wu = b.nextOf(176);
  ASSERT_TRUE(wu);
  EXPECT_EQ((*wu)[1], 184);
  EXPECT_EQ(i32(*wu, 68), 0);
  ASSERT_TRUE(a.nextOf(176));
  a.send(rec(44, 9));
  ASSERT_TRUE(a.nextOf(44) && b.nextOf(44));
  a.send(rec(176, 186, 0, 0, 0, 0));
  int notices = 0;
  while (auto n = b.nextOf(44, 300ms)) {
    EXPECT_EQ((*n)[1], 5);
    ++notices;
  }
  EXPECT_EQ(notices, 3);  // outputs 0, 1 and 4 had cameras when saved

  // delete answers every link with the id
  a.send(rec(176, 181, 0, 0, 0, 1));
  auto del = b.nextOf(176);
  ASSERT_TRUE(del);
  EXPECT_EQ((*del)[1], 181);
  EXPECT_EQ(i32(*del, 56), 1);
}

TEST_F(SimWallLink, ControlCommandIsAnotherClientsChange) {
  EXPECT_EQ(srv->control("wall layout 2 2"), "ok\n");
  auto n = a.nextOf(44);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[1], 2);
  EXPECT_EQ((*n)[8], 0);
  EXPECT_EQ(i32(*n, kRows), 2);
  EXPECT_EQ(srv->control("wall link 3 e1 2"), "ok\n");
  ASSERT_TRUE(b.nextOf(44));  // the layout
  auto l = b.nextOf(44);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[3], 3);
  EXPECT_NE(srv->control("wall link 3 nosuch 2").find("error"), std::string::npos);
  EXPECT_NE(srv->control("wall").find("screen 0: output 21"), std::string::npos);
}
