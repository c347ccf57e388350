#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "core/codes.h"
#include "core/gbk.h"
#include "media/ui/treeroles.h"
#include "model/nodes.h"
#include "qt_test_app.h"
#include "ui/livelogic.h"
#include "ui/qttreesink.h"
#include "ui/tfrmmainform.h"

namespace morvane {
namespace {

TEST(PtzCommands, ButtonsOfThePadAndThePresets) {
  struct Case {
    int sub;
    std::string text;
    bool sent;
    int fdata;
    int needback;
    size_t payload;
  };
  const Case table[] = {
      {5, "", true, 6, 0, 0},          // bottom-right direction with speed 6
      {16, "3,gate", true, 3, 0, 0},   // go to preset 3
      {17, "12,门", true, 12, 0, 0},   // delete preset 12
      {16, "gate", false, 0, 0, 0},    // no comma: nothing
      {16, "", false, 0, 0, 0},
      {15, "", true, 0, 0, 0},         // set with an empty text: empty payload, fdata 0
      {15, "大门", true, 4, 0, 4},     // the name as GBK bytes
      {21, "x", true, 6, 1, 0},        // query asks for an answer
      {18, "", true, 6, 0, 0},         // cruise with the speed
  };
  for (const Case &c : table) {
    SCOPED_TRACE(c.sub);
    const auto cmd = buildPtzStart(c.sub, 6, c.text);
    ASSERT_EQ(cmd.has_value(), c.sent);
    if (!cmd) continue;
    EXPECT_EQ(cmd->cmd.ftype, DVM_Ptz);
    EXPECT_EQ(cmd->cmd.fsubtype, c.sub);
    EXPECT_EQ(cmd->cmd.fdata, c.fdata);
    EXPECT_EQ(cmd->cmd.fneedback, c.needback);
    EXPECT_EQ(cmd->payload.size(), c.payload);
  }
  const auto stop = buildPtzStop(5);
  EXPECT_EQ(stop.cmd.ftype, DVM_PtzStop);
  EXPECT_EQ(stop.cmd.fsubtype, 5);
  EXPECT_EQ(stop.cmd.fdata, 0);
  EXPECT_TRUE(ptzActsOnPress(5));
  EXPECT_TRUE(ptzActsOnPress(19));
  EXPECT_FALSE(ptzActsOnPress(15));
  EXPECT_FALSE(ptzActsOnPress(21));
}

TEST(PtzCommands, APresetNameIsCutTo255BytesWithoutSplittingACharacter) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "门";  // 2 bytes each in GBK
  const auto cmd = buildPtzStart(15, 2, name);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->payload.size(), 254u);
  EXPECT_EQ(cmd->cmd.fdata, 254);
}

TEST(PresetList, LinesOfIndexAndName) {
  tPreset p[2]{};
  p[0].index = 1;
  setFixedUtf8(p[0].Name, "A");
  p[1].index = 2;
  setFixedUtf8(p[1].Name, "B");
  EXPECT_EQ(presetLines(p, 2), (std::vector<std::string>{"1,A", "2,B"}));
}

TEST(TreeSearch, FindsOnwardWithoutWrappingAndRestartsOnEdit) {
  const std::vector<std::string> texts = {"平台", "大门 东", "车库", "大门 西"};
  tTreeSearch s;
  EXPECT_EQ(s.next(texts, "大门"), 1);
  EXPECT_EQ(s.next(texts, "大门"), 3);
  EXPECT_EQ(s.next(texts, "大门"), -1);
  EXPECT_EQ(s.next(texts, "大门"), -1);
  s.textChanged();
  EXPECT_EQ(s.next(texts, "大门"), 1);
  EXPECT_EQ(s.next(texts, ""), -1);
}

TEST(TreeSink, ItemsCarryNodeImageAndCheckBox) {
  test::qtApp();
  QTreeWidget tree;
  tQtTreeSink sink(&tree);
  tNatDevInfo info{};
  tNatNvsDev dev(nullptr, info);
  TreeItemDesc d;
  d.text = "编码器";
  d.image = 1;
  d.data = &dev;
  void *parent = sink.addItem(nullptr, d);
  TreeItemDesc c;
  c.text = "通道";
  c.image = 4;
  c.enabled = false;
  void *child = sink.addItem(parent, c);
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  QTreeWidgetItem *top = tree.topLevelItem(0);
  EXPECT_EQ(top, parent);
  EXPECT_EQ(top->text(0), QStringLiteral("编码器"));
  EXPECT_EQ(tQtTreeSink::nodeOf(top), &dev);
  EXPECT_EQ(top->checkState(0), Qt::Unchecked);
  EXPECT_FALSE(top->icon(0).isNull());
  auto *ch = static_cast<QTreeWidgetItem *>(child);
  EXPECT_EQ(ch->parent(), top);
  EXPECT_EQ(ch->data(0, kImageRole).toInt(), 4);
  EXPECT_TRUE(ch->isDisabled());
}

class MainformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TfrmMainform>(tMainformDeps{});
    form->resize(1200, 800);
    form->show();
    test::processEvents();
  }
  QApplication *app = test::qtApp();
  std::unique_ptr<TfrmMainform> form;
};

TEST_F(MainformTest, FirstShowBuildsTheLiveGrid) {
  ASSERT_NE(form->videoPrivew(), nullptr);
  tVideoPanel *grid = form->videoPrivew()->VideoPanel();
  EXPECT_TRUE(grid->hasChaild());
  EXPECT_EQ(grid->nVideo(), 4);
  EXPECT_EQ(form->pgMain->currentIndex(), 0);
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("中心客户端"));
}

TEST_F(MainformTest, LayoutChoiceSetsStreamTypeAndResetsTheSelection) {
  tVideoPanel *grid = form->videoPrivew()->VideoPanel();
  form->chooseLayout(16);
  EXPECT_EQ(grid->nVideo(), 16);
  EXPECT_EQ(form->btChanneltype->text(), QStringLiteral("子码流"));
  EXPECT_EQ(form->videoPrivew()->channeltype(), 1);
  grid->setcur(12);
  form->chooseLayout(4);
  EXPECT_EQ(grid->cur(), 0);
  form->chooseLayout(9);
  EXPECT_EQ(form->btChanneltype->text(), QStringLiteral("主码流"));
  EXPECT_EQ(form->videoPrivew()->channeltype(), 0);
}

TEST_F(MainformTest, KeyboardChoosesLayoutsAndFullScreen) {
  tVideoPanel *grid = form->videoPrivew()->VideoPanel();
  QTest::keyClick(form.get(), Qt::Key_9, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 9);
  QTest::keyClick(form.get(), Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 16);
  QTest::keyClick(form.get(), Qt::Key_F11);
  EXPECT_TRUE(form->gridFullScreen());
  EXPECT_EQ(grid->size(), form->centralWidget()->size());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->gridFullScreen());
  EXPECT_FALSE(form->NFull->isChecked());
}

TEST_F(MainformTest, LogLinesPostedByWorkersReachTheRunInformation) {
  const std::string line = "连接服务器 127.0.0.1";
  std::thread worker([&] { postText(form->handle(), WM_APPMSG, line); });
  worker.join();
  test::processEvents();
  EXPECT_EQ(form->moLog->toPlainText(), QString::fromStdString(line));
}

TEST_F(MainformTest, LayoutEntriesAboveTheAllowedCountAreHidden) {
  // Without an application object every layout is offered.
  int visible = 0;
  for (QAction *a : form->pmDiv->actions()) visible += a->isVisible();
  EXPECT_EQ(visible, 12);
}

}  // namespace
}  // namespace morvane
