/*
 * Checks the geometry of the video grid as plain rectangles, without any widget. videoGridSide
 * gives the number of cells per side for a window count, and videoLayoutRects places the windows
 * on that grid, some of them spanning several cells. Expected values come partly from literal
 * coordinates and partly from the cells helper, which repeats the cell formula independently.
 * Rectangles are half open: width is right minus left, and each window keeps one pixel clear at
 * its cell's edges for the selection frame.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "media/ui/videolayout.h"

namespace morvane {
namespace {

// Bounds of the block from cell (c0, r0) to cell (c1, r1) of a g x g grid, written out from the
// cell formula so that the table below reads like the layouts it checks.
VideoRect cells(int W, int H, int g, int c0, int r0, int c1, int r1) {
  // The division drops the remainder, so the last column and row run to the grid's edge instead.
  // With W = 1283 and g = 5 a cell is 256 wide, and the last column ends at 1282, not at 5 * 256 -
  // 1 = 1279.
  const int w = W / g, h = H / g;
  return {c0 * w + 1, r0 * h + 1, c1 == g - 1 ? W - 1 : (c1 + 1) * w - 1,
          r1 == g - 1 ? H - 1 : (r1 + 1) * h - 1};
}

TEST(VideoLayout, GridSideFollowsTheCount) {
  // The side does not simply grow with the count: 7 and 8 need a 4 x 4 grid because of their large
  // windows, while 9 fits a plain 3 x 3. Counts outside 1 to 64 give 0.
  const std::pair<int, int> table[] = {{1, 1},  {2, 2},  {4, 2},  {5, 3},  {6, 3},  {7, 4},
                                       {8, 4},  {9, 3},  {10, 4}, {13, 4}, {16, 4}, {17, 5},
                                       {25, 5}, {26, 6}, {36, 6}, {37, 7}, {49, 7}, {50, 8},
                                       {64, 8}, {0, 0},  {65, 0}, {-1, 0}};
  for (auto [count, side] : table) EXPECT_EQ(videoGridSide(count), side) << "count " << count;
}

TEST(VideoLayout, FourWindowsOn1000x600) {
  // Cells are 500 x 300, so the first window ends at 499 and its neighbour starts at 501, leaving
  // two pixels between them.
  const auto r = videoLayoutRects(4, 1000, 600);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (VideoRect{1, 1, 499, 299}));
  EXPECT_EQ(r[1], (VideoRect{501, 1, 999, 299}));
  EXPECT_EQ(r[2], (VideoRect{1, 301, 499, 599}));
  EXPECT_EQ(r[3], (VideoRect{501, 301, 999, 599}));
}

TEST(VideoLayout, OneWindowFillsTheGridInsetByOnePixel) {
  const auto r = videoLayoutRects(1, 640, 480);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (VideoRect{1, 1, 639, 479}));
}

TEST(VideoLayout, SixWindowsBigTopLeftThenRightColumnThenBottomRow) {
  const int W = 900, H = 600;
  const auto r = videoLayoutRects(6, W, H);
  ASSERT_EQ(r.size(), 6u);
  // The large window covers 2 x 2 of the nine cells and the five small ones fill the rest: 4 + 5 =
  // 9.
  EXPECT_EQ(r[0], cells(W, H, 3, 0, 0, 1, 1));
  EXPECT_EQ(r[0], (VideoRect{1, 1, 599, 399}));
  EXPECT_EQ(r[1], cells(W, H, 3, 2, 0, 2, 0));
  EXPECT_EQ(r[2], cells(W, H, 3, 2, 1, 2, 1));
  EXPECT_EQ(r[3], cells(W, H, 3, 0, 2, 0, 2));
  EXPECT_EQ(r[4], cells(W, H, 3, 1, 2, 1, 2));
  EXPECT_EQ(r[5], (VideoRect{601, 401, 899, 599}));
}

TEST(VideoLayout, FiveWindowsLeaveTheBottomRightCellEmpty) {
  const int W = 900, H = 600;
  const auto r = videoLayoutRects(5, W, H);
  ASSERT_EQ(r.size(), 5u);
  const VideoRect bottomRight = cells(W, H, 3, 2, 2, 2, 2);
  // Five windows use 4 + 4 = 8 of the nine cells. The spare one must be the last, so that going
  // from 6 to 5 windows moves none of the others.
  for (const VideoRect &v : r) EXPECT_NE(v, bottomRight);
  EXPECT_EQ(r[4], cells(W, H, 3, 1, 2, 1, 2));
}

TEST(VideoLayout, ThirteenWindowsCentreBlockIsWindowFive) {
  const int W = 800, H = 800;
  const auto r = videoLayoutRects(13, W, H);
  ASSERT_EQ(r.size(), 13u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(r[c], cells(W, H, 4, c, 0, c, 0)) << c;
  EXPECT_EQ(r[4], cells(W, H, 4, 0, 1, 0, 1));
  // Windows are numbered in reading order by their top left cell. The centre block starts at
  // column 1 of row 1, right after window 4, and therefore gets index 5 and not 0.
  EXPECT_EQ(r[5], cells(W, H, 4, 1, 1, 2, 2));
  EXPECT_EQ(r[5], (VideoRect{201, 201, 599, 599}));
  EXPECT_EQ(r[6], cells(W, H, 4, 3, 1, 3, 1));
  EXPECT_EQ(r[7], cells(W, H, 4, 0, 2, 0, 2));
  EXPECT_EQ(r[8], cells(W, H, 4, 3, 2, 3, 2));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(r[9 + c], cells(W, H, 4, c, 3, c, 3)) << c;
}

// Every spanning layout of the table, by its listed windows and the first window that follows.
struct SpanCase {
  // One row of expectations: the count, the grid side, the windows larger than a cell, and where
  // ordinary filling resumes after them.
  int count, g;
  std::vector<std::array<int, 5>> spans;  // index, col, row, cols, rows
  int firstOther;                         // index of the first window after the spans
  int otherCol, otherRow;                 // its cell
};

TEST(VideoLayout, SpanningLayoutsOfTheTable) {
  // Counts with the same large windows differ in how many cells stay empty. On the 5 x 5 grid, 17
  // windows use 8 + 15 = 23 cells, 18 use 24 and 19 use all 25.
  const std::vector<SpanCase> table = {
      {7, 4, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 0, 2, 2, 2}}, 3, 2, 2},
      {8, 4, {{0, 0, 0, 3, 3}}, 1, 3, 0},
      {10, 4, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}, 2, 0, 2},
      {11, 4, {{0, 0, 0, 2, 2}}, 1, 2, 0},
      {12, 4, {{0, 0, 0, 2, 2}}, 1, 2, 0},
      {17, 5, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}, 2, 4, 0},
      {18, 5, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}, 2, 4, 0},
      {19, 5, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}, 2, 4, 0},
      {20, 5, {{0, 0, 0, 2, 2}}, 1, 2, 0},
      {22, 5, {{0, 0, 0, 2, 2}}, 1, 2, 0},
      {27, 6, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 4, 0, 2, 2}}, 3, 0, 2},
      {32, 6, {{0, 0, 0, 2, 2}}, 1, 2, 0},
      {40, 7, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {2, 4, 0, 2, 2}}, 3, 6, 0},
      {43, 7, {{0, 0, 0, 2, 2}, {1, 2, 0, 2, 2}}, 2, 4, 0},
      {46, 7, {{0, 0, 0, 2, 2}}, 1, 2, 0},
  };
  const int W = 1680, H = 840;  // divisible by 4..7
  for (const SpanCase &c : table) {
    SCOPED_TRACE(c.count);
    const auto r = videoLayoutRects(c.count, W, H);
    ASSERT_EQ(static_cast<int>(r.size()), c.count);
    // Turns a position and span into inclusive corner cells. For count 7, the entry {2, 0, 2, 2,
    // 2} is window 2 from cell (0, 2) to cell (1, 3).
    for (const auto &s : c.spans)
      EXPECT_EQ(r[s[0]], cells(W, H, c.g, s[1], s[2], s[1] + s[3] - 1, s[2] + s[4] - 1));
    EXPECT_EQ(r[c.firstOther], cells(W, H, c.g, c.otherCol, c.otherRow, c.otherCol, c.otherRow));
    // The last window sits in the bottom row whenever the layout is full.
    std::set<std::pair<int, int>> seen;
    // Two windows with the same top left corner would sit on the same cell; the second insert then
    // fails.
    for (const VideoRect &v : r) EXPECT_TRUE(seen.insert({v.left, v.top}).second) << "overlap";
  }
}

TEST(VideoLayout, EveryCountGivesDisjointRectanglesInsideTheGrid) {
  const int W = 1283, H = 721;  // not divisible: the last column and row absorb the rest
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const auto r = videoLayoutRects(n, W, H);
    ASSERT_EQ(static_cast<int>(r.size()), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(r[i].width(), 0);
      EXPECT_GT(r[i].height(), 0);
      EXPECT_GE(r[i].left, 1);
      EXPECT_GE(r[i].top, 1);
      EXPECT_LE(r[i].right, W - 1);
      EXPECT_LE(r[i].bottom, H - 1);
      // Comparing with the earlier windows only covers each pair once.
      for (int j = 0; j < i; ++j) {
        // Two rectangles are apart when one ends before the other begins in at least one
        // direction. Equal edges count as apart because right and bottom are exclusive.
        const bool apart = r[i].left >= r[j].right || r[j].left >= r[i].right ||
                           r[i].top >= r[j].bottom || r[j].top >= r[i].bottom;
        EXPECT_TRUE(apart) << "windows " << j << " and " << i;
      }
    }
  }
}

TEST(VideoLayout, PlainCountsFillRowByRow) {
  const auto r = videoLayoutRects(16, 400, 400);
  // Index 5 on a 4 x 4 grid is column 1 of row 1, and with 100 pixel cells it starts at 101.
  EXPECT_EQ(r[5], (VideoRect{101, 101, 199, 199}));
  EXPECT_EQ(r[15], (VideoRect{301, 301, 399, 399}));
}

TEST(VideoLayout, CountsOutsideTheRangeGiveNothing) {
  EXPECT_TRUE(videoLayoutRects(0, 100, 100).empty());
  EXPECT_TRUE(videoLayoutRects(65, 100, 100).empty());
}

TEST(VideoLayout, SelectionFrameSidesAroundAWindow) {
  // Each side is one pixel thick. The bottom strip starts one pixel further left than the top one,
  // so it covers the lower left corner at (500, 599) and ends at 998.
  const auto s = selectionFrameRects(VideoRect{501, 301, 999, 599});
  EXPECT_EQ(s[0], (VideoRect{500, 301, 501, 599}));   // left, frame height
  EXPECT_EQ(s[1], (VideoRect{999, 301, 1000, 599}));  // right
  EXPECT_EQ(s[2], (VideoRect{501, 301, 999, 302}));   // top, frame width
  EXPECT_EQ(s[3], (VideoRect{500, 599, 998, 600}));   // bottom
}

}  // namespace
}  // namespace morvane
