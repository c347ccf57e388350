// deps: mapui map sim model net core
// The map view with a large picture, offscreen, in one process: an 8192 x 8192 JPEG with 2,000
// camera symbols bound to the cameras of a generated site (125 encoders x 16 channels, served by
// the in-process simulated platform and loaded into a real device model). Measures the first
// complete paint of the map (files read, picture decoded, chart built, the view painted) against
// QImageReader decoding the same file alone, and the time per frame of 300 pan steps at 100 % and
// at 400 % against one view-sized drawImage of the picture.
// Last line: map: first paint <ms> ms, decode <ms> ms, ratio <r>, pan p95 <ms> ms/frame,
//            blit <ms> ms, rss <MiB> MiB
// (targets: ratio <= 1.5, pan p95 <= 16 ms, rss <= 2 x the decoded picture + 150 MiB).
#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/gbk.h"
#include "map/ui/tfrmmap.h"
#include "map/ui/tmflowchart.h"
#include "model/loadcheck.h"
#include "model/platformlogin.h"
#include "model/poollink.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"
#include "sim/maps.h"
#include "sim/simserver.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

double rssMiB() {
  std::ifstream f("/proc/self/status");
  std::string k;
  while (f >> k) {
    if (k == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024;
    }
  }
  return 0;
}

bool writeBytes(const fs::path &p, const sim::Bytes &b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path dir = fs::temp_directory_path() / ("morvane-bench-map-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "ClientToPu");

  // the site, its map and the platform
  sim::Site site = sim::generatedSite(125, 16);
  std::fprintf(stderr, "map: encoding the 8192 x 8192 plan\n");
  const sim::SimMap map = sim::generatedMap(site, "bench", 8192, 8192, 2000);
  if (!writeBytes(dir / "ClientToPu" / "bench.jpg", map.jpg) || !writeBytes(dir / "ClientToPu" / "bench.pf", map.pf) ||
      !writeBytes(dir / "ClientToPu" / "bench.dat", map.dat)) {
    std::fprintf(stderr, "map: cannot write the map files\n");
    return 1;
  }
  std::ofstream(dir / "ClientToPu" / "ls.txt", std::ios::binary) << "bench\r\n";
  sim::SimConfig scfg;
  scfg.noticeInterval = std::chrono::milliseconds(0);
  scfg.logger = [](const std::string &) {};
  sim::SimServer srv(site, scfg);
  const uint16_t port = srv.start(0);
  if (!port || preLoginExchange("127.0.0.1", port, "888888", "888888").outcome != PreLoginOutcome::Ok) {
    std::fprintf(stderr, "map: the simulated platform did not answer\n");
    return 1;
  }

  // the device model, loaded as the program loads it
  ManualResetEvent stop;
  tIOCPworker worker(stop, 4);
  worker.start();
  TIOClientMem pool(worker);
  pool.Start();
  ModelHost host;
  host.localGuid = newGUID();
  host.linkFactory = poolLinkFactory(pool);
  auto ui = std::make_shared<ThreadDispatcher>("ui");
  auto man = std::make_unique<tDeviceMan>(host);
  TreeModel tree;
  TreeLoadCheck check(*man, tree);
  const MsgHandle mainH = MessageBus::instance().registerTarget(&check, ui);
  host.mainForm = mainH;
  {
    tNatLogin l{};
    setFixedText(l.DevName, "bench");
    setFixedText(l.suser, "888888");
    setFixedText(l.spass, "888888");
    setFixedText(l.sip, "127.0.0.1");
    l.port = port;
    ui->dispatch([&] { man->addNvsNode(l); });
  }
  if (!check.waitDone(std::chrono::seconds(60))) {
    std::fprintf(stderr, "map: the device tree did not load\n");
    return 1;
  }

  // the reference: the picture decoded alone
  const QString jpg = QString::fromStdString((dir / "ClientToPu" / "bench.jpg").string());
  QElapsedTimer t;
  t.start();
  QImage alone;
  {
    QImageReader r(jpg);
    r.setAllocationLimit(512);
    alone = r.read();
  }
  const double decodeMs = t.nsecsElapsed() / 1e6;
  if (alone.isNull()) {
    std::fprintf(stderr, "map: the picture could not be decoded\n");
    return 1;
  }
  const double pictureMiB = alone.sizeInBytes() / 1048576.0;

  TfrmMapDeps deps;
  deps.model = man.get();
  deps.runDir = dir.string() + "/";
  deps.waitNote = [](bool, std::function<void()>) {};
  TfrmMap frm(deps);
  frm.resize(1600 + 222, 900 + 30);
  frm.setAttribute(Qt::WA_DontShowOnScreen);
  // the first show reads the list but shows the map only when asked below
  frm.show();
  QCoreApplication::processEvents();
  QWidget *box = frm.scrollBox();

  // first complete paint: files, decode, chart, symbols, one full paint of the box
  t.restart();
  frm.showMapNamed("bench");
  QImage frame(box->size(), QImage::Format_RGB32);
  box->render(&frame);
  const double firstMs = t.nsecsElapsed() / 1e6;
  int bound = 0;
  for (MapSymbolItem *s : frm.view()->symbols()) bound += s->node() != nullptr;

  auto panRun = [&](int steps) {
    std::vector<double> ms;
    for (int i = 0; i < steps; ++i) {
      const int dir8 = (i / 25) % 4;
      const QPoint d = dir8 == 0 ? QPoint(-12, -7) : dir8 == 1 ? QPoint(12, -7) : dir8 == 2 ? QPoint(12, 7) : QPoint(-12, 7);
      t.restart();
      frm.pan(d);
      box->render(&frame);
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return ms;
  };
  std::vector<double> pan = panRun(300);
  frm.actualSize();
  frm.zoomAbout(4.0, QPoint(box->width() / 2, box->height() / 2));
  std::vector<double> pan400 = panRun(300);
  pan.insert(pan.end(), pan400.begin(), pan400.end());

  // the reference frame: one view-sized drawImage of the picture
  std::vector<double> blit;
  for (int i = 0; i < 50; ++i) {
    t.restart();
    QPainter p(&frame);
    p.drawImage(QRectF(0, 0, frame.width(), frame.height()), alone,
                QRectF(i * 8, i * 8, alone.width() / 4.0, alone.height() / 4.0 * frame.height() / frame.width()));
    p.end();
    blit.push_back(t.nsecsElapsed() / 1e6);
  }
  const double rss = rssMiB();

  std::fprintf(stderr, "map: %d of %zu symbols bound, picture %d x %d (%.0f MiB decoded), pan p95 at 100 %% %.2f ms, at 400 %% %.2f ms\n",
               bound, frm.view()->symbols().size(), alone.width(), alone.height(), pictureMiB,
               p95(std::vector<double>(pan.begin(), pan.begin() + 300)), p95(pan400));
  std::printf("map: first paint %.1f ms, decode %.1f ms, ratio %.2f, pan p95 %.2f ms/frame, blit %.2f ms, rss %.0f MiB\n",
              firstMs, decodeMs, firstMs / decodeMs, p95(pan), p95(blit), rss);
  std::fflush(stdout);

  frm.hide();
  MessageBus::instance().unregisterTarget(mainH);
  host.active = false;
  stop.set();
  man->releaseLinks();
  pool.Stop();
  worker.stop();
  ui->stop();
  srv.stop();
  fs::remove_all(dir);
  return 0;
}
