#pragma once
// Real H.264 for tests, benchmarks and the simulated cameras: a moving picture encoded with
// libx264 through libavcodec, returned as Annex-B access units (SPS/PPS in front of every key
// frame). `seed` changes the picture so two cameras look different.

#include <cstdint>
#include <vector>

namespace morvane {

struct EncodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
};

struct TestVideoOptions {
  int width = 704;
  int height = 576;
  int frames = 50;
  int fps = 25;
  int gop = 25;          // key frame interval
  int bitrateKbps = 1024;
  int seed = 0;
};

// Empty when libx264 is not available.
std::vector<EncodedFrame> encodeTestVideo(const TestVideoOptions &options);

// All frames back to back, as one Annex-B stream.
std::vector<uint8_t> joinFrames(const std::vector<EncodedFrame> &frames);

}  // namespace morvane
