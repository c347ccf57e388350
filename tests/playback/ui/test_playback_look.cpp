// The playback page's pictures offscreen: each toolbar button swaps to its pressed form while
// the mouse holds it, the one full-size check mark of the toolbar's and the grid menu's "全屏",
// the sound button's off picture, and the small picture left as ft.BMP.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>

#include "core/app.h"
#include "media/ui/tvideoplay.h"
#include "playback/tfrmplayback.h"
#include "test_support/qt_test_app.h"

using namespace morvane;

namespace {

// Compares what the buttons of a playback page draw and how its grid moves between full-size
// modes, on a page built with an application object and no device manager. picture() renders an
// icon at 20×20 in the on or off state that isChecked() gives, so two calls around an event tell
// whether the icon changed. Home points MORVANE_HOME at a temporary directory, and the tests
// create it before tApp and the page so that it outlives both. What build() leaves in that
// directory is then read back as a file.
QImage picture(const QToolButton *b) { return b->icon().pixmap(20, 20, QIcon::Normal, b->isChecked() ? QIcon::On : QIcon::Off).toImage(); }

// The variable belongs to the whole process, so two Homes must not overlap. The destructor body
// unsets it first, and the directory is deleted after that, with the member.
struct Home {
  QTemporaryDir dir;
  Home() { qputenv("MORVANE_HOME", dir.path().toUtf8()); }
  ~Home() { qunsetenv("MORVANE_HOME"); }
  QString file(const char *n) const { return dir.path() + QLatin1Char('/') + QLatin1String(n); }
};

}  // namespace

TEST(PlayBackLook, ToolbarButtonsShowTheirPressedPictureWhileHeld) {
  test::qtApp();
  Home home;
  tApp app;
  TfrmPlayBack page;
  page.build(&app, nullptr);
  page.resize(1400, 900);
  page.show();
  for (const char *name : {"tbScrren", "tbCapture", "tbFull", "tbPlay", "tbStop", "tbPause", "tbSpeed", "tbFrame",
                           "tbSpeedDec", "tbSound"}) {
    SCOPED_TRACE(name);
    auto *b = test::child<QToolButton>(&page, name);
    ASSERT_NE(b, nullptr);
    const QImage normal = picture(b);
    ASSERT_FALSE(normal.isNull());
    // setDown() emits no signal, so pressed() and released() are emitted by hand. This also
    // reaches buttons that are disabled, which a simulated mouse press would not.
    b->setDown(true);
    Q_EMIT b->pressed();
    const QImage held = picture(b);
    EXPECT_NE(held, normal) << "no pressed picture";
    b->setDown(false);
    Q_EMIT b->released();
    EXPECT_EQ(picture(b), normal) << "the picture did not come back";
  }
  // a real press of "播放" (the one enabled button while nothing plays)
  auto *play = test::child<QToolButton>(&page, "tbPlay");
  ASSERT_TRUE(play->isEnabled());
  const QImage normal = picture(play);
  QTest::mousePress(play, Qt::LeftButton, {}, play->rect().center());
  EXPECT_NE(picture(play), normal);
  QTest::mouseRelease(play, Qt::LeftButton, {}, play->rect().center());
  EXPECT_EQ(picture(play), normal);

  // nothing is heard: the sound button shows "off", tag 19
  auto *sound = test::child<QToolButton>(&page, "tbSound");
  EXPECT_EQ(sound->property("pbIcon").toString(), QStringLiteral("sound-off"));
  EXPECT_EQ(sound->property("tag").toInt(), 19);
  EXPECT_EQ(sound->toolTip(), QStringLiteral("打开或关闭播放声音"));
}

TEST(PlayBackLook, ToolbarAndGridMenuShareOneFullSizeMark) {
  test::qtApp();
  Home home;
  tApp app;
  TfrmPlayBack page;
  page.build(&app, nullptr);
  page.resize(1400, 900);
  page.show();
  auto *full = test::child<QToolButton>(&page, "tbFull");
  // Nothing plays here, so the button starts disabled and would ignore the clicks below.
  full->setEnabled(true);
  QAction *menuFull = nullptr;
  for (QAction *a : page.gridMenu()->actions())
    if (a->objectName() == QStringLiteral("NFull")) menuFull = a;
  ASSERT_NE(menuFull, nullptr);
  QWidget *grid = page.player()->VideoPanel()->parentWidget();
  // Taken before the first switch, because the modes give the grid another parent; M::None is
  // checked against this one.
  const QWidget *home_ = grid->parentWidget();
  using M = TfrmPlayBack::FullMode;
  // each step: what is pressed, the mode it leaves, and the shared mark
  struct Step {
    bool toolbar;
    M mode;
  } steps[] = {{true, M::Form}, {false, M::None}, {false, M::Screen}, {true, M::None}, {true, M::Form}, {true, M::None}};
  // The toolbar enters Form and the menu enters Screen, yet either one leaves the mode the other
  // entered: toolbar to Form, menu to None, menu to Screen, toolbar to None. No step goes straight
  // from Form to Screen.
  for (const Step &s : steps) {
    if (s.toolbar)
      QTest::mouseClick(full, Qt::LeftButton, {}, full->rect().center());
    else
      menuFull->trigger();
    SCOPED_TRACE(static_cast<int>(s.mode));
    EXPECT_EQ(page.fullMode(), s.mode);
    EXPECT_EQ(menuFull->isChecked(), s.mode != M::None);
    EXPECT_EQ(full->isChecked(), s.mode != M::None);
    EXPECT_EQ(page.player()->VideoPanel()->selectvisible(), s.mode != M::Form);
    // In Form the grid is a direct child of the page, so its geometry() and page.rect() share
    // coordinates and can be compared as they are.
    switch (s.mode) {
      case M::Form:
        EXPECT_EQ(grid->parentWidget(), &page);
        EXPECT_EQ(grid->geometry(), page.rect());
        break;
      case M::Screen:
        EXPECT_TRUE(grid->isWindow());
        break;
      case M::None:
        EXPECT_EQ(grid->parentWidget(), home_);
        EXPECT_FALSE(grid->isWindow());
        break;
    }
  }
  // the form-filling grid follows the form's size, and Esc brings it back
  QTest::mouseClick(full, Qt::LeftButton, {}, full->rect().center());
  page.resize(1000, 700);
  EXPECT_EQ(grid->geometry(), page.rect());
  QTest::keyClick(grid, Qt::Key_Escape);
  // Polled for up to 2 s, so a mode change that needs a turn of the event loop passes too.
  EXPECT_TRUE(test::pumpUntil([&] { return page.fullMode() == M::None; }, 2000));
  EXPECT_FALSE(full->isChecked());
}

TEST(PlayBackLook, SmallPictureIsLeftAsFtBmpUnlessOneIsThere) {
  test::qtApp();
  {
    Home home;
    tApp app;
    TfrmPlayBack page;
    page.build(&app, nullptr);
    QImage img(home.file("ft.BMP"), "BMP");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(32, 32));
    bool varied = false;
    // Both loops stop at the first pixel that differs from the corner; a picture of one colour
    // leaves varied false.
    for (int y = 0; y < 32 && !varied; ++y)
      for (int x = 0; x < 32 && !varied; ++x) varied = img.pixel(x, y) != img.pixel(0, 0);
    EXPECT_TRUE(varied) << "an empty picture";
  }
  {
    Home home;
    {
      QFile f(home.file("ft.BMP"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("operator's own");
    }
    // The file is closed by now, so its text is on disk before build() runs. The text is no valid
    // BMP, and comparing the bytes shows whether build() replaced it.
    tApp app;
    TfrmPlayBack page;
    page.build(&app, nullptr);
    QFile f(home.file("ft.BMP"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("operator's own"));
  }
}
