// Renders the windows offscreen to PNG files for the documentation and for looking at them.
// Disabled in normal runs; regenerate with
//   MORVANE_SHOT_DIR=<dir> test_ui --gtest_also_run_disabled_tests --gtest_filter='*Screenshot*'
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include "media/ui/tvideopanel.h"
#include "test_support/qt_test_app.h"
#include "test_support/screenshot_util.h"
#include "shell/tfrmlogin.h"
#include "widgets/tfrmwaiting.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

// The panel is filled with labels, test patterns and flow rates and then grabbed through its host
// in two layouts, 6 and 13 windows. Events are pumped with qWait before each grab so that pending
// layout and paint work has run.
TEST(Screenshot, DISABLED_VideoGrid) {
  test::qtApp();
  const QString dir = test::shotDir();
  QWidget host;
  host.resize(1280, 720);
  auto *panel = new tVideoPanel(&host);
  panel->setGeometry(0, 0, 1280, 720);
  panel->SethasChaild(true);
  panel->setkeycolor(Qt::black);
  panel->setnVideo(6);
  host.show();
  QTest::qWait(50);
  const char *names[] = {"东门入口", "停车场北", "大厅", "", "机房", ""};
  for (int i = 0; i < 6; ++i) {
    panel->setlbouts(i, QString::fromUtf8(names[i]));
    // An empty name leaves the window without pattern and rate, so windows 3 and 5 of the six show
    // how an idle one is drawn.
    if (!*names[i]) continue;
    test::publishPattern(*panel->getchild(i), i);
    // The rate grows with the index so that the windows can be told apart: window 0 gets 180 *
    // 1024, window 4 gets (180 + 148) * 1024.
    panel->setFlowinfo(i, (180 + 37 * i) * 1024);
  }
  panel->refreshFlowinfo();
  panel->setcur(2);
  QTest::qWait(100);
  ASSERT_TRUE(host.grab().save(dir + "/screenshot-videogrid.png"));
  panel->setnVideo(13);
  QTest::qWait(100);
  ASSERT_TRUE(host.grab().save(dir + "/grid-13.png"));
}

TEST(Screenshot, DISABLED_Dialogs) {
  applyTheme(*test::qtApp());
  const QString dir = test::shotDir();
  // The lambda returns a default ClientLoginIni, so no stored login settings of the machine get
  // into the picture.
  TfrmLogin login(LoginLogic(
      nullptr, [] { return ClientLoginIni{}; }, nullptr));
  login.show();
  QTest::qWait(50);
  login.Edit2->setText(QStringLiteral("123456"));
  ASSERT_TRUE(login.grab().save(dir + "/screenshot-login.png"));
  for (qreal dpr : {2.0}) {
    // The same picture drawn for a 200% screen.
    QPixmap pm(login.size() * dpr);
    // With the ratio set, painting uses logical coordinates and fills the doubled pixmap; without
    // it the dialog would cover just the top left quarter.
    pm.setDevicePixelRatio(dpr);
    login.render(&pm);
    ASSERT_TRUE(pm.save(dir + "/login-200.png"));
  }
  WaitingService waiting;
  waiting.show(QStringLiteral("正在获取服务端资源，请等待......."), nullptr);
  QTest::qWait(50);
  ASSERT_TRUE(waiting.window()->grab().save(dir + "/waiting.png"));
  waiting.hide();
}

TEST(Screenshot, DISABLED_IconSheet) {
  test::qtApp();
  initUiResources();
  const QStringList names = QDir(QStringLiteral(":/icons")).entryList();
  const int cols = 9, cell = 76;
  // The row count is rounded up, so a partly filled last row still fits: 10 icons give (10 + 8) /
  // 9 = 2 rows.
  QImage sheet(cols * cell, ((names.size() + cols - 1) / cols) * cell, QImage::Format_RGB32);
  sheet.fill(QColor(0x15, 0x19, 0x1f));
  QPainter p(&sheet);
  p.setPen(QColor(0x87, 0x93, 0xa3));
  QFont f = p.font();
  f.setPixelSize(9);
  p.setFont(f);
  for (int i = 0; i < names.size(); ++i) {
    const QString n = QFileInfo(names[i]).completeBaseName();
    const int x = (i % cols) * cell, y = (i / cols) * cell;
    p.drawPixmap(x + 12, y + 6, uiPixmap(n, 24, 1.0));    // 100 %
    p.drawPixmap(x + 40, y + 6, uiPixmap(n, 24, 2.0));    // 200 % drawn in the same place
    p.drawText(QRect(x, y + 50, cell, 20), Qt::AlignCenter, n);
  }
  // Ends painting before the image is read for saving; otherwise the painter would stay active on
  // the sheet until the function returns.
  p.end();
  ASSERT_TRUE(sheet.save(test::shotDir() + "/icons.png"));
}

}  // namespace
}  // namespace morvane
