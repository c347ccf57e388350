#pragma once
// The motion-detection grid on the preview panel (18 rows x 22 columns of the 32 x 32 byte
// grid) and the geometry of the area outline shape. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"

namespace morvane {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect &) const = default;
};

struct CellSize {
  int w, h;
};
// (panel width - 21) div 22, (panel height - 17) div 18: 15 x 15 on 352 x 288.
CellSize motionCellSize(int panelW, int panelH);
// The rectangle between two points, left < right and top < bottom, kept one pixel inside a
// panel of the given size.
Rect normalisedDrag(int x1, int y1, int x2, int y2, int panelW, int panelH);

// Marks the area: the whole grid is cleared first, then every cell (row < 18, column < 22)
// the rectangle overlaps is marked; an area inside one column marks that column. A rectangle
// without width or height changes nothing and gives false.
bool markArea(uint8_t (&grid)[32][32], const Rect &r, CellSize cell);
// First and last marked cell (scanning rows, then columns), nullopt when none.
struct CellSpan {
  int r1, c1, r2, c2;
};
std::optional<CellSpan> markedSpan(const uint8_t (&grid)[32][32]);
int markedCount(const uint8_t (&grid)[32][32]);
// "显示区域": from the first marked cell to the far corner of the last one.
std::optional<Rect> shownArea(const uint8_t (&grid)[32][32], CellSize cell);
// Marks the cells rows r1..r2, columns c1..c2 (the grid cleared first). False, nothing
// changed, when the span is outside the 18 x 22 cells or reversed.
bool markCells(uint8_t (&grid)[32][32], const CellSpan &s);
// "R1,C1-R2,C2" or "none"; parse gives nullopt for "none", false for a bad text.
std::string spanText(const uint8_t (&grid)[32][32]);
bool parseSpan(const std::string &text, std::optional<CellSpan> &out);

// The area outline: four edges, a top bar and a 10 x 10 resize handle, moved by the top bar
// and resized by the handle, kept inside its host.
class AreaShape {
 public:
  enum Part { LeftEdge, TopBar, RightEdge, BottomEdge, Handle };
  AreaShape() = default;  // 50 x 50 at (0, 0), movable and sizable
  AreaShape(int hostW, int hostH) : m_hostW(hostW), m_hostH(hostH) {}

  void setHost(int w, int h) { m_hostW = w; m_hostH = h; }
  void setGeometry(int l, int t, int w, int h) { FLeft = l; FTop = t; FWidth = w; FHeight = h; }
  int left() const { return FLeft; }
  int top() const { return FTop; }
  int width() const { return FWidth; }
  int height() const { return FHeight; }
  bool bold() const { return FBold; }
  void setBold(bool b) { FBold = b; }
  bool canMove() const { return FCanMove; }
  bool canSize() const { return FCanSize; }
  void setCanMove(bool b) { FCanMove = b; }
  void setCanSize(bool b) { FCanSize = b; }
  // The rectangle of a part in host coordinates; the handle only when sizable.
  Rect part(Part p) const;
  bool handleShown() const { return FCanSize; }

  // Pointer events on a part, in host coordinates.
  void press(Part p, int x, int y);
  void move(Part p, int x, int y);
  void release() { FDown = false; }
  bool down() const { return FDown; }

 private:
  int m_hostW = 0, m_hostH = 0;
  int FLeft = 0, FTop = 0, FWidth = 50, FHeight = 50;
  bool FBold = false, FCanMove = true, FCanSize = true, FDown = false;
  int FSX = 0, FSY = 0;
};

}  // namespace morvane
