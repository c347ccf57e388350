/*
 * Drives the main window through simulated keys, clicks and child widgets found by object name,
 * and checks the grid, pages, menus and status bar that result. A first test feeds the tree sink
 * directly. The MainformTest cases then run the window without an application object, where no
 * right and no window limit holds it back. The GuardedMainform cases give it a tApp with a single
 * right and a limit of four windows, so the same actions are partly refused. Both fixtures show
 * the window and process events first, because the live grid is built on the first show.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "core/codes.h"
#include "core/gbk.h"
#include "media/ui/treeroles.h"
#include "model/nodes.h"
#include "test_support/qt_test_app.h"
#include "widgets/qttreesink.h"
#include "shell/tfrmmainform.h"

namespace morvane {
namespace {

// addItem returns the new QTreeWidgetItem as an untyped pointer, and that pointer is passed back
// in as the parent of the next item. The node pointer from the description can be recovered with
// nodeOf.
TEST(TreeSink, ItemsCarryNodeImageAndCheckBox) {
  test::qtApp();
  QTreeWidget tree;
  QtTreeSink sink(&tree);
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
  EXPECT_EQ(QtTreeSink::nodeOf(top), &dev);
  EXPECT_EQ(top->checkState(0), Qt::Unchecked);
  EXPECT_FALSE(top->icon(0).isNull());
  auto *ch = static_cast<QTreeWidgetItem *>(child);
  EXPECT_EQ(ch->parent(), top);
  // The image number is kept as item data beside the icon, since a QIcon cannot say which image it
  // was made from.
  EXPECT_EQ(ch->data(0, kImageRole).toInt(), 4);
  EXPECT_TRUE(ch->isDisabled());
}

class MainformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TfrmMainform>(MainformDeps{});
    form->resize(1200, 800);
    form->show();
    test::processEvents();
  }
  // Initialised before SetUp runs, so the QApplication exists before the first widget is built; Qt
  // aborts otherwise.
  QApplication *app = test::qtApp();
  std::unique_ptr<TfrmMainform> form;
};

TEST_F(MainformTest, FirstShowBuildsTheLiveGrid) {
  ASSERT_NE(form->livePage()->videoPrivew(), nullptr);
  tVideoPanel *grid = form->livePage()->videoPrivew()->VideoPanel();
  EXPECT_TRUE(grid->hasChaild());
  EXPECT_EQ(grid->nVideo(), 4);
  EXPECT_EQ(test::child<QStackedWidget>(form, "pgMain")->currentIndex(), 0);
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("中心客户端"));
}

TEST_F(MainformTest, LayoutChoiceSetsStreamTypeAndResetsTheSelection) {
  tVideoPanel *grid = form->livePage()->videoPrivew()->VideoPanel();
  // 16 windows switch to the sub stream, type 1, and 9 windows back to the main stream, type 0;
  // the button text must follow each time.
  form->livePage()->chooseLayout(16);
  EXPECT_EQ(grid->nVideo(), 16);
  EXPECT_EQ(test::child<QToolButton>(form, "btChanneltype")->text(), QStringLiteral("子码流"));
  EXPECT_EQ(form->livePage()->videoPrivew()->channeltype(), 1);
  // Window 12 exists in the 16 grid but not in one of 4, so the selection has to return to 0 or it
  // would point past the last window.
  grid->setcur(12);
  form->livePage()->chooseLayout(4);
  EXPECT_EQ(grid->cur(), 0);
  form->livePage()->chooseLayout(9);
  EXPECT_EQ(test::child<QToolButton>(form, "btChanneltype")->text(), QStringLiteral("主码流"));
  EXPECT_EQ(form->livePage()->videoPrivew()->channeltype(), 0);
}

TEST_F(MainformTest, KeyboardChoosesLayoutsAndFullScreen) {
  tVideoPanel *grid = form->livePage()->videoPrivew()->VideoPanel();
  QTest::keyClick(form.get(), Qt::Key_9, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 9);
  // Ctrl with 6 stands for 16 windows: the key is the last digit of the count.
  QTest::keyClick(form.get(), Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 16);
  QTest::keyClick(form.get(), Qt::Key_F11);
  EXPECT_TRUE(form->livePage()->gridFullScreen());
  EXPECT_EQ(grid->size(), form->size());  // the whole window, status bar included
  // Escape must also clear the check mark of the NFull action, or the menu would still show full
  // screen as on.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->livePage()->gridFullScreen());
  EXPECT_FALSE(test::child<QAction>(form, "NFull")->isChecked());
}

TEST_F(MainformTest, LogLinesPostedByWorkersReachTheRunInformation) {
  const std::string line = "连接服务器 127.0.0.1";
  // The worker only queues the text, and the window takes it up when this thread processes events.
  // Joining first makes sure the message is in the queue by then. The log must equal the line
  // exactly, so nothing is put before or after it.
  std::thread worker([&] { postText(form->handle(), WM_APPMSG, line); });
  worker.join();
  test::processEvents();
  EXPECT_EQ(test::child<QPlainTextEdit>(form, "moLog")->toPlainText(), QString::fromStdString(line));
}

TEST_F(MainformTest, LayoutEntriesAboveTheAllowedCountAreHidden) {
  // Without an application object every layout is offered.
  int visible = 0;
  // isVisible() of a QAction is the action's own flag, so the menu need not be open; each true
  // adds one to the count.
  for (QAction *a : test::child<QMenu>(form, "pmDiv")->actions()) visible += a->isVisible();
  EXPECT_EQ(visible, 12);
}

}  // namespace
}  // namespace morvane

// ---- rights, keyboard and the status bar with an application object ---------------------------

#include <QTemporaryDir>

#include "core/app.h"
#include "core/rights.h"

namespace morvane {
namespace {

// A main window on an application object whose operator may only open playback (position 31)
// and choose at most 4 windows.
class GuardedMainform : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    // Set before tApp is created, so that whatever it keeps in its home directory goes to the
    // temporary one.
    qputenv("MORVANE_HOME", home.path().toUtf8());
    app = std::make_unique<tApp>();
    app->init();
    // One character for each right, found at group * cnMaxFunc + function. The array starts as
    // zeros and only this position gets '1', so every other right is refused.
    char rights[cnRightLen] = {};
    rights[rbgCam * cnMaxFunc + rbcamPlay] = '1';
    app->userTable().setright(rights, sizeof rights);
    // Collects the refusal texts; a real message box would wait for an answer and hang the test.
    app->userTable().setMessageBox([this](std::string_view t) { refusals.emplace_back(t); });
    app->fndiv = 4;
    MainformDeps deps;
    deps.app = app.get();
    form = std::make_unique<TfrmMainform>(deps);
    form->resize(1200, 800);
    form->show();
    test::processEvents();
  }
  void TearDown() override {
    // The window was given a plain pointer to the application object, so it has to go first.
    form.reset();
    app.reset();
    qunsetenv("MORVANE_HOME");
  }
  QTemporaryDir home;
  std::unique_ptr<tApp> app;
  std::unique_ptr<TfrmMainform> form;
  std::vector<std::string> refusals;
};

TEST_F(GuardedMainform, PagesAndExitAskForTheirRights) {
  QWidget *live = test::child<QStackedWidget>(form, "pgMain")->currentWidget();
  // The click is refused, so the page must stay. The strip has to return to the button of the open
  // page, as the clicked one would otherwise look selected.
  test::child<QToolButton>(form, "imgSysLog")->click();
  EXPECT_EQ(test::child<QStackedWidget>(form, "pgMain")->currentWidget(), live);
  EXPECT_TRUE(test::child<QToolButton>(form, "imgNatPreviw")->isChecked());  // the strip shows the page still open
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], "你没有该操作权限，请退出程序换身份重新登录。");
  test::child<QToolButton>(form, "imgExit")->click();
  // Lets a close that was merely queued take effect, so that the visibility check really shows the
  // exit was refused.
  test::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(refusals.size(), 2u);
  test::child<QToolButton>(form, "imgNatPlay")->click();  // granted
  EXPECT_NE(test::child<QStackedWidget>(form, "pgMain")->currentWidget(), live);
  EXPECT_TRUE(test::child<QToolButton>(form, "imgNatPlay")->isChecked());
  // Pages without a right.
  test::child<QToolButton>(form, "imgState")->click();
  // Neither this page nor the one before asks for a right, so the count of refusals stays at 2.
  test::child<QToolButton>(form, "imgNatPreviw")->click();
  EXPECT_EQ(test::child<QStackedWidget>(form, "pgMain")->currentWidget(), live);
  EXPECT_EQ(refusals.size(), 2u);
}

TEST_F(GuardedMainform, LayoutKeysStayWithinTheAllowedDivision) {
  tVideoPanel *grid = form->livePage()->videoPrivew()->VideoPanel();
  int visible = 0;
  for (QAction *a : test::child<QMenu>(form, "pmDiv")->actions()) visible += a->isVisible();
  EXPECT_EQ(visible, 2);  // 一画面, 四画面
  QTest::keyClick(form.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 1);
  // Both keys ask for more than the allowed 4 windows, 9 and 16. Starting from one window shows
  // that they are ignored: a count cut down to the limit would give 4 instead of 1.
  QTest::keyClick(form.get(), Qt::Key_9, Qt::ControlModifier);
  QTest::keyClick(form.get(), Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 1);
  QTest::keyClick(form.get(), Qt::Key_4, Qt::ControlModifier);
  EXPECT_EQ(grid->nVideo(), 4);
}

TEST_F(GuardedMainform, StatusPanelsShareTheWidthWhateverTheirTexts) {
  EXPECT_EQ(form->statusText(0), QStringLiteral("当前用户：") +
                                     QString::fromStdString(app->fuser));
  auto *bar = form->findChild<QStatusBar *>(QStringLiteral("sbarInfo"));
  ASSERT_NE(bar, nullptr);
  auto labels = bar->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 6);
  // Eighty wide characters in one panel would push the others aside if the widths followed the
  // texts.
  labels[3]->setText(QStringLiteral("当前实时画面所在：") + QString(80, QChar(u'长')));
  test::processEvents();
  int lo = INT_MAX, hi = 0;
  for (QLabel *l : labels) {
    lo = std::min(lo, l->width());
    hi = std::max(hi, l->width());
  }
  // A difference of 2 pixels leaves room for rounding. At a width of 1200 each panel should have
  // about 200, and the 12 pixels of tolerance cover margins and spacing.
  EXPECT_LE(hi - lo, 2);
  EXPECT_NEAR(lo, form->width() / 6, 12);
}

TEST_F(GuardedMainform, DeleteClosesTheWindowClickedLast) {
  tVideoPanel *grid = form->livePage()->videoPrivew()->VideoPanel();
  grid->setcur(0);
  // The tree gets the focus first, so the click has to move both the selection and the keyboard
  // focus to window 2. Delete acts on the grid only with the focus there.
  test::child<QTreeWidget>(form, "tvDev")->setFocus();
  QTest::mouseClick(grid->videoWidget(2), Qt::LeftButton);
  EXPECT_EQ(grid->cur(), 2);
  EXPECT_TRUE(grid->videoWidget(2)->hasFocus());
  grid->setlbouts(2, QStringLiteral("camera"));
  // A rate of 0 is a real reading, different from the -1 of a cleared window, so the check after
  // Delete can tell the two apart.
  grid->setFlowinfo(2, 0);
  QTest::keyClick(grid->videoWidget(2), Qt::Key_Delete);
  // The stop with refresh clears the window's caption and rate.
  EXPECT_TRUE(grid->getlbouts(2).isEmpty());
  EXPECT_EQ(grid->getFlowinfo(2), -1);
  // With the tree focused Delete leaves the grid alone.
  grid->setlbouts(2, QStringLiteral("camera"));
  // Window 2 is still selected and has a caption again, so only the focus differs from the first
  // Delete.
  test::child<QTreeWidget>(form, "tvDev")->setFocus();
  QTest::keyClick(test::child<QTreeWidget>(form, "tvDev"), Qt::Key_Delete);
  EXPECT_EQ(grid->getlbouts(2), QStringLiteral("camera"));
}

}  // namespace
}  // namespace morvane
