// The time line's maths: span, mapping, zoom steps, ruler marks, bars and the drag.

#include <gtest/gtest.h>

#include <cmath>

#include "core/oletime.h"
#include "playback/logic/timeaxismodel.h"

using namespace morvane;

namespace {
double at(int h, int m = 0) { return oleFromLocal(2024, 3, 1, h, m, 0); }
}  // namespace

TEST(TimeAxis, SpanAroundPlayTimeAndHourMarks) {
  TimeAxisModel a;
  a.setWidth(1000);
  a.SetPlayTime(at(12));
  EXPECT_NEAR(a.BeginTime(), at(6), 1e-9);
  EXPECT_NEAR(a.EndTime(), at(18), 1e-9);
  ASSERT_FALSE(a.marks().empty());
  for (const TTimeMark &m : a.marks()) {
    const OleParts p = oleToParts(m.dtTime + 1e-7);
    EXPECT_EQ(p.minute, 0);
    EXPECT_EQ(m.fLocation, std::round(a.GetLocationByTime(m.dtTime)));
  }
  EXPECT_EQ(a.marks().size(), 13u);  // 06:00 .. 18:00
  // the inverse mapping: x = 100 + location
  EXPECT_NEAR(a.GetTimeByX(100 + a.GetLocationByTime(at(9))), at(9), 1e-9);
}

TEST(TimeAxis, ZoomStepsAndMarkIntervals) {
  TimeAxisModel a;
  a.setWidth(1000);
  a.SetPlayTime(at(12));
  const double expected[] = {6, 4, 2, 1, 0.5};
  const int minutes[] = {30, 30, 10, 5, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(a.zoomIn());
    EXPECT_DOUBLE_EQ(a.ScaleWidth(), expected[i]);
    EXPECT_EQ(a.markMinutes(), minutes[i]);
  }
  EXPECT_FALSE(a.zoomIn());  // "+" seven times from 12 h ends at 0.5 h
  EXPECT_DOUBLE_EQ(a.ScaleWidth(), 0.5);
  while (a.zoomOut()) {
  }
  EXPECT_DOUBLE_EQ(a.ScaleWidth(), 24);
  EXPECT_EQ(a.markMinutes(), 120);
  EXPECT_FALSE(a.zoomOut());
}

TEST(TimeAxis, BarsAreFloatingPointAndClipped) {
  TimeAxisModel a;
  a.setWidth(1000);
  a.SetPlayTime(at(12));
  struct Row {
    double b, e;
    bool drawn;
    double x, w;
  } rows[] = {
      {at(10), at(11), true, 100 + 1000.0 * 4 / 12, 1000.0 / 12},
      {at(5), at(7), true, 100, 1000.0 / 12},  // starts before the span: from the labels' edge
      {at(1), at(2), false, 0, 0},             // wholly before
      {at(20), at(22), false, 0, 0},           // wholly after
      {at(11), at(10), false, 0, 0},           // inverted
  };
  for (const Row &r : rows) {
    AxisBar bar;
    TVideoInfo v;
    v.dtBeginTime = r.b;
    v.dtEndTime = r.e;
    ASSERT_EQ(a.barOf(v, bar), r.drawn);
    if (!r.drawn) continue;
    EXPECT_NEAR(bar.x, r.x, 1e-6);
    EXPECT_NEAR(bar.width, r.w, 1e-6);
  }
}

TEST(TimeAxis, DragRightGoesBackAndPlayTimeReportsWait) {
  TimeAxisModel a;
  a.setWidth(1000);
  a.SetPlayTime(at(12));
  a.beginDrag(500);
  EXPECT_TRUE(a.moveTo(600, 100));
  EXPECT_FALSE(a.moveTo(600, 100));  // the same position: nothing
  EXPECT_NEAR(a.PlayTime(), at(12) - 1.2 / 24, 1e-9);
  a.SetPlayTime(at(3));  // a position report during the drag is ignored
  EXPECT_NEAR(a.PlayTime(), at(12) - 1.2 / 24, 1e-9);
  EXPECT_TRUE(a.endDrag());
  EXPECT_FALSE(a.endDrag());
  a.SetPlayTime(at(3));
  EXPECT_NEAR(a.PlayTime(), at(3), 1e-9);
  // a click (up where it went down) moves the play time to the clicked time; one on the
  // labels, or a hand that moved, does not
  struct Click {
    int down, up;
    bool moves;
  };
  for (const Click c : {Click{700, 700, true}, Click{700, 702, true}, Click{700, 720, false}, Click{50, 50, false}}) {
    a.SetPlayTime(at(3));
    const double want = a.GetTimeByX(c.up);
    a.beginDrag(c.down);
    EXPECT_TRUE(a.endDragAt(c.up));
    EXPECT_NEAR(a.PlayTime(), c.moves ? want : at(3), 1e-9) << c.down << "->" << c.up;
  }
}

TEST(TimeAxis, RowsLabelsAndLookups) {
  TimeAxisModel a;
  a.setWidth(800);
  EXPECT_EQ(a.rowLabel(5), "channel5");
  TVideoInfo v1{"Gate", 0, 2, at(10), at(11)}, v2{"Gate", 1, 2, at(13), at(14)};
  a.AddVideoList(2, {v1, v2});
  a.AddVideoList(16, {v1});  // outside the rows: ignored
  a.AddVideoList(-1, {v1});
  EXPECT_EQ(a.rowLabel(2), "Gate");
  EXPECT_EQ(a.playingIndex(2, at(13, 30)), 1);
  EXPECT_EQ(a.playingIndex(2, at(12)), -1);  // a gap
  EXPECT_NEAR(a.GetFirstPlayTime(at(23)), at(10), 1e-9);
  EXPECT_NEAR(a.GetFirstPlayTime(at(9)), at(9), 1e-9);  // never later than now
  a.ClearVideoList(2);
  EXPECT_TRUE(a.rowEmpty(2));
}
