#pragma once
// Camera pictures of the simulated platform: short H.264 clips encoded once with libx264 and
// looped by the streams, and the G.711 tone interleaved with them.
//
// Every clip starts with an IDR frame carrying SPS/PPS and has one IDR per GOP, no B frames,
// so any loop boundary is a clean entry point for a decoder. The picture shows the camera
// number in large digits, a moving texture (fine detail that pans, so motion compensation
// and residuals cost what a real scene costs), a bouncing block and the frame counter.
// All functions are thread-safe (no shared state).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::sim {

struct VideoFrame {
  uint8_t ftype = 0;  // ftIFrame for IDR access units, ftPFrame otherwise
  std::vector<uint8_t> data;  // one Annex-B access unit
};

struct Clip {
  int width = 0;
  int height = 0;
  int fps = 25;
  std::vector<VideoFrame> frames;
  size_t bytes = 0;  // sum of the frame sizes
};

struct ClipSpec {
  int cameraNumber = 1;  // drawn in the picture; also seeds texture and colour
  int width = 704;
  int height = 576;
  int fps = 25;
  int gop = 25;
  int frames = 50;
  int bitrate = 1500000;  // bit/s
  int threads = 1;        // encoder threads for this clip
};

// Main and sub stream specs of a camera (704x576 at ~1.5 Mbit/s, 352x288 at ~384 kbit/s).
ClipSpec mainStreamSpec(int cameraNumber);
ClipSpec subStreamSpec(int cameraNumber);

// Encodes the clip; null with `err` set when the encoder cannot be opened or fails.
std::shared_ptr<const Clip> encodeClip(const ClipSpec &params, std::string *err = nullptr);

// Splits an Annex-B byte stream into access units (a new unit starts at each slice NAL with
// first_mb_in_slice 0, or at an AUD/SPS/PPS/SEI that follows a slice). Units holding an IDR
// slice are ftIFrame. Empty when no slice is found.
std::shared_ptr<const Clip> clipFromAnnexB(const std::vector<uint8_t> &bytes, int fps = 25);

// Draws `digits` ('0'-'9', '-', ':', ' ') with the 5x7 bitmap font into an 8-bit plane, each
// font pixel a scale x scale block of `value`, clipped to the plane. The text is 6*scale wide
// per character.
void drawText(uint8_t *plane, int stride, int width, int height, int x, int y, int scale,
              std::string_view digits, uint8_t value);

// One picture of the clip into YUV 4:2:0 planes (exposed for tests of the drawing).
void renderPicture(const ClipSpec &params, int frameIndex, uint8_t *y, int ystride, uint8_t *u,
                   int ustride, uint8_t *v, int vstride);

// ITU-T G.711 A-law of one 16-bit linear sample.
uint8_t linearToAlaw(int16_t pcm);
// The inverse, for tests.
int16_t alawToLinear(uint8_t a);

// `count` A-law samples of a tone at 8 kHz, amplitude about -12 dBFS, starting at sample
// `phaseStart` so consecutive calls join without a click.
std::vector<uint8_t> alawTone(double hz, size_t count, uint64_t phaseStart = 0);

}  // namespace morvane::sim
