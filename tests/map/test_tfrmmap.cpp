// The map window offscreen over a device model loaded from the simulator: the fetch and the
// first map with bound symbols, the panels (placement, one per camera, reuse, 4:3, live video
// that "X" stops), blinking alarms that repaint only their symbols, zoom, the Retry question
// and the incomplete map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "integration/harness.h"
#include "map/ui/tfrmmap.h"
#include "map/ui/tjqctrl.h"
#include "map/ui/tmflowchart.h"
#include "media/channelstream.h"
#include "media/decodemem.h"
#include "media/ui/tvideoprivew.h"
#include "sim/maps.h"
#include "test_support/qt_test_app.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::pumpFor;
using test::pumpUntil;

// Every test runs against its own simulator, logged-in client, I/O pool and run directory. SetUp
// stops short of making the window, because some tests must first put files in the run directory
// or tell the simulator how to behave. They call makeWindow() when that is done.
class TfrmMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::qtApp(); }

  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's files. The
    // directory is emptied first, since an earlier process may have had the same id.
    dir = fs::temp_directory_path() / ("tfrmmap-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    sim = itest::startSim(sim::defaultSite());
    ASSERT_TRUE(sim);
    client = std::make_unique<itest::Client>(sim->port());
    ASSERT_EQ(client->preLogin().outcome, PreLoginOutcome::Ok);
    client->startServer();
    // The symbols bind to nodes of this client's device tree, so the tree must be loaded before a
    // window reads any map.
    ASSERT_TRUE(client->check->waitDone(std::chrono::seconds(20)));
    worker = std::make_unique<tIOCPworker>(stop, 2);
    worker->start();
    pool = std::make_unique<TIOClientMem>(*worker);
    pool->Start();
    decoders = std::make_unique<tDecodeMem>(dir.string() + "/");
    streamHost.pool = pool.get();
    streamHost.decoders = decoders.get();
    // A short pause at each stop keeps closing a panel quick.
    streamHost.stopWait = std::chrono::milliseconds(20);
    // The host is handed over as a plain pointer to a member. TearDown takes it back with
    // install(nullptr) before the pool it points to is destroyed.
    ChannelStream::install(&streamHost);
    grid = std::make_unique<QWidget>();
    preview = std::make_unique<tVideoPrivew>(grid.get(), PreviewStreamOps{});
  }

  // The order runs from user to used. The window holds plain pointers to the model, the preview
  // and the pool, so it goes first, and the preview goes before the widget it was built on. The
  // pool is stopped before the workers and destroyed before them, as it was built on a reference
  // to them.
  void TearDown() override {
    frm.reset();
    preview.reset();
    grid.reset();
    stop.set();
    pool->Stop();
    worker->stop();
    ChannelStream::install(nullptr);
    pool.reset();
    worker.reset();
    client.reset();
    sim->stop();
    fs::remove_all(dir);
  }

  void makeWindow() {
    TfrmMapDeps deps;
    deps.model = client->man.get();
    deps.runDir = dir.string() + "/";
    deps.preview = [this] { return preview.get(); };
    deps.linkFactory = poolMapLinkFactory(*pool);
    // Only the show flag is kept, so a test can compare the whole sequence of showing and hiding.
    // The function passed along is dropped.
    deps.waitNote = [this](bool show, std::function<void()>) { notes.push_back(show); };
    frm = std::make_unique<TfrmMap>(deps);
    frm->resize(1400, 900);
    frm->show();
    // Lets the show and resize events run, so that sizes read from the window afterwards are the
    // laid-out ones.
    pumpFor(50);
  }

  // Fetches the demo maps and waits for the first map.
  void fetchAll() {
    bool ended = false, ok = false;
    // Connected before refresh(), so an end that comes early is not missed.
    QObject::connect(frm.get(), &TfrmMap::fetchEnded, frm.get(), [&](bool o) {
      ended = true;
      ok = o;
    });
    ASSERT_TRUE(frm->refresh());
    ASSERT_TRUE(pumpUntil([&] { return ended; }, 20000));
    ASSERT_TRUE(ok);
  }

  // Searches the map now shown and returns the first symbol with exactly this text, or null when
  // there is none. The pointer belongs to the view.
  MapSymbolItem *symbolNamed(const std::string &text) const {
    for (MapSymbolItem *s : frm->view()->symbols())
      if (s->symbol().text == text) return s;
    return nullptr;
  }

  fs::path dir;
  std::unique_ptr<sim::SimServer> sim;
  std::unique_ptr<itest::Client> client;
  ManualResetEvent stop;
  std::unique_ptr<tIOCPworker> worker;
  std::unique_ptr<TIOClientMem> pool;
  std::unique_ptr<tDecodeMem> decoders;
  ChannelStreamHost streamHost;
  std::unique_ptr<QWidget> grid;
  std::unique_ptr<tVideoPrivew> preview;
  std::unique_ptr<TfrmMap> frm;
  std::vector<bool> notes;
};

TEST_F(TfrmMapTest, RefreshShowsTheFirstMapWithEverySymbolBound) {
  makeWindow();
  fetchAll();
  // One fetch shows the wait note once and hides it once, in that order.
  EXPECT_EQ(notes, (std::vector<bool>{true, false}));
  auto *tree = test::child<QTreeWidget>(frm.get(), "tvMapDev");
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("仓库平面图"));
  EXPECT_EQ(frm->currentMap(), "园区总图");
  ASSERT_NE(frm->view()->backimage(), nullptr);
  EXPECT_EQ(frm->view()->backimage()->size(), QSize(1920, 1200));
  ASSERT_EQ(frm->view()->symbols().size(), 12u);
  // A label stands for no device, so it is the one kind allowed to have no node.
  for (MapSymbolItem *s : frm->view()->symbols())
    if (s->symbol().kind != SymbolKind::Label) {
      EXPECT_NE(s->node(), nullptr) << s->symbol().text;
    }
  // the hidden editing buttons stay hidden
  EXPECT_FALSE(test::child<QWidget>(frm.get(), "btEdit")->isVisible());
  EXPECT_TRUE(test::child<QWidget>(frm.get(), "btRefresh")->isVisible());

  // a new window reads the maps from "ls.txt"
  frm.reset();
  // No refresh() follows, so both names and the first map must come from what the first window
  // left in the run directory.
  makeWindow();
  EXPECT_EQ(frm->mapNames().size(), 2u);
  EXPECT_EQ(frm->currentMap(), "园区总图");
}

TEST_F(TfrmMapTest, PanelsOpenBesideTheirSymbolOncePerCameraAndAreReused) {
  makeWindow();
  fetchAll();
  MapSymbolItem *a = symbolNamed("一楼大厅");
  MapSymbolItem *b = symbolNamed("电梯口");
  ASSERT_TRUE(a && b);
  tJQCtrl *p = frm->selectSymbol(a);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isVisible());
  // A new panel is collapsed to a height of 22. It grows only when preview() is called.
  EXPECT_EQ(p->size(), QSize(393, 22));
  // The expected place is the symbol's top right corner in view coordinates, with the left edge
  // and the width cut to whole pixels separately. With a left edge of 10.6 and a right edge of
  // 30.5 that gives 10 + 19 = 29, not 30, so the sum must be formed in the same way here.
  const QPointF tl = frm->view()->toView(QPointF(a->symbol().x, a->symbol().y));
  const QPointF br = frm->view()->toView(QPointF(a->symbol().x + a->symbol().w, 0));
  EXPECT_EQ(p->pos(), QPoint(static_cast<int>(tl.x()) + static_cast<int>(br.x() - tl.x()),
                             static_cast<int>(tl.y())));
  EXPECT_EQ(frm->selectSymbol(a), nullptr);  // the same camera: no second panel
  EXPECT_EQ(frm->selectSymbol(symbolNamed("防区1")), nullptr);  // not a camera
  // Closing hides the panel and takes the mark off its symbol, but the panel object stays in the
  // list for the next camera.
  p->closePanel();
  EXPECT_FALSE(p->isVisible());
  EXPECT_EQ(a->marked(), false);
  tJQCtrl *q = frm->selectSymbol(b);
  EXPECT_EQ(q, p);  // the closed panel again, collapsed, with the new title
  EXPECT_EQ(q->size(), QSize(393, 22));
  EXPECT_EQ(q->curCamera(), b->node());
  EXPECT_EQ(frm->panels()->panels().size(), 1u);
  // a panel near the right edge stays inside the scroll box
  MapSymbolItem *far = symbolNamed("继电器1");
  ASSERT_TRUE(far);
  tJQCtrl *r = frm->selectSymbol(symbolNamed("摄像机5"));
  ASSERT_NE(r, nullptr);
  // Placed by the symbol alone, the panel could stick out on the right, so its right edge is held
  // against the width of the box.
  EXPECT_LE(r->x() + r->width(), frm->scrollBox()->width());
}

TEST_F(TfrmMapTest, PreviewShowsMovingVideoAndXStopsItsStream) {
  makeWindow();
  fetchAll();
  tJQCtrl *p = frm->selectSymbol(symbolNamed("一楼大厅"));
  ASSERT_NE(p, nullptr);
  p->showPtz();  // "F" before "P": no video area yet, nothing happens
  EXPECT_EQ(p->findChild<QPushButton *>(QStringLiteral("fbtLeft")), nullptr);
  p->preview();
  EXPECT_EQ(p->height(), 244);
  ASSERT_TRUE(p->previewing());
  // Pictures are counted before anything is grabbed, because the area may still show its no-signal
  // face when the stream has only just opened.
  ASSERT_TRUE(pumpUntil([&] { return p->videoArea()->pictures() >= 10; }, 20000));
  ASSERT_TRUE(pumpUntil([&] { return !p->videoArea()->showsNoSignal(); }, 5000));
  const QImage one = p->videoArea()->grab().toImage();
  const uint64_t n = p->videoArea()->pictures();
  // At least five new pictures lie between the two grabs, so moving video must give two different
  // images.
  ASSERT_TRUE(pumpUntil([&] { return p->videoArea()->pictures() >= n + 5; }, 5000));
  const QImage two = p->videoArea()->grab().toImage();
  EXPECT_NE(one, two);  // moving
  bool nonBlack = false;
  // Every seventh pixel in both directions is enough to find picture content. Both loops end at
  // the first grey value above 40, a limit that keeps nearly black pixels from passing as video.
  for (int y = 0; y < two.height() && !nonBlack; y += 7)
    for (int x = 0; x < two.width() && !nonBlack; x += 7) nonBlack = qGray(two.pixel(x, y)) > 40;
  EXPECT_TRUE(nonBlack);
  // the live grid does not offer the borrowed record, and counts nothing for it
  EXPECT_EQ(preview->getJqPewInfolsIDX(0).inuse, true);
  // The simulator sees one stream, the panel's own, although the record it uses is borrowed from
  // the live grid.
  EXPECT_EQ(sim->counters().activeStreams, 1u);

  p->showPtz();
  auto *left = p->findChild<QPushButton *>(QStringLiteral("fbtLeft"));
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->pos().x(), 0);
  // The signals are emitted directly, without a mouse. Two commands are awaited because the press
  // and the release each have to send one.
  left->pressed();
  left->released();
  ASSERT_TRUE(itest::eventually([&] { return sim->counters().ptzCommands >= 2; }));

  // The requested height of 100 is overruled by the width: 400 * 3 / 4 = 300.
  p->resize(400, 100);  // the 4:3 rule
  EXPECT_EQ(p->size(), QSize(400, 300));

  p->closePanel();
  // The stop travels over the network, so the simulator's count is polled and not read once.
  ASSERT_TRUE(itest::eventually([&] { return sim->counters().activeStreams == 0; }));
  EXPECT_EQ(preview->getJqPewInfolsIDX(0).inuse, false);
  EXPECT_EQ(p->height(), 22);
}

TEST_F(TfrmMapTest, AlarmsBlinkTheirSymbolsOnlyAndEnd) {
  makeWindow();
  fetchAll();
  MapSymbolItem *cam = symbolNamed("摄像机4");  // lobby, channel 2
  MapSymbolItem *in = symbolNamed("防区2");     // alarm1, input 1
  ASSERT_TRUE(cam && in);
  // Lets the painting left over from the first map settle, so the starting count does not include
  // it.
  pumpFor(300);
  const uint64_t before = frm->symbolRepaints();
  ASSERT_TRUE(sim->cameraNotice("lobby", 2, DVM_RemoteMotionAlarm, 1));
  ASSERT_TRUE(sim->inputNotice("alarm1", 1, DVM_RemotesensorAlarmStart));
  // A blink swaps icons, so a single look could fall on the wrong phase. The sets gather every
  // icon name seen until both symbols have shown two, or 3 s have passed. The outcome of the wait
  // is not checked itself; the two lookups after it decide.
  std::set<std::string> camIcons, inIcons;
  pumpUntil([&] {
    camIcons.insert(cam->iconName());
    inIcons.insert(in->iconName());
    return camIcons.size() >= 2 && inIcons.size() >= 2;
  }, 3000);
  EXPECT_TRUE(camIcons.count("map-camera-alarm")) << *camIcons.begin();
  EXPECT_TRUE(inIcons.count("map-input-alarm")) << *inIcons.begin();
  // only the two alarmed symbols repainted
  for (MapSymbolItem *s : frm->view()->symbols())
    if (s != cam && s != in && s->symbol().kind == SymbolKind::Camera) {
      EXPECT_EQ(s->iconName().find("alarm"), std::string::npos);
    }
  const uint64_t blinks = frm->symbolRepaints() - before;
  EXPECT_GE(blinks, 2u);
  ASSERT_TRUE(sim->cameraNotice("lobby", 2, DVM_RemoteMotionAlarmStop, 0));
  ASSERT_TRUE(sim->inputNotice("alarm1", 1, DVM_RemotesensorAlarmStop));
  // A blinking symbol also drops its alarm icon between two phases, so this moment alone does not
  // prove that the alarm ended. The further 600 ms give a blink that is still running time to
  // bring the icon back before the final checks.
  ASSERT_TRUE(pumpUntil([&] { return cam->iconName() != "map-camera-alarm" && in->iconName() != "map-input-alarm"; }, 2000));
  pumpFor(600);
  EXPECT_EQ(cam->iconName().find("alarm"), std::string::npos);
  EXPECT_EQ(in->iconName().find("alarm"), std::string::npos);
}

TEST_F(TfrmMapTest, ZoomStepsWheelAndActualSize) {
  makeWindow();
  fetchAll();
  const MapZoom start = frm->zoom();
  // Zoom 100 is the fitted size: the view is exactly as wide as the scroll box.
  EXPECT_EQ(start.zoom, 100);
  EXPECT_EQ(start.width, frm->scrollBox()->width());
  frm->zoomInStep();
  EXPECT_EQ(frm->zoom(), zoomIn(start));
  EXPECT_EQ(frm->view()->width(), zoomIn(start).width);
  frm->pan(QPoint(-50, -40));
  EXPECT_EQ(frm->viewPos(), QPoint(-50, -40));
  frm->zoomAbout(2.0, QPoint(100, 100));  // the point under the cursor stays
  // With the view at (-50, -40), the cursor at (100, 100) lies over view point (150, 140).
  // Doubling moves that point to (300, 280), so the view must go to (-200, -180) to keep it under
  // the cursor.
  EXPECT_EQ(frm->viewPos(), QPoint(100 - 150 * 2, 100 - 140 * 2));
  frm->actualSize();
  EXPECT_EQ(frm->zoom(), start);
  EXPECT_EQ(frm->viewPos(), QPoint(0, 0));
  // the symbols keep their place on the picture at any size
  MapSymbolItem *s = symbolNamed("一楼大厅");
  const QPointF at100 = frm->view()->toView(QPointF(s->symbol().x, s->symbol().y));
  frm->zoomInStep();
  const QPointF at110 = frm->view()->toView(QPointF(s->symbol().x, s->symbol().y));
  // toView() scales picture coordinates with the view, so the same point moves out by the ratio of
  // the two view widths. The tolerance absorbs rounding.
  EXPECT_NEAR(at110.x() / at100.x(), frm->zoom().width / double(start.width), 0.01);
}

TEST_F(TfrmMapTest, WheelMiniMapAndAlarmFocus) {
  makeWindow();
  fetchAll();
  QWidget *box = frm->scrollBox();
  // Sends the event straight to the scroll box, so it has been handled when the call returns. Only
  // the vertical angle is set, where 120 is one notch of a common wheel.
  auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(100, 100), box->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &e);
  };
  wheel(-120, Qt::NoModifier);  // towards the operator: in
  EXPECT_EQ(frm->zoom().zoom, 110);
  wheel(120, Qt::NoModifier);
  EXPECT_EQ(frm->zoom().zoom, 100);
  // Four notches at once with Ctrl held must carry the zoom past 150, beyond the single step of 10
  // that a plain notch gives.
  wheel(480, Qt::ControlModifier);  // smooth, about the cursor
  EXPECT_GT(frm->zoom().zoom, 150);
  auto *mini = frm->findChild<QWidget *>(QStringLiteral("miniMap"));
  ASSERT_NE(mini, nullptr);
  EXPECT_TRUE(mini->isVisible());  // the view is larger than the box

  // an alarm centres its symbol (the operator has not panned yet) ...
  frm->actualSize();
  // At four times the size the picture reaches well past the box, which leaves room to move the
  // symbol to the middle.
  frm->zoomAbout(4.0, QPoint(0, 0));
  MapSymbolItem *cam = symbolNamed("摄像机7");  // park, channel 1
  ASSERT_TRUE(cam);
  ASSERT_TRUE(sim->cameraNotice("park", 1, DVM_RemoteMotionAlarm, 1));
  // The symbol's middle in picture coordinates. Dividing by 2.0 keeps the half pixel of an odd
  // size.
  const QPointF c(cam->symbol().x + cam->symbol().w / 2.0, cam->symbol().y + cam->symbol().h / 2.0);
  auto centredOn = [&] {
    // Adding the view's position turns view coordinates into box coordinates. Less than 3 pixels
    // off the middle on both axes counts as centred.
    const QPointF v = frm->view()->toView(c) + frm->viewPos();
    return std::abs(v.x() - box->width() / 2.0) < 3 && std::abs(v.y() - box->height() / 2.0) < 3;
  };
  ASSERT_TRUE(pumpUntil(centredOn, 3000));
  // ... but not within 10 s of a pan
  frm->pan(QPoint(40, 40));
  const QPoint after = frm->viewPos();
  // Another camera raises this alarm, so following it would move the view. The 600 ms give such a
  // move time to happen.
  ASSERT_TRUE(sim->cameraNotice("lobby", 2, DVM_RemoteMotionAlarm, 1));
  pumpFor(600);
  EXPECT_EQ(frm->viewPos(), after);
}

TEST_F(TfrmMapTest, CutLinkAsksAndRetryFetchesEverything) {
  makeWindow();
  // Set before refresh(), so the cut hits the first fetch. The retry is then expected to run
  // through.
  EXPECT_EQ(sim->control("mapcut"), "ok\n");
  bool ended = false, ok = false;
  QObject::connect(frm.get(), &TfrmMap::fetchEnded, frm.get(), [&](bool o) {
    ended = true;
    ok = o;
  });
  ASSERT_TRUE(frm->refresh());
  QMessageBox *box = nullptr;
  // The predicate also stores the box it finds, so the pointer is valid once the wait succeeds.
  ASSERT_TRUE(pumpUntil([&] { return (box = frm->findChild<QMessageBox *>(QStringLiteral("mapRetryBox"))); }, 10000));
  EXPECT_EQ(box->text(), QStringLiteral("获取数据失败，请重新操作。"));
  box->button(QMessageBox::Retry)->click();
  ASSERT_TRUE(pumpUntil([&] { return ended; }, 20000));
  EXPECT_TRUE(ok);
  std::string err;
  // The expected files are written from the same demo maps the simulator serves, then compared
  // byte for byte with the fetched ones of the same name. A file that was not fetched reads as
  // empty and differs from any expected file with content.
  ASSERT_TRUE(sim::writeMaps((dir / "want").string(), sim::demoMaps(sim::defaultSite()), &err));
  for (const auto &e : fs::directory_iterator(dir / "want")) {
    std::ifstream a(e.path(), std::ios::binary), b(dir / "ClientToPu" / e.path().filename(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << e.path().filename();
  }
}

TEST_F(TfrmMapTest, IncompleteAndDamagedMaps) {
  fs::create_directories(dir / "ClientToPu");
  std::ofstream(dir / "ClientToPu" / "ls.txt", std::ios::binary) << "A\r\nB\r\n";
  // Map A is listed and has its symbols, but neither a picture nor a device file, which makes it
  // incomplete. B has all its files, with a picture and a device line that cannot be read.
  std::ofstream(dir / "ClientToPu" / "A.pf") << "morvane-chart 1\npicture 100 100\ncamera 1 1 8 8 a\n";
  // These two bytes open every JPEG, but no image data follows, so decoding must fail.
  std::ofstream(dir / "ClientToPu" / "B.jpg") << "\xFF\xD8 not really";
  std::ofstream(dir / "ClientToPu" / "B.pf") << "morvane-chart 1\npicture 100 100\ncamera 1 1 8 8 b\n";
  std::ofstream(dir / "ClientToPu" / "B.dat") << "nonsense\r\n";
  makeWindow();
  EXPECT_EQ(frm->currentMap(), "A");
  QMessageBox *box = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (box = frm->findChild<QMessageBox *>(QStringLiteral("mapInfoBox"))); }, 2000));
  EXPECT_EQ(box->text(), QStringLiteral("拓扑图信息不全或丢失，请重新编辑拓扑图."));
  box->close();
  ASSERT_TRUE(frm->showMapNamed("B"));
  EXPECT_EQ(frm->view()->backimage(), nullptr);  // a damaged picture: no background
  ASSERT_EQ(frm->view()->symbols().size(), 1u);
  EXPECT_EQ(frm->view()->symbols()[0]->node(), nullptr);  // a bad line: unbound
  EXPECT_EQ(frm->view()->symbols()[0]->iconName(), "map-camera-unbound");
}

}  // namespace
}  // namespace morvane
