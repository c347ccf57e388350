#pragma once
// Layout maths of the video window grid: which rectangle each of the 1..64 windows takes for a
// given window count and grid size. Pure functions, no widgets, callable from any thread.

#include <array>
#include <vector>

namespace morvane {

// Bounds in pixels of the grid, as left/top/right/bottom where right and bottom are exclusive
// (width = right - left), the way the grid hands them to its window frames.
struct VideoRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const VideoRect &) const = default;
};

inline constexpr int cnMinVideo = 1;
inline constexpr int cnMaxVideo = 64;
// Height of the caption strip above every video area.
inline constexpr int cnVideoCaptionHeight = 12;

// Cells per side of the square grid for `count` windows; 0 when count is outside 1..64.
int videoGridSide(int count);

// One rectangle per window 0..count-1 for a grid of width x height pixels; empty when count is
// outside 1..64. Some counts give windows that span several cells; every cell is inset by one
// pixel, except that the last column and row reach the grid's right and bottom edge minus one.
std::vector<VideoRect> videoLayoutRects(int count, int width, int height);

// The four one-pixel sides (left, right, top, bottom) of the selection frame drawn around a
// window with bounds `r`.
std::array<VideoRect, 4> selectionFrameRects(const VideoRect &r);

}  // namespace morvane
