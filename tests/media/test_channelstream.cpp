/*
 * Runs live and playback streams against a loopback socket that the test itself serves. A stream
 * connects and sends its request; the test reads that, sends media back and watches the outcome as
 * pictures on the surface, byte counts in `counted` and window messages in `messages`, the last
 * two each under its own mutex. The base fixture builds the pool, the decoders and a device tree
 * with one device, and the playback fixture adds a play record that is stopped before the base is
 * taken down.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/guid.h"
#include "core/messages.h"
#include "core/oletime.h"
#include "media/channelstream.h"
#include "media/decodemem.h"
#include "media/videosurface.h"
#include "mediafixtures.h"
#include "model/nodes.h"
#include "net/frame.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::mainStream;

// The platform's end of media connections on loopback: accepts, reads framed payloads, sends
// media messages.
class MediaPeer {
 public:
  // Port 0 lets the system choose a free port, which getsockname() then reports. The socket
  // already listens when the constructor returns, so a client may connect before accept() is
  // called.
  MediaPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~MediaPeer() {
    if (m_conn >= 0) ::close(m_conn);
    ::close(m_listen);
  }
  int port() const { return m_port; }

  // Waits up to 5 s for a client. A new connection replaces the earlier one, and the half-read
  // frame and unread payloads of the old one are dropped with it.
  bool accept() {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    if (m_conn >= 0) ::close(m_conn);
    m_conn = ::accept(m_listen, nullptr, nullptr);
    m_extractor.reset();
    m_payloads.clear();
    return m_conn >= 0;
  }
  // The next payload the client sent (empty on time-out or close).
  std::vector<uint8_t> readPayload(int timeoutMs = 5000) {
    // One recv() may bring several payloads or only part of one. The extractor keeps the
    // unfinished part and the queue keeps the surplus for later calls. The time limit applies to
    // each wait, not to the whole call.
    while (m_payloads.empty()) {
      pollfd p{m_conn, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) != 1) return {};
      uint8_t buf[4096];
      const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
      if (n <= 0) return {};
      m_extractor.feed(buf, static_cast<size_t>(n), [&](const uint8_t *pl, size_t len) {
        m_payloads.emplace_back(pl, pl + len);
      });
    }
    auto front = std::move(m_payloads.front());
    m_payloads.pop_front();
    return front;
  }
  // True when the client closed its end.
  bool closedByClient(int timeoutMs = 5000) {
    // Data that still arrives is read and thrown away, so a payload the test wants to check must
    // be read before this is called. A receive error counts as closed too.
    pollfd p{m_conn, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) == 1) {
      uint8_t buf[4096];
      if (::recv(m_conn, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }
  void sendMedia(uint8_t type, double time, const uint8_t *data, size_t n) {
    // The frame needs up to 33 bytes more than the payload. What is really sent is the length that
    // builddataEX() returns.
    std::vector<uint8_t> frame(n + 33);
    const size_t len = builddataEX(data, n, type, time, frame.data());
    size_t off = 0;
    while (off < len) {
      // Without MSG_NOSIGNAL, sending to a connection the client has closed would end the test
      // program with SIGPIPE. Here it just ends the sending. A send may also take only part of the
      // frame, hence the loop.
      const ssize_t k = ::send(m_conn, frame.data() + off, len - off, MSG_NOSIGNAL);
      if (k <= 0) return;
      off += static_cast<size_t>(k);
    }
  }
  void sendMedia(uint8_t type, double time, const std::vector<uint8_t> &data) {
    sendMedia(type, time, data.data(), data.size());
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  int m_port = 0;
  FrameExtractor m_extractor{1 << 20};
  std::deque<std::vector<uint8_t>> m_payloads;
};

// Bytes per window, with live and playback kept apart by the flag. The stream code adds under the
// same mutex that get() takes, and a window never counted reads as 0.
struct Counted {
  std::mutex m;
  std::map<std::pair<bool, int>, uint64_t> bytes;
  uint64_t get(bool playback, int window) {
    std::lock_guard l(m);
    return bytes[{playback, window}];
  }
};

// A client core around one encoder: pool and workers, decoder registry, device tree with one
// server (the loopback peer) and one device, a playback window that records its messages.
class ChannelStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything below needs encoded pictures, so an empty stream stops the test here.
    ASSERT_FALSE(mainStream().empty());
    worker.start();
    host.pool = &pool;
    host.decoders = &decoders;
    host.addBytes = [this](bool playback, int window, uint32_t n) {
      std::lock_guard l(counted.m);
      counted.bytes[{playback, window}] += n;
    };
    host.stopWait = 20ms;
    host.pauseStep = 5ms;
    ChannelStream::install(&host);

    playDispatcher = std::make_shared<ThreadDispatcher>("play-window");
    // The first argument carries the address of a frame header, the second the window number. The
    // picture bytes are copied into the record, since the message itself holds only a pointer to
    // them.
    playTarget = std::make_unique<FunctionTarget>([this](uint32_t msg, uintptr_t w, intptr_t l) {
      const auto *h = reinterpret_cast<const tPlayFrameHeader *>(w);
      std::lock_guard lk(msgMutex);
      messages.push_back({msg, h->fdatatime, static_cast<int>(l), h->fdatalen, h->fdatatype,
                          std::string(reinterpret_cast<const char *>(h->fdata), h->fdatalen)});
      msgCond.notify_all();
    });
    // The play window and the client's GUID are set before the device tree is built from
    // modelHost.
    modelHost.playForm = MessageBus::instance().registerTarget(playTarget.get(), playDispatcher);
    modelHost.localGuid = newGUID();

    root = std::make_unique<tDeviceMan>(modelHost);
    tNatLogin login{};
    // Nine characters without the terminator, which the zeroed structure already supplies.
    std::memcpy(login.sip, "127.0.0.1", 9);
    login.port = static_cast<uint32_t>(peer.port());
    server = root->addNvsNode(login, false);
    server->fNvsInfo.fguid = newGUID();
    tNatDevInfo info{};
    info.devtype = dtHIK;
    info.guid = newGUID();
    // The server's list owns the device; `dev` is a plain pointer that stays usable until TearDown
    // resets `root`.
    auto d = std::make_unique<tNatNvsDev>(server, info);
    dev = d.get();
    static_cast<tNatNvs *>(server)->fNatNvsDevls.push_back(std::move(d));
  }
  // The message target is unregistered and its thread stopped first, so no message reaches the
  // fixture while it is taken apart. The device tree goes while the stream host is still
  // installed, and the pool stops before the workers that serve it.
  void TearDown() override {
    MessageBus::instance().unregisterTarget(modelHost.playForm.load());
    playDispatcher->stop();
    root.reset();
    ChannelStream::install(nullptr);
    pool.Stop();
    stopEvent.set();
    worker.stop(5s);
  }
  struct Msg {
    uint32_t msg;
    double time;
    int window;
    uint32_t len;
    uint16_t type;
    std::string data;
  };
  // Waits for at least n messages, up to 10 s. A test that wants an exact number must check the
  // size afterwards.
  bool waitMessages(size_t n) {
    std::unique_lock l(msgMutex);
    return msgCond.wait_for(l, 10s, [&] { return messages.size() >= n; });
  }
  // Sends pictures `from` up to but not including `to`. A time of 0 marks pictures that carry no
  // time of their own.
  void sendVideo(size_t from, size_t to, double time = 0) {
    for (size_t i = from; i < to; ++i) {
      const auto &f = mainStream()[i];
      peer.sendMedia(f.key ? ftIFrame : ftPFrame, time, f.data);
    }
  }

  MediaPeer peer;
  // The order of these members matters: the workers are built from the event and the pool from the
  // workers, and destruction runs the other way round.
  ManualResetEvent stopEvent;
  tIOCPworker worker{stopEvent, 2};
  TIOClientMem pool{worker};
  tDecodeMem decoders{"./"};
  ChannelStreamHost host;
  Counted counted;
  std::shared_ptr<ThreadDispatcher> playDispatcher;
  std::unique_ptr<FunctionTarget> playTarget;
  std::mutex msgMutex;
  std::condition_variable msgCond;
  std::vector<Msg> messages;
  ModelHost modelHost;
  std::unique_ptr<tDeviceMan> root;
  tNatNvsNodebase *server = nullptr;
  tNatNvsDev *dev = nullptr;
  OffscreenSurface surface{{480, 270}};
};

std::vector<uint8_t> bytesOf(const TGUID &g) {
  std::vector<uint8_t> b(16);
  std::memcpy(b.data(), &g, 16);
  return b;
}

TEST_F(ChannelStreamTest, LiveStreamRequestsDrawsCountsAndStops) {
  PreviewStreams grid;
  const int port = grid.start(*dev, 2, 1, surface, 5);
  ASSERT_GE(port, 0);
  // Starting the stream has also given the device its decoder.
  EXPECT_NE(dev->fDecodeSdk, nullptr);
  ASSERT_TRUE(peer.accept());
  const std::vector<uint8_t> req = peer.readPayload();
  ASSERT_EQ(req.size(), 68u);
  // DVM_VedioOut: code 51, node type 6, stream kind 1, channel 2, owning server, device
  EXPECT_EQ(req[0], 51);
  EXPECT_EQ(req[1], 0);
  EXPECT_EQ(req[2], 6);
  EXPECT_EQ(req[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 6, req.begin() + 8), (std::vector<uint8_t>{0, 0}));  // fcmdid
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 8, req.begin() + 24), std::vector<uint8_t>(16, 0));  // fcmdguid
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 24, req.begin() + 40), bytesOf(server->serverGuid()));
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 40, req.begin() + 56), bytesOf(dev->fNatDevInfo.guid));
  // Channel 2 as four bytes, lowest first.
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 56, req.begin() + 60), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 64, req.begin() + 68), std::vector<uint8_t>(4, 0));  // fHwnd

  uint64_t sent = 0;
  for (size_t i = 0; i < 30; ++i) {
    const auto &f = mainStream()[i];
    peer.sendMedia(f.key ? ftIFrame : ftPFrame, 0, f.data);
    // Only payload bytes are summed, of pictures and sound alike, because the counter must leave
    // out the framing.
    sent += f.data.size();
    // audio between pictures: counted, not drawn
    const std::vector<uint8_t> g711(160, 0xD5);
    peer.sendMedia(ftAudio, 0, g711);
    sent += g711.size();
  }
  peer.sendMedia(ftPFrame, 0, nullptr, 0);  // header only: 0 bytes to the decoder and counter
  ASSERT_TRUE(surface.waitForFrames(30, 10s));
  // The last picture may be drawn before the sound sent after it has been counted, so the counter
  // gets up to 200 * 5 ms = 1 s to catch up.
  for (int i = 0; i < 200 && counted.get(false, 5) < sent; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(counted.get(false, 5), sent);
  EXPECT_TRUE(surface.lastNonBlack());

  grid.stop(*dev, 5, port);
  // The stop byte is read first, because closedByClient() would discard it while waiting for the
  // close.
  const std::vector<uint8_t> stopReq = peer.readPayload();
  EXPECT_EQ(stopReq, std::vector<uint8_t>{63});  // DVM_PlayAddStop
  EXPECT_TRUE(peer.closedByClient());
  EXPECT_EQ(grid.record(5).port.load(), -1);
  EXPECT_EQ(grid.record(5).showport.load(), -1);
  EXPECT_EQ(grid.record(5).ioclient(), nullptr);
  // the decoder port is free again
  EXPECT_EQ(dev->fDecodeSdk->GetFreePort(nullptr), port);
}

TEST_F(ChannelStreamTest, NoTopLevelServerOrNoDecoderPortStartsNothing) {
  // A device without a server above it has no address to connect to, so the start returns -1 and
  // leaves the record unused.
  tNatDevInfo info{};
  tNatNvsDev orphan(nullptr, info);
  PreviewStreams grid;
  EXPECT_EQ(grid.start(orphan, 0, 0, surface, 0), -1);
  EXPECT_FALSE(grid.record(0).inuse.load());
  EXPECT_EQ(pool.clientCount(), 0u);
  // every decoder port taken: refused, no connection made
  tDecodeSdk *d = ChannelStream::decoder(*dev);
  // Each call reserves the port it returns, so the loop ends with a negative answer once all are
  // taken.
  while (d->GetFreePort(nullptr) >= 0) {
  }
  EXPECT_EQ(grid.start(*dev, 0, 0, surface, 1), -1);
  EXPECT_EQ(pool.clientCount(), 0u);
}

class PlaybackStreamTest : public ChannelStreamTest {
 protected:
  void SetUp() override {
    ChannelStreamTest::SetUp();
    // A pattern instead of zeros, so that a shifted or shortened copy of the file record shows up.
    // Byte 37, for example, becomes 259 modulo 256 = 3.
    for (size_t i = 0; i < sizeof file; ++i) reinterpret_cast<uint8_t *>(&file)[i] = static_cast<uint8_t>(i * 7);
    play.fpriwtime = oleFromLocal(2026, 12, 18, 10, 0, 0);
    play.fPlayEndTime = oleFromLocal(2026, 12, 18, 11, 0, 0);
    play.fplaystate.store(DVM_Play);
    // The record only points at `file` and `play`, so both must live until the stream is stopped.
    rec.pjq = &file;
    rec.JqPewPlay = &play;
    rec.devPort = 1;
    rec.channeltype = 0;
    rec.showport.store(3);
    rec.inuse.store(true);
  }
  void TearDown() override {
    // Must come before the base TearDown, which removes the host and stops the pool. It also runs
    // after a test that has already stopped the stream, so stopping twice has to work.
    ChannelStream::stop(rec);
    ChannelStreamTest::TearDown();
  }
  tJQPlayFileinfo file{};
  tJqPewPlay play;
  tJqPewInfo rec;
};

TEST_F(PlaybackStreamTest, RecordingRequestCarriesTheFileAndTheTimes) {
  ASSERT_TRUE(ChannelStream::startPlay(*dev, &surface, rec));
  ASSERT_TRUE(peer.accept());
  const std::vector<uint8_t> req = peer.readPayload();
  // 68 bytes of command, 1280 of file record and two times of 8 bytes: 68 + 1280 + 16 = 1364.
  ASSERT_EQ(req.size(), 1364u);
  EXPECT_EQ(req[0], 52);  // DVM_PlayHis
  EXPECT_EQ(req[2], 6);
  EXPECT_EQ(req[3], 0);
  EXPECT_EQ(req[4], 0);  // no reply expected
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 6, req.begin() + 8), (std::vector<uint8_t>{1, 0}));  // stamped
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 8, req.begin() + 24), bytesOf(modelHost.localGuid));
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 24, req.begin() + 40), bytesOf(server->serverGuid()));
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 56, req.begin() + 60), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(std::memcmp(req.data() + 68, &file, 1280), 0);
  double from, to;
  // Copied out because offset 1348 is not a multiple of 8, so the value cannot be read in place as
  // a double.
  std::memcpy(&from, req.data() + 1348, 8);
  std::memcpy(&to, req.data() + 1356, 8);
  EXPECT_EQ(from, play.fpriwtime);
  EXPECT_EQ(to, play.fPlayEndTime);
}

TEST_F(PlaybackStreamTest, FramesWithoutTimeAdvanceThePlaybackClockOnceASecond) {
  ASSERT_TRUE(ChannelStream::startPlay(*dev, &surface, rec));
  ASSERT_TRUE(peer.accept());
  ASSERT_EQ(peer.readPayload().size(), 1364u);
  const std::vector<uint8_t> g711(320, 0xD5);
  // Fifty pictures at 25 a second make two seconds and so two messages. If the ten sound frames
  // mixed in were counted, the clock would move early and the copied picture would not be the
  // 25th.
  for (size_t i = 0; i < 50; ++i) {
    const auto &f = mainStream()[i];
    peer.sendMedia(f.key ? ftIFrame : ftPFrame, 0, f.data);
    if (i % 5 == 0) peer.sendMedia(ftAudio, 0, g711);  // audio does not count
  }
  ASSERT_TRUE(waitMessages(2));
  // Once all 50 pictures are drawn, the short sleep gives a surplus third message time to arrive
  // before the exact count is checked.
  ASSERT_TRUE(surface.waitForFrames(50, 10s));
  std::this_thread::sleep_for(50ms);
  std::lock_guard l(msgMutex);
  ASSERT_EQ(messages.size(), 2u);
  // These times count in days, so one second is about 0.0000116. The tolerance of 1e-9 days is
  // less than a tenth of a millisecond.
  const double second = 1000.0 / cnOleMsPerDay;
  EXPECT_EQ(messages[0].msg, WM_UpdatePlayTime);
  EXPECT_NEAR(messages[0].time, play.fpriwtime + second, 1e-9);
  EXPECT_NEAR(messages[1].time, play.fpriwtime + 2 * second, 1e-9);
  EXPECT_EQ(messages[0].window, 3);
  EXPECT_EQ(messages[0].len, mainStream()[24].data.size());  // a copy of the 25th picture
  EXPECT_EQ(messages[0].data, std::string(mainStream()[24].data.begin(), mainStream()[24].data.end()));
  // Playback bytes go to the playback side of the counter only, although the live side has the
  // same window number.
  EXPECT_GT(counted.get(true, 3), 0u);
  EXPECT_EQ(counted.get(false, 3), 0u);
}

TEST_F(PlaybackStreamTest, EndOfFileReleasesTheConnectionAndLaterFramesAreIgnored) {
  ASSERT_TRUE(ChannelStream::startPlay(*dev, &surface, rec));
  ASSERT_TRUE(peer.accept());
  ASSERT_EQ(peer.readPayload().size(), 1364u);
  sendVideo(0, 10);
  const std::vector<uint8_t> eof = {'E', 'O', 'F'};
  // The three letters travel as the payload of an ordinary picture frame, so the stream must
  // recognise them by content.
  peer.sendMedia(ftPFrame, 0, eof);
  // The client may close in the middle of these pictures. sendMedia() then gives up quietly, so
  // the test goes on.
  sendVideo(10, 20);
  EXPECT_TRUE(peer.closedByClient());
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(rec.ioclient(), nullptr);
  std::this_thread::sleep_for(100ms);
  // An upper limit only: nothing sent after the end may be drawn, while pictures before it may
  // still be undecoded when the stream is released.
  EXPECT_LE(surface.framesDelivered(), 10u);
  std::lock_guard l(msgMutex);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].msg, WM_UpdatePlayTimeX);
  // Only ten pictures came, fewer than the 25 of a full second, yet the final message still moves
  // the clock on by one second.
  EXPECT_NEAR(messages[0].time, play.fpriwtime + 1000.0 / cnOleMsPerDay, 1e-9);
}

TEST_F(PlaybackStreamTest, StopEndsThePausedWorkerAndClosesTheDecoderPort) {
  ASSERT_TRUE(ChannelStream::startPlay(*dev, &surface, rec));
  ASSERT_TRUE(peer.accept());
  ASSERT_EQ(peer.readPayload().size(), 1364u);
  sendVideo(0, 5);
  // All five pictures must be drawn before the pause is set, otherwise it could hold some of them
  // back and the count of 5 would not be reached.
  ASSERT_TRUE(surface.waitForFrames(5, 10s));
  const int port = rec.port.load();
  play.fplaystate.store(DVM_PlayPause);
  sendVideo(5, 15);
  // Many times the 5 ms pause step, so a worker that ignored the pause would have drawn something
  // by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(surface.framesDelivered(), 5u);  // held at the worker
  ChannelStream::stop(rec);  // returns although the worker was waiting
  EXPECT_EQ(rec.port.load(), -1);
  EXPECT_EQ(peer.readPayload(), std::vector<uint8_t>{63});
  EXPECT_EQ(dev->fDecodeSdk->GetFreePort(nullptr), port);
  // The ten held pictures are dropped by the stop, not drawn late.
  EXPECT_EQ(surface.framesDelivered(), 5u);
}

TEST_F(PlaybackStreamTest, CutFileGetsItsTrailerOnlyWhenAsked) {
  namespace fs = std::filesystem;
  const fs::path a = fs::temp_directory_path() / "morvane_cut_a.h264";
  const fs::path b = fs::temp_directory_path() / "morvane_cut_b.h264";
  ChannelStream::decoder(*dev);  // the device's back-end (an H.264 one: type 3)
  for (const auto &[path, type] : {std::pair{a, uint8_t(1)}, std::pair{b, uint8_t(0)}}) {
    // The stream record receives an open file, and closecut() takes over closing it. The cleared
    // handle shows that it did, and makes the later call without a file do nothing.
    play.fCutHd = std::fopen(path.c_str(), "wb");
    ASSERT_NE(play.fCutHd, nullptr);
    std::fwrite("BODY", 1, 4, play.fCutHd);
    play.fCutType = type;
    ChannelStream::closecut(*dev, rec);
    EXPECT_EQ(play.fCutHd, nullptr);
  }
  auto read = [](const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // body, no index entries, decoder type 3, count 0, "JQRECD"
  EXPECT_EQ(read(a), (std::vector<uint8_t>{'B', 'O', 'D', 'Y', 3, 0, 0, 0, 0, 0, 0, 0, 'J', 'Q', 'R', 'E', 'C', 'D'}));
  EXPECT_EQ(read(b), (std::vector<uint8_t>{'B', 'O', 'D', 'Y'}));
  ChannelStream::closecut(*dev, rec);  // no file: nothing
  fs::remove(a);
  fs::remove(b);
}

// Several media connections on one listening socket, as the platform sees a grid of windows.
class MediaListener {
 public:
  MediaListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen, 64);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~MediaListener() {
    for (int c : m_conns) ::close(c);
    ::close(m_listen);
  }
  int port() const { return m_port; }
  // `n` is the total number of connections wanted, not how many more. False when one fails to
  // arrive within 5 s.
  bool accept(size_t n) {
    while (m_conns.size() < n) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return false;
      const int c = ::accept(m_listen, nullptr, nullptr);
      if (c < 0) return false;
      // The extractor is stored under the index the connection is about to get, so this must come
      // before the push_back().
      m_extractors.try_emplace(m_conns.size(), 1 << 20);
      m_conns.push_back(c);
    }
    return true;
  }
  size_t count() const { return m_conns.size(); }
  // The payloads connection `i` sends until it has `n` of them (fewer on time-out or close).
  std::vector<std::vector<uint8_t>> read(size_t i, size_t n) {
    // Payloads pile up per connection and are returned from the first one on. After a request has
    // been read, read(i, 2) gives that request again at index 0 and the next payload at index 1.
    auto &got = m_payloads[i];
    while (got.size() < n && !m_closed[i]) {
      pollfd p{m_conns[i], POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      uint8_t buf[4096];
      const ssize_t k = ::recv(m_conns[i], buf, sizeof buf, 0);
      if (k <= 0) {
        m_closed[i] = true;
        break;
      }
      m_extractors[i].feed(buf, static_cast<size_t>(k), [&](const uint8_t *pl, size_t len) {
        got.emplace_back(pl, pl + len);
      });
    }
    return got;
  }
  // True when the client closed connection `i` and sent nothing more.
  bool closedByClient(size_t i) {
    // Asking for one payload more than there are keeps read() going until the connection closes or
    // sends something. A payload that arrives makes the answer false.
    const size_t before = m_payloads[i].size();
    read(i, before + 1);
    return m_closed[i] && m_payloads[i].size() == before;
  }

 private:
  int m_listen = -1;
  int m_port = 0;
  std::vector<int> m_conns;
  std::map<size_t, std::vector<std::vector<uint8_t>>> m_payloads;
  std::map<size_t, FrameExtractor> m_extractors;
  std::map<size_t, bool> m_closed;
};

TEST_F(ChannelStreamTest, StoppingManyWindowsSendsEveryStopByteAndWaitsOnce) {
  constexpr int kWindows = 8;
  MediaListener platform;
  // Turns the device's server to this listener before the first start, so none of the streams goes
  // to `peer`.
  server->fNatLogin.port = static_cast<uint32_t>(platform.port());
  host.stopWait = 200ms;  // the real pause: the batch must share it
  PreviewStreams grid;
  std::vector<std::unique_ptr<OffscreenSurface>> surfaces;
  std::vector<int> windows;
  // The same ports must come back after the stop, in whatever order.
  std::multiset<int> ports;
  for (int w = 0; w < kWindows; ++w) {
    surfaces.push_back(std::make_unique<OffscreenSurface>(PictureSize{160, 90}));
    // The window number is twice the channel, so a mix-up of the two would reach the wrong record.
    const int port = grid.start(*dev, w, 0, *surfaces.back(), w * 2);  // windows 0, 2, .. 14
    ASSERT_GE(port, 0);
    ports.insert(port);
    windows.push_back(w * 2);
  }
  ASSERT_TRUE(platform.accept(kWindows));
  // every stream has asked for its video before the stop
  for (size_t i = 0; i < platform.count(); ++i) ASSERT_EQ(platform.read(i, 1).size(), 1u);

  grid.stopMany(windows);

  for (size_t i = 0; i < platform.count(); ++i) {
    // The request read earlier is still at index 0, so the second payload is the one the stop has
    // sent.
    const auto got = platform.read(i, 2);
    ASSERT_EQ(got.size(), 2u) << "connection " << i;
    EXPECT_EQ(got[0].size(), 68u);
    EXPECT_EQ(got[1], std::vector<uint8_t>{63}) << "connection " << i;  // DVM_PlayAddStop
    EXPECT_TRUE(platform.closedByClient(i)) << "connection " << i;
  }
  for (int w : windows) {
    EXPECT_FALSE(grid.record(w).inuse.load());
    EXPECT_EQ(grid.record(w).port.load(), -1);
    EXPECT_EQ(grid.record(w).showport.load(), -1);
    EXPECT_EQ(grid.record(w).ioclient(), nullptr);
  }
  // every decoder port is free again
  std::multiset<int> freed;
  // Each call reserves a port again, so eight calls must yield the eight ports used before. They
  // are then closed so that the second batch starts with none taken.
  for (int i = 0; i < kWindows; ++i) freed.insert(dev->fDecodeSdk->GetFreePort(nullptr));
  EXPECT_EQ(freed, ports);
  for (int p : freed) dev->fDecodeSdk->PlayClose(p);
  // a second batch over windows already stopped (and one out of range) sends and waits nothing
  grid.stopMany({0, 2, -1, 99});
  // The connections are closed already, so this passes only if no further payload was recorded.
  for (size_t i = 0; i < platform.count(); ++i) EXPECT_TRUE(platform.closedByClient(i));
}

}  // namespace
}  // namespace morvane
