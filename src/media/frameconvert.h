#pragma once
// Converts decoded frames straight to a surface's current size and publishes them into a pooled
// BGRA buffer (never full size first, then scaled).
//
// Planar 4:2:0 pictures (what cameras send) go in two passes: the scaler resizes the YUV planes
// to the target size (a quarter of the bytes of BGRA, vectorised end to end), then the unscaled
// vectorised YUV -> BGRA conversion writes the surface buffer. That costs about 40 % less than
// one scaling pass into BGRA, whose packed output stage is the slow part. When the picture
// shrinks in height, the rows are area-averaged first by our own pass (RowShrink), so the
// scaler's horizontal filter, its costly part, runs on the fewer output rows only; area
// averaging is separable, so the result is the scaler's own within rounding. Other formats, and
// target sizes the vectorised conversion cannot write exactly (widths not a multiple of 8, odd
// heights), use the single pass. Both shrink by area averaging and enlarge bilinearly.
//
// One converter per decoder; not thread-safe by itself (its decoder serialises calls). Buffers
// are kept and reused; they are reallocated only when a size changes.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/ffmpegutil.h"
#include "media/videosurface.h"

namespace morvane {

// Area-averaging of an 8-bit plane's rows: each output row is the mean of the source rows it
// covers, each weighted by its overlap (in 1/256ths, summing to exactly 256).
class RowShrink {
 public:
  // For `srcRows` rows onto `dstRows` (1 <= dstRows <= srcRows).
  void build(int srcRows, int dstRows);
  int srcRows() const { return m_src; }
  int dstRows() const { return m_dst; }
  void run(const uint8_t *src, int srcStride, uint8_t *dst, int dstStride, int width) const;

 private:
  struct Tap {
    int row;
    uint16_t weight;
  };
  int m_src = 0, m_dst = 0;
  std::vector<Tap> m_taps;
  std::vector<int> m_first;  // m_taps index of each output row's first tap; m_dst + 1 entries
};

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter &) = delete;
  FrameConverter &operator=(const FrameConverter &) = delete;

  // Returns true when a picture was published; false when the surface shows nothing, has no free
  // buffer, or the frame cannot be converted.
  // `receivedNs`: the receipt time of the frame's media data, carried onto the picture (0: none).
  bool deliver(const AVFrame *frame, VideoSurface *surface, int64_t receivedNs = 0);
  bool deliver(const AVFrame *frame, VideoSurface *surface, PictureSize size, int64_t receivedNs = 0);

 private:
  struct AvFree {
    void operator()(uint8_t *p) const { av_free(p); }
  };
  // 4:2:0 planes of one size, kept while the size stays.
  struct Planes {
    std::unique_ptr<uint8_t, AvFree> data;
    PictureSize size;
    uint8_t *plane[4] = {};
    int stride[4] = {};
    // false when they could not be allocated
    bool ensure(PictureSize want);
  };
  bool twoPass(const AVFrame *frame, PictureSize size, bool fullRange, VideoPicture *pic);
  bool onePass(const AVFrame *frame, AVPixelFormat src, PictureSize size, bool fullRange, VideoPicture *pic);

  ff::SwsPtr m_sws;      // single pass into BGRA
  ff::SwsPtr m_scale;    // 4:2:0 planes to the target size
  ff::SwsPtr m_convert;  // 4:2:0 planes to BGRA at the same size
  Planes m_planes;       // the scaled planes
  RowShrink m_lumaRows, m_chromaRows;
  Planes m_rowPlanes;    // source width, target height
};

}  // namespace morvane
