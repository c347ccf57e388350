#include "media/ui/videolayout.h"

#include <algorithm>

namespace morvane {
namespace {

// A window that covers several cells: top-left cell and size in cells.
struct Span {
  int index;
  int col;
  int row;
  int cols;
  int rows;
};

struct SpanLayout {
  int counts[3];  // window counts this arrangement serves (0 = unused slot)
  std::vector<Span> spans;
};

// Counts that do not simply fill the grid in row order. The windows not listed here take the
// remaining cells in row order.
const std::vector<SpanLayout> &spanLayouts() {
  static const std::vector<SpanLayout> table = {
      {{5, 6, 0}, {{0, 0, 0, 2, 2}}},
      {{7, 0, 0}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 0, 2, 2, 2}}},
      {{8, 0, 0}, {{0, 0, 0, 3, 3}}},
      {{10, 0, 0}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}},
      {{11, 12, 0}, {{0, 0, 0, 2, 2}}},
      {{13, 0, 0}, {{5, 1, 1, 2, 2}}},
      {{17, 18, 19}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}},
      {{20, 21, 22}, {{0, 0, 0, 2, 2}}},
      {{27, 0, 0}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 4, 0, 2, 2}}},
      {{32, 0, 0}, {{0, 0, 0, 2, 2}}},
      {{40, 0, 0}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 4, 0, 2, 2}}},
      {{43, 0, 0}, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}},
      {{46, 0, 0}, {{0, 0, 0, 2, 2}}},
  };
  return table;
}

const std::vector<Span> *spansFor(int count) {
  for (const SpanLayout &l : spanLayouts())
    if (std::find(std::begin(l.counts), std::end(l.counts), count) != std::end(l.counts))
      return &l.spans;
  return nullptr;
}

}  // namespace

int videoGridSide(int count) {
  if (count < cnMinVideo || count > cnMaxVideo) return 0;
  if (count == 1) return 1;
  if (count <= 4) return 2;
  if (count == 5 || count == 6 || count == 9) return 3;
  if (count <= 16) return 4;
  if (count <= 25) return 5;
  if (count <= 36) return 6;
  if (count <= 49) return 7;
  return 8;
}

std::vector<VideoRect> videoLayoutRects(int count, int width, int height) {
  const int g = videoGridSide(count);
  if (g == 0) return {};
  const int w = width / g;
  const int h = height / g;
  // Bounds of the block of cells from (c0, r0) to (c1, r1), both inclusive.
  auto block = [&](int c0, int r0, int c1, int r1) {
    VideoRect r;
    r.left = c0 * w + 1;
    r.top = r0 * h + 1;
    r.right = (c1 == g - 1) ? width - 1 : (c1 + 1) * w - 1;
    r.bottom = (r1 == g - 1) ? height - 1 : (r1 + 1) * h - 1;
    return r;
  };

  std::vector<VideoRect> rects(count);
  std::vector<bool> placed(count, false);
  std::vector<bool> taken(g * g, false);
  if (const std::vector<Span> *spans = spansFor(count)) {
    for (const Span &s : *spans) {
      rects[s.index] = block(s.col, s.row, s.col + s.cols - 1, s.row + s.rows - 1);
      placed[s.index] = true;
      for (int r = s.row; r < s.row + s.rows; ++r)
        for (int c = s.col; c < s.col + s.cols; ++c) taken[r * g + c] = true;
    }
  }
  int cell = 0;
  for (int i = 0; i < count; ++i) {
    if (placed[i]) continue;
    while (cell < g * g && taken[cell]) ++cell;
    if (cell >= g * g) break;  // cannot happen for the table above; keeps a bad entry harmless
    rects[i] = block(cell % g, cell / g, cell % g, cell / g);
    taken[cell] = true;
  }
  return rects;
}

std::array<VideoRect, 4> selectionFrameRects(const VideoRect &r) {
  const int w = r.width();
  const int h = r.height();
  return {
      VideoRect{r.left - 1, r.top, r.left, r.top + h},                // left side
      VideoRect{r.right, r.top, r.right + 1, r.top + h},              // right side
      VideoRect{r.left, r.top, r.left + w, r.top + 1},                // top side
      VideoRect{r.left - 1, r.bottom, r.left - 1 + w, r.bottom + 1},  // bottom side
  };
}

}  // namespace morvane
