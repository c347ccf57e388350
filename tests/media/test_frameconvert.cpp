// Conversion of decoded pictures into surface buffers: colours and ranges come out right on
// every path (same size, two-pass resize, single pass for odd heights), and the two-pass
// resize shows what a single scaling pass into BGRA shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/ffmpegutil.h"
#include "media/frameconvert.h"
#include "media/videosurface.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace morvane;

namespace {

// Builds a flat 4:2:0 picture, with one value for luma and one for each chroma plane. The chroma
// planes get w / 2 by h / 2 samples, rounded down, so callers pass even sizes to have the whole
// picture filled.
ff::FramePtr makeFrame(AVPixelFormat fmt, int w, int h, int y, int u, int v, AVColorRange range = AVCOL_RANGE_MPEG) {
  ff::FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  f->color_range = range;
  // The buffer's plane sizes come from format, width and height, so these must be set first. Rows
  // may be padded to the alignment, which is why the planes are filled row by row in steps of
  // linesize.
  EXPECT_EQ(av_frame_get_buffer(f.get(), 32), 0);
  for (int r = 0; r < h; ++r) std::memset(f->data[0] + r * f->linesize[0], y, static_cast<size_t>(w));
  for (int r = 0; r < h / 2; ++r) {
    std::memset(f->data[1] + r * f->linesize[1], u, static_cast<size_t>(w / 2));
    std::memset(f->data[2] + r * f->linesize[2], v, static_cast<size_t>(w / 2));
  }
  return f;
}

// A picture like a camera's: fine detail in luma, colour that changes over tens of pixels.
ff::FramePtr texturedFrame(int w, int h) {
  // The zeros are only placeholders: the loops below overwrite every sample. Luma stays within 16
  // to 235, the limited range: column 31 of row 0 gives 16 + 217 = 233, and column 32 wraps to 16
  // + 4 = 20, a hard edge.
  ff::FramePtr f = makeFrame(AV_PIX_FMT_YUV420P, w, h, 0, 0, 0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      f->data[0][r * f->linesize[0] + c] = static_cast<uint8_t>(16 + ((c * 7 + r * 13) % 220));
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      // Chroma swings between 68 and 188, and one sine wave takes about 56 chroma samples, or 113
      // luma pixels.
      f->data[1][r * f->linesize[1] + c] = static_cast<uint8_t>(128 + 60 * std::sin(c / 9.0));
      f->data[2][r * f->linesize[2] + c] = static_cast<uint8_t>(128 + 60 * std::cos((r + c) / 13.0));
    }
  return f;
}

// The order follows the bytes of a BGRA pixel in memory, so px[0] is compared with b.
struct Bgr {
  int b, g, r;
};

TEST(FrameConverter, FlatColoursOnEveryPath) {
  struct Case {
    const char *what;
    AVPixelFormat fmt;
    AVColorRange range;
    int y, u, v;
    PictureSize size;
    Bgr want;
  };
  // The wanted colours follow the BT.601 formulas. Limited-range grey is 1.164 * (126 - 16) = 128;
  // for red, R is 1.164 * (81 - 16) + 1.596 * (240 - 128) = 254, while G and B come out just below
  // zero and are clamped.
  const Case cases[] = {
      {"white, same size", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235, 128, 128, {704, 576}, {255, 255, 255}},
      {"black, resized", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 128, 128, {480, 270}, {0, 0, 0}},
      {"red, resized", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 81, 90, 240, {480, 270}, {0, 0, 255}},
      {"blue, enlarged", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 41, 240, 110, {1920, 1080}, {255, 0, 0}},
      {"grey, odd height", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 126, 128, 128, {480, 271}, {128, 128, 128}},
      {"grey, odd width", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 126, 128, 128, {333, 188}, {128, 128, 128}},
      {"white, tiny", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235, 128, 128, {2, 2}, {255, 255, 255}},
      {"full-range white", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 255, 128, 128, {480, 270}, {255, 255, 255}},
      {"full-range black", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 0, 128, 128, {704, 576}, {0, 0, 0}},
      {"full range by flag", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 0, 128, 128, {240, 134}, {0, 0, 0}},
  };
  FrameConverter conv;  // one converter through every case: contexts and planes change with them
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OffscreenSurface surface(c.size);
    // The source is 704 x 576 in every case, so c.size alone decides whether the picture is kept,
    // shrunk or enlarged.
    ff::FramePtr f = makeFrame(c.fmt, 704, 576, c.y, c.u, c.v, c.range);
    ASSERT_TRUE(conv.deliver(f.get(), &surface));
    VideoSurface::Reader r = surface.readLatest();
    ASSERT_TRUE(r);
    const VideoPicture *p = r.picture();
    ASSERT_EQ(p->size(), c.size);
    // First, middle and last rows and columns are sampled, because a pass that stops short shows
    // at the edges. At 2 x 2 the middle and the last coincide.
    for (int row : {0, c.size.height / 2, c.size.height - 1}) {
      for (int col : {0, c.size.width / 2, c.size.width - 1}) {
        const uint8_t *px = p->bits() + row * p->stride() + col * 4;
        // Three steps of tolerance leave room for fixed-point rounding in the colours; alpha must
        // be exactly opaque.
        EXPECT_NEAR(px[0], c.want.b, 3) << row << "," << col;
        EXPECT_NEAR(px[1], c.want.g, 3) << row << "," << col;
        EXPECT_NEAR(px[2], c.want.r, 3) << row << "," << col;
        EXPECT_EQ(px[3], 255);
      }
    }
  }
}

// The BGRA picture of one swscale pass with `flags`.
std::vector<uint8_t> swscaled(const AVFrame *f, PictureSize size, int flags) {
  // Rows are packed without padding, so the stride passed to swscale is width * 4. The source
  // format is fixed below, so only YUV420P frames may be given.
  std::vector<uint8_t> out(static_cast<size_t>(size.width * size.height * 4));
  SwsContext *s = sws_getContext(f->width, f->height, AV_PIX_FMT_YUV420P, size.width, size.height, AV_PIX_FMT_BGRA,
                                 flags, nullptr, nullptr, nullptr);
  EXPECT_TRUE(s);
  if (!s) return out;
  uint8_t *dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int stride[4] = {size.width * 4, 0, 0, 0};
  sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
  sws_freeContext(s);
  return out;
}

// Mean absolute difference of the colour bytes, luma-weighted like the eye (B 0.11, G 0.59, R 0.30).
double difference(const uint8_t *a, const std::vector<uint8_t> &b) {
  // Both pictures are walked as one run of bytes, so `a` needs the same size as `b` and rows
  // without padding. Alpha is skipped. A picture that is off by 10 in green alone scores 5.9.
  double sum = 0;
  for (size_t i = 0; i + 3 < b.size(); i += 4) {
    sum += 0.11 * std::abs(int(a[i]) - int(b[i])) + 0.59 * std::abs(int(a[i + 1]) - int(b[i + 1])) +
           0.30 * std::abs(int(a[i + 2]) - int(b[i + 2]));
  }
  return sum / double(b.size() / 4);
}

TEST(FrameConverter, ResizeIsAsFaithfulAsOneScalingPassIntoBgra) {
  ff::FramePtr f = texturedFrame(704, 576);
  const PictureSize size{480, 270};
  FrameConverter conv;
  OffscreenSurface surface(size);
  ASSERT_TRUE(conv.deliver(f.get(), &surface));
  VideoSurface::Reader r = surface.readLatest();
  ASSERT_TRUE(r);
  // the best swscale can do: bicubic, chroma interpolated at full resolution, exact rounding
  const std::vector<uint8_t> best =
      swscaled(f.get(), size, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND);
  const std::vector<uint8_t> onePass = swscaled(f.get(), size, SWS_BILINEAR);
  const double ours = difference(r.picture()->bits(), best);
  const double single = difference(onePass.data(), best);
  // Both results are measured against the same reference. If the single pass is off by 2.0, the
  // converter may be off by just under 2.9; the added 0.5 keeps the limit usable when the single
  // pass is nearly perfect.
  EXPECT_LT(ours, single * 1.2 + 0.5) << "two passes " << ours << ", one pass " << single;
}

}  // namespace

namespace {

// Each output row must be the overlap-weighted mean of the source rows it covers, whatever the
// ratio, on the vector path and on the narrow tail alike.
TEST(RowShrink, EachRowIsTheAreaMeanOfTheRowsItCovers) {
  struct Case {
    int src, dst, width;
  };
  const Case cases[] = {{576, 270, 704}, {288, 135, 352}, {1080, 270, 1920}, {5, 3, 37}, {7, 7, 16}, {9, 1, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src << " -> " << c.dst << " rows, " << c.width << " wide");
    const int stride = c.width + 5;
    std::vector<uint8_t> src(static_cast<size_t>(stride * c.src)), dst(static_cast<size_t>(stride * c.dst), 0);
    auto value = [&](int row, int x) { return (row * 37 + x * 11) % 256; };
    for (int r = 0; r < c.src; ++r)
      for (int x = 0; x < c.width; ++x) src[static_cast<size_t>(r * stride + x)] = static_cast<uint8_t>(value(r, x));
    RowShrink shrink;
    shrink.build(c.src, c.dst);
    shrink.run(src.data(), stride, dst.data(), stride, c.width);
    int worst = 0;
    for (int j = 0; j < c.dst; ++j) {
      const double begin = double(j) * c.src / c.dst, end = double(j + 1) * c.src / c.dst;
      for (int x = 0; x < c.width; ++x) {
        double sum = 0;
        for (int r = static_cast<int>(begin); r < c.src && r < end; ++r)
          sum += (std::min(end, r + 1.0) - std::max(begin, double(r))) * value(r, x);
        const double want = sum / (end - begin);
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(want - dst[static_cast<size_t>(j * stride + x)]))));
      }
    }
    // weights in 1/256ths: at most a level off, and exact for a plain copy
    EXPECT_LE(worst, c.src == c.dst ? 0 : 1);
    // nothing written past the row's width
    for (int j = 0; j < c.dst; ++j)
      for (int x = c.width; x < stride; ++x) EXPECT_EQ(dst[static_cast<size_t>(j * stride + x)], 0);
  }
}

TEST(RowShrink, AFlatPlaneStaysExactlyFlat) {
  for (int v : {0, 1, 127, 254, 255}) {
    std::vector<uint8_t> src(704 * 576, static_cast<uint8_t>(v)), dst(704 * 270);
    RowShrink shrink;
    shrink.build(576, 270);
    shrink.run(src.data(), 704, dst.data(), 704, 704);
    for (uint8_t b : dst) ASSERT_EQ(b, v);
  }
}

}  // namespace
