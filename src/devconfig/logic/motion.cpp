/*
 * Converts between pixels on the preview panel, cells of the motion grid and the text form of a
 * cell span, and tracks the dragging of the area outline. A drag is put in order by normalisedDrag
 * and turned into cells by markArea; the way back goes through markedSpan, which shownArea and
 * spanText both use. Spans read from text by parseSpan can be written with markCells. AreaShape is
 * separate: press starts a drag, each move applies one step, and release ends it.
 */
#include "devconfig/logic/motion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devconfig/logic/paramrecords.h"

namespace morvane {

// On 352 x 288 this is 331 / 22 = 15 and 271 / 18 = 15. A panel too small for the cells gives 0,
// which markArea refuses.
CellSize motionCellSize(int panelW, int panelH) {
  return {std::max(0, (panelW - 21) / MotionMaxCol), std::max(0, (panelH - 17) / MotionMaxRow)};
}

Rect normalisedDrag(int x1, int y1, int x2, int y2, int panelW, int panelH) {
  Rect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in order.
  // On a panel 352 wide, a drag from x = 400 to 100 becomes 100 to 351.
  r.left = std::clamp(r.left, 1, std::max(1, panelW - 1));
  r.right = std::clamp(r.right, 1, std::max(1, panelW - 1));
  r.top = std::clamp(r.top, 1, std::max(1, panelH - 1));
  r.bottom = std::clamp(r.bottom, 1, std::max(1, panelH - 1));
  return r;
}

bool markArea(uint8_t (&grid)[32][32], const Rect &r, CellSize cell) {
  if (r.width() <= 0 || r.height() <= 0 || cell.w <= 0 || cell.h <= 0) return false;
  std::memset(grid, 0, sizeof grid);
  for (int i = 0; i < MotionMaxRow; ++i) {
    const int top = i * cell.h, bottom = top + cell.h;
    // Edges that only touch do not overlap. With cells 15 high, an area from 15 to 30 marks row 1
    // but neither row 0 nor row 2.
    if (bottom <= r.top || top >= r.bottom) continue;
    for (int j = 0; j < MotionMaxCol; ++j) {
      const int left = j * cell.w, right = left + cell.w;
      if (right <= r.left || left >= r.right) continue;
      grid[i][j] = 1;
    }
  }
  return true;
}

// For a solid rectangle, as markArea and markCells leave it, these are opposite corners. For other
// shapes they are the first and last cell scanned, not the bounding box.
std::optional<CellSpan> markedSpan(const uint8_t (&grid)[32][32]) {
  std::optional<CellSpan> s;
  for (int i = 0; i < MotionMaxRow; ++i)
    for (int j = 0; j < MotionMaxCol; ++j)
      if (grid[i][j]) {
        if (!s) s = CellSpan{i, j, i, j};
        s->r2 = i;
        s->c2 = j;
      }
  return s;
}

int markedCount(const uint8_t (&grid)[32][32]) {
  int n = 0;
  for (int i = 0; i < MotionMaxRow; ++i)
    for (int j = 0; j < MotionMaxCol; ++j) n += grid[i][j] != 0;
  return n;
}

std::optional<Rect> shownArea(const uint8_t (&grid)[32][32], CellSize cell) {
  const auto s = markedSpan(grid);
  if (!s) return std::nullopt;
  // The + 1 takes in the last cell, as right and bottom are exclusive. With 15 x 15 cells, the
  // span 2,3-4,6 gives left 45, top 30, right 105, bottom 75.
  return Rect{s->c1 * cell.w, s->r1 * cell.h, (s->c2 + 1) * cell.w, (s->r2 + 1) * cell.h};
}

bool markCells(uint8_t (&grid)[32][32], const CellSpan &s) {
  if (s.r1 < 0 || s.c1 < 0 || s.r1 > s.r2 || s.c1 > s.c2 || s.r2 >= MotionMaxRow ||
      s.c2 >= MotionMaxCol)
    return false;
  std::memset(grid, 0, sizeof grid);
  for (int i = s.r1; i <= s.r2; ++i)
    for (int j = s.c1; j <= s.c2; ++j) grid[i][j] = 1;
  return true;
}

std::string spanText(const uint8_t (&grid)[32][32]) {
  const auto s = markedSpan(grid);
  if (!s) return "none";
  // Room for four 32-bit numbers of up to 11 characters, three separators and the closing zero.
  char b[48];
  std::snprintf(b, sizeof b, "%d,%d-%d,%d", s->r1, s->c1, s->r2, s->c2);
  return b;
}

bool parseSpan(const std::string &text, std::optional<CellSpan> &out) {
  if (text == "none") {
    out.reset();
    return true;
  }
  CellSpan s{};
  // Catches text after the last number: "1,2-3,4x" fills five fields instead of four and is
  // refused. `out` is only written once the span has passed.
  char tail;
  if (std::sscanf(text.c_str(), "%d,%d-%d,%d%c", &s.r1, &s.c1, &s.r2, &s.c2, &tail) != 4)
    return false;
  if (s.r1 < 0 || s.c1 < 0 || s.r1 > s.r2 || s.c1 > s.c2 || s.r2 >= MotionMaxRow ||
      s.c2 >= MotionMaxCol)
    return false;
  out = s;
  return true;
}

Rect AreaShape::part(Part p) const {
  const int e = FBold ? 2 : 1;
  switch (p) {
    case LeftEdge: return {FLeft, FTop, FLeft + e, FTop + FHeight};
    case TopBar: return {FLeft, FTop, FLeft + FWidth, FTop + 10};
    case RightEdge: {
      const int x = FLeft + FWidth - e;
      return {x, FTop, x + e, FTop + FHeight};
    }
    case BottomEdge: {
      const int y = FTop + FHeight - e;
      return {FLeft, y, FLeft + FWidth, y + e};
    }
    case Handle: {
      const int x = FLeft + FWidth - 10, y = FTop + FHeight - 10;
      return {x, y, x + 10, y + 10};
    }
  }
  return {};
}

void AreaShape::press(Part p, int x, int y) {
  if (p != TopBar && p != Handle) return;
  FSX = x;
  FSY = y;
  FDown = true;
}

// The host size has to be set first: with a host of 0 x 0, a drag by the top bar puts the shape at
// 0, 0.
void AreaShape::move(Part p, int x, int y) {
  if (!FDown) return;
  const int dx = x - FSX, dy = y - FSY;
  // The start point follows the pointer, so dx and dy are the step since the last event and not
  // the whole drag.
  FSX = x;
  FSY = y;
  if (p == TopBar && FCanMove) {
    FLeft += dx;
    FTop += dy;
    // The max comes last, so a shape wider than its host rests at 0 instead of going negative.
    FLeft = std::max(0, std::min(FLeft, m_hostW - FWidth));
    FTop = std::max(0, std::min(FTop, m_hostH - FHeight));
  } else if (p == Handle && FCanSize) {
    FWidth += dx;
    FHeight += dy;
    FWidth = std::min(FWidth, m_hostW - FLeft);
    FHeight = std::min(FHeight, m_hostH - FTop);
    // The minimum of 50 is applied after the host limit, so it wins where the two clash.
    FWidth = std::max(FWidth, 50);
    FHeight = std::max(FHeight, 50);
  }
}

}  // namespace morvane
