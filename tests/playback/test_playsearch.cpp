// Search replies into file rows and segments, download pieces and names.

#include <gtest/gtest.h>

#include <cstring>

#include "core/gbk.h"
#include "core/oletime.h"
#include "playback/logic/playsearch.h"

using namespace morvane;

namespace {
// Exercises the plain functions that turn search replies into file rows, time segments, download
// pieces and file names, and that build search commands, with no window or connection. Each test
// fills the structures by hand and calls the functions directly, so the tests can run in any
// order. They share a helper that gives an OLE date-time, a double counting days, on one fixed
// day, so inputs and expectations read as clock times. Doubles are compared within 1e-9 day, about
// 0.1 ms, or through their formatted text.
double at(int h, int m = 0, int s = 0) { return oleFromLocal(2024, 3, 1, h, m, s); }
}  // namespace

TEST(PlaySearch, LParamCountAndRow) {
  // The parameter packs row * 10000 + count: 20003 splits into row 2 and count 3, while 15 lies
  // below 10000 and belongs to row 0.
  const SearchParam p = decodeSearchParam(20003);
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.row, 2);
  EXPECT_EQ(decodeSearchParam(15).row, 0);
}

TEST(PlaySearch, IndexPointsCutToTheClip) {
  tJQPlayFileinfo e{};
  e.fJQFileFlag.fbegintime = at(10);
  e.fJQFileFlag.fendtime = at(12);
  // The points are read as begin and end pairs, here 10:00-10:20 and 11:00-11:30. The clip
  // 10:10-11:10 moves the first begin and the last end, and the zeroed rest of the array adds no
  // segment.
  e.fRcdPointtime[0] = at(10);
  e.fRcdPointtime[1] = at(10, 20);
  e.fRcdPointtime[2] = at(11);
  e.fRcdPointtime[3] = at(11, 30);
  auto segs = segmentsOf(e, at(10, 10), at(11, 10));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_NEAR(segs[0].begin, at(10, 10), 1e-9);
  EXPECT_NEAR(segs[0].end, at(10, 20), 1e-9);
  EXPECT_NEAR(segs[1].begin, at(11), 1e-9);
  EXPECT_NEAR(segs[1].end, at(11, 10), 1e-9);
  // no points: the whole file cut to the clip
  tJQPlayFileinfo plain{};
  plain.fJQFileFlag.fbegintime = at(10);
  plain.fJQFileFlag.fendtime = at(12);
  segs = segmentsOf(plain, at(11), at(13));
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_NEAR(segs[0].begin, at(11), 1e-9);
  EXPECT_NEAR(segs[0].end, at(12), 1e-9);
}

TEST(PlaySearch, HalfHourPieces) {
  auto p = halfHourPieces(at(8), at(9, 5));
  // 65 minutes give two full half hours and a last piece of 5 minutes.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(formatOleDateTime(p[0].begin) + " " + formatOleDateTime(p[0].end),
            formatOleDateTime(at(8)) + " " + formatOleDateTime(at(8, 30)));
  EXPECT_EQ(formatOleDateTime(p[1].end), formatOleDateTime(at(9)));
  EXPECT_EQ(formatOleDateTime(p[2].begin), formatOleDateTime(at(9)));
  EXPECT_EQ(formatOleDateTime(p[2].end), formatOleDateTime(at(9, 5)));
  EXPECT_EQ(halfHourPieces(at(8), at(8, 30)).size(), 1u);  // exactly 30 minutes: one piece
  EXPECT_TRUE(halfHourPieces(at(9), at(8)).empty());
}

TEST(PlaySearch, PlatformAndDeviceRows) {
  tJQPlayFileinfo e{};
  e.fJQFileFlag.fFrameNum = 90000;
  // The size in MB comes from this byte count by whole division, so the 7 extra bytes vanish and 5
  // remains.
  e.fJQFileFlag.fFramePos = 5 * 1048576 + 7;
  e.fJQFileFlag.fbegintime = at(8);
  e.fJQFileFlag.fendtime = at(9);
  e.fdisk = 'E';
  e.ffileindx = 0xabcd;
  RecordingRow r = platformRow(e, "Gate");
  EXPECT_EQ(r.fileName, "E:\\NVSCapture\\0000ABCD");
  EXPECT_EQ(r.sizeMb, 5);
  EXPECT_EQ(r.entry.fother, 255);
  EXPECT_EQ(rowTime(r.begin), "2024-03-01 08:00:00");

  tJQPlayFileinfox x{};
  setFixedText(x.sFileName, "/mnt/sd/ch01.dav");
  x.struStartTime = at(8);
  x.struStopTime = at(9);
  x.dwFileIndex = 77;
  x.dwFileSize = 3 * 1048576;
  TGUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  r = deviceRow(x, g, 3, "Yard");
  EXPECT_TRUE(r.device);
  EXPECT_EQ(r.sizeMb, 3);
  EXPECT_EQ(r.deviceEntry.fport, 3);
  // the 1280-byte form: fother 255, the device's name at offset 32
  const auto *b = reinterpret_cast<const uint8_t *>(&r.entry);
  // Reading raw bytes pins the layout of the structure, which comparing fields by name would not.
  EXPECT_EQ(b[313], 255);
  EXPECT_EQ(std::memcmp(b + 32, "/mnt/sd/ch01.dav", 16), 0);
  EXPECT_EQ(r.entry.fJQFileFlag.fFrameNum, 0);  // how a device entry is told apart
  EXPECT_EQ(r.entry.ffileindx, 77u);
  EXPECT_TRUE(r.entry.fJQFileFlag.fguid == g);
}

TEST(PlaySearch, DeviceReplyWithLyingCountIsDropped) {
  // 68 bytes of header, a 4-byte count and 312 bytes per entry. This buffer holds exactly two; a
  // count of 3 would need 1008 bytes, so the whole reply is refused rather than shortened.
  std::vector<uint8_t> buf(68 + 4 + 2 * 312, 0);
  int32_t n = 2;
  std::memcpy(buf.data() + 68, &n, 4);
  ASSERT_TRUE(readDeviceReply(buf.data(), buf.size()));
  EXPECT_EQ(readDeviceReply(buf.data(), buf.size())->entries.size(), 2u);
  n = 3;
  std::memcpy(buf.data() + 68, &n, 4);
  EXPECT_FALSE(readDeviceReply(buf.data(), buf.size()));
  n = -1;
  std::memcpy(buf.data() + 68, &n, 4);
  EXPECT_FALSE(readDeviceReply(buf.data(), buf.size()));
  // 70 bytes end in the middle of the count, which fills bytes 68 to 71.
  EXPECT_FALSE(readDeviceReply(buf.data(), 70));
}

TEST(PlaySearch, NamesStayInTheirFolder) {
  EXPECT_EQ(downloadName("rec/", "Gate", at(8, 15), at(9), ".TS"), "rec/Gate_20240301081500-20240301090000.TS");
  struct Row {
    const char *in, *out;
  } rows[] = {{"../../etc", ".._.._etc"}, {"..", "_"}, {"", "_"}, {"a/b\\c", "a_b_c"}, {"门口", "门口"}};
  for (const Row &r : rows) EXPECT_EQ(safeComponent(r.in), r.out) << r.in;
  // The dot in the folder name must not be taken for the start of the extension.
  EXPECT_EQ(mp4NameOf("dir.v1/Gate_1-2.TS"), "dir.v1/Gate_1-2.mp4");
  EXPECT_EQ(mp4NameOf("dir/noext"), "dir/noext.mp4");
}

TEST(PlaySearch, CommandsOfTheWindow) {
  TGUID g{9, 8, 7, {6, 5, 4, 3, 2, 1, 0, 1}};
  tRemoteCtrl c = searchCommand(g, 3, 2);
  EXPECT_EQ(c.ftype, 55);
  EXPECT_EQ(c.fdevtype, 1);
  EXPECT_EQ(c.fneedback, 1);
  EXPECT_EQ(c.fdata, 2);
  EXPECT_EQ(c.fport, 3);
  c = pointsCommand(g, 5, 1);
  EXPECT_EQ(c.ftype, 85);
  EXPECT_EQ(c.fport, 5);
}
