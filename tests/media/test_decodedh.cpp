#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "media/decodedh.h"
#include "media/decodemem.h"
#include "media/decodeffmpeg.h"
#include "media/dhsound.h"
#include "media/receipt.h"
#include "dhavwriter.h"
#include "mediafixtures.h"
#include "media/tsenpack.h"
#include "soundfixtures.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::mainStream;

class DHBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mainStream().empty()) << "libx264 missing";
    dec = std::make_unique<tDecodeSdkDH>("./");
    ASSERT_NE(dec->engine(), nullptr);
  }
  // Reserves a port and opens it on the same surface. The EXPECT checks do not stop the test, so
  // after a failure the caller goes on with the returned number.
  int openPort(VideoSurface *s, DecBackSink *sink = nullptr) {
    const int port = dec->GetFreePort(s);
    EXPECT_GE(port, 0);
    EXPECT_TRUE(dec->PlayOpen(port, s, ptHis, sink));
    return port;
  }
  // as fast as the engine goes, so tests do not wait for the stream's own pace
  void fastest(int port) {
    // Each call doubles the speed, so four take it from 1 to 16, the upper limit.
    for (int i = 0; i < 4; ++i) dec->PlayCtrl(port, DVM_PlayFast);
  }
  // Feeds the half-open range from..to, cut at the end of the stream. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void feed(int port, size_t from, size_t to) {
    const auto &frames = mainStream();
    for (size_t i = from; i < std::min(to, frames.size()); ++i) {
      ASSERT_TRUE(dec->addframe(port, frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                                frames[i].key ? ftIFrame : ftPFrame));
    }
  }
  // Surfaces outlive the back-end (declared first, destroyed last): a port may draw until closed.
  OffscreenSurface &makeSurface(PictureSize size) {
    // Each surface has its own allocation, so the returned reference stays valid when the vector
    // grows.
    surfaces.push_back(std::make_unique<OffscreenSurface>(size));
    return *surfaces.back();
  }
  std::vector<std::unique_ptr<OffscreenSurface>> surfaces;
  std::unique_ptr<tDecodeSdkDH> dec;
};

TEST_F(DHBackend, PlaysARawH264StreamIntoTheSurface) {
  OffscreenSurface &surface = makeSurface({480, 270});
  const int port = openPort(&surface);
  fastest(port);
  feed(port, 0, 50);
  // the raw demuxer hands a picture on when the next one starts, so the last one waits for more
  ASSERT_TRUE(surface.waitForFrames(49, 20s));
  const DhPortStats st = dec->engine()->portStats(port);
  EXPECT_STREQ(st.format, "h264");
  EXPECT_EQ(st.errors, 0u);
  // The statistics give the size of the stream itself, while the surface reports the 480x270 it
  // was asked to draw.
  EXPECT_EQ(st.width, 704);
  EXPECT_EQ(st.height, 576);
  EXPECT_EQ(surface.lastSize(), (PictureSize{480, 270}));
  EXPECT_TRUE(surface.lastNonBlack());
  EXPECT_TRUE(dec->PlayClose(port));
}

// Records the receipt time each published picture carries (the port's thread publishes).
class StampedSurface : public OffscreenSurface {
 public:
  using OffscreenSurface::OffscreenSurface;
  // Returns a copy made under the lock, so the test can walk it while the port's thread goes on
  // adding.
  std::vector<int64_t> stamps() const {
    std::lock_guard lock(m_stampMutex);
    return m_stamps;
  }

 protected:
  void pictureReady(const VideoPicture &picture) override {
    {
      // The stamp is stored before the base class sees the picture, so a waiter woken by the base
      // finds it in the list. The inner block ends first, so the base runs without this lock held.
      std::lock_guard lock(m_stampMutex);
      m_stamps.push_back(picture.receivedNs());
    }
    OffscreenSurface::pictureReady(picture);
  }

 private:
  mutable std::mutex m_stampMutex;
  std::vector<int64_t> m_stamps;
};

TEST_F(DHBackend, EachPictureCarriesTheReceiptTimeOfTheFrameThatBroughtIt) {
  // makeSurface builds only plain surfaces, so this one is added by hand. It still goes into the
  // same list, which keeps it alive until after the back-end is gone.
  surfaces.push_back(std::make_unique<StampedSurface>(PictureSize{160, 90}));
  auto &surface = static_cast<StampedSurface &>(*surfaces.back());
  const int port = openPort(&surface);
  fastest(port);
  std::vector<int64_t> fed;
  for (size_t i = 0; i < 20; ++i) {
    // Stamps start at 5 s and lie 40 ms apart, so frame 2 gets 5,080,000,000. Distinct values let
    // a picture that took its neighbour's stamp show up.
    const int64_t stamp = 5'000'000'000 + static_cast<int64_t>(i) * 40'000'000;
    // The scope must enclose the feed call: the stamp holds until the end of this loop pass.
    const ReceiptScope receipt(stamp);
    feed(port, i, i + 1);
    fed.push_back(stamp);
  }
  ASSERT_TRUE(surface.waitForFrames(19, 20s));
  const std::vector<int64_t> got = surface.stamps();
  ASSERT_GE(got.size(), 19u);
  // picture i was complete with frame i: it carries that frame's receipt, not a later one
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(got[i], fed[i]) << i;
}

TEST_F(DHBackend, PortsRunOutAtTwoHundredFiftySixAndComeBackAfterClose) {
  // Numbers come out in ascending order from 0, and each is opened as well, so the table is full
  // in both senses when the next request gets -1.
  for (int i = 0; i < tDecodeSdk::cnPortCount; ++i) {
    ASSERT_EQ(dec->GetFreePort(nullptr), i);
    ASSERT_TRUE(dec->PlayOpen(i, nullptr, ptReal, nullptr));
  }
  EXPECT_EQ(dec->GetFreePort(nullptr), -1);
  EXPECT_TRUE(dec->PlayClose(200));
  // The closed port is the only free one. The request itself reserves it, without PlayOpen, which
  // is why the next request fails again.
  EXPECT_EQ(dec->GetFreePort(nullptr), 200);
  EXPECT_EQ(dec->GetFreePort(nullptr), -1);
  // a port that is already open cannot be opened twice
  EXPECT_FALSE(dec->PlayOpen(5, nullptr, ptReal, nullptr));
}

TEST_F(DHBackend, PauseHoldsThePictureAndSingleStepShowsOneMore) {
  OffscreenSurface &surface = makeSurface({160, 90});
  const int port = openPort(&surface);
  fastest(port);
  feed(port, 0, 10);
  ASSERT_TRUE(surface.waitForFrames(5, 20s));
  EXPECT_EQ(dec->PlayCtrl(port, DVM_PlayPause), 0);
  std::this_thread::sleep_for(100ms);  // a picture already due may still land
  const uint64_t held = surface.framesDelivered();
  // Input is still accepted during the pause: feed asserts that each of the 20 frames is taken,
  // but the count of pictures must stand still.
  feed(port, 10, 30);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(surface.framesDelivered(), held);
  dec->PlayCtrl(port, DVM_PlayOnebyOne);
  ASSERT_TRUE(surface.waitForFrames(held + 1, 20s));
  // A second picture could only arrive late, so the test leaves it time before checking that the
  // step released exactly one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(surface.framesDelivered(), held + 1);
  dec->PlayCtrl(port, DVM_Play);
  // 30 frames were fed in all and the demuxer keeps the last, which leaves 29 to show.
  EXPECT_TRUE(surface.waitForFrames(29, 20s));
}

TEST_F(DHBackend, SpeedControlsDoubleAndHalveWithinLimits) {
  OffscreenSurface &surface = makeSurface({480, 270});
  const int port = openPort(&surface);
  DhPlay &e = *dec->engine();
  EXPECT_EQ(e.portSpeed(port), 1.0);
  // Two doublings: 1 to 2 to 4.
  dec->PlayCtrl(port, DVM_PlayFast);
  dec->PlayCtrl(port, DVM_PlayFast);
  EXPECT_EQ(e.portSpeed(port), 4.0);
  // Six halvings lead from 4 to 1/16, and the other four must leave it there. On the way back
  // eight doublings reach 16 and the last two change nothing.
  for (int i = 0; i < 10; ++i) dec->PlayCtrl(port, DVM_PlaySlow);
  EXPECT_EQ(e.portSpeed(port), 1.0 / 16);
  for (int i = 0; i < 10; ++i) dec->PlayCtrl(port, DVM_PlayFast);
  EXPECT_EQ(e.portSpeed(port), 16.0);
  // codes without a local meaning change nothing
  for (int c : std::initializer_list<int>{DVM_PlayCut, DVM_PlayCutEnd, DVM_PlayStop, 0, 255}) EXPECT_EQ(dec->PlayCtrl(port, c), 0);
  EXPECT_EQ(e.portSpeed(port), 16.0);
  EXPECT_EQ(dec->PlaySetcolor(port, 1, 2, 3), 0);
  EXPECT_EQ(dec->Resized(port, 10, 10), 0);
}

TEST_F(DHBackend, ClearedBufferAndBrokenStartsRecoverAtTheNextKeyFrame) {
  OffscreenSurface &surface = makeSurface({320, 180});
  const int port = openPort(&surface);
  fastest(port);
  // a stream that starts in the middle, after some junk
  std::vector<uint8_t> junk(3000, 0xA7);
  // The filler holds no H.264 start code. The call still returns true, so acceptance says nothing
  // about whether the bytes can be decoded.
  EXPECT_TRUE(dec->addframe(port, junk.data(), static_cast<int>(junk.size()), ftPFrame));
  // Frames 5 to 19 depend on a key frame this port has not received. Decoding can start at the key
  // frame 25, and of the ten frames from there nine can leave the demuxer, so waiting for eight
  // leaves some room.
  feed(port, 5, 20);
  feed(port, 25, 35);
  ASSERT_TRUE(surface.waitForFrames(8, 20s));
  EXPECT_TRUE(dec->PlayClearbuf(port));
  const uint64_t before = surface.framesDelivered();
  feed(port, 40, 45);  // no key frame: nothing to show
  // Starts again at key frame 25 and brings 15 frames, of which ten new pictures are required.
  feed(port, 25, 40);
  EXPECT_TRUE(surface.waitForFrames(before + 10, 20s));
  EXPECT_TRUE(surface.lastNonBlack());
}

TEST_F(DHBackend, DecodedPicturesReachTheUserValueWhenOneIsGiven) {
  // The callback may run on another thread than the test, so both lists are written and read under
  // the mutex.
  struct Sink : DecBackSink {
    std::mutex m;
    std::vector<TFRAME_INFO> infos;
    std::vector<int> sizes;
    void DecBack(const uint8_t *, int size, const TFRAME_INFO &info) override {
      std::lock_guard l(m);
      infos.push_back(info);
      sizes.push_back(size);
    }
  } sink;
  OffscreenSurface &surface = makeSurface({480, 270});
  const int port = openPort(&surface, &sink);
  fastest(port);
  feed(port, 0, 6);
  ASSERT_TRUE(surface.waitForFrames(5, 20s));
  // The sink is local to this test, but the back-end belongs to the fixture and lives longer. The
  // port has to be closed before the sink goes out of scope, or a callback could reach a dead
  // object.
  EXPECT_TRUE(dec->PlayClose(port));
  std::lock_guard l(sink.m);
  ASSERT_GE(sink.infos.size(), 5u);
  EXPECT_EQ(sink.infos[0].nWidth, 704u);
  EXPECT_EQ(sink.infos[0].nHeight, 576u);
  EXPECT_EQ(sink.infos[0].nType, 3);
  // The buffer has the stream's size, not the surface's: 704 * 576 luma bytes plus half as many
  // for chroma make 608256.
  EXPECT_EQ(sink.sizes[0], 704 * 576 * 3 / 2);
  // Frame numbers count from 1, so the fifth entry carries 5.
  EXPECT_EQ(sink.infos[4].dwFrameNum, 5u);
}

TEST_F(DHBackend, FullSourceBufferRefusesFileDataAndDropsTheLiveBacklog) {
  DhPlay &e = *dec->engine();
  std::vector<uint8_t> chunk(40 * 1024, 1);
  std::vector<uint8_t> huge(65 * 1024, 1);
  for (uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode == 1 ? "file stream" : "real-time stream");
    int port = -1;
    ASSERT_TRUE(e.PLAY_GetFreePort(&port));
    ASSERT_TRUE(e.PLAY_SetStreamOpenMode(port, mode));
    ASSERT_TRUE(e.PLAY_OpenStream(port, nullptr, 0, 64 * 1024));  // not playing: nothing drains it
    EXPECT_TRUE(e.PLAY_InputData(port, chunk.data(), static_cast<uint32_t>(chunk.size())));
    // a file keeps every byte it has and refuses the rest; a live stream goes on from the newest
    EXPECT_EQ(e.PLAY_InputData(port, chunk.data(), static_cast<uint32_t>(chunk.size())), mode == 0);
    const DhPortStats st = e.portStats(port);
    EXPECT_EQ(st.bytesRefused, mode == 1 ? chunk.size() : 0u);
    EXPECT_EQ(st.bytesDropped, mode == 0 ? chunk.size() : 0u);
    // more than the whole buffer never fits
    EXPECT_FALSE(e.PLAY_InputData(port, huge.data(), static_cast<uint32_t>(huge.size())));
    EXPECT_TRUE(e.PLAY_ResetSourceBuffer(port));
    EXPECT_TRUE(e.PLAY_InputData(port, chunk.data(), static_cast<uint32_t>(chunk.size())));
    EXPECT_TRUE(e.PLAY_CloseStream(port));
    EXPECT_FALSE(e.PLAY_InputData(port, chunk.data(), 10));
    EXPECT_FALSE(e.PLAY_SetPlayPos(port, 0.5f));
  }
  int port = -1;
  ASSERT_TRUE(e.PLAY_GetFreePort(&port));
  EXPECT_FALSE(e.PLAY_SetStreamOpenMode(port, 2));
}

// A transport stream (as a TS download or a platform relay delivers it) with H.264 and AAC:
// recognised by probing, pictures drawn, and the sound of the port heard once switched on.
TEST(DHBackendStreams, PlaysATransportStreamWithItsSound) {
  // Declared before the back-end and therefore destroyed after it, the same rule the fixture keeps
  // with its member order.
  OffscreenSurface surface({240, 135});
  auto sound = std::make_shared<testing::RecordedSound>();
  tDecodeSdkDH dec("./", DhPlay::load(testing::recordingOpener(sound)));
  tJQTSEnpackM ts;
  tJQAccEnpackM acc;
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> g711(320, 0x80);  // a constant level, loud enough to see
  for (const EncodedFrame &f : mainStream()) {
    const uint8_t *out = nullptr;
    int len = 0;
    ASSERT_TRUE(ts.JQTSEnpack(f.data.data(), static_cast<int>(f.data.size()), f.key ? ftIFrame : ftPFrame, out, len));
    // The packets are copied out right away, because out and len are used again for the sound of
    // the same pass.
    stream.insert(stream.end(), out, out + len);
    const uint8_t *aac = nullptr;
    int aacLen = 0;
    // An AAC frame holds 1024 samples and a pass brings only 320, so a call may return nothing to
    // pack yet.
    if (acc.JQAccEnpack(g711.data(), 320, ftAudio, aac, aacLen) > 0) {
      ASSERT_TRUE(ts.JQTSEnpack(aac, aacLen, ftAudio, out, len));
      stream.insert(stream.end(), out, out + len);
    }
  }
  const int port = dec.GetFreePort(&surface);
  ASSERT_TRUE(dec.PlayOpen(port, &surface, ptHis, nullptr));
  for (int i = 0; i < 4; ++i) dec.PlayCtrl(port, DVM_PlayFast);
  EXPECT_EQ(dec.PlaySound(port, true), 1);
  // handed over in pieces that ignore packet boundaries
  for (size_t at = 0; at < stream.size(); at += 5000) {
    // A transport packet has 188 bytes and 5000 is 26 * 188 + 112, so the first cut falls inside a
    // packet. Each piece is labelled ftPFrame whatever it contains, since recognition must come
    // from the bytes.
    const int n = static_cast<int>(std::min<size_t>(5000, stream.size() - at));
    ASSERT_TRUE(dec.addframe(port, stream.data() + at, n, ftPFrame));
  }
  ASSERT_TRUE(surface.waitForFrames(40, 20s));
  EXPECT_TRUE(sound->waitWrites(2));
  const DhPortStats st = dec.engine()->portStats(port);
  EXPECT_STREQ(st.format, "mpegts");
  EXPECT_EQ(st.errors, 0u);
  EXPECT_GT(st.audioPackets, 0u);
  EXPECT_TRUE(surface.lastNonBlack());
  EXPECT_EQ(dec.PlaySound(port, false), 1);
  EXPECT_TRUE(dec.PlayClose(port));
}

// The device's own container, one chunk per frame as the platform relays it, with A-law sound.
TEST(DHBackendStreams, PlaysDhavFramesWithTheirSound) {
  OffscreenSurface surface({480, 270});
  auto sound = std::make_shared<testing::RecordedSound>();
  tDecodeSdkDH dec("./", DhPlay::load(testing::recordingOpener(sound)));
  const int port = dec.GetFreePort(&surface);
  // a recording, handed over at once: every picture is shown at its (sixteen-fold) pace
  ASSERT_TRUE(dec.PlayOpen(port, &surface, ptHis, nullptr));
  for (int i = 0; i < 4; ++i) dec.PlayCtrl(port, DVM_PlayFast);
  EXPECT_EQ(dec.PlaySound(port, true), 1);
  testing::DhavWriter w;
  const std::vector<uint8_t> g711(320, 0x80);
  for (const EncodedFrame &f : mainStream()) {
    std::vector<uint8_t> chunk;
    w.video(chunk, f.data, f.key, 704, 576);
    ASSERT_TRUE(dec.addframe(port, chunk.data(), static_cast<int>(chunk.size()), f.key ? ftIFrame : ftPFrame));
    chunk.clear();
    w.alaw(chunk, g711);
    ASSERT_TRUE(dec.addframe(port, chunk.data(), static_cast<int>(chunk.size()), ftAudio));
  }
  ASSERT_TRUE(surface.waitForFrames(49, 20s));
  ASSERT_TRUE(sound->waitWrites(3));
  const DhPortStats st = dec.engine()->portStats(port);
  EXPECT_STREQ(st.format, "dhav");
  EXPECT_EQ(st.errors, 0u);
  EXPECT_EQ(st.width, 704);
  EXPECT_TRUE(surface.lastNonBlack());
  {
    std::lock_guard l(sound->mutex);
    ASSERT_FALSE(sound->samples.empty());
    EXPECT_EQ(sound->samples[sound->samples.size() / 2], 5504);  // A-law 0x80, resampled 8 kHz -> 8 kHz
  }
  EXPECT_TRUE(dec.PlayClose(port));
}

TEST(DHBackendWithoutEngine, HasNoPortsAndTouchesNothing) {
  // With a null engine no port can be reserved, and each call answers with its failure value,
  // false or 0, instead of reaching for the engine.
  tDecodeSdkDH dec("./", nullptr);
  EXPECT_EQ(dec.GetFreePort(nullptr), -1);
  OffscreenSurface surface;
  EXPECT_FALSE(dec.PlayOpen(0, &surface, ptReal, nullptr));
  const auto &f = mainStream()[0];
  EXPECT_FALSE(dec.addframe(0, f.data.data(), static_cast<int>(f.data.size()), ftIFrame));
  EXPECT_FALSE(dec.PlayClose(0));
  EXPECT_FALSE(dec.PlayClearbuf(0));
  EXPECT_EQ(dec.PlaySound(0, true), 0);
  EXPECT_EQ(dec.PlayCtrl(0, DVM_PlayPause), 0);
  EXPECT_EQ(dec.fDecodeType, dtDH);
}

TEST(DecodeMem, SharesBackEndsByDeviceType) {
  tDecodeMem mem("./");
  tDecodeSdk *dh1 = mem.getDecode(dtDH);
  tDecodeSdk *dh2 = mem.getDecode(dtDH);
  EXPECT_EQ(dh1, dh2);
  EXPECT_NE(dynamic_cast<tDecodeSdkDH *>(dh1), nullptr);
  EXPECT_EQ(dh1->fDecodeType, dtDH);
  // the low byte of the device type decides
  EXPECT_EQ(mem.getDecode(0x100 | dtDH), dh1);

  tDecodeSdk *hik1 = mem.getDecode(dtHIK);
  tDecodeSdk *hik2 = mem.getDecode(dtHIK);
  // This type is not shared: each request makes a back-end of its own.
  EXPECT_NE(hik1, hik2);
  EXPECT_NE(dynamic_cast<tDecodeFFMpeg *>(hik1), nullptr);
  // every H.264 back-end serves as the ONVIF one: the first made is handed out
  EXPECT_EQ(hik1->fDecodeType, dtOnvif);
  EXPECT_EQ(mem.getDecode(dtOnvif), hik1);
  EXPECT_EQ(mem.getDecode(dtOnvif), hik1);
  // One DH and two HIK back-ends. The ONVIF requests and the one with a higher byte set found
  // existing objects and added none.
  EXPECT_EQ(mem.count(), 3u);
}

TEST(DecodeMem, OnvifFirstThenOthers) {
  tDecodeMem mem("./");
  tDecodeSdk *onvif = mem.getDecode(dtOnvif);
  EXPECT_EQ(mem.getDecode(dtOnvif), onvif);
  tDecodeSdk *vox = mem.getDecode(dtVOX);
  EXPECT_NE(vox, onvif);
  // A VOX request does not reuse the ONVIF back-end or an earlier VOX one, so the count is 1 + 2.
  EXPECT_NE(mem.getDecode(dtVOX), vox);
  EXPECT_EQ(mem.count(), 3u);
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Live video of a Dahua camera: DHAV chunks, each with the receipt time of its frame.
class DHLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mainStream().empty()) << "libx264 missing";
    port = dec.GetFreePort(&surface);
    ASSERT_TRUE(dec.PlayOpen(port, &surface, ptReal, nullptr));
  }
  void TearDown() override { EXPECT_TRUE(dec.PlayClose(port)); }
  int64_t feed(size_t i, bool raw = false) {
    const EncodedFrame &f = mainStream()[i];
    std::vector<uint8_t> chunk = f.data;
    if (!raw) {
      chunk.clear();
      w.video(chunk, f.data, f.key, 704, 576);
    }
    const int64_t received = steadyNowNs();
    const ReceiptScope receipt(received);
    EXPECT_TRUE(dec.addframe(port, chunk.data(), static_cast<int>(chunk.size()), f.key ? ftIFrame : ftPFrame));
    return received;
  }
  DhPortStats stats() { return dec.engine()->portStats(port); }

  StampedSurface surface{PictureSize{160, 90}};
  tDecodeSdkDH dec{"./"};
  testing::DhavWriter w;
  int port = -1;
};

TEST_F(DHLive, AStreamAtItsOwnPaceShowsEveryPicture) {
  std::vector<int64_t> fed;
  for (size_t i = 0; i < 25; ++i) {
    fed.push_back(feed(i));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(surface.waitForFrames(25, 20s));
  const DhPortStats st = stats();
  EXPECT_EQ(st.dropped, 0u);
  EXPECT_EQ(st.shown, 25u);
  EXPECT_EQ(surface.stamps(), fed);
}

TEST_F(DHLive, ARawStreamAtItsPaceIsNotTakenForABacklog) {
  // a raw picture ends where the next begins, so the next frame is always in when it is
  // decoded; that frame (a key frame is many times larger) does not make it a backlog
  std::vector<int64_t> fed;
  for (size_t i = 0; i < 50; ++i) {  // two groups of 25
    fed.push_back(feed(i, true));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(surface.waitForFrames(49, 20s));
  const DhPortStats st = stats();
  EXPECT_STREQ(st.format, "h264");
  EXPECT_EQ(st.dropped, 0u);
  EXPECT_EQ(st.shown, 49u);
  fed.pop_back();
  EXPECT_EQ(surface.stamps(), fed);
}

TEST_F(DHLive, ABurstShowsTheNewestPictureAndDropsTheBacklog) {
  // a second and a half of video arriving at once, as after a stall of the network
  std::vector<int64_t> fed;
  for (size_t i = 0; i < 40; ++i) fed.push_back(feed(i));
  ASSERT_TRUE(eventually([&] {
    const DhPortStats st = stats();
    return st.pictures == 40 && st.shown + st.dropped == 40;
  }));
  const DhPortStats st = stats();
  // a paced port would show all 40 over 1.6 s, lagging that far behind at its end
  EXPECT_GT(st.dropped, st.shown);
  ASSERT_FALSE(surface.stamps().empty());
  EXPECT_EQ(surface.stamps().back(), fed.back());
  // and after the burst the stream goes on picture by picture
  const uint64_t before = surface.framesDelivered();
  for (size_t i = 40; i < 45; ++i) {
    fed.push_back(feed(i));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(surface.waitForFrames(before + 5, 20s));
  EXPECT_EQ(surface.stamps().back(), fed.back());
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

TEST(DhSoundVolume, ScalesSamplesRoundedAndSymmetric) {
  struct Case {
    uint16_t volume;
    std::vector<int16_t> in, out;
  };
  const Case cases[] = {
      {0xFFFF, {32767, -32768, 1, -1, 0}, {32767, -32768, 1, -1, 0}},
      {0, {32767, -32768, 1, -1, 0}, {0, 0, 0, 0, 0}},
      {0x8000, {32767, -32768, 5504, -5504, 1, -1, 3, -3}, {16384, -16384, 2752, -2752, 1, -1, 2, -2}},
      {0x4000, {32767, -32768, 5504, 2}, {8192, -8192, 1376, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume);
    std::vector<int16_t> s = c.in;
    DhSound::applyVolume(s.data(), s.size(), c.volume);
    EXPECT_EQ(s, c.out);
  }
}

// The volume of a port reaches the samples its sound decodes to; other ports keep theirs.
TEST(DhSoundVolume, PlaySetVolumeSetsTheLevelOfTheDecodedSound) {
  ASSERT_FALSE(mainStream().empty()) << "libx264 missing";
  // A-law 0x80 decodes to 5504
  for (auto [volume, level] : {std::pair<uint16_t, int16_t>{0xFFFF, 5504}, {0x8000, 2752}, {0x2000, 688}, {0, 0}}) {
    SCOPED_TRACE(volume);
    OffscreenSurface surface({160, 90});
    auto sound = std::make_shared<testing::RecordedSound>();
    tDecodeSdkDH dec("./", DhPlay::load(testing::recordingOpener(sound)));
    DhPlay &e = *dec.engine();
    const int port = dec.GetFreePort(&surface);
    ASSERT_TRUE(dec.PlayOpen(port, &surface, ptHis, nullptr));
    for (int i = 0; i < 4; ++i) dec.PlayCtrl(port, DVM_PlayFast);
    EXPECT_TRUE(e.PLAY_SetVolume(port, volume));
    EXPECT_TRUE(e.PLAY_SetVolume(port + 1, 0));  // another port's volume is its own
    EXPECT_EQ(dec.PlaySound(port, true), 1);
    testing::DhavWriter w;
    const std::vector<uint8_t> g711(320, 0x80);
    for (size_t i = 0; i < 10; ++i) {
      const EncodedFrame &f = mainStream()[i];
      std::vector<uint8_t> chunk;
      w.video(chunk, f.data, f.key, 704, 576);
      ASSERT_TRUE(dec.addframe(port, chunk.data(), static_cast<int>(chunk.size()), f.key ? ftIFrame : ftPFrame));
      chunk.clear();
      w.alaw(chunk, g711);
      ASSERT_TRUE(dec.addframe(port, chunk.data(), static_cast<int>(chunk.size()), ftAudio));
    }
    ASSERT_TRUE(sound->waitWrites(3));
    {
      std::lock_guard l(sound->mutex);
      ASSERT_FALSE(sound->samples.empty());
      EXPECT_EQ(sound->samples[sound->samples.size() / 2], level);
    }
    EXPECT_TRUE(dec.PlayClose(port));
  }
  EXPECT_FALSE(DhPlay::load()->PLAY_SetVolume(DhPlay::kMaxPorts, 1));
}

}  // namespace
}  // namespace morvane
