#pragma once
// Where each screen of the wall is drawn (AlignWorkArea): the plain grid, the big-screen block
// with its main-screen cells, the controller rectangles of the wall record that span several
// screens. Pure integer maths on the grid panel's size; the window only places panels.

#include <array>
#include <cstdint>
#include <vector>

#include "core/wallrecords.h"

namespace morvane {

struct WallCell {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool visible = false;  // below rows x columns
  bool front = false;    // wider or higher than one cell: drawn over its neighbours
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The big-screen settings of "Client.ini" ("PIX_X", "PIX_Y", section "DLPInfo").
struct DlpSettings {
  int pixX = 0, pixY = 0;
  int dlpX = 0, dlpWidth = 0, dlpHeight = 0;
  int hasDlp = 0, hasMainDlp = 0, mainDlpNum = 0, dlpSp = 0;
};

struct WallLayout {
  std::vector<WallCell> cells;  // one per screen panel (at least rows x columns)
  int cellWidth = 0, cellHeight = 0;  // iWidth, iHeight
  bool empty = false;  // 0 rows or columns: nothing drawn
};

// Steps 1 to 6 for a `w` x `h` grid panel, `rows` x `cols` screens, controller rectangles from
// `rects` (may be null). `panels` is the number of panels that exist (cells beyond rows x
// columns are returned hidden). A controller rectangle is skipped while PixX or PixY is 0.
WallLayout AlignWorkArea(int w, int h, int rows, int cols, const DlpSettings &dlp,
                         const tWallRect *rects, int panels);

}  // namespace morvane
