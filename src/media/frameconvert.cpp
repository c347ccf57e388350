/*
 * Turns a decoded frame into a BGRA picture of the surface's size. The public deliver checks its
 * input, acquires a picture, fills it by one of two routes and then either publishes or discards
 * it, so an acquired picture is never kept. The two-pass route hands a pair of plane pointers and
 * strides from step to step, and a step that has nothing to change is left out. Scaler contexts,
 * row weights and intermediate planes live in the converter between frames and are rebuilt when
 * the sizes or formats they were made for change.
 */
#include "media/frameconvert.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

// The full-range "J" formats are deprecated in swscale; use the plain ones and say full range.
AVPixelFormat plainFormat(AVPixelFormat f, bool &fullRange) {
  fullRange = false;
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    default: return f;
  }
}

// Sets the source range of a context (and, for YUV to YUV, the destination's to the same),
// only when it differs: setting it rebuilds the conversion tables.
void setRange(SwsContext *s, bool fullRange, bool dstToo) {
  int *inv, *tbl, srcRange, dstRange, bri, con, sat;
  // A context that cannot report its colour details is left as it is. Otherwise the tables,
  // brightness, contrast and saturation read here go back unchanged, so only the range is altered.
  if (sws_getColorspaceDetails(s, &inv, &srcRange, &tbl, &dstRange, &bri, &con, &sat) < 0) return;
  const int want = fullRange ? 1 : 0;
  if (srcRange == want && (!dstToo || dstRange == want)) return;
  sws_setColorspaceDetails(s, inv, want, tbl, dstToo ? want : dstRange, bri, con, sat);
}

// The scaling filter of every resize: area averaging when the picture shrinks (as it does into
// grid tiles; closer to a bicubic reference than bilinear there, and cheaper), bilinear when
// it grows.
constexpr int kScaleFlags = SWS_AREA;
// Linesizes of the scaled planes: aligned for the vector code.
constexpr int kPlaneAlign = 64;

}  // namespace

// Works out, for each output row, which source rows it covers and with what weight. For 3 rows
// onto 2, output row 0 spans [0, 3) and source rows 0 and 1 span [0, 2) and [2, 4): overlaps 2 and
// 1, weights 512 / 3 = 170 and 256 / 3 = 85. The missing 1 goes to the larger remainder, giving
// 171 and 85.
void RowShrink::build(int srcRows, int dstRows) {
  m_src = srcRows;
  m_dst = dstRows;
  m_taps.clear();
  m_first.assign(static_cast<size_t>(dstRows) + 1, 0);
  if (srcRows <= 0 || dstRows <= 0 || dstRows > srcRows) {
    // With no output rows, run writes nothing.
    m_src = m_dst = 0;
    return;
  }
  // in units of 1/dstRows of a source row: output row j spans [j*src, (j+1)*src), source row i
  // spans [i*dst, (i+1)*dst)
  const int64_t src = srcRows, dst = dstRows;
  for (int64_t j = 0; j < dst; ++j) {
    m_first[static_cast<size_t>(j)] = static_cast<int>(m_taps.size());
    const int64_t begin = j * src, end = begin + src;
    int given = 0;
    std::vector<std::pair<int64_t, size_t>> remainders;
    for (int64_t i = begin / dst; i * dst < end; ++i) {
      const int64_t overlap = std::min(end, (i + 1) * dst) - std::max(begin, i * dst);
      const int64_t scaled = overlap * 256;
      const auto w = static_cast<uint16_t>(scaled / src);
      given += w;
      remainders.emplace_back(scaled % src, m_taps.size());
      m_taps.push_back({static_cast<int>(i), w});
    }
    // largest remainders first, so the weights add up to exactly 256
    std::sort(remainders.begin(), remainders.end(), [](auto &a, auto &b) { return a.first > b.first; });
    // The overlaps of a row add up to src, so rounding down loses less than 1 per tap and a single
    // pass over the remainders makes up the shortfall. A sum under 256 would darken flat areas,
    // one above it could overflow the 16-bit lanes in run.
    for (size_t k = 0; given < 256 && k < remainders.size(); ++k, ++given) ++m_taps[remainders[k].second].weight;
  }
  // Closing entry: run takes the tap count of a row from the start of the next one, the last row
  // included.
  m_first[static_cast<size_t>(dst)] = static_cast<int>(m_taps.size());
}

// Weighted sum of the source rows plus 128, shifted down by 8, so results are rounded to the
// nearest. With weights 171 and 85, pixels 100 and 200 give 17100 + 17000 + 128 = 34228, and 34228
// >> 8 is 133.
void RowShrink::run(const uint8_t *src, int srcStride, uint8_t *dst, int dstStride, int width) const {
  for (int j = 0; j < m_dst; ++j) {
    const Tap *taps = m_taps.data() + m_first[static_cast<size_t>(j)];
    const int n = m_first[static_cast<size_t>(j) + 1] - m_first[static_cast<size_t>(j)];
    uint8_t *out = dst + static_cast<ptrdiff_t>(j) * dstStride;
    int x = 0;
#if defined(__SSE2__)
    // 256 * 255 + 128 fits an unsigned 16-bit lane
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    for (; x + 16 <= width; x += 16) {
      __m128i lo = half, hi = half;
      for (int t = 0; t < n; ++t) {
        const __m128i w = _mm_set1_epi16(static_cast<short>(taps[t].weight));
        const __m128i v = _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(src + static_cast<ptrdiff_t>(taps[t].row) * srcStride + x));
        // The low half of the product is all of it, as a weight is at most 256 and a pixel at most
        // 255.
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                       _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
#endif
    // The columns left over after the groups of 16, or the whole row without SSE2; the arithmetic
    // is the same, so no seam shows between the two.
    for (; x < width; ++x) {
      unsigned acc = 128;
      for (int t = 0; t < n; ++t) acc += taps[t].weight * src[static_cast<ptrdiff_t>(taps[t].row) * srcStride + x];
      out[x] = static_cast<uint8_t>(acc >> 8);
    }
  }
}

bool FrameConverter::Planes::ensure(PictureSize want) {
  if (size == want && data) return true;
  // Cleared before allocating, so that a failure leaves no size that a later call could take for a
  // match.
  data.reset();
  size = {};
  uint8_t *p[4] = {};
  int st[4] = {};
  if (av_image_alloc(p, st, want.width, want.height, AV_PIX_FMT_YUV420P, kPlaneAlign) < 0) return false;
  // The planes share one block that starts at p[0]; freeing that frees them all.
  data.reset(p[0]);
  std::copy(p, p + 4, plane);
  std::copy(st, st + 4, stride);
  size = want;
  return true;
}

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::deliver(const AVFrame *frame, VideoSurface *surface, int64_t receivedNs) {
  if (!surface) return false;
  return deliver(frame, surface, surface->targetSize(), receivedNs);
}

bool FrameConverter::deliver(const AVFrame *frame, VideoSurface *surface, PictureSize size, int64_t receivedNs) {
  if (!frame || !surface || size.empty() || frame->width <= 0 || frame->height <= 0) return false;
  bool fullRange = false;
  const AVPixelFormat src = plainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
  if (src == AV_PIX_FMT_NONE) return false;
  // Full range can be told by the pixel format or by the frame's own field; either is enough.
  fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
  VideoPicture *pic = surface->acquire(size);
  if (!pic) return false;
  // the unscaled conversion writes whole groups of 8 pixels and two rows at a time: other sizes
  // would write past the picture buffer
  const bool fast = src == AV_PIX_FMT_YUV420P && size.width % 8 == 0 && size.height % 2 == 0;
  // For a 4:2:0 frame, 640x360 goes in two passes; 636x360 takes the single one, since 636 % 8 is
  // 4.
  const bool ok = fast ? twoPass(frame, size, fullRange, pic) : onePass(frame, src, size, fullRange, pic);
  if (!ok) {
    surface->discard(pic);
    return false;
  }
  pic->setReceivedNs(receivedNs);
  surface->publish(pic);
  return true;
}

bool FrameConverter::onePass(const AVFrame *frame, AVPixelFormat src, PictureSize size, bool fullRange,
                             VideoPicture *pic) {
  // sws_getCachedContext takes over the old context: it returns it when the parameters match, or
  // frees it and makes another. Hence release before the call and reset after it; keeping the old
  // pointer would free it twice.
  SwsContext *s = sws_getCachedContext(m_sws.release(), frame->width, frame->height, src, size.width, size.height,
                                       AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
  m_sws.reset(s);
  if (!s) return false;
  setRange(s, fullRange, false);
  uint8_t *dst[4] = {pic->bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pic->stride(), 0, 0, 0};
  return sws_scale(s, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == size.height;
}

// Up to three steps, each reading what planes, strides and rows describe. 1920x1080 to 640x360
// averages the rows to 1920x360, scales that to 640x360, then converts to BGRA. A frame already at
// the target size goes straight to the conversion.
bool FrameConverter::twoPass(const AVFrame *frame, PictureSize size, bool fullRange, VideoPicture *pic) {
  const uint8_t *const *planes = frame->data;
  const int *strides = frame->linesize;
  int rows = frame->height;
  if (size.height < frame->height) {
    if (!m_rowPlanes.ensure({frame->width, size.height})) return false;
    // Chroma has half the rows, rounded up, so the last row of an odd height keeps its colour:
    // 1081 luma rows have 541 chroma rows.
    const int chromaFrom = (frame->height + 1) / 2, chromaTo = (size.height + 1) / 2;
    // Both chroma counts follow from the luma heights, so comparing the luma ones covers both
    // tables.
    if (m_lumaRows.srcRows() != frame->height || m_lumaRows.dstRows() != size.height) {
      m_lumaRows.build(frame->height, size.height);
      m_chromaRows.build(chromaFrom, chromaTo);
    }
    const int chromaWidth = (frame->width + 1) / 2;
    uint8_t *const *out = m_rowPlanes.plane;
    const int *outStride = m_rowPlanes.stride;
    m_lumaRows.run(frame->data[0], frame->linesize[0], out[0], outStride[0], frame->width);
    m_chromaRows.run(frame->data[1], frame->linesize[1], out[1], outStride[1], chromaWidth);
    m_chromaRows.run(frame->data[2], frame->linesize[2], out[2], outStride[2], chromaWidth);
    planes = m_rowPlanes.plane;
    strides = m_rowPlanes.stride;
    rows = size.height;
  }
  // Still needed when the width differs or the picture grows in height, which the row averaging
  // does not handle.
  if (frame->width != size.width || rows != size.height) {
    if (!m_planes.ensure(size)) return false;
    SwsContext *s = sws_getCachedContext(m_scale.release(), frame->width, rows, AV_PIX_FMT_YUV420P,
                                         size.width, size.height, AV_PIX_FMT_YUV420P, kScaleFlags, nullptr,
                                         nullptr, nullptr);
    m_scale.reset(s);
    if (!s) return false;
    // the planes keep the source's range; the conversion below reads it
    setRange(s, fullRange, true);
    if (sws_scale(s, planes, strides, 0, rows, m_planes.plane, m_planes.stride) != size.height) return false;
    planes = m_planes.plane;
    strides = m_planes.stride;
  }
  SwsContext *c = sws_getCachedContext(m_convert.release(), size.width, size.height, AV_PIX_FMT_YUV420P,
                                       size.width, size.height, AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr,
                                       nullptr);
  m_convert.reset(c);
  if (!c) return false;
  // Only the source range is set; the BGRA side keeps its own.
  setRange(c, fullRange, false);
  uint8_t *dst[4] = {pic->bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pic->stride(), 0, 0, 0};
  return sws_scale(c, planes, strides, 0, size.height, dst, dstStride) == size.height;
}

}  // namespace morvane
