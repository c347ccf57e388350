/*
 * Drives the main form through its own widgets and key events, and checks the tree sink that turns
 * item descriptions into QTreeWidget rows. MainformTest builds and shows a new form with
 * default-constructed dependencies for each test, so no layout or selection carries over. The
 * layout tests read the video grid back after a choice made by method or by shortcut. Text posted
 * from another thread appears only once events are processed.
 */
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
#include "ui/qttreesink.h"
#include "ui/tfrmmainform.h"

namespace morvane {
namespace {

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
  // The returned pointer is the QTreeWidgetItem itself. Passed back as the parent it nests the
  // next item; a null parent makes a top-level one.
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
  // The image number can be read back from kImageRole as well as being shown as an icon.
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
  // Member initializers run before SetUp, so the application object exists before the form creates
  // its first widget.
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
  // Cell 12 exists among 16 cells but not among 4 (0 to 3), so the smaller layout must not keep it
  // as the current one.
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
  // The digit is not always the cell count: Ctrl+9 gives 9 cells, but Ctrl+6 gives 16.
  QTest::keyClick(form.get(), Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 16);
  QTest::keyClick(form.get(), Qt::Key_F11);
  EXPECT_TRUE(form->gridFullScreen());
  EXPECT_EQ(grid->size(), form->size());  // the whole window, status bar included
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->gridFullScreen());
  // Leaving by Escape must also clear the menu's check mark, or it would disagree with the grid's
  // real state.
  EXPECT_FALSE(form->NFull->isChecked());
}

TEST_F(MainformTest, LogLinesPostedByWorkersReachTheRunInformation) {
  const std::string line = "连接服务器 127.0.0.1";
  std::thread worker([&] { postText(form->handle(), WM_APPMSG, line); });
  // Joining first guarantees the line is already posted when events are pumped, and keeps the
  // captured locals valid for the worker.
  worker.join();
  test::processEvents();
  EXPECT_EQ(form->moLog->toPlainText(), QString::fromStdString(line));
}

TEST_F(MainformTest, LayoutEntriesAboveTheAllowedCountAreHidden) {
  // Without an application object every layout is offered.
  int visible = 0;
  // isVisible() adds 1 or 0, so the sum is the number of entries offered.
  for (QAction *a : form->pmDiv->actions()) visible += a->isVisible();
  EXPECT_EQ(visible, 12);
}

}  // namespace
}  // namespace morvane
