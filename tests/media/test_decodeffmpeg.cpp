/*
 * Runs the decoder back-end end to end on encoded H.264 frames, with offscreen surfaces in place
 * of windows and a recorded sound device in place of a speaker. The usual path is to take a port,
 * open it on a surface, add frames, wait until they are drawn, and then compare the surface's
 * counters with the port's statistics. Adding a frame does not wait for its picture, so counts are
 * exact only after that wait. Besides plain decoding, the tests cover port bookkeeping, closing
 * under load, receipt times, resizing, audio, damaged input and a back-end built without its
 * decoder library.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <random>

#include "mediafixtures.h"
#include "media/decodeffmpeg.h"
#include "media/g711.h"
#include "media/receipt.h"
#include "media/videosurface.h"
#include "soundfixtures.h"

namespace morvane {
namespace {

using testing::mainStream;
using testing::smallStream;

class FFMpegBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests on this fixture can
    // index mainStream() without an empty check.
    ASSERT_FALSE(mainStream().empty()) << "libx264 missing";
    sound = std::make_shared<testing::RecordedSound>();
    dec = std::make_unique<tDecodeFFMpeg>("./", H264DecoderLib::load(), testing::recordingOpener(sound));
  }
  // The EXPECTs do not stop the test, so a failed open still returns its port number and the
  // caller carries on with it.
  int openPort(VideoSurface *s) {
    int port = dec->GetFreePort(s);
    EXPECT_GE(port, 0);
    EXPECT_TRUE(dec->PlayOpen(port, s, ptReal, nullptr));
    return port;
  }
  // Sends the half-open range [from, to), clipped to the stream's length: 5 and 20 send frames 5
  // to 19, and the defaults send everything. It returns after WaitDrawn, so callers can read the
  // counters at once.
  void feed(int port, const std::vector<EncodedFrame> &frames, size_t from = 0, size_t to = SIZE_MAX) {
    for (size_t i = from; i < std::min(to, frames.size()); ++i) {
      const auto &f = frames[i];
      EXPECT_TRUE(dec->addframe(port, f.data.data(), static_cast<int>(f.data.size()),
                                f.key ? ftIFrame : ftPFrame));
    }
    dec->WaitDrawn(port);
  }
  std::shared_ptr<testing::RecordedSound> sound;
  // Declared after sound, so it is destroyed first and the test's own reference to the recorder
  // outlives the back-end.
  std::unique_ptr<tDecodeFFMpeg> dec;
};

TEST_F(FFMpegBackend, DecodesARealStreamAtTheSurfaceSize) {
  OffscreenSurface surface({480, 270});
  const int port = openPort(&surface);
  feed(port, mainStream());
  const H264DecodeStats st = dec->portStats(port);
  EXPECT_EQ(st.errors, 0u);
  // One picture per frame also means that the decoder holds none back at the end of the stream.
  EXPECT_EQ(st.pictures, mainStream().size());
  EXPECT_EQ(st.width, 704);
  EXPECT_EQ(st.height, 576);
  // one picture per frame, converted once to the surface's size
  EXPECT_EQ(surface.framesDelivered(), mainStream().size());
  EXPECT_EQ(surface.lastSize(), (PictureSize{480, 270}));
  EXPECT_TRUE(surface.lastNonBlack());
}

TEST_F(FFMpegBackend, PortsRunOutAtTwoHundredFiftySixAndComeBackAfterClose) {
  // GetFreePort alone reserves a port, lowest number first. No PlayOpen is needed to use up the
  // table.
  for (int i = 0; i < tDecodeSdk::cnPortCount; ++i) ASSERT_EQ(dec->GetFreePort(nullptr), i);
  EXPECT_EQ(dec->GetFreePort(nullptr), -1);
  // Closing succeeds on a port that was reserved but never opened, and it is then the only free
  // one.
  EXPECT_TRUE(dec->PlayClose(77));
  EXPECT_EQ(dec->GetFreePort(nullptr), 77);
  EXPECT_EQ(dec->GetFreePort(nullptr), -1);
}

TEST_F(FFMpegBackend, PortsOutsideTheTableDoNothing) {
  OffscreenSurface surface;
  // One below the table, the first number past its end, and one far beyond it.
  for (int port : {-1, 256, 100000}) {
    EXPECT_FALSE(dec->PlayOpen(port, &surface, ptReal, nullptr)) << port;
    EXPECT_FALSE(dec->PlayClose(port)) << port;
    EXPECT_FALSE(dec->PlayClearbuf(port)) << port;
    EXPECT_EQ(dec->PlaySound(port, true), 0) << port;
    EXPECT_EQ(dec->Resized(port, 10, 10), 0) << port;
    // Unlike PlayOpen, addframe answers true even here, so its result does not tell whether a
    // frame was used.
    EXPECT_TRUE(dec->addframe(port, mainStream()[0].data.data(), 10, ftIFrame)) << port;
  }
  EXPECT_EQ(surface.framesDelivered(), 0u);
}

TEST_F(FFMpegBackend, ClosedPortTakesFramesAndDrawsNothing) {
  OffscreenSurface surface;
  const int port = openPort(&surface);
  feed(port, mainStream(), 0, 5);
  EXPECT_EQ(surface.framesDelivered(), 5u);
  EXPECT_TRUE(dec->PlayClose(port));
  feed(port, mainStream(), 5, 20);
  EXPECT_EQ(surface.framesDelivered(), 5u);
  // reopening starts a fresh decoder on the same port
  OffscreenSurface other;
  EXPECT_TRUE(dec->PlayOpen(port, &other, ptReal, nullptr));
  // Starts again at frame 0, a key frame, because the new decoder has no earlier pictures to build
  // on.
  feed(port, mainStream(), 0, 3);
  EXPECT_EQ(other.framesDelivered(), 3u);
  EXPECT_EQ(surface.framesDelivered(), 5u);
}

TEST_F(FFMpegBackend, CloseWithFramesStillQueuedDrawsNothingAfterItReturns) {
  // Held by pointer so that the test can destroy the surface while the back-end is still alive.
  auto surface = std::make_unique<OffscreenSurface>(PictureSize{480, 270});
  const int port = openPort(surface.get());
  const auto &frames = mainStream();
  for (const auto &f : frames) {
    // No wait follows the loop, so PlayClose can meet frames that are still queued.
    dec->addframe(port, f.data.data(), static_cast<int>(f.data.size()), f.key ? ftIFrame : ftPFrame);
  }
  EXPECT_TRUE(dec->PlayClose(port));
  // How many pictures got through depends on timing. Only the upper bound is fixed, and that the
  // number stays the same after the close.
  const uint64_t drawn = surface->framesDelivered();
  EXPECT_LE(drawn, frames.size());
  dec->WaitDrawn(port);
  EXPECT_EQ(surface->framesDelivered(), drawn);
  // the window may go as soon as its port is closed
  surface.reset();
  OffscreenSurface other;
  EXPECT_TRUE(dec->PlayOpen(port, &other, ptReal, nullptr));
  feed(port, frames, 0, 3);
  EXPECT_EQ(other.framesDelivered(), 3u);
}

TEST_F(FFMpegBackend, ControlsThatDoNothingAnswerZero) {
  OffscreenSurface surface;
  const int port = openPort(&surface);
  for (int ctrl : std::initializer_list<int>{DVM_Play, DVM_PlayFast, DVM_PlaySlow, DVM_PlayOnebyOne, DVM_PlayPause, 99}) {
    EXPECT_EQ(dec->PlayCtrl(port, ctrl), 0);
  }
  EXPECT_EQ(dec->PlaySetcolor(port, 1, 2, 3), 0);
  feed(port, mainStream(), 0, 3);
  EXPECT_EQ(surface.framesDelivered(), 3u);  // paused nothing
}

// Records the receipt time each published picture carries.
class StampedSurface : public OffscreenSurface {
 public:
  // There is no lock here, so read the list only after WaitDrawn or Resized has returned.
  std::vector<int64_t> stamps;

 protected:
  void pictureReady(const VideoPicture &picture) override {
    stamps.push_back(picture.receivedNs());
    OffscreenSurface::pictureReady(picture);
  }
};

TEST_F(FFMpegBackend, EachPictureCarriesTheReceiptTimeOfItsFrame) {
  StampedSurface surface;
  const int port = openPort(&surface);
  const auto &frames = mainStream();
  ASSERT_GE(frames.size(), 6u);
  std::vector<int64_t> want;
  for (size_t i = 0; i < 5; ++i) {
    // Stamps lie 40 ms apart, from 1,000,000,000 ns for frame 0 to 1,160,000,000 ns for frame 4,
    // so a stamp on the wrong picture shows up.
    const int64_t stamp = 1'000'000'000 + static_cast<int64_t>(i) * 40'000'000;
    // The receipt time is not an argument of addframe. It is picked up from the enclosing scope,
    // so the scope has to be open while the frame is fed.
    const ReceiptScope receipt(stamp);
    feed(port, frames, i, i + 1);
    want.push_back(stamp);
  }
  EXPECT_EQ(currentReceiptNs(), 0) << "the stamp ends with its scope";
  feed(port, frames, 5, 6);  // a frame fed without a receipt
  want.push_back(0);
  dec->Resized(port, 320, 180);  // a redraw of an old picture is no new receipt
  want.push_back(0);
  EXPECT_EQ(surface.stamps, want);
}

TEST_F(FFMpegBackend, ResizeRedrawsTheLastPictureAtTheNewSize) {
  OffscreenSurface surface({480, 270});
  const int port = openPort(&surface);
  feed(port, mainStream(), 0, 2);
  EXPECT_EQ(dec->Resized(port, 320, 180), 0);
  EXPECT_EQ(surface.targetSize(), (PictureSize{320, 180}));
  // Two decoded pictures plus one redraw. Nothing waits in between, so the redraw must be complete
  // when Resized returns.
  EXPECT_EQ(surface.framesDelivered(), 3u);
  EXPECT_EQ(surface.lastSize(), (PictureSize{320, 180}));
  feed(port, mainStream(), 2, 4);
  EXPECT_EQ(surface.lastSize(), (PictureSize{320, 180}));
}

TEST_F(FFMpegBackend, AudioFramesGoToTheSpeakerOnlyWhenTheSoundIsOn) {
  OffscreenSurface surface;
  const int port = openPort(&surface);
  const std::vector<uint8_t> alaw(320, 0xD5);  // +8 in every sample
  // sound off: dropped, and never handed to the video decoder
  dec->addframe(port, alaw.data(), 320, ftAudio);
  // The type just above ftAudio has to be treated as sound as well. Otherwise it would show up in
  // framesIn.
  dec->addframe(port, alaw.data(), 320, ftAudio + 1);
  EXPECT_EQ(dec->portStats(port).framesIn, 0u);
  EXPECT_FALSE(dec->waveOut().OpenState());
  EXPECT_EQ(sound->opens, 0);

  EXPECT_EQ(dec->PlaySound(port, true), 0);
  dec->addframe(port, alaw.data(), 320, ftAudio);  // opens the device, not heard
  EXPECT_TRUE(dec->waveOut().OpenState());
  EXPECT_EQ(sound->opens, 1);
  dec->addframe(port, alaw.data(), 320, ftAudio);
  // Fatal on timeout, because samples[0] is read below.
  ASSERT_TRUE(sound->waitWrites(1));
  {
    // The block releases the mutex early, since this same thread locks it again at the end of the
    // test.
    std::lock_guard l(sound->mutex);
    ASSERT_EQ(sound->samples.size(), 320u);
    EXPECT_EQ(sound->samples[0], 8);
  }
  // another port of the same back-end with its sound off stays silent
  OffscreenSurface s2;
  const int quiet = openPort(&s2);
  // Sent while the first port's sound is still on, which shows that the switch belongs to the port
  // and not to the shared device.
  dec->addframe(quiet, alaw.data(), 320, ftAudio);
  dec->PlaySound(port, false);
  dec->addframe(port, alaw.data(), 320, ftAudio);
  // the first buffer counts until the device has handed it back
  for (int i = 0; i < 2000 && dec->waveOut().outnum() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop gives up after 2000 polls of 5 ms, about ten seconds, so a buffer that never comes
  // back fails here and does not hang the test.
  EXPECT_EQ(dec->waveOut().outnum(), 0);
  std::lock_guard l(sound->mutex);
  // Six audio frames went in: two with sound off, one that opened the device, one heard, one on
  // the quiet port and one after switching off.
  EXPECT_EQ(sound->writes, 1);
  EXPECT_EQ(dec->portStats(port).framesIn, 0u);
}

// Streams that go wrong: after each, the next key frame brings the picture back.
TEST_F(FFMpegBackend, RecoversFromBadInputAtTheNextKeyFrame) {
  const auto &frames = mainStream();
  // The fixed seed gives the same junk bytes on each run.
  std::mt19937 rng(7);
  struct Case {
    const char *name;
    std::function<void(tDecodeFFMpeg &, int)> damage;
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [&](tDecodeFFMpeg &d, int port) {
         std::vector<uint8_t> junk(5000);
         for (auto &b : junk) b = static_cast<uint8_t>(rng());
         d.addframe(port, junk.data(), 5000, ftPFrame);
       }},
      {"start codes with junk NAL units",
       [&](tDecodeFFMpeg &d, int port) {
         std::vector<uint8_t> junk = {0, 0, 0, 1, 0x67, 0xff, 0xff, 0, 0, 1, 0x65, 0x12, 0x34, 0, 0, 1, 0x68};
         d.addframe(port, junk.data(), static_cast<int>(junk.size()), ftIFrame);
       }},
      {"truncated key frame",
       [&](tDecodeFFMpeg &d, int port) {
         // The pointer is to the whole frame, but the length given covers only its first third.
         d.addframe(port, frames[0].data.data(), static_cast<int>(frames[0].data.size() / 3), ftIFrame);
       }},
      {"flipped bits in P frames",
       [&](tDecodeFFMpeg &d, int port) {
         for (int i = 1; i < 4; ++i) {
           // Works on a copy, because later cases use the same shared stream.
           auto copy = frames[static_cast<size_t>(i)].data;
           // Leaves the first eight bytes alone, then alters bytes 8, 15, 22 and so on.
           for (size_t k = 8; k < copy.size(); k += 7) copy[k] ^= 0x5a;
           d.addframe(port, copy.data(), static_cast<int>(copy.size()), ftPFrame);
         }
       }},
      {"zero length and null frames",
       [&](tDecodeFFMpeg &d, int port) {
         d.addframe(port, frames[1].data.data(), 0, ftPFrame);
         d.addframe(port, nullptr, 100, ftPFrame);
         d.addframe(port, frames[1].data.data(), -5, ftPFrame);
       }},
      {"P frames without their key frame",
       [&](tDecodeFFMpeg &d, int port) {
         // These follow the key frame at 25, which this newly opened port has not seen.
         for (size_t i = 30; i < 35; ++i) {
           d.addframe(port, frames[i].data.data(), static_cast<int>(frames[i].data.size()), ftPFrame);
         }
       }},
      {"resolution change",
       [&](tDecodeFFMpeg &d, int port) {
         // Key frames of the small stream are also labelled ftPFrame, so the type argument gives
         // no hint of the new size.
         for (const auto &f : smallStream()) d.addframe(port, f.data.data(), static_cast<int>(f.data.size()), ftPFrame);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenSurface surface({480, 270});
    const int port = openPort(&surface);
    c.damage(*dec, port);
    dec->WaitDrawn(port);
    // The damage may itself produce pictures, so the count starts after it. If it drew 2, at least
    // 27 are needed once frames 25 to 49 are in.
    const uint64_t before = surface.framesDelivered();
    feed(port, frames, 25, 50);  // key frame at 25
    const H264DecodeStats st = dec->portStats(port);
    EXPECT_GE(surface.framesDelivered(), before + 25);
    // Matters most after the resolution change: the decoder must have gone back to the main
    // stream's width.
    EXPECT_EQ(st.width, 704);
    EXPECT_EQ(surface.lastSize(), (PictureSize{480, 270}));
    EXPECT_TRUE(surface.lastNonBlack());
    // The surface ends with this round, so the port has to let go of it first.
    dec->PlayClose(port);
  }
}

TEST(FFMpegBackendWithoutLibrary, LogsOnceAndDropsFrames) {
  // Must exist before the back-end, whose constructor writes the message counted below.
  testing::RecordingLog log;
  auto sound = std::make_shared<testing::RecordedSound>();
  tDecodeFFMpeg dec("./", nullptr, testing::recordingOpener(sound));
  EXPECT_EQ(log.count("tDecodeFFMpeg not load fHDPlayDll"), 1);
  EXPECT_EQ(dec.fDecodeType, dtOnvif);
  OffscreenSurface surface;
  const int port = dec.GetFreePort(&surface);
  ASSERT_EQ(port, 0);
  EXPECT_TRUE(dec.PlayOpen(port, &surface, ptReal, nullptr));
  const auto &f = mainStream()[0];
  // Ports open, take frames and close as usual without a library. Only the pictures are absent.
  EXPECT_TRUE(dec.addframe(port, f.data.data(), static_cast<int>(f.data.size()), ftIFrame));
  EXPECT_EQ(dec.Resized(port, 100, 100), 0);
  EXPECT_TRUE(dec.PlayClose(port));
  EXPECT_EQ(surface.framesDelivered(), 0u);
}

}  // namespace
}  // namespace morvane
