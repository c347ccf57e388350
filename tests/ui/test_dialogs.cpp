/*
 * Drives the login, relogin, text and waiting dialogs and the message boxes as real Qt widgets,
 * with lambdas in place of the platform login, the message display and the clock. The login tests
 * keep their values in a client.ini inside a temporary directory and record each login call and
 * message text in vectors. The waiting tests move a time point by hand and call tick() instead of
 * sleeping. Tests that create widgets call test::qtApp() first, and a reply to a blocking message
 * box has to be queued before the box opens.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/gbk.h"
#include "core/ini.h"
#include "qt_test_app.h"
#include "ui/loginlogic.h"
#include "ui/msgbox.h"
#include "ui/tfrmlogin.h"
#include "ui/tfrmwaiting.h"

namespace morvane {
namespace {

// A real "client.ini" in a temporary directory, read and written as the application does.
struct LoginIni {
  // New and empty for each LoginIni, so a client.ini found later was written by the test; the
  // directory is deleted with the struct.
  QTemporaryDir dir;
  std::string path() const { return dir.path().toStdString(); }
  tLoginLogic::ReadValues reader() const {
    // The closure owns a copy of the path and opens the file at each call, so it sees the latest
    // saved values. Each key falls back to the default already in v, which covers a missing file.
    return [p = path()] {
      IniFile ini(p, "client.ini");
      tClientLoginIni v;
      v.name = ini.readString("ClientLogin", "name", v.name);
      v.serverip = ini.readString("ClientLogin", "serverip", v.serverip);
      v.serverport = ini.readInteger("ClientLogin", "serverport", v.serverport);
      return v;
    };
  }
  tLoginLogic::SaveValues saver() const {
    return [p = path()](const tClientLoginIni &v) {
      IniFile ini(p, "client.ini");
      // The first write that fails ends the chain and makes the result false.
      return ini.writeString("ClientLogin", "name", v.name) &&
             ini.writeString("ClientLogin", "serverip", v.serverip) &&
             ini.writeInteger("ClientLogin", "serverport", v.serverport);
    };
  }
  IniFile read() const { return IniFile(path(), "client.ini"); }
};

// What the injected login function received: ip is the address after the name lookup, and the port
// arrives as text.
struct LoginCall {
  std::string ip, port, pass, user;
};

// The name ending in .invalid lies in a domain reserved for names that do not exist, so its lookup
// has to fail. A failed lookup and an empty name both give nullopt.
TEST(LoginLogic, ResolvesHostNamesToTheFirstIPv4Address) {
  EXPECT_EQ(resolveHostIPv4("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(resolveHostIPv4("localhost"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(resolveHostIPv4("no-such-host.invalid"), std::nullopt);
  EXPECT_EQ(resolveHostIPv4(""), std::nullopt);
}

// One logic object is used for both attempts; accept is captured by reference, so changing it
// turns the second login into a success.
TEST(LoginLogic, SuccessSavesTheValuesAsTypedFailureSavesNothing) {
  LoginIni ini;
  std::vector<LoginCall> calls;
  bool accept = false;
  tLoginLogic logic(
      [&](const std::string &ip, const std::string &port, const std::string &pass,
          const std::string &user) {
        calls.push_back({ip, port, pass, user});
        return accept;
      },
      ini.reader(), ini.saver());

  // login() takes user, password, host and port, while the injected function gets ip, port,
  // password and user.
  EXPECT_FALSE(logic.login("操作员", "pw", "localhost", 16690));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ip, "127.0.0.1");
  EXPECT_EQ(calls[0].port, "16690");
  EXPECT_EQ(calls[0].user, utf8ToGbk("操作员"));  // the platform gets 8-bit texts
  EXPECT_FALSE(ini.read().loaded());              // nothing remembered after a failure

  accept = true;
  EXPECT_TRUE(logic.login("操作员", "pw", "localhost", 16690));
  const IniFile saved = ini.read();
  EXPECT_EQ(saved.readString("ClientLogin", "name", ""), "操作员");
  EXPECT_EQ(saved.readString("ClientLogin", "serverip", ""), "localhost");  // not the IP
  EXPECT_EQ(saved.readInteger("ClientLogin", "serverport", 0), 16690);
  EXPECT_FALSE(saved.hasKey("ClientLogin", "pass"));  // the password is never stored
}

TEST(LoginLogic, UnresolvableHostOrBadPortFailsWithoutTraffic) {
  LoginIni ini;
  int calls = 0;
  // Counts and reports success, so a call that slipped through would show both in the count and in
  // a saved file.
  tLoginLogic logic([&](auto &&...) { return ++calls, true; }, ini.reader(), ini.saver());
  EXPECT_FALSE(logic.login("888888", "", "no-such-host.invalid", 16688));
  // Ports end at 65535, so 70000 must be refused although the address is valid.
  EXPECT_FALSE(logic.login("888888", "", "127.0.0.1", 70000));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ini.read().loaded());
}

TEST(LoginLogic, WithoutClientIniTheDefaultsShow) {
  LoginIni ini;
  // No login function is needed here, since only the initial values are read.
  tLoginLogic logic(nullptr, ini.reader(), ini.saver());
  const tClientLoginIni v = logic.initialValues();
  EXPECT_EQ(v.name, "888888");
  EXPECT_EQ(v.serverport, 16688);
  EXPECT_FALSE(v.serverip.empty());
}

// GoogleTest builds a new fixture for each test, so the directory, the recorded calls and the
// messages start empty.
class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
  LoginIni ini;
  std::vector<LoginCall> calls;
  std::vector<QString> boxes;
  bool accept = false;
  // The lambdas hold the fixture's this pointer, so the dialog must not outlive the test. The
  // replaced message box only records its text, and a failed login therefore does not block.
  std::unique_ptr<TfrmLogin> make() {
    auto dlg = std::make_unique<TfrmLogin>(tLoginLogic(
        [this](const std::string &ip, const std::string &port, const std::string &pass,
               const std::string &user) {
          calls.push_back({ip, port, pass, user});
          return accept;
        },
        ini.reader(), ini.saver()));
    dlg->setMessageBox([this](const QString &t) { boxes.push_back(t); });
    return dlg;
  }
};

TEST_F(LoginDialogTest, ShowsTheRememberedValuesAndItsOwnShape) {
  {
    // Written as "Client.ini" but read by reader() as "client.ini": the values below appear only
    // if both spellings lead to the same file.
    IniFile f(ini.path(), "Client.ini");
    f.writeString("ClientLogin", "name", "张三");
    f.writeString("ClientLogin", "serverip", "localhost");
    f.writeInteger("ClientLogin", "serverport", 17000);
  }
  auto dlg = make();
  dlg->show();
  test::processEvents();
  EXPECT_EQ(dlg->size(), QSize(519, 295));
  EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dlg->Edit1->text(), QStringLiteral("张三"));
  EXPECT_EQ(dlg->Edit3->text(), QStringLiteral("localhost"));
  EXPECT_EQ(dlg->RzNumericEdit1->value(), 17000);
  EXPECT_EQ(dlg->Edit2->echoMode(), QLineEdit::Password);
}

TEST_F(LoginDialogTest, EnterLogsInAndFailureKeepsTheDialogOpen) {
  auto dlg = make();
  dlg->show();
  test::processEvents();
  dlg->Edit2->setText(QStringLiteral("secret"));
  QTest::keyClick(dlg->Edit2, Qt::Key_Return);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pass, "secret");
  EXPECT_EQ(calls[0].user, "888888");
  EXPECT_EQ(boxes, std::vector<QString>({QStringLiteral("登录失败，检查用户名称及密码。")}));
  EXPECT_TRUE(dlg->isVisible());
  // Rejected is also the result of a dialog that has not finished, so the check of isVisible()
  // above is what shows it stayed open.
  EXPECT_EQ(dlg->result(), QDialog::Rejected);

  accept = true;
  QTest::mouseClick(dlg->Image2, Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_FALSE(dlg->isVisible());
  // Still the one message from the failed attempt; the success adds none.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(LoginDialogTest, CancelRejects) {
  auto dlg = make();
  dlg->show();
  QTest::mouseClick(dlg->Image3, Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_TRUE(calls.empty());
}

TEST(ReloginDialog, ChecksTheLocalTableAndReportsFailure) {
  test::qtApp();
  std::vector<QString> boxes;
  TfrmRelogin dlg(
      [](const std::string &n, const std::string &p) { return n == "admin" && p == "1"; });
  dlg.setMessageBox([&](const QString &t) { boxes.push_back(t); });
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("换身份登录"));
  EXPECT_EQ(dlg.Edit1->text(), QStringLiteral("888888"));
  dlg.show();
  // The preset name 888888 with no password does not pass the check, so the dialog reports it and
  // confirm() returns false.
  EXPECT_FALSE(dlg.confirm());
  EXPECT_EQ(boxes, std::vector<QString>({QStringLiteral("验证失败，检查用户名称及密码。")}));
  dlg.Edit1->setText("admin");
  dlg.Edit2->setText("1");
  QTest::mouseClick(dlg.Button1, Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.enteredName(), QStringLiteral("admin"));
}

TEST(TextDialog, DefaultsOfTheOneLineDialog) {
  test::qtApp();
  Tfrmtext dlg;
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("请输入地图名称"));
  EXPECT_EQ(dlg.Edit1->maxLength(), 50);
  dlg.setWindowTitle(QStringLiteral("请输入保存场景名称"));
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
  // The start value has no meaning of its own; the tests only add to it.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  // The clock reads now through the fixture at each call, so adding to now is enough to let time
  // pass.
  tWaitingService service{[this] { return now; }};
};

// A second show() keeps the window but replaces its text and callback. The first callback is
// dropped without a call, and hide() runs the second.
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

// The limit is 3 seconds and must be exceeded: at 3 elapsed seconds the dialog stays, at 4 the
// next tick closes it. The extra tick shows that the callback does not run twice.
TEST_F(WaitingTest, TimesOutAfterTheWholeSecondsAndCallsOnce) {
  int calls = 0;
  service.show(
      QString(), [&] { ++calls; }, 3);
  now += std::chrono::seconds(3);
  service.tick();
  EXPECT_TRUE(service.isOpen());  // not more than 3 whole seconds yet
  now += std::chrono::seconds(1);
  service.tick();
  service.tick();
  EXPECT_FALSE(service.isOpen());
  EXPECT_EQ(calls, 1);
}

// hide() runs the callback, which calls show() again while hide() is still at work. The new dialog
// has to survive the rest of that hide().
TEST_F(WaitingTest, ACallbackMayOpenTheDialogAgain) {
  int calls = 0;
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
  // Copies the pointers, because the function has returned by the time the timer fires inside the
  // box's event loop. The strings they point to belong to the caller and must still exist then.
  QTimer::singleShot(0, [=] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      // Skips other top-level widgets and message boxes that are not on screen.
      if (!box || !box->isVisible()) continue;
      *title = box->windowTitle();
      *text = box->text();
      // The text is taken before the click, since the click ends the box and lets the blocked
      // caller go on.
      box->button(button)->click();
      return;
    }
  });
}

// Each answer is queued before its box, because the call that shows the box returns only after a
// button was pressed.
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
  tQtAppUi ui;
  answerNextBox(QMessageBox::Yes, &title, &text);
  EXPECT_EQ(ui.showmsgbox("程序已经运行"), idYes);
  EXPECT_EQ(text, QStringLiteral("程序已经运行"));
}

}  // namespace
}  // namespace morvane
