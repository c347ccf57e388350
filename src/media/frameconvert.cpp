#include "media/frameconvert.h"

extern "C" {
#include <libavutil/imgutils.h>
}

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
  fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
  VideoPicture *pic = surface->acquire(size);
  if (!pic) return false;
  // the unscaled conversion writes whole groups of 8 pixels and two rows at a time: other sizes
  // would write past the picture buffer
  const bool fast = src == AV_PIX_FMT_YUV420P && size.width % 8 == 0 && size.height % 2 == 0;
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
  SwsContext *s = sws_getCachedContext(m_sws.release(), frame->width, frame->height, src, size.width, size.height,
                                       AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
  m_sws.reset(s);
  if (!s) return false;
  setRange(s, fullRange, false);
  uint8_t *dst[4] = {pic->bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pic->stride(), 0, 0, 0};
  return sws_scale(s, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == size.height;
}

bool FrameConverter::twoPass(const AVFrame *frame, PictureSize size, bool fullRange, VideoPicture *pic) {
  const uint8_t *const *planes = frame->data;
  const int *strides = frame->linesize;
  if (frame->width != size.width || frame->height != size.height) {
    if (!(m_planesSize == size)) {
      m_planes.reset();
      m_planesSize = {};
      uint8_t *p[4] = {};
      int st[4] = {};
      if (av_image_alloc(p, st, size.width, size.height, AV_PIX_FMT_YUV420P, kPlaneAlign) < 0) return false;
      m_planes.reset(p[0]);
      std::copy(p, p + 4, m_plane);
      std::copy(st, st + 4, m_planeStride);
      m_planesSize = size;
    }
    SwsContext *s = sws_getCachedContext(m_scale.release(), frame->width, frame->height, AV_PIX_FMT_YUV420P,
                                         size.width, size.height, AV_PIX_FMT_YUV420P, kScaleFlags, nullptr,
                                         nullptr, nullptr);
    m_scale.reset(s);
    if (!s) return false;
    // the planes keep the source's range; the conversion below reads it
    setRange(s, fullRange, true);
    if (sws_scale(s, frame->data, frame->linesize, 0, frame->height, m_plane, m_planeStride) != size.height)
      return false;
    planes = m_plane;
    strides = m_planeStride;
  }
  SwsContext *c = sws_getCachedContext(m_convert.release(), size.width, size.height, AV_PIX_FMT_YUV420P,
                                       size.width, size.height, AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr,
                                       nullptr);
  m_convert.reset(c);
  if (!c) return false;
  setRange(c, fullRange, false);
  uint8_t *dst[4] = {pic->bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pic->stride(), 0, 0, 0};
  return sws_scale(c, planes, strides, 0, size.height, dst, dstStride) == size.height;
}

}  // namespace morvane
