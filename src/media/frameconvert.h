#pragma once
// Converts decoded frames straight to a surface's current size and publishes them: one swscale
// pass from the decoder's YUV into a pooled BGRA buffer (never full size first, then scaled).
// One converter per decoder; not thread-safe by itself (its decoder serialises calls).

#include "media/ffmpegutil.h"
#include "media/videosurface.h"

namespace morvane {

class FrameConverter {
 public:
  // Returns true when a picture was published; false when the surface shows nothing, has no free
  // buffer, or the frame cannot be converted.
  bool deliver(const AVFrame *frame, VideoSurface *surface);
  bool deliver(const AVFrame *frame, VideoSurface *surface, PictureSize size);

 private:
  ff::SwsPtr m_sws;
};

}  // namespace morvane
