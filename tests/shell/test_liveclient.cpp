// The desktop client's own path end to end, in one process: pre-login against the simulated
// platform on loopback, the main window loading the device tree from the model's messages, a
// camera opened in the grid, real H.264 decoded into the window, the rate label counting, and
// the ordered shutdown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>

#include "core/app.h"
#include "media/ui/tvideoprivew.h"
#include "model/nodes.h"
#include "model/platformlogin.h"
#include "shell/clientservices.h"
#include "shell/tfrmmainform.h"
#include "shell/uistats.h"
#include "sim/simserver.h"
#include "sim/site.h"
#include "test_support/qt_test_app.h"
#include "widgets/msgbox.h"

namespace morvane {
namespace {

using test::pumpUntil;

bool hasBrightPixels(const QImage &img) {
  int bright = 0;
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7)
      if (qGray(img.pixel(x, y)) > 60) ++bright;
  return bright > 20;
}

TEST(LiveClient, LogsInLoadsTheTreeAndShowsLiveVideo) {
  test::qtApp();
  QTemporaryDir home;
  qputenv("MORVANE_HOME", home.path().toUtf8());
  sim::SimServer server(sim::defaultSite());
  const uint16_t port = server.start(0);
  ASSERT_NE(port, 0);

  auto app = std::make_unique<tApp>();
  app->init();
  QtAppUi ui;
  app->setUi(&ui);
  std::vector<std::string> boxes;
  ASSERT_TRUE(platformLogin(*app, "127.0.0.1", std::to_string(port), "888888", "888888",
                            [&](std::string_view t) { boxes.emplace_back(t); }));
  {
    ClientServices services(*app);
    services.openStore();
    {
      TfrmMainform main(services.mainformDeps());
      services.attach(&main);
      main.resize(1280, 800);
      main.show();
      ASSERT_TRUE(pumpUntil([&] { return main.initOver(); })) << "the tree never completed";
      EXPECT_TRUE(app->fInitOver);
      EXPECT_FALSE(main.livePage()->devTree().empty());
      EXPECT_EQ(main.livePage()->deviceTree()->topLevelItemCount(), 1);

      // The first camera leaf of the tree.
      tJqNodebase *camera = nullptr;
      for (DevTreeItem *i : main.livePage()->devTree().items())
        if (!i->hasChildren() && i->node &&
            (i->node->fnodetype == ndNatDevPort || i->node->fnodetype == ndNatNvsDev)) {
          camera = i->node;
          break;
        }
      ASSERT_NE(camera, nullptr);
      tVideoPrivew *live = main.livePage()->videoPrivew();
      ASSERT_EQ(live->DVStartPreview(camera, -1), 0);
      const int w = live->VideoPanel()->cur();
      EXPECT_GE(live->getJqPewInfolsIDX(w).port, 0);
      EXPECT_FALSE(live->VideoPanel()->getlbouts(w).isEmpty());
      // Opening it again only selects it.
      EXPECT_EQ(live->DVStartPreview(camera, -1), -1);

      QWidget *area = live->VideoPanel()->videoWidget(w);
      ASSERT_TRUE(pumpUntil([&] { return hasBrightPixels(area->grab().toImage()); }))
          << "no decoded picture reached the window";
      ASSERT_TRUE(pumpUntil([&] {
        const QString r = live->VideoPanel()->getlflowinfo(w);
        return r.endsWith("KB/s") && r != "0KB/s";
      })) << "the rate label never counted";

      services.stop();  // the shutdown sequence while the window exists
      EXPECT_EQ(live->getJqPewInfolsIDX(w).port, -1);
      services.attach(nullptr);
    }
  }
  app->setUi(nullptr);
  app.reset();
  server.stop();
  EXPECT_TRUE(boxes.empty());
  qunsetenv("MORVANE_HOME");
}

// The next message box (title, text) is answered with `button`.
struct BoxAnswer {
  QString title, text;
  bool seen = false;
};
void answerNextBox(QMessageBox::StandardButton button, BoxAnswer *out) {
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box || !box->isVisible() || !box->button(button)) continue;
      out->title = box->windowTitle();
      out->text = box->text();
      out->seen = true;
      box->button(button)->click();
      poll->deleteLater();
      return;
    }
  });
  poll->start(20);
}

// A whole client on the simulated platform with camera "大门" (a single-channel encoder) shown in
// the selected window.
class ShownCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    qputenv("MORVANE_HOME", home.path().toUtf8());
    port = server.start(0);
    server.waitForWarmClips();  // the camera streams steadily from its first picture
    ASSERT_NE(port, 0);
    app = std::make_unique<tApp>();
    app->init();
    app->setUi(&ui);
    ASSERT_TRUE(platformLogin(*app, "127.0.0.1", std::to_string(port), "888888", "888888",
                              [](std::string_view) {}));
    services = std::make_unique<ClientServices>(*app);
    services->openStore();
    main = std::make_unique<TfrmMainform>(services->mainformDeps());
    services->attach(main.get());
    main->resize(1280, 800);
    main->show();
    ASSERT_TRUE(pumpUntil([&] { return main->initOver(); })) << "the tree never completed";
    // Its leaf in the cells is channel 0 (or the device itself).
    tJqNodebase *leaf = nullptr;
    for (DevTreeItem *i : main->livePage()->devTree().items()) {
      if (i->hasChildren() || !i->node || leaf) continue;
      if (i->node->fnodetype == ndNatNvsDev && static_cast<tNatNvsDev *>(i->node)->name() == "大门")
        gate = static_cast<tNatNvsDev *>(i->node);
      if (i->node->fnodetype == ndNatDevPort &&
          static_cast<tNatDevPort *>(i->node)->device()->name() == "大门")
        gate = static_cast<tNatDevPort *>(i->node)->device();
      if (gate) leaf = i->node;
    }
    ASSERT_NE(gate, nullptr);
    live = main->livePage()->videoPrivew();
    ASSERT_EQ(live->DVStartPreview(leaf, -1), 0);
    window = live->VideoPanel()->cur();
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(); })) << "no picture";
  }
  void TearDown() override {
    if (services) services->stop();
    if (services) services->attach(nullptr);
    main.reset();
    services.reset();
    if (app) app->setUi(nullptr);
    app.reset();
    server.stop();
    qunsetenv("MORVANE_HOME");
  }
  bool showsPicture() const {
    return hasBrightPixels(live->VideoPanel()->videoWidget(window)->grab().toImage());
  }

  QTemporaryDir home;
  static sim::SimConfig warmConfig() {
    sim::SimConfig c;
    c.warmCameras = 1;  // "大门" is camera 1
    return c;
  }
  sim::SimServer server{sim::defaultSite(), warmConfig()};
  uint16_t port = 0;
  std::unique_ptr<tApp> app;
  QtAppUi ui;
  std::unique_ptr<ClientServices> services;
  std::unique_ptr<TfrmMainform> main;
  tNatNvsDev *gate = nullptr;
  tVideoPrivew *live = nullptr;
  int window = -1;
};

TEST_F(ShownCamera, SnapshotIsSavedUnderItsCameraAndTimeAndTheOperatorIsAsked) {
  QTemporaryDir shots;
  const std::string dir = shots.path().toStdString() + "/新建";  // made when missing
  live->setCapDir(dir);
  ASSERT_TRUE(test::child<QToolButton>(main, "tbCapture")->isEnabled());
  const QSize frame = live->VideoPanel()->frameWidget(window)->size();
  BoxAnswer box;
  answerNextBox(QMessageBox::No, &box);
  test::child<QToolButton>(main, "tbCapture")->click();
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, QStringLiteral("提示"));
  EXPECT_EQ(box.text,
            QString::fromStdString("抓图成功，图片保存在<" + dir + ">，是否打开文件位置？"));
  const QStringList files = QDir(QString::fromStdString(dir)).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString guid = QString::fromStdString(GUIDToString(gate->fNatDevInfo.guid));
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^") + guid + QStringLiteral("000000-\\d{14}\\.bmp$"))
          .match(files[0])
          .hasMatch())
      << files[0].toStdString();
  const QImage saved(QString::fromStdString(dir) + "/" + files[0], "BMP");
  EXPECT_EQ(saved.size(), frame);
  EXPECT_TRUE(hasBrightPixels(saved));

  // A directory that cannot be made: the failure box, no file.
  const std::string blocker = shots.path().toStdString() + "/file";
  std::ofstream(blocker) << "x";
  live->setCapDir(blocker + "/sub");
  BoxAnswer fail;
  answerNextBox(QMessageBox::Ok, &fail);
  test::child<QToolButton>(main, "tbCapture")->click();
  ASSERT_TRUE(fail.seen);
  EXPECT_EQ(fail.title, QStringLiteral("提示"));
  EXPECT_EQ(fail.text,
            QString::fromStdString("抓图失败，请检查图片保存路径<" + blocker + "/sub>是否存在"));
}

TEST_F(ShownCamera, ACameraGoingOffLineAndBackKeepsItsWindow) {
  QTreeWidgetItem *item = main->livePage()->findnodeBydevPort(*gate, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isDisabled());
  ASSERT_TRUE(server.setDeviceOnline("gate", false));
  ASSERT_TRUE(pumpUntil([&] { return item->isDisabled(); })) << "the tree item stayed on line";
  // The stream stays open; the window is still the camera's. (The simulated platform keeps
  // sending the running stream, so whether the last picture went is checked with the grid.)
  EXPECT_GE(live->getJqPewInfolsIDX(window).port, 0);
  EXPECT_FALSE(live->VideoPanel()->getlbouts(window).isEmpty());
  ASSERT_TRUE(server.setDeviceOnline("gate", true));
  ASSERT_TRUE(pumpUntil([&] { return !item->isDisabled(); }));
  EXPECT_TRUE(pumpUntil([&] { return showsPicture(); })) << "pictures did not come back";
}

TEST_F(ShownCamera, PerformanceLineCountsThePaintedPictures) {
  UiStats stats(live->VideoPanel(), 3600);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const std::string line = stats.report();
  double fps = 0, p95 = 0, stall = -1, receipt = 0;
  int windows = 0;
  ASSERT_EQ(std::sscanf(line.c_str(),
                        "uistats: windows %d painted %lf fps latency_p95 %lf stall_max %lf receipt_p95 %lf",
                        &windows, &fps, &p95, &stall, &receipt),
            5)
      << line;
  EXPECT_EQ(windows, 1) << line;
  EXPECT_GT(fps, 0) << line;
  EXPECT_GT(p95, 0);
  EXPECT_GE(stall, 0);
  // the receipt time came through the decoder: it spans decoding as well as the wait to paint
  EXPECT_GT(receipt, 0) << line;
  EXPECT_GE(receipt, p95) << line;
  // Closing the window: nothing streams any more.
  live->DVStopPreview(window, true);
  EXPECT_EQ(stats.report().rfind("uistats: windows 0 painted 0.0 fps", 0), 0u);
}

}  // namespace
}  // namespace morvane
