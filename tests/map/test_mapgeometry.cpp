// Zoom steps, panel placement and the panel pool.
#include <gtest/gtest.h>

#include "map/mapgeometry.h"

namespace morvane {
namespace {

TEST(MapZoomTest, Steps) {
  struct Case {
    const char *what;
    MapZoom (*step)(MapZoom);
    MapZoom from, to;
  };
  const Case cases[] = {
      {"in from 100", zoomIn, {100, 1000, 700}, {110, 1100, 770}},
      {"in truncates", zoomIn, {110, 1000, 700}, {120, 1090, 763}},
      {"out from 110", zoomOut, {110, 1300, 900}, {100, 1181, 818}},
      {"out at 30 and 1200 wide: 800 is not above 1128", zoomOut, {30, 1200, 900}, {30, 1200, 900}},
      {"out stops at 1128", zoomOut, {100, 1253, 900}, {100, 1253, 900}},
      {"out just above 1128", zoomOut, {100, 1255, 900}, {90, 1129, 810}},
      {"out never at 20", zoomOut, {20, 99999, 9999}, {20, 99999, 9999}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.step(c.from), c.to) << c.what;
  EXPECT_EQ(zoomWheel({100, 1000, 700}, -120).zoom, 110);
  EXPECT_EQ(zoomWheel({100, 1000, 700}, 0).zoom, 110);
  EXPECT_EQ(zoomWheel({110, 2000, 700}, 120).zoom, 100);
  EXPECT_EQ(zoomActual(800, 600), (MapZoom{100, 800, 600}));
}

TEST(MapPanel, PlacedBesideItsSymbolInsideTheHost) {
  // zoom 150: left = trunc(1.5 x 101) + view left + symbol width = 151 - 20 + 48
  EXPECT_EQ(panelPlace(150, 101, 33, 48, -20, 10, 393, 22, 1600, 900), (PanelRect{179, 59, 393, 22}));
  // near the right and bottom edges the panel moves inside
  EXPECT_EQ(panelPlace(100, 1500, 880, 48, 0, 0, 393, 244, 1600, 900), (PanelRect{1207, 656, 393, 244}));
  // a host smaller than the panel: at its top left
  EXPECT_EQ(panelPlace(100, 10, 10, 48, 0, 0, 393, 244, 300, 200), (PanelRect{0, 0, 393, 244}));
  EXPECT_EQ(panelPreviewHeight(400), 300);
  EXPECT_EQ(panelPreviewHeight(393), 294);
}

TEST(MapPanel, PoolReusesFreePanelsAndRefusesASecondForOneCamera) {
  JQCtrlPool pool;
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(pool.get(&a), 0);
  pool.setChannel(0, &a);
  EXPECT_EQ(pool.get(&a), -1);  // already open
  EXPECT_EQ(pool.get(&b), 1);
  pool.setChannel(1, &b);
  pool.free(0);
  EXPECT_EQ(pool.get(&c), 0);  // the closed one again
  pool.setChannel(0, &c);
  EXPECT_EQ(pool.size(), 2);
  pool.forget(&b);
  EXPECT_EQ(pool.channel(1), nullptr);
  EXPECT_TRUE(pool.inUse(1));
}

}  // namespace
}  // namespace morvane
