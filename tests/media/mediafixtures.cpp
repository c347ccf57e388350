/*
 * Encodes each test stream on its first use and keeps it in a function-local static, so later
 * calls return the same frames without encoding again.
 */
#include "mediafixtures.h"

namespace morvane::testing {

const std::vector<EncodedFrame> &mainStream() {
  static const std::vector<EncodedFrame> frames = [] {
    TestVideoOptions o;
    return encodeTestVideo(o);
  }();
  return frames;
}

const std::vector<EncodedFrame> &smallStream() {
  static const std::vector<EncodedFrame> frames = [] {
    TestVideoOptions o;
    o.width = 352;
    o.height = 288;
    o.frames = 30;
    o.gop = 10;
    o.seed = 3;
    return encodeTestVideo(o);
  }();
  return frames;
}

}  // namespace morvane::testing
