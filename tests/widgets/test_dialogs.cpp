/*
 * Operates a one-line text dialog, a wait dialog and message boxes without a user. The wait tests
 * give WaitingService a clock they move themselves and call tick() by hand, so a timeout needs no
 * real waiting. Hiding, cancelling and timing out each close the dialog and run the current
 * callback. Message boxes block their caller, so answerNextBox must be armed before each one and
 * does its work from inside the box's event loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "test_support/qt_test_app.h"
#include "widgets/msgbox.h"
#include "widgets/tfrmtext.h"
#include "widgets/tfrmwaiting.h"

namespace morvane {
namespace {

TEST(TextDialog, DefaultsOfTheOneLineDialog) {
  test::qtApp();
  Tfrmtext dlg;
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("请输入地图名称"));
  EXPECT_EQ(dlg.Edit1->maxLength(), 50);
  dlg.setWindowTitle(QStringLiteral("请输入保存场景名称"));
  // Shown with show() rather than exec(), so control returns to the test, which can then type and
  // click.
  dlg.show();
  dlg.Edit1->setText(QStringLiteral("场景一"));
  QTest::mouseClick(dlg.btOk, Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.Edit1->text(), QStringLiteral("场景一"));
}

// The wait dialog with a clock the test moves.
class WaitingTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  // Declared after `now`, which its clock lambda reads: members are built in order and destroyed
  // in reverse, so the time point outlives the service.
  WaitingService service{[this] { return now; }};
};

TEST_F(WaitingTest, OneBorderlessOnTopDialogWhoseTextAndCallbackCanBeReplaced) {
  int first = 0, second = 0;
  service.show(QString(), [&] { ++first; });
  TfrmWaiting *w = service.window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(395, 137));
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->Label1->text(), QStringLiteral("正在等待执行结果，请等待......."));
  EXPECT_EQ(w->btCancall->text(), QStringLiteral("取消"));
  // A second show() while open keeps the window but swaps both text and callback. The hide() below
  // therefore runs only the later callback: first stays 0, second becomes 1.
  service.show(QStringLiteral("正在获取服务端资源，请等待......."), [&] { ++second; });
  EXPECT_EQ(service.window(), w);  // still the same single dialog
  EXPECT_EQ(w->text(), QStringLiteral("正在获取服务端资源，请等待......."));
  service.hide();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(service.isOpen());
  EXPECT_EQ(service.window(), nullptr);
}

TEST_F(WaitingTest, CancelCallsTheCallbackOnce) {
  int calls = 0;
  service.show(QString(), [&] { ++calls; });
  QTest::mouseClick(service.window()->btCancall, Qt::LeftButton);
  test::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(service.isOpen());
  service.hide();  // already closed: no second call
  service.tick();
  EXPECT_EQ(calls, 1);
}

TEST_F(WaitingTest, TimesOutAfterTheWholeSecondsAndCallsOnce) {
  int calls = 0;
  service.show(
      QString(), [&] { ++calls; }, 3);
  // The limit is 3 and must be exceeded: at 3 elapsed seconds the dialog stays open, at 4 the
  // first tick closes it and the next tick finds nothing left to call.
  now += std::chrono::seconds(3);
  service.tick();
  EXPECT_TRUE(service.isOpen());  // not more than 3 whole seconds yet
  now += std::chrono::seconds(1);
  service.tick();
  service.tick();
  EXPECT_FALSE(service.isOpen());
  EXPECT_EQ(calls, 1);
}

TEST_F(WaitingTest, ACallbackMayOpenTheDialogAgain) {
  int calls = 0;
  // The callback runs inside hide() and opens a new wait. hide() must not close or clear that one
  // afterwards, so the service is still open with the text "again". The new wait has a null
  // callback, which the last hide() has to accept.
  service.show(QString(), [&] {
    ++calls;
    service.show(QStringLiteral("again"), nullptr);
  });
  service.hide();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(service.isOpen());
  ASSERT_NE(service.window(), nullptr);
  EXPECT_EQ(service.window()->text(), QStringLiteral("again"));
  service.hide();
  EXPECT_FALSE(service.isOpen());
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Answers the next modal message box with `button` once it is up.
void answerNextBox(QMessageBox::StandardButton button, QString *title, QString *text) {
  // The zero timer is queued now but fires only when the modal box starts its own event loop. It
  // fires once, so each box needs its own call. The lambda copies the two pointers, so the
  // caller's strings must stay alive until then.
  QTimer::singleShot(0, [=] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box || !box->isVisible()) continue;
      *title = box->windowTitle();
      *text = box->text();
      // Title and text are copied before this click, because the click ends the modal call and the
      // box may be gone after it.
      box->button(button)->click();
      return;
    }
  });
}

TEST(MessageBoxes, YesNoBoxesAreTitledWithTheApplicationAndReportTheButton) {
  test::qtApp();
  QString title, text;
  answerNextBox(QMessageBox::Yes, &title, &text);
  EXPECT_EQ(showmsgbox(nullptr, QStringLiteral("你没有该操作权限，请退出程序换身份重新登录。")),
            idYes);
  EXPECT_EQ(title, QStringLiteral("中心客户端"));
  EXPECT_EQ(text, QStringLiteral("你没有该操作权限，请退出程序换身份重新登录。"));
  answerNextBox(QMessageBox::No, &title, &text);
  EXPECT_EQ(Msginfo(nullptr, QStringLiteral("抓图成功")), idNo);
  // The application object's boxes go through the same windows.
  QtAppUi ui;
  answerNextBox(QMessageBox::Yes, &title, &text);
  // Takes a plain UTF-8 string, and the text read back from the box must match it character for
  // character.
  EXPECT_EQ(ui.showmsgbox("程序已经运行"), idYes);
  EXPECT_EQ(text, QStringLiteral("程序已经运行"));
}

}  // namespace
}  // namespace morvane
