/*
 * Checks the way from the typed login values to the platform call and back to the remembered
 * settings, first in LoginLogic alone and then through the dialogs. LoginLogic resolves the host,
 * refuses a bad port, hands 8-bit texts to a login callback and saves the values once that
 * callback reports success. The callbacks here record their arguments and answer with a flag the
 * test flips, while the settings go through a real ini file in a temporary directory. The dialog
 * tests press keys and buttons and look at the dialog result, the recorded calls and the messages.
 * The relogin dialog needs just a name and password check, without LoginLogic.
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
#include "test_support/qt_test_app.h"
#include "shell/logic/loginlogic.h"
#include "widgets/msgbox.h"
#include "shell/tfrmlogin.h"
#include "widgets/tfrmwaiting.h"

namespace morvane {
namespace {

// A real "client.ini" in a temporary directory, read and written as the application does.
struct LoginIni {
  QTemporaryDir dir;
  std::string path() const { return dir.path().toStdString(); }
  LoginLogic::ReadValues reader() const {
    // The path is captured by value, so the closure does not refer to this object, but the
    // directory must still exist when it runs.
    return [p = path()] {
      IniFile ini(p, "client.ini");
      // The defaults of ClientLoginIni serve as fallbacks, so a missing file or key leaves the
      // field at its default instead of emptying it.
      ClientLoginIni v;
      v.name = ini.readString("ClientLogin", "name", v.name);
      v.serverip = ini.readString("ClientLogin", "serverip", v.serverip);
      v.serverport = ini.readInteger("ClientLogin", "serverport", v.serverport);
      return v;
    };
  }
  LoginLogic::SaveValues saver() const {
    return [p = path()](const ClientLoginIni &v) {
      IniFile ini(p, "client.ini");
      // The && chain stops at the first write that fails, so the result is true only if all three
      // values were written.
      return ini.writeString("ClientLogin", "name", v.name) &&
             ini.writeString("ClientLogin", "serverip", v.serverip) &&
             ini.writeInteger("ClientLogin", "serverport", v.serverport);
    };
  }
  // Opens the file anew at each call, so a test sees what is on disk; loaded() tells whether
  // anything was saved at all.
  IniFile read() const { return IniFile(path(), "client.ini"); }
};

struct LoginCall {
  std::string ip, port, pass, user;
};

TEST(LoginLogic, ResolvesHostNamesToTheFirstIPv4Address) {
  EXPECT_EQ(resolveHostIPv4("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(resolveHostIPv4("localhost"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(resolveHostIPv4("no-such-host.invalid"), std::nullopt);
  EXPECT_EQ(resolveHostIPv4(""), std::nullopt);
}

TEST(LoginLogic, SuccessSavesTheValuesAsTypedFailureSavesNothing) {
  LoginIni ini;
  std::vector<LoginCall> calls;
  bool accept = false;
  LoginLogic logic(
      [&](const std::string &ip, const std::string &port, const std::string &pass,
          const std::string &user) {
        // The password comes before the user here. All four are strings, so a swapped pair would
        // still compile; LoginCall keeps the same order.
        calls.push_back({ip, port, pass, user});
        return accept;
      },
      ini.reader(), ini.saver());

  EXPECT_FALSE(logic.login("操作员", "pw", "localhost", 16690));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ip, "127.0.0.1");
  EXPECT_EQ(calls[0].port, "16690");
  EXPECT_EQ(calls[0].user, utf8ToGbk("操作员"));  // the platform gets 8-bit texts
  EXPECT_FALSE(ini.read().loaded());              // nothing remembered after a failure

  // The callback captured accept by reference, so the same logic object now succeeds with the same
  // input. The name reads back as UTF-8, although the callback received it as GBK.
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
  // This callback would report success and so cause a save; a zero count together with no file
  // shows that both logins ended before it. 70000 is above 65535, the highest TCP port.
  LoginLogic logic([&](auto &&...) { return ++calls, true; }, ini.reader(), ini.saver());
  EXPECT_FALSE(logic.login("888888", "", "no-such-host.invalid", 16688));
  EXPECT_FALSE(logic.login("888888", "", "127.0.0.1", 70000));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ini.read().loaded());
}

TEST(LoginLogic, WithoutClientIniTheDefaultsShow) {
  LoginIni ini;
  // An empty login function is enough here, because initialValues() only uses the reader.
  LoginLogic logic(nullptr, ini.reader(), ini.saver());
  const ClientLoginIni v = logic.initialValues();
  EXPECT_EQ(v.name, "888888");
  EXPECT_EQ(v.serverport, 16688);
  EXPECT_FALSE(v.serverip.empty());
}

class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
  LoginIni ini;
  std::vector<LoginCall> calls;
  std::vector<QString> boxes;
  bool accept = false;
  // The dialog's callbacks capture this fixture, so a dialog must not outlive it; each test holds
  // its own in a local variable. The replaced message box collects the texts, where a modal one
  // would block the test.
  std::unique_ptr<TfrmLogin> make() {
    auto dlg = std::make_unique<TfrmLogin>(LoginLogic(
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
    // Written as "Client.ini" but read back as "client.ini": the values must be found whatever the
    // case of the name. The block ends before the dialog is made, so the file is complete by then.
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
  // The login runs inside the key click, so its effects can be checked at once. Rejected is also
  // the initial result of a QDialog, so it is the visibility check that shows the dialog was not
  // closed.
  QTest::keyClick(dlg->Edit2, Qt::Key_Return);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pass, "secret");
  EXPECT_EQ(calls[0].user, "888888");
  EXPECT_EQ(boxes, std::vector<QString>({QStringLiteral("登录失败，检查用户名称及密码。")}));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);

  accept = true;
  QTest::mouseClick(dlg->Image2, Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_FALSE(dlg->isVisible());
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
  // The untouched default name with an empty password fails the check and brings up the message.
  // The second try goes through the button, and the entered name can still be read after the
  // dialog was accepted.
  EXPECT_FALSE(dlg.confirm());
  EXPECT_EQ(boxes, std::vector<QString>({QStringLiteral("验证失败，检查用户名称及密码。")}));
  dlg.Edit1->setText("admin");
  dlg.Edit2->setText("1");
  QTest::mouseClick(dlg.Button1, Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.enteredName(), QStringLiteral("admin"));
}

}  // namespace
}  // namespace morvane
