#include "media/frameconvert.h"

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

}  // namespace

bool FrameConverter::deliver(const AVFrame *frame, VideoSurface *surface) {
  if (!surface) return false;
  return deliver(frame, surface, surface->targetSize());
}

bool FrameConverter::deliver(const AVFrame *frame, VideoSurface *surface, PictureSize size) {
  if (!frame || !surface || size.empty() || frame->width <= 0 || frame->height <= 0) return false;
  bool fullRange = false;
  const AVPixelFormat src = plainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
  if (src == AV_PIX_FMT_NONE) return false;
  SwsContext *s = sws_getCachedContext(m_sws.release(), frame->width, frame->height, src, size.width,
                                       size.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
  m_sws.reset(s);
  if (!s) return false;
  if (fullRange || frame->color_range == AVCOL_RANGE_JPEG) {
    int *inv, *tbl, srcRange, dstRange, bri, con, sat;
    if (sws_getColorspaceDetails(s, &inv, &srcRange, &tbl, &dstRange, &bri, &con, &sat) >= 0) {
      sws_setColorspaceDetails(s, inv, 1, tbl, dstRange, bri, con, sat);
    }
  }
  VideoPicture *pic = surface->acquire(size);
  if (!pic) return false;
  uint8_t *dst[4] = {pic->bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pic->stride(), 0, 0, 0};
  const int rows = sws_scale(s, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  if (rows != size.height) {
    surface->discard(pic);
    return false;
  }
  surface->publish(pic);
  return true;
}

}  // namespace morvane
