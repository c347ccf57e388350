/*
 * Checks the lookups that turn numeric event, source and record codes into display text, and the
 * mapping from platform event numbers to log codes and classes. The tests feed fixed numbers to
 * the lookups and share no state. Values outside the tables matter as much as those inside,
 * because the expected fallback differs from lookup to lookup: an empty string, a default word or
 * the input number itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/eventtext.h"
#include "core/oletime.h"

using namespace morvane;

TEST(EventText, SystemMessages) {
  EXPECT_EQ(getMsg(erClientSocketWorker), "WorkerThread Client Socket errror.");
  EXPECT_EQ(getMsg(erClientpostsend), "WSAWaitForMultipleEvents failed");
  EXPECT_EQ(getMsg(erIOCPWorkerThreadRun), "erWorkerThreadRun");
  EXPECT_EQ(getMsg(erDoAccpet), "erDoAccpet");
  EXPECT_EQ(getMsg(18), "程序启动完成.");
  EXPECT_EQ(getMsg(19), "erGetSensorPort");
  EXPECT_EQ(getMsg(20), "");
  EXPECT_EQ(getMsg(-1), "");
}

TEST(EventText, SourcesClassesAndCodes) {
  EXPECT_EQ(getDevtype(0), "服务器");
  EXPECT_EQ(getDevtype(1), "摄像机");
  EXPECT_EQ(getDevtype(2), "外部输入");
  // An unlisted source falls back to the text of source 0, for numbers above the range and for
  // negative ones.
  EXPECT_EQ(getDevtype(3), "服务器");
  EXPECT_EQ(getDevtype(-5), "服务器");
  EXPECT_EQ(getLogtype(0), "报警");
  EXPECT_EQ(getLogtype(1), "录像");
  EXPECT_EQ(getLogtype(2), "操作");
  EXPECT_EQ(getLogtype(3), "提示");
  EXPECT_EQ(getLoginfo(0), "程序启动");
  EXPECT_EQ(getLoginfo(14), "断线重连");
  EXPECT_EQ(getLoginfo(18), "视频回放停止");
  EXPECT_EQ(getLoginfo(19), "提示");
  EXPECT_EQ(getLoginfo(200), "提示");
}

TEST(EventText, RecordKinds) {
  struct Case {
    int kind;
    const char *text;
  } cases[] = {{0, "未录"},       {1, "正常录像"},  {2, "报警录像"}, {3, "正常录像"},
               {4, "计划录像"},   {6, "报警录像"},  {7, "正常录像"}, {8, ""},
               {103, "断线重连"}, {255, "正常录像"}};
  for (const Case &c : cases) EXPECT_EQ(gettextbyteRecordType(c.kind), c.text) << c.kind;
}

// An event without an entry comes back unchanged from both functions, so 102 gives 102 twice and
// -3 stays negative. Listed events get two separate values: 100 gives code 4 and class 1. Events
// 10 and 11 cross over to codes 11 and 10.
TEST(EventText, PlatformEventMapping) {
  struct Case {
    int event, code, logtype;
  } cases[] = {{9, 9, 0},    {10, 11, 0},  {11, 10, 0},     {12, 6, 0},   {13, 8, 0},
               {14, 7, 0},   {22, 12, 0},  {23, 13, 0},     {32, 14, 0},  {100, 4, 1},
               {101, 5, 1},  {104, 15, 2}, {105, 16, 2},    {113, 17, 2}, {114, 18, 2},
               {15, 15, 15}, {0, 0, 0},    {102, 102, 102}, {-3, -3, -3}};
  for (const Case &c : cases) {
    EXPECT_EQ(getDevLogTpye(c.event), c.code) << c.event;
    EXPECT_EQ(getDevLogTpyex(c.event), c.logtype) << c.event;
  }
}

TEST(EventText, AlarmStrings) {
  tJQDevRecord r{};
  r.ftime = oleFromLocal(2026, 12, 18, 9, 5, 7);
  const std::string t = "2026-12-18 09:05:07";
  struct Case {
    int16_t ctrl;
    int16_t data;
    std::string text;
  } cases[] = {
      {9, 0, t + " 移动检测报警"},
      {10, 0, t + " 遮挡报警"},
      {11, 0, t + " 视频丢失报警"},
      {12, 0, t + " 移动检测报警停止"},
      {13, 0, t + " 遮挡报警停止"},
      {14, 0, t + " 视频丢失报警停止"},
      {15, 0, t + " 报警输入停止"},
      {16, 0, t + " 报警输入触发"},
      {100, 6, t + "  录像 报警录像"},
      {101, 0x0104, t + "  停止录像 计划录像"},  // only the low byte is the kind
      {102, 1, t + "  开始写文件录像 正常录像"},
      {103, 0, t + " 停止写文件停止录像 未录"},
      {17, 0, t},
      {0, 0, t},
  };
  // The record is reused, so the time prefix stays the same while control and data change. For
  // 101, the low byte of 0x0104 is 4, which gives the text of kind 4. Controls 0 and 17 give the
  // time alone, with no trailing blank.
  for (const Case &c : cases) {
    r.fctrltype = c.ctrl;
    r.fdata = c.data;
    EXPECT_EQ(getalarmstr(r), c.text) << c.ctrl;
  }
}
