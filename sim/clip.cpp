/*
 * Builds H.264 clips in memory by two routes, encoding synthetic pictures or cutting up an
 * existing Annex-B stream, and produces A-law audio samples. encodeClip works on one reused frame:
 * each pass paints it with renderPicture, sends it to the encoder and lets drainPackets append
 * whatever packets are ready to the clip. clipFromAnnexB instead gets NAL offsets from findNals
 * and groups them into access units, copying the bytes out. Either route returns a clip only if
 * its first frame is a key frame, and null otherwise. The drawing depends only on its arguments,
 * so the same spec and frame index paint the same picture again.
 */
#include "sim/clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "core/codes.h"

namespace morvane::sim {

namespace {

// 5x7 font, one byte per row, bit 4 = leftmost column.
struct Glyph {
  char ch;
  uint8_t rows[7];
};
// The top row of '1' is 0x04, binary 00100, so only the middle of the five columns is inked.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const Glyph *glyphOf(char c) {
  for (const auto &g : kFont)
    if (g.ch == c) return &g;
  return nullptr;
}

// Scrambles the bits so that neighbouring inputs give unrelated values. The arithmetic is
// unsigned, so overflow in the products wraps as intended, and an input of 0 stays 0.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// The libav free functions take the address of a pointer and null it, so the deleters pass the
// address of their own by-value copy.
struct CodecCtxDel {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDel {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDel {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};

void setErr(std::string *err, std::string text) {
  if (err) *err = std::move(text);
}

// Moves every packet the encoder has ready into the clip. EAGAIN means it wants another frame and
// EOF that a flush has finished, so both count as success; only other negative codes fail.
bool drainPackets(AVCodecContext *ctx, AVPacket *pkt, Clip &clip, std::string *err) {
  for (;;) {
    int r = avcodec_receive_packet(ctx, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      setErr(err, "encoder receive failed");
      return false;
    }
    VideoFrame f;
    f.ftype = (pkt->flags & AV_PKT_FLAG_KEY) ? ftIFrame : ftPFrame;
    // The bytes are copied because the unref below releases the packet's buffer, and the same
    // packet is used for the next receive.
    f.data.assign(pkt->data, pkt->data + pkt->size);
    clip.bytes += f.data.size();
    clip.frames.push_back(std::move(f));
    av_packet_unref(pkt);
  }
}

}  // namespace

ClipSpec mainStreamSpec(int cameraNumber) {
  ClipSpec s;
  s.cameraNumber = cameraNumber;
  return s;
}

ClipSpec subStreamSpec(int cameraNumber) {
  ClipSpec s;
  s.cameraNumber = cameraNumber;
  s.width = 352;
  s.height = 288;
  s.bitrate = 384000;
  return s;
}

void drawText(uint8_t *plane, int stride, int width, int height, int x, int y, int scale,
              std::string_view digits, uint8_t value) {
  if (scale <= 0) return;
  // The pen moves 6 * scale per character, five font columns plus one blank. A character without a
  // glyph draws nothing but still takes up its cell, so the rest of the text keeps its place.
  int cx = x;
  for (char c : digits) {
    const Glyph *g = glyphOf(c);
    if (g) {
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if (!(g->rows[row] & (0x10 >> col))) continue;
          const int px0 = cx + col * scale, py0 = y + row * scale;
          // Each font pixel is clipped on its own, so text may start at a negative position or run
          // past the edge and the visible part is still drawn.
          for (int py = std::max(py0, 0); py < std::min(py0 + scale, height); ++py)
            for (int px = std::max(px0, 0); px < std::min(px0 + scale, width); ++px)
              plane[py * stride + px] = value;
        }
      }
    }
    cx += 6 * scale;
  }
}

void renderPicture(const ClipSpec &params, int frameIndex, uint8_t *y, int ystride, uint8_t *u,
                   int ustride, uint8_t *v, int vstride) {
  const int w = params.width, h = params.height;
  // The seed comes from the camera number alone and drives texture, block start and tint, so these
  // differ between cameras but stay fixed from frame to frame.
  const uint32_t seed = mix(static_cast<uint32_t>(params.cameraNumber) * 2654435761U);
  // Texture pans right by 3 px per frame and drifts down by 1 px every other frame.
  const int panX = frameIndex * 3, panY = frameIndex / 2;
  for (int j = 0; j < h; ++j) {
    uint8_t *row = y + j * ystride;
    const uint32_t ty = static_cast<uint32_t>(j + panY);
    for (int i = 0; i < w; ++i) {
      // Adding w before subtracting the remainder keeps the sum positive for the unsigned cast.
      // With w = 704 and frame 10, panX is 30 and column 0 samples texture column 674.
      const uint32_t tx = static_cast<uint32_t>(i + w - panX % w);
      // Coarse blobs (8x8 cells) plus per-pixel grain: both pan together.
      const uint32_t cell = mix(seed ^ ((tx >> 3) * 73856093U) ^ ((ty >> 3) * 19349663U));
      const uint32_t grain = mix(seed ^ (tx * 83492791U) ^ (ty * 2971215073U));
      const int base = 40 + (i * 120) / w + (j * 40) / h;
      // The blob adds -32 to 31 and the grain -8 to 7 around a brightness ramp rising to the right
      // and downwards. The clamp then holds luma within the 16 to 235 video range.
      const int val = base + static_cast<int>(cell & 63) - 32 + static_cast<int>(grain & 15) - 8;
      row[i] = static_cast<uint8_t>(std::clamp(val, 16, 235));
    }
  }
  // Bouncing block.
  const int bw = w / 8, bh = h / 8;
  const int spanX = w - bw, spanY = h - bh;
  // The position runs through a period of twice the free span and its second half is mirrored,
  // which makes the block bounce. At w = 704 the span is 616 and the period 1232, so a raw 700
  // becomes 532. The largest result is the span itself, where the block just touches the edge.
  int bx = (frameIndex * 11 + static_cast<int>(seed % 97)) % (2 * spanX);
  int by = (frameIndex * 7 + static_cast<int>((seed >> 8) % 89)) % (2 * spanY);
  if (bx >= spanX) bx = 2 * spanX - bx;
  if (by >= spanY) by = 2 * spanY - by;
  for (int j = by; j < by + bh; ++j)
    std::memset(y + j * ystride + bx, 220, static_cast<size_t>(bw));

  // Camera number, centred, black outline under white digits.
  const std::string num = std::to_string(params.cameraNumber);
  const int scale = std::max(2, h / 28);
  // The last character's blank column is left out of the width so that the visible digits are
  // centred. At h = 576 the scale is 20, so "12" is 2 * 120 - 20 = 220 wide and starts at x = 242
  // in a 704 wide picture.
  const int tw = static_cast<int>(num.size()) * 6 * scale - scale, th = 7 * scale;
  const int tx = (w - tw) / 2, ty = (h - th) / 2;
  // The dark copies, shifted by half a font pixel in each direction, must come before the white
  // digits, which cover all but the rim.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      drawText(y, ystride, w, h, tx + dx * (scale / 2), ty + dy * (scale / 2), scale, num, 16);
  drawText(y, ystride, w, h, tx, ty, scale, num, 235);
  // Frame counter, top left.
  const int small = std::max(1, h / 96);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", frameIndex);
  drawText(y, ystride, w, h, 2 * small, 2 * small, small, buf, 235);

  // Chroma: a per-camera tint with a gentle gradient.
  const double angle = static_cast<double>(seed % 360) * M_PI / 180.0;
  // The seed picks an angle on a circle of radius 48 around neutral grey (128), so the tints
  // differ in hue at about equal strength. The gradient below only shifts them by -4 to +3.
  const int cu = 128 + static_cast<int>(48 * std::cos(angle));
  const int cv = 128 + static_cast<int>(48 * std::sin(angle));
  for (int j = 0; j < h / 2; ++j) {
    for (int i = 0; i < w / 2; ++i) {
      u[j * ustride + i] = static_cast<uint8_t>(std::clamp(cu + (i * 16) / w - 4, 16, 240));
      v[j * vstride + i] = static_cast<uint8_t>(std::clamp(cv + (j * 16) / h - 4, 16, 240));
    }
  }
}

std::shared_ptr<const Clip> encodeClip(const ClipSpec &params, std::string *err) {
  // Width and height must be even because the 4:2:0 chroma planes have half the size in both
  // directions.
  if (params.width <= 0 || params.height <= 0 || params.width % 2 || params.height % 2 ||
      params.frames <= 0 || params.fps <= 0) {
    setErr(err, "bad clip size");
    return nullptr;
  }
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    setErr(err, "libx264 encoder not available");
    return nullptr;
  }
  std::unique_ptr<AVCodecContext, CodecCtxDel> ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    setErr(err, "no encoder context");
    return nullptr;
  }
  ctx->width = params.width;
  ctx->height = params.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick lasts one frame, which is why the plain frame index serves as the pts further down.
  ctx->time_base = AVRational{1, params.fps};
  ctx->framerate = AVRational{params.fps, 1};
  ctx->gop_size = params.gop;
  ctx->keyint_min = params.gop;
  // Without B frames packets come out in display order, so they can be appended to the clip as
  // they arrive.
  ctx->max_b_frames = 0;
  ctx->bit_rate = params.bitrate;
  ctx->rc_max_rate = params.bitrate;
  // The rate buffer holds one second at the maximum rate, which limits how far a large key frame
  // can exceed the average.
  ctx->rc_buffer_size = params.bitrate;
  ctx->thread_count = params.threads;
  ctx->profile = FF_PROFILE_H264_MAIN;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  // SPS/PPS in front of every IDR so each loop start is decodable on its own.
  av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1:aud=0", 0);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    setErr(err, "libx264 open failed");
    return nullptr;
  }
  std::unique_ptr<AVFrame, FrameDel> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDel> pkt(av_packet_alloc());
  if (!frame || !pkt) {
    setErr(err, "out of memory");
    return nullptr;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = params.width;
  frame->height = params.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    setErr(err, "no frame buffer");
    return nullptr;
  }
  auto clip = std::make_shared<Clip>();
  clip->width = params.width;
  clip->height = params.height;
  clip->fps = params.fps;
  clip->frames.reserve(static_cast<size_t>(params.frames));
  for (int i = 0; i < params.frames; ++i) {
    // The encoder may still hold a reference to the previous picture's buffer. This call gives the
    // frame a buffer of its own in that case, so painting cannot alter a picture still in use.
    if (av_frame_make_writable(frame.get()) < 0) {
      setErr(err, "frame not writable");
      return nullptr;
    }
    renderPicture(params, i, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                  frame->data[2], frame->linesize[2]);
    frame->pts = i;
    // The first frame of every GOP is forced to IDR so the loop restarts cleanly.
    frame->pict_type = (i % params.gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) {
      setErr(err, "encoder send failed");
      return nullptr;
    }
    if (!drainPackets(ctx.get(), pkt.get(), *clip, err)) return nullptr;
  }
  // A null frame switches the encoder to draining, so the last call to drainPackets collects any
  // delayed packets and ends on EOF.
  avcodec_send_frame(ctx.get(), nullptr);
  if (!drainPackets(ctx.get(), pkt.get(), *clip, err)) return nullptr;
  if (clip->frames.empty() || clip->frames.front().ftype != ftIFrame) {
    setErr(err, "encoder produced no key frame first");
    return nullptr;
  }
  return clip;
}

// ---- Annex-B splitting -------------------------------------------------------------------

namespace {

struct Nal {
  size_t start;  // offset of the start code
  size_t body;   // offset of the NAL header byte
  size_t end;
};

// Each NAL first ends at the end of the buffer and is cut back when the next start code turns up.
// For 00 00 01 65 88 00 00 00 01 41 the result is {0, 3, 5} and {5, 9, 10}. Bytes ahead of the
// first start code belong to no NAL.
std::vector<Nal> findNals(const std::vector<uint8_t> &b) {
  std::vector<Nal> out;
  const size_t n = b.size();
  size_t i = 0;
  auto isStart = [&](size_t p, size_t &len) {
    if (p + 3 <= n && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1) {
      len = 3;
      return true;
    }
    if (p + 4 <= n && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 0 && b[p + 3] == 1) {
      len = 4;
      return true;
    }
    return false;
  };
  while (i < n) {
    size_t len = 0;
    if (isStart(i, len)) {
      if (!out.empty()) out.back().end = i;
      out.push_back(Nal{i, i + len, n});
      i += len;
    } else {
      ++i;
    }
  }
  // drop empty NALs (two start codes in a row)
  std::erase_if(out, [](const Nal &x) { return x.body >= x.end; });
  return out;
}

// first_mb_in_slice == 0 <=> the first bit of the Exp-Golomb code after the header is 1.
bool firstSliceOfPicture(const std::vector<uint8_t> &b, const Nal &nal) {
  return nal.body + 1 < nal.end && (b[nal.body + 1] & 0x80);
}

}  // namespace

std::shared_ptr<const Clip> clipFromAnnexB(const std::vector<uint8_t> &bytes, int fps) {
  auto clip = std::make_shared<Clip>();
  clip->fps = fps > 0 ? fps : 25;
  const auto nals = findNals(bytes);
  size_t unitStart = 0;
  bool unitHasSlice = false, unitIdr = false, haveUnit = false;
  // Closes the open unit at `end`. A unit without a slice, such as parameter sets at the end of
  // the stream, is dropped, and the flags are reset either way.
  auto flush = [&](size_t end) {
    if (haveUnit && unitHasSlice && end > unitStart) {
      VideoFrame f;
      f.ftype = unitIdr ? ftIFrame : ftPFrame;
      f.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(unitStart),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
      clip->bytes += f.data.size();
      clip->frames.push_back(std::move(f));
    }
    haveUnit = false;
    unitHasSlice = false;
    unitIdr = false;
  };
  for (const auto &nal : nals) {
    const int type = bytes[nal.body] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // Types 6 to 9 are SEI, SPS, PPS and AUD, which precede the picture they belong to. The
    // sequence 7, 8, 5, 1 therefore gives two units: 7, 8, 5 as a key frame, then 1, provided that
    // last slice starts a picture.
    const bool prefix = type == 6 || type == 7 || type == 8 || type == 9;
    const bool startsNew = (slice && firstSliceOfPicture(bytes, nal) && unitHasSlice) ||
                           (prefix && unitHasSlice);
    if (startsNew) flush(nal.start);
    if (!haveUnit) {
      haveUnit = true;
      unitStart = nal.start;
    }
    if (slice) unitHasSlice = true;
    if (type == 5) unitIdr = true;
  }
  flush(bytes.size());
  if (clip->frames.empty()) return nullptr;
  // a loop must start on a key frame: skip leading non-IDR units
  auto it = std::find_if(clip->frames.begin(), clip->frames.end(),
                         [](const VideoFrame &f) { return f.ftype == ftIFrame; });
  if (it == clip->frames.end()) return nullptr;
  // The byte total is corrected before the erase, while the skipped frames still exist.
  for (auto k = clip->frames.begin(); k != it; ++k) clip->bytes -= k->data.size();
  clip->frames.erase(clip->frames.begin(), it);
  // dimensions are left 0: the file's SPS says them and the streams do not need them
  return clip;
}

// ---- G.711 -----------------------------------------------------------------------------------

uint8_t linearToAlaw(int16_t pcm) {
  int sample = pcm;
  int sign = 0x80;
  if (sample < 0) {
    sign = 0;
    // Subtracting one maps -1 to 0 and -32768 to 32767, so both signs share the same magnitude
    // range.
    sample = -sample - 1;
  }
  sample >>= 3;  // 13-bit magnitude
  if (sample > 0xFFF) sample = 0xFFF;
  int exponent = 0;
  int mantissa;
  // The exponent follows the highest set bit and the mantissa is the four bits below it. For pcm
  // 8000 the magnitude is 1000, the exponent 5 and the mantissa 15, giving 0xDF before the XOR and
  // 0x8A after it.
  if (sample >= 0x20) {
    exponent = 1;
    int s = sample >> 5;
    while (s > 1 && exponent < 7) {
      s >>= 1;
      ++exponent;
    }
    mantissa = (sample >> exponent) & 0x0F;
  } else {
    mantissa = sample >> 1;
  }
  const int a = sign | (exponent << 4) | mantissa;
  return static_cast<uint8_t>(a ^ 0x55);
}

int16_t alawToLinear(uint8_t a) {
  a ^= 0x55;
  const int exponent = (a >> 4) & 0x07;
  const int mantissa = a & 0x0F;
  // The 8 puts the result in the middle of its step, and 0x100 restores the leading bit that the
  // encoder left out for nonzero exponents. 0x8A decodes to 504 << 4 = 8064, against the 8000 that
  // went in.
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

std::vector<uint8_t> alawTone(double hz, size_t count, uint64_t phaseStart) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    // Time is taken from the absolute sample number, so a caller that sent 160 samples passes
    // phaseStart 160 next and the sine carries on.
    const double t = static_cast<double>(phaseStart + i) / 8000.0;
    const double s = 8000.0 * std::sin(2.0 * M_PI * hz * t);
    out[i] = linearToAlaw(static_cast<int16_t>(std::lround(s)));
  }
  return out;
}

}  // namespace morvane::sim
