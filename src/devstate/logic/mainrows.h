#pragma once
// The main device tree as the rows the state tables are built from, for the desktop client's
// tree (DevTree) and the headless client's (TreeModel). UI thread.

#include <vector>

#include "devstate/logic/statetables.h"
#include "live/logic/devtree.h"
#include "model/cells.h"

namespace morvane {

std::vector<MainTreeRow> mainTreeRows(const DevTree &tree);
std::vector<MainTreeRow> mainTreeRows(const TreeModel &tree);

}  // namespace morvane
