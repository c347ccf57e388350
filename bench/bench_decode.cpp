// deps: media core
// Decoding cost of live main streams: N streams of 704x576 at 25 frames/s decoded through the
// H.264 back-end into 480x270 off-screen surfaces, against the same bytes decoded by plain
// libavcodec (one thread, no conversion). Prints CPU ms per frame for both, their ratio, and
// the resident memory each open stream adds (H.264 back-end and play engine).
//
// usage: bench_decode [streams=4] [frames=250]

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/codes.h"
#include "media/decodedh.h"
#include "media/decodeffmpeg.h"
#include "media/ffmpegutil.h"
#include "media/testvideo.h"
#include "media/videosurface.h"

using namespace morvane;

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Current resident set in KiB, after handing freed heap pages back so that an earlier phase's
// memory is not counted as reused by the next.
long rssKiB() {
  malloc_trim(0);
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
    std::getline(in, key);
  }
  return 0;
}

PcmOpener noSound() {
  return [](unsigned, unsigned) { return std::unique_ptr<PcmDevice>(); };
}

}  // namespace

int main(int argc, char **argv) {
  const int streams = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int frames = argc > 2 ? std::max(25, std::atoi(argv[2])) : 250;

  std::vector<std::vector<EncodedFrame>> video;
  for (int s = 0; s < streams; ++s) {
    TestVideoOptions o;
    o.frames = frames;
    o.seed = s;
    o.bitrateKbps = 2048;
    video.push_back(encodeTestVideo(o));
    if (video.back().empty()) {
      std::fprintf(stderr, "bench_decode: libx264 is not available\n");
      return 1;
    }
  }
  size_t total = 0;
  for (auto &v : video) total += v.size();

  // resident memory one open stream of the back-end adds (decoder, references, picture pool)
  long rssPerStreamKiB;
  {
    const long before = rssKiB();
    tDecodeFFMpeg dec("./", H264DecoderLib::load(), noSound());
    std::vector<std::unique_ptr<OffscreenSurface>> surfaces;
    for (int s = 0; s < streams; ++s) {
      surfaces.push_back(std::make_unique<OffscreenSurface>(PictureSize{480, 270}));
      const int port = dec.GetFreePort(surfaces.back().get());
      dec.PlayOpen(port, surfaces.back().get(), ptReal, nullptr);
      for (int i = 0; i < std::min(frames, 50); ++i) {
        const auto &f = video[size_t(s)][size_t(i)];
        dec.addframe(port, f.data.data(), static_cast<int>(f.data.size()), f.key ? ftIFrame : ftPFrame);
      }
    }
    rssPerStreamKiB = (rssKiB() - before) / streams;
  }

  // CPU time: the same frames through the back-end (decode + one conversion to 480x270) and
  // through plain libavcodec (one thread, no conversion), interleaved frame by frame so that
  // the load of the machine weighs on both alike
  double backendCpu = 0, plainCpu = 0;
  uint64_t shown = 0, plainFrames = 0;
  {
    ff::quietFfmpegLog();
    tDecodeFFMpeg dec("./", H264DecoderLib::load(), noSound());
    std::vector<std::unique_ptr<OffscreenSurface>> surfaces;
    std::vector<int> ports;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::vector<ff::CodecCtxPtr> ctx;
    for (int s = 0; s < streams; ++s) {
      surfaces.push_back(std::make_unique<OffscreenSurface>(PictureSize{480, 270}));
      ports.push_back(dec.GetFreePort(surfaces.back().get()));
      dec.PlayOpen(ports.back(), surfaces.back().get(), ptReal, nullptr);
      ctx.emplace_back(avcodec_alloc_context3(codec));
      ctx.back()->thread_count = 1;
      avcodec_open2(ctx.back().get(), codec, nullptr);
    }
    ff::PacketPtr pkt(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    std::vector<uint8_t> padded;
    for (int i = 0; i < frames; ++i) {
      for (int s = 0; s < streams; ++s) {
        const auto &f = video[size_t(s)][size_t(i)];
        // the plain side gets its padded copy outside the timing; the back-end copies inside
        padded.assign(f.data.begin(), f.data.end());
        padded.resize(f.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        double t0 = threadCpuMs();
        pkt->data = padded.data();
        pkt->size = static_cast<int>(f.data.size());
        avcodec_send_packet(ctx[size_t(s)].get(), pkt.get());
        while (avcodec_receive_frame(ctx[size_t(s)].get(), frame.get()) == 0) ++plainFrames;
        plainCpu += threadCpuMs() - t0;
        t0 = threadCpuMs();
        dec.addframe(ports[size_t(s)], f.data.data(), static_cast<int>(f.data.size()), f.key ? ftIFrame : ftPFrame);
        backendCpu += threadCpuMs() - t0;
      }
    }
    for (auto &sf : surfaces) shown += sf->framesDelivered();
    if (shown != total) std::fprintf(stderr, "bench_decode: %llu of %zu frames shown\n", (unsigned long long)shown, total);
  }
  const double plainMs = plainCpu / double(plainFrames ? plainFrames : 1);
  const double backendMs = backendCpu / double(shown ? shown : 1);

  // the play engine: source buffer, thread and decoder per port
  long dhRssPerStreamKiB;
  {
    const long before = rssKiB();
    tDecodeSdkDH dec("./", DhPlay::load(noSound()));
    std::vector<std::unique_ptr<OffscreenSurface>> surfaces;
    std::vector<int> ports;
    for (int s = 0; s < streams; ++s) {
      surfaces.push_back(std::make_unique<OffscreenSurface>(PictureSize{480, 270}));
      ports.push_back(dec.GetFreePort(surfaces.back().get()));
      dec.PlayOpen(ports.back(), surfaces.back().get(), ptReal, nullptr);
      for (int k = 0; k < 4; ++k) dec.PlayCtrl(ports.back(), DVM_PlayFast);
    }
    const int dhFrames = std::min(frames, 100);
    for (int i = 0; i < dhFrames; ++i) {
      for (int s = 0; s < streams; ++s) {
        const auto &f = video[size_t(s)][size_t(i)];
        while (!dec.addframe(ports[size_t(s)], f.data.data(), static_cast<int>(f.data.size()), ftPFrame)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
    for (auto &sf : surfaces) sf->waitForFrames(uint64_t(dhFrames - 1), std::chrono::seconds(60));
    dhRssPerStreamKiB = (rssKiB() - before) / streams;
  }

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("streams %d, frames %d each, 704x576 -> 480x270\n", streams, frames);
  std::printf("plain libavcodec (1 thread, no scaling): %.3f ms CPU/frame\n", plainMs);
  std::printf("tDecodeFFMpeg into 480x270 surfaces:      %.3f ms CPU/frame\n", backendMs);
  std::printf("RSS per stream: H.264 back-end %.1f MiB, play engine %.1f MiB; peak RSS %.1f MiB\n",
              double(rssPerStreamKiB) / 1024, double(dhRssPerStreamKiB) / 1024, double(ru.ru_maxrss) / 1024);
  std::printf("decode ratio %.2f (back-end / plain), %.3f vs %.3f ms/frame, rss/stream %.1f MiB\n",
              backendMs / plainMs, backendMs, plainMs, double(rssPerStreamKiB) / 1024);
  return 0;
}
