// Downloads of a Dahua camera (device type 1): its frames are the device's container chunks.
// A raw file keeps them whole; a TS holds their H.264 and their sound as AAC, as it would for
// the same frames without the container.

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/codes.h"
#include "core/oletime.h"
#include "enginefixture.h"
#include "filefixture.h"
#include "media/dhavchunk.h"
#include "media/dhavwriter.h"
#include "playback/logic/downloadengine.h"
#include "playback/logic/downloadwriter.h"
#include "sim/recordings.h"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using pbtest::slurp;
using pbtest::TempDir;
using pbtest::at;

// Feeds the same pictures and sound to DownloadWriter twice, bare and wrapped in DHAV chunks, and
// compares the resulting files. frames() builds both variants in the same order, so an index names
// the same frame in either; writeAll() plays them in and finishes the file. The last test runs
// DownloadEngine against the simulator for one camera, saving the same ten seconds as raw and as
// TS. pictureChunks() walks the raw file and readBack() demuxes the TS, so that the picture counts
// of the two can be compared.
struct Frame {
  uint8_t type;
  std::vector<uint8_t> data;
};

// Two groups of pictures with sound between, as raw frames; `dhav` wraps each in its chunk.
std::vector<Frame> frames(bool dhav) {
  // Annex B start codes precede each NAL unit; the low five bits of the byte after them give its
  // type: 0x67 is an SPS (7), 0x65 an IDR slice (5), and 0x41 below a non-IDR slice (1).
  const std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 0, 1, 0x65, 0x88, 0x84};
  const std::vector<uint8_t> p = {0, 0, 0, 1, 0x41, 0x9a, 0x02};
  const std::vector<uint8_t> alaw(320, 0xd5);
  morvane::testing::DhavWriter w;
  std::vector<Frame> out;
  auto add = [&](uint8_t type, const std::vector<uint8_t> &payload) {
    Frame f{type, {}};
    if (!dhav) {
      f.data = payload;
    } else if (type == ftAudio) {
      w.alaw(f.data, payload);
    } else {
      w.video(f.data, payload, type == ftIFrame, 704, 576);
    }
    out.push_back(std::move(f));
  };
  // Each group is a key picture followed by 24 pairs of sound and P picture, 49 entries in all.
  // Within the first group the odd indices are therefore sound and the even ones from 2 on are P
  // pictures.
  for (int g = 0; g < 2; ++g) {
    add(ftIFrame, key);
    for (int i = 0; i < 24; ++i) {
      add(ftAudio, alaw);
      add(ftPFrame, p);
    }
  }
  add(ftIFrame, key);  // closes the second group
  return out;
}

// An ASSERT in a helper only leaves the helper: the calling test records the failure and goes on.
// The range must end well after the last frame, or frame() would answer Finished instead of More.
void writeAll(DownloadWriter &w, const std::vector<Frame> &fs, double from) {
  w.restartAt(from);
  // Time 0 marks a frame as unstamped, so its time is counted on from the restartAt() above.
  for (const Frame &f : fs) ASSERT_EQ(w.frame(f.type, 0, f.data.data(), f.data.size()), WriteResult::More);
  ASSERT_TRUE(w.finish());
}

TEST(DahuaDownloadWriter, TsOfContainerChunksEqualsTsOfTheirPayloads) {
  TempDir d;
  DownloadWriter plain(d.file("plain.TS"), 0, at(10), at(11));
  DownloadWriter wrapped(d.file("wrapped.TS"), 0, at(10), at(11));
  writeAll(plain, frames(false), at(10));
  writeAll(wrapped, frames(true), at(10));
  const std::string a = slurp(d.file("plain.TS")), b = slurp(d.file("wrapped.TS"));
  // Two empty files would also be equal; at 188 bytes a TS packet, this asks for more than 20
  // packets first.
  EXPECT_GT(a.size(), 188u * 20);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
  // contents.
  EXPECT_TRUE(a == b) << a.size() << " vs " << b.size();
  EXPECT_EQ(wrapped.videoFrames(), plain.videoFrames());
  // Two groups of 1 + 24 pictures plus the closing key picture: 2 * 25 + 1 = 51. The last one is
  // counted too, although no later key frame follows it.
  EXPECT_EQ(wrapped.videoFrames(), 51u);
  EXPECT_EQ(b.find("DHAV"), std::string::npos);
  EXPECT_EQ(wrapped.droppedChunks(), 0u);
}

TEST(DahuaDownloadWriter, RawFilesKeepTheChunksWholeAndLeaveTheSoundOut) {
  TempDir d;
  DownloadWriter raw(d.file("raw.H264"), 1, at(10), at(11));
  const std::vector<Frame> fs = frames(true);
  writeAll(raw, fs, at(10));
  std::string expected;
  // Every picture chunk is expected byte for byte, the closing key frame included, so finish() has
  // to write out the group still held.
  for (const Frame &f : fs)
    if (f.type != ftAudio) expected.append(reinterpret_cast<const char *>(f.data.data()), f.data.size());
  EXPECT_EQ(slurp(d.file("raw.H264")), expected);
}

TEST(DahuaDownloadWriter, BrokenOrForeignChunksAreLeftOutOfTheTs) {
  TempDir d;
  std::vector<Frame> fs = frames(true);
  std::vector<Frame> expect = frames(false);
  // a picture whose length lies, a sound chunk of another codec (µ-law), a picture cut short
  auto drop = [&](size_t i, auto &&spoil) {
    spoil(fs[i].data);
    // Emptied rather than erased: the later indices must go on matching those of the wrapped list.
    expect[i].data.clear();
  };
  drop(4, [](std::vector<uint8_t> &c) { c[12] = 0xff; });          // P picture: length beyond the bytes
  drop(5, [](std::vector<uint8_t> &c) { c[26] = 0x0a; });          // sound: field 0x83 says µ-law
  // The header still states the old length, now three bytes more than the chunk has.
  drop(8, [](std::vector<uint8_t> &c) { c.resize(c.size() - 3); });  // P picture cut short
  DownloadWriter wrapped(d.file("w.TS"), 0, at(10), at(11));
  DownloadWriter plain(d.file("p.TS"), 0, at(10), at(11));
  // writeAll() also asserts that a spoilt chunk is answered with More: it is skipped and does not
  // end the download.
  writeAll(wrapped, fs, at(10));
  plain.restartAt(at(10));
  // Fed by hand instead of through writeAll(), because the emptied entries must not reach the
  // writer at all.
  for (const Frame &f : expect)
    if (!f.data.empty()) plain.frame(f.type, 0, f.data.data(), f.data.size());
  ASSERT_TRUE(plain.finish());
  EXPECT_EQ(wrapped.droppedChunks(), 3u);
  // what is left is packed as it would be without the spoilt frames (their times aside)
  EXPECT_EQ(wrapped.videoFrames(), plain.videoFrames());
}

// ---- against the simulator ----

struct Counts {
  int video = 0, audio = 0;
  AVCodecID videoCodec = AV_CODEC_ID_NONE, audioCodec = AV_CODEC_ID_NONE;
};
// Counts packets per kind by demuxing the whole file. A file that cannot be opened gives zero
// counts and AV_CODEC_ID_NONE, which then fail the caller's expectations.
Counts readBack(const std::string &path) {
  Counts c;
  AVFormatContext *in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return c;
  // A transport stream has no global header with the codec details, so some packets are probed
  // before codecpar is relied on.
  avformat_find_stream_info(in, nullptr);
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    const AVCodecParameters *par = in->streams[pkt->stream_index]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++c.video;
      c.videoCodec = par->codec_id;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++c.audio;
      c.audioCodec = par->codec_id;
    }
    // Each successful av_read_frame() hands over a reference to the packet's data, which has to be
    // released before the packet is reused.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return c;
}

// Picture chunks in a raw download of a Dahua camera; -1 when a chunk does not parse.
int pictureChunks(const std::string &bytes) {
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  size_t left = bytes.size();
  int n = 0;
  // Steps from chunk to chunk by the parsed length, so the chunks must follow one another without
  // a gap up to the last byte; a stray byte between them gives -1.
  while (left > 0) {
    const auto c = parseDhavChunk(p, left);
    if (!c) return -1;
    n += c->picture() ? 1 : 0;
    p += c->length;
    left -= c->length;
  }
  return n;
}

TEST(DahuaDownload, TsOfATypeOneCameraReadsBackAsH264AndAacWithEveryFrame) {
  auto simServer = pbtest::startSim(sim::defaultSite());
  ASSERT_TRUE(simServer);
  simServer->control("download-speed max");
  pbtest::Core core(simServer->port());
  ASSERT_TRUE(core.load());
  tNatNvsDev *gate = nullptr;
  core.onUi([&] { gate = static_cast<tNatNvs &>(*core.man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", "gate")); });
  ASSERT_NE(gate, nullptr);
  // Keeps the snapshot alive for the whole test, since the encoder pointer below points into it.
  const sim::Site site = simServer->siteSnapshot();
  const sim::SimEncoder *e = nullptr;
  for (auto &enc : site.root.encoders)
    if (enc.key == "gate") e = &enc;
  ASSERT_TRUE(e && e->devtype == 1);
  const double now = nowOle();
  // OLE times count in days: the search runs from 24 hours ago to two hours ago, which keeps clear
  // of the newest recordings.
  const auto files = sim::recordingsFor(e->channels[0].cameraNumber, now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  const tJQPlayFileinfo entry = sim::platformEntry(*e, 0, files.front(), false);

  TempDir d;
  DownloadEngine::Host h;
  h.pool = &core.pool();
  h.ui = core.ui;
  h.settings.timer = 100ms;
  h.settings.fastDelay = 50ms;
  h.settings.stopWait = 20ms;
  h.settings.stall = 5s;
  DownloadEngine engine(h);
  auto request = [&](const std::string &path, int type) {
    DownloadRequest r;
    r.dev = gate;
    r.devName = "大门";
    // Seconds become days by dividing by 86400; the range runs from second 4 to second 14 of the
    // recording, ten seconds.
    r.begin = entry.fJQFileFlag.fbegintime + 4.0 / 86400;
    r.end = entry.fJQFileFlag.fbegintime + 14.0 / 86400;
    r.entry = entry;
    r.path = path;
    r.cutType = type;
    return r;
  };
  // Both tasks ask for the same span, which is what allows their picture counts to be compared
  // below. Calls to the engine go through the UI thread.
  core.onUi([&] {
    engine.addTask(request(d.file("gate.H264"), 1));
    engine.addTask(request(d.file("gate.TS"), 0));
  });
  ASSERT_TRUE(pbtest::eventually(
      [&] {
        bool idle = false;
        core.onUi([&] {
          engine.tick();
          idle = engine.idle();
        });
        return idle;
      },
      60s));
  std::vector<DownloadView> views;
  core.onUi([&] { views = engine.views(); });
  ASSERT_EQ(views.size(), 2u);
  for (const DownloadView &v : views) EXPECT_EQ(v.state, dsDone) << v.path;

  const std::string raw = slurp(d.file("gate.H264"));
  // rfind() from position 0 tests the prefix only and does not search the rest of the file.
  ASSERT_TRUE(raw.rfind("DHAV", 0) == 0) << "the raw file holds the chunks whole";
  const int pictures = pictureChunks(raw);
  EXPECT_GE(pictures, 250);  // ten seconds and the group before their start
  const Counts ts = readBack(d.file("gate.TS"));
  EXPECT_EQ(ts.videoCodec, AV_CODEC_ID_H264);
  EXPECT_EQ(ts.audioCodec, AV_CODEC_ID_AAC);
  // No picture may be lost or doubled on the way from the chunks to the TS.
  EXPECT_EQ(ts.video, pictures);
  EXPECT_GT(ts.audio, 50);
  EXPECT_EQ(slurp(d.file("gate.TS")).find("DHAV"), std::string::npos);
}

}  // namespace
