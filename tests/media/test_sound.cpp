/*
 * Covers sound from coded bytes to device: G.711 expansion, the wave output that queues frames for
 * a card, WAV parsing and the looping alarm. Most device tests inject an opener that records into
 * a shared RecordedSound, so samples, open attempts and failures can be checked without a card; a
 * few use ALSA's null device or a name that doesn't exist. Recorded writes happen on another
 * thread, so tests wait for a number of writes before they look, and take the mutex to read the
 * samples.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/codes.h"
#include "media/alarmsound.h"
#include "media/ffmpegutil.h"
#include "media/g711.h"
#include "media/waveout.h"
#include "soundfixtures.h"

#ifndef MORVANE_SOURCE_DIR
// Tests put this in front of /src/media/assets/ALARM.wav, so the build should set it to the root
// of the source tree; the fallback only keeps the file compiling.
#define MORVANE_SOURCE_DIR ""
#endif

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Values worked out by hand from the G.711 segment rules (A-law: even bits inverted, sign bit set
// = positive; µ-law: all bits inverted, sign bit set = negative).
TEST(G711, ExpandsToTheValuesOfTheRecommendation) {
  struct Case {
    uint8_t code;
    int16_t alaw, ulaw;
  };
  // For A-law 0xAA, inverting the even bits gives 0xFF: positive, segment 7, step 15, so (15 * 16
  // + 264) * 64 = 32256. For µ-law 0xD5, inverting all bits gives 0x2A: positive, segment 2, step
  // 10, so (10 * 8 + 132) * 4 - 132 = 716.
  const Case cases[] = {
      {0xD5, 8, 716},  // A: first step above zero; µ: segment 2, step 10
      {0x55, -8, -716},
      {0x2A, -32256, -5372},  // A: the largest negative value
      {0xAA, 32256, 5372},
      {0x80, 5504, 32124},  // µ: the largest positive value
      {0x00, -5504, -32124},
      {0xFF, 848, 0},  // µ: both zeros
      {0x7F, -848, 0},
      {0xF0, 688, 120},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DecodeA(c.code), c.alaw) << std::hex << int(c.code);
    EXPECT_EQ(DecodeU(c.code), c.ulaw) << std::hex << int(c.code);
  }
}

// Every code against libavcodec's own G.711 decoders, an implementation independent of ours.
TEST(G711, AgreesWithLibavcodecForEveryCode) {
  for (AVCodecID id : {AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW}) {
    const AVCodec *codec = avcodec_find_decoder(id);
    ASSERT_NE(codec, nullptr);
    ff::CodecCtxPtr ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    ff::PacketPtr pkt(av_packet_alloc());
    // One packet holds each byte value once, in order. G.711 spends one byte per sample, so a mono
    // frame of 256 samples comes back and sample i is the expansion of code i.
    ASSERT_EQ(av_new_packet(pkt.get(), 256), 0);
    for (int i = 0; i < 256; ++i) pkt->data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
    ff::FramePtr frame(av_frame_alloc());
    ASSERT_EQ(avcodec_receive_frame(ctx.get(), frame.get()), 0);
    ASSERT_EQ(frame->nb_samples, 256);
    // Both decoders put out signed 16-bit samples, and with one channel they all lie in the first
    // plane.
    const auto *ref = reinterpret_cast<const int16_t *>(frame->data[0]);
    std::vector<int16_t> ours(256);
    const std::vector<uint8_t> codes = [] {
      std::vector<uint8_t> v(256);
      for (int i = 0; i < 256; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
      return v;
    }();
    if (id == AV_CODEC_ID_PCM_ALAW) {
      expandALaw(codes.data(), 256, ours.data());
    } else {
      expandULaw(codes.data(), 256, ours.data());
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(ours[static_cast<size_t>(i)], ref[i]) << "code " << i;
  }
}

// The recording is shared between the test and the opener, so it can be inspected while the output
// is running. A-law 0xD5 expands to 8, which makes a played frame easy to recognise: 160 samples
// of 8.
class WaveOutTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordedSound> sound = std::make_shared<testing::RecordedSound>();
  std::vector<uint8_t> frame = std::vector<uint8_t>(160, 0xD5);
};

TEST_F(WaveOutTest, FirstFrameOnlyOpensTheDeviceTheNextIsHeard) {
  TWaveOut w(testing::recordingOpener(sound));
  w.PlayBack(frame.data(), 160, ftAudio);  // not playing yet: dropped, device untouched
  EXPECT_EQ(sound->opens, 0);
  w.setplaystate(true);
  w.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_TRUE(w.OpenState());
  EXPECT_EQ(sound->opens, 1);
  w.PlayBack(frame.data(), 160, ftAudio);
  ASSERT_TRUE(sound->waitWrites(1));
  {
    // Exactly 160 samples show that the frame which opened the device was not played as well;
    // otherwise there would be 320. The lock ends with this block, before the output is used
    // again.
    std::lock_guard l(sound->mutex);
    EXPECT_EQ(sound->samples, std::vector<int16_t>(160, 8));
  }
  EXPECT_FALSE(w.Open());  // already open
  EXPECT_TRUE(w.Close());
  EXPECT_FALSE(w.Close());
  EXPECT_FALSE(w.OpenState());
}

TEST_F(WaveOutTest, AtMostTwentyBuffersWaitAndTheRestIsDropped) {
  // The gate must be closed before the first frame, or the device could take some and the counts
  // below would no longer hold.
  sound->gateClosed = true;  // the card takes nothing for now
  TWaveOut w(testing::recordingOpener(sound));
  w.setplaystate(true);
  w.PlayBack(frame.data(), 160, ftAudio);  // opens
  for (int i = 0; i < 40; ++i) w.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_LE(w.outnum(), TWaveOut::MAX_OUTSTANDING);
  EXPECT_GE(w.outnum(), TWaveOut::MAX_OUTSTANDING - 1);  // one may be inside the device
  // Of the 40 frames after the opening one, at most 20 are accepted, so at least 20 are counted as
  // dropped. The literal 20 and 21 in this test go with MAX_OUTSTANDING and must change with it.
  EXPECT_GE(w.droppedFrames(), 20u);
  sound->openGate();
  ASSERT_TRUE(sound->waitWrites(20));
  // The last write can be recorded before its buffer is counted as done, so the count is polled,
  // for about ten seconds at most.
  for (int i = 0; i < 2000 && w.outnum() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(w.outnum(), 0);
  // room again: frames are heard
  w.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_TRUE(sound->waitWrites(21));
}

TEST_F(WaveOutTest, WithoutADeviceEachFrameTriesAgainAndOneLineIsLogged) {
  testing::RecordingLog log;
  sound->failOpen = true;
  TWaveOut w(testing::recordingOpener(sound));
  w.setplaystate(true);
  for (int i = 0; i < 5; ++i) w.PlayBack(frame.data(), 160, ftAudio);
  // Failed attempts are counted too: five frames make five attempts but one log line. Once the
  // device can be opened, the next frame opens it without any reset.
  EXPECT_EQ(sound->opens, 5);
  EXPECT_FALSE(w.OpenState());
  EXPECT_EQ(log.lines().size(), 1u);
  sound->failOpen = false;
  w.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_TRUE(w.OpenState());
}

TEST_F(WaveOutTest, PlaysOnAlsasNullDeviceAndStaysQuietWithoutACard) {
  TWaveOut nullOut(alsaOpener("null"));
  EXPECT_TRUE(nullOut.Open());
  for (int i = 0; i < 10; ++i) nullOut.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_TRUE(nullOut.Close());
  // a device name that does not exist: no crash, no open, nothing printed by ALSA
  TWaveOut none(alsaOpener("morvane_no_such_device"));
  EXPECT_FALSE(none.Open());
  none.PlayBack(frame.data(), 160, ftAudio);
  EXPECT_FALSE(none.OpenState());
}

TEST(Wav, ParsesPcmAndRefusesOtherFiles) {
  WavSound w;
  ASSERT_TRUE(readWavFile(std::string(MORVANE_SOURCE_DIR) + "/src/media/assets/ALARM.wav", w));
  EXPECT_EQ(w.rate, 16000u);
  EXPECT_EQ(w.channels, 1u);
  // At 16000 samples per second this is two seconds of mono sound. The peak check below makes sure
  // that real signal was read and not silence.
  EXPECT_EQ(w.samples.size(), 32000u);
  int16_t peak = 0;
  for (int16_t s : w.samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  EXPECT_GT(peak, 10000);
  // RIFF header, fmt chunk (PCM, 1 channel, 8000 Hz, 16 bits), a LIST chunk to skip, 4 data bytes
  const std::vector<uint8_t> tiny = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0,
                                     0x80, 0x3e, 0, 0, 2, 0, 16, 0,
                                     'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y',
                                     'd', 'a', 't', 'a', 4, 0, 0, 0, 0x01, 0x00, 0xff, 0xff};
  WavSound t;
  ASSERT_TRUE(parseWav(tiny.data(), tiny.size(), t));
  EXPECT_EQ(t.rate, 8000u);
  // Samples are little-endian: 01 00 is 1 and ff ff is -1. Getting them at all shows that the LIST
  // chunk was skipped by its length.
  EXPECT_EQ(t.samples, (std::vector<int16_t>{1, -1}));
  auto bad = tiny;
  // Byte 20 is the low byte of the format tag, right after the 12-byte RIFF header and the 8-byte
  // chunk header.
  bad[20] = 3;  // float samples
  EXPECT_FALSE(parseWav(bad.data(), bad.size(), t));
  auto lying = tiny;
  lying[40] = 0xff;  // LIST chunk longer than the file
  EXPECT_FALSE(parseWav(lying.data(), lying.size(), t));
  // Thirty bytes end inside the fmt chunk, which runs from byte 20 to 35, so the parser must
  // notice that the chunk is cut short.
  EXPECT_FALSE(parseWav(tiny.data(), 30, t));
}

TEST(AlarmSound, LoopsOnceHoweverOftenPlayedAndStopsOnDemand) {
  auto sound = std::make_shared<testing::RecordedSound>();
  tAlarmSound alarm(testing::recordingOpener(sound), std::string(MORVANE_SOURCE_DIR) + "/src/media/assets/ALARM.wav");
  alarm.stop();  // nothing playing: nothing happens
  EXPECT_FALSE(alarm.fplay());
  alarm.play();
  alarm.play();
  EXPECT_TRUE(alarm.fplay());
  ASSERT_TRUE(sound->waitWrites(3));  // the file again and again
  EXPECT_EQ(sound->opens, 1);
  alarm.stop();
  EXPECT_FALSE(alarm.fplay());
  std::lock_guard l(sound->mutex);
  // The file has 32000 samples, so a remainder of zero means that only whole passes were recorded,
  // even though stop() came at an arbitrary moment.
  EXPECT_EQ(sound->samples.size() % 32000, 0u);
}

TEST(AlarmSound, WithoutDeviceOrFileStaysSilentAndLogsOnce) {
  testing::RecordingLog log;
  tAlarmSound noFile(alsaOpener("null"), "no_such_alarm.wav");
  noFile.play();
  noFile.play();
  EXPECT_FALSE(noFile.fplay());
  tAlarmSound noDevice(alsaOpener("morvane_no_such_device"),
                       std::string(MORVANE_SOURCE_DIR) + "/src/media/assets/ALARM.wav");
  noDevice.play();
  noDevice.play();
  EXPECT_FALSE(noDevice.fplay());
  noDevice.stop();
  // One line from each alarm, although each was played twice.
  EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace morvane
