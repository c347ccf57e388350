#pragma once
// The screen grid's selection and the join built from it: a Shift block between two corners,
// and the join of the selected screens as the platform reads it. Pure.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/wallrecords.h"

namespace morvane {

// Screens whose row and column lie between those of `a` and `b` (inclusive), ascending, on a
// wall of `cols` columns and `count` screens.
std::vector<int> blockBetween(int a, int b, int cols, int count);

struct JoinPlan {
  std::vector<int> screens;  // ascending; screens.front() is the first
  int rows = 0, cols = 0;    // m / w and w
};

enum class JoinRefusal { none, nothingSelected, noSource };

// Join of the `selected` (blue) screens: w = selected screens in the first one's row. A
// selected screen without a source label refuses the join ("请先链接输出.").
std::optional<JoinPlan> planJoin(std::vector<int> selected, int cols,
                                 const std::function<bool(int screen)> &hasSource,
                                 JoinRefusal &why);

// The link row of a join as the mirror records it: the screens, then -1.
void recordJoin(tTVWall &wall, const JoinPlan &plan);

// For each link row with two or more screens: first screen -> its members (the rows of a wall
// another client joined, re-read from the mirror).
std::vector<std::vector<int>> linkRows(const tTVWall &wall);

}  // namespace morvane
