/*
 * Computes, from the size of the grid panel and the row and column counts, the pixel rectangle of
 * each wall screen. AlignWorkArea first lays out a regular grid, with an optional block of wider
 * cells, and then overwrites single cells with controller rectangles scaled from controller pixels
 * to panel pixels. The later steps build on the cell size and on the first cell's corner, so their
 * order matters.
 */
#include "tvwall/logic/wallgeometry.h"

#include <algorithm>

namespace morvane {
namespace {

// Step 3: the fixed controller windows of the DLP_SP site.
bool specialRect(int s, tWallRect &r) {
  switch (s) {
    case 41: r = {17280, 4320, 19200, 4820}; return true;
    case 48: r = {5760, 4320, 7680, 5400}; return true;
    case 49: r = {11520, 4320, 13440, 5400}; return true;
    case 40: case 42: case 43: case 44: case 45: case 46: case 47:
      // This rectangle passes the validity test in AlignWorkArea but scales to zero size while a
      // cell is smaller than pixX by pixY, so these screens shrink to a point at the first cell's
      // corner.
      r = {0, 0, 1, 1};
      return true;
    default: return false;
  }
}

}  // namespace

WallLayout AlignWorkArea(int w, int h, int rows, int cols, const DlpSettings &dlp,
                         const tWallRect *rects, int panels) {
  WallLayout out;
  const int n = std::max(0, rows) * std::max(0, cols);
  out.cells.resize(static_cast<size_t>(std::max(panels, n)));
  if (rows <= 0 || cols <= 0) {
    out.empty = true;
    return out;
  }
  // 1. cell size
  const int iH = h * 56 / 100;
  // 56 percent of the height stays free, half of it above the grid: h = 1000 and 4 rows give iH =
  // 560, cells 110 high and a first top of 280.
  const int iHeight = (h - iH) / rows;
  const bool block = dlp.dlpSp != 1 && dlp.hasDlp == 1;
  const int iWidth = block ? (w - dlp.dlpWidth * 20 - 20) / cols : (w - 20) / cols;
  out.cellWidth = iWidth;
  out.cellHeight = iHeight;
  const int iDlpWidth = iWidth + 20;
  const int iDlpHeight = dlp.dlpHeight == 0 ? iHeight + 10 : (h - iH) / dlp.dlpHeight;
  // 2. cell rectangles
  int mainCount = 0;
  for (int p = 0; p < rows; ++p) {
    for (int j = 0; j < cols; ++j) {
      WallCell &c = out.cells[static_cast<size_t>(p * cols + j)];
      const bool inBlock = block && j >= dlp.dlpX && j < dlp.dlpX + dlp.dlpWidth;
      if (inBlock) {
        c.left = (j - dlp.dlpX) * iDlpWidth + dlp.dlpX * iWidth + 10;
        c.right = c.left + iDlpWidth;
        c.top = p * iDlpHeight + iH / 2;
        // Block rows from dlpHeight down are main-screen cells, counted row by row; those beyond
        // mainDlpNum are moved down to 4000.
        if (p >= dlp.dlpHeight) {
          c.top += 40;
          ++mainCount;
          if (dlp.hasMainDlp != 1 || mainCount > dlp.mainDlpNum) c.top = 4000;
        }
        c.bottom = c.top + iDlpHeight;
      } else {
        // Columns right of the block move by the extra 20 pixels of each block column, so 4 block
        // columns shift them by 80.
        const int shift = block && j >= dlp.dlpX + dlp.dlpWidth ? dlp.dlpWidth * (iDlpWidth - iWidth) : 0;
        c.left = j * iWidth + 10 + shift;
        c.right = (j + 1) * iWidth + 10 + shift;
        c.top = p * iHeight + iH / 2;
        c.bottom = (p + 1) * iHeight + iH / 2;
      }
    }
  }
  // 3-4. controller rectangles (screens 0..59)
  const int x0 = out.cells[0].left, y0 = out.cells[0].top;
  if (dlp.pixX > 0 && dlp.pixY > 0) {
    for (int s = 0; s < 60 && s < n; ++s) {
      tWallRect r{};
      if (!(dlp.dlpSp == 1 && specialRect(s, r))) {
        if (!rects) continue;
        r = rects[s];
      }
      if (!(0 <= r.Left && r.Left < r.Right && 0 <= r.Top && r.Top < r.Bottom)) continue;
      WallCell &c = out.cells[static_cast<size_t>(s)];
      // The product is taken in 64 bits before dividing. With pixX 1920, iWidth 100 and x0 10, a
      // Left of 17280 gives 910.
      c.left = static_cast<int>(int64_t(iWidth) * r.Left / dlp.pixX + x0);
      c.right = static_cast<int>(int64_t(iWidth) * r.Right / dlp.pixX + x0);
      c.top = static_cast<int>(int64_t(iHeight) * r.Top / dlp.pixY + y0);
      c.bottom = static_cast<int>(int64_t(iHeight) * r.Bottom / dlp.pixY + y0);
    }
  }
  // 5-6. shown below rows x columns; a cell bigger than one screen comes to the front
  for (size_t s = 0; s < out.cells.size(); ++s) {
    WallCell &c = out.cells[s];
    c.visible = static_cast<int>(s) < n;
    c.front = c.visible && (c.width() > iWidth || c.height() > iHeight);
  }
  return out;
}

}  // namespace morvane
