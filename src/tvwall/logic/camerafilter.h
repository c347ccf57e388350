#pragma once
// The two filter boxes over the wall's camera tree: one by name, one by camera ID. Pure, so
// the rule is tested without widgets.

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One row of the camera tree in tree order (a parent before its children).
struct CameraFilterItem {
  std::string text;      // UTF-8, as shown
  std::string cameraId;  // the channel key; empty for platforms, cells and devices
  int parent = -1;       // index of the parent row, -1 at the top
};

struct CameraFilterResult {
  std::vector<bool> visible;  // per row
  std::vector<bool> expand;   // per row: an ancestor of a match, opened so the match shows
  int matches = 0;            // rows that match both boxes themselves (or under a named folder)
};

// A row matches when its own text or an ancestor's contains `name` and its camera ID contains
// `id` (both case-insensitive for Latin letters; an empty box matches everything, and a row
// without an ID never matches a non-empty ID box). A row shows when it or a row below it
// matches. Both boxes empty: everything shows and nothing is opened.
CameraFilterResult filterCameras(const std::vector<CameraFilterItem> &items, std::string_view name,
                                 std::string_view id);

}  // namespace morvane
