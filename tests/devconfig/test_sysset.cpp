// The client settings dialog: its reading of the fields as a table of cases, "应用" against a
// real client database and a real "Client.ini", the dialog filled from and written to them as
// the program uses them, and the tool menu's "系统设置" opening it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "core/app.h"
#include "core/ini.h"
#include "core/rights.h"
#include "devconfig/logic/sysset.h"
#include "devconfig/sysset.h"
#include "live/logic/lastview.h"
#include "shell/tfrmmainform.h"
#include "store/clientdb.h"
#include "test_support/qt_test_app.h"
#include "test_support/screenshot_util.h"

namespace morvane {
namespace {

// ---- numbers as the fields take them ----------------------------------------------------------

TEST(SysSetNumbers, WholeNumbersWithOrWithoutSeparators) {
  struct Case {
    const char *text;
    std::optional<long long> value;
  };
  // Blanks are dropped at the ends but not inside. Separators are optional, but once used they
  // must split off groups of exactly three digits, so 1,0245 and 1234,567 fail. Values stop at the
  // 32-bit signed range, and the twenty-digit number would not even fit a long long, so the
  // overflow has to be noticed while reading.
  const Case cases[] = {
      {"30", 30},         {" 1,024 ", 1024},   {"+7", 7},          {"-5", -5},
      {"1,000,000", 1000000}, {"0", 0},        {"2147483647", 2147483647LL},
      {"", std::nullopt}, {"  ", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt},
      {"1.5", std::nullopt}, {"1,0245", std::nullopt}, {"12,34", std::nullopt},
      {",100", std::nullopt}, {"100,", std::nullopt}, {"1,,000", std::nullopt},
      {"1234,567", std::nullopt}, {"-", std::nullopt}, {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"1 000", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(parseWholeNumber(c.text), c.value) << "\"" << c.text << "\"";
  // The lower bound is one further from zero than the upper, so the sign must count when the range
  // is tested.
  EXPECT_EQ(parseWholeNumber("-2147483648"), -2147483648LL);
}

TEST(SysSetNumbers, ThousandsSeparatorsRoundTrip) {
  // 999 and 1000 stand on either side of the first separator, and -1234 shows that the sign is not
  // counted as a digit of a group.
  const std::pair<long long, const char *> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {16688, "16,688"}, {65535, "65,535"},
      {1000000, "1,000,000"}, {-1234, "-1,234"}};
  for (const auto &[v, text] : cases) {
    EXPECT_EQ(formatThousands(v), text);
    // The fields show what formatThousands writes, so parseWholeNumber has to read it back to the
    // same value, or an untouched field would be refused or changed.
    EXPECT_EQ(parseWholeNumber(text), v);
  }
}

// ---- the logic over a real client database and Client.ini ------------------------------------

void expectSame(const tclientinfo &a, const tclientinfo &b) {
  // Compares field by field, so a failure names the value that differs. A setting added to
  // tclientinfo is only covered once it has a line here.
  EXPECT_EQ(a.fguid, b.fguid);
  EXPECT_EQ(a.fcapdir, b.fcapdir);
  EXPECT_EQ(a.fNatBufSize, b.fNatBufSize);
  EXPECT_EQ(a.fRealNum, b.fRealNum);
  EXPECT_EQ(a.fPlayNum, b.fPlayNum);
  EXPECT_EQ(a.fTrunInterval, b.fTrunInterval);
  EXPECT_EQ(a.fTrunnum, b.fTrunnum);
  EXPECT_EQ(a.fserverport, b.fserverport);
  EXPECT_EQ(a.frtspenable, b.frtspenable);
  EXPECT_EQ(a.frtspport, b.frtspport);
  EXPECT_EQ(a.falarmsound, b.falarmsound);
}

// Returns the file's text unchanged for a comparison before and after; a file that cannot be
// opened gives an empty string.
std::string fileText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A run directory with a fresh ClientDb.dat (its default row) and a Client.ini that already
// holds other sections, read as the program reads them at start.
class SysSetStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slash is needed because file names are simply appended to dir.
    dir = home.path().toStdString() + "/";
    {
      std::ofstream ini(dir + "Client.ini");
      // There is no restore key here, and restoreViewEnabled takes that as on; tests that pass
      // true to SysSetLogic therefore match the file. The other keys are there to be found again
      // after a write.
      ini << "[Client]\nndiv=64\n[LastView]\nlayout=4\ncount=0\n";
    }
    // A failed assertion in SetUp keeps the test body from running on a missing database.
    ASSERT_TRUE(db.Create(dir + "ClientDb.dat", dir).ok());
    ASSERT_TRUE(db.getsystem(app).value());
  }
  // Reads the row from the database each time, so a test sees what was really written and not the
  // copy in app.
  tclientinfo stored() {
    tclientinfo s;
    EXPECT_TRUE(db.getsystem(s).value());
    return s;
  }
  // Members are destroyed in reverse order, so db goes before the directory that holds its file is
  // removed.
  QTemporaryDir home;
  std::string dir;
  tClientDb db;
  tclientinfo app;  // the application's copy
};

uint16_t fieldValue(const tclientinfo &i, SysSetNumber n) {
  switch (n) {
    case SysSetNumber::NatBufSize:
      return i.fNatBufSize;
    case SysSetNumber::RealNum:
      return i.fRealNum;
    case SysSetNumber::PlayNum:
      return i.fPlayNum;
    case SysSetNumber::TurnInterval:
      return i.fTrunInterval;
    case SysSetNumber::TurnNum:
      // Leaves the switch for the return below, so there is no path without a value; and with no
      // default label the compiler can warn about an enumerator that has no case.
      break;
  }
  return i.fTrunnum;
}

TEST_F(SysSetStore, EachFieldTakesItsBoundsAndRefusesBeyondWithoutChangingAnything) {
  const tclientinfo defaults = app;
  // Goes through all the number fields by index, so a new field is tested as soon as
  // kSysSetNumbers counts it and fieldValue knows it.
  for (int i = 0; i < kSysSetNumbers; ++i) {
    const auto n = static_cast<SysSetNumber>(i);
    const SysSetNumberInfo &info = sysSetNumberInfo(n);
    struct Case {
      std::string text;
      bool ok;
      const char *why;  // a piece of the refusal
    };
    // The bounds themselves are accepted and their neighbours refused. 70,000 less 65,536 is
    // 4,464, so a range check made after narrowing to 16 bits could let it pass.
    const Case cases[] = {
        {formatThousands(info.min), true, ""},
        {formatThousands(info.max), true, ""},
        {formatThousands(info.min - 1), false, "须在"},
        {formatThousands(info.max + 1), false, "须在"},
        {"70,000", false, "须在"},  // would wrap in the 16-bit field
        {"-3", false, "须在"},
        {"12x", false, "不是有效的整数"},
        {"", false, "不是有效的整数"},
    };
    for (const Case &c : cases) {
      // Taken anew for each case, since the accepted ones change app and the stored row.
      const tclientinfo appBefore = app;
      const bool restoreBefore = restoreViewEnabled(IniFile(dir, "Client.ini"));
      SysSetLogic logic(app, restoreBefore);
      SysSetForm f = logic.form();
      // other changes that must not slip through on a refusal
      f.alarmSound = !f.alarmSound;
      // Fills another field, number 0 or 1, with a value that is valid there. Accepted cases
      // depend on that, and refused ones must not store it.
      f.number(SysSetNumber(i == 0 ? 1 : 0)) = "2";
      // The switch is turned over in each case. An accepted case really changes it, so the next
      // one starts from the other state, and a refused case shows whether it was written too
      // early.
      f.restoreView = !restoreBefore;
      f.number(n) = c.text;
      SysSetError err;
      IniFile ini(dir, "Client.ini");
      const bool ok = logic.apply(f, {&db, &app, &ini}, &err);
      ASSERT_EQ(ok, c.ok) << info.control << " \"" << c.text << "\" " << err.text;
      if (ok) {
        // The text is parsed again rather than compared, because the bounds may carry separators,
        // such as 1,000.
        EXPECT_EQ(parseWholeNumber(c.text), fieldValue(stored(), n));
        EXPECT_EQ(fieldValue(app, n), fieldValue(stored(), n));
        continue;
      }
      EXPECT_EQ(err.control, info.control);
      EXPECT_NE(err.text.find(info.caption), std::string::npos) << err.text;
      EXPECT_NE(err.text.find(c.why), std::string::npos) << err.text;
      // A refusal must leave four places alone: the application's copy, the database row, the
      // dialog's own record and the switch in Client.ini. So every field has to be checked before
      // the first one is stored.
      expectSame(app, appBefore);
      expectSame(stored(), appBefore);
      expectSame(logic.record(), appBefore);
      EXPECT_EQ(logic.restoreView(), restoreBefore);
      EXPECT_EQ(restoreViewEnabled(IniFile(dir, "Client.ini")), restoreBefore);
    }
  }
  // After all the accepted writes the row must still have its first guid.
  EXPECT_EQ(stored().fguid, defaults.fguid);
}

TEST_F(SysSetStore, ApplyWritesEveryEditedValueAndKeepsTheHiddenOnes) {
  // hidden values other than the defaults, so keeping them is seen
  app.fserverport = 4321;
  app.frtspenable = 0;
  app.frtspport = 8554;
  // The changed values go into the database too, so that app and the stored row agree before the
  // dialog logic starts.
  ASSERT_TRUE(db.UPdatesystem(app).ok());
  const tclientinfo before = stored();

  SysSetLogic logic(app, true);
  SysSetForm f = logic.form();
  EXPECT_EQ(f.capdir, app.fcapdir);
  EXPECT_EQ(f.number(SysSetNumber::TurnInterval), "60");
  // Only the outer blanks go. The apostrophe and the final slash must come back from the database
  // unchanged.
  f.capdir = "  /srv/it's/snap/ ";  // blanks trimmed, the apostrophe kept
  f.number(SysSetNumber::NatBufSize) = "1,024";
  f.number(SysSetNumber::RealNum) = "16";
  f.number(SysSetNumber::PlayNum) = "9";
  f.number(SysSetNumber::TurnInterval) = " 1,200";
  f.number(SysSetNumber::TurnNum) = "64";
  f.alarmSound = false;
  f.restoreView = false;
  IniFile ini(dir, "Client.ini");
  SysSetError err;
  ASSERT_TRUE(logic.apply(f, {&db, &app, &ini}, &err)) << err.text;

  const tclientinfo s = stored();
  EXPECT_EQ(s.fcapdir, "/srv/it's/snap/");
  EXPECT_EQ(s.fNatBufSize, 1024);
  EXPECT_EQ(s.fRealNum, 16);
  EXPECT_EQ(s.fPlayNum, 9);
  EXPECT_EQ(s.fTrunInterval, 1200);
  EXPECT_EQ(s.fTrunnum, 64);
  EXPECT_EQ(s.falarmsound, 0);
  EXPECT_EQ(s.fguid, before.fguid);
  EXPECT_EQ(s.fserverport, 4321);
  EXPECT_EQ(s.frtspenable, 0);
  EXPECT_EQ(s.frtspport, 8554);
  // The row, the application's copy and the logic's record must agree after a successful apply, or
  // the next comparison would start from old values.
  expectSame(app, s);
  expectSame(logic.record(), s);
  // The form is made from the record again, so the number shows in its written form with a
  // separator.
  EXPECT_EQ(logic.form().number(SysSetNumber::NatBufSize), "1,024");
  // the restore switch is where the live page reads it; the other sections stay
  const IniFile again(dir, "Client.ini");
  EXPECT_FALSE(restoreViewEnabled(again));
  // Writing the switch must not rebuild the file from known settings: ndiv is in another section
  // and layout in the same one, and both stay.
  EXPECT_EQ(again.readInteger("Client", "ndiv", 0), 64);
  EXPECT_EQ(again.readInteger(kLastViewSection, "layout", 0), 4);
}

TEST_F(SysSetStore, OnlyTheAlarmSoundChangedLeavesTheRestAsStored) {
  const tclientinfo before = stored();
  // The second argument is the switch as read. It has to match the file, or leaving it alone would
  // count as a change and be written.
  SysSetLogic logic(app, true);
  SysSetForm f = logic.form();
  f.alarmSound = false;
  const std::string iniBefore = fileText(dir + "Client.ini");
  IniFile ini(dir, "Client.ini");
  // The error pointer may be null when the caller does not want the reason.
  ASSERT_TRUE(logic.apply(f, {&db, &app, &ini}, nullptr));
  // Expecting the old row with one field changed also catches a field that is altered by accident.
  tclientinfo expect = before;
  expect.falarmsound = 0;
  expectSame(stored(), expect);
  EXPECT_EQ(fileText(dir + "Client.ini"), iniBefore);  // an unchanged switch is not written
}

TEST_F(SysSetStore, ARefusedStoreChangesNeitherTheApplicationNorTheDialog) {
  const tclientinfo before = app;
  // The database is closed first, so the form passes its checks and only the store itself fails.
  db.Destroy();
  SysSetLogic logic(app, true);
  SysSetForm f = logic.form();
  f.number(SysSetNumber::RealNum) = "9";
  f.restoreView = false;
  IniFile ini(dir, "Client.ini");
  SysSetError err;
  EXPECT_FALSE(logic.apply(f, {&db, &app, &ini}, &err));
  // No field is at fault, so no control is named; the message alone tells the operator.
  EXPECT_TRUE(err.control.empty());
  EXPECT_NE(err.text.find("系统设置保存失败"), std::string::npos) << err.text;
  expectSame(app, before);
  expectSame(logic.record(), before);
  // The switch was edited as well, so finding it still on shows that Client.ini is not written
  // when the database refuses.
  EXPECT_TRUE(restoreViewEnabled(IniFile(dir, "Client.ini")));
}

// ---- the dialog --------------------------------------------------------------------------------

// An application object on a private run directory whose database row and Client.ini were
// written beforehand; the settings are read at start as the program reads them.
class SysSetDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before a widget can be made.
    test::qtApp();
    dir = home.path().toStdString() + "/";
    // Set before the tApp is created and started, so that it works on this directory.
    qputenv("MORVANE_HOME", home.path().toUtf8());
    {
      std::ofstream ini(dir + "Client.ini");
      // Here the switch is stored as off, so the dialog has to read it; its default would be on.
      ini << "[Client]\nndiv=64\n[LastView]\nrestore=0\n";
    }
    ASSERT_TRUE(db.Create(dir + "ClientDb.dat", dir).ok());
    tclientinfo row;
    ASSERT_TRUE(db.getsystem(row).value());
    row.fcapdir = "/home/op/抓图/";
    row.fNatBufSize = 1000;
    row.fRealNum = 16;
    row.fPlayNum = 9;
    // A value above 999, so the field must show a separator; fNatBufSize does the same at exactly
    // 1000.
    row.fTrunInterval = 1500;
    row.fTrunnum = 6;
    row.falarmsound = 0;
    ASSERT_TRUE(db.UPdatesystem(row).ok());
    app = std::make_unique<tApp>();
    app->init();
    // Reads the row back into the application's copy, so the dialog opens on stored values.
    ASSERT_TRUE(db.getsystem(app->fclientinfo).value());
  }
  void TearDown() override {
    // The application object goes while MORVANE_HOME is still set; then the variable is removed so
    // that it does not reach later tests.
    app.reset();
    qunsetenv("MORVANE_HOME");
  }
  std::unique_ptr<TfrmSysSet> dialog() {
    SysSetDeps deps{app.get(), &db, nullptr, nullptr};
    // Stands in for the folder chooser, which would wait for a user. It notes where the search
    // would start and returns the prepared answer; an empty string means cancelled.
    deps.chooseFolder = [this](QWidget *, const QString &start) {
      folderAskedAt = start;
      return chosenFolder;
    };
    // Collects the messages instead of opening a box. The lambdas hold the fixture's this, so a
    // dialog must not outlive the test.
    deps.showError = [this](QWidget *, const QString &t) { errors.push_back(t); };
    auto d = std::make_unique<TfrmSysSet>(deps);
    d->show();
    // Lets Qt deliver the pending show events before a test looks at the window.
    test::processEvents();
    return d;
  }
  QString text(TfrmSysSet &d, const char *name) { return test::child<QLineEdit>(&d, name)->text(); }
  void type(TfrmSysSet &d, const char *name, const QString &t) {
    // setText changes the field without the textEdited signal that typing would give.
    test::child<QLineEdit>(&d, name)->setText(t);
  }
  // Triggers the action itself, so the test does not depend on where the button sits.
  void pressApply(TfrmSysSet &d) { test::child<QAction>(&d, "btApply")->trigger(); }
  tclientinfo stored() {
    tclientinfo s;
    EXPECT_TRUE(db.getsystem(s).value());
    return s;
  }

  QTemporaryDir home;
  std::string dir;
  tClientDb db;
  std::unique_ptr<tApp> app;
  QString chosenFolder, folderAskedAt;
  QStringList errors;
};

TEST_F(SysSetDialog, ShowsTheSettingsAsStored) {
  auto d = dialog();
  EXPECT_EQ(d->windowTitle(), QStringLiteral("系统设置"));
  EXPECT_EQ(text(*d, "edCapDir"), QStringLiteral("/home/op/抓图/"));
  EXPECT_EQ(text(*d, "edNatBufSize"), QStringLiteral("1,000"));
  EXPECT_EQ(text(*d, "edRealNum"), QStringLiteral("16"));
  EXPECT_EQ(text(*d, "edPlayNum"), QStringLiteral("9"));
  EXPECT_EQ(text(*d, "edturnInterval"), QStringLiteral("1,500"));
  EXPECT_EQ(text(*d, "edturnNum"), QStringLiteral("6"));
  EXPECT_FALSE(test::child<QCheckBox>(d.get(), "cbbSoundAlarm")->isChecked());
  EXPECT_FALSE(test::child<QCheckBox>(d.get(), "cbRestoreView")->isChecked());
  EXPECT_EQ(test::child<QCheckBox>(d.get(), "cbRestoreView")->text(), QStringLiteral("启动时恢复上次画面"));
  auto *tree = test::child<QTreeWidget>(d.get(), "tvSys");
  // A single top entry in the tree, and the page shown beside it is tsSys.
  EXPECT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
  auto *pages = test::child<QStackedWidget>(d.get(), "pcSys");
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tsSys"));
  // The picture is only taken when the variable is set, so normal runs write no file.
  if (qEnvironmentVariableIsSet("MORVANE_SHOT_DIR"))
    d->grab().save(test::shotDir() + QStringLiteral("/settings-dialog.png"));
}

TEST_F(SysSetDialog, ApplyStoresTheFieldsAndTheDialogStaysOpen) {
  auto d = dialog();
  // Given without a final slash, so the dialog has to add it: dir + "snap" becomes dir + "snap/".
  chosenFolder = QString::fromStdString(dir + "snap");
  test::child<QPushButton>(d.get(), "btCapDir")->click();
  // The chooser opens at the folder now in the field, not at a fixed place.
  EXPECT_EQ(folderAskedAt, QStringLiteral("/home/op/抓图/"));
  EXPECT_EQ(text(*d, "edCapDir"), chosenFolder + "/");
  type(*d, "edNatBufSize", "64");
  type(*d, "edRealNum", "1");
  type(*d, "edturnInterval", "2,000");
  test::child<QCheckBox>(d.get(), "cbbSoundAlarm")->setChecked(true);
  test::child<QCheckBox>(d.get(), "cbRestoreView")->setChecked(true);
  pressApply(*d);
  // The error texts are joined into the message, so an unexpected refusal explains itself.
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_TRUE(d->isVisible());
  const tclientinfo s = stored();
  EXPECT_EQ(s.fcapdir, dir + "snap/");
  EXPECT_EQ(s.fNatBufSize, 64);
  EXPECT_EQ(s.fRealNum, 1);
  // PlayNum and TurnNum were not touched and must pass through the form unchanged.
  EXPECT_EQ(s.fPlayNum, 9);
  EXPECT_EQ(s.fTrunInterval, 2000);
  EXPECT_EQ(s.fTrunnum, 6);
  EXPECT_EQ(s.falarmsound, 1);
  expectSame(app->fclientinfo, s);
  EXPECT_TRUE(restoreViewEnabled(IniFile(dir, "Client.ini")));
  // a cancelled folder choice keeps the field
  chosenFolder.clear();
  test::child<QPushButton>(d.get(), "btCapDir")->click();
  EXPECT_EQ(text(*d, "edCapDir"), QString::fromStdString(dir + "snap/"));
}

TEST_F(SysSetDialog, ABadFieldRefusesApplyAndClosingWithoutApplyKeepsTheOldSettings) {
  const tclientinfo before = stored();
  auto d = dialog();
  // A good edit beside the bad one: if fields were stored one by one, this 4 could reach the row
  // before the refusal.
  type(*d, "edPlayNum", "4");
  type(*d, "edRealNum", "十六");
  pressApply(*d);
  // Must hold before errors[0] is read below. One refusal gives one message, not one per field.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("实时视频画面默认数"))) << errors[0].toStdString();
  // The focus goes to the field at fault, so the operator can correct it at once.
  EXPECT_EQ(QApplication::focusWidget(), test::child<QLineEdit>(d.get(), "edRealNum"));
  expectSame(stored(), before);
  expectSame(app->fclientinfo, before);
  // the operator gives up: nothing of the edits is kept
  type(*d, "edRealNum", "9");
  test::child<QCheckBox>(d.get(), "cbRestoreView")->setChecked(true);
  d->reject();
  d.reset();
  expectSame(stored(), before);
  expectSame(app->fclientinfo, before);
  EXPECT_FALSE(restoreViewEnabled(IniFile(dir, "Client.ini")));
  // shown again, it starts from the stored values
  auto again = dialog();
  // 9 is the stored value; the 4 typed before would show if edits outlived the dialog.
  EXPECT_EQ(text(*again, "edPlayNum"), QStringLiteral("9"));
  EXPECT_EQ(text(*again, "edRealNum"), QStringLiteral("16"));
}

// ---- the tool menu -----------------------------------------------------------------------------

class SysSetMenu : public SysSetDialog {
 protected:
  void openMain(bool granted) {
    char rights[cnRightLen] = {};
    // The rights are one flat array of characters, cnMaxFunc for each group, and '1' grants. All
    // others stay zero, so this single right decides.
    if (granted) rights[rbgSys * cnMaxFunc + rbsysSet] = '1';
    app->userTable().setright(rights, sizeof rights);
    // Keeps the refusal texts in a list; a real message box would hold the test up. The view is
    // copied into a string because it may not outlast the call.
    app->userTable().setMessageBox([this](std::string_view t) { refusals.emplace_back(t); });
    MainformDeps deps;
    deps.app = app.get();
    deps.db = &db;
    form = std::make_unique<TfrmMainform>(deps);
    form->resize(1200, 800);
    form->show();
    test::processEvents();
  }
  void TearDown() override {
    // The main form holds plain pointers to app and db, so it has to go before the base class
    // destroys the application object.
    form.reset();
    SysSetDialog::TearDown();
  }
  QAction *menuItem() {
    for (QAction *a : test::child<QMenu>(form, "pmTool")->actions())
      if (a->objectName() == QLatin1String("N7")) return a;
    // ASSERT macros need a void function; this one records the failure and still returns a value.
    ADD_FAILURE() << "no N7";
    return nullptr;
  }
  std::unique_ptr<TfrmMainform> form;
  std::vector<std::string> refusals;
};

TEST_F(SysSetMenu, SystemSettingsOpensTheDialogModallyAndItsApplyReachesTheDatabase) {
  openMain(true);
  QAction *n7 = menuItem();
  ASSERT_NE(n7, nullptr);
  EXPECT_EQ(n7->text(), QStringLiteral("系统设置"));
  EXPECT_TRUE(n7->isEnabled());
  bool seen = false;
  // Queued before the trigger, because the trigger does not return while the modal dialog is open.
  // The timer fires inside the dialog's own event loop.
  QTimer::singleShot(0, form.get(), [&] {
    auto *d = qobject_cast<TfrmSysSet *>(QApplication::activeModalWidget());
    // A failed assertion only leaves the lambda and not the test, so seen is checked afterwards.
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(d->parentWidget(), form.get());
    EXPECT_EQ(test::child<QLineEdit>(d, "edRealNum")->text(), QStringLiteral("16"));
    test::child<QLineEdit>(d, "edturnNum")->setText("12");
    test::child<QAction>(d, "btApply")->trigger();
    // Closing the dialog ends its loop and lets trigger() return; without it the test would hang.
    d->reject();
  });
  n7->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(stored().fTrunnum, 12);
  EXPECT_EQ(app->fclientinfo.fTrunnum, 12);
  EXPECT_TRUE(refusals.empty());
}

TEST_F(SysSetMenu, WithoutTheRightTheDialogIsRefused) {
  openMain(false);
  bool opened = false;
  QTimer::singleShot(0, form.get(), [&] {
    if (auto *w = QApplication::activeModalWidget()) {
      opened = true;
      // Should a dialog open after all, it is closed here, so the test fails instead of waiting
      // for ever.
      w->close();
    }
  });
  menuItem()->trigger();
  // With no dialog there was no inner loop, so the timer has not run yet; this gives it the chance
  // before opened is read.
  test::processEvents();
  EXPECT_FALSE(opened);
  // Exactly one refusal has to be there before its text is compared.
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], kNoRightText);
}

}  // namespace
}  // namespace morvane
