/*
 * Turns a selection on the screen grid into a rectangular block or a join plan, and converts
 * between join plans and the link rows of the wall record. Screens are numbered row by row from 0,
 * so dividing by the column count gives the row and the remainder gives the column.
 */
#include "tvwall/logic/wallselect.h"

#include <algorithm>

namespace morvane {

std::vector<int> blockBetween(int a, int b, int cols, int count) {
  std::vector<int> out;
  if (cols <= 0 || a < 0 || b < 0 || a >= count || b >= count) return out;
  // Rows and columns are ordered separately, so a and b may be any two opposite corners: with 8
  // columns, 3 and 17 give 1-3, 9-11 and 17-19.
  const int r0 = std::min(a / cols, b / cols), r1 = std::max(a / cols, b / cols);
  const int c0 = std::min(a % cols, b % cols), c1 = std::max(a % cols, b % cols);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) out.push_back(r * cols + c);
  return out;
}

std::optional<JoinPlan> planJoin(std::vector<int> selected, int cols,
                                 const std::function<bool(int)> &hasSource, JoinRefusal &why) {
  why = JoinRefusal::none;
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty() || cols <= 0) {
    why = JoinRefusal::nothingSelected;
    return std::nullopt;
  }
  for (int s : selected)
    if (!hasSource(s)) {
      why = JoinRefusal::noSource;
      return std::nullopt;
    }
  const int row = selected.front() / cols;
  const int w = static_cast<int>(
      std::count_if(selected.begin(), selected.end(), [&](int s) { return s / cols == row; }));
  JoinPlan p;
  p.screens = std::move(selected);
  p.cols = w;
  // w is at least 1, because the first screen counts itself. With 4 columns, screens 0, 1, 4 and 5
  // give w = 2 and 2 rows.
  p.rows = static_cast<int>(p.screens.size()) / w;
  return p;
}

void recordJoin(tTVWall &wall, const JoinPlan &plan) {
  const int first = plan.screens.front();
  if (first < 0 || first >= cnWallLinkRows) return;  // the mirror keeps rows 0..60 only
  // Writes the whole row, so members of an earlier, longer join are replaced by -1.
  for (int e = 0; e < cnWallLinkEntries; ++e)
    wall.flinks[first][e] = static_cast<size_t>(e) < plan.screens.size() ? plan.screens[e] : -1;
}

std::vector<std::vector<int>> linkRows(const tTVWall &wall) {
  std::vector<std::vector<int>> out(cnWallLinkRows);
  for (int r = 0; r < cnWallLinkRows; ++r) {
    std::vector<int> m;
    for (int e = 0; e < cnWallLinkEntries && wall.flinks[r][e] >= 0; ++e) m.push_back(wall.flinks[r][e]);
    // A row counts as a join if it has two or more members and starts with its own index.
    if (m.size() >= 2 && m.front() == r) out[static_cast<size_t>(r)] = std::move(m);
  }
  return out;
}

}  // namespace morvane
