// The event-log viewer's rules: the query from object, type and time range, the command and its
// route, the answer check and rows, descriptions, foot-switch files and the two exports.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/oletime.h"
#include "syslog/logic/logexport.h"
#include "syslog/logic/logquery.h"
#include "test_support/tree_fixture.h"

using namespace morvane;
using namespace logictest;

namespace {

// Lays out an answer as the header followed by the raw records. The header is a copy, so the
// caller's query keeps its own count, and the announced number is independent of recs.size() so
// that a test can claim 5 records and send 2.
std::vector<uint8_t> answerBytes(tsearchlog head, const std::vector<tJQDevRecord> &recs,
                                 int32_t announced) {
  head.flogcount = announced;
  std::vector<uint8_t> b(sizeof head + recs.size() * sizeof(tJQDevRecord));
  std::memcpy(b.data(), &head, sizeof head);
  if (!recs.empty()) std::memcpy(b.data() + sizeof head, recs.data(), recs.size() * sizeof recs[0]);
  return b;
}

tJQDevRecord rec(const TGUID &g, int16_t devtype, int16_t port, int16_t code, double t) {
  tJQDevRecord r{};
  r.fguid = g;
  r.fdevtype = devtype;
  r.fport = port;
  r.fctrltype = code;
  r.ftime = t;
  return r;
}

// The shared model is a platform with the camera device gate (GUID 1, channels 0 to 2) and the
// sensor host (GUID 50, inputs 0 and 1). Both are owned through unique_ptr, so the pointers
// survive later additions to the lists.
class LogLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    m.server->fNvsInfo.fguid = devGuid(200);
    // The platform now has two names, 中心平台 in fNvsInfo.fname from the model and 平台 here. The
    // expected texts tell them apart: the first names the platform itself, the second prefixes its
    // cameras and inputs.
    setFixedUtf8(m.server->fNatLogin.DevName, "平台");
    gate = m.addDevice("门岗", 1, 3);
    tRDDevSensor r{};
    r.guid = devGuid(50);
    setFixedUtf8(r.fname, "主机");
    m.server->fdevsensors.push_back(std::make_unique<tdevsensor>(m.server, r));
    host = m.server->fdevsensors.back().get();
    for (int i = 0; i < 2; ++i) {
      auto in = std::make_unique<tSensorIN>(host);
      setFixedUtf8(in->fRDSensorIN.fname, "防区" + std::to_string(i));
      in->fRDSensorIN.fport = i;
      host->fInlist.push_back(std::move(in));
    }
  }
  Model m;
  tNatNvsDev *gate = nullptr;
  tdevsensor *host = nullptr;
  const double bt = oleFromLocal(2026, 12, 18, 0, 0, 0);
  const double et = oleFromLocal(2026, 12, 18, 23, 0, 0);
};

// The table pairs device type 0 with a platform, 1 with a camera and 2 with an input. A wrong
// pairing, or a log type that the object does not keep, must give no query at all.
TEST_F(LogLogic, QueryByObjectKindAndTypes) {
  const LogObject server = objectForServer(m.server);
  const LogObject cam = objectForCamera(gate->fportls[2].get());
  const LogObject input = objectForInput(host->fInlist[1].get());
  // guid and port are compared only where sent is true. An input is addressed by its host's GUID
  // and its own port, so 防区1 gives GUID 50 and port 1.
  struct Case {
    const LogObject *o;
    int devtype, logtype;
    bool sent;
    TGUID guid;
    int32_t port;
  };
  const Case cases[] = {
      {&server, 0, 0, true, devGuid(200), 0},   {&server, 0, 2, true, devGuid(200), 0},
      {&server, 0, 1, false, {}, 0},            // a server keeps no recording log
      {&cam, 1, 1, true, devGuid(1), 2},        {&cam, 1, 0, true, devGuid(1), 2},
      {&input, 2, 0, true, devGuid(50), 1},     {&input, 2, 1, false, {}, 0},
      {&cam, 0, 0, false, {}, 0},               // a camera chosen for a server query
  };
  for (const Case &c : cases) {
    auto q = buildLogQuery(*c.o, c.devtype, c.logtype, bt, et);
    ASSERT_EQ(q.has_value(), c.sent) << c.devtype << "/" << c.logtype;
    if (!q) continue;
    EXPECT_EQ(q->fbt, bt);
    EXPECT_EQ(q->fet, et);
    EXPECT_EQ(q->fdevtype, c.devtype);
    EXPECT_EQ(q->flogtype, c.logtype);
    EXPECT_EQ(q->fguid, c.guid);
    EXPECT_EQ(q->fport, c.port);
    EXPECT_EQ(q->flogcount, 0);
  }
  EXPECT_FALSE(buildLogQuery(LogObject{}, 0, 0, bt, et));
  EXPECT_EQ(objectText(cam), "门岗-2");
  EXPECT_EQ(objectText(input), "防区1");
  EXPECT_EQ(objectText(server), "中心平台");
  // the command names the platform and goes through it
  auto c = buildLogCommand(input, 4711);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->via, m.server);
  EXPECT_EQ(c->cmd.ftype, DVM_RemoteLog);
  EXPECT_EQ(c->cmd.fneedback, 1);
  EXPECT_EQ(c->cmd.fguid, devGuid(200));
  EXPECT_EQ(c->cmd.fHwnd, 4711);
}

// Fixes the byte offsets of the query: times at 0 and 8, types at 16, GUID at 20, port at 36.
// Tests that build and parse with the same struct would not notice a moved field.
TEST_F(LogLogic, TheQueryBytesFollowTheRecordLayout) {
  auto q = buildLogQuery(objectForCamera(gate->fportls[1].get()), 1, 0, 1.5, 2.25);
  ASSERT_TRUE(q);
  uint8_t b[48];
  std::memcpy(b, &*q, 48);
  // fbt 1.5 and fet 2.25 as little-endian doubles, then devtype 1, logtype 0, GUID, port 1
  const uint8_t head[] = {0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 0, 0, 0, 0, 0, 0, 0x02, 0x40, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
  EXPECT_EQ(std::memcmp(b + 20, &gate->fNatDevInfo.guid, 16), 0);
  const uint8_t tail[] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b + 36, tail, sizeof tail), 0);
}

TEST_F(LogLogic, AnswersAreCheckedAgainstTheLastQuery) {
  auto q = *buildLogQuery(objectForServer(m.server), 0, 0, bt, et);
  const std::vector<tJQDevRecord> two = {rec(devGuid(1), 1, 0, 9, bt + 0.1),
                                         rec(devGuid(1), 1, 1, 10, bt + 0.2)};
  // The header goes out with count 2 while q holds 0, and it is still accepted, so the count takes
  // no part in the comparison with the last query.
  auto ok = answerBytes(q, two, 2);
  auto a = parseLogAnswer(ok.data(), ok.size(), q);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->records.size(), 2u);
  EXPECT_FALSE(a->truncated);
  // a count beyond the bytes lists what is there
  auto lying = answerBytes(q, two, 5);
  a = parseLogAnswer(lying.data(), lying.size(), q);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->records.size(), 2u);
  EXPECT_TRUE(a->truncated);
  // half a record at the end is not read
  lying.resize(lying.size() - 20);
  EXPECT_EQ(parseLogAnswer(lying.data(), lying.size(), q)->records.size(), 1u);
  // shorter than the query, or not the last query: dropped
  EXPECT_FALSE(parseLogAnswer(ok.data(), 47, q));
  tsearchlog other = q;
  other.fet += 1;
  auto stale = answerBytes(other, two, 2);
  EXPECT_FALSE(parseLogAnswer(stale.data(), stale.size(), q));
  // zero records
  auto none = answerBytes(q, {}, 0);
  // The result is present but has no records, which a caller can tell from a dropped answer.
  EXPECT_TRUE(parseLogAnswer(none.data(), none.size(), q)->records.empty());
}

TEST_F(LogLogic, RowsAndDescriptions) {
  struct Case {
    int code;
    const char *text;
  };
  const Case cases[] = {{9, "移动侦测报警"},  {10, "视频遮挡报警"}, {11, "视频丢失报警"},
                        {12, "移动侦测报警停止"}, {15, "外部报警退出"}, {16, "外部报警触发"},
                        {22, "掉线"},          {23, "上线"},          {32, "断线重连"},
                        {100, "启动录像"},      {101, "停止录像"},      {104, "实时视频开始"},
                        {105, "实时视频停止"},  {113, "视频回放开始"},  {114, "视频回放停止"},
                        {200, "提示"}};
  for (const Case &c : cases) EXPECT_EQ(logDescription(c.code), c.text) << c.code;

  auto q = *buildLogQuery(objectForServer(m.server), 0, 0, bt, et);
  // The record comes from channel 2, yet the object column names the device 门岗 and not the channel
  // 门岗-2.
  auto bytes = answerBytes(q, {rec(devGuid(1), 1, 2, 11, oleFromLocal(2026, 12, 18, 8, 5, 9))}, 1);
  auto rows = answerRows(*parseLogAnswer(bytes.data(), bytes.size(), q), m.server);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"摄像机", "报警", "2026-12-18 08:05:09",
                                                         "平台摄像机: 门岗", "视频丢失报警"}));
  // a server's answer also lists its inputs' records, named by the input
  bytes = answerBytes(q, {rec(devGuid(50), 2, 1, 16, bt), rec(devGuid(200), 0, 0, 48, bt)}, 2);
  rows = answerRows(*parseLogAnswer(bytes.data(), bytes.size(), q), m.server);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].object, "NVS:平台报警输入: 防区1");
  EXPECT_EQ(rows[1].object, "中心平台");
}

// A node group holds platforms of its own, so the input has to be found one level further down.
// The row is prefixed with the platform that owns the host, not with the group.
TEST_F(LogLogic, InputRowsAnsweredByANodeGroupNameTheInput) {
  tNatLogin gl{};
  gl.devtype = 1;
  gl.guid = devGuid(201);
  auto *group = static_cast<tNatNvsNode *>(m.man.addNvsNode(gl, false));
  // the group holds a platform with the host
  auto child = std::make_unique<tNatNvs>(group);
  setFixedUtf8(child->fNatLogin.DevName, "分平台");
  tRDDevSensor r{};
  r.guid = devGuid(60);
  child->fdevsensors.push_back(std::make_unique<tdevsensor>(child.get(), r));
  auto in = std::make_unique<tSensorIN>(child->fdevsensors.back().get());
  setFixedUtf8(in->fRDSensorIN.fname, "后门");
  child->fdevsensors.back()->fInlist.push_back(std::move(in));
  // Moving the unique_ptr hands over ownership without moving the platform itself, so the parent
  // pointer given to its host above remains valid.
  group->fNatNvsLs.push_back(std::move(child));

  tsearchlog q{};
  q.fdevtype = 2;
  q.fguid = devGuid(60);
  auto bytes = answerBytes(q, {rec(devGuid(60), 2, 0, 16, bt), rec(devGuid(60), 2, 0, 15, bt)}, 2);
  auto rows = answerRows(*parseLogAnswer(bytes.data(), bytes.size(), q), group);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].object, "NVS:分平台报警输入: 后门");
  EXPECT_EQ(rows[0].devtype, "外部输入");
  EXPECT_EQ(rows[0].text, "外部报警触发");
  EXPECT_EQ(rows[1].text, "外部报警退出");
  // a node group chosen as the server: the query goes through it, naming it
  group->fNvsInfo.fguid = devGuid(201);
  auto c = buildLogCommand(objectForServer(group), 9);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->via, group);
  EXPECT_EQ(c->cmd.fguid, devGuid(201));
  EXPECT_EQ(buildLogQuery(objectForServer(group), 0, 0, bt, et)->fguid, devGuid(201));
}

// A full line splits into six fields. The first two are joined again as the time, the last becomes
// the object, and the description is made of the last two and a fixed mark; the third and fourth
// are not shown.
TEST(FootSwitch, LinesBecomeRowsAndShortLinesAreSkipped) {
  EXPECT_EQ(footSwitchFileName(2026, 1, 5), "AlarmInfo_20260105.txt");
  // A space separates fields just as a comma does, except inside quotes, so B C stays one field.
  EXPECT_EQ(splitFootSwitchLine("2026-12-18 08:00:01,A,\"B C\",C,D"),
            (std::vector<std::string>{"2026-12-18", "08:00:01", "A", "B C", "C", "D"}));
  // The file is GBK while the rows are UTF-8. The second line yields only three fields and is
  // skipped like the blank one; the last shows that a bare line feed also ends a line.
  const std::string text = utf8ToGbk(
      "2026-12-18 08:00:01,甲,乙,一号踏板,值班室\r\n"
      "2026-12-18 08:00:02,short\r\n"
      "\r\n"
      "2026-12-18 09:10:11,A,B,C,D\n");
  auto rows = footSwitchRows(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"报警输入", "报警", "2026-12-18 08:00:01",
                                                         "值班室", "一号踏板-值班室-【脚踏报警】"}));
  EXPECT_EQ(rows[1].time, "2026-12-18 09:10:11");
  EXPECT_EQ(rows[1].object, "D");
  EXPECT_EQ(rows[1].text, "C-D-【脚踏报警】");
  EXPECT_TRUE(readFootSwitchFile("/nonexistent/AlarmInfo_20260101.txt").empty());
}

bool haveUnzip() { return std::system("command -v unzip >/dev/null 2>&1") == 0; }
// Reads the member through a pipe; a failed command gives an empty string, and the searches for
// expected text then fail. The quoting means that neither path may contain a single quote.
std::string unzipMember(const std::string &zip, const std::string &member) {
  std::string cmd = "unzip -p '" + zip + "' '" + member + "'";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Captions fill row 1 and the three records rows 2 to 4, in columns A to E, so E4 must exist and
// A5 must not.
TEST(LogExport, WorkbookRowsStartAtTwoWithTheHeaderStyle) {
  TempDir dir;
  const std::string file = dir.file("日志.xlsx");
  const TextRows rows = {{"摄像机", "报警", "t1", "o1", "d1"},
                         {"摄像机", "报警", "t2", "o2", "d2"},
                         {"报警输入", "报警", "t3", "o3", "d3"}};
  std::string err;
  ASSERT_TRUE(writeLogXlsx(file, logCaptions(), rows, &err)) << err;
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
  // Skipping only here keeps the writing itself tested on machines without unzip.
  if (!haveUnzip()) GTEST_SKIP() << "no unzip to look inside";
  const std::string sheet = unzipMember(file, "xl/worksheets/sheet1.xml");
  for (const char *cell : {"r=\"A1\"", "r=\"E1\"", "r=\"A2\"", "r=\"E4\""})
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
  EXPECT_EQ(sheet.find("r=\"A5\""), std::string::npos);
  const std::string strings = unzipMember(file, "xl/sharedStrings.xml");
  for (const char *s : {"设备类型", "描述", "o3", "d1"})
    EXPECT_NE(strings.find(std::string("<t>") + s + "</t>"), std::string::npos) << s;
  const std::string styles = unzipMember(file, "xl/styles.xml");
  EXPECT_NE(styles.find("FF808080"), std::string::npos);
  EXPECT_NE(styles.find("<sz val=\"9\"/>"), std::string::npos);
  EXPECT_NE(styles.find("<left style=\"thin\">"), std::string::npos);
}

TEST(LogExport, TextExportAndUnwritableTargets) {
  TempDir dir;
  const std::string file = dir.file("log.txt");
  // The tab inside the second cell comes out as a space, since a tab there would split the cell
  // into two columns.
  ASSERT_TRUE(writeLogText(file, logCaptions(), {{"a", "b\tx", "c", "d", "e"}}));
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, "设备类型\t日志类型\t时间\t对象\t描述\na\tb x\tc\td\te\n");
  std::string err;
  EXPECT_FALSE(writeLogText("/nonexistent-dir/x.txt", logCaptions(), {}, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(writeLogXlsx("/nonexistent-dir/x.xlsx", logCaptions(), {}, &err));
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir/x.xlsx.part"));
}

}  // namespace

namespace {

// pickSelection takes the first ticked node, in the order given, that suits ftype. With channels 2
// and 0 of gate ticked in that order it takes 2, so position decides and not the port number.
TEST_F(LogLogic, SelectionTakesTheFirstTickedObjectThatFits) {
  tNatNvsDev *single = m.addDevice("仓库", 2, 1);
  tSensorIN *in0 = host->fInlist[0].get();
  struct Case {
    std::vector<tJqNodebase *> ticked;
    int ftype;
    const char *text;  // "" nothing
  };
  // A ticked device stands for its first channel, but a ticked host does not stand for its first
  // input.
  const Case cases[] = {
      {{}, 0, ""},
      {{gate, m.server}, 0, "中心平台"},                     // a device is no server
      {{host, in0}, 0, ""},
      {{single}, 1, "仓库-0"},                               // its channel 0
      {{gate->fportls[2].get(), gate->fportls[0].get()}, 1, "门岗-2"},  // first in tree order
      {{m.server, host}, 1, ""},
      {{m.server, host, in0}, 2, "防区0"},                   // by kind, not by picture
      {{host}, 2, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(objectText(pickSelection(c.ticked, c.ftype)), c.text);
  EXPECT_EQ(pickSelection({single}, 1).port, single->fportls[0].get());
}

}  // namespace
