// The wall window offscreen over a real device model and mirror: screens drawn from the mirror,
// joins and their bytes, the refusals, drops, another client's changes, the scene lists and
// the sequence on shortened timing, a refused right.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <mutex>

#include "core/app.h"
#include "core/codes.h"
#include "live/logic/devtree.h"
#include "test_support/qt_test_app.h"
#include "tvwall/logic/wallmirror.h"
#include "tvwall/tfrmtvwall.h"
#include "widgets/qttreesink.h"
#include "wallfixture.h"

using namespace morvane;
using namespace walltest;
using namespace std::chrono_literals;

namespace {

// Collects the commands the window sends so that a test can look at them. The mutex lets add() run
// on another thread than the test that drains the list. take() and subs() both empty it, so a test
// sees each command once and must choose between whole commands and bare subtypes.
class Sent {
 public:
  bool add(const WallCommand &c) {
    std::lock_guard l(m);
    cmds.push_back(c);
    return true;
  }
  std::vector<WallCommand> take() {
    std::lock_guard l(m);
    // The content of a moved-from vector is unspecified, so it takes the clear() below to leave an
    // empty list for the next add().
    auto out = std::move(cmds);
    cmds.clear();
    return out;
  }
  std::vector<int> subs() {
    std::vector<int> out;
    for (auto &c : take()) out.push_back(c.cmd.fsubtype);
    return out;
  }

 private:
  std::mutex m;
  std::vector<WallCommand> cmds;
};

// One shown window over a model whose mirror is filled before the window is built, so it opens
// with a wall to draw. Screens count from 0 along the rows: with four columns screen 5 is row 1,
// column 1 (1 * 4 + 1), and 5, 6, 9, 10 form a 2 x 2 block in the middle.
struct Fixture {
  Fixture() {
    test::qtApp();
    // 4 x 4 wall; outputs 0..3 are numbers 30..33 on screens 5, 6, 9, 10; output 0 shows enc0/1
    Answer a(1, 4, 4, {{30, 0, 1}, {31, -1, 0}, {32, -1, 0}, {33, -1, 0}});
    a.screen(5, 30).screen(6, 31).screen(9, 32).screen(10, 33);
    apply(a);
    TvWallDeps d;
    d.man = &m.man;
    d.send = [this](const WallCommand &c) { return sent.add(c); };
    d.channelText = [](tNatDevPort &ch) -> std::optional<std::string> {
      return ch.device()->name() + ch.name();
    };
    d.sequenceTiming = SceneSequence::Timing{5ms, 20ms, 3000ms};
    d.stopStep = 1ms;
    w = std::make_unique<TfrmTVWall>(d);
    w->resize(1200, 800);
    w->show();
    test::processEvents();
    // Drops what opening the window sent, so the command counts in the tests start from an empty
    // list.
    sent.take();
  }
  // Changes the mirror only; the window learns of it through changed(). A failed ASSERT_TRUE
  // leaves just this function, and the calling test runs on.
  void apply(const Answer &a) {
    std::vector<LinkTextMsg> t;
    ASSERT_TRUE(applyNatCode(*m.top, a.bytes.data(), a.bytes.size(), {}, false, t));
  }
  // The last argument 0 marks the change as another client's; the undo test passes 1 for a change
  // of the window's own.
  void changed(uint8_t sub) { w->handleMessage(WM_TVWallChanged, sub, 0); }
  WallScreen *screen(int s) { return w->grid()->screenAt(s); }
  // The first press starts a new selection and the second, with true, extends it to the rectangle
  // between the two: 5 and 10 select 5, 6, 9 and 10.
  void selectBlock(int a, int b) {
    w->grid()->mouseDownOn(a, false);
    w->grid()->mouseDownOn(b, true);
  }

  // Members are destroyed in reverse order, so the window goes first, while the model and the list
  // its callbacks use still exist.
  WallModel m;
  Sent sent;
  std::unique_ptr<TfrmTVWall> w;
};

}  // namespace

// Output 0 shows channel 1 of enc0, and channelText joins the device and channel names, which
// gives "enc0cam01". On a 4 x 4 wall the last panel in use is 15.
TEST(WallWindow, DrawsTheMirror) {
  Fixture f;
  EXPECT_EQ(f.w->grid()->rows(), 4);
  EXPECT_EQ(f.screen(5)->sourceText(), "信号源30");  // no source table: the number itself
  EXPECT_EQ(f.screen(5)->cameraText(), "enc0cam01");
  EXPECT_EQ(f.screen(0)->sourceText(), "");
  EXPECT_TRUE(f.screen(15)->isVisible());
  EXPECT_FALSE(f.screen(16)->isVisible());  // panels beyond rows x columns
  EXPECT_NE(f.screen(5)->toolTip().indexOf("enc0cam01"), -1);
  EXPECT_NE(f.screen(5)->toolTip().indexOf("输出30"), -1);
  EXPECT_NE(f.screen(5)->toolTip().indexOf(QString::fromStdString(f.m.channel(0, 1)->cameraId())), -1);
}

// Joins the middle block and splits it again. No answer is applied in between, so the hidden
// panels and the links in the mirror come from join() itself.
TEST(WallWindow, JoinSendsTheBlockAndHidesItsPanels) {
  Fixture f;
  f.selectBlock(5, 10);
  for (int s : {5, 6, 9, 10}) EXPECT_TRUE(f.screen(s)->isBlue()) << s;
  EXPECT_FALSE(f.screen(7)->isBlue());
  f.w->join();
  auto cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinks);
  // fdevtype matches the four screens of the payload, fdata and frel the two sides of the block,
  // and fport its first corner.
  EXPECT_EQ(cmds[0].cmd.fdevtype, 4);
  EXPECT_EQ(cmds[0].cmd.fdata, 2);
  EXPECT_EQ(cmds[0].cmd.frel, 2);
  EXPECT_EQ(cmds[0].cmd.fport, 5);
  EXPECT_EQ(cmds[0].payload, (std::vector<uint8_t>{5, 6, 9, 10}));
  EXPECT_TRUE(f.screen(5)->isVisible());
  for (int s : {6, 9, 10}) EXPECT_FALSE(f.screen(s)->isVisible()) << s;
  // drawn as one screen over the block's cells
  EXPECT_GT(f.screen(5)->width(), f.screen(0)->width() * 3 / 2);
  // Row 5, named after the first corner, lists 5, 6, 9, 10 and ends with -1, so entry 3 is 10 and
  // entry 4 the end mark.
  EXPECT_EQ(f.w->NatDecode->getTVWall().flinks[5][3], 10);
  EXPECT_EQ(f.w->NatDecode->getTVWall().flinks[5][4], -1);
  // split: the first corner's link goes and the panels come back
  f.w->grid()->mouseDownOn(5, false);
  f.w->split();
  cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinksClear);
  EXPECT_EQ(cmds[0].cmd.fport, 5);
}

// One screen without an output is enough to refuse the whole join, although screen 5 has one.
TEST(WallWindow, JoinWithoutASourceIsRefused) {
  Fixture f;
  f.selectBlock(4, 5);  // screen 4 has no output
  QString text;
  // join() blocks in the message box's own event loop, so the timer has to be queued beforehand.
  // It fires inside that loop, notes the text and closes the box, which lets join() return.
  QTimer::singleShot(0, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      text = box->text();
      box->accept();
    }
  });
  f.w->join();
  EXPECT_EQ(text, "请先链接输出.");
  EXPECT_TRUE(f.sent.take().empty());
  EXPECT_TRUE(f.screen(5)->isVisible());
  EXPECT_TRUE(f.screen(4)->isVisible());
}

TEST(WallWindow, DropsClearThenLinkAndUnboundScreensGetNothing) {
  Fixture f;
  tNatDevPort *cam = f.m.channel(1, 2);
  f.w->dropCameras(0, {cam});  // screen 0 has no output
  EXPECT_TRUE(f.sent.take().empty());
  f.w->dropCameras(6, {cam});
  auto cmds = f.sent.take();
  // Each camera dropped on a screen with an output gives a pair: first the clear, then the link
  // for the same output.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinkSurClear);
  // The command carries the position in the answer's output list, not the output number: screen 6
  // has number 31, which is entry 1.
  EXPECT_EQ(cmds[0].cmd.fdevtype, 1);  // output index of screen 6
  EXPECT_EQ(cmds[1].cmd.fsubtype, DVM_NatCodeScreenLinkSur);
  EXPECT_EQ(cmds[1].cmd.fdevtype, 1);
  // The model gives encoder d the guid guidOf(10 + d), so enc1 has guidOf(11).
  EXPECT_EQ(cmds[1].cmd.fguid, guidOf(11));
  EXPECT_EQ(cmds[1].cmd.fport, 2);
  EXPECT_EQ(f.screen(6)->cameraText(), "enc1cam12");
  // a device drops its channel 0; several cameras fill the screens from the target on
  f.w->dropCameras(9, {f.m.server->fNatNvsDevls[0].get(), f.m.channel(1, 3)});
  cmds = f.sent.take();
  // Two cameras make two pairs, so the links stand at 1 and 3. The first camera goes to screen 9,
  // the second to screen 10.
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[1].cmd.fport, 0);
  EXPECT_EQ(cmds[3].cmd.fdevtype, 3);  // screen 10's output
  EXPECT_EQ(cmds[3].cmd.fport, 3);
}

TEST(WallWindow, StopOutputsAndAnotherClientsChanges) {
  Fixture f;
  f.w->grid()->mouseDownOn(5, false);
  f.w->stopOutput();
  auto cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinkSurClear);
  EXPECT_EQ(cmds[0].cmd.fdevtype, 0);
  f.w->grid()->mouseDownOn(6, false);  // no camera: nothing
  f.w->stopOutput();
  EXPECT_TRUE(f.sent.take().empty());

  // another client's layout and "stop all": the window re-reads the mirror
  Answer layout(2, 2, 3, {{30, -1, 0}, {31, -1, 0}, {32, -1, 0}, {33, -1, 0}});
  layout.screen(1, 31);
  // The mirror has to change before the message, because the window reads it again when the
  // message arrives.
  f.apply(layout);
  f.changed(2);
  EXPECT_EQ(f.w->grid()->rows(), 2);
  EXPECT_EQ(f.w->grid()->cols(), 3);
  EXPECT_EQ(f.screen(5)->cameraText(), "");
  EXPECT_EQ(f.screen(1)->sourceText(), "信号源31");
  // Two rows of three columns use screens 0 to 5, so 6 is the first panel beyond the wall.
  EXPECT_FALSE(f.screen(6)->isVisible());
}

// The stop runs in timed steps, so the event loop has to turn while the commands are collected.
// Each poll drains the list, hence the running vector; the wait ends when the command that clears
// all outputs is the last one seen.
TEST(WallWindow, StopAllStepsThroughTheScreensThenStopsAll) {
  Fixture f;
  f.w->dropCameras(10, {f.m.channel(1, 0)});
  f.sent.take();
  f.w->stopAllOutputs();
  std::vector<int> subs;
  ASSERT_TRUE(test::pumpUntil([&] {
    for (int s : f.sent.subs()) subs.push_back(s);
    return !subs.empty() && subs.back() == DVM_NatCodeScreenLinkSurClearAll;
  }, 5000));
  EXPECT_EQ(subs, (std::vector<int>{6, 6, 9}));  // screens 5 and 10 showed cameras
}

// Without a wall answer NatDecode is null, and clicks, stops and saves must do nothing. The first
// WM_TVWallChanged after an answer attaches the window.
TEST(WallWindow, InertUntilTheFirstAnswerThenAttaches) {
  test::qtApp();
  WallModel m;
  Sent sent;
  TvWallDeps d;
  d.man = &m.man;
  d.send = [&](const WallCommand &c) { return sent.add(c); };
  TfrmTVWall w(d);
  w.grid()->mouseDownOn(0, false);
  w.stopAllOutputs();
  w.saveTvScene("x");
  EXPECT_TRUE(sent.take().empty());
  EXPECT_EQ(w.NatDecode, nullptr);
  Answer a(1, 2, 2, {{1, -1, 0}});
  std::vector<LinkTextMsg> t;
  ASSERT_TRUE(applyNatCode(*m.top, a.bytes.data(), a.bytes.size(), {}, false, t));
  w.handleMessage(WM_TVWallChanged, 1, 0);
  EXPECT_NE(w.NatDecode, nullptr);
  EXPECT_EQ(sent.subs(), (std::vector<int>{177, 182}));  // the scene lists are asked for
  EXPECT_EQ(w.grid()->rows(), 2);
}

TEST(WallWindow, SceneListsAndSaves) {
  Fixture f;
  // Two records of 72 bytes, with the scene id at offset 0 and the name at offset 4.
  std::vector<uint8_t> tv(2 * 72, 0);
  const int32_t ids[2] = {3, 8};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(tv.data() + i * 72, &ids[i], 4);
    tv[i * 72 + 4] = static_cast<uint8_t>('a' + i);
  }
  f.w->handleMessage(WM_LoadTVSences, 2, reinterpret_cast<intptr_t>(tv.data()));
  auto *list = test::child<QTreeWidget>(f.w.get(), "tvSceneWall");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(1)->text(0), "b");
  EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());  // the default scene
  // the sequence reads the checked rows from the window's copy
  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  f.w->setSequence(true);
  std::vector<int32_t> recalled;
  ASSERT_TRUE(test::pumpUntil([&] {
    for (auto &c : f.sent.take())
      if (c.cmd.fsubtype == DVM_TVSencesDo) recalled.push_back(c.cmd.fport);
    // One poll may collect more than the fourth recall, so only the first four are compared below.
    return recalled.size() >= 4;
  }, 5000));
  f.w->setSequence(false);
  EXPECT_EQ(std::vector<int32_t>(recalled.begin(), recalled.begin() + 4),
            (std::vector<int32_t>{8, 3, 8, 3}));
  EXPECT_TRUE(test::child<QWidget>(f.w.get(), "btSceneSave")->isEnabled());
  // Removes recalls sent between the last poll and the stop, which would spoil the count of one
  // after the save.
  f.sent.take();

  // the wall-scene slotList; saving on the row captioned "2" sends fid 2
  std::vector<uint8_t> ws(3 * 56, 0);
  // Apart from the name byte the records stay zero, so the fid 2 expected below must come from the
  // chosen row and not from the data.
  for (int i = 0; i < 3; ++i) ws[i * 56 + 4] = static_cast<uint8_t>('x' + i);
  f.w->handleMessage(WM_LoadTVWallSences, 3, reinterpret_cast<intptr_t>(ws.data()));
  auto *slotList = test::child<QTreeWidget>(f.w.get(), "TVWallScenseList");
  ASSERT_EQ(slotList->topLevelItemCount(), 3);
  slotList->setCurrentItem(slotList->topLevelItem(2));
  f.w->saveWallScene("夜间");
  auto cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_TVWALLSencesSave);
  wallrec::tTVWALLScense r;
  std::memcpy(&r, cmds[0].payload.data(), sizeof r);
  EXPECT_EQ(r.fid, 2);
  // a TV scene of the 4 x 4 wall: 16 details, the first carrying screen 5's camera
  f.w->saveTvScene("早班");
  cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  ASSERT_EQ(cmds[0].payload.size(), 72u + 16 * 36);
  int32_t divid;
  // The first detail starts after the 72-byte head, and its divid lies 8 bytes into it.
  std::memcpy(&divid, cmds[0].payload.data() + 72 + 8, 4);
  EXPECT_EQ(divid, 5);
  // a delete answer removes the row
  f.w->handleMessage(WM_DeleteTVSence, 0, 3);
  EXPECT_EQ(list->topLevelItemCount(), 1);
}

// A second window, this one with an application object, shares the fixture's model and command
// list. The inner block destroys the windows and the application before the environment variable
// and the directory go.
TEST(WallWindow, RefusedRightChangesNothing) {
  test::qtApp();
  QTemporaryDir home;
  qputenv("MORVANE_HOME", home.path().toUtf8());
  {
    auto app = std::make_unique<tApp>();
    app->init();
    app->userTable().setright("", 0);  // no rights at all
    Fixture f;
    TvWallDeps d;
    d.app = app.get();
    d.man = &f.m.man;
    d.send = [&f](const WallCommand &c) { return f.sent.add(c); };
    TfrmTVWall w(d);
    f.sent.take();
    w.grid()->mouseDownOn(5, false);
    w.grid()->mouseDownOn(6, true);
    w.join();
    w.split();
    EXPECT_EQ(f.sent.subs(), std::vector<int>{});
    // This window is not shown, so isVisible() would be false for every panel; isHidden() tells
    // whether the panel itself was hidden.
    EXPECT_FALSE(w.grid()->screenAt(6)->isHidden());
    EXPECT_EQ(w.NatDecode->getTVWall().flinks[5][0], -1);
  }
  qunsetenv("MORVANE_HOME");
}

// Undo becomes possible when the platform confirms the window's own command, not when the command
// is sent. Each confirmed change can be undone once.
TEST(WallWindow, UndoSendsTheInverseOfTheLastConfirmedChange) {
  Fixture f;
  EXPECT_FALSE(f.w->undo());  // nothing confirmed yet
  // a drop on screen 5 (output 0 showed enc0/1): once the platform confirms the 5, Ctrl+Z puts
  // enc0/1 back
  f.w->dropCameras(5, {f.m.channel(1, 2)});
  f.sent.take();
  f.w->handleMessage(WM_TVWallChanged, DVM_NatCodeScreenLinkSur, 0);  // another client's: no
  EXPECT_FALSE(f.w->canUndo());
  // The same subtype as above, but with 1 as the last argument: this confirms the window's own
  // drop.
  f.w->handleMessage(WM_TVWallChanged, DVM_NatCodeScreenLinkSur, 1);
  ASSERT_TRUE(f.w->undo());
  auto cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinkSur);
  EXPECT_EQ(cmds[0].cmd.fdevtype, 0);
  EXPECT_EQ(cmds[0].cmd.fguid, guidOf(10));
  EXPECT_EQ(cmds[0].cmd.fport, 1);
  EXPECT_FALSE(f.w->undo());  // once
  // a join is undone by its split
  f.selectBlock(5, 10);
  f.w->join();
  f.sent.take();
  f.w->handleMessage(WM_TVWallChanged, DVM_NatCodeScreenLinks, 1);
  ASSERT_TRUE(f.w->undo());
  cmds = f.sent.take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].cmd.fsubtype, DVM_NatCodeScreenLinksClear);
  EXPECT_EQ(cmds[0].cmd.fport, 5);
}

TEST(WallWindow, ThumbnailsFollowTheScreensCamerasAtMostSixteen) {
  test::qtApp();
  WallModel m;
  // 8 x 8: outputs 0..19 on screens 0..19, all showing a camera
  std::vector<OutSpec> outs;
  // Output i shows channel i % 4 of encoder i % 2, so neighbouring outputs differ in their camera
  // and a slot that moves on has to restart.
  for (int i = 0; i < 20; ++i) outs.push_back({100 + i, i % 2, i % 4});
  Answer a(1, 8, 8, outs);
  for (int s = 0; s < 20; ++s) a.screen(s, 100 + s);
  std::vector<LinkTextMsg> t;
  ASSERT_TRUE(applyNatCode(*m.top, a.bytes.data(), a.bytes.size(), {}, false, t));
  std::vector<std::pair<int, int>> started;  // (slot, channel)
  std::vector<int> stopped;
  TvWallDeps d;
  d.man = &m.man;
  d.send = [](const WallCommand &) { return true; };
  d.channelText = [](tNatDevPort &ch) -> std::optional<std::string> { return ch.name(); };
  d.thumbStart = [&](tNatDevPort &ch, WallScreen &, int slot) {
    started.emplace_back(slot, ch.port());
    // A handle derived from the slot lets thumbStop check that it gets back the one its slot was
    // given.
    return slot + 100;
  };
  d.thumbStop = [&](tNatDevPort &, int slot, int handle) {
    EXPECT_EQ(handle, slot + 100);
    stopped.push_back(slot);
  };
  {
    TfrmTVWall w(d);
    w.setThumbnails(true);
    EXPECT_EQ(started.size(), 16u);
    EXPECT_EQ(started.front(), std::make_pair(0, 0));
    // another client clears screen 3's camera: slot 3 and those after it move on
    Answer cleared(1, 8, 8, outs);
    for (int s = 0; s < 20; ++s) cleared.screen(s, 100 + s);
    // Skips the two-byte output count and three records of 32 bytes, then writes the channel at
    // offset 28 of output 3; -1 means no camera.
    put32(cleared.bytes, Answer::kCount + 2 + 3 * 32 + 28, -1);
    ASSERT_TRUE(applyNatCode(*m.top, cleared.bytes.data(), cleared.bytes.size(), {}, false, t));
    started.clear();
    w.handleMessage(WM_TVWallChanged, 1, 0);
    // Slots 0 to 2 keep their cameras. Slot 3 takes screen 4's, slot 4 screen 5's and so on to
    // slot 15, so 13 thumbnails stop and 13 start.
    EXPECT_EQ(stopped.size(), 13u);  // slots 3..15
    EXPECT_EQ(started.size(), 13u);
    stopped.clear();
    w.setThumbnails(false);
    EXPECT_EQ(stopped.size(), 16u);
    stopped.clear();
    w.setThumbnails(true);
  }
  EXPECT_EQ(stopped.size(), 16u);  // closing the window stops them
}

TEST(WallWindow, CameraFilterBoxesHideRowsAndKeepThemOutOfDrops) {
  test::qtApp();
  WallModel m;
  Answer a(1, 4, 4, {{30, -1, 0}, {31, -1, 0}});
  a.screen(5, 30).screen(6, 31);
  std::vector<LinkTextMsg> t;
  ASSERT_TRUE(applyNatCode(*m.top, a.bytes.data(), a.bytes.size(), {}, false, t));
  // the live page's tree: the platform, its two encoders and their channels
  DevTree tree;
  void *root = tree.addItem(nullptr, {"平台", 0, 0, -1, true, m.top});
  for (int d = 0; d < 2; ++d) {
    tNatNvsDev *dev = m.server->fNatNvsDevls[static_cast<size_t>(d)].get();
    void *di = tree.addItem(root, {dev->name(), 0, 0, -1, true, dev});
    for (int c = 0; c < 4; ++c) tree.addItem(di, {m.channel(d, c)->name(), 0, 0, -1, true, m.channel(d, c)});
  }
  Sent sent;
  TvWallDeps d;
  d.man = &m.man;
  d.tree = &tree;
  d.send = [&](const WallCommand &c) { return sent.add(c); };
  d.channelText = [](tNatDevPort &ch) -> std::optional<std::string> {
    return ch.device()->name() + ch.name();
  };
  TfrmTVWall w(d);
  w.resize(1200, 800);
  w.show();
  test::processEvents();
  sent.take();  // the scene lists asked for on attach
  QTreeWidget *cams = w.cameraTree();
  auto *name = test::child<QLineEdit>(&w, "edFilterName");
  auto *id = test::child<QLineEdit>(&w, "edFilterId");
  auto *notFound = test::child<QLabel>(&w, "filterNotFound");
  QTreeWidgetItem *enc0 = cams->topLevelItem(0)->child(0), *enc1 = cams->topLevelItem(0)->child(1);
  ASSERT_EQ(enc1->childCount(), 4);
  auto shown = [&] {
    QStringList out;
    for (QTreeWidgetItem *dev : {enc0, enc1})
      for (int c = 0; c < dev->childCount(); ++c)
        if (!dev->child(c)->isHidden()) out << dev->child(c)->text(0);
    return out;
  };
  // select a camera that the filter will hide: it must not go with the next drop
  enc0->child(1)->setSelected(true);
  name->setText(QStringLiteral("CAM1"));
  EXPECT_EQ(shown(), (QStringList{"cam10", "cam11", "cam12", "cam13"}));
  EXPECT_TRUE(enc0->isHidden());
  EXPECT_TRUE(enc1->isExpanded());
  EXPECT_FALSE(enc0->child(1)->isSelected());
  EXPECT_FALSE(notFound->isVisibleTo(&w));
  // the ID box narrows by the channel key (device GUID + port)
  const QString key = QString::fromStdString(m.channel(1, 2)->cameraId());
  id->setText(key.right(8).toLower());
  EXPECT_EQ(shown(), (QStringList{"cam12"}));
  enc1->child(2)->setSelected(true);
  cams->setCurrentItem(enc1->child(2));
  w.dropCameras(6, {QtTreeSink::nodeOf(enc1->child(2))});
  auto cmds = sent.take();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].cmd.fport, 2);
  // nothing matches: the note shows; clearing both boxes brings every row back
  name->setText(QStringLiteral("cam0"));
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_TRUE(notFound->isVisibleTo(&w));
  name->clear();
  id->clear();
  EXPECT_EQ(shown().size(), 8);
  EXPECT_FALSE(notFound->isVisibleTo(&w));
}

TEST(WallWindow, WallSceneIdColumnStaysBetween10And50) {
  Fixture f;
  auto *slotList = test::child<QTreeWidget>(f.w.get(), "TVWallScenseList");
  std::vector<uint8_t> ws(3 * 56, 0);
  f.w->handleMessage(WM_LoadTVWallSences, 3, reinterpret_cast<intptr_t>(ws.data()));
  const int fit = slotList->columnWidth(0);
  EXPECT_GE(fit, TfrmTVWall::kIdColumnMin);
  EXPECT_LE(fit, TfrmTVWall::kIdColumnMax);
  EXPECT_GE(fit, slotList->fontMetrics().horizontalAdvance(QStringLiteral("2")));
  // captions far wider than 50 pixels are cut at 50; the name column is not limited
  QFont big = slotList->font();
  big.setPixelSize(60);
  slotList->setFont(big);
  for (int i = 0; i < 3; ++i) ws[i * 56 + 4] = 'n';
  f.w->handleMessage(WM_LoadTVWallSences, 3, reinterpret_cast<intptr_t>(ws.data()));
  EXPECT_EQ(slotList->columnWidth(0), TfrmTVWall::kIdColumnMax);
  EXPECT_GT(slotList->header()->sectionSize(1), TfrmTVWall::kIdColumnMax);
}
