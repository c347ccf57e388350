// The playback windows offscreen: the time axis as painted, the page's answers from the
// simulated platform, the single download dialog, and the download list across a restart.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/oletime.h"
#include "enginefixture.h"
#include "media/channelstream.h"
#include "media/decodeffmpeg.h"
#include "media/decodemem.h"
#include "media/ui/tvideoplay.h"
#include "media/videosurface.h"
#include "playback/tfrmjqdownload.h"
#include "playback/tfrmplayback.h"
#include "playback/tfrmplaydown.h"
#include "playback/ttimeaxis.h"
#include "sim/recordings.h"
#include "test_support/qt_test_app.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {
// Exercises the time axis, the download dialog and the page alone, then whole pages and download
// windows against a simulated server. Times are OLE dates counted in days, so 1.0 / 24 is an hour,
// 1.0 / 1440 a minute and 1.0 / 86400 a second. Device lookups go through the core's onUi(), and
// video reaches the windows through a ChannelStreamHost that must stay installed while pages play.
// Answers and pictures arrive while the event loop runs, so the tests pump until a condition holds
// and then check exact values. The simulator's log of received frames shows what the page really
// sent.
double at(int h, int m = 0, int s = 0) { return oleFromLocal(2024, 3, 1, h, m, s); }
}  // namespace

TEST(TimeAxisWidget, PaintsBarsCentreLineAndLabels) {
  test::qtApp();
  QWidget host;
  auto *axis = new TTimeAxis(&host);
  axis->resize(1000, TTimeAxis::kPanelHeight);
  // The host is not shown, so Qt holds back the resize event; the model's width is therefore given
  // directly. The bar and centre-line positions below are worked out from it.
  axis->model().setWidth(1000);
  TVideoInfo v{"Gate", 0, 0, at(10), at(11)};
  axis->model().AddVideoList(3, {v});
  axis->SetPlayTime(at(12));
  axis->mDraw();
  const QImage &img = axis->picture();
  ASSERT_EQ(img.width(), 1000);
  // row 3's bar: from 100 + 1000 × 4/12 for 1000/12 pixels, at y 41 + 14·3
  const int y = 41 + 14 * 3 + 6;
  // With the play time at 12:00 the span is 06:00 to 18:00, so the 10:00 bar runs from x 433.3 to
  // 516.7. 475 is its middle and 430 lies just left of it. y is 89, six pixels into row 3 of rows
  // that are 14 apart.
  EXPECT_EQ(QColor(img.pixel(475, y)), QColor(99, 125, 236));
  EXPECT_EQ(QColor(img.pixel(430, y)), QColor(Qt::white));  // before it
  EXPECT_NE(QColor(img.pixel(475, 41 + 14 * 2 + 6)), QColor(99, 125, 236));  // not in row 2
  // the red centre line at 100 + (W - 100) / 2 + 49
  EXPECT_EQ(QColor(img.pixel(100 + 900 / 2 + 49, 150)), QColor(185, 66, 71));
  // the bottom background bar
  EXPECT_EQ(QColor(img.pixel(300, 265)), QColor(48, 48, 48));
  // Row 4 was given no list, so its label falls back to "channel" and the row number.
  EXPECT_EQ(axis->model().rowLabel(4), "channel4");
  // an empty span paints only white
  axis->model().setWidth(0);
}

TEST(TimeAxisWidget, ClosingRowsAndClearingEmptyOnes) {
  test::qtApp();
  QWidget host;
  auto *axis = new TTimeAxis(&host);
  axis->resize(800, TTimeAxis::kPanelHeight);
  std::vector<std::pair<int, bool>> closed, cleared;
  axis->OnClosedVideo = [&](int i, bool r) { closed.push_back({i, r}); };
  axis->OnClearPort = [&](int i, bool r) { cleared.push_back({i, r}); };
  axis->model().AddVideoList(1, {TVideoInfo{"A", 0, 1, at(1), at(2)}});
  // Rows that hold no video are reported through OnClearPort with true. Row 1 holds one, which
  // leaves 15 of the 16.
  axis->ClearNotUsedList();
  EXPECT_EQ(cleared.size(), 15u);  // every row but row 1
  for (auto &[i, r] : cleared) EXPECT_TRUE(r && i != 1);
  auto *all = axis->findChild<QWidget *>(QStringLiteral("mCloseAllBtn"));
  ASSERT_NE(all, nullptr);
  // Only the release is sent, straight to the button, so the closing must hang on the release and
  // not on a full click.
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(all, &press);
  ASSERT_EQ(closed.size(), 16u);
  // Closing covers empty rows too, in ascending order, and passes false where the clearing above
  // passed true.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(closed[static_cast<size_t>(i)], std::make_pair(i, false));
}

TEST(PlayDownDialog, ProposedNameAndTypeExtension) {
  test::qtApp();
  TfrmPlayDown d(nullptr, "/rec/");
  d.sDevName = "Gate";
  d.setRange(at(8), at(9));
  d.setRange(at(8, 15), at(9));  // as the start picker changed to 08:15:00
  // The name is the directory, the device name and both ends as year to second, so 08:15:00 on 1
  // March 2024 becomes 20240301081500. It follows the second setRange(), and has no extension yet.
  EXPECT_EQ(d.Edit1->text().toStdString(), "/rec/Gate_20240301081500-20240301090000");
  d.ComboBox1->setCurrentIndex(1);  // 原始数据
  // confirm() adds the extension that belongs to the chosen type, so it has to run before the name
  // is checked again.
  ASSERT_TRUE(d.confirm());
  EXPECT_TRUE(d.Edit1->text().endsWith(QStringLiteral("090000.H264")));
  // a platform file from 08:00 to 09:05 gives three half-hour pieces
  d.setRange(at(8), at(9, 5));
  RecordingRow row;
  // The 65 minutes are cut at 08:30 and 09:00, so the third piece is the remaining five minutes,
  // 09:00 to 09:05, and its name carries those times.
  const auto tasks = d.tasks(nullptr, row);
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(fs::path(tasks[2].path).filename().string(), "Gate_20240301090000-20240301090500.H264");
  for (const auto &t : tasks) EXPECT_EQ(t.cutType, 1);
}

TEST(PlayBackPage, GridStartsWithTheSettingsPlaybackWindowCount) {
  test::qtApp();
  QTemporaryDir home;
  qputenv("MORVANE_HOME", home.path().toUtf8());
  {
    tApp app;
    // 0 (never set) keeps the four windows
    for (auto [setting, windows] : {std::pair{0, 4}, {1, 1}, {9, 9}, {16, 16}}) {
      // The setting has to be in place before build(), and a new page is made for each value so
      // that no window count carries over.
      app.fclientinfo.fPlayNum = static_cast<uint16_t>(setting);
      TfrmPlayBack page;
      page.build(&app, nullptr);
      EXPECT_EQ(page.player()->VideoPanel()->nVideo(), windows) << setting;
    }
  }
  qunsetenv("MORVANE_HOME");
}

// ---- against the simulator ----

TEST(PageBoundary, NextFileIsOpenedAheadAndThePictureGoesOnAtTheFileEnd) {
  test::qtApp();
  sim::Site site = sim::defaultSite();
  int camera = 0;
  for (auto &e : site.root.encoders)
    if (e.key == "park") {
      // The site is changed before startSim() receives it. The same length of one minute is passed
      // to recordingsFor() below, so the list computed there matches what the server offers.
      e.fileMinutes = 1;  // a file boundary every minute
      camera = e.channels[0].cameraNumber;
    }
  auto simServer = pbtest::startSim(site);
  ASSERT_TRUE(simServer);
  auto core = std::make_unique<pbtest::Core>(simServer->port());
  ASSERT_TRUE(core->load());
  tDecodeMem decoders(std::string{});
  ChannelStreamHost host;
  host.pool = &core->pool();
  host.decoders = &decoders;
  host.stopWait = std::chrono::milliseconds(20);
  ChannelStream::install(&host);
  // A failed ASSERT returns from the test at once. This guard is declared after host and decoders,
  // so on that way out too the host is uninstalled before either is destroyed.
  struct Uninstall {
    ~Uninstall() { ChannelStream::install(nullptr); }
  } uninstall;
  tNatNvsDev *park = nullptr;
  core->onUi([&] { park = static_cast<tNatNvs &>(*core->man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", "park")); });
  ASSERT_TRUE(park);
  // two back-to-back files, the range starting 5 s before the first one's end
  const double now = nowOle();
  const auto files = sim::recordingsFor(camera, now - 1.0 / 24, now - 1.0 / 1440, now, 200, 1);
  size_t k = 0;
  // Looks for the first pair of files where one ends as the next begins, within 1e-7 day or about
  // 9 ms, and neither has needsPoints set. Without such a pair k stops at the last file and the
  // ASSERT below fails.
  while (k + 1 < files.size() && (std::fabs(files[k + 1].begin - files[k].end) > 1e-7 || files[k].needsPoints ||
                                  files[k + 1].needsPoints))
    ++k;
  ASSERT_LT(k + 1, files.size());
  const double boundary = files[k].end;
  {
    TfrmPlayBack page;
    page.build(nullptr, core->man.get());
    page.resize(1600, 900);
    core->host.playForm = page.handle();  // where the play positions go
    // Playback starts 5 s before the boundary, which leaves little time to open the next file but
    // keeps the test short. The range ends with the second file, so both files are listed.
    page.setRange(boundary - 5.0 / 86400, files[k + 1].end);
    page.show();  // the windows get their size, so pictures are drawn
    ASSERT_TRUE(page.pickCamera(park->readportbyidx(0)));
    ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn() && page.fileCountOfRow(0) >= 2; }, 20000));
    page.play();
    ASSERT_TRUE(page.player()->playing(0));
    // Tells by its begin time whether window 0 has moved on to the second file. The entry is null
    // while nothing plays there, which counts as not yet.
    auto onNext = [&] {
      const tJQPlayFileinfo *e = page.player()->playEntry(0);
      return e && std::fabs(e->fJQFileFlag.fbegintime - files[k + 1].begin) < 1e-7;
    };
    // from the first picture on, the window's picture is never missing or black: not while
    // the next file opens, not at the switch, not after it
    VideoSurface *surface = page.player()->VideoPanel()->getchild(0);
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return surface->published() > 0; }, 20000));
    int samples = 0, dark = 0;
    // Hands back its argument unchanged, so it can wrap the condition of a pumpUntil(): the
    // window's picture is then looked at on every poll of that wait, and a missing picture counts
    // as dark just like a black one.
    auto lit = [&](bool done) {
      VideoSurface::Reader r = surface->readLatest();
      ++samples;
      bool on = false;
      if (const VideoPicture *p = r.picture()) {
        const size_t n = static_cast<size_t>(p->stride()) * static_cast<size_t>(p->height());
        // Looks at one pixel in 97, four bytes to a pixel, and stops at the first with a colour
        // byte above 40. The bound i + 3 < n keeps the read inside the buffer.
        for (size_t i = 0; i + 3 < n && !on; i += 4 * 97) on = p->bits()[i] > 40 || p->bits()[i + 1] > 40 || p->bits()[i + 2] > 40;
      }
      dark += on ? 0 : 1;
      return done;
    };
    // before the end the next file is connected and holds its first frame
    ASSERT_TRUE(test::pumpUntil([&] { return lit(page.player()->aheadReady(0) || onNext()); }, 20000));
    // The wait above also ends if the switch has already happened. This check makes sure the file
    // was ready ahead of it.
    ASSERT_FALSE(onNext());
    // One request is for the playing file and one for the file opened ahead. The number is kept,
    // and compared again at the end to show that the switch made no third.
    const uint64_t requests = simServer->counters().playRequests;
    EXPECT_EQ(requests, 2u);
    // the waiting stream's server was paused after the first frame, so it holds no worker;
    // the switch resumes it
    auto controls = [&](uint8_t code) {
      int n = 0;
      for (const sim::ReceivedFrame &f : simServer->received()) n += !f.command && f.ftype == code ? 1 : 0;
      return n;
    };
    ASSERT_TRUE(test::pumpUntil([&] { return lit(controls(DVM_PlayPause) == 1); }, 20000));
    // The waiting stream may not be resumed early: the resume is expected once the window has
    // moved to the second file.
    EXPECT_EQ(controls(DVM_Play), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return lit(onNext()); }, 20000));
    ASSERT_TRUE(test::pumpUntil([&] { return lit(controls(DVM_Play) == 1); }, 20000));
    // the performance line counts the playing window, whose bytes the rate counter leaves out
    page.player()->VideoPanel()->takePaintStats();
    const uint64_t atSwitch = surface->published();
    ASSERT_TRUE(test::pumpUntil([&] { return lit(surface->published() >= atSwitch + 25); }, 20000));
    EXPECT_EQ(dark, 0) << "of " << samples << " looks at the window";
    // Without enough looks, a dark count of zero would say little.
    EXPECT_GT(samples, 50);
    const PaintStats painted = page.player()->VideoPanel()->takePaintStats();
    ASSERT_EQ(painted.painted.size(), 1u);
    EXPECT_GT(painted.painted[0], 0);
    // the switch asked for nothing new: the held key frame and what follows it are decoded
    // on without decoding errors
    auto *dec = dynamic_cast<tDecodeFFMpeg *>(park->fDecodeSdk);
    ASSERT_NE(dec, nullptr);
    // Read after the switch, because the window may now play on another port than the first file
    // did.
    const int port = page.player()->playRecord(0)->port.load();
    ASSERT_TRUE(test::pumpUntil([&] { return dec->portStats(port).pictures >= 25; }, 20000));
    EXPECT_EQ(dec->portStats(port).errors, 0u);
    EXPECT_EQ(simServer->counters().playRequests, requests);
    page.stopPlay();
  }
  // The core goes before the server it is connected to, the reverse of how they were made.
  core.reset();
  simServer.reset();
}



// Gives a test a running simulator and a core that has loaded its site from it. A test that plays
// video installs its own ChannelStreamHost; the others only use the page's lists, tree and axis.
class PageSim : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    m_sim = pbtest::startSim(sim::defaultSite());
    ASSERT_TRUE(m_sim);
    m_sim->control("download-speed max");
    m_core = std::make_unique<pbtest::Core>(m_sim->port());
    ASSERT_TRUE(m_core->load());
  }
  void TearDown() override {
    m_core.reset();
    m_sim.reset();
  }
  // d is filled through a reference, so this relies on onUi() having finished the lambda when it
  // returns. The result is null if the tree has no such device, which is why callers assert it.
  tNatNvsDev *device(const char *key) {
    tNatNvsDev *d = nullptr;
    m_core->onUi([&] { d = static_cast<tNatNvs &>(*m_core->man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", key)); });
    return d;
  }
  std::unique_ptr<sim::SimServer> m_sim;
  std::unique_ptr<pbtest::Core> m_core;
};

TEST_F(PageSim, AnswersFillTheListAndTheAxisRows) {
  TfrmPlayBack page;
  page.build(nullptr, m_core->man.get());
  page.resize(1600, 900);
  tNatNvsDev *park = device("park");
  tNatNvsDev *lobby = device("lobby");
  ASSERT_TRUE(park && lobby);
  const double now = nowOle();
  page.setRange(now - 1.0, now);
  // a platform camera and a device-side one, as by double-clicks
  ASSERT_TRUE(page.pickCamera(park->readportbyidx(0)));
  ASSERT_TRUE(page.pickCamera(lobby->readportbyidx(0)));
  // Both conditions are needed: the requests must be answered, and the second camera must have
  // files. The first camera's row is checked afterwards.
  ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn() && page.fileCountOfRow(1) > 0; }, 20000));
  EXPECT_GT(page.fileCountOfRow(0), 0);
  EXPECT_FALSE(page.axis()->model().rowEmpty(0));
  EXPECT_FALSE(page.axis()->model().rowEmpty(1));
  EXPECT_EQ(page.fileList()->topLevelItemCount(), page.fileCount());

  // a platform answer of 3 entries for row 2 (lParam 20 003) lists exactly three files
  std::vector<tJQPlayFileinfo> three(3);
  for (int i = 0; i < 3; ++i) {
    three[i].fJQFileFlag.fguid = park->fNatDevInfo.guid;
    three[i].fJQFileFlag.fFrameNum = 9000;
    three[i].fJQFileFlag.fbegintime = at(1 + i);
    three[i].fJQFileFlag.fendtime = at(1 + i, 30);
    three[i].ffileindx = 100 + i;
  }
  const int before = page.fileCount();
  // The message is handed over directly, with the array's address as its first value, so the array
  // must live through the call. The last value is row × 10000 + count: 2 × 10000 + 3 here, and
  // 20000 below for the same row with no entries.
  page.onMessage(WM_PLayMain, reinterpret_cast<uintptr_t>(three.data()), 20003);
  EXPECT_EQ(page.fileCountOfRow(2), 3);
  EXPECT_EQ(page.fileCount(), before + 3);
  EXPECT_EQ(page.axis()->model().row(2).size(), 3u);
  // an empty answer for the row empties it
  page.onMessage(WM_PLayMain, 0, 20000);
  EXPECT_EQ(page.fileCountOfRow(2), 0);
  // an answer naming a device the tree does not know lists nothing
  three[0].fJQFileFlag.fguid = TGUID{1, 2, 3, {4}};
  page.onMessage(WM_PLayMain, reinterpret_cast<uintptr_t>(three.data()), 20003);
  // Just the first entry was given the unknown device; the other two still name a known camera.
  // Since the row was emptied before, zero means the answer is dropped as a whole.
  EXPECT_EQ(page.fileCountOfRow(2), 0);
}

// The control messages the server received on media connections, in order, as "code,scale".
std::vector<std::string> controls(sim::SimServer &sim) {
  std::vector<std::string> out;
  // The length counts the type byte, so 2 means one data byte follows and is written after a
  // comma: twice the speed gives "67,2", while a pause has no data and gives "73". Stop frames are
  // left out, so the restart of a row does not disturb the expected list.
  for (const auto &f : sim.received())
    if (!f.command && f.ftype != DVM_PlayAddStop)
      out.push_back(std::to_string(f.ftype) + (f.length == 2 ? "," + std::to_string(f.fdata) : ""));
  return out;
}

TEST_F(PageSim, PlayControlsSendTheirBytesAndShowTheSpeed) {
  // the channel streams over the core's pool, decoders by device type
  tDecodeMem decoders(std::string{});
  ChannelStreamHost host;
  host.pool = &m_core->pool();
  host.decoders = &decoders;
  host.stopWait = std::chrono::milliseconds(20);
  ChannelStream::install(&host);
  struct Uninstall {
    ~Uninstall() { ChannelStream::install(nullptr); }
  } uninstall;
  TfrmPlayBack page;
  page.build(nullptr, m_core->man.get());
  page.resize(1600, 900);
  tNatNvsDev *park = device("park");
  ASSERT_TRUE(park);
  // inside a complete file of the camera (the simulator leaves some hours empty)
  const double now = nowOle();
  const sim::Site site = m_sim->siteSnapshot();
  int camera = 0;
  for (auto &e : site.root.encoders)
    if (e.key == "park") camera = e.channels[0].cameraNumber;
  const auto files = sim::recordingsFor(camera, now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  // Five to fifty minutes into the last file listed, which keeps the play time away from the gaps
  // between recordings.
  page.setRange(files.back().begin + 5.0 / 1440, files.back().begin + 50.0 / 1440);
  ASSERT_TRUE(page.pickCamera(park->readportbyidx(0)));
  ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn() && page.fileCountOfRow(0) > 0; }, 20000));
  page.play();
  ASSERT_TRUE(page.player()->playing(0));
  ASSERT_TRUE(test::pumpUntil([&] { return m_sim->counters().playRequests >= 1; }, 10000));
  // The controls travel on the media connection, so it must be active before the first faster();
  // the play request alone does not show that.
  ASSERT_TRUE(test::pumpUntil([&] { return page.player()->playRecord(0)->ioclient() &&
                                           page.player()->playRecord(0)->ioclient()->factive(); }, 10000));
  page.faster();
  EXPECT_TRUE(page.player()->VideoPanel()->getlbouts(0).endsWith(QStringLiteral("----2倍快速")));
  page.faster();
  page.faster();  // refused at 4: nothing sent
  EXPECT_TRUE(page.player()->VideoPanel()->getlbouts(0).endsWith(QStringLiteral("4倍快速")));
  page.pause();
  // The restart also puts the speed back to normal: the first slower() after it sends "68,2", not
  // a step down from four times the speed.
  page.play();  // "播放" again restarts the row at the axis time
  page.slower();
  page.slower();
  page.slower();  // at 1/4 the quarter scale is sent again
  EXPECT_TRUE(page.player()->VideoPanel()->getlbouts(0).endsWith(QStringLiteral("4倍慢速")));
  // Three presses of faster() give two codes, because the third is refused. Pause gives "73" and
  // the restart adds nothing. Three presses of slower() give three codes, because the last one
  // repeats the quarter speed.
  const std::vector<std::string> want{"67,2", "67,4", "73", "68,2", "68,4", "68,4"};
  ASSERT_TRUE(test::pumpUntil([&] { return controls(*m_sim).size() >= want.size(); }, 10000));
  EXPECT_EQ(controls(*m_sim), want);
  // a drag into the row's segment seeks there: 56 with the 8-byte time
  const double t = page.axis()->model().row(0).front().dtBeginTime + 60.0 / 86400;
  // The target is 60 s after the start of the row's first bar, so it falls inside a recording.
  page.dragTo(t);
  ASSERT_TRUE(test::pumpUntil([&] { return controls(*m_sim).size() > want.size(); }, 10000));
  bool seek = false;
  // Length 9 is the type byte and the eight bytes of the time. 1e-9 day is about 0.1 ms, so the
  // time must arrive practically unrounded.
  for (const auto &f : m_sim->received())
    seek = seek || (!f.command && f.ftype == DVM_PlayChangePos && f.length == 9 && std::fabs(f.position - t) < 1e-9);
  EXPECT_TRUE(seek);
  page.stopPlay();
  EXPECT_FALSE(page.player()->playing(0));
}

TEST_F(PageSim, SingleFrameStepsDecodeOneFrameEachAndTheQueueIsBounded) {
  tDecodeMem decoders(std::string{});
  ChannelStreamHost host;
  host.pool = &m_core->pool();
  host.decoders = &decoders;
  host.stopWait = std::chrono::milliseconds(20);
  ChannelStream::install(&host);
  struct Uninstall {
    ~Uninstall() { ChannelStream::install(nullptr); }
  } uninstall;
  TfrmPlayBack page;
  page.build(nullptr, m_core->man.get());
  page.resize(1600, 900);
  tNatNvsDev *park = device("park");
  ASSERT_TRUE(park);
  const double now = nowOle();
  const sim::Site site = m_sim->siteSnapshot();
  int camera = 0;
  for (auto &e : site.root.encoders)
    if (e.key == "park") camera = e.channels[0].cameraNumber;
  const auto files = sim::recordingsFor(camera, now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  page.setRange(files.back().begin + 5.0 / 1440, files.back().begin + 50.0 / 1440);
  ASSERT_TRUE(page.pickCamera(park->readportbyidx(0)));
  ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn() && page.fileCountOfRow(0) > 0; }, 20000));
  page.play();
  ASSERT_TRUE(page.player()->playing(0));
  auto *dec = dynamic_cast<tDecodeFFMpeg *>(park->fDecodeSdk);
  ASSERT_NE(dec, nullptr);
  // The port is looked up on each call rather than kept, so the count follows the window if its
  // port changes.
  auto pictures = [&] { return dec->portStats(page.player()->playRecord(0)->port.load()).pictures; };
  ASSERT_TRUE(test::pumpUntil([&] { return pictures() >= 10; }, 20000));

  tJqPewPlay *pl = page.player()->playState(0);
  page.step();  // from playing: the state changes, frames start to queue
  EXPECT_EQ(pl->fplaystate.load(), DVM_PlayOnebyOne);
  // A dozen queued frames are waited for, so the nine steps below have something to take without
  // depending on the network.
  ASSERT_TRUE(test::pumpUntil([&] { return pl->fDataChain.count() >= 12; }, 20000));
  // the receive path queues instead of decoding: the picture stands still
  const uint64_t still = pictures();
  // At normal speed 300 ms would bring several pictures, so an unchanged count shows that arriving
  // frames are not decoded.
  test::pumpFor(300);
  EXPECT_EQ(pictures(), still);
  page.step();
  uint64_t last = pictures();
  for (int press = 0; press < 8; ++press) {
    const double before = pl->fpriwtime;
    page.step();
    // Checked right after step() with no pumping in between: the frame is decoded inside the call,
    // and exactly one.
    EXPECT_EQ(pictures(), last + 1) << "press " << press;
    EXPECT_GT(pl->fpriwtime, before) << "press " << press;
    last = pictures();
  }

  // the queue stops growing at its bound: the worker stands still, nothing is lost
  pl->fDataChainLimit = 64 * 1024;
  // The limit was lowered to 65,536 while frames keep arriving, so the queue soon reaches it and
  // the full flag goes up.
  ASSERT_TRUE(test::pumpUntil([&] { return pl->fDataChainFull.load(); }, 20000));
  const uint32_t held = pl->fDataChain.total();
  test::pumpFor(300);
  // An unchanged total means that nothing is added and nothing is thrown away while the queue is
  // full.
  EXPECT_EQ(pl->fDataChain.total(), held);
  EXPECT_EQ(pictures(), last);
  // taking frames frees room: the worker moves again
  while (pl->fDataChain.total() >= pl->fDataChainLimit) page.step();
  // Either half shows that the worker moved: the flag has gone down, or the queue has already
  // filled up to the limit again between two polls.
  ASSERT_TRUE(test::pumpUntil([&] { return !pl->fDataChainFull.load() || pl->fDataChain.total() >= pl->fDataChainLimit; }, 20000));
  // the toolbar's "播放" plays on
  page.play();
  // Read anew after play(), not compared with last, because the count belongs to the port in use
  // now.
  const uint64_t resumed = pictures();
  ASSERT_TRUE(test::pumpUntil([&] { return pictures() >= resumed + 10; }, 20000));
  page.stopPlay();
}

TEST_F(PageSim, GridMenuTreeChecksAndDroppedCameras) {
  TfrmPlayBack page;
  page.build(nullptr, m_core->man.get());
  page.resize(1600, 900);
  QStringList texts;
  for (QAction *a : page.gridMenu()->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"打开", "关闭", "关闭所有", "全屏", "下载"}));
  EXPECT_EQ(page.player()->VideoPanel()->PreviewMenu(), page.gridMenu());

  // only the first node is checked
  QTreeWidget *tree = page.tree();
  // Nodes with a check box are counted as well: with more than one of them, a single checked node
  // is a real result and not the only one possible.
  int checked = 0, boxes = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    boxes += ((*it)->flags() & Qt::ItemIsUserCheckable) ? 1 : 0;
    checked += (*it)->checkState(0) == Qt::Checked ? 1 : 0;
  }
  EXPECT_GT(boxes, 1);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Checked);

  // a device dropped on window 2: its cameras get rows, the first in window 2
  tNatNvsDev *park = device("park");
  ASSERT_TRUE(park);
  QTreeWidgetItem *devItem = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == QString::fromStdString(park->name())) devItem = *it;
  ASSERT_NE(devItem, nullptr);
  // openSelected() works from the tree's selection, so anything selected before would be opened
  // along with the device.
  tree->clearSelection();
  devItem->setSelected(true);
  const int cams = devItem->childCount();
  ASSERT_GT(cams, 0);
  page.setRange(nowOle() - 1.0, nowOle());
  // The page starts with four windows, so a device with more cameras than that opens four.
  EXPECT_EQ(page.openSelected(2), std::min(cams, 4));
  EXPECT_EQ(page.axis()->mVidoelistmap.at(2), static_cast<void *>(park->readportbyidx(0)));
  // dropping the same cameras again takes no new rows
  EXPECT_EQ(page.openSelected(0), std::min(cams, 4));
  // A camera that already has a row keeps it, so the map does not grow although the second drop
  // names another window.
  EXPECT_EQ(page.axis()->mVidoelistmap.size(), static_cast<size_t>(std::min(cams, 4)));
  ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn(); }, 20000));

  // "全屏": a top-most window over the screen, and back into its place
  QWidget *grid = page.player()->VideoPanel()->parentWidget();
  page.setTopFullScreen(true);
  EXPECT_TRUE(grid->isWindow());
  EXPECT_TRUE(grid->windowFlags() & Qt::WindowStaysOnTopHint);
  page.setTopFullScreen(false);
  EXPECT_FALSE(grid->isWindow());
  // Besides no longer being a window, the grid must be inside the page again; a hidden widget
  // without a parent would not do.
  EXPECT_TRUE(page.isAncestorOf(grid));
}

// What of `dir` this process still holds open.
std::vector<std::string> openFilesUnder(const fs::path &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Uses Linux's /proc, where each open descriptor is a link to its file. An entry that cannot be
  // read is skipped. The kernel gives resolved paths, so dir must be absolute and free of symbolic
  // links to match as a prefix.
  for (const auto &fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().rfind(dir.string(), 0) == 0) out.push_back(target.string());
  }
  return out;
}

TEST_F(PageSim, ClosingWith16PlaybacksAnd10DownloadsEndsClosesFilesAndSavesTheList) {
  tDecodeMem decoders(std::string{});
  ChannelStreamHost host;
  host.pool = &m_core->pool();
  host.decoders = &decoders;
  ChannelStream::install(&host);
  struct Uninstall {
    ~Uninstall() { ChannelStream::install(nullptr); }
  } uninstall;
  const fs::path home = fs::temp_directory_path() / ("morvane-pbclose-" + std::to_string(::getpid()));
  // Whatever an earlier run with the same process number left is removed, so the list read back at
  // the end holds just this test's ten tasks.
  fs::remove_all(home);
  fs::create_directories(home);
  tApp app;
  // The run directory takes a trailing slash. The download list is kept there, and the second
  // window at the end finds it through the same app.
  app.frundir = home.string() + "/";
  // the 16-channel encoder: one window per channel, and downloads that last
  const sim::Site site = m_sim->siteSnapshot();
  const sim::SimEncoder *enc = nullptr;
  // enc points into the local copy of the site, so that copy must stay alive while enc is used.
  for (auto &e : site.root.encoders)
    if (e.channels.size() >= 16 && e.records == sim::RecordKind::Platform) enc = &e;
  ASSERT_NE(enc, nullptr);
  tNatNvsDev *dev = device(enc->key.c_str());
  ASSERT_TRUE(dev);
  // The fixture asked for the fastest downloads. This slows them down, so that all ten are still
  // running when the page and the window are closed.
  m_sim->control("download-speed 1");
  const double now = nowOle();
  auto fileOf = [&](int c) {
    auto files = sim::recordingsFor(enc->channels[static_cast<size_t>(c)].cameraNumber, now - 1.0, now - 2.0 / 24, now);
    return files.empty() ? std::optional<sim::RecordingFile>{} : std::optional{files.back()};
  };
  DownloadSettings s;
  s.timer = std::chrono::milliseconds(100);
  s.fastDelay = std::chrono::milliseconds(50);

  // Taken before anything plays, because the core may already hold connections of its own; the
  // check after closing compares with this number and not with zero.
  const int linksBefore = m_core->pool().inuseCount();
  auto page = std::make_unique<TfrmPlayBack>();
  page->build(nullptr, m_core->man.get());
  page->resize(1600, 900);
  page->player()->VideoPanel()->setnVideo(16);
  auto window = std::make_unique<TfrmJQDownLoad>(app, *m_core->man, m_core->pool(), s);
  for (int c = 0; c < 16; ++c) {
    const auto f = fileOf(c);
    ASSERT_TRUE(f) << c;
    const tJQPlayFileinfo e = sim::platformEntry(*enc, c, *f, true);
    ASSERT_EQ(page->player()->DVStartPlay(e, dev, f->begin, c, 0, false), 0) << c;
    // The first ten cameras are both played and downloaded, the other six just played, which makes
    // 26 streams at once.
    if (c >= 10) continue;
    DownloadRequest r;
    r.dev = dev;
    r.devName = enc->name;
    r.entry = e;
    r.begin = f->begin;
    r.end = f->end;
    r.path = (home / ("cam" + std::to_string(c) + ".H264")).string();
    r.cutType = 1;
    ASSERT_GE(window->AddTask(r), 0) << c;
  }
  auto streaming = [&] {
    int n = 0;
    // A task counts once bytes have arrived, so the wait below ends with data really flowing and
    // not merely with tasks started.
    for (const DownloadView &v : window->engine().views()) n += v.state == dsDownloading && v.bytes > 0 ? 1 : 0;
    return n;
  };
  auto showing = [&] {
    int n = 0;
    for (int w = 0; w < 16; ++w) {
      tJqPewInfo *rec = page->player()->playRecord(w);
      n += rec && rec->ioclient() && rec->ioclient()->factive() ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(test::pumpUntil([&] { return streaming() == 10 && showing() == 16; }, 30000))
      << streaming() << " downloading, " << showing() << " playing";
  // Proves that the probe works: if it found nothing while ten downloads write, the empty result
  // after closing would mean nothing.
  EXPECT_FALSE(openFilesUnder(home).empty());

  // the page goes and the downloads stop, as the program's shutdown does; a hang would keep
  // this thread here, so it runs against a generous bound
  std::atomic<bool> done{false};
  // A hang would block the test's own thread, which could then report nothing. So a second thread
  // waits 300 times 100 ms, 30 s in all, and ends the process with a message.
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
      std::fprintf(stderr, "closing the page and the downloads hung\n");
      std::abort();
    }
  });
  page.reset();
  window->shutdown();
  window.reset();
  // Must be set before join(); otherwise the watchdog would run its full time and abort a test
  // that had closed in order.
  done = true;
  watchdog.join();
  EXPECT_EQ(openFilesUnder(home), std::vector<std::string>{});
  // every media connection went back to the pool
  EXPECT_TRUE(test::pumpUntil([&] { return m_core->pool().inuseCount() <= linksBefore; }, 10000))
      << m_core->pool().inuseCount() << " in use, " << linksBefore << " before";

  // the list was saved: the ten come back, unfinished ones waiting
  {
    // With a timer of an hour the reloaded tasks are not started while they are looked at, so
    // their state column still reads as waiting.
    DownloadSettings slow = s;
    slow.timer = std::chrono::hours(1);
    TfrmJQDownLoad again(app, *m_core->man, m_core->pool(), slow);
    ASSERT_EQ(again.list()->topLevelItemCount(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(again.list()->topLevelItem(i)->text(8).toStdString(), "等待下载") << i;
  }
  app.shutdown();
  // The bus is one instance for the whole process, so sending is turned on again after shutdown()
  // for the tests that follow.
  MessageBus::instance().resumeSending();
  fs::remove_all(home);
}

TEST_F(PageSim, DownloadListSurvivesARestart) {
  const fs::path home = fs::temp_directory_path() / ("morvane-pb-" + std::to_string(::getpid()));
  fs::create_directories(home);
  tApp app;
  app.frundir = home.string() + "/";
  tNatNvsDev *park = device("park");
  ASSERT_TRUE(park);
  const sim::Site site = m_sim->siteSnapshot();
  const sim::SimEncoder *enc = nullptr;
  for (auto &e : site.root.encoders)
    if (e.key == "park") enc = &e;
  const double now = nowOle();
  auto files = sim::recordingsFor(enc->channels[0].cameraNumber, now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  // The two numbers are seconds from the start of the recording, so request(10, 600, ...) asks for
  // 00:10 to 10:00 of it. The file name alone decides whether two of these requests have the same
  // target path.
  auto request = [&](int fromSec, int toSec, const char *name) {
    DownloadRequest r;
    r.dev = park;
    r.devName = "停车场";
    r.entry = sim::platformEntry(*enc, 0, files.front(), false);
    r.begin = r.entry.fJQFileFlag.fbegintime + fromSec / 86400.0;
    r.end = r.entry.fJQFileFlag.fbegintime + toSec / 86400.0;
    r.path = (home / name).string();
    r.cutType = 1;
    return r;
  };
  DownloadSettings s;
  s.timer = std::chrono::milliseconds(100);
  s.fastDelay = std::chrono::milliseconds(50);
  {
    TfrmJQDownLoad w(app, *m_core->man, m_core->pool(), s);
    // Answers No in place of the user, so a request for a path already in the list is refused with
    // -1 and the test does not wait at a question.
    w.askReplace = [] { return false; };
    const int id = w.AddTask(request(0, 2, "done.H264"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(w.AddTask(request(0, 2, "done.H264")), -1) << "a duplicate answered No adds nothing";
    // The first download has to finish before the server is told to stall. That way the list holds
    // one completed task and one that cannot complete.
    ASSERT_TRUE(test::pumpUntil([&] { return w.engine().idle(); }, 30000));
    m_sim->control("stall downloads 3600 after 0");
    w.AddTask(request(10, 600, "unfinished.H264"));
    test::pumpFor(300);
    ASSERT_EQ(w.list()->topLevelItemCount(), 2);
    EXPECT_EQ(w.list()->topLevelItem(0)->text(8).toStdString(), "下载完成");
  }
  // Looked for after the window's scope has ended, so the list must be on disk by the time the
  // window is destroyed.
  EXPECT_TRUE(fs::exists(home / "DownloadDb.dat"));
  m_sim->control("stall downloads 0");
  {
    DownloadSettings slow = s;
    slow.timer = std::chrono::hours(1);  // nothing restarts during the look
    TfrmJQDownLoad w(app, *m_core->man, m_core->pool(), slow);
    ASSERT_EQ(w.list()->topLevelItemCount(), 2);
    // The new window has just the saved file to go by. The finished task must stay finished and
    // not be queued again, while the interrupted one returns as waiting with its path intact.
    EXPECT_EQ(w.list()->topLevelItem(0)->text(8).toStdString(), "下载完成");
    EXPECT_EQ(w.list()->topLevelItem(1)->text(8).toStdString(), "等待下载");
    EXPECT_EQ(w.list()->topLevelItem(1)->text(5).toStdString(), (home / "unfinished.H264").string());
  }
  app.shutdown();
  MessageBus::instance().resumeSending();
  fs::remove_all(home);
}
