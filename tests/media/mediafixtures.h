#pragma once
// Shared test video: real H.264 from libx264, made once per test program.

#include <vector>

#include "media/testvideo.h"

namespace morvane::testing {

// 704x576, 25 fps, key frame every 25 frames, 50 frames (cached).
const std::vector<EncodedFrame> &mainStream();
// A smaller stream of another size (352x288, 30 frames) for resolution changes.
const std::vector<EncodedFrame> &smallStream();

}  // namespace morvane::testing
