/*
 * Feeds G.711 sound and H.264 pictures through the two packers and checks the bytes that come out
 * by reading them back with FFmpeg. Sound goes from a synthetic tone to A-law, then through
 * JQAccEnpack to ADTS AAC, and in the download test on into JQTSEnpack together with the pictures.
 * The transport stream is written to a temporary file, closed, and opened again by readBack, whose
 * stream list and packet counts are compared with what was fed. Both packers are also built with
 * false, to pin down what callers get when the packer is unavailable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/codes.h"
#include "media/annexb.h"
#include "media/ffmpegutil.h"
#include "media/tsenpack.h"
#include "mediafixtures.h"
#include "soundfixtures.h"

namespace morvane {
namespace {

using testing::mainStream;

// A-law of a 440 Hz tone: linear samples compressed with the G.711 rule (the inverse of the
// expansion under test elsewhere).
uint8_t linearToALaw(int16_t pcm) {
  // Worked example: 1000 gives sign 0x80 and magnitude 1000 >> 3 = 125, which falls in segment 2
  // (64..127). The mantissa is (125 >> 2) & 0x0f = 15, so the byte is (0x80 | 0x20 | 0x0f) ^ 0x55
  // = 0xFA.
  int sign = (pcm >= 0) ? 0x80 : 0;
  // Negative samples use -pcm - 1, so -1 becomes magnitude 0 and -32768 becomes 32767, which still
  // fits the 12 bits left after the shift.
  int v = pcm >= 0 ? pcm : -pcm - 1;
  v >>= 3;  // 13-bit magnitude
  int seg = 0;
  // Segment 0 covers 0..31 and segment 1 covers 32..63. From there each segment is twice as wide
  // as the one before, up to segment 7, which starts at 2048.
  if (v >= 32) {
    seg = 1;
    while (seg < 7 && v >= (32 << seg)) ++seg;
  }
  // Segments 0 and 1 both step by 2, hence the separate shift for 0. The mask drops the leading
  // one bit that the segment number already implies.
  const int mant = seg == 0 ? (v >> 1) & 0x0f : (v >> seg) & 0x0f;
  // G.711 sends A-law with the even bits inverted, which is the XOR with 0x55.
  return static_cast<uint8_t>((sign | (seg << 4) | mant) ^ 0x55);
}

// Offset is the index of the first sample within the endless tone. Callers that cut the sound into
// blocks must advance it by the block length, or the phase would jump at each block edge.
std::vector<uint8_t> toneALaw(size_t samples, size_t offset = 0) {
  std::vector<uint8_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = linearToALaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i + offset) / 8000)));
  }
  return out;
}

// Names a file in the temporary directory and removes it at the end of the scope. It does not
// create the file, and removing a missing one is harmless. Declare it before the stream that
// writes to it, so that the stream is destroyed first.
struct TempFile {
  std::filesystem::path path;
  // the process id keeps parallel runs of the suite apart
  explicit TempFile(const char *name)
      : path(std::filesystem::temp_directory_path() /
             (std::to_string(::getpid()) + "-" + name)) {}
  ~TempFile() { std::filesystem::remove(path); }
};

TEST(AccEnpack, TurnsALawIntoAdtsFramesADecoderReadsBack) {
  tJQAccEnpackM acc;
  ASSERT_TRUE(acc.loaded());
  std::vector<uint8_t> adts;
  int calls = 0, empty = 0;
  // Two seconds of sound at 8 kHz in 50 blocks of 320 samples, enough for about 15 AAC frames of
  // 1024 samples.
  for (size_t at = 0; at < 16000; at += 320) {
    auto g711 = toneALaw(320, at);
    const uint8_t *out = nullptr;
    int len = -1;
    const int rc = acc.JQAccEnpack(g711.data(), 320, ftAudio, out, len);
    EXPECT_EQ(rc, len);
    ++calls;
    // Zero is the normal answer while the encoder is still collecting samples, so it is counted
    // and not treated as an error.
    if (len <= 0) {
      ++empty;
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0xFF);
    // The mask keeps the last four sync bits and the two layer bits, which are zero in ADTS. It
    // leaves out the MPEG version bit and the bit for a missing checksum, as either value is
    // valid.
    EXPECT_EQ(out[1] & 0xF6, 0xF0);
    // Copied before the next call, so the test does not depend on how long the packer keeps its
    // output valid.
    adts.insert(adts.end(), out, out + len);
  }
  EXPECT_GT(empty, 0);  // 320 samples never complete a 1024-sample frame by themselves
  ASSERT_FALSE(adts.empty());

  // decode with libavcodec's AAC decoder through its ADTS parser
  const AVCodec *dec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  ff::CodecCtxPtr ctx(avcodec_alloc_context3(dec));
  ASSERT_EQ(avcodec_open2(ctx.get(), dec, nullptr), 0);
  AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_AAC);
  ff::PacketPtr pkt(av_packet_alloc());
  ff::FramePtr frame(av_frame_alloc());
  // libavcodec may read past the end of its input, so zeroed padding must follow the data. The
  // padding is taken off again in left and is never parsed as sound.
  adts.resize(adts.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t *p = adts.data();
  int left = static_cast<int>(adts.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  int decoded = 0;
  double energy = 0;
  while (left > 0) {
    int n = av_parser_parse2(parser, ctx.get(), &pkt->data, &pkt->size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    p += n;
    left -= n;
    // The parser can consume bytes without having a whole frame yet. An empty packet must not be
    // sent, because the decoder would take it as the end of the stream.
    if (pkt->size == 0) continue;
    ASSERT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      EXPECT_EQ(frame->sample_rate, 8000);
      EXPECT_EQ(frame->ch_layout.nb_channels, 1);
      // The decoder delivers planar float, so with one channel the whole signal is in data[0].
      const float *s = reinterpret_cast<const float *>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i) energy += double(s[i]) * s[i];
      decoded += frame->nb_samples;
    }
  }
  av_parser_close(parser);
  // Neither the parser nor the decoder is flushed, so some samples may stay inside them. The bound
  // is therefore 10 frames, well below the 15 or so that went in.
  EXPECT_GE(decoded, 10 * 1024);
  // An amplitude of 8000 / 32768 = 0.244 has a mean square of about 0.03, so the limit leaves room
  // for coding loss but fails on silence.
  EXPECT_GT(energy / decoded, 0.01);  // the tone came through (amplitude ~0.24)
}

TEST(AccEnpack, WithoutItsLibraryYieldsNothing) {
  // Must exist before the packer, since the message is expected right after construction.
  testing::RecordingLog log;
  tJQAccEnpackM acc(false);
  EXPECT_EQ(log.count("Load libEasyAACEncoder failed"), 1);
  auto g711 = toneALaw(4096);
  // Out and len start with junk values so that the checks below prove the call overwrites both.
  // The input is four frames long, so the empty result cannot be mere buffering.
  const uint8_t *out = reinterpret_cast<const uint8_t *>(1);
  int len = 5;
  EXPECT_EQ(acc.JQAccEnpack(g711.data(), 4096, ftAudio, out, len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out, nullptr);
}

struct Probed {
  std::vector<std::pair<std::string, int>> streams;  // codec name, packets
  int width = 0, height = 0, sampleRate = 0, channels = 0;
};

// Returns an empty stream list when the file cannot be opened, which the callers' checks on the
// number of streams then catch.
Probed readBack(const std::string &file) {
  Probed r;
  AVFormatContext *fc = nullptr;
  if (avformat_open_input(&fc, file.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(fc, nullptr);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVCodecParameters *cp = fc->streams[i]->codecpar;
    r.streams.emplace_back(avcodec_get_name(cp->codec_id), 0);
    if (cp->codec_type == AVMEDIA_TYPE_VIDEO) {
      r.width = cp->width;
      r.height = cp->height;
    } else {
      r.sampleRate = cp->sample_rate;
      r.channels = cp->ch_layout.nb_channels;
    }
  }
  ff::PacketPtr pkt(av_packet_alloc());
  while (av_read_frame(fc, pkt.get()) >= 0) {
    // A transport stream can reveal further streams while it is being read, after the list was
    // built, so the index is checked first.
    if (pkt->stream_index < static_cast<int>(r.streams.size())) ++r.streams[static_cast<size_t>(pkt->stream_index)].second;
    av_packet_unref(pkt.get());
  }
  avformat_close_input(&fc);
  return r;
}

// Gives one codec name per line, or an empty string when the command cannot be started.
std::string ffprobeStreams(const std::string &file) {
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST(TSEnpack, DownloadOfVideoAndG711IsATransportStreamWithH264AndAac) {
  ASSERT_FALSE(mainStream().empty());
  tJQTSEnpackM ts;
  tJQAccEnpackM acc;
  TempFile file("morvane_test_download.ts");
  std::ofstream os(file.path, std::ios::binary);
  auto append = [&](const uint8_t *b, int n) {
    if (n > 0) os.write(reinterpret_cast<const char *>(b), n);
  };
  size_t audioAt = 0;
  int aacFrames = 0;
  for (const EncodedFrame &f : mainStream()) {
    const uint8_t *out = nullptr;
    int len = 0;
    ASSERT_TRUE(ts.JQTSEnpack(f.data.data(), static_cast<int>(f.data.size()), f.key ? ftIFrame : ftPFrame, out, len));
    EXPECT_EQ(len % 188, 0);
    // Has to happen before the sound is packed, because the second JQTSEnpack call reuses out and
    // len.
    append(out, len);
    // 40 ms of sound per picture, as the cameras send it
    auto g711 = toneALaw(320, audioAt);
    audioAt += 320;
    const uint8_t *aac = nullptr;
    int aacLen = 0;
    if (acc.JQAccEnpack(g711.data(), 320, ftAudio, aac, aacLen) > 0) {
      ++aacFrames;
      ASSERT_TRUE(ts.JQTSEnpack(aac, aacLen, ftAudio, out, len));
      append(out, len);
    }
  }
  // Flushes the buffered tail to disk; without it readBack could see a truncated file.
  os.close();
  // One AAC frame needs 1024 / 320 = 3.2 blocks, so more than 5 results takes about 20 pictures of
  // sound.
  ASSERT_GT(aacFrames, 5);
  const Probed r = readBack(file.path.string());
  ASSERT_EQ(r.streams.size(), 2u);
  EXPECT_EQ(r.streams[0].first, "h264");
  EXPECT_EQ(r.streams[0].second, static_cast<int>(mainStream().size()));
  EXPECT_EQ(r.streams[1].first, "aac");
  EXPECT_GE(r.streams[1].second, aacFrames);
  EXPECT_EQ(r.width, 704);
  EXPECT_EQ(r.height, 576);
  EXPECT_EQ(r.sampleRate, 8000);
  EXPECT_EQ(r.channels, 1);
  // The ffprobe tool is an optional second opinion, skipped where it is not installed.
  if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
    // ffprobe lists the streams once per program and once more on their own
    std::set<std::string> names;
    std::istringstream lines(ffprobeStreams(file.path.string()));
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty()) names.insert(l);
    }
    EXPECT_EQ(names, (std::set<std::string>{"h264", "aac"}));
  }
}

TEST(TSEnpack, StreamHeaderParameterSetsGoInFrontOfTheNextFrame) {
  const EncodedFrame &key = mainStream()[0];
  // split the key frame into its parameter sets and the picture
  size_t pictureAt = 0;
  for (const NalUnit &n : findNalUnits(key.data)) {
    if (n.type == 5 || n.type == 6) {
      // The offset points behind the start code, so stepping back 4 bytes makes the picture part
      // begin with its own four-byte start code.
      pictureAt = n.offset - 4;
      break;
    }
  }
  // Zero would mean that nothing precedes the picture, leaving no header to send separately.
  ASSERT_GT(pictureAt, 0u);
  tJQTSEnpackM ts;
  TempFile file("morvane_test_header.ts");
  std::ofstream os(file.path, std::ios::binary);
  const uint8_t *out = nullptr;
  int len = 0;
  ASSERT_TRUE(ts.JQTSEnpack(key.data.data(), static_cast<int>(pictureAt), ftSysHead, out, len));
  // The header is accepted but produces no packets yet; its bytes have to turn up with the next
  // frame.
  EXPECT_EQ(len, 0);
  ASSERT_TRUE(ts.JQTSEnpack(key.data.data() + pictureAt, static_cast<int>(key.data.size() - pictureAt), ftIFrame, out, len));
  os.write(reinterpret_cast<const char *>(out), len);
  for (size_t i = 1; i < 10; ++i) {
    const auto &f = mainStream()[i];
    ASSERT_TRUE(ts.JQTSEnpack(f.data.data(), static_cast<int>(f.data.size()), ftPFrame, out, len));
    os.write(reinterpret_cast<const char *>(out), len);
  }
  os.close();
  const Probed r = readBack(file.path.string());
  ASSERT_GE(r.streams.size(), 1u);
  // One key frame and nine that follow: the header must not count as a picture of its own. The
  // width below can be known only if the parameter sets reached the file.
  EXPECT_EQ(r.streams[0].second, 10);
  EXPECT_EQ(r.width, 704);
}

TEST(TSEnpack, BadFramesAreRefusedAndTheStreamGoesOn) {
  tJQTSEnpackM ts;
  const uint8_t *out = nullptr;
  int len = 0;
  // Contains no 0xFF, so no ADTS sync word can be found in it.
  const std::vector<uint8_t> notAdts(100, 0x11);
  EXPECT_FALSE(ts.JQTSEnpack(notAdts.data(), 100, ftAudio, out, len));
  EXPECT_FALSE(ts.JQTSEnpack(notAdts.data(), 0, ftIFrame, out, len));
  EXPECT_FALSE(ts.JQTSEnpack(nullptr, 10, ftIFrame, out, len));
  EXPECT_FALSE(ts.JQTSEnpack(notAdts.data(), 100, 0, out, len));
  const auto &f = mainStream()[0];
  // The same packer takes a good frame after four refusals, so a refusal must not leave it in a
  // failed state.
  EXPECT_TRUE(ts.JQTSEnpack(f.data.data(), static_cast<int>(f.data.size()), ftIFrame, out, len));
  EXPECT_GT(len, 0);
  tJQTSEnpackM missing(false);
  EXPECT_FALSE(missing.JQTSEnpack(f.data.data(), static_cast<int>(f.data.size()), ftIFrame, out, len));
  EXPECT_EQ(len, 0);
}

}  // namespace
}  // namespace morvane
