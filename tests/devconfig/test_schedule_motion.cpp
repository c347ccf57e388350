// The week schedule editor, the template file, the motion grid and the area outline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devconfig/logic/motion.h"
#include "devconfig/logic/schedule.h"

namespace devtest {
namespace {

using namespace morvane;

// Runs the week editor, the slot texts, the motion grid and the area outline on plain values,
// without a window. Week holds the slots of seven days with six slots each, and ed() gives the
// editor over them. The schedule tests set times through that editor, then copy, clear, save and
// load whole days while watching that the Ids stay. The grid tests turn a dragged pixel area into
// marked cells and back into pixels. The outline tests follow a press, move and release order.
struct Week {
  tTimePoint w[cnWeekSlots]{};
  Week() {
    // Distinct Ids make a slot recognisable: day d, slot n has Id 100 + 6d + n.
    for (int i = 0; i < cnWeekSlots; ++i) w[i].Id = 100u + static_cast<uint32_t>(i);
  }
  WeekSchedule ed() { return WeekSchedule(w); }
};

TEST(WeekScheduleEditor, HoursAndMinutes) {
  Week k;
  auto s = k.ed();
  s.slot(0, 0).fbegin = 95;
  ASSERT_TRUE(s.setBeginHour(0, 0, 8));
  // Setting the hour keeps the minutes: 95 is 01:35, so hour 8 gives 8 x 60 + 35 = 515.
  EXPECT_EQ(s.slot(0, 0).fbegin, 515u);
  ASSERT_TRUE(s.setBeginMinute(0, 0, 0));
  EXPECT_EQ(s.slot(0, 0).fbegin, 480u);
  // Hour 24 is accepted here because the minutes are 0; the result, 1440, is the latest time a
  // slot may hold.
  ASSERT_TRUE(s.setEndHour(0, 0, 24));
  EXPECT_EQ(s.slot(0, 0).fend, 1440u);
  // past 24:00, or out of the controls' ranges: refused, unchanged
  EXPECT_FALSE(s.setEndMinute(0, 0, 30));
  EXPECT_FALSE(s.setBeginHour(0, 0, 25));
  EXPECT_FALSE(s.setBeginMinute(0, 0, 60));
  // With 35 minutes already set, hour 24 would give 1475, so the hour is refused although 24 is in
  // its range.
  s.slot(0, 1).fend = 35;
  EXPECT_FALSE(s.setEndHour(0, 1, 24));
  EXPECT_EQ(s.slot(0, 0).fend, 1440u);
  EXPECT_EQ(s.slot(0, 1).fend, 35u);
}

TEST(WeekScheduleEditor, ValidityAndSlotTexts) {
  Week k;
  // A week of zero times is valid, so a begin equal to its end is allowed.
  EXPECT_TRUE(scheduleValid(k.w));
  k.w[5].fbegin = 18 * 60;
  k.w[5].fend = 8 * 60;
  EXPECT_FALSE(scheduleValid(k.w));
  k.w[5].fend = 1441;
  EXPECT_FALSE(scheduleValid(k.w));
  // The Id is set before parsing because the text carries none; the parser has to leave it alone.
  tTimePoint t{7, 0, 0, 0, 0};
  ASSERT_TRUE(parseSlotText("on 08:05-24:00 sub", t, true));
  EXPECT_EQ(t.Id, 7u);
  EXPECT_EQ(t.fbegin, 485u);
  EXPECT_EQ(t.fend, 1440u);
  EXPECT_EQ(slotText(t, true), "on 08:05-24:00 sub");
  EXPECT_EQ(slotText(t, false), "on 08:05-24:00");
  // In turn: an end past 24:00, an unknown first word, a missing end, minute 60, text after the
  // sub column, and a character stuck to the time.
  for (const char *bad : {"on 08:05-24:01", "yes 01:00-02:00", "on 1:00", "on 01:60-02:00",
                          "on 01:00-02:00 sub x", "on 01:00-02:00x"})
    EXPECT_FALSE(parseSlotText(bad, t, true)) << bad;
  EXPECT_FALSE(parseSlotText("on 01:00-02:00 sub", t, false)) << "no sub-stream column";
}

TEST(WeekScheduleEditor, SameForTheWeekAndClearKeepIds) {
  Week k;
  auto s = k.ed();
  // The whole slot is assigned, so its own Id is passed back in; otherwise the Id would be
  // replaced.
  s.slot(3, 2) = {s.slot(3, 2).Id, 60, 120, 1, 1};  // Wednesday
  s.copyDayToWeek(3);
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(s.slot(d, 2).fbegin, 60u) << d;
    EXPECT_EQ(s.slot(d, 2).fenable, 1) << d;
    // Times and switches are copied but Ids are not: day 6, slot 2 still has 138, not Wednesday's
    // 120.
    EXPECT_EQ(s.slot(d, 2).Id, 100u + static_cast<uint32_t>(d * 6 + 2)) << d;
  }
  s.clearDay(3);
  EXPECT_EQ(s.slot(3, 2).fbegin, 0u);
  EXPECT_EQ(s.slot(3, 2).fenable, 0);
  EXPECT_EQ(s.slot(3, 2).Id, 120u);
}

TEST(WeekScheduleEditor, TemplateFileKeepsTheDaysIds) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("devconfig-tpl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Week k;
  auto s = k.ed();
  EXPECT_FALSE(s.loadTemplate(dir, 0)) << "no file: nothing happens";
  s.slot(1, 4) = {s.slot(1, 4).Id, 30, 90, 1, 1};
  ASSERT_TRUE(s.saveTemplate(dir, 1));
  EXPECT_EQ(std::filesystem::file_size(dir / "RDModule.dat"), 96u);
  ASSERT_TRUE(s.loadTemplate(dir, 6));
  EXPECT_EQ(s.slot(6, 4).fbegin, 30u);
  EXPECT_EQ(s.slot(6, 4).fend, 90u);
  // The file was saved from day 1, where slot 4 has Id 110. After loading into day 6 the slot must
  // still have 140.
  EXPECT_EQ(s.slot(6, 4).Id, 100u + 40) << "input slots are written by Id";
  // a short file loads nothing
  std::filesystem::resize_file(dir / "RDModule.dat", 50);
  // A marker value: if the 50 bytes left were partly loaded, or the day cleared first, the 1 would
  // be gone.
  s.slot(6, 4).fbegin = 1;
  EXPECT_FALSE(s.loadTemplate(dir, 6));
  EXPECT_EQ(s.slot(6, 4).fbegin, 1u);
  std::filesystem::remove_all(dir);
}

TEST(MotionGrid, CellsMarkedByTheDraggedArea) {
  const CellSize cell = motionCellSize(352, 288);
  ASSERT_EQ(cell.w, 15);
  ASSERT_EQ(cell.h, 15);
  struct Case {
    const char *what;
    Rect r;
    int r1, c1, r2, c2, count;
  };
  // Pixels are divided by 15 and both ends count: x 20 to 50 gives columns 1 to 3, y 20 to 35 rows
  // 1 to 2, so 6 cells. In the last case 351 / 15 is 23, held at column 21.
  const Case cases[] = {
      {"(20,20)-(50,35)", {20, 20, 50, 35}, 1, 1, 2, 3, 6},
      {"narrow inside one column", {17, 40, 22, 80}, 2, 1, 5, 1, 4},
      {"inside one cell", {31, 31, 33, 33}, 2, 2, 2, 2, 1},
      {"past the 22 columns", {320, 0, 351, 10}, 0, 21, 0, 21, 1},
  };
  for (const auto &c : cases) {
    uint8_t g[32][32];
    std::memset(g, 1, sizeof g);  // an earlier area, and stray bytes outside 18 x 22
    ASSERT_TRUE(markArea(g, c.r, cell)) << c.what;
    const auto span = markedSpan(g);
    ASSERT_TRUE(span) << c.what;
    EXPECT_EQ(span->r1, c.r1) << c.what;
    EXPECT_EQ(span->c1, c.c1) << c.what;
    EXPECT_EQ(span->r2, c.r2) << c.what;
    EXPECT_EQ(span->c2, c.c2) << c.what;
    EXPECT_EQ(markedCount(g), c.count) << c.what;
    EXPECT_EQ(g[31][31], 0) << "the whole grid is cleared first";
  }
  uint8_t g[32][32]{};
  EXPECT_FALSE(markArea(g, {20, 20, 20, 40}, cell)) << "no width";
  EXPECT_FALSE(shownArea(g, cell));
  markArea(g, {20, 20, 50, 35}, cell);
  // The area comes back widened to whole cells: columns 1 to 3 are 15 to 60, rows 1 to 2 are 15 to
  // 45.
  EXPECT_EQ(*shownArea(g, cell), (Rect{15, 15, 60, 45}));
  EXPECT_EQ(spanText(g), "1,1-2,3");
  EXPECT_EQ(normalisedDrag(50, 35, 20, 20, 352, 288), (Rect{20, 20, 50, 35}));
  // The corners are sorted and then held inside the host: -5 becomes 1 and 300 becomes 287.
  EXPECT_EQ(normalisedDrag(-5, 300, 10, 10, 352, 288), (Rect{1, 10, 10, 287}));
}

TEST(AreaShapeGeometry, MoveAndResizeStayInsideTheHost) {
  AreaShape a(352, 288);
  a.setGeometry(250, 100, 80, 60);
  a.press(AreaShape::TopBar, 260, 105);
  // The pointer moves by 140, which would put the left side at 390; it stops at 352 - 80 = 272.
  a.move(AreaShape::TopBar, 400, 105);
  EXPECT_EQ(a.left() + a.width(), 352) << "stops with its right side on the edge";
  a.move(AreaShape::TopBar, -500, -500);
  EXPECT_EQ(a.left(), 0);
  EXPECT_EQ(a.top(), 0);
  a.release();
  a.move(AreaShape::TopBar, 100, 100);
  EXPECT_EQ(a.left(), 0) << "no move after the release";

  a.press(AreaShape::Handle, 75, 55);
  // The pointer moves back by 75 and 55, which would leave 5 x 5; both sides are held at 50.
  a.move(AreaShape::Handle, 0, 0);
  EXPECT_EQ(a.width(), 50);
  EXPECT_EQ(a.height(), 50);
  AreaShape tiny(30, 20);
  tiny.setGeometry(0, 0, 30, 20);
  tiny.press(AreaShape::Handle, 25, 15);
  tiny.move(AreaShape::Handle, 10, 10);
  EXPECT_EQ(tiny.width(), 50) << "the minimum holds even in a smaller host";
  EXPECT_EQ(tiny.height(), 50);

  AreaShape fixed(352, 288);
  fixed.setCanSize(false);
  EXPECT_FALSE(fixed.handleShown());
  fixed.press(AreaShape::Handle, 45, 45);
  fixed.move(AreaShape::Handle, 100, 100);
  EXPECT_EQ(fixed.width(), 50);
}

TEST(AreaShapeGeometry, EdgesAndBold) {
  AreaShape a;
  a.setGeometry(10, 20, 100, 60);
  // Right and bottom are exclusive, so a normal edge covers one pixel, 10 to 11, and a bold one
  // two.
  EXPECT_EQ(a.part(AreaShape::LeftEdge), (Rect{10, 20, 11, 80}));
  EXPECT_EQ(a.part(AreaShape::TopBar), (Rect{10, 20, 110, 30}));
  EXPECT_EQ(a.part(AreaShape::RightEdge), (Rect{109, 20, 110, 80}));
  EXPECT_EQ(a.part(AreaShape::BottomEdge), (Rect{10, 79, 110, 80}));
  EXPECT_EQ(a.part(AreaShape::Handle), (Rect{100, 70, 110, 80}));
  a.setBold(true);
  EXPECT_EQ(a.part(AreaShape::LeftEdge), (Rect{10, 20, 12, 80}));
  EXPECT_EQ(a.part(AreaShape::RightEdge), (Rect{108, 20, 110, 80}));
  EXPECT_EQ(a.part(AreaShape::BottomEdge), (Rect{10, 78, 110, 80}));
}

}  // namespace
}  // namespace devtest
