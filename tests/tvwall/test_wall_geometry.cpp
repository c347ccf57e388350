// Where the screens are drawn: a table of wall panels and big-screen settings against the cell
// rectangles worked out by hand from the layout rules.

#include <gtest/gtest.h>

#include "tvwall/logic/wallgeometry.h"

using namespace morvane;

namespace {

struct Want {
  int screen, left, top, right, bottom;
  bool visible, front;
};

struct Case {
  const char *name;
  int w, h, rows, cols;
  DlpSettings dlp;
  std::vector<std::pair<int, tWallRect>> rects;
  std::vector<Want> want;
};

}  // namespace

TEST(WallGeometry, AlignWorkAreaTable) {
  // 1000 x 500: iH = 280, band 140 above; 4 x 4 plain: iWidth 245, iHeight 55.
  const Case cases[] = {
      {"plain 4x4", 1000, 500, 4, 4, {}, {},
       {{0, 10, 140, 255, 195, true, false}, {5, 255, 195, 500, 250, true, false},
        {15, 745, 305, 990, 360, true, false}, {16, 0, 0, 0, 0, false, false}}},
      // block of 2 columns from column 1, 2 rows high: iWidth (1000-40-20)/4 = 235,
      // iDlpWidth 255, iDlpHeight 220/2 = 110; rows 2 and 3 are main cells, only 1 allowed.
      {"big-screen block", 1000, 500, 4, 4, {0, 0, 1, 2, 2, 1, 1, 1, 0}, {},
       {{0, 10, 140, 245, 195, true, false},
        {1, 245, 140, 500, 250, true, true},
        {2, 500, 140, 755, 250, true, true},
        {3, 755, 140, 990, 195, true, false},   // right of the block: shifted by 2 x 20
        {9, 245, 400, 500, 510, true, true},    // first main cell: 2 x 110 + 140 + 40
        {10, 500, 4000, 755, 4110, true, true}, // second main cell: beyond MainDlpNum
        {13, 245, 4000, 500, 4110, true, true}}},
      // DlpHeight 0: block cells are iHeight + 10 high and every row is a main row; without
      // main screens they all leave the sight. iWidth 240, iDlpWidth 260.
      {"DlpHeight 0, no main screens", 1000, 500, 4, 4, {0, 0, 0, 1, 0, 1, 0, 0, 0}, {},
       {{0, 10, 4000, 270, 4065, true, true}, {1, 270, 140, 510, 195, true, false}}},
      // controller rectangle spanning 2 x 2 screens of 1920 x 1080 from screen 0's corner
      {"spanning rectangle", 1000, 500, 4, 4, {1920, 1080, 0, 0, 0, 0, 0, 0, 0},
       {{5, {1920, 1080, 5760, 3240}}},
       {{5, 255, 195, 745, 305, true, true}, {6, 500, 195, 745, 250, true, false}}},
      {"PixX 0 skips rectangles", 1000, 500, 4, 4, {0, 1080, 0, 0, 0, 0, 0, 0, 0},
       {{5, {1920, 1080, 5760, 3240}}}, {{5, 255, 195, 500, 250, true, false}}},
      // DLP_SP = 1: screen 41 is drawn at its fixed controller window whatever was sent
      {"DLP_SP screen 41", 1000, 500, 8, 8, {1920, 1080, 0, 0, 0, 0, 0, 0, 1},
       {{41, {0, 0, 1920, 1080}}},
       // iWidth 122, iHeight 27, X0 10, Y0 140: 122*17280/1920+10 = 1108
       {{41, 1108, 248, 1230, 260, true, false}, {40, 10, 140, 10, 140, true, false}}},
      {"0 rows", 1000, 500, 0, 4, {}, {}, {}},
  };
  for (const Case &c : cases) {
    std::vector<tWallRect> rects(61, tWallRect{0, 0, 0, 0});
    for (auto &[s, r] : c.rects) rects[static_cast<size_t>(s)] = r;
    const WallLayout l = AlignWorkArea(c.w, c.h, c.rows, c.cols, c.dlp, rects.data(), 20);
    if (c.rows == 0) {
      EXPECT_TRUE(l.empty) << c.name;
      for (const WallCell &cell : l.cells) EXPECT_FALSE(cell.visible) << c.name;
      continue;
    }
    for (const Want &w : c.want) {
      const WallCell &cell = l.cells.at(static_cast<size_t>(w.screen));
      EXPECT_EQ(cell.left, w.left) << c.name << " screen " << w.screen;
      EXPECT_EQ(cell.top, w.top) << c.name << " screen " << w.screen;
      EXPECT_EQ(cell.right, w.right) << c.name << " screen " << w.screen;
      EXPECT_EQ(cell.bottom, w.bottom) << c.name << " screen " << w.screen;
      EXPECT_EQ(cell.visible, w.visible) << c.name << " screen " << w.screen;
      EXPECT_EQ(cell.front, w.front) << c.name << " screen " << w.screen;
    }
  }
}
