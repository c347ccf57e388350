// The simulated platform over loopback, driven by a minimal client written here with raw
// sockets and link frames: logins, tree, cells, states, live video decoded with libavcodec,
// recordings, playback controls, downloads, PTZ, picture controls and the faults.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "core/gbk.h"
#include "core/oletime.h"
#include "core/records.h"
#include "core/remotectrl.h"
#include "net/frame.h"
#include "sim/dhav.h"
#include "sim/simserver.h"
#include "sim/wire.h"

using namespace morvane;
using namespace morvane::sim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// One TCP connection speaking link frames.
class RawLink {
 public:
  // The buffer size limits the longest frame this link can take in; the oversized-frame test
  // relies on the default being cnNetRecvBufSize.
  explicit RawLink(size_t bufsize = cnNetRecvBufSize) : m_ex(bufsize) {}
  ~RawLink() {
    if (m_fd >= 0) ::close(m_fd);
  }

  bool connect(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(m_fd);
      // Reset so that the destructor does not close the same descriptor number again, which by
      // then could belong to another socket.
      m_fd = -1;
      return false;
    }
    return true;
  }

  bool send(const Bytes &payload) {
    const Bytes f = buildFrame(payload.data(), payload.size());
    // MSG_NOSIGNAL turns writing to a closed connection into a failed return instead of a SIGPIPE
    // that would end the test program. A partly written frame counts as a failure too.
    return ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
  }

  // The next frame's payload, or nullopt on time-out or when the peer closed.
  std::optional<Bytes> next(std::chrono::milliseconds timeout = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The closed flag is looked at only when the queue is empty, so frames that came in before the
    // peer closed are still handed out.
    while (m_frames.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_closed) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      // A time-out or an interrupted poll leads back to the deadline check, which decides whether
      // to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(m_fd, m_ex.recvPtr(), m_ex.nextRecvSize(), 0);
      if (n <= 0) {
        // An orderly close and a read error are treated alike. The flag stays set, so later calls
        // return at once when no frame is queued.
        m_closed = true;
        return std::nullopt;
      }
      // One read can complete no frame, one or several, which is why the payloads are copied into
      // a queue and the loop tests the queue again.
      m_ex.commit(static_cast<size_t>(n),
                  [&](const uint8_t *d, size_t len) { m_frames.emplace_back(d, d + len); });
    }
    Bytes b = std::move(m_frames.front());
    m_frames.pop_front();
    return b;
  }

  // The next command payload with code `ftype`, skipping others (notices).
  std::optional<Bytes> nextCommand(uint8_t ftype, std::chrono::milliseconds timeout = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Each call gets just the time that remains, so a run of notices cannot stretch the wait
      // beyond the caller's time-out.
      auto f = next(left);
      if (!f) return std::nullopt;
      if (!f->empty() && (*f)[0] == ftype) return f;
    }
  }

  // True when the peer closes the connection within the time (frames before are dropped).
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!m_closed && std::chrono::steady_clock::now() < until) {
      // Emptying the queue makes next() go to the socket, where the close is noticed; with a frame
      // queued it would return without reading. The 50 ms slices let the deadline be checked in
      // between.
      m_frames.clear();
      next(50ms);
    }
    return m_closed;
  }

  uint64_t tailErrors() const { return m_ex.tailErrors(); }

 private:
  int m_fd = -1;
  bool m_closed = false;
  FrameExtractor m_ex;
  std::deque<Bytes> m_frames;
};

const TGUID kClient = [] {
  TGUID g{};
  g.D1 = 0xC11E47;
  return g;
}();

// Builds a request with everything not given set to zero. The client GUID and the window handle
// 0x4242 are fixed values, so tests can recognise them when a reply carries them back.
tRemoteCtrl cmd(uint8_t ftype, uint8_t fdevtype = 0, TGUID guid = {}, TGUID dev = {},
                int32_t port = 0) {
  tRemoteCtrl r{};
  r.ftype = ftype;
  r.fdevtype = fdevtype;
  r.fneedback = 1;
  r.fcmdid = 1;
  r.fcmdguid = kClient;
  r.fguid = guid;
  r.fDevguid = dev;
  r.fport = port;
  r.fHwnd = 0x4242;
  return r;
}

Bytes payloadOf(const tRemoteCtrl &r, const Bytes &data = {}) {
  Bytes b;
  putRecord(b, r);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Lays out a login request: the 68-byte record, the user name at 68, the password at 88, and zeros
// up to the total, 108 bytes for the login and 472 for the pre-login. The name has to stay below
// 20 bytes, or it would run into the password field.
Bytes loginPayload(uint8_t ftype, const char *user, const char *pass, size_t total) {
  Bytes b = payloadOf(cmd(ftype, ndNatNvs));
  b.resize(total, 0);
  std::memcpy(b.data() + 68, user, std::strlen(user));
  std::memcpy(b.data() + 88, pass, std::strlen(pass));
  return b;
}

tRemoteCtrl recordOf(const Bytes &p) {
  tRemoteCtrl r{};
  EXPECT_TRUE(readRecord(p.data(), p.size(), 0, r));
  return r;
}

// Reads a value at a byte offset of the whole payload, so data behind the command record starts at
// 68. An offset that does not fit is reported as a test failure together with the payload size.
template <class T>
T at(const Bytes &p, size_t off) {
  T v{};
  EXPECT_TRUE(readRecord(p.data(), p.size(), off, v)) << "offset " << off << " of " << p.size();
  return v;
}

// Decodes the video of a media stream; counts pictures and every error libavcodec reports.
class Decoder {
 public:
  // No stream parameters are given to the context, so picture size and parameter sets have to come
  // from the stream itself. A stream that does not start with them cannot be decoded.
  Decoder() {
    const AVCodec *c = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_ctx = avcodec_alloc_context3(c);
    avcodec_open2(m_ctx, c, nullptr);
    m_pkt = av_packet_alloc();
    m_frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&m_frame);
    av_packet_free(&m_pkt);
    avcodec_free_context(&m_ctx);
  }
  void feed(const uint8_t *d, size_t n) {
    // The packet borrows the caller's bytes and does not own them, so freeing the packet leaves
    // them alone.
    m_pkt->data = const_cast<uint8_t *>(d);
    m_pkt->size = static_cast<int>(n);
    if (avcodec_send_packet(m_ctx, m_pkt) < 0) ++errors;
    // A packet can yield no picture yet, or more than one, so this drains whatever is ready.
    // Pictures may lag behind the packets, which is why tests expect slightly fewer pictures than
    // frames sent.
    while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
      ++pictures;
      // A picture the decoder had to patch up still comes out as a picture; the flags make it
      // count as an error as well.
      if (m_frame->decode_error_flags) ++errors;
      width = m_frame->width;
      height = m_frame->height;
      av_frame_unref(m_frame);
    }
  }
  int pictures = 0, errors = 0, width = 0, height = 0;

 private:
  AVCodecContext *m_ctx = nullptr;
  AVPacket *m_pkt = nullptr;
  AVFrame *m_frame = nullptr;
};

// What readMedia() has seen. Here -1 means nothing yet: keyFirst then becomes 1 or 0 with the
// first video frame, and firstTime takes the time of the first message, sound included.
struct MediaStats {
  int video = 0, audio = 0, keyFirst = -1;
  bool eof = false;
  size_t eofLength = 0;
  double firstTime = -1;
};

// Reads media messages until `videoFrames` video frames, "EOF" or the time-out.
MediaStats readMedia(RawLink &m, int videoFrames, Decoder *dec,
                     std::chrono::milliseconds timeout = 20000ms) {
  MediaStats s;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (s.video < videoFrames && std::chrono::steady_clock::now() < until) {
    auto f = m.next(1000ms);
    // A quiet second is not the end of the stream; reading goes on until the deadline.
    if (!f) continue;
    if (f->size() < szMediaPrefix) {
      ADD_FAILURE() << "short media message";
      break;
    }
    const uint8_t type = (*f)[0];
    const double t = at<double>(*f, 1);
    if (s.firstTime < 0) s.firstTime = t;
    // Tested before the frame type, because the end message has a type byte as well and would
    // otherwise be counted as sound or video. The 9 bytes before the text are the type and the
    // 8-byte time.
    if (f->size() >= 12 && std::memcmp(f->data() + 9, "EOF", 3) == 0) {
      s.eof = true;
      s.eofLength = f->size();
      break;
    }
    if (type == ftAudio) {
      // At 8000 A-law bytes a second, 320 bytes are 40 ms, as long as one picture at 25 frames/s,
      // so sound and video messages come in roughly equal numbers.
      EXPECT_EQ(f->size(), szMediaPrefix + 320);
      ++s.audio;
      continue;
    }
    if (s.keyFirst < 0) s.keyFirst = type == ftIFrame ? 1 : 0;
    ++s.video;
    if (dec) dec->feed(f->data() + szMediaPrefix, f->size() - szMediaPrefix);
  }
  return s;
}

// Every test starts its own server on a free port, so the counters begin at zero and can be
// compared with exact numbers.
class SimLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    SimConfig cfg;
    cfg.encodeThreads = 4;
    cfg.logger = [](const std::string &) {};
    m_server = std::make_unique<SimServer>(defaultSite(), cfg);
    m_port = m_server->start(0);
    ASSERT_NE(m_port, 0);
  }

  // A logged-in command link; returns the server GUID.
  TGUID login(RawLink &link) {
    EXPECT_TRUE(link.connect(m_port));
    EXPECT_TRUE(link.send(loginPayload(DVM_login, "888888", "888888", 108)));
    auto r = link.nextCommand(DVM_login);
    EXPECT_TRUE(r);
    if (!r) return {};
    // The reply holds the record and the 148-byte description of the server, which begins with its
    // GUID; later requests are addressed with it.
    EXPECT_EQ(r->size(), 68u + 148u);
    return at<TGUID>(*r, 68);
  }

  // GUIDs of the encoders in the tree reply, read by the record table offsets.
  std::vector<TGUID> encoders(RawLink &link, const TGUID &server) {
    EXPECT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvs, ndNatNvs, server, server))));
    auto r = link.nextCommand(DVM_DVLoadNvs);
    std::vector<TGUID> out;
    if (!r) return out;
    // The top bit marks the newer tree format and the low 15 bits are the device count: 0x8004
    // means four devices.
    const uint16_t head = at<uint16_t>(*r, 68);
    EXPECT_TRUE(head & 0x8000);
    size_t off = 70;
    for (int i = 0; i < (head & 0x7FFF); ++i) {
      out.push_back(at<TGUID>(*r, off + 116));
      // Devices differ in length: 148 bytes plus 92 for each channel, with the channel count at
      // 144. One with 8 channels takes 148 + 736 = 884 bytes, and the next begins right after it.
      off += 148 + 92 * at<uint32_t>(*r, off + 144);
    }
    return out;
  }

  // The recordings of a camera over the last `hours`.
  Bytes search(RawLink &link, const TGUID &server, const TGUID &dev, int32_t ch, double hours) {
    // OLE times count days, so hours are divided by 24; nine hours are 0.375.
    tPLAYNETQRY q{nowOle() - hours / 24.0, nowOle()};
    Bytes data(sizeof q);
    std::memcpy(data.data(), &q, sizeof q);
    tRemoteCtrl r = cmd(DVM_PlayQry, 1, dev, server, ch);
    // An arbitrary tag that the server returns in byte 3 of the reply; the recording search test
    // checks it.
    r.fdata = 2;
    EXPECT_TRUE(link.send(payloadOf(r, data)));
    auto reply = link.nextCommand(DVM_PlayQry);
    return reply ? *reply : Bytes{};
  }

  std::unique_ptr<SimServer> m_server;
  uint16_t m_port = 0;
};

}  // namespace

TEST_F(SimLoopback, PreLoginAnswersTheServerAndRightsOrRefuses) {
  RawLink ok;
  ASSERT_TRUE(ok.connect(m_port));
  ASSERT_TRUE(ok.send(loginPayload(DVM_Weblogin, "888888", "888888", 472)));
  auto r = ok.next();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 68u + 148u + 256u);
  EXPECT_EQ((*r)[0], DVM_Weblogin);
  EXPECT_EQ((*r)[68 + 16], ndNatNvs);  // fnodetype
  EXPECT_EQ((*r)[68 + 63], 1);         // fhascell
  char name[50];
  std::memcpy(name, r->data() + 68 + 91, 50);
  EXPECT_EQ(fixedToUtf8(name), "演示平台");
  // The 256 bytes of rights begin at 216 = 68 + 148: 120 characters '1' and then a zero byte.
  EXPECT_EQ(std::string(r->begin() + 216, r->begin() + 216 + 120), std::string(120, '1'));
  EXPECT_EQ((*r)[216 + 120], 0);

  // Each attempt uses its own connection, because the server closes the link after refusing a
  // pre-login.
  RawLink bad;
  ASSERT_TRUE(bad.connect(m_port));
  ASSERT_TRUE(bad.send(loginPayload(DVM_Weblogin, "888888", "wrong", 472)));
  auto refusal = bad.next();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->size(), 68u);  // 92 bytes with head and tail
  EXPECT_EQ((*refusal)[0], DVM_Failed);
  EXPECT_TRUE(bad.closedWithin(3000ms));

  RawLink badLogin;
  ASSERT_TRUE(badLogin.connect(m_port));
  ASSERT_TRUE(badLogin.send(loginPayload(DVM_login, "nobody", "x", 108)));
  auto failed = badLogin.next();
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)[0], DVM_Failed);
  EXPECT_EQ((*failed)[3], DVM_FailedLogin);
  EXPECT_EQ(m_server->counters().preLoginRefused, 1u);
  EXPECT_EQ(m_server->counters().loginRefused, 1u);
}

TEST_F(SimLoopback, CommandsBeforeAnyLoginAreRefused) {
  RawLink link;
  ASSERT_TRUE(link.connect(m_port));
  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvs, ndNatNvs))));
  auto r = link.next();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], DVM_Failed);
  RawLink media;
  ASSERT_TRUE(media.connect(m_port));
  ASSERT_TRUE(media.send(payloadOf(cmd(DVM_VedioOut, ndNatNvsDev))));
  // A media request without a login is met by closing the connection, while the command link above
  // got a DVM_Failed answer. Both are counted as refused.
  EXPECT_TRUE(media.closedWithin(3000ms));
  EXPECT_EQ(m_server->counters().refusedUnauthenticated, 2u);
}

TEST_F(SimLoopback, TreeCellsAndStatesOfTheDefaultSite) {
  RawLink link;
  const TGUID server = login(link);
  EXPECT_FALSE(server.isNull());
  const auto devs = encoders(link, server);
  ASSERT_EQ(devs.size(), 4u);

  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvsCell, ndNatNvs, server, server))));
  auto cells = link.nextCommand(DVM_DVLoadNvsCell);
  ASSERT_TRUE(cells);
  char name[32];
  std::memcpy(name, cells->data() + 68, 32);
  EXPECT_EQ(fixedToUtf8(name), "园区");
  EXPECT_EQ(at<uint32_t>(*cells, 68 + 38), 3u);  // three child cells

  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_RemoteRequestState, ndNatNvs, server, server))));
  // One request brings one reply per encoder, in the order of the tree, so the GUIDs can be
  // compared by index.
  for (size_t i = 0; i < devs.size(); ++i) {
    auto s = link.nextCommand(DVM_RemoteRequestState);
    ASSERT_TRUE(s);
    const uint32_t cams = at<uint32_t>(*s, 68 + 144);
    EXPECT_EQ(s->size(), 68u + 148u + 92u * cams);
    EXPECT_EQ(at<TGUID>(*s, 68 + 116), devs[i]);
    // Notices use the opposite sense for this field: in the DVM_RemoteStateChanged notice checked
    // further down, 0 stands for offline.
    EXPECT_EQ(at<uint16_t>(*s, 68 + 142), 0);  // online in the request-reply encoding
  }
}

TEST_F(SimLoopback, LiveMainAndSubStreamsDecodeWithoutErrors) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  ASSERT_EQ(devs.size(), 4u);
  struct Case {
    uint8_t kind;
    int width, height;
  };
  // The value sent in fdata picks the stream: 0 the main one at 704 x 576, 1 the sub-stream at 352
  // x 288.
  for (const Case c : {Case{0, 704, 576}, Case{1, 352, 288}}) {
    RawLink media;
    ASSERT_TRUE(media.connect(m_port));
    tRemoteCtrl r = cmd(DVM_VedioOut, ndNatNvsDev, devs[1], server, 2);
    r.fdata = c.kind;
    r.fcmdguid = TGUID{};
    ASSERT_TRUE(media.send(payloadOf(r)));
    Decoder dec;
    // Taken after the request has gone out, so the first frame can be slightly older; the
    // comparison allows one second, 1 / 86400 of a day, on either side.
    const double before = nowOle();
    const MediaStats s = readMedia(media, 60, &dec);
    EXPECT_EQ(s.video, 60);
    EXPECT_EQ(s.keyFirst, 1) << "a stream starts with a key frame";
    EXPECT_GE(s.audio, 50);
    EXPECT_GE(dec.pictures, 55);
    EXPECT_EQ(dec.errors, 0);
    EXPECT_EQ(dec.width, c.width);
    EXPECT_EQ(dec.height, c.height);
    // live frames carry the time they are sent
    EXPECT_GE(s.firstTime, before - 1.0 / 86400);
    EXPECT_LE(s.firstTime, nowOle() + 1.0 / 86400);
    // A message of this single byte ends the stream and the server closes the link. Both rounds of
    // the loop do so, hence two stop messages at the end.
    ASSERT_TRUE(media.send(Bytes{DVM_PlayAddStop}));
    EXPECT_TRUE(media.closedWithin(3000ms));
  }
  EXPECT_EQ(m_server->counters().stopMessages, 2u);
}

// A Dahua device sends its container stream: every media message is one whole chunk (the
// frame type still says picture or sound), and the pictures inside decode cleanly.
TEST_F(SimLoopback, DahuaLiveStreamIsOneContainerChunkPerMessage) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  ASSERT_EQ(devs.size(), 4u);
  RawLink media;
  ASSERT_TRUE(media.connect(m_port));
  tRemoteCtrl r = cmd(DVM_VedioOut, ndNatNvsDev, devs[0], server, 0);  // "gate", type 1
  r.fcmdguid = TGUID{};
  ASSERT_TRUE(media.send(payloadOf(r)));
  Decoder dec;
  int video = 0, audio = 0, keys = 0;
  uint32_t lastVideoNumber = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (video < 30 && std::chrono::steady_clock::now() < until) {
    auto f = media.next(1000ms);
    if (!f) continue;
    // The smallest chunk is a 24-byte header and an 8-byte trailer, so the fixed offsets read
    // below lie inside the message.
    ASSERT_GE(f->size(), szMediaPrefix + 32u);
    const Bytes chunk(f->begin() + szMediaPrefix, f->end());
    ASSERT_EQ(std::memcmp(chunk.data(), "DHAV", 4), 0);
    EXPECT_EQ(at<uint32_t>(chunk, 12), chunk.size()) << "the chunk is the whole message";
    ASSERT_EQ(std::memcmp(chunk.data() + chunk.size() - 8, "dhav", 4), 0);
    EXPECT_EQ(at<uint32_t>(chunk, chunk.size() - 4), chunk.size());
    // Byte 22 gives the length of the extension between header and payload. With 12 extension
    // bytes, as in a picture chunk, the payload starts at 36; with 4, as in a sound chunk, at 28.
    // The trailer's 8 bytes come off the end.
    const size_t ext = chunk[22];
    const uint8_t *payload = chunk.data() + 24 + ext;
    const size_t n = chunk.size() - 24 - ext - 8;
    if ((*f)[0] == ftAudio) {
      EXPECT_EQ(chunk[4], 0xF0);
      EXPECT_EQ(n, 320u);
      EXPECT_EQ(chunk[24], 0x83);
      EXPECT_EQ(chunk[26], 0x0E) << "A-law";
      ++audio;
      continue;
    }
    EXPECT_EQ(chunk[4], (*f)[0] == ftIFrame ? 0xFD : 0xFC);
    if (video == 0) {
      EXPECT_EQ((*f)[0], ftIFrame) << "a stream starts with a key frame";
    }
    keys += (*f)[0] == ftIFrame;
    // Width and height sit in the second extension block: 24 header bytes, 4 of the first block
    // and 4 more lead to offset 32.
    EXPECT_EQ(at<uint16_t>(chunk, 32), 704);
    EXPECT_EQ(at<uint16_t>(chunk, 34), 576);
    const uint32_t number = at<uint32_t>(chunk, 8);
    // Numbers start at 1 and count pictures separately from sound, so they have no gaps although
    // sound chunks lie in between.
    EXPECT_EQ(number, lastVideoNumber + 1);
    lastVideoNumber = number;
    ++video;
    dec.feed(payload, n);
  }
  EXPECT_EQ(video, 30);
  EXPECT_GE(audio, 25);
  EXPECT_GE(keys, 1);
  EXPECT_GE(dec.pictures, 25);
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(dec.width, 704);
  ASSERT_TRUE(media.send(Bytes{DVM_PlayAddStop}));
}

// A Dahua recording is sent as container chunks too; their stamps carry the play position
// while the message time stays 0, and the end is the plain "EOF" message.
TEST_F(SimLoopback, DahuaRecordingChunksCarryThePlayPosition) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  const Bytes reply = search(link, server, devs[0], 0, 9);  // "gate", type 1
  ASSERT_GE(at<uint32_t>(reply, 68), 1u);
  // The entries start at 72, behind the record and the 4-byte count. The 1280-byte entry is kept
  // whole because the play request sends it back to name the recording.
  Bytes entry(reply.begin() + 72, reply.begin() + 72 + 1280);
  const double end = at<double>(entry, 16);
  const double start = end - 2.0 / 86400;
  RawLink media;
  ASSERT_TRUE(media.connect(m_port));
  Bytes req = payloadOf(cmd(DVM_PlayHis, ndNatNvsDev, devs[0], server, 0), entry);
  // The play request is 68 + 1280 = 1348 bytes, followed by the start and the end of the wanted
  // range as two doubles, 1364 bytes in all.
  req.resize(1364);
  std::memcpy(req.data() + 1348, &start, 8);
  std::memcpy(req.data() + 1356, &end, 8);
  ASSERT_TRUE(media.send(req));
  // Plays at eight times the speed, so the two seconds are through quickly and the test soon meets
  // the end message.
  ASSERT_TRUE(media.send(Bytes{DVM_PlayFast, 8}));
  int pictures = 0;
  bool eof = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!eof && std::chrono::steady_clock::now() < until) {
    auto f = media.next(1000ms);
    if (!f) continue;
    ASSERT_GE(f->size(), szMediaPrefix + 3u);
    EXPECT_EQ(at<double>(*f, 1), 0.0);
    if (std::memcmp(f->data() + szMediaPrefix, "EOF", 3) == 0) {
      eof = true;
      break;
    }
    const Bytes chunk(f->begin() + szMediaPrefix, f->end());
    ASSERT_EQ(std::memcmp(chunk.data(), "DHAV", 4), 0);
    if ((*f)[0] == ftAudio) continue;
    if (pictures++ == 0) {
      // the first picture is the key picture at or before the start position (a clip loop
      // is two seconds), so a restart at a time sends the same pictures again
      const uint32_t got = at<uint32_t>(chunk, 16);
      bool matches = false;
      // A chunk's date holds whole seconds, so the candidate times are cut to seconds in the same
      // way before they are compared.
      for (double back : {0.0, 1.0, 2.0}) {
        const OleParts t = oleToParts(start - back / 86400);
        matches = matches || got == dhavDate(t.year, t.month, t.day, t.hour, t.minute, t.second);
      }
      EXPECT_TRUE(matches) << got;
      EXPECT_EQ(chunk[4], 0xFD) << "playback starts at a key picture";
    }
  }
  EXPECT_TRUE(eof);
  // Two seconds at 25 frames/s are 50 pictures; the bound leaves a few for the edges of the range.
  EXPECT_GE(pictures, 45);
}

TEST_F(SimLoopback, RecordingSearchIndexPointsAndDeviceEntries) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  ASSERT_EQ(devs.size(), 4u);
  const Bytes reply = search(link, server, devs[0], 0, 9);
  ASSERT_GE(reply.size(), 72u);
  EXPECT_EQ(reply[2], 0);  // platform entries
  EXPECT_EQ(reply[3], 2);  // the request tag comes back
  const uint32_t n = at<uint32_t>(reply, 68);
  ASSERT_GE(n, 3u);
  // The reply is the record, the count, the entries and one closing byte: three entries make 68 +
  // 4 + 3840 + 1 = 3913 bytes.
  EXPECT_EQ(reply.size(), 68u + 4u + n * 1280u + 1u);
  int needPoints = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t o = 72 + i * 1280;
    EXPECT_EQ(at<TGUID>(reply, o + 276), devs[0]);
    EXPECT_LT(at<double>(reply, o + 24), at<double>(reply, o + 16));
    // An entry whose first field is 1 comes without its index points, and they have to be
    // requested. The first such entry is used below.
    if (at<int32_t>(reply, o) == 1 && needPoints < 0) needPoints = static_cast<int>(i);
  }
  ASSERT_GE(needPoints, 0) << "some files need their index points";

  Bytes entry(reply.begin() + 72 + needPoints * 1280, reply.begin() + 72 + (needPoints + 1) * 1280);
  // The request carries the entry's place in the list as fport and the entry itself as data.
  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_Playpoint, 1, devs[0], server, needPoints), entry)));
  auto points = link.nextCommand(DVM_Playpoint);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 68u + 1280u);
  // The same entry comes back with a larger number in its first field and with its points filled
  // in, as ascending doubles from offset 320 and not before the recording's start at 24.
  EXPECT_GT(at<int32_t>(*points, 68), 1);
  EXPECT_EQ(at<uint32_t>(*points, 68 + 316), at<uint32_t>(entry, 316));
  const double p0 = at<double>(*points, 68 + 320), p1 = at<double>(*points, 68 + 328);
  EXPECT_GE(p0, at<double>(entry, 24));
  EXPECT_GT(p1, p0);

  // the second encoder answers with device entries
  const Bytes dev = search(link, server, devs[1], 1, 9);
  ASSERT_GE(dev.size(), 72u);
  // Byte 2 tells the two layouts apart and must be read before the entries: 0 means platform
  // entries of 1280 bytes, another value device entries of 312.
  EXPECT_NE(dev[2], 0);
  const uint32_t m = at<uint32_t>(dev, 68);
  ASSERT_GE(m, 1u);
  EXPECT_EQ(dev.size(), 68u + 4u + m * 312u + 1u);
  EXPECT_EQ(at<int32_t>(dev, 72), 0);  // reads as fFrameNum 0
  EXPECT_EQ(at<uint16_t>(dev, 72 + 304), 1);
}

TEST_F(SimLoopback, PlaybackIsPacedHonoursPauseSpeedSeekAndEndsWithEof) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  const Bytes reply = search(link, server, devs[2], 3, 9);
  ASSERT_GE(at<uint32_t>(reply, 68), 1u);
  Bytes entry(reply.begin() + 72, reply.begin() + 72 + 1280);
  const double end = at<double>(entry, 16);

  RawLink media;
  ASSERT_TRUE(media.connect(m_port));
  Bytes req = payloadOf(cmd(DVM_PlayHis, ndNatNvsDev, devs[2], server, 3), entry);
  // The range is ten seconds long and ends 20 seconds before the recording does, so the "EOF"
  // below comes from the requested end and not from the end of the file.
  const double start = end - 30.0 / 86400, stopAt = end - 20.0 / 86400;
  req.resize(1364);
  std::memcpy(req.data() + 1348, &start, 8);
  std::memcpy(req.data() + 1356, &stopAt, 8);
  ASSERT_TRUE(media.send(req));
  Decoder dec;
  MediaStats s = readMedia(media, 10, &dec);
  EXPECT_EQ(s.video, 10);
  EXPECT_EQ(s.firstTime, 0.0) << "recorded frames leave the time to the client";

  ASSERT_TRUE(media.send(Bytes{DVM_PlayPause}));
  std::this_thread::sleep_for(300ms);  // frames already on the way
  // Discards what was sent before the pause took effect. At 25 frames/s the 600 ms that follow
  // would bring about 15 pictures, so silence there can only mean that the stream is paused.
  while (media.next(50ms)) {
  }
  EXPECT_FALSE(media.next(600ms)) << "nothing flows while paused";

  ASSERT_TRUE(media.send(Bytes{DVM_Play}));
  s = readMedia(media, 5, &dec);
  EXPECT_EQ(s.video, 5);

  ASSERT_TRUE(media.send(Bytes{DVM_PlayFast, 4}));
  // seek to one second before the end of the range: "EOF" follows shortly
  Bytes seek(9);
  // The seek message is 9 bytes: the command byte and the new position as an 8-byte double right
  // behind it, unaligned, hence the memcpy.
  seek[0] = DVM_PlayChangePos;
  const double near = stopAt - 1.0 / 86400;
  std::memcpy(seek.data() + 1, &near, 8);
  ASSERT_TRUE(media.send(seek));
  // The frame count is out of reach on purpose, so that reading stops at the end message.
  s = readMedia(media, 10000, &dec);
  EXPECT_TRUE(s.eof);
  // The 9-byte prefix and the three letters "EOF".
  EXPECT_EQ(s.eofLength, 12u);
  EXPECT_LE(s.video, 100);  // one second at 25 fps plus frames in flight
  EXPECT_EQ(dec.errors, 0);
  EXPECT_GT(dec.pictures, 10);
  EXPECT_EQ(m_server->counters().eofSent, 1u);
}

TEST_F(SimLoopback, DownloadRequestStreamsFastToTheEndOfTheFile) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  // an ONVIF encoder: H.264 frames as they are (Dahua devices send their container)
  const Bytes reply = search(link, server, devs[2], 0, 9);
  ASSERT_GE(at<uint32_t>(reply, 68), 1u);
  Bytes entry(reply.begin() + 72, reply.begin() + 72 + 1280);
  const double start = at<double>(entry, 16) - 4.0 / 86400;  // four seconds before the end
  RawLink media;
  ASSERT_TRUE(media.connect(m_port));
  Bytes req = payloadOf(cmd(DVM_PlayHis, ndNatNvsDev, devs[2], server, 0), entry);
  // Only a start time follows the entry here, 1348 + 8 = 1356 bytes. This form, without an end
  // time, plays to the end of the file and is counted as a download.
  req.resize(1356);
  std::memcpy(req.data() + 1348, &start, 8);
  ASSERT_TRUE(media.send(req));
  ASSERT_TRUE(media.send(Bytes{DVM_PlayFast, 16}));
  Decoder dec;
  const MediaStats s = readMedia(media, 10000, &dec);
  EXPECT_TRUE(s.eof);
  EXPECT_GE(s.video, 95);  // 4 s at 25 fps, the last frame may coincide with the end
  EXPECT_LE(s.video, 101 + 50);  // from the key frame at or before the start: one loop at most
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(m_server->counters().downloadRequests, 1u);
}

TEST_F(SimLoopback, PtzPresetsPictureControlsAndRemoteControl) {
  RawLink link;
  const TGUID server = login(link);
  const auto devs = encoders(link, server);
  auto presets = [&]() {
    tRemoteCtrl q = cmd(DVM_Ptz, 0, devs[1], server, 2);
    q.fsubtype = DVM_PtzPresets;
    EXPECT_TRUE(link.send(payloadOf(q)));
    auto r = link.nextCommand(DVM_Ptz);
    EXPECT_TRUE(r);
    EXPECT_EQ((*r)[1], DVM_PtzPresets);
    // A preset list is a count and 132 bytes a preset: a 4-byte number and a name field of 128
    // bytes.
    const uint32_t n = at<uint32_t>(*r, 68);
    EXPECT_EQ(r->size(), 68u + 4u + n * 132u);
    return *r;
  };
  EXPECT_EQ(at<uint32_t>(presets(), 68), 3u);
  const std::string text = utf8ToGbk("7,门口");
  tRemoteCtrl set = cmd(DVM_Ptz, 0, devs[1], server, 2);
  // Sub-code 15 stores a preset from the text "number,name" in GBK, and fdata carries its length
  // in bytes: 2 for "7," and 2 for each of the two characters, 6 in all.
  set.fsubtype = 15;
  set.fdata = static_cast<uint8_t>(text.size());
  ASSERT_TRUE(link.send(payloadOf(set, Bytes(text.begin(), text.end()))));
  const Bytes four = presets();
  ASSERT_EQ(at<uint32_t>(four, 68), 4u);
  // The new preset is appended behind the three existing ones, at 72 + 396 = 468.
  const size_t last = 72 + 3 * 132;
  EXPECT_EQ(at<int32_t>(four, last), 7);
  char name[128];
  std::memcpy(name, four.data() + last + 4, 128);
  EXPECT_EQ(fixedToUtf8(name), "门口");
  tRemoteCtrl del = cmd(DVM_Ptz, 0, devs[1], server, 2);
  // Sub-code 17 deletes the preset whose number is in fdata, here 1, so the list goes from four
  // back to three.
  del.fsubtype = 17;
  del.fdata = 1;
  ASSERT_TRUE(link.send(payloadOf(del)));
  EXPECT_EQ(at<uint32_t>(presets(), 68), 3u);

  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_SetImageParam, 0, devs[1], server, 0),
                                  Bytes{1, 2, 3, 4, 200, 201, 202, 203, 50, 60, 70, 80})));
  ASSERT_TRUE(link.nextCommand(DVM_SetImageParam));
  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_GetImageParam, 0, devs[1], server, 0))));
  auto img = link.nextCommand(DVM_GetImageParam);
  ASSERT_TRUE(img);
  EXPECT_EQ(Bytes(img->begin() + 68, img->end()),
            (Bytes{1, 2, 3, 4, 200, 201, 202, 203, 50, 60, 70, 80}));
  EXPECT_EQ(at<int32_t>(*img, 64), 0x4242);  // the window handle comes back

  // start recording on a channel: every logged-in link hears the state notice
  RawLink other;
  // The second link has to be logged in before the command goes out, or it would miss the notice.
  login(other);
  tRemoteCtrl rc = cmd(DVM_RemoteCtrl, 0, devs[1], server, 3);
  rc.fsubtype = DVM_RemoteCap;
  ASSERT_TRUE(link.send(payloadOf(rc)));
  for (RawLink *l : {&link, &other}) {
    auto n = l->nextCommand(DVM_RemoteInfo);
    ASSERT_TRUE(n);
    const tRemoteCtrl r = recordOf(*n);
    EXPECT_EQ(r.fsubtype, DVM_RemoteCap);
    EXPECT_EQ(r.fguid, devs[1]);
    EXPECT_EQ(r.fDevguid, server);
    EXPECT_EQ(r.fport, 3);
    EXPECT_EQ(r.fdata, DevRDNormal);
    EXPECT_EQ(r.fdevtype, 0);
  }

  // The load notice reuses fields of the command record: the four figures arrive in fcmdid, fport,
  // fiobase and fHwnd. Four different values make a mix-up visible.
  m_server->platformLoad(37, 12, 2048, 512);
  auto load = link.nextCommand(DVM_RemoteInfo);
  ASSERT_TRUE(load);
  const tRemoteCtrl l = recordOf(*load);
  EXPECT_EQ(l.fsubtype, DVM_RemoteNodeStatus);
  EXPECT_EQ(l.fdevtype, 1);
  EXPECT_EQ(l.fcmdid, 37);
  EXPECT_EQ(l.fport, 12);
  EXPECT_EQ(l.fiobase, 2048u);
  EXPECT_EQ(l.fHwnd, 512);

  ASSERT_TRUE(m_server->setDeviceOnline("park", false));
  // Going offline produces two notices, the state first. Asking for DVM_RemoteInfo first would
  // skip and lose this one.
  auto st = link.nextCommand(DVM_RemoteStateChanged);
  ASSERT_TRUE(st);
  EXPECT_EQ(recordOf(*st).fHwnd, 0x8000);
  // The notice describes the whole device, including its eight channels at 92 bytes each.
  EXPECT_EQ(st->size(), 68u + 148u + 8u * 92u);
  EXPECT_EQ(at<uint16_t>(*st, 68 + 142), 0);  // offline in the notice encoding
  auto off = link.nextCommand(DVM_RemoteInfo);
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)[1], DVM_RemoteNodeOnlineOff);
}

TEST_F(SimLoopback, FaultsSilenceGarbageOversizeLiesDropAndRestart) {
  RawLink link;
  const TGUID server = login(link);
  auto askTree = [&] { return link.send(payloadOf(cmd(DVM_DVLoadNvs, ndNatNvs, server, server))); };

  m_server->setSilent(true);
  ASSERT_TRUE(askTree());
  EXPECT_FALSE(link.next(700ms)) << "a silent server answers nothing";
  m_server->setSilent(false);
  ASSERT_TRUE(askTree());
  EXPECT_TRUE(link.nextCommand(DVM_DVLoadNvs));

  m_server->sendGarbage(5000);
  ASSERT_TRUE(askTree());
  EXPECT_TRUE(link.nextCommand(DVM_DVLoadNvs)) << "garbage between frames is skipped";
  // The garbage was passed over without any of it being taken for a frame with a wrong tail.
  EXPECT_EQ(link.tailErrors(), 0u);

  m_server->sendOversizedFrame(cnNetRecvBufSize);
  ASSERT_TRUE(askTree());
  // Takes the very next frame whatever its code, so a remnant of the oversized frame passed on as
  // a payload would fail the test.
  auto after = link.next();
  ASSERT_TRUE(after) << "the stream resynchronises after a frame too long for the buffer";
  EXPECT_EQ((*after)[0], DVM_DVLoadNvs);
  EXPECT_LT(after->size(), 100000u);

  m_server->sendLyingPayload(LieKind::Tree);
  auto lie = link.nextCommand(DVM_DVLoadNvs);
  ASSERT_TRUE(lie);
  EXPECT_EQ(recordOf(*lie).fcmdguid, kClient) << "addressed so the client parses it";
  // The head announces five devices, but the payload is shorter than five bare 148-byte
  // descriptions. A parser that trusted the count would read past the end.
  EXPECT_EQ(at<uint16_t>(*lie, 68) & 0x7FFF, 5);
  EXPECT_LT(lie->size(), 68u + 2u + 5u * 148u);
  m_server->sendLyingPayload(LieKind::Presets);
  auto lp = link.nextCommand(DVM_Ptz);
  ASSERT_TRUE(lp);
  // The same kind of lie for presets: 50 are announced and there is room for one.
  EXPECT_EQ(at<uint32_t>(*lp, 68), 50u);
  EXPECT_EQ(lp->size(), 68u + 4u + 132u);

  m_server->dropAllLinks();
  EXPECT_TRUE(link.closedWithin(3000ms));

  m_server->refuseFor(1500ms);
  // Gives the server time to stop listening before the connection attempt that has to fail.
  std::this_thread::sleep_for(200ms);
  RawLink refused;
  EXPECT_FALSE(refused.connect(m_port));
  bool back = false;
  // Tries for about ten seconds, well beyond the 1.5 seconds of refusal. Each try uses a new link,
  // since a failed connect closes its socket.
  for (int i = 0; i < 100 && !back; ++i) {
    std::this_thread::sleep_for(100ms);
    RawLink again;
    back = again.connect(m_port);
  }
  EXPECT_TRUE(back) << "listening again on the same port";
  // Being able to connect shows only that the port is open again; the login shows that the server
  // answers commands after the restart.
  RawLink relogin;
  EXPECT_FALSE(login(relogin).isNull());
}

TEST(SimLoopbackNodes, ServerWithChildServersAnswersThroughTheTopLink) {
  std::string err;
  auto site = parseSite(R"(
[server top]
type = 8
cells = 8
[server a]
parent = top
format = old
[encoder e]
server = a
channels = 2
[cell c]
server = top
name = 总
cameras = e:1
)", &err);
  ASSERT_TRUE(site) << err;
  // The GUIDs are copied out now, because the site is moved into the server a few lines below.
  const TGUID topGuid = site->root.guid, childGuid = site->root.children[0].guid;
  SimConfig cfg;
  cfg.logger = [](const std::string &) {};
  SimServer srv(std::move(*site), cfg);
  const uint16_t port = srv.start(0);
  ASSERT_NE(port, 0);
  RawLink link;
  ASSERT_TRUE(link.connect(port));
  ASSERT_TRUE(link.send(loginPayload(DVM_login, "888888", "888888", 108)));
  auto r = link.nextCommand(DVM_login);
  ASSERT_TRUE(r);
  // A server with child servers reports ndNatNvsnode, where the default site reports ndNatNvs. The
  // next value is the "cells = 8" of the site text.
  EXPECT_EQ((*r)[68 + 16], ndNatNvsnode);
  EXPECT_EQ((*r)[68 + 63], 8);

  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvs, ndNatNvsnode, topGuid, topGuid))));
  auto kids = link.nextCommand(DVM_DVLoadNvs);
  ASSERT_TRUE(kids);
  ASSERT_EQ(kids->size(), 68u + 2u + 148u);
  // The top bit is clear here and the count is 1; the single child server is described in 148
  // bytes.
  EXPECT_EQ(at<uint16_t>(*kids, 68), 1);
  EXPECT_EQ(at<TGUID>(*kids, 70), childGuid);
  EXPECT_EQ((*kids)[70 + 16], ndNatNvs);

  // the child's tree is asked through the top link, routed by fDevguid = top
  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvs, ndNatNvs, childGuid, topGuid))));
  auto tree = link.nextCommand(DVM_DVLoadNvs);
  ASSERT_TRUE(tree);
  EXPECT_EQ(recordOf(*tree).fguid, childGuid);
  EXPECT_EQ(recordOf(*tree).fDevguid, topGuid);
  EXPECT_EQ(at<uint16_t>(*tree, 68), 1);  // old format, one device
  // In the old format a device takes 128 bytes and a channel 72, and two more bytes follow: 68 + 2
  // + 128 + 144 + 2 = 344.
  EXPECT_EQ(tree->size(), 68u + 2u + 128u + 2u * 72u + 2u);

  ASSERT_TRUE(link.send(payloadOf(cmd(DVM_DVLoadNvsCell, ndNatNvsnode, topGuid, topGuid))));
  auto cells = link.nextCommand(DVM_DVLoadNvsCell);
  ASSERT_TRUE(cells);
  // A cell takes 46 bytes and each camera in it 24; this one holds the single camera e:1.
  EXPECT_EQ(cells->size(), 68u + 46u + 24u);
  srv.stop();
}
