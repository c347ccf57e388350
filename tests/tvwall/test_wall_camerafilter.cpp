// The camera page's two filter boxes: which rows of the camera tree stay, which open.

#include <gtest/gtest.h>

#include "tvwall/logic/camerafilter.h"

using namespace morvane;

namespace {

// 0 平台A
//   1 大厅
//     2 enc0
//       3 门口cam01   AAAA000001
//       4 走廊cam02   AAAA000002
//   5 停车场
//     6 Enc1
//       7 入口Cam01   BBBB000001
const std::vector<CameraFilterItem> kTree = {
    {"平台A", "", -1},         {"大厅", "", 0},
    {"enc0", "", 1},           {"门口cam01", "AAAA000001", 2},
    {"走廊cam02", "AAAA000002", 2}, {"停车场", "", 0},
    {"Enc1", "", 5},           {"入口Cam01", "BBBB000001", 6},
};

std::vector<int> rowsOf(const std::vector<bool> &v) {
  std::vector<int> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]) out.push_back(static_cast<int>(i));
  return out;
}

}  // namespace

TEST(CameraFilter, NameAndIdBoxes) {
  struct Case {
    const char *name, *id;
    std::vector<int> visible, expand;
    int matches;
  };
  const Case cases[] = {
      {"", "", {0, 1, 2, 3, 4, 5, 6, 7}, {}, 0},
      // Latin letters in any case; the ancestors show and open
      {"CAM01", "", {0, 1, 2, 3, 5, 6, 7}, {0, 1, 2, 5, 6}, 2},
      // a matching folder brings everything under it
      {"大厅", "", {0, 1, 2, 3, 4}, {0, 1, 2}, 4},
      {"", "bbbb", {0, 5, 6, 7}, {0, 5, 6}, 1},
      // both boxes together
      {"cam0", "000002", {0, 1, 2, 4}, {0, 1, 2}, 1},
      {"大厅", "bbbb", {}, {}, 0},
      // folders have no camera ID
      {"", "平台", {}, {}, 0},
      {"nothing", "", {}, {}, 0},
  };
  for (const Case &c : cases) {
    const CameraFilterResult r = filterCameras(kTree, c.name, c.id);
    EXPECT_EQ(rowsOf(r.visible), c.visible) << c.name << " / " << c.id;
    EXPECT_EQ(rowsOf(r.expand), c.expand) << c.name << " / " << c.id;
    EXPECT_EQ(r.matches, c.matches) << c.name << " / " << c.id;
  }
}

TEST(CameraFilter, ParentIndexesThatDoNotPointBackAreTopRows) {
  // a row naming itself or a later row as parent must not loop or read past the list
  const std::vector<CameraFilterItem> bad = {{"a cam", "X1", 0}, {"b cam", "X2", 5}, {"c", "", -1}};
  const CameraFilterResult r = filterCameras(bad, "cam", "");
  EXPECT_EQ(rowsOf(r.visible), (std::vector<int>{0, 1}));
  EXPECT_TRUE(rowsOf(r.expand).empty());
}
