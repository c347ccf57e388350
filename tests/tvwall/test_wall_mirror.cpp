// The wall mirror: record layouts against hand-written bytes, the apply of wall answers with
// its failure rules and link texts, the lock discipline, the builders and the save walk.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/codes.h"
#include "core/messages.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallmirror.h"
#include "wallfixture.h"

using namespace morvane;
using namespace walltest;

namespace {

// Copies the raw memory of a record, gaps between fields included, so a record must be zeroed
// before its fields are set or the comparison depends on leftover bytes.
std::vector<uint8_t> bytesOf(const void *p, size_t n) {
  auto *b = static_cast<const uint8_t *>(p);
  return {b, b + n};
}

// Passing texts does two things: it asks applyNatCode for link texts and receives them. The vector
// is replaced, not appended to, so a test can reuse it and see just the last answer's texts.
bool apply(WallModel &m, const Answer &a, std::vector<LinkTextMsg> *texts = nullptr,
           const WallHooks &hooks = {}) {
  std::vector<LinkTextMsg> t;
  const bool ok = applyNatCode(*m.top, a.bytes.data(), a.bytes.size(), hooks, texts != nullptr, t);
  if (texts) *texts = t;
  return ok;
}

// The label is the device name followed by the channel name with nothing between, for example enc1
// and cam12 give enc1cam12.
WallHooks namedHooks() {
  WallHooks h;
  h.channelText = [](tNatDevPort &ch) -> std::optional<std::string> {
    return ch.device()->name() + ch.name();
  };
  return h;
}

}  // namespace

TEST(WallRecords, SceneRecordsMatchHandWrittenBytes) {
  wallrec::tRDScense s;
  std::memset(&s, 0, sizeof s);
  // Four different byte values make the byte order visible: the low byte 4 has to come first.
  s.fid = 0x01020304;
  std::memcpy(s.fname, "ab", 2);
  s.fdiv = 9;
  s.fport = 2;
  s.fenable = 1;
  std::vector<uint8_t> want(72, 0);
  want[0] = 4, want[1] = 3, want[2] = 2, want[3] = 1, want[4] = 'a', want[5] = 'b';
  // The name field begins at 4, and the numbers after it sit at 56, 60 and 68. Bytes not named
  // here must stay zero.
  want[56] = 9, want[60] = 2, want[68] = 1;
  EXPECT_EQ(bytesOf(&s, sizeof s), want);

  wallrec::tRDScenseDetil d;
  std::memset(&d, 0, sizeof d);
  d.fid = 1, d.fScenceid = 2, d.fdivid = 3, d.fguid = guidOf(7), d.fport = -1;
  std::vector<uint8_t> dw(36, 0);
  dw[0] = 1, dw[4] = 2, dw[8] = 3;
  const TGUID g = guidOf(7);
  std::memcpy(dw.data() + 12, &g, 16);
  // The GUID fills bytes 12 to 27, so fport starts at 28, and -1 is four bytes of 0xff. The last
  // four bytes of the 36 stay zero.
  dw[28] = dw[29] = dw[30] = dw[31] = 0xff;
  EXPECT_EQ(bytesOf(&d, sizeof d), dw);

  wallrec::tTVWALLScense w;
  std::memset(&w, 0, sizeof w);
  w.fid = 2;
  std::memcpy(w.fname, "x", 1);
  std::vector<uint8_t> ww(56, 0);
  ww[0] = 2, ww[4] = 'x';
  EXPECT_EQ(bytesOf(&w, sizeof w), ww);
}

TEST(WallRecords, WallRecordReadsTheTableOffsets) {
  Answer a(1, 3, 4, {{7, 0, 2}});
  a.screen(5, 7).link(60, {1, 2}).rect(60, 10, 20, 30, 40);
  tTVWall w;
  // The wall record follows the 68 byte command record. It is copied out with memcpy because a
  // byte buffer gives no alignment promise for a cast.
  std::memcpy(&w, a.bytes.data() + 68, sizeof w);
  EXPECT_EQ(w.frow, 3);
  EXPECT_EQ(w.frol, 4);
  EXPECT_EQ(w.flinks[60][0], 1);
  EXPECT_EQ(w.flinks[60][1], 2);
  // Two screens were put in this link, so the entry after them must hold -1, the end mark of a
  // link.
  EXPECT_EQ(w.flinks[60][2], -1);
  EXPECT_EQ(w.fScreenlinkOut[5], 7);
  EXPECT_EQ(w.fScreenlinkOut[127], -1);
  EXPECT_EQ(w.fVideoRectS[60].Left, 10);
  EXPECT_EQ(w.fVideoRectS[60].Bottom, 40);
  toutputlinkPortx x;
  // The output count takes two bytes, so the first output record starts at kCount + 2.
  std::memcpy(&x, a.bytes.data() + Answer::kCount + 2, sizeof x);
  EXPECT_EQ(x.fnwinId, 100);
  EXPECT_EQ(x.fsrid, -1);
  EXPECT_EQ(x.fnouuput, 7);
  EXPECT_EQ(x.fguid, guidOf(10));
  EXPECT_EQ(x.fnport, 2);
}

TEST(WallMirror, NewDecoderStartsWithEmptyLinksAndScreens) {
  WallModel m;
  tNatDecode &d = wallDecoderOrMake(m.man);
  const tTVWall w = d.getTVWall();
  for (int e = 0; e < 64; ++e) EXPECT_EQ(w.flinks[0][e], -1);
  // Row 0 of the link table starts at -1 but the first entry of row 1 starts at 0, so a fresh
  // table is not filled with one value throughout.
  EXPECT_EQ(w.flinks[1][0], 0);
  for (int s = 0; s < 128; ++s) EXPECT_EQ(w.fScreenlinkOut[s], -1);
  EXPECT_EQ(w.frow, 0);
  EXPECT_EQ(d.fnOutput, 0);
  EXPECT_EQ(&wallDecoderOrMake(m.man), &d);  // one decoder node
}

TEST(WallMirror, AnswerFillsWallAndOutputs) {
  WallModel m;
  // Each triple is output number, encoder index and channel. The encoder index -1 stands for no
  // camera, as output 12 shows below.
  Answer a(1, 4, 4, {{10, 0, 1}, {11, 1, 3}, {12, -1, 0}});
  a.screen(0, 11).screen(5, 10);
  ASSERT_TRUE(apply(m, a));
  tNatDecode *d = wallDecoder(m.man);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fnOutput, 3);
  // Maps an output number to its index in the list: 11 is the second output, so 1. An unknown
  // number gives -1.
  EXPECT_EQ(d->getWinidBynout(11), 1);
  EXPECT_EQ(d->getWinidBynout(99), -1);
  EXPECT_EQ(d->getpoutbyid(0)->fdevport, m.channel(0, 1));
  EXPECT_EQ(d->getpoutbyid(1)->fdevport, m.channel(1, 3));
  EXPECT_EQ(d->getpoutbyid(2)->fdevport, nullptr);
  // An index past the last output gives an empty optional, which differs from an output that
  // exists but has a null camera.
  EXPECT_FALSE(d->getpoutbyid(3).has_value());
  EXPECT_EQ(d->getTVWall().fScreenlinkOut[5], 10);
}

TEST(WallMirror, CountZeroKeepsOutputsAndMinusOneClearsACamera) {
  WallModel m;
  ASSERT_TRUE(apply(m, Answer(1, 2, 2, {{10, 0, 1}, {11, 1, 2}})));
  // This answer carries a new wall size and no output records: the rows change to 3 while the two
  // outputs and their cameras stay.
  ASSERT_TRUE(apply(m, Answer(2, 3, 3, {})));
  tNatDecode *d = wallDecoder(m.man);
  EXPECT_EQ(d->getTVWall().frow, 3);
  EXPECT_EQ(d->fnOutput, 2);
  EXPECT_EQ(d->getpoutbyid(1)->fdevport, m.channel(1, 2));
  // fnport -1 clears the camera although the device exists
  Answer clear(1, 3, 3, {{10, 0, 1}, {11, 1, 2}});
  // Patches the second output record: 2 skips the count, 32 the first record, and 28 is the offset
  // of fnport within a record.
  put32(clear.bytes, Answer::kCount + 2 + 32 + 28, -1);
  ASSERT_TRUE(apply(m, clear));
  EXPECT_EQ(d->getpoutbyid(1)->fdevport, nullptr);
  EXPECT_EQ(d->getpoutbyid(0)->fdevport, m.channel(0, 1));
}

TEST(WallMirror, ShortOrLyingAnswersAreIgnoredWhole) {
  WallModel m;
  // A valid 2 x 2 wall with one output goes in first. The answer used below says 8 x 8 with two
  // outputs, so even a partly applied one would show in the rows or in the output count.
  ASSERT_TRUE(apply(m, Answer(1, 2, 2, {{10, 0, 1}})));
  Answer big(1, 8, 8, {{10, 0, 1}, {11, 0, 2}});
  struct Case {
    const char *what;
    size_t len;
  } cases[] = {
      {"record only", 68},
      {"wall without its count", 68 + 17124},
      {"count lies by one record", big.bytes.size() - 32},
      {"count lies by one byte", big.bytes.size() - 1},
  };
  // The same bytes are offered with a shorter length each time. The count still says two records,
  // so the length has to be checked against it before the wall or an output is touched.
  for (const Case &c : cases) {
    std::vector<LinkTextMsg> t;
    EXPECT_FALSE(applyNatCode(*m.top, big.bytes.data(), c.len, {}, false, t)) << c.what;
    EXPECT_EQ(wallDecoder(m.man)->getTVWall().frow, 2) << c.what;
    EXPECT_EQ(wallDecoder(m.man)->fnOutput, 1) << c.what;
  }
  // a server without child servers ignores wall answers
  std::vector<LinkTextMsg> t;
  EXPECT_FALSE(applyNatCode(*m.server, big.bytes.data(), big.bytes.size(), {}, false, t));
}

TEST(WallMirror, SourceAnswerTexts) {
  WallModel m;
  std::vector<LinkTextMsg> t;
  // screen 3 bound to output 11 which shows enc1/cam12
  Answer a(7, 4, 4, {{10, 0, 1}, {11, 1, 2}});
  // The answer names screen 3 in fport. The text is found in steps: screen 3 is bound to output
  // number 11, that is output index 1, and its camera is channel 2 of encoder 1.
  a.screen(3, 11).field(0, 3);
  ASSERT_TRUE(apply(m, a, &t, namedHooks()));
  ASSERT_EQ(t.size(), 2u);
  // Two messages come in a fixed order, first the number of the bound output, then the camera's
  // name.
  EXPECT_EQ(t[0].msg, WM_UpdateboutLinktext);
  EXPECT_EQ(t[0].text.winId, 3);
  EXPECT_EQ(t[0].text.sText, "11");
  EXPECT_EQ(t[1].msg, WM_UpdateLinktext);
  EXPECT_EQ(t[1].text.sText, "enc1cam12");
  // fport 200: the mirror changes, no message
  Answer far(7, 5, 5, {});
  far.field(0, 200);
  ASSERT_TRUE(apply(m, far, &t, namedHooks()));
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(wallDecoder(m.man)->getTVWall().frow, 5);
  // a cleared screen gets its source label cleared, not "-1"
  Answer cleared(7, 4, 4, {});
  cleared.field(0, 3);
  // The answer has no output records, so output 11 keeps its camera. Both labels go empty because
  // screen 3 is no longer bound to an output.
  ASSERT_TRUE(apply(m, cleared, &t, namedHooks()));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text.sText, "");
  EXPECT_EQ(t[1].text.sText, "");
}

TEST(WallMirror, CameraAnswersTextTheScreensOfThatOutput) {
  WallModel m;
  // output index 1 has number 20: its screens are 2 and 6, not screens bound to number 1
  Answer a(5, 4, 4, {{1, -1, 0}, {20, -1, 0}});
  // The field call names output index 1, channel 3 and encoder 1. The record table in the same
  // answer gives that output no camera, so the camera checked below must come from the command's
  // own fields.
  a.screen(2, 20).screen(6, 20).screen(9, 1).field(1, 3, 1);
  std::vector<LinkTextMsg> t;
  ASSERT_TRUE(apply(m, a, &t, namedHooks()));
  EXPECT_EQ(wallDecoder(m.man)->getpoutbyid(1)->fdevport, m.channel(1, 3));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text.winId, 2);
  EXPECT_EQ(t[1].text.winId, 6);
  EXPECT_EQ(t[1].text.sText, "enc1cam13");
  Answer stop(6, 4, 4, {});
  // With no output records the old camera would survive this answer. It is the channel -1 for
  // output index 1 that takes it away and clears the labels of screens 2 and 6.
  stop.screen(2, 20).screen(6, 20).field(1, -1);
  ASSERT_TRUE(apply(m, stop, &t, namedHooks()));
  EXPECT_EQ(wallDecoder(m.man)->getpoutbyid(1)->fdevport, nullptr);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text.sText, "");
}

// The handler of a link-text message reads the mirror (takes flock) on the UI thread while
// the worker applies: the messages are sent with the lock released, so this completes.
TEST(WallMirror, MessageHandlerTakingTheLockDoesNotDeadlock) {
  WallModel m;
  MessageBus bus;
  std::atomic<int> handled{0};
  struct Target : MessageTarget {
    WallModel *m;
    std::atomic<int> *n;
    void handleMessage(uint32_t, uintptr_t, intptr_t) override {
      tNatDecode *d = wallDecoder(m->man);
      std::lock_guard lk(d->flock);
      n->fetch_add(1);
    }
  } target;
  // A local struct cannot capture the test's variables, so it gets them as pointers, set before
  // the target is registered and can be called.
  target.m = &m;
  target.n = &handled;
  auto dispatcher = std::make_shared<ThreadDispatcher>("ui");
  const MsgHandle h = bus.registerTarget(&target, dispatcher);
  m.host.bus = &bus;
  m.host.mainForm = h;
  auto hooks = std::make_shared<WallHooks>(namedHooks());
  hooks->windowExists = [] { return true; };
  installWallMirror(m.host, hooks);
  Answer a(5, 4, 4, {{1, 0, 0}});
  a.screen(0, 1).field(0, 2, 0);
  // The answers are applied on a thread other than the dispatcher's, so the handler and the apply
  // compete for flock.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) m.host.natCodeBack(*m.top, a.bytes.data(), a.bytes.size());
  });
  worker.join();
  // The count is read right after the join without waiting, so it also requires that every message
  // has been handled by the time natCodeBack returns: 50 answers x 2 messages.
  EXPECT_EQ(handled.load(), 100);  // one link text and one change notice per answer
  // The target and the counter are locals of this test, so the handle is taken off the bus before
  // they go out of scope.
  bus.unregisterTarget(h);
}

TEST(WallMirror, ObserverSeesAnswersAfterTheApply) {
  WallModel m;
  auto hooks = std::make_shared<WallHooks>();
  std::vector<int> seen;
  hooks->changed = [&](const tRemoteCtrl &cmd, const uint8_t *, size_t len) {
    seen.push_back(cmd.fsubtype);
    // The observer must find the new wall already in the mirror: 6 rows are visible from inside
    // the callback.
    if (cmd.fsubtype == 2) {
      EXPECT_EQ(wallDecoder(m.man)->getTVWall().frow, 6);
    }
    (void)len;
  };
  installWallMirror(m.host, hooks);
  Answer a(2, 6, 6, {});
  m.host.natCodeBack(*m.top, a.bytes.data(), a.bytes.size());
  m.host.natCodeBack(*m.top, a.bytes.data(), 100);  // short: not applied, not seen
  tRemoteCtrl empty{};
  empty.ftype = DVM_TVSences;
  empty.fsubtype = DVM_TVSencesLoad;
  const uint8_t zero[2] = {0, 0};
  // Two zero bytes are an empty scene list. It still reaches the observer, as 177 in the list
  // below.
  m.host.tvSencesBack(empty, zero, 2);
  EXPECT_EQ(seen, (std::vector<int>{2, 177}));
}

TEST(WallCommands, BuildersFillTheFieldsOfTheTable) {
  // A block of 2 rows and 3 columns: fdevtype holds the number of screens, fdata the rows, frel
  // the columns and fport the first screen. The payload has one byte per screen.
  auto join = wallcmd::links({7, 8, 9, 11, 12, 13}, 2, 3);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->cmd.ftype, 44);
  EXPECT_EQ(join->cmd.fsubtype, 4);
  EXPECT_EQ(join->cmd.fdevtype, 6);
  EXPECT_EQ(join->cmd.fdata, 2);
  EXPECT_EQ(join->cmd.frel, 3);
  EXPECT_EQ(join->cmd.fport, 7);
  EXPECT_EQ(join->payload, (std::vector<uint8_t>{7, 8, 9, 11, 12, 13}));

  struct Row {
    std::optional<WallCommand> c;
    uint8_t sub, fdevtype, fdata;
    int32_t fport;
  } rows[] = {
      {wallcmd::info(8, guidOf(1)), 1, 8, 0, 0},
      {wallcmd::screen(4, 5), 2, 4, 5, 0},
      {wallcmd::linksClear(9), 3, 0, 0, 9},
      {wallcmd::linkSur(3, guidOf(10), 2), 5, 3, 0, 2},
      {wallcmd::linkSurClear(3), 6, 3, 0, 0},
      {wallcmd::linkOutPut(12, 77), 7, 12, 0, 77},
      {wallcmd::linkOutPutClear(12), 8, 12, 0, -1},
      {wallcmd::linkSurClearAll(), 9, 0, 0, 0},
      {wallcmd::linkOutPutClearAll(), 10, 0, 0, 0},
  };
  for (const Row &r : rows) {
    // Builders return an optional, so a refused row has to stop the test before the command is
    // read.
    ASSERT_TRUE(r.c) << int(r.sub);
    EXPECT_EQ(r.c->cmd.ftype, 44);
    EXPECT_EQ(r.c->cmd.fsubtype, r.sub);
    EXPECT_EQ(r.c->cmd.fdevtype, r.fdevtype) << int(r.sub);
    EXPECT_EQ(r.c->cmd.fdata, r.fdata) << int(r.sub);
    EXPECT_EQ(r.c->cmd.fport, r.fport) << int(r.sub);
    EXPECT_TRUE(r.c->payload.empty());
  }
  EXPECT_EQ(wallcmd::info(8, guidOf(1))->cmd.fguid, guidOf(1));
  EXPECT_EQ(wallcmd::linkSur(3, guidOf(10), 2)->cmd.fguid, guidOf(10));
  // byte fields refuse numbers that would wrap onto another screen or output
  EXPECT_FALSE(wallcmd::linkSur(256, guidOf(10), 0));
  // Cut to a byte, 300 would become 44 and clear another output, and 256 above would become 0.
  EXPECT_FALSE(wallcmd::linkSurClear(300));
  EXPECT_FALSE(wallcmd::linkOutPut(256, 1));
  // 255 still fits in a byte and 256 does not: one bad screen refuses the whole join, not just
  // that entry.
  EXPECT_FALSE(wallcmd::links({255, 256}, 1, 2));
  EXPECT_FALSE(wallcmd::screen(1, 256));
}

TEST(WallCommands, SceneCommands) {
  const auto save = wallcmd::scenesSave("ab", {});
  EXPECT_EQ(save.cmd.fsubtype, 178);
  std::vector<uint8_t> head(72, 0);
  head[4] = 'a', head[5] = 'b';
  // Without details the payload is the 72 byte scene record alone, with id 0 and the name from
  // byte 4.
  EXPECT_EQ(save.payload, head);
  EXPECT_EQ(wallcmd::scenesDo(5).cmd.fport, 5);
  EXPECT_EQ(wallcmd::scenesDo(5).cmd.fsubtype, 180);
  EXPECT_EQ(wallcmd::scenesDel(6).cmd.fsubtype, 181);
  EXPECT_EQ(wallcmd::scenesLoad().cmd.fsubtype, 177);
  EXPECT_EQ(wallcmd::wallScenesLoad().cmd.fsubtype, 182);
  EXPECT_EQ(wallcmd::wallScenesDo(3).cmd.fport, 3);
  EXPECT_EQ(wallcmd::wallScenesDo(3).cmd.fsubtype, 186);
  const auto ws = wallcmd::wallScenesSave(2, "n");
  EXPECT_EQ(ws.cmd.fsubtype, 183);
  std::vector<uint8_t> rec(56, 0);
  rec[0] = 2, rec[4] = 'n';
  EXPECT_EQ(ws.payload, rec);
  EXPECT_FALSE(sceneNameGbk(""));
  EXPECT_FALSE(sceneNameGbk(std::string(51, 'a')));
  EXPECT_TRUE(sceneNameGbk(std::string(50, 'a')));
  // 25 Chinese characters are 50 GBK bytes; 26 are too many
  std::string cn;
  // The limit counts GBK bytes, not the bytes of the string passed in: in UTF-8 these 25
  // characters take 75 bytes and are still accepted.
  for (int i = 0; i < 25; ++i) cn += "预";
  EXPECT_TRUE(sceneNameGbk(cn));
  EXPECT_FALSE(sceneNameGbk(cn + "案"));
}

TEST(WallCommands, SaveWalkMovesOnBoundScreensOnly) {
  WallModel m;
  // 3 x 3: screens 0, 4, 8 bound; only screen 4's output shows a camera
  Answer a(1, 3, 3, {{10, -1, 0}, {11, 1, 2}, {12, -1, 0}});
  a.screen(0, 10).screen(4, 11).screen(8, 12);
  ASSERT_TRUE(apply(m, a));
  const auto d = sceneSaveDetails(snapshotOf(*wallDecoder(m.man)));
  // There is one detail per screen of the 3 x 3 wall, but the write position moves on at bound
  // screens only. Screens 0, 4 and 8 therefore land in entries 0, 1 and 2, and the rest keep an
  // empty GUID.
  ASSERT_EQ(d.size(), 9u);
  EXPECT_EQ(d[0].fdivid, 0);
  EXPECT_EQ(d[0].fguid, TGUID{});
  EXPECT_EQ(d[1].fdivid, 4);
  EXPECT_EQ(d[1].fguid, guidOf(11));
  EXPECT_EQ(d[1].fport, 2);
  for (size_t i = 2; i < 9; ++i) EXPECT_EQ(d[i].fguid, TGUID{}) << i;
  // more than 128 screens: those from 128 on count as unbound (no read past the table)
  Answer big(1, 12, 12, {{10, 0, 1}});
  // All 128 entries of the screen table are bound, so here the write position equals the screen
  // number up to 127, while 12 x 12 asks for 144 details.
  for (int s = 0; s < 128; ++s) big.screen(s, 10);
  ASSERT_TRUE(apply(m, big));
  const auto many = sceneSaveDetails(snapshotOf(*wallDecoder(m.man)));
  ASSERT_EQ(many.size(), 144u);
  EXPECT_EQ(many[127].fdivid, 127);
  EXPECT_EQ(many[128].fguid, TGUID{});
}

TEST(WallCommands, SourceLabelRule) {
  // decode table: entry 3 holds 1 + output 5 = 6; source table i -> 100 + i
  auto find = [](int v) { return v == 6 ? 3 : -1; };
  auto src = [](int i) { return 100 + i; };
  // Output 5 is looked up as 6 and found at entry 3, which gives 100 + 3.
  EXPECT_EQ(sourceLabel(5, find, src), "信号源103");
  // Output 7 is looked up as 8 and not found, so the output number itself goes into the source
  // table: 100 + 7.
  EXPECT_EQ(sourceLabel(7, find, src), "信号源107");
}
