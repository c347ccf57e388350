// The desktop client's own path end to end, in one process: pre-login against the simulated
// platform on loopback, the main window loading the device tree from the model's messages, a
// camera opened in the grid, real H.264 decoded into the window, the rate label counting, and
// the ordered shutdown.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "core/app.h"
#include "media/ui/tvideoprivew.h"
#include "model/nodes.h"
#include "model/platformlogin.h"
#include "qt_test_app.h"
#include "sim/simserver.h"
#include "sim/site.h"
#include "ui/clientservices.h"
#include "ui/msgbox.h"
#include "ui/tfrmmainform.h"

namespace morvane {
namespace {

// Runs the UI thread until `pred` holds; false after `limitMs` (a bound, not a measurement).
template <class Pred>
bool pumpUntil(Pred pred, int limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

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
  tQtAppUi ui;
  app->setUi(&ui);
  std::vector<std::string> boxes;
  ASSERT_TRUE(platformLogin(*app, "127.0.0.1", std::to_string(port), "888888", "888888",
                            [&](std::string_view t) { boxes.emplace_back(t); }));
  {
    tClientServices services(*app);
    services.openStore();
    {
      TfrmMainform main(services.mainformDeps());
      services.attach(&main);
      main.resize(1280, 800);
      main.show();
      ASSERT_TRUE(pumpUntil([&] { return main.initOver(); })) << "the tree never completed";
      EXPECT_TRUE(app->fInitOver);
      EXPECT_FALSE(main.devTree().empty());
      EXPECT_EQ(main.deviceTree()->topLevelItemCount(), 1);

      // The first camera leaf of the tree.
      tJqNodebase *camera = nullptr;
      for (DevTreeItem *i : main.devTree().items())
        if (!i->hasChildren() && i->node &&
            (i->node->fnodetype == ndNatDevPort || i->node->fnodetype == ndNatNvsDev)) {
          camera = i->node;
          break;
        }
      ASSERT_NE(camera, nullptr);
      tVideoPrivew *live = main.videoPrivew();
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

}  // namespace
}  // namespace morvane
